#pragma once
// The mobile device policy: a 1 GiB budget for the device's mail content and, per account, a mail period beyond
// which downloaded mail leaves the local store (it stays on the server). Private to the device.

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/content_cache/cache_policy.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

inline constexpr std::uint64_t kMobileContentBudget = 1'073'741'824;
inline constexpr std::size_t kPruneBatch = 500;

struct CachePruneResult {
    // The resume point of the next batch; present exactly when this batch read a full 500 rows.
    std::optional<contracts::LocalId> next_after;
    std::uint32_t removed = 0;
    friend bool operator==(const CachePruneResult&, const CachePruneResult&) = default;
};

// Creates the policy once (counting the cached content of non-local accounts and resynchronising their folders
// from the start); every call gives bodies cached since without a last use the used time 0.
[[nodiscard]] std::expected<void, StoreError> enable_mobile_device_policy(Store& store);
// (budget, bytes in use) while the mobile device policy exists.
[[nodiscard]] std::expected<std::optional<std::pair<std::uint64_t, std::uint64_t>>, StoreError> read_device_cache_usage(
    Store& store);
// Remembers that the message's body needs that many bytes, so that background prefetch skips it while it cannot
// fit. Nothing happens without a budget, for a missing message or for one whose body is cached.
[[nodiscard]] std::expected<void, StoreError> defer_message_body(Store& store, contracts::LocalId message_id,
                                                                 std::uint64_t required_bytes);
// One batch of at most 500 messages of the account in ascending id after `resume_after`: removes those received
// before the cutoff whose bodies are not pinned. Conflict when the period changed since the caller read it.
[[nodiscard]] std::expected<CachePruneResult, StoreError> prune_device_mail_cache(
    Store& store, const MobileMailPlan& plan, std::optional<contracts::LocalId> resume_after);

}  // namespace quillpost::store
