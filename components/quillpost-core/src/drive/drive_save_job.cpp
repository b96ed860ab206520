// The save-to-drive job: stored messages uploaded one at a time into a drive folder. Its progress lives in the job's
// options, written after every message, so a job stopped anywhere goes on at the first message not yet handled. A
// message uploaded but not yet recorded when the program stopped is uploaded again, and the drive reports it as a
// duplicate instead of storing it twice.

#include "drive/drive_codes.hpp"
#include "drive/drive_jobs.hpp"
#include "drive/drive_records.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/drive.hpp"
#include "drive/drive_retry.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/mail/transfer_jobs.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::JobState;
using contracts::LocalId;
namespace texts_d = drive_texts;

namespace {

rt::Awaitable<std::expected<JobState, CoreError>> job_state(const Core& core, LocalId job_id) {
    // Reads the state from the store each time, because the Job handed to run_drive_save_job is a
    // copy from its start and does not show a later pause.
    auto read = core.run_storage([job_id](store::Store& store) -> std::expected<JobState, CoreError> {
        auto job = store::get_job_record(store, job_id);
        if (!job) return std::unexpected(storage_error_to_core(job.error()));
        return job->state;
    });
    co_return co_await std::move(read);
}

rt::Awaitable<std::expected<std::string, CoreError>> load_message(const Core& core, LocalId message_id,
                                                                   LocalId account) {
    auto read = core.run_storage([message_id, account](store::Store& store) -> std::expected<std::string, CoreError> {
        auto message = store::get_message_record(store, message_id);
        if (!message) return std::unexpected(storage_error_to_core(message.error()));
        // The job was made for one account. A message that belongs to another by now is refused,
        // so it is not uploaded with the wrong account's sign-in.
        if (message->account_id != account)
            return std::unexpected(contracts::protocol_core_error(texts::kDriveJobAccountChanged));
        auto content = store::read_blob_limited(store, message->blob_ref, kDriveMessageLimit);
        if (!content) return std::unexpected(storage_error_to_core(content.error()));
        // The size is passed explicitly, so zero bytes inside a message do not cut it short.
        return std::string(reinterpret_cast<const char*>(content->data()), content->size());
    });
    co_return co_await std::move(read);
}

// Whether the drive already held the message.
rt::Awaitable<std::expected<bool, CoreError>> upload(const Core& core, LocalId account, const std::string& folder_id,
                                                     std::string content) {
    // The folder id goes into the query unescaped, and it comes from stored options, so its form
    // is checked before each upload.
    if (auto id = check_drive_item_id(folder_id); !id) co_return std::unexpected(std::move(id.error()));
    // Gives the same code as a 413 answer would, without sending the message first. The error is
    // not retryable, so the job records it and goes on.
    if (content.size() > kDriveMessageLimit)
        co_return std::unexpected(new_core_error(texts_d::kFileTooLarge, texts::kDriveMailTooLarge, false));
    DriveRequest request{account, "POST", "/mail-imports?parent_id=" + folder_id};
    request.content_type = "message/rfc822";
    request.body = std::move(content);
    auto send = send_drive_request(core, std::move(request));
    auto answer = co_await std::move(send);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto imported = contracts::json::read_json_text<drive::ImportResponse>(answer->body);
    if (!imported) co_return std::unexpected(contracts::protocol_core_error(texts::kInvalidDriveImport));
    co_return imported->duplicate;
}

// Writes the options with their progress, keeping the job's state; the state it holds afterwards.
rt::Awaitable<std::expected<JobState, CoreError>> write_progress(const Core& core, LocalId job_id,
                                                                 const contracts::DriveOptions& options) {
    // The lambda takes its own copy of the options, so the storage work does not depend on the
    // caller's object.
    auto write = core.run_storage([job_id, options](store::Store& store) -> std::expected<JobState, CoreError> {
        auto job = store::get_job_record(store, job_id);
        if (!job) return std::unexpected(storage_error_to_core(job.error()));
        if (auto saved = store::save_job_options(store, job_id, contracts::drive_save_options_to_json(options)); !saved)
            return std::unexpected(storage_error_to_core(saved.error()));
        // Writes back the state read a moment ago in the same storage call, not Running. A pause
        // that arrived during the upload therefore survives, and the returned state tells the loop
        // to stop.
        auto state = store::update_job_state(store, job_id, job->state, drive_save_progress(options), std::nullopt);
        if (!state) return std::unexpected(storage_error_to_core(state.error()));
        return *state;
    });
    co_return co_await std::move(write);
}

// Sets a running job paused or done with the given error text; whether it was still running.
rt::Awaitable<std::expected<bool, CoreError>> settle(const Core& core, LocalId job_id, JobState to,
                                                     const contracts::DriveOptions& options,
                                                     std::optional<contracts::UserText> error) {
    // The progress is worked out here, before the storage call, from the options as they are now.
    auto write = core.run_storage([job_id, to, progress = drive_save_progress(options),
                                   error = std::move(error)](store::Store& store) -> std::expected<bool, CoreError> {
        auto job = store::get_job_record(store, job_id);
        if (!job) return std::unexpected(storage_error_to_core(job.error()));
        // A job that was paused or ended by someone else keeps that state. The false result also
        // keeps run_drive_save_job from scheduling a restart for it.
        if (job->state != JobState::Running) return false;
        auto written = store::update_job_state(store, job_id, to, progress, error);
        if (!written) return std::unexpected(storage_error_to_core(written.error()));
        return true;
    });
    co_return co_await std::move(write);
}

// Whether the job's error was made from the text. A job paused before errors kept their text's id has its English
// alone, which then stands for the id.
bool paused_by_text(const contracts::Job& job, contracts::Text text) {
    if (!job.error_text.empty()) return job.error_text == text.id();
    return job.error == std::string_view(text);
}

}  // namespace

