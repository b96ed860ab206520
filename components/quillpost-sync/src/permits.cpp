/*
 * Provides four process-wide semaphores, each created on first use and then shared by every
 * caller.
 */
#include "quillpost/sync/permits.hpp"

#include "quillpost/contracts/runtime/semaphore.hpp"

namespace quillpost::sync {

// Function-local statics: the initialiser runs exactly once, and tasks that arrive meanwhile wait for it.
const std::shared_ptr<contracts::runtime::FairSemaphore>& connection_check_permits() {
    // The static keeps its own reference, so the semaphore outlives any single caller.
    static const auto permits = contracts::runtime::FairSemaphore::create(kConnectionCheckPermits);
    return permits;
}

const std::shared_ptr<contracts::runtime::FairSemaphore>& sync_round_permits() {
    static const auto permits = contracts::runtime::FairSemaphore::create(kSyncRoundPermits);
    return permits;
}

const std::shared_ptr<contracts::runtime::FairSemaphore>& body_download_permits() {
    static const auto permits = contracts::runtime::FairSemaphore::create(kBodyDownloadPermits);
    return permits;
}

// Offline downloads draw on their own semaphore, so using up its permits leaves those of
// body_download_permits untouched.
const std::shared_ptr<contracts::runtime::FairSemaphore>& offline_download_permits() {
    static const auto permits = contracts::runtime::FairSemaphore::create(kOfflineDownloadPermits);
    return permits;
}

}  // namespace quillpost::sync
