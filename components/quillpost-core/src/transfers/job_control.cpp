// The user's control of background jobs: pause, resume and cancel, the details of a job with its failed and
// skipped items, and the retry of its failed work. Each changes the stored rows; the job's worker then acts on them.

#include "core/store_results.hpp"
#include "jobs/runners.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/drive_options.hpp"
#include "quillpost/core/calendar_transfers.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/store/jobs/event_transfers.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/jobs/transfer_control.hpp"
#include "quillpost/store/jobs/transfer_journal.hpp"
#include "quillpost/store/mail/transfer_jobs.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::Job;
using contracts::JobKind;
using contracts::JobState;
using contracts::LocalId;

namespace {

// Reads the job's row in a storage step of its own. Callers choose their path by this copy; since
// the row may change before their next step, the steps that write read it again.
[[nodiscard]] rt::Awaitable<std::expected<Job, CoreError>> read_job(const Core& core, LocalId job_id) {
    auto step = core.run_storage(
        [job_id](store::Store& store) { return to_core(store::get_job_record(store, job_id)); });
    co_return co_await std::move(step);
}

// The reason an item stopped, as the options or the item's row keep it, with its text's id (contracts::text_column);
// a transfer that left none did not complete.
contracts::UserText item_reason(const std::optional<std::string>& stored) {
    return stored ? contracts::text_from_column(*stored) : contracts::UserText(texts::kTransferDidNotComplete);
}

// The item's reason on the page: its English as the state's text and as the last error when one was kept, its id
// and values beside.
contracts::JobItem with_reason(contracts::JobItem item, const contracts::UserText& reason, bool kept) {
    // A reason that was not kept still fills the text's id and values, but last_error stays as the
    // caller built it, so the default text never passes for a recorded error.
    if (kept) item.last_error = reason.english();
    item.reason_text = reason.id();
    item.reason_args = contracts::text_args(reason);
    return item;
}

// Appointment transfers keep their items in the job's options and message transfers in a journal,
// so the two are read and controlled by different calls.
bool is_event_transfer(JobKind kind) {
    return kind == JobKind::CopyEvents || kind == JobKind::MoveEvents;
}

// Collects the items that failed or were skipped, from wherever the job's kind keeps them: the
// options for a drive save and for appointments, the list of failed files for an import, the
// journal for messages. Any other kind gets the job with two empty lists. Stored data that cannot
// be read is returned as an error, not as an empty list.
[[nodiscard]] std::expected<contracts::JobDetail, CoreError> build_detail(store::Store& store, Job job) {
    contracts::JobDetail detail{job, {}, {}};
    if (job.kind == JobKind::SaveDrive) {
        auto options = contracts::json::read_json_value<contracts::DriveOptions>(job.options);
        if (!options) return std::unexpected(contracts::protocol_core_error(texts::kInvalidDriveJob));
        // Errors and ids go together by position, and the loop stops at the shorter list. With ids
        // A, B, C and errors none, "x", the one item listed is B, with sequence number 1.
        for (std::size_t i = 0; i < options->errors.size() && i < options->ids.size(); ++i) {
            if (!options->errors[i]) continue;
            const contracts::UserText reason = item_reason(options->errors[i]);
            detail.items_failed.push_back(with_reason(contracts::JobItem{job.id, static_cast<std::uint32_t>(i),
                                                                         contracts::ItemKind::Message, options->ids[i],
                                                                         std::nullopt,
                                                                         contracts::JobItemFailed{reason.english()},
                                                                         std::nullopt, 1, std::nullopt},
                                                      reason, true));
        }
        return detail;
    }
    if (job.kind == JobKind::ImportFile) {
        // Each file that failed, by its place in the job's list of paths (which the page holds in the options).
        auto failed = failed_import_files(job);
        if (!failed) return std::unexpected(std::move(failed.error()));
        // A file has no message id to give, so the item carries a default one and is told apart by
        // its sequence number.
        for (const auto& file : *failed) {
            const contracts::UserText reason = item_reason(file.error);
            detail.items_failed.push_back(with_reason(
                contracts::JobItem{job.id, file.seq, contracts::ItemKind::Message, LocalId(), std::nullopt,
                                   contracts::JobItemFailed{reason.english()}, std::nullopt, 1, std::nullopt},
                reason, true));
        }
        return detail;
    }
    if (is_event_transfer(job.kind)) {
        // Each appointment that failed is named with its reason; a finished job no longer holds it.
        auto plan = decode_event_transfer_plan(job.options);
        if (!plan) return std::unexpected(std::move(plan.error()));
        // The sequence number is the appointment's place in the plan, counted over all sources, so
        // the items listed may have gaps between their numbers.
        for (std::uint32_t seq = 0; seq < plan->sources.size(); ++seq) {
            const EventTransferItem& entry = plan->sources[seq];
            const bool skipped = entry.step == EventTransferStep::Skipped;
            // An error alone is enough to be listed here. An entry with both an error and the
            // Skipped step counts as failed, since the error is asked about first below.
            if (!entry.error && !skipped) continue;
            const contracts::UserText reason = item_reason(entry.error);
            const std::string& text = reason.english();
            contracts::JobItem item{job.id,
                                    seq,
                                    contracts::ItemKind::Event,
                                    entry.source.id,
                                    entry.source.ical_blob_ref,
                                    entry.error ? contracts::JobItemState(contracts::JobItemFailed{text})
                                                : contracts::JobItemState(contracts::JobItemSkipped{text}),
                                    entry.target ? std::optional<std::string>(entry.target->remote_id) : std::nullopt,
                                    entry.attempts,
                                    std::nullopt};
            item.title = entry.source.title;
            (entry.error ? detail.items_failed : detail.items_skipped)
                .push_back(with_reason(std::move(item), reason, entry.error.has_value()));
        }
        return detail;
    }
    // The kinds left over have no items to name.
    if (job.kind != JobKind::CopyMessages && job.kind != JobKind::MoveMessages) return detail;
    auto journal = to_core(store::read_transfer_journal(store, job.id));
    if (!journal) return std::unexpected(std::move(journal.error()));
    for (std::uint32_t seq = 0; seq < journal->size(); ++seq) {
        const auto& entry = (*journal)[seq];
        // Here the flags decide, not the presence of an error: a message with a last error but
        // neither flag is left out. One with both flags goes to the failed items.
        if (!entry.failed && !entry.skipped) continue;
        const contracts::UserText reason = item_reason(entry.last_error);
        const std::string& text = reason.english();
        contracts::JobItem item{job.id,
                                seq,
                                contracts::ItemKind::Message,
                                entry.source.id,
                                entry.destination_digest,
                                entry.failed ? contracts::JobItemState(contracts::JobItemFailed{text})
                                             : contracts::JobItemState(contracts::JobItemSkipped{text}),
                                entry.destination ? std::optional<std::string>(entry.destination->remote_id)
                                                  : std::nullopt,
                                entry.attempts,
                                std::nullopt};
        item.title = entry.source.subject;
        (entry.failed ? detail.items_failed : detail.items_skipped)
            .push_back(with_reason(std::move(item), reason, entry.last_error.has_value()));
    }
    return detail;
}

}  // namespace

