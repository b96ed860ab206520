#pragma once
// Rows written straight into a test store, for fixtures that need a state the public calls cannot reach quickly.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::sync::testing {

// Runs one statement in its own transaction; answers the last inserted row id (0 after a failure, which fails the
// test).
inline std::int64_t write_row(store::Store& store, std::string_view sql,
                              std::initializer_list<store::SqlParam> params = {}) {
    auto id = store::write_transaction(store, [&](sqlite3& db, std::vector<store::StoreChange>&)
                                                  -> std::expected<std::int64_t, store::StoreError> {
        if (auto done = store::run_statement(db, sql, params); !done) {
            return std::unexpected(store::StoreError(done.error()));
        }
        auto last = store::query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
        if (!last) return std::unexpected(store::StoreError(last.error()));
        return *last;
    });
    EXPECT_TRUE(id) << sql;
    return id.value_or(0);
}

// An IMAP account with complete settings.
inline contracts::LocalId add_imap_account(store::Store& store) {
    return contracts::LocalId(write_row(store,
                                         "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
                                         "VALUES('imap','A','me@example.org','#123456',"
                                         "'{\"kind\":\"Imap\",\"email\":\"me@example.org\",\"display_name\":\"A\","
                                         "\"colour\":\"#123456\",\"sync_window\":\"All\",\"endpoints\":{}}',0)"));
}

// A cached server message with its own thread and index terms, as a mail round stores it; answers its id.
inline std::int64_t add_indexed_message(store::Store& store, contracts::LocalId account, std::int64_t folder,
                                        std::string_view remote_id, std::string_view subject) {
    const auto thread =
        write_row(store, "INSERT INTO threads(account_id,subject_norm,newest_at) VALUES(?1,?2,0)", {account, subject});
    const auto id = write_row(
        store,
        "INSERT INTO messages(account_id,folder_id,remote_id,remote_rev,thread_id,received_at,from_json,subject,"
        "sidecar_json) VALUES(?1,?2,?3,'7',?4,0,'[]',?5,json_object('index',json_object('subject',?5,"
        "'from_text','','to_text','','body','','attachment_names','')))",
        {account, folder, remote_id, thread, subject});
    auto indexed = store::write_transaction(
        store, [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
            if (auto counted = store::count_stored_message(db, contracts::LocalId(id)); !counted) return counted;
            return store::insert_search_document(
                db, contracts::LocalId(id), store::records::SearchDocument{std::string(subject), "", "", "", ""});
        });
    EXPECT_TRUE(indexed);
    return id;
}

}  // namespace quillpost::sync::testing
