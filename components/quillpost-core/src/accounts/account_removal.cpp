// The user's removal of an account that still has background jobs: both job gates within the deadline, every
// unfinished job of the account cancelled and settled by its kind, then the marking.

#include "quillpost/store/texts.hpp"
#include "quillpost/core/account_removal.hpp"

#include <optional>
#include <vector>

#include "core/store_results.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/calendar_transfers.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/jobs/event_transfers.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/jobs/transfer_control.hpp"
#include "transfers/transfer_engine.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::Job;
using contracts::JobKind;
using contracts::JobState;
using contracts::LocalId;
using Result = std::expected<void, CoreError>;

namespace {

rt::Awaitable<void> take_permit(std::shared_ptr<rt::FairSemaphore> gate, std::optional<rt::SemaphorePermit>* out) {
    *out = co_await gate->acquire();
}

// A permit of the gate unless the deadline passes first.
rt::Awaitable<std::optional<rt::SemaphorePermit>> acquire_before(rt::FairSemaphore& gate, rt::Timers& timers,
                                                                 std::chrono::steady_clock::time_point deadline) {
    std::optional<rt::SemaphorePermit> permit;
    auto taking = take_permit(gate.shared_from_this(), &permit);
    auto expiring = timers.sleep_until(deadline);
    (void)co_await rt::first_of(std::move(taking), std::move(expiring));
    co_return std::move(permit);
}

// The jobs that still involve the account, each read in full; a job gone since the listing is passed over.
rt::Awaitable<std::expected<std::vector<Job>, CoreError>> unfinished_jobs(const Core& core, LocalId account) {
    auto work = [account](store::Store& store) -> std::expected<std::vector<Job>, CoreError> {
        auto ids = to_core(store::list_resumable_jobs(store, account));
        if (!ids) return std::unexpected(std::move(ids.error()));
        std::vector<Job> jobs;
        for (const LocalId id : *ids) {
            auto job = store::get_job_record(store, id);
            if (!job && job.error().get<store::store_error::NotFound>() != nullptr) continue;
            if (!job) return std::unexpected(storage_error_to_core(job.error()));
            jobs.push_back(std::move(*job));
        }
        return jobs;
    };
    co_return co_await core.run_storage(std::move(work));
}

rt::Awaitable<Result> cancel_file_job(const Core& core, const Job& job) {
    auto work = [id = job.id, progress = job.progress](store::Store& store) -> Result {
        auto written = store::update_job_state(store, id, JobState::Cancelled, progress, std::nullopt);
        if (!written) return std::unexpected(storage_error_to_core(written.error()));
        return {};
    };
    co_return co_await core.run_storage(std::move(work));
}

rt::Awaitable<Result> cancel_and_settle_mail_transfer(const Core& core, const Job& job) {
    if (job.state != JobState::Cancelled) {
        auto cancel = core.run_storage([id = job.id](store::Store& store) {
            return to_core(store::control_transfer_job(store, id, JobState::Cancelled));
        });
        if (auto cancelled = co_await std::move(cancel); !cancelled) co_return cancelled;
    }
    auto settle = settle_from_journal(core, job.id);
    auto settled = co_await std::move(settle);
    if (!settled) co_return std::unexpected(transfer_failure_to_core(settled.error()));
    co_return Result{};
}

// The job is cancelled, then run to its end here rather than by its worker: the run first finishes the items whose
// source deletion was already confirmed, which the store's settling of a cancelled job requires, then skips the
// rest and gives their content back. Copies made so far stay at the destination, the other originals in place.
rt::Awaitable<Result> cancel_and_settle_calendar_transfer(const Core& core, const Job& job) {
    if (job.state != JobState::Cancelled) {
        auto cancel = core.run_storage([id = job.id](store::Store& store) {
            return to_core(store::control_event_transfer(store, id, JobState::Cancelled, false));
        });
        if (auto cancelled = co_await std::move(cancel); !cancelled) co_return cancelled;
    }
    auto settle = run_calendar_transfer(core, job.id);
    co_return co_await std::move(settle);
}

rt::Awaitable<Result> settle_job(const Core& core, const Job& job) {
    switch (job.kind) {
        case JobKind::ImportFile:
        case JobKind::ExportFile:
        case JobKind::SaveDrive: {
            auto cancel = cancel_file_job(core, job);
            co_return co_await std::move(cancel);
        }
        case JobKind::CopyMessages:
        case JobKind::MoveMessages: {
            auto settle = cancel_and_settle_mail_transfer(core, job);
            co_return co_await std::move(settle);
        }
        case JobKind::CopyEvents:
        case JobKind::MoveEvents: {
            auto settle = cancel_and_settle_calendar_transfer(core, job);
            co_return co_await std::move(settle);
        }
        default:
            co_return std::unexpected(contracts::core_error_from_provider(
                contracts::ProviderError(contracts::ProviderError::Unsupported{texts::kUnsupportedUnfinishedJob})));
    }
}

}  // namespace

rt::Awaitable<Result> remove_account(const Core& core, LocalId account) {
    if (account == core.local_account_id())
        co_return std::unexpected(contracts::protocol_core_error(store::texts::kLocalAccountNotRemovable));

    const auto deadline = core.timers().clock().steady_now() + kRemovalGateDeadline;
    auto take_file = acquire_before(core.file_job_queue(), core.timers(), deadline);
    auto file_permit = co_await std::move(take_file);
    if (!file_permit) co_return std::unexpected(new_core_error("Busy", texts::kTransferStillFinishing, true));
    auto take_transfer = acquire_before(core.transfer_queue(account), core.timers(), deadline);
    auto transfer_permit = co_await std::move(take_transfer);
    if (!transfer_permit) co_return std::unexpected(new_core_error("Busy", texts::kTransferStillFinishing, true));

    auto listing = unfinished_jobs(core, account);
    auto jobs = co_await std::move(listing);
    if (!jobs) co_return std::unexpected(std::move(jobs.error()));
    for (const Job& job : *jobs) {
        auto settle = settle_job(core, job);
        if (auto settled = co_await std::move(settle); !settled) co_return settled;
    }
    auto marking = begin_account_removal(core, account);
    co_return co_await std::move(marking);
}

}  // namespace quillpost::core
