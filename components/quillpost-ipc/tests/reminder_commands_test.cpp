/*
 * Exercises the reminder commands for appointments and tasks end to end: list what is due, snooze
 * it, move the clock, list again, dismiss. The key in a listing is what ties the steps together,
 * since snooze and dismiss take nothing else to find the reminder. Outcomes are read both from the
 * commands' answers and from the reminder_states table. Each test has its own PimFixture, whose
 * clock stands still until the test advances it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>

#include "pim_fixture.hpp"

namespace quillpost::ipc {
namespace reminder_commands_test {

using contracts::LocalId;
using testing::at;
using testing::core_error;
using testing::json_of;
using testing::kNull;
using testing::refuses_argument;
using testing::size_of;
using testing::text_at;

// The parameter is an unsigned char because std::toupper is undefined for negative values, which a
// plain char may hold.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The clock stands at 2026-01-05T12:00:00Z: an appointment at 12:04 with reminders 15 and 5 minutes before has
// both due, one at 11:49 and one at 11:59.
void add_reminded_event(testing::PimFixture& f) {
    // The 5-minute reminder is listed before the 15-minute one, so a listing that took the first
    // entry instead of the earliest trigger would give 11:59 and be caught.
    const std::string event = R"({"calendar_id":")" + std::to_string(f.local_calendar().value()) +
                              R"(","title":"Call","description":"","location":"","start":"2026-01-05T12:04:00Z",)"
                              R"("end":"2026-01-05T12:30:00Z","all_day":false,"attendees":[],)"
                              R"("reminders":[{"minutes_before":5,"description":null},)"
                              R"({"minutes_before":15,"description":null}],"status":"Confirmed",)"
                              R"("transparency":"Busy","attachments":[],"creation_token":"reminded-event-0001"})";
    // A failed ASSERT leaves this helper but not the calling test, which then stops at its own
    // check of the number of due notices.
    ASSERT_TRUE(f.call("events.upsert", R"({"event":)" + event + R"(,"sendInvites":false})").resolved);
}

// One notice per occurrence, the earliest trigger; a snooze given in upper case silences the whole occurrence
// until it runs out; a dismissal for good.
TEST(ReminderCommands, AppointmentRemindersAreListedSnoozedAndDismissedPerOccurrence) {
    testing::PimFixture f;
    add_reminded_event(f);
    auto due = f.value("events.reminders_due", "{}");
    ASSERT_EQ(size_of(due), 1u);
    EXPECT_EQ(text_at(due, {std::size_t{0}, "title"}), "Call");
    EXPECT_EQ(text_at(due, {std::size_t{0}, "start"}), "2026-01-05T12:04:00Z");
    // 12:04 less 15 minutes is 11:49, so minutes_before must be 15 as well: both values come from
    // the same reminder.
    EXPECT_EQ(text_at(due, {std::size_t{0}, "trigger"}), "2026-01-05T11:49:00Z");
    EXPECT_EQ(json_of(at(due, {std::size_t{0}, "minutes_before"})), "15");
    EXPECT_TRUE(at(due, {std::size_t{0}, "meeting_url"}).is_null());
    const std::string key = text_at(due, {std::size_t{0}, "key"});
    // The length is asserted before the key is reused, because text_at gives a placeholder text
    // when the member is missing.
    ASSERT_EQ(key.size(), 64u);

    EXPECT_EQ(f.call("events.reminder_snooze", R"({"key":")" + upper(key) + R"(","minutes":10})"), kNull);
    // Two rows, one for each reminder of the occurrence. Were just the 11:49 one silenced, the one
    // at 11:59 would still be due and the listing below would not be empty.
    EXPECT_EQ(f.number("SELECT count(*) FROM reminder_states WHERE dismissed=0 AND snoozed_until IS NOT NULL"), 2);
    EXPECT_EQ(f.call("events.reminders_due", "{}"), (Answer{true, "[]"}));
    // Eleven minutes pass the ten-minute snooze. It is then 12:11, after the appointment's start
    // but before its end at 12:30, and the notice is still expected.
    f.clock.advance(std::chrono::minutes(11));
    due = f.value("events.reminders_due", "{}");
    ASSERT_EQ(size_of(due), 1u) << "listed again once the snooze has run out";
    EXPECT_EQ(text_at(due, {std::size_t{0}, "key"}), key);

    EXPECT_EQ(f.call("events.reminder_dismiss", R"({"key":")" + key + R"("})"), kNull);
    EXPECT_EQ(f.number("SELECT count(*) FROM reminder_states WHERE dismissed=1"), 2);
    EXPECT_EQ(f.call("events.reminders_due", "{}"), (Answer{true, "[]"}));
}

TEST(ReminderCommands, KeysAndSnoozeLengthsAreCheckedKeyFirst) {
    testing::PimFixture f;
    const std::string good(64, 'a');
    const Answer bad_key = core_error("Protocol", "Invalid reminder key");
    const Answer bad_length = core_error("Protocol", "Choose a snooze between 1 minute and 1 day");
    struct Case {
        std::string key;
        int minutes;
        Answer expected;
    };
    // The row with both a bad key and 0 minutes fixes the order of the checks: the key's error
    // wins. 1441 is one minute over a day, while 1 and 1440 are the accepted ends of the range.
    // The letter g has the right length beside it but is no hexadecimal digit.
    const Case cases[] = {
        {std::string(63, 'a'), 10, bad_key},
        {std::string(65, 'a'), 10, bad_key},
        {std::string(63, 'a') + "g", 10, bad_key},
        {std::string(63, 'a') + "g", 0, bad_key},
        {good, 0, bad_length},
        {good, 1441, bad_length},
        {good, 1, kNull},
        {std::string(64, 'B'), 1440, kNull},
    };
    // Both families run the same rows against one store, so the second pass writes to keys that
    // already exist and must still answer null.
    for (const std::string_view prefix : {"events", "tasks"}) {
        for (const auto& c : cases) {
            EXPECT_EQ(f.call(std::string(prefix) + ".reminder_snooze",
                             R"({"key":")" + c.key + R"(","minutes":)" + std::to_string(c.minutes) + "}"),
                      c.expected)
                << prefix << " " << c.key << " " << c.minutes;
        }
        EXPECT_EQ(f.call(std::string(prefix) + ".reminder_dismiss", R"({"key":")" + std::string(64, 'g') + R"("})"),
                  bad_key);
        EXPECT_EQ(f.call(std::string(prefix) + ".reminder_dismiss", R"({"key":")" + std::string(64, 'c') + R"("})"),
                  kNull);
        // A missing key and a number as key are refused while the arguments are read, before the
        // key's form is looked at.
        for (const std::string_view args : {R"({"minutes":5})", R"({"key":5,"minutes":5})"}) {
            EXPECT_TRUE(refuses_argument(f.call(std::string(prefix) + ".reminder_snooze", args), "key",
                                         std::string(prefix) + ".reminder_snooze"));
        }
        // The argument reader takes whole numbers up to 65535. That is why 1441 above gets the
        // snooze-length error, whereas 65536 is refused as an argument.
        for (const std::string_view minutes : {"-1", "65536", "\"5\"", "1.5"}) {
            EXPECT_TRUE(refuses_argument(f.call(std::string(prefix) + ".reminder_snooze",
                                                R"({"key":")" + good + R"(","minutes":)" + std::string(minutes) + "}"),
                                         "minutes", std::string(prefix) + ".reminder_snooze"));
        }
        EXPECT_TRUE(refuses_argument(f.call(std::string(prefix) + ".reminder_dismiss", "{}"), "key",
                                     std::string(prefix) + ".reminder_dismiss"));
    }
    // A key that is not due is written alone, in lower case (the case the listings give keys in), so both command
    // families wrote the same three rows.
    EXPECT_EQ(f.number("SELECT count(*) FROM reminder_states"), 3);
    // The key was sent as 64 capital B's by both families; one lower-case row shows that they met
    // in the same entry.
    EXPECT_EQ(f.number("SELECT count(*) FROM reminder_states WHERE key=?1", {std::string(64, 'b')}), 1);
}

TEST(ReminderCommands, TaskRemindersAreListedAndDismissed) {
    testing::PimFixture f;
    EXPECT_EQ(f.call("tasks.reminders_due", "{}"), (Answer{true, "[]"}));
    const auto lists = f.value("tasklists.list", "{}");
    const std::string list = text_at(lists, {std::size_t{0}, "id"});
    // Due at 11:30, half an hour before the fixture's clock, so the reminder is due as soon as the
    // task is saved.
    const std::string draft = R"({"list_id":")" + list +
                              R"(","creation_token":"task-reminder-0001","title":"Pay rent","description":"",)"
                              R"("due":{"Instant":"2026-01-05T11:30:00Z"},"status":"NeedsAction",)"
                              R"("percent_complete":0,"priority":0})";
    const auto saved = f.value("tasks.upsert", R"({"draft":)" + draft + "}");
    auto due = f.value("tasks.reminders_due", "{}");
    ASSERT_EQ(size_of(due), 1u);
    EXPECT_EQ(text_at(due, {std::size_t{0}, "task_id"}), text_at(saved, {"task", "id"}));
    EXPECT_EQ(text_at(due, {std::size_t{0}, "list_id"}), list);
    EXPECT_EQ(text_at(due, {std::size_t{0}, "title"}), "Pay rent");
    EXPECT_EQ(text_at(due, {std::size_t{0}, "due"}), "2026-01-05T11:30:00Z");
    const std::string key = text_at(due, {std::size_t{0}, "key"});
    EXPECT_EQ(f.call("tasks.reminder_snooze", R"({"key":")" + key + R"(","minutes":5})"), kNull);
    EXPECT_EQ(f.call("tasks.reminders_due", "{}"), (Answer{true, "[]"}));
    // Six minutes pass the five-minute snooze. The task must be listed again before the dismissal,
    // or the empty listing at the end would prove nothing.
    f.clock.advance(std::chrono::minutes(6));
    EXPECT_EQ(size_of(f.value("tasks.reminders_due", "{}")), 1u);
    EXPECT_EQ(f.call("tasks.reminder_dismiss", R"({"key":")" + key + R"("})"), kNull);
    EXPECT_EQ(f.call("tasks.reminders_due", "{}"), (Answer{true, "[]"}));
}

}  // namespace reminder_commands_test
}  // namespace quillpost::ipc
