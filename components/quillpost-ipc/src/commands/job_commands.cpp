// Background jobs: the list, one job with its failed and skipped items, pause, resume, cancel and retry, and the
// length of an account's pacing queue.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "commands/subjects.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::JobState;
using contracts::LocalId;

CommandTask<std::vector<contracts::Job>> list_jobs(CommandCall call) {
    auto core = core_of(call);
    auto work = core::list_jobs(*core);
    co_return co_await std::move(work);
}

CommandTask<contracts::JobDetail> get_job(CommandCall call, LocalId id) {
    auto core = core_of(call);
    auto work = core::load_job_detail(*core, id);
    co_return co_await std::move(work);
}

// One body serves pause, resume and cancel; the wanted state is a template argument set at
// registration, so a caller can choose only among the registered states and cannot send one of its
// own.
template <JobState Target>
CommandTask<void> control_job(CommandCall call, LocalId id) {
    auto core = core_of(call);
    auto work = core::control_job(*core, id, Target);
    co_return co_await std::move(work);
}

CommandTask<std::optional<std::uint32_t>> paced_requests(CommandCall call, LocalId account_id) {
    auto core = core_of(call);
    // This result is ready at once and has two layers: outside, success or an error; inside, a
    // count that may be absent. They are unwrapped in that order below.
    auto waiting = core::paced_requests_waiting(*core, account_id);
    if (!waiting) co_return std::unexpected(std::move(waiting.error()));
    // No count is a successful answer with an empty optional. It is kept apart from zero, which
    // would say that a count exists and nothing is waiting.
    if (!*waiting) co_return std::optional<std::uint32_t>();
    // The 64-bit count is capped before it is narrowed. 5 stays 5, but 4294967296 becomes
    // 4294967295; the cast alone would wrap it to 0 and report an empty queue.
    co_return static_cast<std::uint32_t>(std::min<std::uint64_t>(**waiting, UINT32_MAX));
}

CommandTask<void> retry_failed(CommandCall call, LocalId id) {
    auto core = core_of(call);
    // Retrying has its own operation and does not go through `control_job`, as it concerns the
    // job's failed items and not just its state.
    auto work = core::retry_failed_job(*core, id);
    co_return co_await std::move(work);
}

}  // namespace

bool register_job_commands(CommandRegistry& registry) {
    bool ok = add_typed<"jobs.list", list_jobs>(registry);
    ok = add_typed<"jobs.get", get_job>(registry) && ok;
    ok = add_typed<"jobs.pause", control_job<JobState::Paused>>(registry) && ok;
    // Resuming asks for `Queued`, not for a running state: the job goes back in line.
    ok = add_typed<"jobs.resume", control_job<JobState::Queued>>(registry) && ok;
    ok = add_typed<"jobs.cancel", control_job<JobState::Cancelled>>(registry) && ok;
    ok = add_typed<"jobs.retry_failed", retry_failed>(registry) && ok;
    // This command takes an account id, while the others here that take an id expect a job's.
    ok = add_typed<"jobs.paced_requests", paced_requests>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
