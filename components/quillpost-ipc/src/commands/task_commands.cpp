// The tasks view: task lists, paging through tasks, one task, saving and deleting tasks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/record_read.hpp"
#include "commands/subjects.hpp"
#include "quillpost/contracts/model/task.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/tasks.hpp"
#include "quillpost/ipc/texts.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

inline constexpr std::uint32_t kMaxTaskPage = 200;
inline constexpr std::size_t kMaxTaskLists = 200;
inline constexpr std::size_t kMaxTaskQueryBytes = 4096;

// Writes: each Local account gets its "My tasks" list the first time.
rt::Awaitable<Answer> list_tasklists(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto work = core::list_task_lists(**core);
    auto lists = co_await std::move(work);
    co_return answer(lists);
}

rt::Awaitable<Answer> list_tasks(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto lists = call.optional_arg<std::vector<LocalId>>("listIds");
    if (!lists) co_return reject(lists.error());
    auto status = call.optional_arg<contracts::TaskStatus>("status");
    if (!status) co_return reject(status.error());
    auto query = call.optional_arg<std::string>("query");
    if (!query) co_return reject(query.error());
    auto offset = call.arg<std::uint32_t>("offset");
    if (!offset) co_return reject(offset.error());
    auto limit = call.arg<std::uint32_t>("limit");
    if (!limit) co_return reject(limit.error());
    if (*limit < 1 || *limit > kMaxTaskPage || (*lists && (*lists)->size() > kMaxTaskLists) ||
        (*query && (*query)->size() > kMaxTaskQueryBytes))
        co_return reject(contracts::protocol_core_error(texts::kTaskQueryLimits));
    auto work =
        core::list_tasks(**core, core::TaskQuery{std::move(*lists), *status, query->value_or(""), *offset, *limit});
    auto tasks = co_await std::move(work);
    co_return answer(tasks);
}

rt::Awaitable<Answer> upsert_task(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto draft = call.arg<contracts::TaskDraft>("draft");
    if (!draft) co_return reject(draft.error());
    auto saving = core::upsert_task(**core, std::move(*draft));
    auto saved = co_await std::move(saving);
    co_return answer(saved);
}

rt::Awaitable<Answer> delete_task(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    auto revision = call.arg<contracts::Fingerprint>("expectedRevision");
    if (!revision) co_return reject(revision.error());
    auto removal = core::delete_task(**core, *id, *revision);
    auto removed = co_await std::move(removal);
    co_return answer(removed);
}

}  // namespace

bool register_task_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("tasklists.list", list_tasklists);
    ok = registry.add_task("tasks.list", list_tasks) && ok;
    ok = registry.add_task("tasks.get", read_record_by_id<core::get_task>) && ok;
    ok = registry.add_task("tasks.upsert", upsert_task) && ok;
    ok = registry.add_task("tasks.delete", delete_task) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