// Writes the requested state and sees to the worker. The Core is taken by value, so the coroutine
// holds its own across the waits. The first read only picks the path: file jobs have their state
// written directly, while transfers go through the store's control calls.
rt::Awaitable<std::expected<void, CoreError>> control_job(Core core, LocalId job_id, JobState requested) {
    auto first = read_job(core, job_id);
    auto job = co_await std::move(first);
    if (!job) co_return std::unexpected(std::move(job.error()));
    // A save to the drive and an export run from their saved progress: a pause or a cancel is written on the job,
    // which the run sees after its next message, and a resume queues it again.
    const bool file_job = job->kind == JobKind::SaveDrive ||
                          (job->kind == JobKind::ExportFile && (requested == JobState::Queued ||
                                                                requested == JobState::Paused ||
                                                                requested == JobState::Cancelled));
    if (file_job) {
        // Stops a drive save asked for any other state; an export with such a request has not
        // entered this branch.
        if (requested != JobState::Queued && requested != JobState::Paused && requested != JobState::Cancelled)
            co_return std::unexpected(contracts::protocol_core_error(texts::kInvalidDriveJobAction));
        auto write = core.run_storage([job_id, requested](store::Store& store) -> std::expected<void, CoreError> {
            // Read again within the step that writes: the progress handed back with the new state
            // is then what the row holds now. The copy read before the wait could set a running
            // job's count back.
            auto current = to_core(store::get_job_record(store, job_id));
            if (!current) return std::unexpected(std::move(current.error()));
            auto written = to_core(store::update_job_state(store, job_id, requested, current->progress, std::nullopt));
            if (!written) return std::unexpected(std::move(written.error()));
            return {};
        });
        if (auto written = co_await std::move(write); !written) co_return std::unexpected(std::move(written.error()));
        // Only a resume needs a worker; a pause or a cancel is left for a run that is already
        // going to notice.
        if (requested == JobState::Queued) core.ensure_job_worker(job_id);
        co_return std::expected<void, CoreError>{};
    }
    auto control = core.run_storage([job_id, requested](store::Store& store) -> std::expected<void, CoreError> {
        auto current = to_core(store::get_job_record(store, job_id));
        if (!current) return std::unexpected(std::move(current.error()));
        // The last argument, false, marks a plain change of state; retry_failed_job passes true to
        // the same call.
        if (is_event_transfer(current->kind))
            return to_core(store::control_event_transfer(store, job_id, requested, false));
        return to_core(store::control_transfer_job(store, job_id, requested));
    });
    if (auto controlled = co_await std::move(control); !controlled)
        co_return std::unexpected(std::move(controlled.error()));
    if (requested == JobState::Queued) {
        // Read after the change, so the sync request gets the job as it now stands and not the
        // copy from before the resume.
        auto again = read_job(core, job_id);
        auto queued = co_await std::move(again);
        if (!queued) co_return std::unexpected(std::move(queued.error()));
        auto wake = request_sync_for_job_accounts(core, std::move(*queued));
        // Waited for before the worker is seen to, and its outcome is not looked at.
        co_await std::move(wake);
    }
    // Unlike a file job, a transfer has its worker ensured for a pause and a cancel as well, since
    // the worker is what acts on the stored state.
    core.ensure_job_worker(job_id);
    co_return std::expected<void, CoreError>{};
}

