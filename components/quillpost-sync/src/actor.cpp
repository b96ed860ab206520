#include "quillpost/sync/actor.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <utility>

#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {
namespace {

namespace rt = contracts::runtime;
using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

constexpr auto kFullSyncInterval = 60s;
constexpr auto kAgainAfter = 1ms;
constexpr auto kSampleInterval = 1s;
constexpr auto kShortestSample = 500ms;
// Silence of the server during a call after which the status says so; the connection's own limit ends it later.
constexpr auto kServerSilence = 15s;
constexpr auto kFirstErrorWait = 60s;
constexpr auto kLaterErrorWait = 300s;

std::uint64_t saturating_increment(std::uint64_t value) {
    return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

// Everything the actor's task owns. Lives in the task's frame; the work loop and the sampler share the task's
// strand, so they never run at the same time and the fields need no lock.
struct Actor {
    ActorEnvironment environment;
    std::shared_ptr<contracts::AccountProvider> provider;
    contracts::LocalId account;
    StatusSender* sender = nullptr;
    std::shared_ptr<rt::Notify> wake;
    std::shared_ptr<std::atomic<bool>> throttled;
    std::shared_ptr<HandedFlagChanges> handed;

    RoundState state;
    std::uint64_t attempts = 0;
    std::chrono::nanoseconds busy_wait = kBusyFirstRetry;
    std::optional<contracts::UserText> deferred_notice;
    // A wake-up was already waiting when the notice was first shown: it was asked for before the user could read
    // the notice (the action that led to it wakes the account too), so it runs its round without clearing it.
    bool notice_outlives_wake = false;
    Instant next_round_at{};
    bool run_again = false;  // the last outcome asked for the next round at once
    std::optional<std::pair<std::uint64_t, Instant>> sample;
    // Calls of the rounds that wait for the provider now.
    std::shared_ptr<std::atomic<std::uint32_t>> pending = std::make_shared<std::atomic<std::uint32_t>>(0);
    // The provider's count when it last grew (or when no call was waiting), and the detail the silence notice
    // stands in for while it shows.
    std::optional<std::pair<std::uint64_t, Instant>> last_heard;
    std::optional<std::optional<contracts::UserText>> hidden_detail;

    rt::Timers& timers() const { return *environment.timers; }
    Instant now() const { return timers().clock().steady_now(); }
    ProviderCallScope calls() const {
        ProviderCallScope scope{environment.pool, environment.timers, environment.limits.provider_call};
        scope.pending = pending;
        return scope;
    }
    StatusPublisher publisher() const { return StatusPublisher(*sender); }
    void publish(std::string_view state_name, std::optional<contracts::UserText> detail = std::nullopt,
                 bool settled = false) const {
        publisher().set_sync_state(state_name, std::move(detail), settled);
    }
    void catch_up() {
        if (now() - state.last_full_sync >= kFullSyncInterval) state.full_sync_due = true;
    }
};

// Waits for a wake-up, or for the duration when one is given; answers true for a wake-up.
rt::Awaitable<bool> wait_for_wake(Actor& actor, std::optional<std::chrono::nanoseconds> duration) {
    if (!duration) {
        co_await actor.wake->notified();
        co_return true;
    }
    auto woken = actor.wake->notified();
    auto slept = actor.timers().sleep_for(*duration);
    const auto won = co_await rt::first_of(std::move(woken), std::move(slept));
    co_return won == 0;
}

rt::Awaitable<void> read_push(PushSession* session, std::optional<contracts::ProviderResult<contracts::PushNotification>>* out) {
    auto item = co_await session->next();
    out->emplace(std::move(item));
}

rt::Awaitable<void> push_or_never(PushSession* session,
                                  std::optional<contracts::ProviderResult<contracts::PushNotification>>* out) {
    if (session == nullptr) co_await rt::never();
    else co_await read_push(session, out);
}

// The settled status after a successful round that asked for nothing more.
void publish_settled(Actor& actor) {
    if (actor.deferred_notice) {
        if (actor.wake->has_permit()) actor.notice_outlives_wake = true;
        actor.publish(texts::kStateError, *actor.deferred_notice, true);
        return;
    }
    const std::optional<contracts::UserText>* first = nullptr;
    for (const auto* slot : {&actor.state.calendar_warning, &actor.state.contacts_warning, &actor.state.tasks_warning}) {
        if (*slot) {
            first = slot;
            break;
        }
    }
    if (first == nullptr) actor.publish(texts::kStateIdle);
    else actor.publish(texts::kStateError, **first, true);
}

// After a settled round: the timer runs 60 s after the last full synchronisation, earlier for a due send.
rt::Awaitable<bool> plan_next_round(Actor& actor) {
    actor.next_round_at = actor.state.last_full_sync + kFullSyncInterval;
    auto send = co_await actor.environment.steps->next_send_time(actor.environment.worker, actor.account);
    if (send) {
        if (*send) {
            const auto wall = std::chrono::duration_cast<std::chrono::seconds>(
                                  actor.timers().clock().now().time_since_epoch())
                                  .count();
            const std::int64_t remaining = std::clamp<std::int64_t>(**send - wall, 0, 60);
            const auto candidate = actor.now() + std::chrono::seconds(remaining);
            if (candidate < actor.next_round_at) actor.next_round_at = candidate;
        }
        co_return true;
    }
    if (auto delay = sync_retry_delay(send.error(), actor.attempts)) {
        actor.publish(texts::kStateSyncing, texts::kWaitingForDatabase);
        co_await actor.timers().sleep_for(*delay);
        actor.attempts = saturating_increment(actor.attempts);
        actor.state.full_sync_due = true;
        co_return false;
    }
    actor.publish(texts::kStateError, sync_store_error_text(send.error()));
    (void)co_await wait_for_wake(actor, actor.attempts == 0 ? kFirstErrorWait : kLaterErrorWait);
    actor.attempts = saturating_increment(actor.attempts);
    co_return false;
}

// Applies a failed round; returns when the next round should start.
rt::Awaitable<void> apply_failure(Actor& actor, const SyncError& error) {
    actor.state.full_sync_due = true;
    actor.state.push_session.reset();
    actor.run_again = false;
    if (error.is_store(store::StoreErrorKind::Busy)) {
        // The account is busy with another operation (a transfer job, another worker's outbound lock). Waiting
        // longer each time keeps a job of hours from costing a round every 250 ms. A wake-up (a change of the
        // user's) ends the wait: the next round's replay sends it, and a move held until that change is on the
        // server (a message the click into its folder marked read) waited out a wait grown to a minute during an
        // earlier transfer.
        actor.publish(texts::kStateSyncing);
        (void)co_await wait_for_wake(actor, actor.busy_wait);
        actor.busy_wait = std::min<std::chrono::nanoseconds>(actor.busy_wait * 2, kBusyLongestRetry);
        co_return;
    }
    actor.busy_wait = kBusyFirstRetry;
    if (const auto* notice = error.get<SyncError::Notice>()) {
        actor.deferred_notice = notice->text;
        actor.notice_outlives_wake = false;
        co_return;
    }
    if (auto delay = sync_retry_delay(error, actor.attempts)) {
        actor.throttled->store(error.is_provider(contracts::ProviderErrorKind::Throttled));
        if (is_database_busy(error)) actor.publish(texts::kStateSyncing, texts::kWaitingForDatabase);
        else actor.publish(texts::kStateBackoff, sync_store_error_text(error));
        actor.attempts = saturating_increment(actor.attempts);
        co_await actor.timers().sleep_for(*delay);
        co_return;
    }
    const bool auth = error.is_provider(contracts::ProviderErrorKind::Auth);
    actor.publish(auth ? texts::kStateAuthRequired : texts::kStateError, sync_store_error_text(error));
    if (!auth && actor.state.outbound_checked)
        (void)co_await wait_for_wake(actor, actor.attempts == 0 ? kFirstErrorWait : kLaterErrorWait);
    else
        (void)co_await wait_for_wake(actor, std::nullopt);
    actor.attempts = saturating_increment(actor.attempts);
}

// A wake-up asked for after the notice was shown clears it: the user has seen it and asked again.
void clear_notice_on_wake(Actor& actor) {
    if (actor.notice_outlives_wake) actor.notice_outlives_wake = false;
    else actor.deferred_notice.reset();
}

// Waits between rounds for the first of a wake-up, a push event and the timer.
rt::Awaitable<void> wait_between_rounds(Actor& actor) {
    for (;;) {
        std::optional<contracts::ProviderResult<contracts::PushNotification>> pushed;
        auto* session = actor.state.push_session.get();
        auto woken = actor.wake->notified();
        auto push = push_or_never(session, &pushed);
        auto due = actor.timers().sleep_until(actor.next_round_at);
        const auto won = co_await rt::first_of(std::move(woken), std::move(push), std::move(due));
        if (won == 0) {
            actor.state.full_sync_due = true;
            clear_notice_on_wake(actor);
            actor.catch_up();
            co_return;
        }
        if (won == 2) {
            actor.catch_up();
            co_return;
        }
        if (!pushed) continue;
        if (*pushed) {
            actor.state.full_sync_due = true;
            actor.catch_up();
            co_return;
        }
        const auto& failure = pushed->error();
        actor.state.push_session.reset();
        if (failure.kind() == contracts::ProviderErrorKind::Throttled) {
            const SyncError error(failure);
            actor.throttled->store(true);
            actor.publish(texts::kStateBackoff, sync_store_error_text(error));
            co_await actor.timers().sleep_for(sync_retry_delay(error, 0).value_or(1s));
            actor.state.full_sync_due = true;
            actor.catch_up();
            co_return;
        }
        if (!actor.run_again) {
            auto wake = actor.wake->notified();
            auto due = actor.timers().sleep_until(actor.next_round_at);
            const auto woken = co_await rt::first_of(std::move(wake), std::move(due));
            if (woken == 0) clear_notice_on_wake(actor);
        }
        actor.state.full_sync_due = true;
        actor.catch_up();
        co_return;
    }
}

rt::Awaitable<void> work_loop(Actor& actor) {
    auto provider = actor.provider;
    auto ask = [provider](const contracts::CancelToken& cancel) { return provider->capabilities(cancel); };
    const ProviderCallScope calls = actor.calls();
    auto capabilities = co_await call_provider<contracts::CapabilitySet>(calls, std::move(ask));
    // Without an answer the facet decides: a provider that offers mail is synchronised as a mail account.
    actor.state.mail_enabled = capabilities ? capabilities->mail : provider->mail() != nullptr;
    actor.state.full_sync_due = true;
    actor.state.last_full_sync = actor.now();
    for (;;) {
        actor.throttled->store(false);
        actor.publish(texts::kStateSyncing, texts::kCheckingPendingChanges);
        actor.state.outbound_checked = false;
        StatusPublisher publisher = actor.publisher();
        RoundContext round{actor.environment.worker, actor.provider, actor.account, publisher, actor.state,
                           actor.calls(), nullptr, actor.handed.get()};
        auto outcome = co_await account_sync_driver(round, *actor.environment.steps, *actor.environment.round_permits,
                                                    actor.environment.limits.round, actor.wake.get());
        if (!outcome) {
            co_await apply_failure(actor, outcome.error());
            continue;
        }
        actor.attempts = 0;
        actor.busy_wait = kBusyFirstRetry;
        actor.run_again =
            outcome->outbound_batch_full || outcome->downloaded == kOfflineBatch || outcome->offline_yielded ||
            outcome->change_came_due;
        if (actor.run_again) {
            actor.next_round_at = actor.now() + kAgainAfter;
        } else {
            publish_settled(actor);
            if (!co_await plan_next_round(actor)) continue;
        }
        co_await wait_between_rounds(actor);
    }
}

void take_sample(Actor& actor) {
    const auto count = actor.provider->received_bytes();
    if (!count) return;
    const auto now = actor.now();
    if (!actor.sample) {
        actor.sample.emplace(*count, now);
        return;
    }
    const auto elapsed = now > actor.sample->second ? now - actor.sample->second : std::chrono::nanoseconds(0);
    if (elapsed < kShortestSample) return;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const std::uint64_t gained = *count > actor.sample->first ? *count - actor.sample->first : 0;
    actor.publisher().set_transfer(TransferStatus{*count, static_cast<double>(gained) / seconds});
    actor.sample.emplace(*count, now);
}

// While a call waits for the provider and the provider's received count has not moved for kServerSilence, the
// syncing status says "waiting for the server"; the first byte after that, or the call's end, puts back what the
// status said before, unless the round has said something new meanwhile.
void watch_silence(Actor& actor) {
    const auto count = actor.provider->received_bytes();
    if (!count) return;
    const auto now = actor.now();
    const bool heard = !actor.last_heard || actor.last_heard->first != *count || actor.pending->load() == 0;
    StatusPublisher publisher = actor.publisher();
    if (heard) {
        actor.last_heard.emplace(*count, now);
        if (actor.hidden_detail) {
            if (publisher.current().detail_text == texts::kWaitingForServer.id()) {
                publisher.set_detail(std::move(*actor.hidden_detail));
            }
            actor.hidden_detail.reset();
        }
        return;
    }
    if (actor.hidden_detail || now - actor.last_heard->second < kServerSilence) return;
    const auto current = publisher.current();
    if (current.state != texts::kStateSyncing) return;
    actor.hidden_detail = status_detail(current);
    publisher.set_detail(texts::kWaitingForServer);
}

rt::Awaitable<void> sampler(Actor& actor) {
    if (auto count = actor.provider->received_bytes()) actor.sample.emplace(*count, actor.now());
    auto next_tick = actor.now();
    for (;;) {
        take_sample(actor);
        watch_silence(actor);
        next_tick += kSampleInterval;
        // Missed ticks are skipped, not made up.
        if (next_tick <= actor.now()) next_tick = actor.now() + kSampleInterval;
        co_await actor.timers().sleep_until(next_tick);
    }
}

rt::Awaitable<void> sync_actor_run(ActorEnvironment environment, std::shared_ptr<contracts::AccountProvider> provider,
                                   contracts::LocalId account, std::shared_ptr<StatusSender> sender,
                                   std::shared_ptr<rt::Notify> wake, std::shared_ptr<std::atomic<bool>> throttled,
                                   std::shared_ptr<HandedFlagChanges> handed) {
    Actor actor{std::move(environment), std::move(provider), account, sender.get(), std::move(wake),
                std::move(throttled), std::move(handed)};
    auto working = work_loop(actor);
    auto sampling = sampler(actor);
    (void)co_await rt::first_of(std::move(working), std::move(sampling));
}

}  // namespace

SyncActorHandle spawn_sync_actor(const ActorEnvironment& environment,
                                 std::shared_ptr<contracts::AccountProvider> provider, contracts::LocalId account,
                                 std::shared_ptr<HandedFlagChanges> handed) {
    auto sender = std::make_shared<StatusSender>(plain_status(account, texts::kStateSyncing));
    auto wake = std::make_shared<rt::Notify>();
    auto throttled = std::make_shared<std::atomic<bool>>(false);
    SyncActorHandle handle{wake, throttled, sender->subscribe(), {}};
    handle.task = rt::spawn_task(environment.executor,
                                 sync_actor_run(environment, std::move(provider), account, std::move(sender), wake,
                                                throttled, std::move(handed)));
    return handle;
}

}  // namespace quillpost::sync
