/*
 * Checks the store's lookup functions against a small SQLite file that SetUp builds afresh for
 * each fixture test. The tests pass the raw connection to free functions and look at either the
 * value or the kind of error, where a missing row, a column of the wrong type and a failing
 * statement are told apart. Several tests add or change rows between checks, so the order of
 * statements inside a test matters. The alias test at the end works on strings alone and needs no
 * database.
 */
#include <gtest/gtest.h>

#include "lookups/accounts.hpp"
#include "lookups/collaboration.hpp"
#include "lookups/configuration.hpp"
#include "lookups/folders.hpp"
#include "lookups/jobs.hpp"
#include "lookups/messages.hpp"
#include "lookups/statements.hpp"
#include "schema_support.hpp"

namespace quillpost::store {

using contracts::LocalId;
namespace lookups_test {

using testing::exec;

class LookupsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = testing::database_at(dir_.path() / "l.db", kCurrentSchemaVersion);
        // The rows carry the edge cases the tests rely on: message 2 has no thread and holds text
        // in discarded, folder 4 is virtual, and account 3 has no folders. Folders 5 and 6 become
        // each other's parent only through the UPDATE, because 5 goes in before 6 exists. Changing
        // an id or a NULL here changes what several tests expect.
        exec(*db_,
             "INSERT INTO accounts(id,kind,display_name,email,colour,settings_json,created_at,capabilities_json) VALUES"
             " (1,'imap','A','Ädam@Example.org','#000000','{}',0,NULL),"
             " (2,'ews','B','b@x','#000000','{}',0,'{\"scheduling\":true}'),"
             " (3,'local','L','','#000000','{}',0,NULL);"
             "INSERT INTO folders(id,account_id,parent_id,name,full_path,role,remote_id,is_virtual) VALUES"
             " (1,1,NULL,'Trash','Trash','trash','t',0),(2,1,1,'Old','Trash/Old',NULL,'j1:5:abcde:o',0),"
             " (3,1,NULL,'Work','Work',NULL,'w',0),(4,1,NULL,'Outbox','Outbox','outbox',NULL,1),"
             " (5,2,NULL,'Loop','Loop',NULL,NULL,0),(6,2,5,'Loop2','Loop/Loop2',NULL,NULL,0);"
             "UPDATE folders SET parent_id=6 WHERE id=5;"
             "INSERT INTO threads(id,account_id) VALUES(1,1);"
             "INSERT INTO messages(id,account_id,folder_id,remote_id,received_at,from_json,thread_id,discarded)"
             " VALUES(1,1,3,'m1',0,'[]',1,0),(2,1,3,'m2',0,'[]',NULL,'yes');");
    }
    sqlite3& db() { return *db_; }

    testing::TempDir dir_;
    // Declared after dir_ so that it is destroyed first: the connection closes before the
    // directory holding its file goes away.
    ConnectionHandle db_;
};

TEST_F(LookupsTest, RowLookupsKeepNullAndMissingApart) {
    auto blob = load_message_blob_and_thread(db(), LocalId(1));
    ASSERT_TRUE(blob);
    // Message 1 has a NULL blob hash, which this lookup hands back as an empty optional.
    EXPECT_FALSE(blob->blob_hash.has_value());
    EXPECT_EQ(blob->thread_id, 1);
    // A thread id is required here, so the NULL in message 2 is a type error although the row
    // exists.
    EXPECT_TRUE(load_message_blob_and_thread(db(), LocalId(2)).error().is<sql::ColumnType>());
    // The same NULL hash that was an empty optional above is an error in this lookup, which
    // demands a hash.
    EXPECT_TRUE(load_message_account_and_blob(db(), LocalId(1)).error().is<sql::ColumnType>());
    EXPECT_TRUE(load_message_remote_ref(db(), LocalId(9)).error().is<sql::NoRow>());
    EXPECT_EQ(find_message_by_remote_id(db(), LocalId(1), "m2").value().id, 2);
    EXPECT_FALSE(find_message_by_remote_id(db(), LocalId(1), "m2").value().has_submission);
    // A message without images gives zeros, not a missing row.
    EXPECT_EQ(measure_message_images(db(), LocalId(1)).value().count, 0);
    EXPECT_EQ(measure_message_images(db(), LocalId(1)).value().bytes, 0);
}

