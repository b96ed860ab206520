// The supervision of one mail transfer: it waits until both accounts have live providers, runs the transfer while
// holding the transfer permits of its accounts (so that a transfer of other accounts never waits for it; the run
// gives up the other account's permit for the length of each call on one account's server), and puts
// a transfer that paused itself for an account problem back to queued once one of its accounts has finished a sync
// round since. While it waits for a server or for another transfer of its account, its job says so.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "quillpost/core/sync_statuses.hpp"
#include "jobs/runners.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/jobs/transfer_control.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"
#include "transfers/transfer_engine.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::Job;
using contracts::JobState;
using contracts::LocalId;

namespace {

using StatusReceiver = rt::BroadcastReceiver<sync::SyncStatus>;

constexpr auto kSupervisionTick = std::chrono::seconds(1);

// The job without its plan: its state, accounts and error are what the supervision looks at.
[[nodiscard]] rt::Awaitable<std::expected<Job, CoreError>> read_job(const Core& core, LocalId job_id) {
    auto step = core.run_storage([job_id](store::Store& store) -> std::expected<Job, CoreError> {
        auto job = store::get_job_summary(store, job_id);
        if (!job) return std::unexpected(storage_error_to_core(job.error()));
        return std::move(*job);
    });
    co_return co_await std::move(step);
}

bool paused_with_error(const Job& job) {
    return job.state == JobState::Paused && job.error.has_value();
}

bool names_account(const sync::SyncStatus& status, const Job& job) {
    return status.state == "idle" &&
           (status.account_id == job.source.account_id || status.account_id == job.target.account_id);
}

rt::Awaitable<void> receive_into(StatusReceiver* receiver, std::optional<sync::SyncStatus>* out) {
    auto next = receiver->recv();
    auto received = co_await std::move(next);
    if (received) out->emplace(std::move(*received));
}

rt::Awaitable<void> tick(const Core& core) {
    co_await core.timers().sleep_for(kSupervisionTick);
}

// Waits for the first of a status record and a one-second timer, looked at in a random order each time.
rt::Awaitable<void> wait_for_change(const Core& core, std::optional<StatusReceiver>& statuses, const Job& job,
                                    bool& synced) {
    if (!statuses) {
        co_await tick(core);
        co_return;
    }
    std::optional<sync::SyncStatus> received;
    if (core.random().uniform(2) == 0) {
        auto race = rt::first_of(receive_into(&*statuses, &received), tick(core));
        co_await std::move(race);
    } else {
        auto race = rt::first_of(tick(core), receive_into(&*statuses, &received));
        co_await std::move(race);
    }
    if (received && names_account(*received, job)) synced = true;
}

// Keeps or takes away what the job waits for as its error (never over another error); a failed write is left for
// the next look at the job to meet.
rt::Awaitable<void> note_wait(const Core& core, LocalId job_id, contracts::Text reason, bool waiting) {
    auto note = core.run_storage([job_id, reason, waiting](store::Store& store) -> std::expected<bool, CoreError> {
        auto noted = store::note_job_wait(store, job_id, reason, waiting);
        if (!noted) return std::unexpected(storage_error_to_core(noted.error()));
        return *noted;
    });
    auto noted = co_await std::move(note);
    (void)noted;
}

// A wait for another transfer of the account is told on the job only once it has lasted a while: the jobs of one
// large selection all wait for the first, which carries them in its own calls a few milliseconds later, and each
// writing its wait (and taking it away) held up the first job's own writes before its first request.
constexpr auto kTurnWaitShownAfter = std::chrono::milliseconds(500);

// Where a wait for the account's turn stands: `waiting` until the permits are taken, `noted` once the wait is
// written on the job. Whichever of the two ends last takes the note away.
struct TurnWait {
    std::atomic<bool> waiting{true};
    std::atomic<bool> noted{false};
};

rt::Awaitable<void> note_turn_wait_later(Core core, LocalId job_id, std::shared_ptr<TurnWait> wait) {
    co_await core.timers().sleep_for(kTurnWaitShownAfter);
    if (!wait->waiting.load()) co_return;
    co_await note_wait(core, job_id, texts::kTransferWaitsForAccountTransfer, true);
    wait->noted.store(true);
    if (!wait->waiting.load()) co_await note_wait(core, job_id, texts::kTransferWaitsForAccountTransfer, false);
}

// Starts the later note of a wait that has just begun; the wait itself goes on at once.
rt::Awaitable<void> note_turn_wait_soon(Core core, LocalId job_id, std::shared_ptr<TurnWait> wait) {
    rt::spawn_task(core.runtime().executor, note_turn_wait_later(core, job_id, std::move(wait))).detach();
    co_return;
}

void drain(std::optional<StatusReceiver>& statuses) {
    if (!statuses) return;
    for (;;) {
        auto taken = statuses->try_recv();
        if (!taken && !taken.error().lagged) return;
    }
}

}  // namespace

