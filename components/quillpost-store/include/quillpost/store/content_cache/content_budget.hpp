#pragma once
// The content budget in force (the mobile device policy's, else the desktop content policy's), making room before
// new content is cached, and the least-recently-used eviction of cached bodies down to the budget. Eviction keeps
// the header row: subject, addresses and attachment names stay searchable and the body can be fetched again.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

inline constexpr std::uint64_t kDesktopContentBudget = 26'843'545'600;  // 25 GiB
inline constexpr std::uint64_t kMobileMaxContentBudget = 4'294'967'296;
inline constexpr std::uint64_t kDesktopMaxContentBudget = 1'099'511'627'776;
inline constexpr std::size_t kEvictionPage = 100;

// Absent when no policy puts a budget in force.
[[nodiscard]] std::expected<std::optional<contracts::ContentCacheStatus>, StoreError> read_content_budget(Store& store);
// 1 to max_limit bytes; evicts down to the new budget (pinned bodies stay even when it cannot be met).
[[nodiscard]] std::expected<void, StoreError> set_content_budget(Store& store, std::uint64_t bytes);
// Creates the desktop policy on first start, counting what is already cached with used time 0 (the local
// account's content excluded), then evicts down to the budget at every start.
[[nodiscard]] std::expected<void, StoreError> enable_desktop_content_policy(Store& store);

// The message whose content is about to be cached is never evicted for it.
struct KeptMessage {
    std::optional<contracts::LocalId> message_id;
};

// Makes room for content about to be cached, unless it is already counted.
[[nodiscard]] std::expected<void, StoreError> make_cache_room(Store& store, std::span<const std::uint8_t> content,
                                                              KeptMessage keep);
// Evicts least recently used, unpinned bodies (ties by message id) in committed pages of at most 100 until the
// usage leaves `headroom` bytes under the budget. CacheLimit (carrying the budget) when the headroom cannot be
// made; with headroom 0 the call succeeds even when pinned bodies keep the usage above the budget.
[[nodiscard]] std::expected<void, StoreError> evict_cached_bodies(Store& store, std::uint64_t headroom,
                                                                  KeptMessage keep);

}  // namespace quillpost::store
