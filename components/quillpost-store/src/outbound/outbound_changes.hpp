#pragma once
// The change records that the offline queue's writers announce after their commits.

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/change_broadcast.hpp"

namespace quillpost::store {

// One message of the account changed (no folder).
inline StoreChange message_change(contracts::LocalId account_id, contracts::LocalId message_id,
                                  ChangeAction action = ChangeAction::Changed) {
    return StoreChange{std::nullopt, {message_id}, account_id, action, ChangeKind::Messages};
}

// A send finished: the bridge reads its result by the operation id.
inline StoreChange send_result_change(contracts::LocalId account_id, contracts::LocalId operation_id) {
    return StoreChange{std::nullopt, {operation_id}, account_id, ChangeAction::Changed, ChangeKind::Submissions};
}

// Folder counts or marks of the account changed in bulk.
inline StoreChange folders_change(contracts::LocalId account_id) {
    return StoreChange{std::nullopt, {}, account_id, ChangeAction::Changed, ChangeKind::Folders};
}

}  // namespace quillpost::store
