#include "quillpost/sync/round.hpp"

#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/store/mail/sync_support.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/mail/download_policy.hpp"
#include "mail_round_steps.hpp"
#include "quillpost/sync/outbound_replay.hpp"
#include "quillpost/sync/outbound_steps.hpp"
#include "storage_step.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {
namespace {

namespace rt = contracts::runtime;

void publish_warnings(RoundContext& round) {
    round.status.set_sync_warnings(round.state.contacts_warning, round.state.calendar_warning,
                                   round.state.tasks_warning, round.state.left_out);
}

// Classifies a collaboration phase: a warning goes to its slot, a round error ends the round.
std::optional<SyncError> settle_area(RoundContext& round, const SyncResult<void>& outcome, contracts::Text label,
                                     std::optional<contracts::UserText>& slot) {
    auto warning = area_warning(outcome, label);
    if (!warning) return warning.error();
    slot = std::move(*warning);
    publish_warnings(round);
    return std::nullopt;
}

// Opens the push session when the server offers one; only throttling is an error of the round.
rt::Awaitable<SyncResult<void>> open_push(RoundContext& round, std::vector<contracts::RemoteRef> folders) {
    auto provider = round.provider;
    auto ask = [provider](const contracts::CancelToken& cancel) { return provider->capabilities(cancel); };
    auto capabilities = co_await call_provider<contracts::CapabilitySet>(round.calls, std::move(ask));
    if (!capabilities) {
        if (capabilities.error().is_provider(contracts::ProviderErrorKind::Throttled))
            co_return std::unexpected(capabilities.error());
        co_return SyncResult<void>{};
    }
    // A provider that declares push without a mail facet offers nothing to open.
    if (!capabilities->mail_push || provider->mail() == nullptr) co_return SyncResult<void>{};
    auto held = std::make_shared<std::vector<contracts::RemoteRef>>(std::move(folders));
    auto open = [provider, held](const contracts::CancelToken& cancel) {
        return provider->mail()->open_push(*held, cancel);
    };
    auto stream = co_await call_provider<std::unique_ptr<contracts::PushStream>>(round.calls, std::move(open));
    if (!stream) {
        if (stream.error().is_provider(contracts::ProviderErrorKind::Throttled))
            co_return std::unexpected(stream.error());
        co_return SyncResult<void>{};
    }
    round.state.push_session = std::make_shared<PushSession>(std::move(*stream), round.calls.pool);
    co_return SyncResult<void>{};
}

// Everything up to the offline batch; `offline_due` says whether one follows.
rt::Awaitable<SyncResult<RoundOutcome>> run_round(RoundContext& round, RoundSteps& steps, bool* offline_due) {
    auto replayed = co_await steps.outbound_replay(round, kOutboundBatch);
    if (!replayed) co_return std::unexpected(replayed.error());
    round.state.outbound_checked = true;
    if (*replayed != 0) round.state.full_sync_due = true;
    if (*replayed >= kOutboundBatch) co_return RoundOutcome{0, true};

    if (round.state.full_sync_due) {
        // The mail round's guard refuses an account with due local work or a running transfer job; finding that
        // out before any server work keeps a busy account from calling its server again on every retry.
        auto pending = co_await steps.outbound_pending(round.worker, round.account_id);
        if (!pending) co_return std::unexpected(pending.error());
        if (*pending) co_return std::unexpected(SyncError(store::StoreError(store::store_error::Busy{})));

        // Each full round names again what the server still serves unreadably.
        round.state.left_out.clear();
        round.status.set_sync_state(texts::kStateSyncing, texts::kCheckingContacts);
        auto contacts = co_await steps.sync_contacts(round);
        if (auto e = settle_area(round, contacts, texts::kLabelContacts, round.state.contacts_warning))
            co_return std::unexpected(*e);

        round.status.set_sync_state(texts::kStateSyncing, texts::kCheckingCalendars);
        auto calendars = co_await steps.sync_calendars(round);
        if (auto e = settle_area(round, calendars, texts::kLabelCalendar, round.state.calendar_warning))
            co_return std::unexpected(*e);

        round.status.set_sync_state(texts::kStateSyncing, texts::kCheckingTasks);
        auto tasks = co_await steps.sync_tasks(round);
        if (auto e = settle_area(round, tasks, texts::kLabelTasks, round.state.tasks_warning))
            co_return std::unexpected(*e);

        std::vector<contracts::RemoteRef> folders;
        if (round.state.mail_enabled) {
            auto watched = co_await steps.reconcile_mail(round);
            if (!watched) co_return std::unexpected(watched.error());
            folders = std::move(*watched);
        }
        round.state.last_full_sync = round.calls.timers->clock().steady_now();
        round.state.full_sync_due = false;
        if (!round.state.push_session) {
            auto opened = co_await open_push(round, std::move(folders));
            if (!opened) co_return std::unexpected(opened.error());
        }
    }

    if (!round.state.mail_enabled) co_return RoundOutcome{};
    auto on_open = co_await steps.download_on_open(round.worker, round.account_id);
    if (!on_open) co_return std::unexpected(on_open.error());
    *offline_due = !*on_open;
    co_return RoundOutcome{};
}

rt::Awaitable<void> run_round_into(RoundContext* round, RoundSteps* steps, bool* offline_due,
                                   std::optional<SyncResult<RoundOutcome>>* out) {
    auto outcome = co_await run_round(*round, *steps, offline_due);
    out->emplace(std::move(outcome));
}

rt::Awaitable<void> download_offline_into(RoundContext* round, RoundSteps* steps,
                                          std::optional<SyncResult<std::uint64_t>>* out) {
    round->status.set_sync_state(texts::kStateSyncing, texts::kDownloadingOffline);
    auto downloaded = co_await steps->download_offline_batch(*round, kOfflineBatch);
    out->emplace(std::move(downloaded));
}

// A wake-up while the round runs stops the server reads of the phase that holds the account's outbound lock when it
// finds local work of the account due (a flag set that could not be claimed meanwhile); one that finds none (a move's
// end, say) leaves the round alone. Every wake-up is looked at, as a phase that opens `change_due` later drops what
// was asked before. `woken` tells the driver to store it again for the actor.
rt::Awaitable<void> give_way_on_change(RoundContext* round, RoundSteps* steps, rt::Notify* wake,
                                       ChangeDue* change_due, bool* woken) {
    if (wake == nullptr) co_await rt::never();
    for (;;) {
        co_await wake->notified();
        *woken = true;
        // A change of the user's announced while it is written is not in the store yet.
        if (round->handed != nullptr && round->handed->announced()) {
            change_due->request();
            continue;
        }
        auto pending = co_await steps->outbound_pending(round->worker, round->account_id);
        if (pending && *pending) change_due->request();
    }
}

// A wake-up asks the batch to stop, and is stored again for the actor's wait between rounds, which then ends at once.
rt::Awaitable<void> yield_on_wake(rt::Notify* wake, OfflineYield* yield) {
    if (wake == nullptr) co_await rt::never();
    co_await wake->notified();
    wake->notify_one();
    yield->request();
    co_await rt::never();
}

}  // namespace

