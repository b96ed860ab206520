#pragma once
// The item and collection a queued appointment, contact or task change replays, checked against what the store
// holds now. Runs on the caller's connection inside its transaction.

#include <expected>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"
#include "records/trash_collaboration.hpp"

namespace quillpost::store {

// The tables an operation's flags name: events in calendars, tasks in task lists, else contacts in address books.
struct CollaborationTables {
    std::string_view items;
    std::string_view collections;
    std::string_view parent_column;   // the item's column naming its collection
    std::string_view content_column;  // the item's content address
};
CollaborationTables collaboration_tables(const records::CollaborationOperation& operation) noexcept;

// Invalid "Invalid collaboration replay target" for a payload no replay may send; Conflict "Collaboration replay
// source changed" when the item is gone or it, or its collection, no longer carries the identities the payload
// names.
[[nodiscard]] std::expected<records::CollaborationOperation, StoreError> read_collaboration_replay_target(
    sqlite3& db, contracts::LocalId account_id, const records::CollaborationOperation& operation);

}  // namespace quillpost::store
