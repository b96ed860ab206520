#include <gtest/gtest.h>

#include "calendar_support.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/reminders.hpp"
#include "quillpost/core/tasks.hpp"
#include "quillpost/store/reminders/reminder_states.hpp"
#include "quillpost/store/tasks/task_records.hpp"

namespace quillpost::core::testing {
namespace reminders_test {

std::chrono::system_clock::time_point wall(std::string_view rfc3339) {
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(at(rfc3339).to_sys());
}

struct ReminderFixture : CoreFixture {
    ReminderFixture() {
        clock.set_wall(wall("2024-03-01T00:00:00Z"));
        started();
        calendar = local_calendar(store());
    }

    contracts::EventDetail event(LocalId in, std::string_view title, std::string_view start, std::vector<int> offsets,
                                 std::string token, std::string_view location = "") {
        auto draft = new_draft(in, title, at(start), DateTime::from_unix(at(start).unix_seconds() + 1800), token);
        draft.location = std::string(location);
        for (int offset : offsets) draft.reminders.push_back(contracts::Reminder{offset, std::nullopt});
        auto saved = await(upsert_event(*core, draft, false));
        EXPECT_TRUE(saved) << (saved ? "" : saved.error().message);
        return saved ? *saved : contracts::EventDetail{};
    }

    std::vector<ReminderNotice> due(bool upcoming = false) {
        auto notices = await(compute_due_event_reminders(*core, upcoming));
        EXPECT_TRUE(notices) << (notices ? "" : notices.error().message);
        return notices.value_or(std::vector<ReminderNotice>{});
    }

