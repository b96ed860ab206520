#pragma once
// The due task reminders inside one storage closure.

#include <date/date.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/core/reminders.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::core::reminders {

// "%Y-%m-%d" exactly, a real date.
[[nodiscard]] std::optional<date::year_month_day> read_calendar_date(std::string_view text);
// The calendar date of the instant in the zone, as "%Y-%m-%d".
[[nodiscard]] std::string local_date_text(const contracts::DateTime& instant, const ical::Zone& zone);

// Open tasks due between a week ago and now (two days ahead with `include_upcoming`), not dismissed, by due
// instant and key, at most 100. Writes the owner entries.
[[nodiscard]] std::expected<std::vector<TaskReminderNotice>, contracts::CoreError> compute_due_tasks(
    store::Store& store, const contracts::Clock& clock, bool include_upcoming, const ical::Zone& zone);

}  // namespace quillpost::core::reminders