// Takes two storage steps: one for the job's row, one for its items. A message job's journal is
// read in the second and may thus be newer than the row shown beside it, while drive, import and
// appointment items come from the options of that same row.
rt::Awaitable<std::expected<contracts::JobDetail, CoreError>> load_job_detail(Core core, LocalId job_id) {
    auto first = read_job(core, job_id);
    auto job = co_await std::move(first);
    if (!job) co_return std::unexpected(std::move(job.error()));
    auto step = core.run_storage([job = std::move(*job)](store::Store& store) {
        return build_detail(store, job);
    });
    co_return co_await std::move(step);
}

// Queues a job's failed work again. A drive save is reset here, field by field; other jobs leave
// it to the store's own retry calls. Either way the worker is ensured last, after the writes have
// succeeded, so that it does not start on the old state.
rt::Awaitable<std::expected<void, CoreError>> retry_failed_job(Core core, LocalId job_id) {
    auto first = read_job(core, job_id);
    auto job = co_await std::move(first);
    if (!job) co_return std::unexpected(std::move(job.error()));
    if (job->kind == JobKind::SaveDrive) {
        auto retry = core.run_storage([job_id](store::Store& store) -> std::expected<void, CoreError> {
            auto current = to_core(store::get_job_record(store, job_id));
            if (!current) return std::unexpected(std::move(current.error()));
            // The row may have changed since the first read, so kind and state are tested on the
            // fresh one. Paused, Failed and Done may be retried. Done is among them because a save
            // can finish and still hold errors for single messages. A queued or running job is
            // refused, as its options would be reset under it.
            if (current->kind != JobKind::SaveDrive ||
                (current->state != JobState::Paused && current->state != JobState::Failed &&
                 current->state != JobState::Done))
                return std::unexpected(contracts::protocol_core_error(texts::kDriveJobCannotBeRetried));
            auto options = contracts::json::read_json_value<contracts::DriveOptions>(current->options);
            if (!options) return std::unexpected(contracts::protocol_core_error(texts::kInvalidDriveJob));
            // The ids and the folder are kept and the rest is cleared, so the save starts over
            // with the whole list and not just with the messages that failed.
            contracts::DriveOptions fresh{options->ids, options->folder_id, 0, 0, {}};
            // One empty entry for each id, as errors are matched to ids by position: three ids
            // give three empty entries, and build_detail then lists no failures.
            fresh.errors.resize(fresh.ids.size());
            // Saved before the state turns Queued. If this fails, the job keeps its old state and
            // is not queued with half-reset options.
            auto saved = to_core(store::save_job_options(store, job_id, contracts::drive_save_options_to_json(fresh)));
            if (!saved) return std::unexpected(std::move(saved.error()));
            // Only the total survives: a job of 10 messages goes back to 10, 0, 0, 0, in line with
            // the options just cleared.
            auto written = to_core(store::update_job_state(store, job_id, JobState::Queued,
                                                           contracts::JobProgress{current->progress.total, 0, 0, 0},
                                                           std::nullopt));
            if (!written) return std::unexpected(std::move(written.error()));
            return {};
        });
        if (auto retried = co_await std::move(retry); !retried) co_return std::unexpected(std::move(retried.error()));
        core.ensure_job_worker(job_id);
        co_return std::expected<void, CoreError>{};
    }
    auto retry = core.run_storage([job_id](store::Store& store) -> std::expected<void, CoreError> {
        auto current = to_core(store::get_job_record(store, job_id));
        if (!current) return std::unexpected(std::move(current.error()));
        // True asks for a retry, where control_job's resume passes false with the same Queued
        // state.
        if (is_event_transfer(current->kind))
            return to_core(store::control_event_transfer(store, job_id, JobState::Queued, true));
        return to_core(store::retry_transfer_job(store, job_id));
    });
    if (auto retried = co_await std::move(retry); !retried) co_return std::unexpected(std::move(retried.error()));
    // As after a resume, the sync request is given the job as the retry left it.
    auto again = read_job(core, job_id);
    auto queued = co_await std::move(again);
    if (!queued) co_return std::unexpected(std::move(queued.error()));
    auto wake = request_sync_for_job_accounts(core, std::move(*queued));
    co_await std::move(wake);
    // Reached only when the retry was stored and the job could be read again; an error earlier
    // returns without touching the worker.
    core.ensure_job_worker(job_id);
    co_return std::expected<void, CoreError>{};
}

}  // namespace quillpost::core
