// Background jobs: the list, one job with its failed and skipped items, pause, resume, cancel and retry.

#include "commands/subjects.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/jobs.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::JobState;
using contracts::LocalId;

rt::Awaitable<Answer> list(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    co_return answer(co_await core::list_jobs(**core));
}

rt::Awaitable<Answer> get(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    co_return answer(co_await core::get_job_detail(**core, *id));
}

template <JobState Target>
rt::Awaitable<Answer> control(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    co_return answer(co_await core::control_job(**core, *id, Target));
}

rt::Awaitable<Answer> retry_failed(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    co_return answer(co_await core::retry_failed_job(**core, *id));
}

}  // namespace

bool register_job_commands(CommandRegistry& registry) {
    const std::pair<std::string_view, TaskCommand> commands[] = {
        {"jobs.list", list},
        {"jobs.get", get},
        {"jobs.pause", control<JobState::Paused>},
        {"jobs.resume", control<JobState::Queued>},
        {"jobs.cancel", control<JobState::Cancelled>},
        {"jobs.retry_failed", retry_failed},
    };
    bool ok = true;
    for (const auto& [name, command] : commands) ok = registry.add_task(name, command) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
