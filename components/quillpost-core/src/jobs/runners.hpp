#pragma once
// The runners the job worker hands a job to, by kind. Each writes its own progress and final state.

#include <expected>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// `job` as read just before the run.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> run_export_job(
    Core core, contracts::Job job);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> run_import_job(
    Core core, contracts::Job job);
// Waits for live providers of both accounts and runs the transfer, one transfer at a time.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> supervise_mail_transfer(
    Core core, contracts::LocalId job_id);

}  // namespace quillpost::core
