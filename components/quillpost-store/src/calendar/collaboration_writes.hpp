#pragma once
// What the writers of events and contacts share: the change they announce and the guard of the operations they
// queue for the server.

#include <expected>

#include "quillpost/store/accounts/removal_marker.hpp"
#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/query.hpp"
#include "records/local_ops.hpp"

namespace quillpost::store::calendar {

inline StoreChange item_change(ChangeKind kind, contracts::LocalId account, contracts::LocalId item, ChangeAction action) {
    return StoreChange{.folder_id = std::nullopt, .ids = {item}, .account_id = account, .action = action, .kind = kind};
}

// Nothing is queued for an account whose removal has begun.
inline records::LocalOpInsertSteps collaboration_insert_steps() {
    return records::LocalOpInsertSteps{[](sqlite3& db, contracts::LocalId account) -> std::expected<void, StoreError> {
        auto removing =
            query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM settings WHERE key=?1)", {account_removal_key(account)});
        if (!removing) return std::unexpected(StoreError(std::move(removing.error())));
        if (*removing) return std::unexpected(StoreError(store_error::NotFound{}));
        return {};
    }};
}

}  // namespace quillpost::store::calendar
