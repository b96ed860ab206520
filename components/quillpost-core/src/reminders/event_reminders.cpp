#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "calendar/stored_events.hpp"
#include "core/store_results.hpp"
#include "quillpost/core/meeting_links.hpp"
#include "quillpost/core/reminders.hpp"
#include "quillpost/store/calendar/calendar_records.hpp"
#include "quillpost/store/reminders/reminder_states.hpp"
#include "reminders/due_events.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::DateTime;
using contracts::LocalId;

std::string event_reminder_key(LocalId event_id, const DateTime& start, std::int32_t minutes_before) {
    const std::string text =
        event_id.to_string() + ":" + store::reminder_time_text(start) + ":" + std::to_string(minutes_before);
    return contracts::fingerprint_to_hex(contracts::Fingerprint::of(text));
}

namespace reminders {

namespace {

DateTime plus_seconds(const DateTime& time, std::int64_t seconds) {
    return DateTime::from_unix(time.unix_seconds() + seconds, time.nanosecond());
}

bool by_trigger_then_key(const DueEventNotice& a, const DueEventNotice& b) {
    if (a.notice.trigger != b.notice.trigger) return a.notice.trigger < b.notice.trigger;
    return a.notice.key < b.notice.key;
}

}  // namespace

std::expected<std::vector<DueEventNotice>, CoreError> compute_due_events(store::Store& store,
                                                                         const contracts::Clock& clock,
                                                                         bool include_upcoming) {
    const DateTime now = DateTime::from_sys(clock.now());
    const DateTime upper = include_upcoming ? plus_seconds(now, kReminderUpcomingSeconds) : now;
    const DateTime lower = plus_seconds(now, -kReminderLookBackSeconds);
    const DateTime range_end =
        plus_seconds(now, include_upcoming ? kReminderUpcomingRangeSeconds : kReminderUpcomingSeconds);

    auto calendars = to_core(store::calendar::list_calendar_records(store));
    if (!calendars) return std::unexpected(std::move(calendars.error()));
    std::vector<LocalId> ids;
    for (const auto& [calendar, visible] : *calendars) ids.push_back(calendar.id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Every calendar, hidden ones too; an event that cannot be expanded is left out, not the whole computation.
    auto occurrences =
        calendar::expand_stored_events(store, lower, range_end, ids, calendar::UnexpandableRecords::Skip);
    if (!occurrences) return std::unexpected(std::move(occurrences.error()));

    using GroupKey = std::tuple<std::string, DateTime, std::int32_t>;
    std::map<GroupKey, std::vector<DueEventNotice>> groups;
    for (const auto& occurrence : *occurrences) {
        const contracts::Event& event = occurrence.event;
        if (event.status == contracts::EventStatus::Cancelled) continue;
        for (const auto& reminder : event.reminders) {
            if (reminder.minutes_before < -kMaxReminderOffsetMinutes ||
                reminder.minutes_before > kMaxReminderOffsetMinutes) {
                continue;
            }
            const DateTime trigger = plus_seconds(occurrence.start, -std::int64_t{reminder.minutes_before} * 60);
            if (trigger > upper || trigger < lower) continue;
            std::string key = event_reminder_key(event.id, occurrence.start, reminder.minutes_before);
            if (auto owned = to_core(store::record_reminder_owner(store, key, event.remote.account_id)); !owned) {
                return std::unexpected(std::move(owned.error()));
            }
            ReminderNotice notice{std::move(key),   event.id, event.calendar_id,       event.title,
                                  occurrence.start, trigger,  reminder.minutes_before, event_meeting_url(event)};
            groups[{event.uid, occurrence.start, reminder.minutes_before}].push_back(
                DueEventNotice{std::move(notice), event.uid});
        }
    }

    std::vector<DueEventNotice> kept;
    for (auto& [identity, members] : groups) {
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return a.notice.event_id < b.notice.event_id; });
        std::optional<DateTime> snoozed_until;
        bool dismissed = false;
        bool any_row = false;
        std::optional<store::ReminderState> candidate_row;
        for (std::size_t i = 0; i < members.size(); ++i) {
            auto state = to_core(store::read_reminder_state(store, members[i].notice.key));
            if (!state) return std::unexpected(std::move(state.error()));
            if (i == 0) candidate_row = *state;
            if (!*state) continue;
            any_row = true;
            dismissed = dismissed || (*state)->dismissed;
            if ((*state)->snoozed_until && (!snoozed_until || *(*state)->snoozed_until > *snoozed_until)) {
                snoozed_until = (*state)->snoozed_until;
            }
        }
        if (members.size() > 1 && any_row) {
            const store::ReminderState merged{snoozed_until, dismissed};
            // A snooze or dismissal made under one copy's key follows the group to its candidate.
            if (!candidate_row || *candidate_row != merged) {
                auto saved = to_core(
                    store::save_reminder_state(store, clock, members.front().notice.key, snoozed_until, dismissed));
                if (!saved) return std::unexpected(std::move(saved.error()));
            }
        }
        if (dismissed) continue;
        if (!include_upcoming && snoozed_until && *snoozed_until > now) continue;
        kept.push_back(std::move(members.front()));
    }
    std::sort(kept.begin(), kept.end(), by_trigger_then_key);
    if (kept.size() > kMaxReminderNotices) kept.resize(kMaxReminderNotices);
    return kept;
}