rt::Awaitable<SyncResult<std::uint64_t>> RoundSteps::outbound_replay(RoundContext& round, std::uint64_t limit) {
    co_return co_await sync::outbound_replay(round, limit);
}

rt::Awaitable<SyncResult<std::optional<std::int64_t>>> RoundSteps::next_send_time(const store::StorageWorker& worker,
                                                                                 contracts::LocalId account) {
    co_return co_await next_scheduled_send_step(worker, account);
}

rt::Awaitable<SyncResult<bool>> RoundSteps::download_on_open(const store::StorageWorker& worker,
                                                            contracts::LocalId account) {
    auto work = [account](store::Store& store) -> SyncResult<bool> {
        auto policy = store::read_with(store, [account](sqlite3& db) {
            return store::records::read_mail_download_policy(db, account);
        });
        if (!policy) return std::unexpected(SyncError(policy.error()));
        return policy->download_on_open;
    };
    co_return co_await run_storage_step(worker, std::move(work));
}

rt::Awaitable<SyncResult<bool>> RoundSteps::outbound_pending(const store::StorageWorker& worker,
                                                            contracts::LocalId account) {
    auto check = check_pending_outbound_work(worker, account);
    co_return co_await std::move(check);
}

rt::Awaitable<SyncResult<RoundOutcome>> account_sync_driver(RoundContext& round, RoundSteps& steps,
                                                           rt::FairSemaphore& permits,
                                                           std::chrono::nanoseconds limit, rt::Notify* wake) {
    const auto timed_out = [] {
        return std::unexpected(
            SyncError(contracts::ProviderError(contracts::ProviderError::Network{texts::kRoundTimedOut})));
    };
    auto permit = co_await permits.acquire();
    std::optional<SyncResult<RoundOutcome>> outcome;
    bool offline_due = false;
    ChangeDue change_due;
    bool woken = false;
    round.change_due = &change_due;
    auto running = run_round_into(&round, &steps, &offline_due, &outcome);
    auto giving_way = give_way_on_change(&round, &steps, wake, &change_due, &woken);
    auto timeout = round.calls.timers->sleep_for(limit);
    const auto winner = co_await rt::first_of(std::move(running), std::move(giving_way), std::move(timeout));
    round.change_due = nullptr;
    if (woken) wake->notify_one();
    permit.release();
    if (winner != 0 || !outcome) co_return timed_out();
    // Nothing held the account but the round itself: the work that came due goes out next, without a busy wait
    // (which grew with every such end, and which a wake-up lost on its way left the work to wait out).
    if (!*outcome && outcome->error().is_store(store::StoreErrorKind::Busy) && change_due.held())
        co_return RoundOutcome{.change_came_due = true};
    if (!*outcome || !offline_due) co_return std::move(*outcome);

    // Bodies for offline use are background work: they hold no round permit, and a wake-up (a change of the user's,
    // say) ends the batch at the next message, so that the next round sends the change.
    OfflineYield yield;
    round.yield = &yield;
    std::optional<SyncResult<std::uint64_t>> downloaded;
    auto downloading = download_offline_into(&round, &steps, &downloaded);
    auto watching = yield_on_wake(wake, &yield);
    auto offline_timeout = round.calls.timers->sleep_for(limit);
    const auto ended =
        co_await rt::first_of(std::move(downloading), std::move(watching), std::move(offline_timeout));
    round.yield = nullptr;
    if (ended != 0 || !downloaded) co_return timed_out();
    if (!*downloaded) co_return std::unexpected(std::move(downloaded->error()));
    co_return RoundOutcome{.downloaded = **downloaded, .offline_yielded = yield.requested()};
}

}  // namespace quillpost::sync
