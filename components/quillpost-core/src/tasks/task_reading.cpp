/*
 * Reads and deletes tasks by handing lambdas to the core's storage runner, which passes them the
 * Store, and turns store errors into core errors with to_core. A list query is checked against its
 * limits before any storage work is set up. Deletion goes through delete_then_sync, which also
 * gets a way to find the task's account.
 */
#include <utility>

#include "core/store_results.hpp"
#include "core/user_deletion.hpp"
#include "quillpost/core/tasks.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/tasks/task_records.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

rt::Awaitable<std::expected<std::vector<contracts::TaskList>, CoreError>> list_task_lists(const Core& core) {
    co_return co_await core.run_storage(
        [](store::Store& store) { return to_core(store::tasks::list_task_list_records(store)); });
}

rt::Awaitable<std::expected<std::vector<contracts::TaskDetail>, CoreError>> list_tasks(const Core& core,
                                                                                       TaskQuery query) {
    // A limit of 1 and one of kMaxTaskPage both pass, and an absent list filter skips the count
    // check. The search text is measured in bytes, so an "é" in UTF-8 counts as two.
    if (query.limit < 1 || query.limit > kMaxTaskPage || (query.list_ids && query.list_ids->size() > kMaxTaskQueryLists) ||
        query.search.size() > kMaxTaskQueryBytes)
        co_return std::unexpected(contracts::protocol_core_error(texts::kTaskQueryLimits));
    // The lambda takes over the query, so the list ids and search text live as long as the work
    // does; `query` must not be read after this.
    auto work = core.run_storage([query = std::move(query)](store::Store& store) {
        return to_core(store::tasks::list_task_records(store, query.list_ids, query.status, query.search, query.offset,
                                                       query.limit));
    });
    co_return co_await std::move(work);
}

rt::Awaitable<std::expected<contracts::TaskDetail, CoreError>> get_task(const Core& core, LocalId id) {
    auto work = [id](store::Store& store) { return to_core(store::tasks::get_task_record(store, id)); };
    co_return co_await core.run_storage(std::move(work));
}

rt::Awaitable<std::expected<void, CoreError>> delete_task(const Core& core, LocalId id,
                                                          contracts::Fingerprint expected_revision) {
    auto deletion = core.run_storage([id, expected_revision](store::Store& store) {
        return to_core(store::tasks::delete_task(store, id, expected_revision));
    });
    // Reads the account from the task's own record, so it depends on that record being readable
    // when delete_then_sync calls it. A failed lookup passes on the store's error.
    auto account_of = [id](store::Store& store) -> std::expected<LocalId, store::StoreError> {
        auto task = store::tasks::get_task_record(store, id);
        if (!task) return std::unexpected(std::move(task.error()));
        return task->task.remote.account_id;
    };
    co_return co_await delete_then_sync(core, account_of, std::move(deletion));
}

}  // namespace quillpost::core
