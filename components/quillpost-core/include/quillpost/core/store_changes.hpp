#pragma once
// The store's committed changes as the Core hands them to its announcers (the bridge's change forwarder, the
// desktop's toasts). Brings in Boost.Asio.

#include "quillpost/core/core.hpp"
#include "quillpost/store/change_broadcast.hpp"

namespace quillpost::core {

// A receiver of every change committed after this call.
[[nodiscard]] store::ChangeReceiver subscribe_changes(const Core& core);

// The next change, or how many the receiver missed by lagging behind; waits without blocking a thread.
[[nodiscard]] contracts::runtime::Awaitable<store::ChangeEvent> next_change(store::ChangeReceiver& changes);

}  // namespace quillpost::core