TEST_F(LookupsTest, TrashDestinationAndFolderState) {
    auto destination = find_trash_destination(db(), LocalId(3), LocalId(1));
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->trash_id, 1);
    // The path joins the trash folder's path and the moved folder: "Trash" and "Work" give
    // "Trash/Work".
    EXPECT_EQ(destination->full_path, "Trash/Work");
    // Account 2 has no folder with the trash role, so there is no destination to find.
    EXPECT_TRUE(find_trash_destination(db(), LocalId(5), LocalId(2)).error().is<sql::NoRow>());
    // Folders 4 and 5 both lack a remote id. The virtual one counts as no row at all, while the
    // ordinary one is a row with a bad column.
    EXPECT_TRUE(load_server_folder_state(db(), LocalId(4)).error().is<sql::NoRow>());
    EXPECT_TRUE(load_server_folder_state(db(), LocalId(5)).error().is<sql::ColumnType>());
}

TEST_F(LookupsTest, CollaborationLookupsUseTheirOwnTables) {
    // The task list and the address book share id 1, account 2 and remote id 'list', so a lookup
    // reading the wrong table would still find a row. Only the sync token tells them apart.
    exec(db(),
         "INSERT INTO task_lists(id,account_id,remote_id,name,sync_token) VALUES(1,2,'list','L','tok');"
         "INSERT INTO blobs VALUES(x'aa',1,1,0,1,0);"
         "INSERT INTO tasks(id,list_id,uid,remote_id,vtodo_blob_hash,title,status,data_json)"
         " VALUES(4,1,'u4','r4',x'aa','T','s','{}');"
         "INSERT INTO addressbooks(id,account_id,name,remote_id) VALUES(1,2,'B','list')");
    EXPECT_EQ(find_collaboration_container(db(), CollaborationKind::Tasks, LocalId(2), "list").value().sync_token,
              "tok");
    EXPECT_EQ(find_collaboration_container(db(), CollaborationKind::Contacts, LocalId(2), "list").value().sync_token,
              std::nullopt);
    auto item = find_collaboration_item(db(), CollaborationKind::Tasks, LocalId(1), "r4");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->uid, "u4");
    EXPECT_EQ(item->content_hash, (Bytes{0xaa}));
    // Container 1 exists for contacts too, but 'r4' is stored only among the tasks.
    EXPECT_TRUE(find_collaboration_item(db(), CollaborationKind::Contacts, LocalId(1), "r4").error().is<sql::NoRow>());
}

TEST_F(LookupsTest, AccountChecks) {
    EXPECT_TRUE(account_is_remote(db(), LocalId(1)).value());
    EXPECT_FALSE(account_is_remote(db(), LocalId(3)).value());
    // NULL capabilities mean no scheduling and are not reported as an error.
    EXPECT_FALSE(account_supports_scheduling(db(), LocalId(1)).value());
    EXPECT_TRUE(account_supports_scheduling(db(), LocalId(2)).value());
    exec(db(), "UPDATE accounts SET kind='gmail' WHERE id=1");
    EXPECT_TRUE(google_account_exists(db(), "Ädam@EXAMPLE.ORG").value());
    // Case is ignored for ASCII letters only: "EXAMPLE.ORG" matches "Example.org" above, but "ä"
    // does not match the stored "Ä".
    EXPECT_FALSE(google_account_exists(db(), "ädam@example.org").value());
    EXPECT_TRUE(gmail_account_matches_email(db(), LocalId(1), "Ädam@example.ORG").value());
    exec(db(),
         "INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) VALUES"
         " (2,'\"UpsertEvent\"','{}','failed',0);"
         "INSERT INTO configuration_accounts(uuid,account_id) VALUES('gone',NULL)");
    // A change the server refused no longer holds inbound calendar sync back; one still on its way does.
    EXPECT_FALSE(account_has_pending_calendar_ops(db(), LocalId(2)).value());
    // A failed operation is still unfinished, yet it is no longer pending, as the next check
    // shows.
    EXPECT_TRUE(account_has_unfinished_local_ops(db(), LocalId(2)).value());
    EXPECT_FALSE(account_has_pending_local_ops(db(), LocalId(2)).value());
    // The row for 'gone' exists, but its NULL account_id means that it maps to nothing.
    EXPECT_FALSE(configuration_account_is_mapped(db(), "gone").value());
    EXPECT_FALSE(mobile_device_policy_exists(db()).value());
    exec(db(), "UPDATE local_ops SET state='inflight' WHERE account_id=2");
    EXPECT_TRUE(account_has_pending_calendar_ops(db(), LocalId(2)).value());
}

