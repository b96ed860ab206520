#pragma once
// Reminders of appointments and tasks: which are due now (or within two days, with `include_upcoming`), the key
// each one's snooze or dismissal is kept under, the copies of one appointment held by several calendars folded
// into one, the entries the desktop notifier shows and claims once per snooze, and snooze and dismiss. An
// appointment whose content cannot be expanded is left out; it never silences the others. Brings in Boost.Asio.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/task.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ical/zone.hpp"

namespace quillpost::core {

struct ReminderNotice {
    std::string key;
    contracts::LocalId event_id;
    contracts::LocalId calendar_id;
    std::string title;
    // The occurrence's start, not the series'.
    contracts::DateTime start;
    contracts::DateTime trigger;
    std::int32_t minutes_before = 0;
    std::optional<std::string> meeting_url;
    friend bool operator==(const ReminderNotice&, const ReminderNotice&) = default;
};
QUILLPOST_RECORD(ReminderNotice, (key, event_id, calendar_id, title, start, trigger, minutes_before, meeting_url))

struct TaskReminderNotice {
    std::string key;
    contracts::LocalId task_id;
    contracts::LocalId list_id;
    std::string title;
    contracts::DateTime due;
    friend bool operator==(const TaskReminderNotice&, const TaskReminderNotice&) = default;
};
QUILLPOST_RECORD(TaskReminderNotice, (key, task_id, list_id, title, due))

// One entry for the desktop notifier.
struct DueReminder {
    std::string key;
    std::string action_key;
    std::string title;
    // The snooze time as stored, or empty.
    std::string generation;
    std::optional<std::string> location;
    std::optional<std::string> meeting_url;
    contracts::LocalId source_id;
    contracts::DateTime when;
    contracts::DateTime start;
    std::optional<contracts::DateTime> end;
    bool task = false;
    friend bool operator==(const DueReminder&, const DueReminder&) = default;
};
QUILLPOST_RECORD(DueReminder,
                 (key, action_key, title, generation, location, meeting_url, source_id, when, start, end, task))

inline constexpr std::int32_t kMaxReminderOffsetMinutes = 10'080;
inline constexpr std::int64_t kReminderLookBackSeconds = 604'800;
inline constexpr std::int64_t kReminderUpcomingSeconds = 172'800;
inline constexpr std::int64_t kReminderUpcomingRangeSeconds = 777'600;
inline constexpr std::size_t kMaxReminderNotices = 100;
inline constexpr std::int64_t kCollectedReminderStaleSeconds = 86'400;
inline constexpr std::size_t kMaxCollectedUpcoming = 60;
inline constexpr std::int64_t kTaskReminderSecondsAfterMidnight = 32'400;  // 09:00 local
inline constexpr std::uint16_t kMaxSnoozeMinutes = 1'440;

// SHA-256 hex of "<event id>:<occurrence start>:<minutes before>", the start in the stored reminder form.
[[nodiscard]] std::string event_reminder_key(contracts::LocalId event_id, const contracts::DateTime& start,
                                             std::int32_t minutes_before);
// SHA-256 hex of "task:<task id>:<due instant>".
[[nodiscard]] std::string task_reminder_key(contracts::LocalId task_id, const contracts::DateTime& due);
// The instant a task reminds: its due instant, or 09:00 of its due date in `zone` (none in a clock-change gap or
// for a text that is no date); the earlier of two.
[[nodiscard]] std::optional<contracts::DateTime> task_due_instant(const contracts::TaskDate& due,
                                                                  const ical::Zone& zone);
// The operating system's zone, UTC when it cannot be read.
[[nodiscard]] ical::Zone local_time_zone();

// One notice per copy group of one reminder of one occurrence, by trigger and key, at most 100.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<ReminderNotice>, contracts::CoreError>>
compute_due_event_reminders(const Core& core, bool include_upcoming);
// The notices grouped by occurrence (the stored event's UID and the start).
[[nodiscard]] contracts::runtime::Awaitable<
    std::expected<std::vector<std::vector<ReminderNotice>>, contracts::CoreError>>
list_due_event_reminders(const Core& core, bool include_upcoming);
// The keys of the occurrence group holding `key` (upcoming and snoozed included), or `key` alone.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<std::string>, contracts::CoreError>>
find_due_event_reminder(const Core& core, std::string key);

[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<TaskReminderNotice>, contracts::CoreError>>
list_due_task_reminders(const Core& core, bool include_upcoming, ical::Zone zone = local_time_zone());

[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<DueReminder>, contracts::CoreError>>
collect_due_reminders(const Core& core, bool include_upcoming, ical::Zone zone = local_time_zone());

[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> snooze_event_reminder(
    const Core& core, std::string key, std::uint16_t minutes);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> dismiss_event_reminder(
    const Core& core, std::string key);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> snooze_task_reminder(
    const Core& core, std::string key, std::uint16_t minutes);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> dismiss_task_reminder(
    const Core& core, std::string key);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> snooze_reminder(
    const Core& core, std::vector<std::string> keys, std::uint16_t minutes);

}  // namespace quillpost::core
