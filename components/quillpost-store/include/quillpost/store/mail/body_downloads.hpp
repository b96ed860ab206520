#pragma once
// How much message content is, or still has to be, on this machine: the next bodies the background sync should
// download, and the coverage of a folder set for the local search. Both read in one snapshot and write nothing.

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

struct SearchBodyCoverage {
    std::vector<std::pair<contracts::LocalId, std::int64_t>> candidates;  // (message, size), ascending ids
    std::int64_t total = 0;
    std::int64_t cached = 0;
    std::int64_t missing = 0;
};

// The largest body the background download fetches. A larger message is never a candidate, whatever the budget.
inline constexpr std::uint64_t kLargestBackgroundBody = 104'857'600;
// The most messages one call of next_body_download_batch names, and of next_body_downloads, which the background
// download plans a round's several runs with.
inline constexpr std::uint32_t kLargestBodyDownloadBatch = 200;
inline constexpr std::uint32_t kLargestBodyDownloadPlan = 1000;

// The newest uncached messages of the account within the window of its mail download policy (whose refusals are
// returned unchanged) that fit the remaining body-cache budget and kLargestBackgroundBody, by their recorded size
// and by the bytes a failed download found; 1 to kLargestBodyDownloadBatch of them. Each row holds what the download
// of its body uses: the id, the account, the folder, the server's reference and the size (and its id as its thread);
// the other members are left at their defaults (no addresses, subject, flags or keywords), so a caller that shows a
// message reads its row.
[[nodiscard]] std::expected<std::vector<contracts::MessageRow>, StoreError> next_body_download_batch(Store& store,
                                                                                       contracts::LocalId account_id,
                                                                                       std::uint32_t batch_size,
                                                                                       std::int64_t now_unix_seconds);
// The same candidates, 1 to kLargestBodyDownloadPlan of them.
[[nodiscard]] std::expected<std::vector<contracts::MessageRow>, StoreError> next_body_downloads(
    Store& store, contracts::LocalId account_id, std::uint32_t count, std::int64_t now_unix_seconds);

// How many of `messages`, from the first, the background download still wants at `now_unix_seconds`: the count ends
// at the first that is cached or older than the window of the account's download policy, and is 0 while the policy
// downloads on open. The policy is read once and the messages in one read; a missing message is NotFound.
[[nodiscard]] std::expected<std::size_t, StoreError> count_wanted_body_downloads(Store& store,
                                                                                 contracts::LocalId account_id,
                                                                                 std::span<const contracts::LocalId> messages,
                                                                                 std::int64_t now_unix_seconds);

// Keeps a message whose download showed more than kLargestBackgroundBody bytes (`found_bytes`, or its recorded size
// when larger) out of every later batch; a missing or cached message is left alone.
[[nodiscard]] std::expected<void, StoreError> set_aside_oversized_body(Store& store, contracts::LocalId message_id,
                                                                       std::uint64_t found_bytes);

// Callers ask for one more candidate than they use (at most 26), so that a full answer shows that more remain.
[[nodiscard]] std::expected<SearchBodyCoverage, StoreError> measure_search_body_coverage(
    Store& store, contracts::LocalId account_id, std::span<const contracts::LocalId> folders, std::int64_t after_id,
    std::uint32_t limit);
// The same on a connection the caller holds, inside the caller's read transaction (the count and the candidates
// must see one state).
[[nodiscard]] std::expected<SearchBodyCoverage, StoreError> measure_search_body_coverage_on(
    sqlite3& db, contracts::LocalId account_id, std::span<const contracts::LocalId> folders, std::int64_t after_id,
    std::uint32_t limit);

}  // namespace quillpost::store