TEST_F(LookupsTest, JobsNameAccountsAsTextOrNumber) {
    // Paused and failed jobs count as unfinished, done ones do not. Account 9 has no row in
    // accounts and is found all the same, since the ids are taken from the jobs' JSON.
    exec(db(),
         "INSERT INTO jobs(kind,source_json,target_json,state,created_at,updated_at) VALUES"
         " ('\"CopyMessages\"','{\"account_id\":\"1\"}','{\"account_id\":\"9\"}','paused',0,0),"
         " ('\"CopyMessages\"','{\"account_id\":9}','{\"account_id\":2}','failed',0,0),"
         " ('\"CopyMessages\"','{\"account_id\":\"3\"}','{\"account_id\":\"3\"}','done',0,0)");
    EXPECT_TRUE(account_has_unfinished_jobs(db(), LocalId(1)).value());   // text, in the source
    EXPECT_TRUE(account_has_unfinished_jobs(db(), LocalId(2)).value());   // number, in the target
    EXPECT_TRUE(account_has_unfinished_jobs(db(), LocalId(9)).value());   // text and number
    EXPECT_FALSE(account_has_unfinished_jobs(db(), LocalId(3)).value());  // only a finished job
    EXPECT_FALSE(account_has_unfinished_jobs(db(), LocalId(4)).value());
}

TEST_F(LookupsTest, FolderChecksForPurges) {
    EXPECT_TRUE(folder_is_under_trash(db(), LocalId(2), LocalId(1)).value());
    // The trash folder does not count as lying under itself.
    EXPECT_FALSE(folder_is_under_trash(db(), LocalId(1), LocalId(1)).value());
    EXPECT_FALSE(folder_is_under_trash(db(), LocalId(5), LocalId(2)).value());  // a cycle ends the walk
    EXPECT_TRUE(folder_is_purge_target(db(), LocalId(3), LocalId(1), true).value());
    // With the flag set, the trash folder itself is refused; the next check clears the flag and
    // the same folder is accepted.
    EXPECT_FALSE(folder_is_purge_target(db(), LocalId(1), LocalId(1), true).value());
    EXPECT_TRUE(folder_is_purge_target(db(), LocalId(1), LocalId(1), false).value());
    // A virtual folder is no purge target, and neither is a folder asked for under another
    // account, as folder 3 is below.
    EXPECT_FALSE(folder_is_purge_target(db(), LocalId(4), LocalId(1), true).value());
    EXPECT_FALSE(folder_is_purge_target(db(), LocalId(3), LocalId(2), true).value());
    EXPECT_TRUE(account_has_unprefixed_folder_ids(db(), LocalId(1)).value());
    // Folder 2 has its prefix from the start and folder 4 has no remote id, so only 1 and 3 need
    // changing. The upper-case "J1:" shows that the prefix is matched without regard to case.
    exec(db(), "UPDATE folders SET remote_id='J1:'||id WHERE id IN (1,3)");
    EXPECT_FALSE(account_has_unprefixed_folder_ids(db(), LocalId(1)).value());
    exec(db(),
         "INSERT INTO local_ops(id,account_id,kind,payload_json,state,created_at) VALUES"
         " (1,1,'\"DeleteFolder\"','{\"root\":\"3\"}','pending',0),"
         " (2,1,'\"EmptyTrash\"','{\"root\":1}','pending',0),"
         " (3,1,'\"RenameFolder\"','{\"root\":\"3\"}','failed',0)");
    EXPECT_TRUE(purge_op_is_queued(db(), LocalId(1), "\"DeleteFolder\"", LocalId(3)).value());
    // The root of this operation is stored as a number, and only a root stored as text is matched,
    // unlike the account ids of jobs.
    EXPECT_FALSE(purge_op_is_queued(db(), LocalId(1), "\"EmptyTrash\"", LocalId(1)).value());
    EXPECT_FALSE(purge_op_is_queued(db(), LocalId(1), "\"RenameFolder\"", LocalId(3)).value());
    // The lookup reads a purge_tree table that its caller must have created. Without it the
    // statement fails, which is an engine error and not an empty answer. A TEMP table is visible
    // only to the connection that made it, so both steps must use the same one.
    EXPECT_TRUE(purge_tree_has_blocked_folder(db(), LocalId(1)).error().is<sql::Engine>());
    exec(db(), "CREATE TEMP TABLE purge_tree(id INTEGER PRIMARY KEY); INSERT INTO purge_tree VALUES(1),(2)");
    EXPECT_FALSE(purge_tree_has_blocked_folder(db(), LocalId(1)).value());
    // One folder of the tree with pending_purge set is enough to block the whole tree.
    exec(db(), "UPDATE folders SET pending_purge=1 WHERE id=1");
    EXPECT_TRUE(purge_tree_has_blocked_folder(db(), LocalId(1)).value());
}

