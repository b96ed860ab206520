#pragma once
// The sync scheduler: one long-lived account task per account, which builds the account's provider, checks the
// connection, records the server's capabilities, starts the account's sync actor and relays its status, starting
// over after a failure, a wake-up in an error state or a request to rebuild. The registry operations here are the
// rest of the system's only way in; each holds the registry lock for a short section and never waits under it.
// Brings in Boost.Asio.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/runtime/broadcast.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/sync/actor.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"
#include "quillpost/sync/scheduler/provider_factory.hpp"
#include "quillpost/sync/status.hpp"
#include "quillpost/sync/sync_error.hpp"

namespace quillpost::sync {

// Statuses a broadcast receiver may fall behind before it loses the oldest ones.
inline constexpr std::size_t kStatusBroadcastRoom = 128;
// How long the credential read may take before the account's status says that it waits for the vault.
inline constexpr std::chrono::seconds kCredentialNoticeAfter{10};
// Waits after a failed connection attempt that has no retry schedule of its own: the first, then every later one.
inline constexpr std::chrono::seconds kFirstConnectFailureWait{60};
inline constexpr std::chrono::seconds kLaterConnectFailureWait{300};

struct SchedulerEnvironment {
    ActorEnvironment actor;  // the store, the runtime, the timers and the round steps every actor gets
    // At most this many connection checks at once; connection_check_permits() in the product.
    std::shared_ptr<contracts::runtime::FairSemaphore> check_permits;
};

class SyncScheduler {
  public:
    SyncScheduler(std::shared_ptr<ProviderFactory> factory, SchedulerEnvironment environment,
                  ProviderServices services);
    // Aborts every account task, and through them every actor; does not wait for them to end.
    ~SyncScheduler();
    SyncScheduler(const SyncScheduler&) = delete;
    SyncScheduler& operator=(const SyncScheduler&) = delete;

    // Wakes the account's task, creating it on the first wake-up (or when the last one has ended). `rebuild` asks
    // a running task to build a new provider (settings or credentials changed); a new task builds one anyway.
    [[nodiscard]] std::expected<void, SyncError> wake_account_sync(contracts::LocalId account,
                                                                              bool rebuild);
    // The account's live provider while its actor reads "idle" or "syncing", or shows what a settled round left to
    // tell (a notice, a warning); null otherwise.
    [[nodiscard]] std::expected<std::shared_ptr<contracts::AccountProvider>, SyncError> scheduled_provider(
        contracts::LocalId account) const;
    // Hands the account's rounds a flag change claimed by the write that queued it, to send before anything else,
    // and wakes the account. False (the change dropped, its operations left in flight for the next claim) when the
    // account has no task or already holds one.
    [[nodiscard]] bool hand_claimed_flag_change(contracts::LocalId account, store::ClaimedFlagChange change);
    // Announces to the account's rounds a flag change of the user's that is being written and may be handed on
    // before its write commits, and wakes the account: its rounds give way to it until the answer is dropped. Null
    // when the account has no task.
    [[nodiscard]] std::shared_ptr<void> announce_flag_change(contracts::LocalId account);
    // Takes the account out and aborts its task and actor without waiting. Removing an absent account succeeds.
    [[nodiscard]] std::expected<void, SyncError> remove_scheduled_account(contracts::LocalId account);
    // The same, and completes only once the account task and its actor have both ended: for account removal,
    // which must be certain that nothing of the account's sync still runs.
    [[nodiscard]] contracts::runtime::Awaitable<std::expected<void, SyncError>> stop_scheduled_account(
        contracts::LocalId account);
    // Takes every account out, refuses later wake-ups, and completes once every account task and its actor have
    // ended: the program's end, before the runtime they run on goes.
    [[nodiscard]] contracts::runtime::Awaitable<void> stop_all_scheduled_accounts();
    // Every account's current status, in ascending account order.
    [[nodiscard]] std::expected<std::vector<SyncStatus>, SyncError> scheduled_statuses() const;
    // Every status any account publishes from now on.
    [[nodiscard]] contracts::runtime::BroadcastReceiver<SyncStatus> subscribe_statuses() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

[[nodiscard]] std::unique_ptr<SyncScheduler> create_sync_scheduler(std::shared_ptr<ProviderFactory> factory,
                                                                   SchedulerEnvironment environment,
                                                                   ProviderServices services);

}  // namespace quillpost::sync
