#pragma once
// Replacing the queued change of a Google task that holds what Google Tasks cannot store: the stored task and its
// VTODO must both prove it, and exactly one change of the task may be waiting; that change is retired so that the
// caller can queue the corrected task in its place. Runs inside the caller's write transaction.

#include <expected>
#include <string_view>

#include "quillpost/contracts/model/task.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store::tasks {

// What Google Tasks can hold: no start, a due without time of day, NeedsAction or Completed, no priority, and
// nothing or everything done.
bool google_can_hold(const std::optional<contracts::TaskDate>& start, const std::optional<contracts::TaskDate>& due,
                     contracts::TaskStatus status, std::uint8_t priority, std::uint8_t percent_complete) noexcept;

[[nodiscard]] std::expected<void, StoreError> correct_rejected_google_task(const Store& store, sqlite3& db,
                                                                           const contracts::Task& task,
                                                                           std::string_view account_kind);

}  // namespace quillpost::store::tasks
