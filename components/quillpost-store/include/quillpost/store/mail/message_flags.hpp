#pragma once
// Changing the seven flags of a whole selection (up to kMaxFlagChangeMessages) in one transaction, with the unread
// counts of every folder that shows them and, for server accounts, one queued SetFlags operation per account.

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

class Store;

// A flag change of a whole selection (Ctrl+A on a large folder) is one transaction, done or not done as a whole.
inline constexpr std::size_t kMaxFlagChangeMessages = 100'000;

// Answers the accounts with at least one message whose flags changed, ascending; a managed draft keeps its draft
// flag and never gains the deleted one.
[[nodiscard]] std::expected<std::vector<contracts::LocalId>, StoreError> set_message_flags(
    Store& store, std::span<const contracts::LocalId> message_ids, const contracts::FlagsPatch& patch,
    bool queue_for_server);

}  // namespace quillpost::store
