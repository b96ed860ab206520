// The worker task of one job: dispatch by kind, the failure recorded on the job, and the hand-over when the job is
// put back to queued while its worker finishes (remove from the running set, read again, take it again or end).

#include <algorithm>
#include <chrono>
#include <optional>

#include "jobs/runners.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/calendar_transfers.hpp"
#include "quillpost/core/drive.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/core/services.hpp"
#include "quillpost/gmail/gmail_provider.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/mail/sync_support.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::Job;
using contracts::JobKind;
using contracts::JobState;
using contracts::LocalId;

namespace {

[[nodiscard]] rt::Awaitable<std::expected<Job, CoreError>> read_job(const Core& core, LocalId job_id) {
    auto step = core.run_storage([job_id](store::Store& store) -> std::expected<Job, CoreError> {
        auto job = store::get_job_record(store, job_id);
        if (!job) return std::unexpected(storage_error_to_core(job.error()));
        return std::move(*job);
    });
    co_return co_await std::move(step);
}

// The job as it stands once its worker holds a file job's turn, set running in the same step (an export: by its
// runner) unless it is not to run (done, cancelled, or paused by the user); a save the drive paused, its error saying
// why, goes back through the queue unless the user has paused it meanwhile (the store never sets a paused job running:
// that is the user's pause). Nullopt for a job not to run.
[[nodiscard]] std::expected<std::optional<Job>, CoreError> take_file_job(store::Store& store, LocalId job_id) {
    auto job = store::get_job_record(store, job_id);
    if (!job) return std::unexpected(storage_error_to_core(job.error()));
    switch (job->state) {
        case JobState::Done:
        case JobState::Cancelled:
            return std::optional<Job>();
        case JobState::Paused:
            if (job->kind != JobKind::SaveDrive || !job->error) return std::optional<Job>();
            break;
        case JobState::Queued:
        case JobState::Running:
        case JobState::Failed:
            break;
    }
    // An export sets itself running beside the download of its first batch, which that write does not hold up.
    if (job->kind == JobKind::ExportFile) return std::optional<Job>(std::move(*job));
    if (job->state == JobState::Paused) {
        auto queued = store::update_job_state(store, job_id, JobState::Queued, job->progress, std::nullopt);
        if (!queued) return std::unexpected(storage_error_to_core(queued.error()));
    }
    auto written = store::update_job_state(store, job_id, JobState::Running, job->progress, std::nullopt);
    if (!written) return std::unexpected(storage_error_to_core(written.error()));
    return std::optional<Job>(std::move(*job));
}

[[nodiscard]] rt::Awaitable<std::expected<void, CoreError>> run_file_job(Core core, LocalId job_id) {
    auto permit = co_await core.file_job_queue().acquire();
    auto take = core.run_storage([job_id](store::Store& store) { return take_file_job(store, job_id); });
    auto job = co_await std::move(take);
    if (!job) co_return std::unexpected(std::move(job.error()));
    if (!*job) co_return std::expected<void, CoreError>{};
    switch ((*job)->kind) {
        case JobKind::ImportFile: {
            auto run = run_import_job(core, std::move(**job));
            co_return co_await std::move(run);
        }
        case JobKind::ExportFile: {
            auto run = run_export_job(core, std::move(**job), std::move(permit));
            co_return co_await std::move(run);
        }
        case JobKind::SaveDrive: {
            auto run = run_drive_save_job(core, std::move(**job));
            co_return co_await std::move(run);
        }
        default:
            co_return std::unexpected(unsupported_core_error(contracts::kNotAvailableYet));
    }
}

// Writes the failure on the job unless it is paused, done or cancelled by now; whatever this write answers, the
// worker goes on to its hand-over.
[[nodiscard]] rt::Awaitable<void> record_failure(const Core& core, LocalId job_id, CoreError error) {
    auto write = core.run_storage([job_id, message = contracts::user_text_of(error)](
                                      store::Store& store) -> std::expected<void, CoreError> {
        auto job = store::get_job_record(store, job_id);
        if (!job) return std::unexpected(storage_error_to_core(job.error()));
        if (job->state == JobState::Paused || job->state == JobState::Done || job->state == JobState::Cancelled)
            return {};
        auto written = store::update_job_state(store, job_id, JobState::Failed, job->progress, message);
        if (!written) return std::unexpected(storage_error_to_core(written.error()));
        return {};
    });
    auto ignored = co_await std::move(write);
    (void)ignored;
}

// The body of a worker task; a free function so that its inputs live in its own frame.
rt::Awaitable<void> run_job_worker(Core core, LocalId job_id) {
    for (;;) {
        auto dispatch = dispatch_job(core, job_id);
        auto ran = co_await std::move(dispatch);
        // The program is ending: a job its end cut short is left as it stands, to resume at the next start.
        if (rt::blocking_work_stopped()) {
            core.job_worker_ended(job_id);
            co_return;
        }
        if (!ran) {
            auto record = record_failure(core, job_id, std::move(ran.error()));
            co_await std::move(record);
        }
        core.job_worker_ended(job_id);
        auto read = read_job(core, job_id);
        auto again = co_await std::move(read);
        if (!again || again->state != JobState::Queued) co_return;
        if (!core.reclaim_job_worker(job_id)) co_return;
    }
}

rt::Awaitable<void> restart_after(Core core, LocalId job_id, std::uint32_t seconds) {
    co_await core.timers().sleep_for(std::chrono::seconds(seconds));
    core.ensure_job_worker(job_id);
}

class TaskJobRunner final : public JobRunner {
  public:
    void start_job(const Core& core, LocalId job_id) override {
        rt::spawn_task(core.runtime().executor, run_job_worker(core, job_id)).detach();
    }
};

}  // namespace

