#pragma once
// The two process-wide limits on server work: at most 4 connection checks of the scheduler and at most 4 account
// rounds run at once, whatever the number of accounts. Each pool is created on first use and lives until the
// process ends; requests are served first come, first served.

#include <cstddef>
#include <memory>

namespace quillpost::contracts::runtime {
class FairSemaphore;
}

namespace quillpost::sync {

inline constexpr std::size_t kConnectionCheckPermits = 4;
inline constexpr std::size_t kSyncRoundPermits = 4;

[[nodiscard]] const std::shared_ptr<contracts::runtime::FairSemaphore>& connection_check_permits();
[[nodiscard]] const std::shared_ptr<contracts::runtime::FairSemaphore>& sync_round_permits();

// Body downloads: one at a time for the user's (and the agent tools') downloads of single messages, two at a time
// for the offline downloads of all accounts together. Held from the cache decision until the body is stored.
inline constexpr std::size_t kBodyDownloadPermits = 1;
inline constexpr std::size_t kOfflineDownloadPermits = 2;
[[nodiscard]] const std::shared_ptr<contracts::runtime::FairSemaphore>& body_download_permits();
[[nodiscard]] const std::shared_ptr<contracts::runtime::FairSemaphore>& offline_download_permits();

}  // namespace quillpost::sync
