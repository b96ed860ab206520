#include "scheduler/publish.hpp"

#include <string>

#include "quillpost/contracts/program_log.hpp"
#include "quillpost/store/accounts/account_status.hpp"

namespace quillpost::sync::scheduler {

namespace rt = contracts::runtime;

namespace {
bool connected_state(std::string_view state) {
    return state == texts::kStateIdle || state == texts::kStateSyncing;
}
}  // namespace

contracts::AccountStatus stored_account_status(const SyncStatus& status) {
    if (connected_state(status.state)) return contracts::AccountConnected{};
    if (status.state == texts::kStateError) return contracts::AccountError{status.detail.value_or(std::string())};
    if (status.state == texts::kStateAuthRequired) return contracts::AccountAuthRequired{};
    return contracts::AccountOffline{};
}

bool status_needs_write(const SyncStatus& next, const SyncStatus& current) {
    // "connecting" always writes: it is the first word of every connection attempt, and the store itself skips a
    // row that would not change.
    if (next.state == texts::kStateConnecting) return true;
    if (connected_state(next.state) && connected_state(current.state)) return false;
    if (next.state != current.state) return true;
    if (next.state != texts::kStateError) return false;
    return next.detail != current.detail;
}

bool is_busy_database(const store::StoreError& error) noexcept {
    if (error.kind() == store::StoreErrorKind::PoolTimeout) return true;
    const auto* sql = error.sql();
    return sql != nullptr && sql->is_busy();
}

rt::Awaitable<void> publish_sync_status(SyncStatus status, StatusOutlets outlets) {
    if (status_needs_write(status, outlets.watch.borrow())) {
        // The state alone: the detail may quote a server, and the log holds nothing of the user's.
        if (status.state == texts::kStateError || status.state == texts::kStateAuthRequired) {
            contracts::log_event("sync", "account " + status.account_id.to_string() + " " + status.state);
        }
        auto stored = stored_account_status(status);
        const auto account = status.account_id;
        auto write = [account, stored](store::Store& store) { return store::set_account_status(store, account, stored); };
        auto written = co_await run_storage_step(outlets.worker, outlets.timers, write);
        if (!written) {
            status.state = std::string(texts::kStateError);
            // A full disk is the one thing such a status can say that the user can act on: it is kept, in the
            // registry's value and on its way to the page, where the table cannot keep it.
            if (is_storage_full(written.error())) {
                set_status_detail(status, sync_store_error_text(written.error()));
            } else {
                set_status_detail(status, texts::kStatusNotPersisted);
            }
            contracts::log_event("sync", "account " + status.account_id.to_string() + " status not stored");
        }
    }
    outlets.watch.send(status);
    (void)outlets.broadcast.send(std::move(status));
}

}  // namespace quillpost::sync::scheduler