TEST_F(LookupsTest, SingleValuesAndIdentifiers) {
    EXPECT_FALSE(message_is_discarded(db(), LocalId(1)).value());
    // SQLite keeps the text 'yes' in the column as it is, so the wrong type shows up only on
    // reading.
    EXPECT_TRUE(message_is_discarded(db(), LocalId(2)).error().is<sql::ColumnType>());
    EXPECT_TRUE(message_is_discarded(db(), LocalId(7)).error().is<sql::NoRow>());
    // The last argument is the message to leave out: "m1" belongs to message 1, so it is taken for
    // message 2 but free for message 1 itself.
    EXPECT_TRUE(remote_id_in_use(db(), LocalId(1), "m1", LocalId(2)).value());
    EXPECT_FALSE(remote_id_in_use(db(), LocalId(1), "m1", LocalId(1)).value());
    EXPECT_EQ(find_local_account_id(db()).value(), 3);
    EXPECT_TRUE(find_sent_folder_id(db(), LocalId(1)).error().is<sql::NoRow>());
    EXPECT_EQ(find_folder_id_by_remote_id(db(), LocalId(1), "w").value(), 3);
    EXPECT_EQ(find_other_folder_with_path(db(), LocalId(1), "Work", LocalId(9)).value(), 3);
    EXPECT_TRUE(find_other_folder_with_path(db(), LocalId(1), "Work", LocalId(3)).error().is<sql::NoRow>());
    // Only 'a' counts: it is a send at the first second of the current day. 'b' falls one second
    // before that day begins, and 'c' is from today but is not a send. SQLite's 'now' is in UTC,
    // so the day is a UTC day.
    exec(db(),
         "INSERT INTO assistant_action_receipts VALUES"
         " ('a','p',0,'send_mail','claimed',NULL,date('now')||' 00:00:00',''),"
         " ('b','p',1,'send_mail','claimed',NULL,date('now','-1 day')||' 23:59:59',''),"
         " ('c','p',2,'archive','claimed',NULL,datetime('now'),'')");
    EXPECT_EQ(count_assistant_sends_today(db()).value(), 1);
    const std::vector<SqlParam> params{std::int64_t{1}};
    // The answer is the number the query selects, 2 messages, and not its count of result rows,
    // which is 1.
    EXPECT_EQ(
        count_query_rows(db(), "SELECT count(*) FROM (SELECT id FROM messages WHERE account_id=?1)", params).value(),
        2U);
    EXPECT_EQ(
        run_count_query(db(), "SELECT COUNT(*) FROM folders WHERE account_id=?1 AND pending_purge=?2", 1, 5).value(),
        0);
}

TEST_F(LookupsTest, DueWorkLeavesOutFutureSendsOnly) {
    // All three operations are sends, one per account. A numeric not_before in the future holds
    // back only the pending one; the inflight one is due despite the same time, and the text
    // "later" does not hold its operation back.
    exec(db(),
         "INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) VALUES"
         " (1,'\"Send\"','{\"not_before\":99999999999}','pending',0),"
         " (2,'\"Send\"','{\"not_before\":99999999999}','inflight',0),"
         " (3,'\"Send\"','{\"not_before\":\"later\"}','pending',0)");
    const auto sql = due_work_exists_statement();
    EXPECT_FALSE(run_exists_query(db(), sql, 1).value());
    EXPECT_TRUE(run_exists_query(db(), sql, 2).value());
    EXPECT_TRUE(run_exists_query(db(), sql, 3).value());
}

TEST(AliasMessagesColumns, ReplacesEveryQualifier) {
    EXPECT_EQ(alias_messages_columns("mf.message_id=messages.id"), "mf.message_id=m.id");
    EXPECT_EQ(alias_messages_columns("message_folders.message_id"), "message_folders.message_id");
    // The replacement works on plain text without looking for the start of a word, so
    // "old_messages." becomes "old_m." too. "message_folders." above stays because it does not
    // contain "messages.".
    EXPECT_EQ(alias_messages_columns("old_messages.x AND messages.y"), "old_m.x AND m.y");
    EXPECT_EQ(alias_messages_columns(""), "");
}

}  // namespace lookups_test
}  // namespace quillpost::store
