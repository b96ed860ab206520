// The run of one calendar transfer job, in cycles: each reloads the job, finishes what a previous run left at
// "source deleted", lets the store settle or finish the job, and otherwise carries one appointment while holding
// the transfer permits and the outbound locks of its accounts. Nothing is kept from one cycle to the next.

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "calendar_transfers/appointment_step.hpp"
#include "calendar_transfers/calendar_transfer_calls.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/jobs/event_transfers.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/mail/sync_support.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using calendar_transfer_calls::on_store;
using contracts::CoreError;
using contracts::LocalId;
using store::records::TransferStep;

namespace {

// The wait while an account has no provider; it is spent before any permit or lock is taken.
constexpr auto kProviderWait = std::chrono::seconds(1);
// The shorter wait after the permits were obtained but a lock was busy or local operations were
// due; both are given back before it starts.
constexpr auto kBusyWait = std::chrono::milliseconds(250);

// A job and the plan decoded from that same record, so the two agree with each other. It is a
// snapshot: a later store write does not show in it, which is why the run loads it twice per
// cycle.
struct Cycle {
    contracts::Job job;
    EventTransferPlan plan;
};

// Fails when the record cannot be read or its options do not decode as a plan; either error ends
// the run.
[[nodiscard]] rt::Awaitable<std::expected<Cycle, CoreError>> load_cycle(const Core& core, LocalId job_id) {
    auto read = on_store(core, [job_id](store::Store& store) { return store::get_job_record(store, job_id); });
    auto job = co_await std::move(read);
    if (!job) co_return std::unexpected(std::move(job.error()));
    auto plan = decode_event_transfer_plan(job->options);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    co_return Cycle{std::move(*job), std::move(*plan)};
}

// Every lock in ascending account order, or none: nothing while another holder has one of them.
[[nodiscard]] std::expected<std::optional<std::vector<store::OutboundGuard>>, store::StoreError> lock_accounts(
    const std::shared_ptr<store::Store>& store, const std::vector<LocalId>& accounts) {
    // Guards gathered so far live in this vector, so both early returns below release them: if
    // account 3 is locked and account 7 is busy, 3 is free again on return.
    std::vector<store::OutboundGuard> guards;
    for (LocalId account : accounts) {
        auto guard = store::lock_account_outbound(store, account);
        if (!guard) {
            // Busy is an ordinary outcome and becomes an empty optional, which the run answers by
            // waiting; any other store error is passed on and ends the run.
            if (guard.error().kind() == store::StoreErrorKind::Busy)
                return std::optional<std::vector<store::OutboundGuard>>();
            return std::unexpected(std::move(guard.error()));
        }
        guards.push_back(std::move(*guard));
    }
    return std::optional<std::vector<store::OutboundGuard>>(std::move(guards));
}

[[nodiscard]] std::expected<bool, store::StoreError> any_local_ops_due(store::Store& store,
                                                                       const std::vector<LocalId>& accounts) {
    for (LocalId account : accounts) {
        auto due = store::has_due_local_ops(store, account);
        // Stops at the first account with due operations or at the first error, both of which are
        // already in the form the caller expects.
        if (!due || *due) return due;
    }
    return false;
}

// Picks the text stored with a failed appointment. The three codes about reaching or signing in to
// the account share one text; every other error keeps its own, so a "Network" error reads as an
// unavailable calendar account.
contracts::UserText recorded_text(const CoreError& error) {
    if (error.code == "Auth" || error.code == "Throttled" || error.code == "Network")
        return texts::kCalendarAccountUnavailable;
    return contracts::user_text_of(error);
}

}  // namespace

