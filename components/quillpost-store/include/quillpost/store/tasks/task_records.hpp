#pragma once
// Task lists and tasks as the task views, the agent tools and task reminders read and write them. A task is one
// row whose data column holds the whole record, and its VTODO text in the blob store, whose address is the task's
// revision; the caller builds the VTODO, the store never does. A task of a server list is written locally at once
// and its change queued for the server in the same transaction.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/task.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store::tasks {

// Every list of the accounts not being removed, by account and id. Each local account gets its own writable
// "My tasks" list first, once.
[[nodiscard]] std::expected<std::vector<contracts::TaskList>, StoreError> list_task_list_records(Store& store);

// The task with its revision and sync state ("local", "synced", "pending", or "rejected" for a change that Google
// Tasks will refuse); also a task whose deletion waits for the server.
[[nodiscard]] std::expected<contracts::TaskDetail, StoreError> get_task_record(Store& store, contracts::LocalId id);

// At most 200 tasks a page, those with a due first by due, then by id. The search text matches the title (ASCII
// case ignored). Tasks of accounts being removed, and those whose deletion waits for the server, are left out.
[[nodiscard]] std::expected<std::vector<contracts::TaskDetail>, StoreError> list_task_records(
    Store& store, const std::optional<std::vector<contracts::LocalId>>& list_ids,
    const std::optional<contracts::TaskStatus>& status, std::string_view search, std::uint32_t offset,
    std::uint32_t limit);

// Tasks due between the two due texts (inclusive, compared as stored), at most 2000.
[[nodiscard]] std::expected<std::vector<contracts::Task>, StoreError> list_tasks_due_between(Store& store,
                                                                                            std::string_view lower,
                                                                                            std::string_view upper);

// Without `draft.id`, a creation under `uid` in the draft's list: repeated with the same content it answers the
// task already made. With `draft.id`, an update of the task last read at `draft.expected_revision`. `vtodo` is
// the task's whole VTODO text; `completed_at` is stored as given.
[[nodiscard]] std::expected<contracts::TaskDetail, StoreError> save_task(
    Store& store, const contracts::TaskDraft& draft, std::string_view uid, std::string_view vtodo,
    const std::optional<contracts::DateTime>& completed_at);

// A local task goes at once; a server task stays, hidden from the listings, until the server confirms the queued
// deletion.
[[nodiscard]] std::expected<void, StoreError> delete_task(Store& store, contracts::LocalId id,
                                                          const contracts::Fingerprint& expected_revision);

}  // namespace quillpost::store::tasks
