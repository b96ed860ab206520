/*
 * Builds small vCard and VTODO bodies whose bytes depend on the arguments alone, and reads a
 * store's blob counts and queued changes. A stored body is found again by hashing its text, so a
 * test can call a builder a second time with equal arguments and ask refcount about the same blob.
 */
#pragma once
// Contact cards and task resources as servers return them, and a store fixture that counts their references.

#include <string>

#include "../mail/mail_support.hpp"
#include "quillpost/store/collaboration/collaboration_delta.hpp"

namespace quillpost::store::testing {

// A version 4.0 card with `extra` property lines (CRLF-terminated).
inline std::string vcard_text(const std::string& uid, const std::string& name, const std::string& extra = {}) {
    return "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\n" + extra + "END:VCARD\r\n";
}

// One VTODO with `extra` property lines.
inline std::string vtodo_text(const std::string& uid, const std::string& summary, const std::string& extra = {}) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost tests//EN\r\nBEGIN:VTODO\r\nUID:" + uid +
           "\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:" + summary + "\r\n" + extra + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

class CollaborationFixture : public StoreFixture {
  protected:
    // Zero means either a blob row without references or no row at all, so a released body passes
    // in both cases.
    std::int64_t refcount(const std::string& body) {
        auto count = query_optional_row(query_value<std::int64_t>(db(), "SELECT refcount FROM blobs WHERE hash=?1",
                                                                  {contracts::Fingerprint::of(body)}));
        EXPECT_TRUE(count.has_value());
        return count->value_or(0);
    }
    std::string text(std::string_view sql) {
        auto read = query_value<std::string>(db(), sql, {});
        EXPECT_TRUE(read) << sql;
        return read.value_or(std::string());
    }
    // The sum over an empty table is NULL, hence the coalesce.
    std::int64_t blob_references() { return value("SELECT coalesce(sum(refcount),0) FROM blobs"); }
    std::int64_t add_op(std::int64_t account, std::string_view kind, std::int64_t item, std::string_view state,
                        bool tasks = false) {
        // The kind is stored with its JSON quotes, the state as bare text. The item id goes into
        // the payload as a string, while json() makes the flags booleans instead of text.
        run("INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) VALUES(?1,?2,json_object('item',"
            "CAST(?3 AS TEXT),'tasks',json(?4),'events',json('false')),?5,0)",
            {account, std::string("\"") + std::string(kind) + "\"", item, tasks ? "true" : "false", state});
        return last_id();
    }
};

}  // namespace quillpost::store::testing