rt::Awaitable<std::expected<void, CoreError>> supervise_mail_transfer(Core core, LocalId job_id) {
    // Statuses published from now on; none from a registry that publishes nothing.
    std::optional<StatusReceiver> statuses;
    if (const SyncStatusSource* source = sync_status_source(core)) statuses.emplace(source->subscribe_statuses());
    bool synced = false;
    bool waits_for_server = false;  // the job says so
    for (;;) {
        auto read = read_job(core, job_id);
        auto job = co_await std::move(read);
        if (!job) co_return std::unexpected(std::move(job.error()));

        bool run = false;
        if (!paused_with_error(*job)) {
            // A job still queued has its journal settled by its run, once it has its turn: the jobs of one large
            // selection all start at once, and each reading its journal (a plan of 256 messages) first only held
            // up the run of the first of them, which carries the others. So too for the jobs of an action stored
            // begun, running from their write, until one of their runs sends them.
            if (job->state != JobState::Queued && !awaits_begun_moves(core, job_id)) {
                auto settle = settle_from_journal(core, job_id);
                auto finished = co_await std::move(settle);
                if (!finished) co_return std::unexpected(transfer_failure_to_core(finished.error()));
                if (*finished) co_return std::expected<void, CoreError>{};
            }
            run = job->state == JobState::Queued || job->state == JobState::Running;
        } else {
            run = synced;
        }

        if (run) {
            auto source = job_provider_for_account(core, job->source.account_id);
            if (!source) co_return std::unexpected(std::move(source.error()));
            auto target = job_provider_for_account(core, job->target.account_id);
            if (!target) co_return std::unexpected(std::move(target.error()));
            if (!*source || !*target) {
                if (!waits_for_server) {
                    co_await note_wait(core, job_id, texts::kTransferWaitsForServer, true);
                    waits_for_server = true;
                }
            } else {
                if (waits_for_server) {
                    co_await note_wait(core, job_id, texts::kTransferWaitsForServer, false);
                    waits_for_server = false;
                }
                auto turn_wait = std::make_shared<TurnWait>();
                auto note_turn = [&core, job_id, turn_wait]() { return note_turn_wait_soon(core, job_id, turn_wait); };
                auto permits =
                    co_await core.acquire_transfer_permits(job->source.account_id, job->target.account_id, note_turn);
                turn_wait->waiting.store(false);
                if (turn_wait->noted.load()) co_await note_wait(core, job_id, texts::kTransferWaitsForAccountTransfer, false);
                auto reread = read_job(core, job_id);
                auto current = co_await std::move(reread);
                if (!current) co_return std::unexpected(std::move(current.error()));
                if (paused_with_error(*current) && synced) {
                    auto requeue = core.run_storage([job_id](store::Store& store) -> std::expected<void, CoreError> {
                        auto controlled = store::control_transfer_job(store, job_id, JobState::Queued);
                        if (!controlled) return std::unexpected(storage_error_to_core(controlled.error()));
                        return {};
                    });
                    if (auto requeued = co_await std::move(requeue); !requeued)
                        co_return std::unexpected(std::move(requeued.error()));
                }
                AccountTurns turns{core.transfer_permit_accounts(job->source.account_id, job->target.account_id),
                                   std::move(permits), {}, nullptr};
                auto transfer = run_mail_transfer(core, job_id, std::move(*source), std::move(*target), &turns);
                auto ran = co_await std::move(transfer);
                turns.permits.clear();
                if (!ran) co_return std::unexpected(transfer_failure_to_core(ran.error()));
                synced = false;
                drain(statuses);
                continue;
            }
        }
        co_await wait_for_change(core, statuses, *job, synced);
    }
}

}  // namespace quillpost::core