    LocalId calendar;
};

TEST(EventRemindersTest, KeysFollowTheStoredTimeForm) {
    const std::string whole = "42:2025-03-10T08:30:00+00:00:15";
    EXPECT_EQ(event_reminder_key(LocalId(42), at("2025-03-10T08:30:00Z"), 15),
              contracts::fingerprint_to_hex(contracts::Fingerprint::of(whole)));
    const std::string fraction = "42:2025-03-10T08:30:00.500+00:00:-15";
    EXPECT_EQ(event_reminder_key(LocalId(42), at("2025-03-10T08:30:00.5Z"), -15),
              contracts::fingerprint_to_hex(contracts::Fingerprint::of(fraction)));
    EXPECT_EQ(
        task_reminder_key(LocalId(7), at("2025-03-10T08:00:00Z")),
        contracts::fingerprint_to_hex(contracts::Fingerprint::of(std::string("task:7:2025-03-10T08:00:00+00:00"))));
}

TEST(EventRemindersTest, DueFromTriggerForSevenDays) {
    ReminderFixture f;
    const auto saved = f.event(f.calendar, "Planning", "2024-03-10T09:00:00Z", {15, 10081, -30}, "reminder-token-001");
    struct Case {
        std::string now;
        bool upcoming;
        std::vector<std::int32_t> offsets;
    };
    for (const Case& c : std::vector<Case>{{"2024-03-10T08:44:59Z", false, {}},
                                           {"2024-03-10T08:45:00Z", false, {15}},
                                           {"2024-03-10T09:30:00Z", false, {15, -30}},
                                           {"2024-03-17T08:45:00Z", false, {15, -30}},
                                           {"2024-03-17T08:45:01Z", false, {-30}},
                                           {"2024-03-08T10:00:00Z", false, {}},
                                           {"2024-03-08T10:00:00Z", true, {15, -30}}}) {
        f.clock.set_wall(wall(c.now));
        std::vector<std::int32_t> offsets;
        for (const auto& notice : f.due(c.upcoming)) {
            offsets.push_back(notice.minutes_before);
            EXPECT_EQ(notice.event_id, saved.event.id);
            EXPECT_EQ(notice.key,
                      event_reminder_key(saved.event.id, at("2024-03-10T09:00:00Z"), notice.minutes_before));
        }
        EXPECT_EQ(offsets, c.offsets) << c.now << (c.upcoming ? " upcoming" : "");
    }
}

// One unreadable or unexpandable appointment anywhere, or more calendars than one listing takes, must not silence
// the reminders of every other appointment.
TEST(EventRemindersTest, BadRecordsElsewhereDoNotSilenceReminders) {
    ReminderFixture f;
    const auto good = f.event(f.calendar, "Dentist", "2024-03-10T09:00:00Z", {30}, "reminder-token-002");
    const LocalId account = add_account(f.store(), contracts::AccountKind::Gmail, "me@example.org");
    const LocalId other = add_calendar(f.store(), account, "Other");
    const std::string master =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//"
        "EN\r\nBEGIN:VEVENT\r\nUID:split\r\nDTSTAMP:20240301T000000Z\r\n"
        "DTSTART:20240309T100000Z\r\nDTEND:20240309T110000Z\r\nRRULE:FREQ=DAILY;COUNT=5\r\nSUMMARY:Daily\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\nDESCRIPTION:x\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:"
        "VCALENDAR\r\n";
    store_resource(f.store(), other, master);
    insert_raw_event(f.store(), other, "split", "20240310T100000Z",
                     "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:split\r\n"
                     "DTSTAMP:20240301T000000Z\r\nRECURRENCE-ID:20240310T100000Z\r\nDTSTART:20240310T150000Z\r\n"
                     "DTEND:20240310T160000Z\r\nSUMMARY:Later\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    insert_raw_event(f.store(), other, "broken", std::nullopt, "not a calendar at all");
    for (int i = 0; i < 300; ++i) add_calendar(f.store(), account, "Extra " + std::to_string(i));

    f.clock.set_wall(wall("2024-03-10T08:40:00Z"));
    // The views leave out what cannot be read, the series' own record shown ...
    auto views = f.await(list_event_instances(*f.core, at("2024-03-01T00:00:00Z"), at("2024-03-31T00:00:00Z"),
                                              std::vector<LocalId>{other}));
    ASSERT_TRUE(views) << views.error().message;
    EXPECT_EQ(views->size(), 5u);
    // ... and the reminders go on without it too: the series' own record still reminds, its orphaned
    // occurrence record and the unreadable one are left out.
    const auto notices = f.due();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].title, "Daily");
    EXPECT_EQ(notices[0].start, at("2024-03-09T10:00:00Z"));
    EXPECT_EQ(notices[1].event_id, good.event.id);
    EXPECT_EQ(notices[1].title, "Dentist");
    auto collected = f.await(collect_due_reminders(*f.core, false, ical::Zone::utc()));
    ASSERT_TRUE(collected) << collected.error().message;
    ASSERT_EQ(collected->size(), 2u);
    EXPECT_EQ(collected->back().source_id, good.event.id);
}

// The same meeting in two calendars reminds once; a snooze or dismissal of either copy holds for both.
TEST(EventRemindersTest, CopiesInTwoCalendarsRemindOnce) {
    ReminderFixture f;
    const LocalId account = add_account(f.store(), contracts::AccountKind::Gmail, "me@example.org");
    const LocalId other = add_calendar(f.store(), account, "Other");
    const std::string meeting =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:shared-meeting\r\n"
        "DTSTAMP:20240301T000000Z\r\nDTSTART:20240310T090000Z\r\nDTEND:20240310T100000Z\r\nSUMMARY:Board\r\n"
        "LOCATION: \t\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:x\r\nEND:VALARM\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    const auto first = store_resource(f.store(), f.calendar, meeting);
    const auto second = store_resource(f.store(), other, meeting);
    ASSERT_LT(first.id, second.id);
    f.clock.set_wall(wall("2024-03-10T08:50:00Z"));
    auto notices = f.due();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].event_id, first.id);

    // A snooze kept under the other copy's key hides the group and moves to the candidate's key.
    const std::string other_key = event_reminder_key(second.id, at("2024-03-10T09:00:00Z"), 15);
    ASSERT_TRUE(store::save_reminder_state(f.store(), f.clock, other_key, at("2024-03-10T09:05:00Z"), false));
    EXPECT_TRUE(f.due().empty());
    EXPECT_EQ(f.due(true).size(), 1u);
    auto candidate = store::read_reminder_state(f.store(), notices[0].key);
    ASSERT_TRUE(candidate && *candidate);
    EXPECT_EQ((*candidate)->snoozed_until, std::optional<DateTime>(at("2024-03-10T09:05:00Z")));
    f.clock.set_wall(wall("2024-03-10T09:05:00Z"));
    ASSERT_EQ(f.due().size(), 1u);

    // The notifier's entry: a blank location is none, the end follows the event's length.
    auto collected = f.await(collect_due_reminders(*f.core, false, ical::Zone::utc()));
    ASSERT_TRUE(collected);
    ASSERT_EQ(collected->size(), 1u);
    const DueReminder& entry = collected->front();
    EXPECT_FALSE(entry.location);
    EXPECT_EQ(entry.generation, "2024-03-10T09:05:00+00:00");
    EXPECT_EQ(entry.when, at("2024-03-10T09:05:00Z"));
    EXPECT_EQ(entry.end, std::optional<DateTime>(at("2024-03-10T10:00:00Z")));
    const std::string action = R"([[")" + f.core->local_account_id().to_string() + R"(",")" + first.remote.remote_id +
                               R"(","shared-meeting"],")" + entry.key + R"(","2024-03-10T09:05:00+00:00"])";
    EXPECT_EQ(entry.action_key, contracts::fingerprint_to_hex(contracts::Fingerprint::of(action)));
    auto claimed =
        store::claim_reminder_notification(f.store(), f.clock, entry.key, entry.generation, entry.action_key);
    ASSERT_TRUE(claimed);
    EXPECT_TRUE(*claimed);

    // Dismissing through the upper-case form of the key dismisses the group.
    std::string upper = notices[0].key;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(f.await(dismiss_event_reminder(*f.core, upper)));
    EXPECT_TRUE(f.due().empty());
    EXPECT_TRUE(f.due(true).empty());
}

