#pragma once
// Saving a task with its VTODO text: a new task gets a fresh VTODO, an edit keeps the stored VTODO and replaces
// only the properties the editor owns, so what a server or another client put there survives. Brings in
// Boost.Asio.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/task.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

inline constexpr std::size_t kMaxTaskTitleBytes = 4096;
inline constexpr std::size_t kMaxTaskDescriptionBytes = 65536;
inline constexpr std::size_t kMaxStoredItemBytes = 0x400000;

[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::TaskDetail, contracts::CoreError>> upsert_task(
    const Core& core, contracts::TaskDraft draft);

// Every task list of the accounts not being removed.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::TaskList>, contracts::CoreError>>
list_task_lists(const Core& core);

// Which tasks a listing shows: all lists when `list_ids` is absent; the search text matches the title.
struct TaskQuery {
    std::optional<std::vector<contracts::LocalId>> list_ids;
    std::optional<contracts::TaskStatus> status;
    std::string search;
    std::uint32_t offset = 0;
    std::uint32_t limit = 0;
};

inline constexpr std::uint32_t kMaxTaskPage = 200;
inline constexpr std::size_t kMaxTaskQueryLists = 200;
inline constexpr std::size_t kMaxTaskQueryBytes = 4096;

// One page of tasks, those with a due first by due, then by id. A limit of 0 or past kMaxTaskPage, more than
// kMaxTaskQueryLists lists or a search past kMaxTaskQueryBytes fail with "Task query exceeds limits", nothing read.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::TaskDetail>, contracts::CoreError>>
list_tasks(const Core& core, TaskQuery query);

[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::TaskDetail, contracts::CoreError>> get_task(
    const Core& core, contracts::LocalId id);

// Deletes the task last read at `expected_revision`; a server task's account is asked to synchronise.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> delete_task(
    const Core& core, contracts::LocalId id, contracts::Fingerprint expected_revision);

// The fresh VTODO text of a draft (CR LF lines, none folded).
[[nodiscard]] std::string fresh_vtodo(const contracts::TaskDraft& draft, std::string_view uid,
                                      const contracts::DateTime& now,
                                      const std::optional<contracts::DateTime>& completed_at);
// The stored text with the managed properties of its one VTODO replaced by those of `fresh`.
[[nodiscard]] std::expected<std::string, contracts::CoreError> write_vtodo(std::string_view stored,
                                                                           std::string_view fresh);
// "DTSTART" / "DUE" as one property line (with CR LF): a date as VALUE=DATE, an instant in UTC.
[[nodiscard]] std::expected<std::string, contracts::CoreError> parse_task_date(std::string_view name,
                                                                               const contracts::TaskDate& date);
// Backslash, CR (dropped), LF, ";" and "," escaped as iCalendar and vCard text values take them.
[[nodiscard]] std::string escape_ical_text(std::string_view text);
// Logical lines: split at LF (a CR before it dropped), continuation lines joined.
[[nodiscard]] std::vector<std::string> unfold_lines(std::string_view text);

}  // namespace quillpost::core
