#pragma once
// Publishing an account's status from its account task: into the accounts table (only when the stored form
// changes), the registry's watch cell and the scheduler's broadcast. And the scheduler's storage step, which waits
// out a busy database without a limit on attempts. Brings in Boost.Asio.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include "quillpost/contracts/model/account_status.hpp"
#include "quillpost/contracts/runtime/broadcast.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/store/storage_worker.hpp"
#include "quillpost/sync/status_publisher.hpp"
#include "quillpost/sync/sync_error.hpp"
#include "quillpost/store/writer_queue.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync::scheduler {

using StatusBroadcast = contracts::runtime::BroadcastSender<SyncStatus>;

// Waits between attempts of a storage step while the database is busy: by attempt, the last one repeating.
inline constexpr std::array<std::chrono::milliseconds, 4> kBusyStepWaits{
    std::chrono::milliseconds(100), std::chrono::milliseconds(250), std::chrono::milliseconds(500),
    std::chrono::milliseconds(1000)};

// The stored form of a published state: "idle" and "syncing" are Connected, "error" keeps its detail (empty when
// there is none), anything else the page shows is Offline for the table.
[[nodiscard]] contracts::AccountStatus stored_account_status(const SyncStatus& status);
// Whether publishing `next` after `current` must write the table.
[[nodiscard]] bool status_needs_write(const SyncStatus& next, const SyncStatus& current);
// A connection-pool time-out or SQLite's busy code; the account-busy refusal is not one.
[[nodiscard]] bool is_busy_database(const store::StoreError& error) noexcept;

// `step(Store&)` answers std::expected<T, StoreError>. It runs again after each busy wait, so it must not consume
// what it captured. The worker and the timers must outlive the wait. Any other store failure is answered as it is.
template <class Step>
contracts::runtime::Awaitable<SyncResult<typename std::invoke_result_t<Step&, store::Store&>::value_type>>
run_storage_step(const store::StorageWorker& worker, contracts::runtime::Timers& timers, Step step) {
    using T = typename std::invoke_result_t<Step&, store::Store&>::value_type;
    auto held = std::make_shared<Step>(std::move(step));
    std::uint64_t attempts = 0;
    for (;;) {
        auto call = [held](store::Store& store) {
            return store::with_background_writes([&] { return (*held)(store); });
        };
        auto outcome = co_await worker.run(call);
        if (!outcome) co_return std::unexpected(SyncError(SyncError::Notice{texts::kAccountStorageWorkerStopped}));
        if (*outcome) {
            if constexpr (std::is_void_v<T>) {
                co_return SyncResult<void>{};
            } else {
                co_return std::move(**outcome);
            }
        }
        if (!is_busy_database(outcome->error())) co_return std::unexpected(SyncError(std::move(outcome->error())));
        const auto wait = kBusyStepWaits[std::min<std::uint64_t>(attempts, kBusyStepWaits.size() - 1)];
        co_await timers.sleep_for(wait);
        if (attempts != std::numeric_limits<std::uint64_t>::max()) ++attempts;
    }
}

// What publishing needs besides the status. Borrowed for the publish; the account task owns the senders.
struct StatusOutlets {
    const store::StorageWorker& worker;
    contracts::runtime::Timers& timers;
    StatusSender& watch;
    StatusBroadcast& broadcast;
};

// Never fails toward the caller: a status that cannot be stored goes out as "error" with the persist text.
contracts::runtime::Awaitable<void> publish_sync_status(SyncStatus status, StatusOutlets outlets);

}  // namespace quillpost::sync::scheduler