TEST(EventRemindersTest, SnoozeAndDismissChecks) {
    ReminderFixture f;
    const auto saved = f.event(f.calendar, "Call", "2024-03-10T09:00:00Z", {30, 15}, "reminder-token-003");
    f.clock.set_wall(wall("2024-03-10T08:50:00Z"));
    const std::string good(64, 'a');
    struct Case {
        std::string key;
        std::uint16_t minutes;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{{std::string(63, 'a'), 10, "Invalid reminder key"},
                                           {std::string(65, 'a'), 10, "Invalid reminder key"},
                                           {std::string(63, 'a') + "g", 0, "Invalid reminder key"},
                                           {good, 0, "Choose a snooze between 1 minute and 1 day"},
                                           {good, 1441, "Choose a snooze between 1 minute and 1 day"}}) {
        EXPECT_EQ(f.await(snooze_event_reminder(*f.core, c.key, c.minutes)).error().message, c.message) << c.key;
        EXPECT_EQ(f.await(snooze_task_reminder(*f.core, c.key, c.minutes)).error().message, c.message) << c.key;
    }
    EXPECT_TRUE(f.await(snooze_task_reminder(*f.core, good, 1440)));

    // Both reminders of the occurrence are one group: snoozing one snoozes both.
    auto groups = f.await(list_due_event_reminders(*f.core, false));
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    ASSERT_EQ(groups->front().size(), 2u);
    EXPECT_EQ(groups->front()[0].minutes_before, 30);
    auto keys = f.await(find_due_event_reminder(*f.core, groups->front()[1].key));
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, (std::vector<std::string>{groups->front()[0].key, groups->front()[1].key}));
    EXPECT_EQ(*f.await(find_due_event_reminder(*f.core, good)), std::vector<std::string>{good});
    ASSERT_TRUE(f.await(snooze_event_reminder(*f.core, groups->front()[1].key, 10)));
    EXPECT_TRUE(f.due().empty());
    f.clock.set_wall(wall("2024-03-10T09:00:00Z"));
    EXPECT_EQ(f.due().size(), 2u);
    (void)saved;
}

