#pragma once
// The item a queued change of an appointment, contact or task names, as the claim and the completion check it
// again: the change must be consistent, and its item must still lie in the same server collection of the same
// account with the content the change was queued with.

#include <expected>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"
#include "records/trash_collaboration.hpp"

namespace quillpost::store::collaboration {

// The tables of one item family, chosen by the change's flags (appointments win over tasks).
struct ItemTables {
    std::string_view items;
    std::string_view collections;
    std::string_view link;
    std::string_view content;
};
ItemTables item_tables(const records::CollaborationOperation& operation) noexcept;

// Invalid "Invalid collaboration replay target" for an inconsistent change; the database's no-row error when the
// item or its collection is gone; Conflict "Collaboration replay source changed" when the account, the
// collection or the content no longer match.
[[nodiscard]] std::expected<void, StoreError> read_collaboration_replay_target(
    sqlite3& db, contracts::LocalId account_id, const records::CollaborationOperation& operation);

}  // namespace quillpost::store::collaboration
