#pragma once
// Background jobs: the worker task of each job and the dispatch by kind, the providers and sync wake-ups a job
// needs, and the file jobs: export of stored messages to message files and import of message files into Local
// Folders. Queueing answers the new job at once; its worker runs it and writes its progress into the job row,
// which the page sees as job progress. Brings in Boost.Asio.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// The most messages or files one import or transfer job takes.
inline constexpr std::size_t kMaxJobMessages = 256;
// The most messages one export job takes. The jobs of an export run one after another, each paying for its start and
// for its server's opening of the folder, while an export saves its progress once a batch, not once a file: 1,000
// messages in jobs of 256 took twice the time of one job.
inline constexpr std::size_t kMaxExportJobMessages = 4096;
// The most message files one import takes (one pick of the file dialog).
inline constexpr std::size_t kMaxImportFiles = 100000;
// The most messages one export takes (a whole folder chosen with Ctrl+A).
inline constexpr std::size_t kMaxExportMessages = 100000;
// The largest message a job reads, in bytes.
inline constexpr std::uint64_t kJobContentLimit = 104'857'600;

// Runs the job once by its kind; the worker records a failure on the job. Used by the job's worker only.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> dispatch_job(
    Core core, contracts::LocalId job_id);

// After `seconds`, makes sure a worker looks at the job again.
void schedule_job_restart(const Core& core, contracts::LocalId job_id, std::uint32_t seconds);

// The provider a job works through: a new one for Local Folders, else the live provider of the account's sync,
// null while the account has no live session.
[[nodiscard]] std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError>
job_provider_for_account(const Core& core, contracts::LocalId account);

// How many of the account's requests wait in its transport's pacing queue now (Gmail's); none for an account whose
// requests are not paced or that has no live session.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, contracts::CoreError> paced_requests_waiting(
    const Core& core, contracts::LocalId account);

// Wakes the synchronisation of the job's source and target accounts (each once, never Local Folders) that have no
// live session yet or local changes due, which the job waits for; failures are ignored, the job then waits for live
// sessions.
[[nodiscard]] contracts::runtime::Awaitable<void> request_sync_for_job_accounts(Core core, contracts::Job job);

// 1 to kMaxExportMessages stored messages of one account, each written into `dir` as a file named by its subject;
// `dir` is checked only when the jobs run. The queued ExportFile jobs, one for each kMaxExportJobMessages messages in
// the order given, stored together.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::Job>, contracts::CoreError>>
queue_eml_export(Core core, std::vector<contracts::LocalId> ids, std::string dir);

// 1 to kMaxImportFiles message files imported into a folder of Local Folders; the files are read only when the jobs
// run. The queued ImportFile jobs, one for each kMaxJobMessages files in the order given, stored together.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::Job>, contracts::CoreError>>
queue_eml_import(Core core, std::vector<std::string> paths, contracts::LocalId folder_id);

// Pause (Paused), resume (Queued) or cancel (Cancelled) a job through its row; its worker acts on the row.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> control_job(
    Core core, contracts::LocalId job_id, contracts::JobState requested);
// The job with its failed and skipped items.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::JobDetail, contracts::CoreError>> load_job_detail(
    Core core, contracts::LocalId job_id);
// Queues the failed work of a job again: a transfer's failed items from the step they had reached, a drive save's
// whole list.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> retry_failed_job(
    Core core, contracts::LocalId job_id);

}  // namespace quillpost::core