TEST(TaskRemindersTest, DateOnlyTasksRemindAtNineLocalTime) {
    ReminderFixture f;
    auto lists = store::tasks::list_task_list_records(f.store());
    ASSERT_TRUE(lists && !lists->empty());
    const LocalId list = lists->front().id;
    const auto amsterdam = *ical::Zone::find("Europe/Amsterdam");
    auto add = [&](std::string title, contracts::TaskDate due, contracts::TaskStatus status, std::string token) {
        contracts::TaskDraft draft;
        draft.list_id = list;
        draft.creation_token = std::move(token);
        draft.title = std::move(title);
        draft.due = std::move(due);
        draft.status = status;
        draft.percent_complete = status == contracts::TaskStatus::Completed ? 100 : 0;
        auto saved = f.await(upsert_task(*f.core, draft));
        EXPECT_TRUE(saved) << (saved ? "" : saved.error().message);
        return saved ? saved->task.id : LocalId();
    };
    const LocalId dated =
        add("Taxes", contracts::TaskDateDay{"2024-03-11"}, contracts::TaskStatus::NeedsAction, "task-token-000001");
    add("Done", contracts::TaskDateDay{"2024-03-11"}, contracts::TaskStatus::Completed, "task-token-000002");
    const LocalId instant = add("Call back", contracts::TaskDateInstant{at("2024-03-11T07:30:00Z")},
                                contracts::TaskStatus::InProgress, "task-token-000004");

    auto due_titles = [&](std::string_view now, bool upcoming) {
        f.clock.set_wall(wall(now));
        std::vector<LocalId> ids;
        auto notices = f.await(list_due_task_reminders(*f.core, upcoming, amsterdam));
        EXPECT_TRUE(notices);
        for (const auto& notice : notices.value_or(std::vector<TaskReminderNotice>{})) ids.push_back(notice.task_id);
        return ids;
    };
    // 09:00 in Amsterdam on 11 March is 08:00 UTC.
    EXPECT_EQ(due_titles("2024-03-11T07:29:59Z", false), std::vector<LocalId>{});
    EXPECT_EQ(due_titles("2024-03-11T07:59:59Z", false), std::vector<LocalId>{instant});
    EXPECT_EQ(due_titles("2024-03-11T08:00:00Z", false), (std::vector<LocalId>{instant, dated}));
    EXPECT_EQ(due_titles("2024-03-18T08:00:00Z", false), std::vector<LocalId>{dated});
    EXPECT_EQ(due_titles("2024-03-18T08:00:01Z", false), std::vector<LocalId>{});
    EXPECT_EQ(due_titles("2024-03-09T07:59:59Z", true), (std::vector<LocalId>{instant}));
    EXPECT_EQ(due_titles("2024-03-09T08:00:00Z", true), (std::vector<LocalId>{instant, dated}));

    // A snoozed task reminder comes back when its snooze ends; a dismissed one never does.
    const std::string key = task_reminder_key(dated, at("2024-03-11T08:00:00Z"));
    f.clock.set_wall(wall("2024-03-11T08:00:00Z"));
    ASSERT_TRUE(f.await(snooze_task_reminder(*f.core, key, 15)));
    EXPECT_EQ(due_titles("2024-03-11T08:14:59Z", false), std::vector<LocalId>{instant});
    EXPECT_EQ(due_titles("2024-03-11T08:15:00Z", false), (std::vector<LocalId>{instant, dated}));
    ASSERT_TRUE(f.await(dismiss_task_reminder(*f.core, key)));
    EXPECT_EQ(due_titles("2024-03-11T08:15:00Z", true), std::vector<LocalId>{instant});
}

TEST(TaskRemindersTest, DueInstantsAroundClockChanges) {
    const auto amsterdam = *ical::Zone::find("Europe/Amsterdam");
    const auto apia = *ical::Zone::find("Pacific/Apia");
    EXPECT_EQ(task_due_instant(contracts::TaskDateDay{"2024-03-31"}, amsterdam),
              std::optional<DateTime>(at("2024-03-31T07:00:00Z")));
    EXPECT_EQ(task_due_instant(contracts::TaskDateDay{"2024-02-29"}, ical::Zone::utc()),
              std::optional<DateTime>(at("2024-02-29T09:00:00Z")));
    EXPECT_FALSE(task_due_instant(contracts::TaskDateDay{"2023-02-29"}, ical::Zone::utc()));
    EXPECT_FALSE(task_due_instant(contracts::TaskDateDay{"20240229"}, ical::Zone::utc()));
    // Samoa skipped 30 December 2011 entirely, its 09:00 with it.
    EXPECT_FALSE(task_due_instant(contracts::TaskDateDay{"2011-12-30"}, apia));
}

}  // namespace reminders_test
}  // namespace quillpost::core::testing
