#pragma once
// The runners the job worker hands a job to, by kind. Each writes its own progress and final state.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/store/jobs/job_records.hpp"

namespace quillpost::core {

// Records a queued job of `kind` with its options and item count, and starts its worker: the job as recorded.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Job, contracts::CoreError>> queue_job(
    Core core, contracts::JobKind kind, contracts::Scope source, contracts::Scope target, contracts::JsonValue options,
    std::uint32_t total);
// Records the jobs of one request of the user's (a pick of many files, a whole selection) in one transaction, each
// part a job of its own, and starts their workers: the jobs as recorded, in the order given.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::Job>, contracts::CoreError>>
queue_jobs(Core core, contracts::JobKind kind, contracts::Scope source, contracts::Scope target,
           std::vector<store::JobPart> parts);

// `job` as read just before the run; `file_jobs` the file-job gate's permit the run holds, which it gives back once
// the job's files are all written and only their flush and the job's record remain.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> run_export_job(
    Core core, contracts::Job job, contracts::runtime::SemaphorePermit file_jobs);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> run_import_job(
    Core core, contracts::Job job);
// The files of an import job that failed, each by its index in the job's options, with the error text kept for it (a
// text column: contracts::text_column).
struct FailedImportFile {
    std::uint32_t seq = 0;
    std::string error;
};
[[nodiscard]] std::expected<std::vector<FailedImportFile>, contracts::CoreError> failed_import_files(
    const contracts::Job& job);
// Waits for live providers of both accounts and runs the transfer, one transfer at a time.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> supervise_mail_transfer(
    Core core, contracts::LocalId job_id);

}  // namespace quillpost::core
