#pragma once
// A task as the store keeps it: the whole record in `data_json`, and its status in the quoted `status` column that
// the task-list query filters on with a value of the same encoding.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/model/task.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store::records {

std::string serialize_task(const contracts::Task& task);
[[nodiscard]] std::expected<contracts::Task, StoreError> deserialize_task(std::string_view text);
// A stored record decoded and held to what the readers let in (a calendar date that exists, a percentage up to 100,
// a priority up to 9): a row written by an older build or another program, or torn, fails with `Json`, so that a
// listing can leave it out and show the others.
[[nodiscard]] std::expected<contracts::Task, StoreError> read_stored_task(std::string_view text);
// The `status` column text, and the value bound when filtering on it.
std::string task_status_column_text(contracts::TaskStatus status);
// The `due_sort` column: none without a due; a date as its text; an instant as its RFC 3339 text in UTC with the
// offset "+00:00", so that a day sorts before every instant of it when compared byte by byte.
std::optional<std::string> task_due_sort_text(const std::optional<contracts::TaskDate>& due);

}  // namespace quillpost::store::records
