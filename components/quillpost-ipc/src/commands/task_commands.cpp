// The tasks view: task lists, paging through tasks, one task, saving and deleting tasks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/subjects.hpp"
#include "quillpost/contracts/model/task.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/tasks.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::LocalId;

// Writes: each Local account gets its "My tasks" list the first time.
CommandTask<std::vector<contracts::TaskList>> list_tasklists(CommandCall call) {
    auto core = core_of(call);
    auto work = core::list_task_lists(*core);
    co_return co_await std::move(work);
}

// Absent `lists` and `status` stay nullopt, so an absent list filter remains distinct from an
// empty one. An absent `query` becomes "", which makes it the same as an empty search text.
CommandTask<std::vector<contracts::TaskDetail>> list_tasks(CommandCall call, std::optional<std::vector<LocalId>> lists,
                                                           std::optional<contracts::TaskStatus> status,
                                                           std::optional<std::string> query, std::uint32_t offset,
                                                           std::uint32_t limit) {
    auto core = core_of(call);
    // TaskQuery is filled by position. `offset` and `limit` share one type, so swapping them would
    // still compile; neither is bounded here.
    auto work = core::list_tasks(*core, core::TaskQuery{std::move(lists), status, query.value_or(""), offset, limit});
    co_return co_await std::move(work);
}

// An id that core::get_task cannot answer comes back as that operation's own error.
CommandTask<contracts::TaskDetail> get_task(CommandCall call, LocalId id) {
    auto core = core_of(call);
    auto work = core::get_task(*core, id);
    co_return co_await std::move(work);
}

// The draft is moved on and the answer is a whole TaskDetail, not a bare success, so the caller
// has the task without a second request.
CommandTask<contracts::TaskDetail> upsert_task(CommandCall call, contracts::TaskDraft draft) {
    auto core = core_of(call);
    auto work = core::upsert_task(*core, std::move(draft));
    co_return co_await std::move(work);
}

// `revision` travels with the id and is not compared here; a refusal by core::delete_task reaches
// the caller as it is.
CommandTask<void> delete_task(CommandCall call, LocalId id, contracts::Fingerprint revision) {
    auto core = core_of(call);
    auto work = core::delete_task(*core, id, revision);
    co_return co_await std::move(work);
}

}  // namespace

// The reminder commands under "tasks." are added by register_reminder_commands, not here.
bool register_task_commands(CommandRegistry& registry) {
    bool ok = add_typed<"tasklists.list", list_tasklists>(registry);
    ok = add_typed<"tasks.list", list_tasks>(registry) && ok;
    ok = add_typed<"tasks.get", get_task>(registry) && ok;
    ok = add_typed<"tasks.upsert", upsert_task>(registry) && ok;
    ok = add_typed<"tasks.delete", delete_task>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
