#include "quillpost/sync/scheduler/scheduler.hpp"

#include <map>
#include <utility>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/sync/sync_error.hpp"
#include "quillpost/sync/texts.hpp"
#include "scheduler/account_task.hpp"

namespace quillpost::sync {

namespace rt = contracts::runtime;
using scheduler::AccountControl;
using scheduler::AccountTask;

namespace {
struct SchedulerEntry {
    std::shared_ptr<AccountControl> control;
    StatusReceiver status;
    rt::TaskHandle task;
};

SyncError scheduler_unavailable() {
    return SyncError::Notice{texts::kSchedulerUnavailable};
}

// Aborts a task taken out of the registry and completes once it and its actor have ended.
rt::Awaitable<void> end_account_task(rt::TaskHandle task, std::shared_ptr<AccountControl> control) {
    task.abort();
    if (!control) co_return;
    co_await task.join();
    std::optional<StatusReceiver> actor;
    {
        contracts::MutexLock lock(control->provider_mutex);
        actor = control->actor_status;
    }
    // The actor's status cell closes when the actor's task has ended.
    if (actor) {
        while (co_await actor->changed()) (void)actor->borrow_and_update();
    }
}
}  // namespace

struct SyncScheduler::State {
    State(std::shared_ptr<ProviderFactory> f, SchedulerEnvironment e, ProviderServices s)
        : factory(std::move(f)), environment(std::move(e)), services(std::move(s)) {}

    std::shared_ptr<ProviderFactory> factory;
    SchedulerEnvironment environment;
    ProviderServices services;
    scheduler::StatusBroadcast broadcast{kStatusBroadcastRoom};

    mutable contracts::Mutex mutex;
    // A section that failed half-way leaves the registry in an unknown state: every later operation is refused.
    // So it is once every account was stopped for the program's end.
    bool poisoned QUILLPOST_GUARDED_BY(mutex) = false;
    std::map<contracts::LocalId, SchedulerEntry> registry QUILLPOST_GUARDED_BY(mutex);

    // Runs `section` under the registry lock; no section waits. Each section is marked as requiring the lock,
    // which the analysis checks inside it; here it cannot tell that the section's `s.mutex` is this `mutex`.
    template <class F>
    QUILLPOST_NO_THREAD_SAFETY_ANALYSIS auto locked(F section) -> decltype(section()) {
        contracts::MutexLock lock(mutex);
        if (poisoned) return std::unexpected(scheduler_unavailable());
        try {
            return section();
        } catch (...) {
            poisoned = true;
            return std::unexpected(scheduler_unavailable());
        }
    }