rt::Awaitable<std::expected<void, CoreError>> wake_paused_drive_saves(Core core, LocalId account,
                                                                     std::optional<contracts::Text> paused_by) {
    // Without a text, every paused drive save of the account is woken; with one, only those whose
    // error came from it.
    auto list = core.run_storage([account, paused_by](
                                     store::Store& store) -> std::expected<std::vector<LocalId>, CoreError> {
        std::vector<LocalId> out;
        for (std::uint32_t offset = 0;; offset += store::kMaxJobPage) {
            auto page = store::page_jobs(store, offset, store::kMaxJobPage);
            if (!page) return std::unexpected(storage_error_to_core(page.error()));
            for (const auto& job : *page)
                if (job.kind == contracts::JobKind::SaveDrive && job.source.account_id == account &&
                    job.state == JobState::Paused && (!paused_by || paused_by_text(job, *paused_by)))
                    out.push_back(job.id);
            // A page that is not full is the last one. If the number of jobs is an exact multiple
            // of the page size, one more, empty page is read and ends the loop.
            if (page->size() < store::kMaxJobPage) return out;
        }
    });
    auto jobs = co_await std::move(list);
    if (!jobs) co_return std::unexpected(std::move(jobs.error()));
    // Workers are started only after the listing is complete, so a job changing its state cannot
    // shift the pages while they are being read.
    for (const auto id : *jobs) core.ensure_job_worker(id);
    co_return std::expected<void, CoreError>{};
}

rt::Awaitable<std::expected<void, CoreError>> run_drive_save_job(Core core, contracts::Job job) {
    // Besides reading the options, this guarantees that errors has one slot per id, which the
    // write to errors[i] below needs.
    auto parsed = parse_drive_options(job.options);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    contracts::DriveOptions options = std::move(*parsed);
    const LocalId account = job.source.account_id;
    // completed is also the index of the first message not yet handled: with 5 ids and 3
    // completed, the loop goes on at index 3. With all 5 completed it does not run, and the job is
    // only set to done.
    for (std::size_t i = options.completed; i < options.ids.size(); ++i) {
        auto check = job_state(core, job.id);
        auto state = co_await std::move(check);
        if (!state) co_return std::unexpected(std::move(state.error()));
        // Returns success without touching the job, since whoever changed the state has already
        // decided what it should be.
        if (*state != JobState::Running) co_return std::expected<void, CoreError>{};

        auto load = load_message(core, options.ids[i], account);
        auto content = co_await std::move(load);
        // A message that cannot be read from the store ends the run with the error. Its slot in
        // errors stays empty and completed does not move, unlike for a message the drive refuses.
        if (!content) co_return std::unexpected(std::move(content.error()));
        auto send = upload(core, account, options.folder_id, std::move(*content));
        auto outcome = co_await std::move(send);
        if (!outcome) {
            const CoreError& error = outcome.error();
            // These errors concern the drive or the link and would hit the next message too, so
            // the job pauses. Other errors belong to this one message and are recorded below.
            // completed still equals i here, so the same message comes first next time.
            if (error.retryable || error.code == texts_d::kAuthRequired || error.code == texts_d::kHostUnconfirmed) {
                // The message is tried again when the job next runs: after the delay, after a new sign-in, or once
                // the user has confirmed the drive address.
                auto pause = settle(core, job.id, JobState::Paused, options, contracts::user_text_of(error));
                auto paused = co_await std::move(pause);
                if (!paused) co_return std::unexpected(std::move(paused.error()));
                // Only a passing error restarts by itself. A missing sign-in or an unconfirmed
                // address waits for the user. The recorded wait is taken only when a restart is
                // really scheduled, as taking it removes it.
                if (*paused && error.retryable) {
                    const auto delay = take_drive_retry_after(core, account);
                    schedule_job_restart(core, job.id, static_cast<std::uint32_t>(delay));
                }
                co_return std::expected<void, CoreError>{};
            }
            // Kept with its text's id (contracts::text_column), which the job's error and its details take on.
            options.errors[i] = contracts::text_column(contracts::user_text_of(error));
        } else if (*outcome) {
            // A duplicate counts as handled, not as failed; drive_save_progress takes it off the
            // newly stored ones.
            ++options.duplicates;
        }
        // Moves on for failed messages too, so a refused one is not sent again. If message 2 of 4
        // is refused and the rest are stored, completed ends at 4 and the progress shows 3 stored
        // and 1 failed.
        options.completed = i + 1;
        auto write = write_progress(core, job.id, options);
        auto after = co_await std::move(write);
        if (!after) co_return std::unexpected(std::move(after.error()));
        // The message just uploaded is already recorded at this point, so stopping here does not
        // send it twice.
        if (*after != JobState::Running) co_return std::expected<void, CoreError>{};
    }
    std::optional<contracts::UserText> first_error;
    // Takes the first failure in message order, including one recorded in an earlier run, because
    // errors is saved with the options.
    for (const auto& error : options.errors) {
        if (error) {
            first_error = contracts::text_from_column(*error);
            break;
        }
    }
    // The job ends as done even if some messages failed; the first error and the failed count tell
    // of them. If it was paused in the meantime, settle leaves it paused, and the next run finds
    // no message left and finishes it.
    auto finish = settle(core, job.id, JobState::Done, options, std::move(first_error));
    if (auto finished = co_await std::move(finish); !finished) co_return std::unexpected(std::move(finished.error()));
    co_return std::expected<void, CoreError>{};
}

}  // namespace quillpost::core