rt::Awaitable<std::expected<void, CoreError>> dispatch_job(Core core, LocalId job_id) {
    // Only the kind is looked at here: each runner reads the job whole when it takes it.
    auto read = core.run_storage([job_id](store::Store& store) -> std::expected<JobKind, CoreError> {
        auto job = store::get_job_summary(store, job_id);
        if (!job) return std::unexpected(storage_error_to_core(job.error()));
        return job->kind;
    });
    auto kind = co_await std::move(read);
    if (!kind) co_return std::unexpected(std::move(kind.error()));
    switch (*kind) {
        case JobKind::CopyEvents:
        case JobKind::MoveEvents: {
            auto run = run_calendar_transfer(core, job_id);
            co_return co_await std::move(run);
        }
        case JobKind::CopyMessages:
        case JobKind::MoveMessages: {
            auto supervise = supervise_mail_transfer(core, job_id);
            co_return co_await std::move(supervise);
        }
        default: {
            auto file_job = run_file_job(core, job_id);
            co_return co_await std::move(file_job);
        }
    }
}

void schedule_job_restart(const Core& core, LocalId job_id, std::uint32_t seconds) {
    rt::spawn_task(core.runtime().executor, restart_after(core, job_id, seconds)).detach();
}

std::expected<std::shared_ptr<contracts::AccountProvider>, CoreError> job_provider_for_account(const Core& core,
                                                                                              LocalId account) {
    if (account == core.local_account_id()) return core.local_provider();
    return core.account_sync().scheduled_provider(account);
}

std::expected<std::optional<std::uint64_t>, CoreError> paced_requests_waiting(const Core& core, LocalId account) {
    auto provider = job_provider_for_account(core, account);
    if (!provider) return std::unexpected(std::move(provider.error()));
    if (!*provider) return std::optional<std::uint64_t>();
    return gmail::gmail_requests_waiting(**provider);
}

rt::Awaitable<std::expected<Job, CoreError>> queue_job(Core core, contracts::JobKind kind, contracts::Scope source,
                                                       contracts::Scope target, contracts::JsonValue options,
                                                       std::uint32_t total) {
    auto insert = core.run_storage([kind, source = std::move(source), target = std::move(target),
                                    options = std::move(options), total](
                                       store::Store& store) -> std::expected<Job, CoreError> {
        auto job = store::insert_job(store, kind, source, target, options, total);
        if (!job) return std::unexpected(storage_error_to_core(job.error()));
        return std::move(*job);
    });
    auto job = co_await std::move(insert);
    if (!job) co_return std::unexpected(std::move(job.error()));
    core.ensure_job_worker(job->id);
    co_return std::move(*job);
}

rt::Awaitable<std::expected<std::vector<Job>, CoreError>> queue_jobs(Core core, contracts::JobKind kind,
                                                                     contracts::Scope source, contracts::Scope target,
                                                                     std::vector<store::JobPart> parts) {
    auto insert = core.run_storage([kind, source = std::move(source), target = std::move(target),
                                    parts = std::move(parts)](
                                       store::Store& store) -> std::expected<std::vector<Job>, CoreError> {
        auto jobs = store::insert_jobs(store, kind, source, target, parts);
        if (!jobs) return std::unexpected(storage_error_to_core(jobs.error()));
        return std::move(*jobs);
    });
    auto jobs = co_await std::move(insert);
    if (!jobs) co_return std::unexpected(std::move(jobs.error()));
    for (const auto& job : *jobs) core.ensure_job_worker(job.id);
    co_return std::move(*jobs);
}

rt::Awaitable<void> request_sync_for_job_accounts(Core core, Job job) {
    std::vector<LocalId> accounts{job.source.account_id, job.target.account_id};
    std::sort(accounts.begin(), accounts.end());
    accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
    for (LocalId account : accounts) {
        if (account == core.local_account_id()) continue;
        // A round holds the account's outbound work for its whole length: an account whose session is live and
        // that has no local change due gives the job nothing by one, and its jobs would only wait behind it (one
        // round for each batch of an "Empty" of thousands of messages).
        auto live = core.account_sync().scheduled_provider(account);
        if (live && *live) {
            auto due = core.run_storage([account](store::Store& store) -> std::expected<bool, CoreError> {
                auto pending = store::has_due_local_ops(store, account);
                if (!pending) return std::unexpected(storage_error_to_core(pending.error()));
                return *pending;
            });
            auto local_work = co_await std::move(due);
            if (local_work && !*local_work) continue;
        }
        auto wake = request_account_sync(core, account);
        auto woken = co_await std::move(wake);
        (void)woken;
    }
}

std::shared_ptr<JobRunner> task_job_runner() {
    return std::make_shared<TaskJobRunner>();
}

}  // namespace quillpost::core
