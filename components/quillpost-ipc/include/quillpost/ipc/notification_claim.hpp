#pragma once
// The storage step the new-mail toasts run per batch: claim the pending notifications as of now and hand back the
// messages to announce. Brings in Boost.Asio.

#include <expected>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::ipc {

// At most 20 message rows per call, oldest first; notifications older than a day are claimed unannounced. A clock
// before 1970 counts as 1970.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::MessageRow>, contracts::CoreError>>
claim_notifications_now(const core::Core& core, const contracts::Clock& clock);

}  // namespace quillpost::ipc
