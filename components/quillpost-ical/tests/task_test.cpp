/*
 * These tests feed calendar text to parse_task_ical and check either the fields of the task it
 * returns or the exact wording of its refusal. Small inputs come from task(), which wraps property
 * lines in a minimal calendar, while the first test reads a fixture from disk. Refusals go through
 * failure_of, so one string comparison covers both the error variant and its message. The tests
 * share no state and can run in any order.
 */
#include "quillpost/ical/task.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quillpost/ical/event.hpp"
#include "test_support.hpp"

namespace quillpost::ical {
namespace task_test {

using testing::describe;
using testing::failure_of;
using testing::read_fixture;

// The given lines go straight in front of END:VTODO, so each must bring its own CRLF; without it,
// the last property and the END line would run together. An empty argument gives a task with
// nothing but a UID.
std::string task(const std::string& lines) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:t1\r\n" + lines + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

// Throws when the date is absent or holds a whole day instead of an instant, so a date of the
// wrong kind fails the test instead of being compared.
Instant instant_of(const std::optional<contracts::TaskDate>& date) {
    return std::get<contracts::TaskDateInstant>(date.value()).value;
}

TEST(ParseTaskIcal, ReadsATaskWithZonesAndAlarm) {
    auto read = parse_task_ical(read_fixture("task_in_process.ics"));
    ASSERT_TRUE(read.has_value()) << describe(read.error());
    EXPECT_EQ(read->uid, "20070313T123432Z-456553@example.com");
    EXPECT_EQ(read->title, "Submit Quebec Income Tax Return for 2006");
    EXPECT_EQ(read->description, "Forms are in the, second drawer");
    EXPECT_EQ(instant_of(read->start), Instant::from_unix(1175410800));  // 2007-04-01T07:00:00Z
    EXPECT_EQ(instant_of(read->due), Instant::from_unix(1178031600));    // 2007-05-01T15:00:00Z
    EXPECT_EQ(read->tz, "Europe/Berlin");                                // from DUE, Windows name mapped
    EXPECT_EQ(read->status, contracts::TaskStatus::InProgress);
    EXPECT_EQ(read->percent_complete, 40);
    EXPECT_EQ(read->priority, 1);
    EXPECT_FALSE(read->completed_at.has_value());
}

TEST(ParseTaskIcal, ReadsDatesAndStatuses) {
    // The zone stands on an all-day DUE and DTSTART has none. 1706774400 is 08:00 UTC on 1
    // February 2024; had the Asia/Tokyo zone of DUE been lent to DTSTART, the instant would be
    // nine hours earlier. The due day is 29 February of a leap year, so it also shows that a real
    // leap day passes.
    auto dated =
        parse_task_ical(task("DUE;TZID=Asia/Tokyo;VALUE=DATE:20240229\r\nDTSTART:20240201T080000\r\n"
                             "STATUS:COMPLETED\r\nPERCENT-COMPLETE:40\r\nCOMPLETED:20240301T101500Z\r\n"));
    ASSERT_TRUE(dated.has_value()) << describe(dated.error());
    EXPECT_EQ(std::get<contracts::TaskDateDay>(dated->due.value()).value, "2024-02-29");
    EXPECT_EQ(dated->tz, "Asia/Tokyo");
    EXPECT_EQ(instant_of(dated->start), Instant::from_unix(1706774400));  // floating, read as UTC
    EXPECT_EQ(dated->status, contracts::TaskStatus::Completed);
    // A completed status overrides the 40 written in the text.
    EXPECT_EQ(dated->percent_complete, 100);
    EXPECT_EQ(dated->completed_at, Instant::from_unix(1709288100));
    // A missing SUMMARY is not an error and leaves the title empty.
    EXPECT_EQ(dated->title, "");

    // With no DUE in the text the zone is taken from DTSTART, and a missing percentage reads as 0.
    auto plain = parse_task_ical(task("STATUS:IN-PROCESS\r\nDTSTART;TZID=Europe/Paris:20240201T080000\r\n"));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->percent_complete, 0);
    EXPECT_EQ(plain->tz, "Europe/Paris");
    EXPECT_FALSE(plain->due.has_value());
    // A task without a STATUS line counts as one that still needs action.
    EXPECT_EQ(parse_task_ical(task(""))->status, contracts::TaskStatus::NeedsAction);
    EXPECT_EQ(parse_task_ical(task("STATUS:CANCELLED\r\n"))->status, contracts::TaskStatus::Cancelled);
    // 9 and 100 are the highest values accepted; the table in the next test holds 10 and 101, one
    // step past each.
    EXPECT_EQ(parse_task_ical(task("PRIORITY:9\r\nPERCENT-COMPLETE:100\r\n"))->priority, 9);
}

TEST(ParseTaskIcal, RefusesBadValues) {
    // Status names are matched with their case, so lower-case completed is refused. Numbers fail
    // in two ways: 101 is read and then found out of range, while 300 is already refused as a
    // number, as are a sign, a trailing space or a fraction. 30 February has the form of a date
    // but does not exist, and gets a different message from a timestamp whose form is wrong, such
    // as one without seconds.
    const std::pair<const char*, const char*> cases[] = {
        {"STATUS:completed\r\n", "Protocol: Invalid task status"},
        {"STATUS:DONE\r\n", "Protocol: Invalid task status"},
        {"PERCENT-COMPLETE:101\r\n", "Protocol: Task number outside range"},
        {"PERCENT-COMPLETE:300\r\n", "Protocol: Invalid task number"},
        {"PERCENT-COMPLETE:-5\r\n", "Protocol: Invalid task number"},
        {"PERCENT-COMPLETE:+\r\n", "Protocol: Invalid task number"},
        {"PERCENT-COMPLETE:5 \r\n", "Protocol: Invalid task number"},
        {"PERCENT-COMPLETE:00000000000000000000000000000000000000000000000000050\r\n", ""},
        {"PRIORITY:10\r\n", "Protocol: Task number outside range"},
        {"PRIORITY:1.5\r\n", "Protocol: Invalid task number"},
        {"DUE;VALUE=DATE:20240230\r\n", "Protocol: Invalid task date"},
        {"DUE;TZID=Nowhere:20240201T080000\r\n", "Protocol: Unsupported iCalendar timezone"},
        {"DUE:20240201T0800\r\n", "Protocol: Invalid iCalendar date or timestamp"},
        {"COMPLETED:yesterday\r\n", "Protocol: Invalid iCalendar date or timestamp"},
    };
    for (const auto& [lines, expected] : cases) {
        auto read = parse_task_ical(task(lines));
        // An entry with no failure text must parse. Its long run of leading zeros may not count as
        // an overflow, so the percentage has to come out as 50.
        if (*expected == '\0') {
            ASSERT_TRUE(read.has_value()) << lines;
            EXPECT_EQ(read->percent_complete, 50);
        } else {
            EXPECT_EQ(failure_of(read), expected) << lines;
        }
    }
    EXPECT_EQ(failure_of(parse_task_ical("BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nEND:VTODO\r\nEND:VCALENDAR\r\n")),
              "Protocol: Task UID is required");
}

TEST(ParseTaskIcal, ChecksShapeAndLimits) {
    // Trailing spaces pad the text to an exact size. Subtracting base.size() makes the first input
    // exactly kMaxCalendarResourceBytes long, which is still accepted; one more space is refused,
    // and the error reports the limit, not the size of the input.
    std::string base = task("");
    EXPECT_TRUE(parse_task_ical(base + std::string(kMaxCalendarResourceBytes - base.size(), ' ')).has_value());
    EXPECT_EQ(failure_of(parse_task_ical(base + std::string(kMaxCalendarResourceBytes - base.size() + 1, ' '))),
              "TooLarge: 4194304");

    // The level count includes VCALENDAR and VTODO, which is why both loops start at 2: nested(16,
    // ...) adds 14 X-DEEP components and nested(17, ...) adds 15.
    auto nested = [](int levels, const char* begin) {
        std::string text = "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:1\r\n";
        for (int i = 2; i < levels; ++i) text += std::string(begin) + "X-DEEP\r\n";
        for (int i = 2; i < levels; ++i) text += "END:X-DEEP\r\n";
        return text + "END:VTODO\r\nEND:VCALENDAR\r\n";
    };
    // The lower-case spelling must count towards the depth as well, or a deep calendar could pass
    // the limit merely by changing the case of its BEGIN lines.
    for (const char* begin : {"BEGIN:", "begin:"}) {
        EXPECT_TRUE(parse_task_ical(nested(16, begin)).has_value()) << begin;
        EXPECT_EQ(failure_of(parse_task_ical(nested(17, begin))), "Protocol: Task nesting exceeds limits") << begin;
    }
    // The limit is on depth, not on the number of components: 5000 alarms side by side never go
    // below the third level and are accepted.
    std::string many = "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:1\r\n";
    for (int i = 0; i < 5000; ++i) many += "BEGIN:VALARM\r\nEND:VALARM\r\n";
    EXPECT_TRUE(parse_task_ical(many + "END:VTODO\r\nEND:VCALENDAR\r\n").has_value());

    // An END with nothing open is a nesting error, while a component left open, a missing
    // END:VCALENDAR or a balanced VTODO outside any VCALENDAR makes the calendar incomplete.
    // Well-formed calendars are refused as unsupported when they hold no VTODO, two of them, or a
    // VTODO beside a VEVENT.
    const std::pair<std::string, const char*> cases[] = {
        {"END:VCALENDAR\r\n" + base, "Protocol: Invalid task nesting"},
        {base + "BEGIN:X\r\n", "Protocol: Incomplete task calendar"},
        {base.substr(0, base.find("END:VCALENDAR")), "Protocol: Incomplete task calendar"},
        {"BEGIN:VTODO\r\nUID:1\r\nEND:VTODO\r\n", "Protocol: Incomplete task calendar"},
        {"BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID;:1\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
         "Protocol: Invalid task calendar"},
        {"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "Unsupported: One VTODO per resource"},
        {"BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:1\r\nEND:VTODO\r\nBEGIN:VTODO\r\nUID:2\r\nEND:VTODO\r\n"
         "END:VCALENDAR\r\n",
         "Unsupported: One VTODO per resource"},
        {"BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:1\r\nEND:VTODO\r\nBEGIN:VEVENT\r\nUID:2\r\nEND:VEVENT\r\n"
         "END:VCALENDAR\r\n",
         "Unsupported: One VTODO per resource"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(failure_of(parse_task_ical(text)), expected) << text;
}

TEST(ParseTaskIcal, LeavesEmbeddedZonesUnresolved) {
    // Only events get their embedded zone definitions resolved; a task naming one is refused.
    std::string text =
        "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:Custom UTC\r\nBEGIN:STANDARD\r\nDTSTART:16010101T000000\r\n"
        "TZOFFSETFROM:+0000\r\nTZOFFSETTO:+0000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\nBEGIN:VTODO\r\nUID:1\r\n"
        "DUE;TZID=Custom UTC:20240101T100000\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
    // This is the same message an unknown name such as Nowhere gets, so the definition earlier in
    // the same text makes no difference.
    EXPECT_EQ(failure_of(parse_task_ical(text)), "Protocol: Unsupported iCalendar timezone");
}

}  // namespace task_test
}  // namespace quillpost::ical
