/*
 * Claims the new-mail notifications in a storage task and turns a store failure into a CoreError.
 */
#include "quillpost/ipc/notification_claim.hpp"

#include <algorithm>
#include <chrono>

#include "quillpost/store/mail/mail_notifications.hpp"
#include "quillpost/sync/core_errors.hpp"

namespace quillpost::ipc {

contracts::runtime::Awaitable<std::expected<std::vector<contracts::MessageRow>, contracts::CoreError>>
claim_notifications_now(const core::Core& core, const contracts::Clock& clock) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch());
    // Whole seconds since the epoch; a clock set before 1970 gives 0 instead of a negative time.
    const std::int64_t now = std::max<std::int64_t>(since_epoch.count(), 0);
    // The time is captured by value because the lambda may run after this function has returned.
    return core.run_storage(
        [now](store::Store& store) -> std::expected<std::vector<contracts::MessageRow>, contracts::CoreError> {
            auto claimed = store::claim_new_mail_notifications(store, now);
            if (!claimed) return std::unexpected(sync::storage_error_to_core(claimed.error()));
            return std::move(*claimed);
        });
}

}  // namespace quillpost::ipc
