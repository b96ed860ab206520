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

// A flag change stored and queued for the servers: the accounts with a message whose flags changed (ascending), and
// the server operations it queued, numbered after `after` through `last` (none when they are equal).
struct QueuedFlagChanges {
    std::vector<contracts::LocalId> accounts;
    contracts::LocalId after;
    contracts::LocalId last;
};

// As set_message_flags queueing for the servers, answering the numbers of what it queued too, read in its own
// transaction: a caller that waits for the servers to take the change needs no reads of its own around it.
[[nodiscard]] std::expected<QueuedFlagChanges, StoreError> queue_message_flags(
    Store& store, std::span<const contracts::LocalId> message_ids, const contracts::FlagsPatch& patch);

}  // namespace quillpost::store
