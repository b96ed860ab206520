#include "scheduler/account_task.hpp"

#include <limits>
#include <string>
#include <utility>

#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/sync/provider_call.hpp"
#include "quillpost/sync/sync_error.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync::scheduler {
namespace {

namespace rt = contracts::runtime;
using contracts::Credentials;

using CredentialOutcome = std::expected<Credentials, SyncError>;

std::uint64_t saturating_increment(std::uint64_t value) {
    return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

rt::Awaitable<void> publish(AccountTask& task, std::string_view state,
                            std::optional<contracts::UserText> detail = {}) {
    auto status = plain_status(task.account, state, std::move(detail));
    co_await publish_sync_status(std::move(status), task.outlets());
}

std::chrono::nanoseconds failure_wait(const AccountTask& task) {
    return task.connect_failures == 0 ? std::chrono::nanoseconds(kFirstConnectFailureWait)
                                      : std::chrono::nanoseconds(kLaterConnectFailureWait);
}

// The fixed 60/300 s wait after a failure without a retry schedule; a rebuild request ends it, and so does any
// wake-up after a full disk, which the user frees and then wants used at once.
rt::Awaitable<void> wait_after_failure(AccountTask& task, const SyncError& error) {
    co_await sleep_or_rebuild(task.timers(), *task.control, failure_wait(task), false, is_storage_full(error));
    task.connect_failures = saturating_increment(task.connect_failures);
}

// The credential request runs as a task of its own, so that the notice after 10 seconds does not restart it.
rt::Awaitable<CredentialOutcome> await_account_credentials(AccountTask& task) {
    auto outcome = std::make_shared<std::optional<CredentialOutcome>>();
    auto services = task.services;
    const auto account = task.account;
    auto body = [services, account, outcome]() -> rt::Awaitable<void> {
        auto resolved = co_await load_account_credentials(services, account);
        outcome->emplace(std::move(resolved));
    };
    auto request = rt::spawn_task(task.environment.actor.executor, std::move(body));
    auto answered = request.join();
    auto notice = task.timers().sleep_for(kCredentialNoticeAfter);
    const auto won = co_await rt::first_of(std::move(answered), std::move(notice));
    const bool announced = won == 1;
    if (announced) {
        contracts::UserText waiting(texts::kWaitingForCredentials);
        co_await publish(task, texts::kStateConnecting, std::move(waiting));
        co_await request.join();
    }
    if (!*outcome) co_return std::unexpected(SyncError(SyncError::Notice{texts::kCredentialWorkerStopped}));
    if (announced && **outcome) co_await publish(task, texts::kStateConnecting);
    co_return std::move(**outcome);
}

// A refused sign-in, or an account the store forbids, waits for the user; anything else is an error.
std::string_view failure_state(const SyncError& error) {
    const bool auth =
        error.is_provider(contracts::ProviderErrorKind::Auth) || error.is_store(store::StoreErrorKind::Forbidden);
    return auth ? texts::kStateAuthRequired : texts::kStateError;
}

}  // namespace

rt::Awaitable<std::expected<DispatchedAccount, SyncError>> dispatch_account_sync(AccountTask& task) {
    const auto account = task.account;
    auto read = [account](store::Store& store) { return store::get_account_settings(store, account); };
    auto settings = co_await run_storage_step(task.environment.actor.worker, task.timers(), read);
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    auto provider = task.factory->build_basic_provider(account, settings->kind);
    // The factory refuses only kinds it cannot build, never a sign-in: its sentence is the account's error.
    if (!provider) co_return std::unexpected(SyncError(SyncError::Notice{contracts::user_text_of(provider.error())}));
    auto credentials = co_await await_account_credentials(task);
    if (!credentials) co_return std::unexpected(std::move(credentials.error()));
    co_return DispatchedAccount{std::move(*settings), std::move(*provider), std::move(*credentials)};
}

rt::Awaitable<void> await_account_wake(AccountControl& control, std::uint64_t remembered) {
    while (control.wake_count.load() == remembered) co_await control.wake.notified();
}

rt::Awaitable<void> sleep_or_rebuild(rt::Timers& timers, AccountControl& control, std::chrono::nanoseconds duration,
                                     bool ignore_rebuild, bool wake_ends) {
    const auto deadline =
        timers.clock().steady_now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
    for (;;) {
        if (!ignore_rebuild && control.rebuild_requested.load()) co_return;
        auto woken = control.wake.notified();
        auto timer = timers.sleep_until(deadline);
        if (co_await rt::first_of(std::move(woken), std::move(timer)) == 1 || wake_ends) co_return;
    }
}

namespace {

// The connection part of a cycle: the connection check under a process-wide permit, then the capabilities recorded.
// Answers true when the account is connected; otherwise it has published the failure and waited.
rt::Awaitable<bool> connect(AccountTask& task, DispatchedAccount& dispatched) {
    auto permit = co_await task.environment.check_permits->acquire();
    const ProviderCallScope calls{task.environment.actor.pool, task.environment.actor.timers,
                                  task.environment.actor.limits.provider_call};
    auto provider = dispatched.provider;
    auto inputs = std::make_shared<std::pair<Credentials, contracts::AccountSettings>>(
        std::move(dispatched.credentials), dispatched.settings);
    dispatched.credentials = Credentials{contracts::CredentialsNone{}};
    auto check = [provider, inputs](const contracts::CancelToken& cancel) {
        return provider->check_connection(inputs->first, inputs->second, cancel);
    };
    auto checked = co_await call_provider<contracts::ConnectionCheck>(calls, std::move(check));
    permit.release();
    inputs.reset();

    if (!checked) {
        const SyncError& error = checked.error();
        const auto delay = sync_retry_delay(error, task.connect_failures);
        const bool auth = error.is_provider(contracts::ProviderErrorKind::Auth);
        const auto state = auth ? texts::kStateAuthRequired : delay ? texts::kStateBackoff : texts::kStateError;
        auto detail = sync_store_error_text(error);
        co_await publish(task, state, std::move(detail));
        if (delay) {
            task.connect_failures = saturating_increment(task.connect_failures);
            // A server's throttling is never cut short by a rebuild request.
            const bool throttled = error.is_provider(contracts::ProviderErrorKind::Throttled);
            co_await sleep_or_rebuild(task.timers(), *task.control, *delay, throttled);
        } else if (auth) {
            co_await await_account_wake(*task.control, task.remembered_wakes);
        } else {
            co_await wait_after_failure(task, error);
        }
        co_return false;
    }

    task.connect_failures = 0;
    const auto account = task.account;
    auto result = std::make_shared<contracts::ConnectionCheck>(std::move(*checked));
    auto record = [account, result](store::Store& store) {
        return store::record_account_capabilities(store, account, result->capabilities, result->identities);
    };
    auto recorded = co_await run_storage_step(task.environment.actor.worker, task.timers(), record);
    if (!recorded) {
        auto detail = sync_store_error_text(recorded.error());
        co_await publish(task, texts::kStateError, std::move(detail));
        co_await wait_after_failure(task, recorded.error());
        co_return false;
    }
    co_return true;
}

rt::Awaitable<void> watch_actor(StatusReceiver* status, bool* open) {
    *open = co_await status->changed();
}

// Relays the actor's newest status until something asks for a restart, and hands each wake-up on to the actor.
// A wake-up that comes together with a change of the actor's status may have its notification taken by the wait
// that lost the select and dropped with it (a flag set as the round that could not take it ended busy, so that the
// change waited out the actor's busy wait): the wake count, raised before every notification, says whether one
// came since the last handed on, and a notification whose wake-up was handed on so hands on nothing more.
rt::Awaitable<void> relay(AccountTask& task, SyncActorHandle& actor) {
    std::uint64_t handed_on = task.remembered_wakes;
    for (;;) {
        auto current = actor.status.borrow_and_update();
        if (task.control->rebuild_requested.load() && !actor.throttled->load()) co_return;
        co_await publish_sync_status(std::move(current), task.outlets());
        bool open = true;
        auto changed = watch_actor(&actor.status, &open);
        auto woken = task.control->wake.notified();
        const auto won = co_await rt::first_of(std::move(changed), std::move(woken));
        if (won == 0 && !open) co_return;
        const std::uint64_t wakes = task.control->wake_count.load();
        if (wakes == handed_on) continue;
        handed_on = wakes;
        if (!actor.throttled->load()) {
            const auto state = actor.status.borrow().state;
            if (state == texts::kStateError || state == texts::kStateAuthRequired) co_return;
            if (task.control->rebuild_requested.load()) co_return;
        }
        actor.wake->notify_one();
        // The loop publishes the actor's current status again.
    }
}

void set_connected(AccountControl& control, const std::shared_ptr<contracts::AccountProvider>& provider,
                   std::optional<StatusReceiver> actor_status) {
    std::optional<store::ClaimedFlagChange> unsent;
    contracts::MutexLock lock(control.provider_mutex);
    control.provider = provider;
    control.actor_status = std::move(actor_status);
    // A change handed to an actor that has ended lets go of the account's lock: its rows stay in flight for the
    // next claim, and nothing else of the account waits for a connection that may be long in coming.
    if (!provider) unsent = control.handed->take();
}

}  // namespace

rt::Awaitable<void> run_scheduler(std::shared_ptr<AccountTask> shared) {
    AccountTask& task = *shared;
    for (;;) {
        task.remembered_wakes = task.control->wake_count.load();
        task.control->rebuild_requested.store(false);
        set_connected(*task.control, nullptr, std::nullopt);
        co_await publish(task, texts::kStateConnecting);

        auto dispatched = co_await dispatch_account_sync(task);
        if (!dispatched) {
            const auto state = failure_state(dispatched.error());
            auto detail = sync_store_error_text(dispatched.error());
            co_await publish(task, state, std::move(detail));
            if (state == texts::kStateAuthRequired) co_await await_account_wake(*task.control, task.remembered_wakes);
            else co_await wait_after_failure(task, dispatched.error());
            continue;
        }
        if (!co_await connect(task, *dispatched)) continue;

        set_connected(*task.control, dispatched->provider, std::nullopt);
        auto actor = spawn_sync_actor(task.environment.actor, dispatched->provider, task.account, task.control->handed);
        set_connected(*task.control, dispatched->provider, actor.status);
        co_await relay(task, actor);
        // Leaving the scope drops the actor's handle, which aborts the actor, then the provider and settings.
    }
}

}  // namespace quillpost::sync::scheduler
