#pragma once
// The check of the kept message totals after a change of messages, the accounts' (the statistics) and the folders'
// (the lists' totals): each table holds exactly what counting the messages themselves gives, whichever statement
// stored or changed them.

#include <string>

#include <gtest/gtest.h>

#include "../schema_support.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store::testing {

inline void expect_totals_match_messages(sqlite3& db, const std::string& after) {
    const std::string counted =
        "SELECT account_id AS a,(pending_purge IS NOT NULL OR discarded<>0)"
        " AS h,body_cached AS c,seen AS s,count(*) AS n,coalesce(sum(size),0) AS b FROM messages GROUP BY 1,2,3,4";
    const std::string kept =
        "SELECT account_id AS a,hidden AS h,body_cached AS c,seen AS s,messages AS n,bytes AS b FROM "
        "account_message_totals WHERE messages<>0";
    const std::string row = "a||'/'||h||'/'||c||'/'||s||'='||n||','||b";
    const std::string differing =
        text(db, "SELECT coalesce(group_concat(v,'; '),'') FROM (SELECT 'kept '||" + row + " AS v FROM (" + kept +
                     " EXCEPT " + counted + ") UNION ALL SELECT 'counted '||" + row + " FROM (" + counted + " EXCEPT " +
                     kept + "))");
    EXPECT_EQ(differing, "") << "message totals (account/hidden/cached/seen=messages,bytes) that differ from a count "
                                "of the messages, after "
                             << after;

    const std::string folder_counted =
        "SELECT folder_id AS f,account_id AS a,seen AS s,flagged AS l,has_attachments AS t,(deleted<>0 OR junk<>0 OR "
        "draft<>0) AS d,count(*) AS n,sum(body_cached<>0) AS c FROM messages WHERE pending_purge IS NULL AND "
        "discarded=0 GROUP BY 1,2,3,4,5,6";
    const std::string folder_kept =
        "SELECT folder_id AS f,account_id AS a,seen AS s,flagged AS l,has_attachments AS t,set_aside AS d,messages AS "
        "n,cached AS c FROM folder_message_totals WHERE messages<>0 OR cached<>0";
    const std::string folder_row = "f||'/'||a||'/'||s||'/'||l||'/'||t||'/'||d||'='||n||','||c";
    const std::string folder_differing =
        text(db, "SELECT coalesce(group_concat(v,'; '),'') FROM (SELECT 'kept '||" + folder_row + " AS v FROM (" +
                     folder_kept + " EXCEPT " + folder_counted + ") UNION ALL SELECT 'counted '||" + folder_row +
                     " FROM (" + folder_counted + " EXCEPT " + folder_kept + "))");
    EXPECT_EQ(folder_differing, "")
        << "folder totals (folder/account/seen/flagged/attachments/set aside=messages,cached) that differ "
           "from a count of the live messages, after "
        << after;
}

// The folders' total and unread counts of the account are those a recount of every folder gives. The recount runs in
// a savepoint that is rolled back, so that the check changes nothing.
inline void expect_folder_counts_match_recount(sqlite3& db, contracts::LocalId account_id, const std::string& after) {
    const std::string counts = "SELECT coalesce(group_concat(v,'; '),'') FROM (SELECT name||'='||total_count||'/'||"
                               "unread_count AS v FROM folders WHERE account_id=" +
                               std::to_string(account_id.value()) + " ORDER BY id)";
    const std::string kept = text(db, counts);
    ASSERT_TRUE(execute_batch(db, "SAVEPOINT recount_check"));
    ASSERT_TRUE(recount_folder_counts(db, account_id));
    const std::string recounted = text(db, counts);
    ASSERT_TRUE(execute_batch(db, "ROLLBACK TO recount_check; RELEASE recount_check"));
    EXPECT_EQ(kept, recounted) << "folder counts (name=total/unread) that differ from a recount, after " << after;
}

}  // namespace quillpost::store::testing
