/*
 * Works out when tasks are due and which of them need a reminder. A due date becomes an instant in
 * the caller's zone, the instant and the task id form the reminder's key, and the key leads to the
 * stored dismissal or snooze. The store is first asked for a wide range of dates, and the exact
 * limits are then applied in memory. The result is sorted and capped before it is returned.
 */
#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <charconv>
#include <tuple>
#include <utility>

#include "core/store_results.hpp"
#include "quillpost/core/reminders.hpp"
#include "quillpost/store/reminders/reminder_states.hpp"
#include "quillpost/store/tasks/task_records.hpp"
#include "reminders/due_tasks.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::DateTime;
using contracts::LocalId;

// The due time is part of the key, so moving a task to another time gives it a new reminder that
// does not inherit an earlier dismissal or snooze.
std::string task_reminder_key(LocalId task_id, const DateTime& due) {
    const std::string text = "task:" + task_id.to_string() + ":" + store::reminder_time_text(due);
    return contracts::fingerprint_to_hex(contracts::Fingerprint::of(text));
}

// Falls back to UTC when there is no current zone, when its name is unknown to ical::Zone, or when
// the lookup throws.
ical::Zone local_time_zone() {
    try {
        if (const date::time_zone* zone = date::current_zone()) {
            if (auto found = ical::Zone::find(zone->name())) return *found;
        }
    } catch (...) {
        // No readable system zone: reminders keep UTC.
    }
    return ical::Zone::utc();
}

namespace reminders {

// Accepts only the fixed form with four, two and two digits. Signs, spaces and shortened parts
// such as 2024-5-1 are refused.
std::optional<date::year_month_day> read_calendar_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4);
    const auto month = number(5, 2);
    const auto day = number(8, 2);
    if (!year || !month || !day) return std::nullopt;
    const date::year_month_day date{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                    date::day{static_cast<unsigned>(*day)}};
    // Digits alone do not make a date: 2023-02-29 is read without trouble and refused here, while
    // 2024-02-29 passes.
    if (!date.ok()) return std::nullopt;
    return date;
}

std::string local_date_text(const DateTime& instant, const ical::Zone& zone) {
    const auto local = ical::to_local(instant, zone);
    // The day is taken after the shift to local time: 23:30 UTC in a zone one hour ahead already
    // belongs to the next date. Rounding down also gives the right day before 1970.
    return date::format("%Y-%m-%d", date::floor<date::days>(local));
}

}  // namespace reminders

// A due value with a time is returned as it is and the zone plays no part. A bare date becomes a
// fixed local clock time on that day. Empty when the date is malformed, cannot be represented or
// falls on a skipped time.
std::optional<DateTime> task_due_instant(const contracts::TaskDate& due, const ical::Zone& zone) {
    if (const auto* instant = std::get_if<contracts::TaskDateInstant>(&due)) return DateTime(instant->value);
    const auto date = reminders::read_calendar_date(std::get<contracts::TaskDateDay>(due).value);
    if (!date) return std::nullopt;
    const date::local_seconds nine{date::local_days(*date).time_since_epoch() +
                                   std::chrono::seconds(kTaskReminderSecondsAfterMidnight)};
    if (!ical::is_representable(nine)) return std::nullopt;
    const auto resolved = ical::from_local(nine, zone);
    // Where the clocks jump forward over this time it never occurs on that day, so the task has no
    // instant and gets no reminder.
    if (resolved.kind == ical::LocalTimeKind::Gap) return std::nullopt;
    return resolved.instant;  // the earlier of a repeated time
}

namespace reminders {

// Records an owner for each reminder inside the window, even one that is then left out as
// dismissed. A store error at any task ends the whole call instead of returning a partial list.
std::expected<std::vector<TaskReminderNotice>, CoreError> compute_due_tasks(store::Store& store,
                                                                            const contracts::Clock& clock,
                                                                            bool include_upcoming,
                                                                            const ical::Zone& zone) {
    const DateTime now = DateTime::from_sys(clock.now());
    const DateTime limit =
        include_upcoming ? DateTime::from_unix(now.unix_seconds() + kReminderUpcomingSeconds, now.nanosecond()) : now;
    const DateTime window_start = DateTime::from_unix(now.unix_seconds() - kReminderLookBackSeconds, now.nanosecond());
    const std::string lower = local_date_text(window_start, zone);
    // Reaches a day past the limit, so the text range is wider than the exact window. With a limit
    // on 10 May the upper date is 11 May, and a task due too late is removed by the comparison in
    // the loop.
    const std::string upper =
        local_date_text(DateTime::from_unix(limit.unix_seconds() + 86'400, limit.nanosecond()), zone);

    auto candidates = to_core(store::tasks::list_tasks_due_between(store, lower, upper));
    if (!candidates) return std::unexpected(std::move(candidates.error()));
    std::vector<TaskReminderNotice> notices;
    for (const contracts::Task& task : *candidates) {
        if (task.status == contracts::TaskStatus::Completed || task.status == contracts::TaskStatus::Cancelled)
            continue;
        if (!task.due) continue;
        const auto due = task_due_instant(*task.due, zone);
        if (!due || *due > limit || *due < window_start) continue;
        std::string key = task_reminder_key(task.id, *due);
        if (auto owned = to_core(store::record_reminder_owner(store, key, task.remote.account_id)); !owned) {
            return std::unexpected(std::move(owned.error()));
        }
        auto state = to_core(store::read_reminder_state(store, key));
        if (!state) return std::unexpected(std::move(state.error()));
        if (*state && (*state)->dismissed) continue;
        // A running snooze hides the task only when upcoming reminders are not wanted. Otherwise
        // the notice is kept with its original due time, and the collecting code moves it to the
        // end of the snooze.
        if (*state && (*state)->snoozed_until && *(*state)->snoozed_until > now && !include_upcoming) continue;
        notices.push_back(TaskReminderNotice{std::move(key), task.id, task.list_id, task.title, *due});
    }
    // Sorted before the cut so that the earliest tasks survive it; the key settles equal due times
    // and keeps the order stable between calls.
    std::sort(notices.begin(), notices.end(),
              [](const auto& a, const auto& b) { return std::tie(a.due, a.key) < std::tie(b.due, b.key); });
    if (notices.size() > kMaxReminderNotices) notices.resize(kMaxReminderNotices);
    return notices;
}

}  // namespace reminders

rt::Awaitable<std::expected<std::vector<TaskReminderNotice>, CoreError>> list_due_task_reminders(const Core& core,
                                                                                                 bool include_upcoming,
                                                                                                 ical::Zone zone) {
    const contracts::Clock& clock = core.timers().clock();
    auto task = core.run_storage([&clock, include_upcoming, zone](store::Store& store) {
        return reminders::compute_due_tasks(store, clock, include_upcoming, zone);
    });
    co_return co_await std::move(task);
}

}  // namespace quillpost::core
