#pragma once
// Where the accounts' sync statuses can be read: every account's current status, and the statuses published from
// now on. The sync engine's registry of this build is such a source; the stand-ins are not. Brings in Boost.Asio.

#include <expected>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/runtime/broadcast.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/sync/status.hpp"

namespace quillpost::core {

class SyncStatusSource {
  public:
    virtual ~SyncStatusSource() = default;
    // Every scheduled account's status, in ascending account order.
    [[nodiscard]] virtual std::expected<std::vector<sync::SyncStatus>, contracts::CoreError> current_statuses()
        const = 0;
    [[nodiscard]] virtual contracts::runtime::BroadcastReceiver<sync::SyncStatus> subscribe_statuses() const = 0;
};

// The Core's registry as a status source; null when it is not one.
[[nodiscard]] const SyncStatusSource* sync_status_source(const Core& core) noexcept;

// The current status of every account the sync engine knows, then, for each account removed on another device and
// not yet here, a status "error" that says so.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<sync::SyncStatus>, contracts::CoreError>>
account_status_snapshot(const Core& core);

}  // namespace quillpost::core