// Returns success once the store says the job is over, and an error when a store step or provider
// lookup fails. An error from carrying an appointment does not end the run: it is recorded on that
// item and the loop goes on. Core is taken by value because the helpers refer to it across their
// awaits.
rt::Awaitable<std::expected<void, CoreError>> run_calendar_transfer(Core core, LocalId job_id) {
    for (;;) {
        auto loading = load_cycle(core, job_id);
        auto cycle = co_await std::move(loading);
        if (!cycle) co_return std::unexpected(std::move(cycle.error()));
        for (std::uint32_t index = 0; index < cycle->plan.sources.size(); ++index) {
            const EventTransferItem& item = cycle->plan.sources[index];
            // The source copy is already gone for such an item, so a store write from
            // SourceDeleted to Done completes it, with no provider, permit or lock. An item with
            // an error stays as it is.
            if (item.step != EventTransferStep::SourceDeleted || item.error) continue;
            auto finishing = on_store(core, [job_id, index](store::Store& store) {
                return store::record_event_transfer_receipt(store, job_id, index, TransferStep::SourceDeleted,
                                                            TransferStep::Done, std::nullopt);
            });
            if (auto finished = co_await std::move(finishing); !finished)
                co_return std::unexpected(std::move(finished.error()));
        }
        {
            // Asked before the providers are looked up, so a job that is over ends even while one
            // of its accounts is offline.
            auto finishing =
                on_store(core, [job_id](store::Store& store) { return store::finish_event_transfer(store, job_id); });
            auto over = co_await std::move(finishing);
            if (!over) co_return std::unexpected(std::move(over.error()));
            if (*over) {
                // A job cancelled while it waited no longer waits.
                auto clearing = on_store(core, [job_id](store::Store& store) {
                    return store::note_event_transfer_wait(store, job_id, texts::kCalendarTransferWaitsForServer,
                                                           false);
                });
                auto cleared = co_await std::move(clearing);
                if (!cleared) co_return std::unexpected(std::move(cleared.error()));
                co_return std::expected<void, CoreError>{};
            }
        }
        const LocalId source_account = cycle->job.source.account_id;
        const LocalId target_account = cycle->job.target.account_id;
        auto source = job_provider_for_account(core, source_account);
        if (!source) co_return std::unexpected(std::move(source.error()));
        auto destination = job_provider_for_account(core, target_account);
        if (!destination) co_return std::unexpected(std::move(destination.error()));
        // A lookup that succeeds with a null provider means wait and retry, unlike the lookup
        // errors above, which end the run.
        if (!*source || !*destination) {
            // Not answering yet (offline, not signed in, still connecting): the job says so while it waits.
            auto noting = on_store(core, [job_id](store::Store& store) {
                return store::note_event_transfer_wait(store, job_id, texts::kCalendarTransferWaitsForServer, true);
            });
            if (auto noted = co_await std::move(noting); !noted) co_return std::unexpected(std::move(noted.error()));
            co_await core.timers().sleep_for(kProviderWait);
            continue;
        }
        {
            auto clearing = on_store(core, [job_id](store::Store& store) {
                return store::note_event_transfer_wait(store, job_id, texts::kCalendarTransferWaitsForServer, false);
            });
            if (auto cleared = co_await std::move(clearing); !cleared)
                co_return std::unexpected(std::move(cleared.error()));
        }
        // Permits come before the locks, and both are locals of this pass: every continue or
        // return below releases them, guards first. Paths that sleep must release them by hand, or
        // they would be held through the wait.
        auto permits = co_await core.acquire_transfer_permits(source_account, target_account);
        std::vector<LocalId> accounts{source_account, target_account};
        // Sorting gives transfers in opposite directions the same lock order, and removing
        // duplicates asks for each account once: source 7 and target 3 give {3, 7}, while a
        // transfer within account 5 gives {5}.
        std::ranges::sort(accounts);
        accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
        auto locking = core.run_storage(
            [store = core.store(), accounts](store::Store&) { return to_core(lock_accounts(store, accounts)); });
        auto guards = co_await std::move(locking);
        if (!guards) co_return std::unexpected(std::move(guards.error()));
        if (!*guards) {
            permits.clear();
            co_await core.timers().sleep_for(kBusyWait);
            continue;
        }
        // Asked with the locks already held. Due local operations on either account go ahead of
        // the next appointment.
        auto asking = on_store(core, [accounts](store::Store& store) { return any_local_ops_due(store, accounts); });
        auto due = co_await std::move(asking);
        if (!due) co_return std::unexpected(std::move(due.error()));
        if (*due) {
            // Empties the optional inside the expected, which destroys the guards and so unlocks
            // the accounts before the sleep.
            guards->reset();
            permits.clear();
            co_await core.timers().sleep_for(kBusyWait);
            continue;
        }
        {
            // Waiting for the permits and locks may have taken long enough for a pause or
            // cancellation, so the state is asked again before the job is started. If it is no
            // longer active, the next cycle lets the store settle it.
            auto asked = job_is_active(core, job_id);
            auto still = co_await std::move(asked);
            if (!still) co_return std::unexpected(std::move(still.error()));
            if (!*still) continue;
        }
        {
            // Reached in every cycle that gets this far, so also for a job that an earlier cycle
            // has already started.
            auto starting =
                on_store(core, [job_id](store::Store& store) { return store::start_event_transfer(store, job_id); });
            if (auto started = co_await std::move(starting); !started)
                co_return std::unexpected(std::move(started.error()));
        }
        // The first snapshot predates the waits and the start, so the item is chosen from a fresh
        // one, read under the locks.
        auto reloading = load_cycle(core, job_id);
        auto current = co_await std::move(reloading);
        if (!current) co_return std::unexpected(std::move(current.error()));
        const auto& items = current->plan.sources;
        // Takes the first unfinished item in plan order, at whatever step it stands. With items
        // Done, failed, Skipped and unfinished, index 3 is chosen; a failed item does not hold up
        // those after it.
        auto next = std::ranges::find_if(items, [](const EventTransferItem& item) {
            return !item.error && item.step != EventTransferStep::Done && item.step != EventTransferStep::Skipped;
        });
        // Nothing is left to carry; the next cycle asks the store to finish the job.
        if (next == items.end()) continue;
        const auto index = static_cast<std::uint32_t>(next - items.begin());
        // The job and both providers are moved away here, so the next cycle has to fetch them
        // again.
        auto carrying =
            transfer_one_appointment(core, std::move(current->job), index, std::move(*source), std::move(*destination));
        auto carried = co_await std::move(carrying);
        // Success may also mean that the job stopped midway; the next cycle finds out from the
        // store.
        if (carried) continue;
        auto recording =
            on_store(core, [job_id, index, text = recorded_text(carried.error())](store::Store& store) {
                return store::record_event_transfer_failure(store, job_id, index, text);
            });
        // Ends the run if the failure cannot be stored: without a recorded error the same item
        // would be chosen again at once, with no wait in between.
        if (auto recorded = co_await std::move(recording); !recorded)
            co_return std::unexpected(std::move(recorded.error()));
    }
}

}  // namespace quillpost::core
