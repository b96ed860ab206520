/*
 * Puts the sync scheduler behind the core's AccountSync and SyncStatusSource interfaces. Calls are
 * forwarded to one shared scheduler, and results that can fail pass through a single helper that
 * turns sync errors into core errors. The factory at the end gathers the runtime, worker and
 * sign-in parts, fills in those left out, creates the scheduler and wraps it.
 */
#include "quillpost/store/texts.hpp"
#include "quillpost/core/scheduler_sync.hpp"

#include "quillpost/core/errors.hpp"
#include "quillpost/core/sync_statuses.hpp"
#include "quillpost/core/texts.hpp"

#include "quillpost/sync/permits.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"
#include "quillpost/sync/scheduler/provider_factory.hpp"

namespace quillpost::core {
namespace {

// The scheduler's refusals as the page receives them.
template <class T>
[[nodiscard]] std::expected<T, contracts::CoreError> answered(std::expected<T, sync::SyncError> result) {
    // An error that carries no provider failure, store failure or notice is reported with the text
    // for a stopped storage worker.
    if (!result) return std::unexpected(sync_error_to_core(result.error(), store::texts::kStorageWorkerStopped));
    // A void result has no value to move out, so the two cases need separate returns.
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// One object serves both interfaces, so commands and status reads reach the same scheduler. It is
// handed out as AccountSync, and the status side is reached from there by a cast.
class SchedulerAccountSync final : public AccountSync, public SyncStatusSource {
  public:
    explicit SchedulerAccountSync(std::shared_ptr<sync::SyncScheduler> scheduler) : scheduler_(std::move(scheduler)) {}

    std::expected<void, contracts::CoreError> wake_account_sync(contracts::LocalId account, bool refresh) override {
        return answered(scheduler_->wake_account_sync(account, refresh));
    }
    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> scheduled_provider(
        contracts::LocalId account) override {
        return answered(scheduler_->scheduled_provider(account));
    }
    std::expected<void, contracts::CoreError> unschedule_account(contracts::LocalId account) override {
        return answered(scheduler_->remove_scheduled_account(account));
    }
    // This and the announcement below return plain values with no error to convert, so they bypass
    // the helper.
    bool hand_claimed_flag_change(contracts::LocalId account, store::ClaimedFlagChange change) override {
        return scheduler_->hand_claimed_flag_change(account, std::move(change));
    }
    std::shared_ptr<void> announce_flag_change(contracts::LocalId account) override {
        return scheduler_->announce_flag_change(account);
    }
    // The body reads the scheduler through this object, so the object must still exist when the
    // coroutine runs.
    contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> stop_account_sync(
        contracts::LocalId account) override {
        auto stopping = scheduler_->stop_scheduled_account(account);
        co_return answered(co_await std::move(stopping));
    }
    contracts::runtime::Awaitable<void> stop_all_account_sync() override {
        co_await scheduler_->stop_all_scheduled_accounts();
    }
    std::expected<std::vector<sync::SyncStatus>, contracts::CoreError> current_statuses() const override {
        return answered(scheduler_->scheduled_statuses());
    }
    contracts::runtime::BroadcastReceiver<sync::SyncStatus> subscribe_statuses() const override {
        return scheduler_->subscribe_statuses();
    }

  private:
    std::shared_ptr<sync::SyncScheduler> scheduler_;
};

}  // namespace

std::shared_ptr<AccountSync> scheduler_account_sync(std::shared_ptr<sync::SyncScheduler> scheduler) {
    return std::make_shared<SchedulerAccountSync>(std::move(scheduler));
}

// The runtime is captured by copy, so the returned function can outlive the argument. The copy
// holds the timers as a plain pointer and does not own them.
std::function<std::shared_ptr<AccountSync>(const store::StorageWorker&, const SignInContext&)> scheduler_sync_factory(
    CoreRuntime runtime) {
    return [runtime](const store::StorageWorker& worker, const SignInContext& sign_in) {
        // Without timers in the runtime, the system timers are used.
        sync::SchedulerEnvironment environment{
            sync::ActorEnvironment{worker,
                                   runtime.pool,
                                   runtime.executor,
                                   runtime.timers ? runtime.timers : &contracts::runtime::system_timers(),
                                   std::make_shared<sync::RoundSteps>(),
                                   sync::sync_round_permits(),
                                   {}},
            sync::connection_check_permits()};
        sync::ProviderServices services{worker, sign_in.vault, sign_in.credential_locks, sign_in.retry_state};
        // Locks and retry state given by the sign-in context are shared with its other holders.
        // Where they are missing, each call of this function makes its own, so two schedulers made
        // that way would not share them. Both must be filled before the services are moved into
        // the scheduler.
        if (!services.credential_locks) services.credential_locks = std::make_shared<sync::CredentialLockRegistry>();
        if (!services.retry_state) services.retry_state = std::make_shared<sync::CredentialRetryState>();
        // A provider factory in the sign-in context takes the place of the standard one.
        auto factory = sign_in.provider_factory ? sign_in.provider_factory : sync::make_provider_factory();
        std::shared_ptr<sync::SyncScheduler> scheduler =
            sync::create_sync_scheduler(std::move(factory), std::move(environment), std::move(services));
        return scheduler_account_sync(std::move(scheduler));
    };
}

}  // namespace quillpost::core
