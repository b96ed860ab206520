#pragma once
// Changing the seven flags of up to 256 messages in one transaction, with the unread counts of every folder that
// shows them and, for server accounts, one queued SetFlags operation per account.

#include <expected>
#include <span>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

class Store;

// Answers the accounts with at least one message whose flags changed, ascending; a managed draft keeps its draft
// flag and never gains the deleted one.
[[nodiscard]] std::expected<std::vector<contracts::LocalId>, StoreError> set_message_flags(
    Store& store, std::span<const contracts::LocalId> message_ids, const contracts::FlagsPatch& patch,
    bool queue_for_server);

}  // namespace quillpost::store