std::vector<std::vector<ReminderNotice>> group_by_occurrence(std::vector<DueEventNotice> notices) {
    std::map<std::pair<std::string, DateTime>, std::vector<ReminderNotice>> by_occurrence;
    for (auto& due : notices) {
        by_occurrence[{std::move(due.uid), due.notice.start}].push_back(std::move(due.notice));
    }
    std::vector<std::vector<ReminderNotice>> groups;
    for (auto& [occurrence, members] : by_occurrence) {
        std::sort(members.begin(), members.end(), [](const ReminderNotice& a, const ReminderNotice& b) {
            return std::tie(a.trigger, a.key) < std::tie(b.trigger, b.key);
        });
        groups.push_back(std::move(members));
    }
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return std::tie(a.front().trigger, a.front().key) < std::tie(b.front().trigger, b.front().key);
    });
    return groups;
}

}  // namespace reminders

rt::Awaitable<std::expected<std::vector<ReminderNotice>, CoreError>> compute_due_event_reminders(
    const Core& core, bool include_upcoming) {
    const contracts::Clock& clock = core.timers().clock();
    auto task = core.run_storage(
        [&clock, include_upcoming](store::Store& store) -> std::expected<std::vector<ReminderNotice>, CoreError> {
            auto due = reminders::compute_due_events(store, clock, include_upcoming);
            if (!due) return std::unexpected(std::move(due.error()));
            std::vector<ReminderNotice> out;
            out.reserve(due->size());
            for (auto& notice : *due) out.push_back(std::move(notice.notice));
            return out;
        });
    co_return co_await std::move(task);
}

rt::Awaitable<std::expected<std::vector<std::vector<ReminderNotice>>, CoreError>> list_due_event_reminders(
    const Core& core, bool include_upcoming) {
    const contracts::Clock& clock = core.timers().clock();
    auto task = core.run_storage(
        [&clock,
         include_upcoming](store::Store& store) -> std::expected<std::vector<std::vector<ReminderNotice>>, CoreError> {
            auto due = reminders::compute_due_events(store, clock, include_upcoming);
            if (!due) return std::unexpected(std::move(due.error()));
            return reminders::group_by_occurrence(std::move(*due));
        });
    co_return co_await std::move(task);
}

rt::Awaitable<std::expected<std::vector<std::string>, CoreError>> find_due_event_reminder(const Core& core,
                                                                                          std::string key) {
    auto listing = list_due_event_reminders(core, true);
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    for (const auto& group : *listed) {
        const bool holds =
            std::any_of(group.begin(), group.end(), [&](const auto& notice) { return notice.key == key; });
        if (!holds) continue;
        std::vector<std::string> keys;
        for (const auto& notice : group) keys.push_back(notice.key);
        co_return keys;
    }
    co_return std::vector<std::string>{std::move(key)};
}

}  // namespace quillpost::core