    // The control of the account's task while the task runs; null when it has none or it has ended.
    [[nodiscard]] std::expected<std::shared_ptr<AccountControl>, SyncError> running_control(
        contracts::LocalId account) {
        return locked([&]() QUILLPOST_REQUIRES(mutex) -> std::expected<std::shared_ptr<AccountControl>, SyncError> {
            auto found = registry.find(account);
            if (found == registry.end() || found->second.task.finished()) return nullptr;
            return found->second.control;
        });
    }
};

SyncScheduler::SyncScheduler(std::shared_ptr<ProviderFactory> factory, SchedulerEnvironment environment,
                             ProviderServices services)
    : state_(std::make_unique<State>(std::move(factory), std::move(environment), std::move(services))) {}

SyncScheduler::~SyncScheduler() = default;

std::expected<void, SyncError> SyncScheduler::wake_account_sync(contracts::LocalId account, bool rebuild) {
    auto& s = *state_;
    return s.locked([&]() QUILLPOST_REQUIRES(s.mutex) -> std::expected<void, SyncError> {
        auto found = s.registry.find(account);
        if (found != s.registry.end() && found->second.task.finished()) {
            s.registry.erase(found);
            found = s.registry.end();
        }
        if (found != s.registry.end()) {
            found->second.control->request_wake(rebuild);
            return {};
        }
        // A new task builds its provider anyway: the rebuild flag is not carried over.
        auto control = std::make_shared<AccountControl>();
        auto watch = std::make_shared<StatusSender>(plain_status(account, texts::kStateConnecting));
        auto receiver = watch->subscribe();
        auto task = std::make_shared<AccountTask>(AccountTask{s.factory, s.environment, s.services, account, control,
                                                              watch, s.broadcast});
        auto body = scheduler::run_scheduler(std::move(task));
        auto handle = rt::spawn_task(s.environment.actor.executor, std::move(body));
        s.registry.emplace(account, SchedulerEntry{std::move(control), std::move(receiver), std::move(handle)});
        return {};
    });
}

std::expected<std::shared_ptr<contracts::AccountProvider>, SyncError> SyncScheduler::scheduled_provider(
    contracts::LocalId account) const {
    auto& s = *state_;
    return s.locked([&]() QUILLPOST_REQUIRES(s.mutex) -> std::expected<std::shared_ptr<contracts::AccountProvider>, SyncError> {
        auto found = s.registry.find(account);
        if (found == s.registry.end()) return nullptr;
        // A settled round's notice (a refused folder action, say) is that action's alone: the account is connected.
        const auto status = found->second.status.borrow();
        if (status.state != texts::kStateIdle && status.state != texts::kStateSyncing && !status.settled) return nullptr;
        auto& control = *found->second.control;
        contracts::MutexLock lock(control.provider_mutex);
        return control.provider.lock();
    });
}

bool SyncScheduler::hand_claimed_flag_change(contracts::LocalId account, store::ClaimedFlagChange change) {
    auto control = state_->running_control(account);
    if (!control || !*control) return false;
    AccountControl& account_control = **control;
    {
        // Only a connected account's actor takes it: one that has ended drops what it was handed.
        contracts::MutexLock lock(account_control.provider_mutex);
        if (account_control.provider.expired() || !account_control.handed->hand(std::move(change))) return false;
    }
    account_control.request_wake(false);
    return true;
}

std::shared_ptr<void> SyncScheduler::announce_flag_change(contracts::LocalId account) {
    auto control = state_->running_control(account);
    if (!control || !*control) return nullptr;
    std::shared_ptr<HandedFlagChanges> handed = (*control)->handed;
    handed->announce();
    (*control)->request_wake(false);
    return std::shared_ptr<void>(handed.get(), [handed](void*) { handed->withdraw(); });
}

std::expected<void, SyncError> SyncScheduler::remove_scheduled_account(contracts::LocalId account) {
    auto& s = *state_;
    return s.locked([&]() QUILLPOST_REQUIRES(s.mutex) -> std::expected<void, SyncError> {
        s.registry.erase(account);  // dropping the entry aborts its task, and the task's end aborts the actor
        return {};
    });
}

rt::Awaitable<std::expected<void, SyncError>> SyncScheduler::stop_scheduled_account(contracts::LocalId account) {
    auto& s = *state_;
    rt::TaskHandle task;
    std::shared_ptr<AccountControl> control;
    auto taken = s.locked([&]() QUILLPOST_REQUIRES(s.mutex) -> std::expected<void, SyncError> {
        auto found = s.registry.find(account);
        if (found == s.registry.end()) return {};
        task = std::move(found->second.task);
        control = found->second.control;
        s.registry.erase(found);
        return {};
    });
    if (!taken) co_return taken;
    if (!control) co_return std::expected<void, SyncError>{};
    co_await end_account_task(std::move(task), std::move(control));
    co_return std::expected<void, SyncError>{};
}

rt::Awaitable<void> SyncScheduler::stop_all_scheduled_accounts() {
    auto& s = *state_;
    std::vector<SchedulerEntry> taken;
    {
        contracts::MutexLock lock(s.mutex);
        s.poisoned = true;
        for (auto& [account, entry] : s.registry) taken.push_back(std::move(entry));
        s.registry.clear();
    }
    // Every task is asked first, so that they end side by side; then each is awaited.
    for (auto& entry : taken) entry.task.abort();
    for (auto& entry : taken) co_await end_account_task(std::move(entry.task), std::move(entry.control));
}

std::expected<std::vector<SyncStatus>, SyncError> SyncScheduler::scheduled_statuses() const {
    auto& s = *state_;
    return s.locked([&]() QUILLPOST_REQUIRES(s.mutex) -> std::expected<std::vector<SyncStatus>, SyncError> {
        std::vector<SyncStatus> statuses;
        statuses.reserve(s.registry.size());
        for (const auto& [account, entry] : s.registry) statuses.push_back(entry.status.borrow());
        return statuses;
    });
}

rt::BroadcastReceiver<SyncStatus> SyncScheduler::subscribe_statuses() const {
    return state_->broadcast.subscribe();
}

std::unique_ptr<SyncScheduler> create_sync_scheduler(std::shared_ptr<ProviderFactory> factory,
                                                     SchedulerEnvironment environment, ProviderServices services) {
    return std::make_unique<SyncScheduler>(std::move(factory), std::move(environment), std::move(services));
}

}  // namespace quillpost::sync
