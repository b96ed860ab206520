#pragma once
// What a mailbox holds, as comparable text: for each folder (by its server id), the sorted list of its messages as
// "subject" followed by " seen" and " flagged" where set. The store's side counts a message once per folder it is
// a member of, so a duplicate or a lost message shows as a difference.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/store.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::sync::testing {

using MailboxState = std::map<std::string, std::vector<std::string>>;

inline std::string message_entry(std::string subject, bool seen, bool flagged) {
    if (seen) subject += " seen";
    if (flagged) subject += " flagged";
    return subject;
}

inline void sort_entries(MailboxState& state) {
    for (auto& [folder, entries] : state) std::ranges::sort(entries);
}

// Every message of the account in the store, under its folders (its display folder and further memberships).
inline MailboxState stored_mailbox(store::Store& store, contracts::LocalId account) {
    struct Row {
        std::string folder;
        std::string entry;
    };
    auto rows = store::read_with(store, [&](sqlite3& db) -> std::expected<std::vector<Row>, store::StoreError> {
        auto read = store::query_rows(
            db,
            "SELECT f.remote_id, coalesce(m.subject,''), m.seen, m.flagged FROM messages m JOIN folders f ON "
            "f.id=m.folder_id WHERE m.account_id=?1 UNION ALL SELECT f.remote_id, coalesce(m.subject,''), m.seen, "
            "m.flagged FROM message_folders mf JOIN messages m ON m.id=mf.message_id JOIN folders f ON "
            "f.id=mf.folder_id WHERE m.account_id=?1 AND mf.folder_id<>m.folder_id",
            {account}, [](const store::Row& row) -> std::expected<Row, store::SqlError> {
                auto folder = row.get<std::string>(0);
                auto subject = row.get<std::string>(1);
                auto seen = row.get<std::int64_t>(2);
                auto flagged = row.get<std::int64_t>(3);
                if (!folder || !subject || !seen || !flagged) return std::unexpected(store::SqlError{});
                return Row{*folder, message_entry(*subject, *seen != 0, *flagged != 0)};
            });
        if (!read) return std::unexpected(store::StoreError(read.error()));
        return std::move(*read);
    });
    EXPECT_TRUE(rows);
    MailboxState state;
    for (auto& row : rows.value_or(std::vector<Row>{})) state[row.folder].push_back(std::move(row.entry));
    sort_entries(state);
    return state;
}

// The server folders of the account that the store knows, each with its display name's path.
inline std::vector<std::string> stored_folder_paths(store::Store& store, contracts::LocalId account) {
    auto rows = store::read_with(store, [&](sqlite3& db) -> std::expected<std::vector<std::string>, store::StoreError> {
        auto read = store::query_rows(db,
                                      "SELECT full_path FROM folders WHERE account_id=?1 AND remote_id IS NOT NULL "
                                      "ORDER BY full_path",
                                      {account}, [](const store::Row& row) { return row.get<std::string>(0); });
        if (!read) return std::unexpected(store::StoreError(read.error()));
        return std::move(*read);
    });
    EXPECT_TRUE(rows);
    return rows.value_or(std::vector<std::string>{});
}

}  // namespace quillpost::sync::testing
