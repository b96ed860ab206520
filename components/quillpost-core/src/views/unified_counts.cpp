/*
 * Runs the counts across accounts and the claim of new-mail notifications as single storage steps,
 * passing an optional profile through to the store unchanged.
 */
#include <algorithm>
#include <chrono>

#include "core/store_results.hpp"
#include "quillpost/core/mail_list.hpp"
#include "quillpost/store/mail/mail_notifications.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

rt::Awaitable<std::expected<std::int64_t, CoreError>> count_unified_unread(const Core& core,
                                                                           std::optional<LocalId> profile_id) {
    auto work = [profile_id](store::Store& store) {
        return to_core(store::count_unified_inbox_unread(store, profile_id));
    };
    co_return co_await core.run_storage(std::move(work));
}

rt::Awaitable<std::expected<store::records::UnifiedFolderCounts, CoreError>> count_unified_folders(
    const Core& core, std::optional<LocalId> profile_id) {
    auto work = [profile_id](store::Store& store) { return to_core(store::count_unified_folders(store, profile_id)); };
    co_return co_await core.run_storage(std::move(work));
}

// Not a coroutine: the clock is read during the call itself, and the closure holds only the
// resulting number. The clock therefore need not outlive the returned task, and time spent waiting
// for storage does not shift the claim's moment.
rt::Awaitable<std::expected<std::vector<contracts::MessageRow>, CoreError>> claim_notifications_now(
    const Core& core, const contracts::Clock& clock) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch());
    // A clock set before 1970 gives a negative count, which is raised to 0.
    const std::int64_t now = std::max<std::int64_t>(since_epoch.count(), 0);
    return core.run_storage(
        [now](store::Store& store) { return to_core(store::claim_new_mail_notifications(store, now)); });
}

}  // namespace quillpost::core
