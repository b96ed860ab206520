// Rules against their expected occurrences, worked out by hand from the expansion rules of RFC 5545 section
// 3.3.10, in several zones; and the property that any window of a series holds exactly the occurrences of the
// whole series that fall inside it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/date_text.hpp"
#include "../src/recurrence_rule.hpp"
#include "quillpost/ical/recurrence.hpp"
#include "test_support.hpp"

namespace quillpost::ical {
namespace {

using testing::calendar;
using testing::failure_of;
using testing::utc;

const char* const kZones[] = {"UTC", "America/New_York", "Europe/Berlin", "Australia/Sydney", "Asia/Kolkata"};

struct RuleCase {
    const char* what;
    const char* dtstart;  // local, in each zone; 8 characters for a DATE
    const char* rule;
    // Local times of the occurrences, all of them (the range ends in `last_year`).
    std::vector<std::string> expected;
    int last_year = 2030;
};

const std::vector<RuleCase>& rule_cases() {
    static const std::vector<RuleCase> cases = {
        {"last of Monday, Wednesday, Friday each week",
         "20240105T090000",
         "FREQ=WEEKLY;BYDAY=MO,WE,FR;BYSETPOS=-1;COUNT=6",
         {"20240105T090000", "20240112T090000", "20240119T090000", "20240126T090000", "20240202T090000",
          "20240209T090000"}},
        {"first and last weekday of the month",
         "20240101T090000",
         "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1,-1;COUNT=6",
         {"20240101T090000", "20240131T090000", "20240201T090000", "20240229T090000", "20240301T090000",
          "20240329T090000"}},
        {"second and last hour of a day's list",
         "20240102T090000",
         "FREQ=DAILY;BYHOUR=9,12,15,18;BYSETPOS=2,-1;COUNT=5",
         {"20240102T090000", "20240102T120000", "20240102T180000", "20240103T120000", "20240103T180000"}},
        {"yearly on the 28th fires every month",
         "20240128T090000",
         "FREQ=YEARLY;BYMONTHDAY=28;COUNT=4",
         {"20240128T090000", "20240228T090000", "20240328T090000", "20240428T090000"}},
        {"daily on the last two days of the month, all-day",
         "20240130",
         "FREQ=DAILY;BYMONTHDAY=-1,-2;COUNT=5",
         {"20240130", "20240131", "20240228", "20240229", "20240330"}},
        {"yearly on the last day of February",
         "20230228",
         "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1;COUNT=3",
         {"20230228", "20240229", "20250228"}},
        {"a weekday named twice counts once",
         "20240101T090000",
         "FREQ=WEEKLY;BYDAY=MO,MO,TU;COUNT=4",
         {"20240101T090000", "20240102T090000", "20240108T090000", "20240109T090000"}},
        {"every Friday and the first Friday",
         "20240105T090000",
         "FREQ=MONTHLY;BYDAY=1FR,FR;COUNT=3",
         {"20240105T090000", "20240112T090000", "20240119T090000"}},
        {"Monday of ISO week 1",
         "20240101T090000",
         "FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO;COUNT=3",
         {"20240101T090000", "20241230T090000", "20251229T090000"}},
        {"Sunday-start weeks 1 and last",
         "20231231T090000",
         "FREQ=YEARLY;BYWEEKNO=1,-1;BYDAY=SU;WKST=SU;COUNT=4",
         // Sunday weeks: week 1 of 2024 starts on 31 December 2023, week 1 of 2025 on 29 December 2024, so the
         // last week of 2024 starts on 22 December; the last week of 2025 starts on 28 December.
         {"20231231T090000", "20241222T090000", "20241229T090000", "20251228T090000"}},
        {"half hours of each hour",
         "20240102T090000",
         "FREQ=HOURLY;BYMINUTE=0,30;COUNT=5",
         {"20240102T090000", "20240102T093000", "20240102T100000", "20240102T103000", "20240102T110000"}},
        {"every fifth hour, only early in the day",
         "20240102T010000",
         "FREQ=HOURLY;INTERVAL=5;BYHOUR=1,2,3;COUNT=5",
         {"20240102T010000", "20240103T020000", "20240104T030000", "20240107T010000", "20240108T020000"}},
        {"every 20 seconds in the first minute of an hour",
         "20240102T090000",
         "FREQ=SECONDLY;INTERVAL=20;BYMINUTE=0;COUNT=4",
         {"20240102T090000", "20240102T090020", "20240102T090040", "20240102T100000"}},
        {"every 7 minutes in a quarter hour",
         "20240102T090000",
         "FREQ=MINUTELY;INTERVAL=7;BYHOUR=9;BYMINUTE=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14;COUNT=4",
         {"20240102T090000", "20240102T090700", "20240102T091400", "20240103T090200"}},
        {"hourly on Tuesdays at 9 and 10",
         "20240102T090000",
         "FREQ=HOURLY;BYDAY=TU;BYHOUR=9,10;COUNT=4",
         {"20240102T090000", "20240102T100000", "20240109T090000", "20240109T100000"}},
        {"hourly on days counted from the end of the year",
         "20240102T000000",
         "FREQ=HOURLY;COUNT=4;BYYEARDAY=-365,-266,-166,-1",
         {"20240102T000000", "20240102T010000", "20240102T020000", "20240102T030000"}},
        {"hourly on 30 February never fires after DTSTART",
         "20240201T000000",
         "FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=30",
         {"20240201T000000"}},
        {"daily on 31 April never fires after DTSTART",
         "20240101T080000",
         "FREQ=DAILY;BYMONTH=4;BYMONTHDAY=31;COUNT=3",
         {"20240101T080000"}},
        {"odd minutes of an even-minute series never come",
         "20240101T000000",
         "FREQ=MINUTELY;INTERVAL=2;BYMINUTE=1",
         {"20240101T000000"}},
        {"hourly at 7 from an afternoon start",
         "20240102T143000",
         "FREQ=HOURLY;BYHOUR=7;COUNT=3",
         {"20240102T143000", "20240103T073000", "20240104T073000"}},
        {"positions beyond a one-date month never fire",
         "20240106T080000",
         "FREQ=MONTHLY;BYSETPOS=-3,-2;COUNT=28",
         {"20240106T080000"}},
        {"29 February every fourth year",
         "20240229T120000",
         "FREQ=YEARLY;COUNT=3",
         {"20240229T120000", "20280229T120000", "20320229T120000"},
         2040},
        {"past 2037",
         "20370701T090000",
         "FREQ=YEARLY;COUNT=4",
         {"20370701T090000", "20380701T090000", "20390701T090000", "20400701T090000"},
         2041},
        {"last Sunday of the month in 2100",
         "21000131T090000",
         "FREQ=MONTHLY;BYDAY=-1SU;COUNT=3",
         {"21000131T090000", "21000228T090000", "21000328T090000"},
         2101},
        {"a DATE UNTIL under a timed start keeps its day",
         "20240101T090000",
         "FREQ=DAILY;UNTIL=20240103",
         {"20240101T090000", "20240102T090000", "20240103T090000"}},
    };
    return cases;
}

NormalizedCalendar read_case(const RuleCase& c, std::string_view zone_name) {
    std::string start = std::string(c.dtstart).size() == 8
                            ? "DTSTART;VALUE=DATE:" + std::string(c.dtstart)
                            : "DTSTART;TZID=" + std::string(zone_name) + ":" + std::string(c.dtstart);
    auto read = normalize_event_ical(
        calendar("BEGIN:VEVENT\r\nUID:t\r\n" + start + "\r\nRRULE:" + c.rule + "\r\nEND:VEVENT\r\n"),
        *Zone::find(zone_name));
    EXPECT_TRUE(read.has_value()) << failure_of(read);
    return *read;
}

std::string local_text(const Instant& instant, const Zone& zone, bool date_only) {
    date::local_seconds local = to_local(instant, zone);
    return date_only ? format_basic_date(date::floor<date::days>(local)) : format_basic_date_time(local, false);
}

std::vector<Instant> starts_of(const std::vector<EventOccurrence>& occurrences) {
    std::vector<Instant> starts;
    for (const EventOccurrence& o : occurrences) starts.push_back(o.start);
    return starts;
}

TEST(RecurrenceTable, RulesGiveTheirOccurrencesInEveryZone) {
    for (const RuleCase& c : rule_cases()) {
        for (const char* zone_name : kZones) {
            SCOPED_TRACE(std::string(c.what) + " in " + zone_name);
            NormalizedCalendar cal = read_case(c, zone_name);
            auto occurrences = expand_recurrence(cal, utc(2023, 1, 1), utc(c.last_year, 12, 31), 65535);
            ASSERT_TRUE(occurrences.has_value()) << failure_of(occurrences);
            std::vector<std::string> got;
            for (const EventOccurrence& o : *occurrences) {
                got.push_back(local_text(o.start, *Zone::find(zone_name), std::string(c.dtstart).size() == 8));
            }
            EXPECT_EQ(got, c.expected);
        }
    }
}

// Every occurrence is found by a window of one second at its start, nothing between two occurrences, and a
// window over the second half of the range holds the second half of the series.
TEST(RecurrenceTable, WindowsHoldWhatTheWholeSeriesHolds) {
    for (const RuleCase& c : rule_cases()) {
        for (const char* zone_name : {"America/New_York", "Australia/Sydney"}) {
            SCOPED_TRACE(std::string(c.what) + " in " + zone_name);
            NormalizedCalendar cal = read_case(c, zone_name);
            auto whole = expand_recurrence(cal, utc(2023, 1, 1), utc(c.last_year, 12, 31), 65535);
            ASSERT_TRUE(whole.has_value()) << failure_of(whole);
            std::vector<Instant> starts = starts_of(*whole);
            for (std::size_t i = 0; i < starts.size(); ++i) {
                Instant after = Instant::from_unix(starts[i].unix_seconds() + 1);
                auto one = expand_recurrence(cal, starts[i], after, 10);
                ASSERT_TRUE(one.has_value()) << failure_of(one);
                // An all-day occurrence the day before may still be running.
                ASSERT_FALSE(one->empty());
                EXPECT_EQ(starts_of(*one).back(), starts[i]);
                Instant gap_start = std::max(after, (*whole)[i].end);
                if (i + 1 < starts.size() && gap_start < starts[i + 1]) {
                    auto between = expand_recurrence(cal, gap_start, starts[i + 1], 10);
                    ASSERT_TRUE(between.has_value()) << failure_of(between);
                    EXPECT_TRUE(between->empty());
                }
            }
            if (starts.size() > 1) {
                Instant middle = starts[starts.size() / 2];
                auto tail = expand_recurrence(cal, middle, utc(c.last_year, 12, 31), 65535);
                ASSERT_TRUE(tail.has_value()) << failure_of(tail);
                EXPECT_EQ(starts_of(*tail), std::vector<Instant>(starts.begin() + static_cast<long>(starts.size() / 2),
                                                                 starts.end()));
            }
        }
    }
}

std::vector<Instant> expand_text(const std::string& lines, const Instant& from, const Instant& to) {
    auto cal = testing::normalized(calendar("BEGIN:VEVENT\r\nUID:x\r\n" + lines + "END:VEVENT\r\n"));
    auto occurrences = expand_recurrence(cal, from, to, 65535);
    EXPECT_TRUE(occurrences.has_value()) << failure_of(occurrences);
    return occurrences ? starts_of(*occurrences) : std::vector<Instant>{};
}

TEST(RecurrenceTable, WeekNumbersAtTheTurnOfTheYear) {
    const std::string lines =
        "DTSTART;TZID=America/New_York:20130101T000000\r\n"
        "RRULE:FREQ=YEARLY;BYWEEKNO=1,2,-1,-2;BYDAY=TU;UNTIL=20170101T000000Z\r\n";
    Zone new_york = *Zone::find("America/New_York");
    std::vector<std::string> expected = {"20130101", "20130108", "20131217", "20131224", "20131231", "20140107",
                                         "20141216", "20141223", "20141230", "20150106", "20151222", "20151229",
                                         "20160105", "20160112", "20161220", "20161227"};
    std::vector<Instant> whole = expand_text(lines, utc(2012, 1, 1), utc(2018, 1, 1));
    std::vector<std::string> got;
    for (const Instant& start : whole) got.push_back(local_text(start, new_york, true));
    EXPECT_EQ(got, expected);
    std::vector<Instant> window = expand_text(lines, utc(2014, 9, 8), utc(2018, 1, 1));
    EXPECT_EQ(window, std::vector<Instant>(whole.begin() + 6, whole.end()));
}

TEST(RecurrenceTable, UntilIsAnInstant) {
    // 02:30 does not exist on 10 March 2024 in New York; read as 03:30 daylight time it is 07:30Z, after UNTIL.
    EXPECT_EQ(expand_text("DTSTART;TZID=America/New_York:20240308T023000\r\n"
                          "RRULE:FREQ=DAILY;UNTIL=20240310T071500Z\r\n",
                          utc(2024, 1, 1), utc(2025, 1, 1)),
              (std::vector<Instant>{utc(2024, 3, 8, 7, 30), utc(2024, 3, 9, 7, 30)}));
    // 01:45 on 3 November is first 05:45Z, before UNTIL, although its wall time is later than UNTIL's.
    EXPECT_EQ(expand_text("DTSTART;TZID=America/New_York:20241101T014500\r\n"
                          "RRULE:FREQ=DAILY;UNTIL=20241103T063000Z\r\n",
                          utc(2024, 1, 1), utc(2025, 1, 1)),
              (std::vector<Instant>{utc(2024, 11, 1, 5, 45), utc(2024, 11, 2, 5, 45), utc(2024, 11, 3, 5, 45)}));
}

TEST(RecurrenceTable, SkippedAndRepeatedWallTimes) {
    // A skipped time moves forward by the gap; a repeated one is its first instant.
    EXPECT_EQ(expand_text("DTSTART;TZID=America/New_York:20240309T023000\r\nRRULE:FREQ=DAILY;COUNT=3\r\n",
                          utc(2024, 1, 1), utc(2025, 1, 1)),
              (std::vector<Instant>{utc(2024, 3, 9, 7, 30), utc(2024, 3, 10, 7, 30), utc(2024, 3, 11, 6, 30)}));
    EXPECT_EQ(expand_text("DTSTART;TZID=Europe/Berlin:20241026T023000\r\nRRULE:FREQ=DAILY;COUNT=3\r\n",
                          utc(2024, 1, 1), utc(2025, 1, 1)),
              (std::vector<Instant>{utc(2024, 10, 26, 0, 30), utc(2024, 10, 27, 0, 30), utc(2024, 10, 28, 1, 30)}));
}

TEST(RecurrenceTable, TimesPast2037FollowTheZoneRules) {
    // New York keeps daylight time in July, Sydney in January, for every year.
    EXPECT_EQ(expand_text("DTSTART;TZID=America/New_York:20370701T090000\r\nRRULE:FREQ=YEARLY;COUNT=4\r\n",
                          utc(2037, 1, 1), utc(2041, 1, 1)),
              (std::vector<Instant>{utc(2037, 7, 1, 13), utc(2038, 7, 1, 13), utc(2039, 7, 1, 13),
                                    utc(2040, 7, 1, 13)}));
    EXPECT_EQ(expand_text("DTSTART;TZID=Australia/Sydney:20400115T100000\r\nRRULE:FREQ=YEARLY;INTERVAL=30\r\n",
                          utc(2039, 1, 1), utc(2101, 1, 1)),
              (std::vector<Instant>{utc(2040, 1, 14, 23), utc(2070, 1, 14, 23), utc(2100, 1, 14, 23)}));
    // A window far from a daily series' start, in the years after the last listed transition.
    std::vector<Instant> far = expand_text(
        "DTSTART;TZID=Europe/Berlin:20240101T120000\r\nRRULE:FREQ=DAILY\r\n", utc(2300, 3, 24), utc(2300, 3, 27));
    // Summer time starts on the last Sunday of March, the 25th in 2300.
    EXPECT_EQ(far, (std::vector<Instant>{utc(2300, 3, 24, 11), utc(2300, 3, 25, 10), utc(2300, 3, 26, 10)}));
}

TEST(RecurrenceTable, RulesThatCannotBeReadOrComputed) {
    for (const char* rule : {"FREQ=DAILY;COUNT=2;COUNT=3", "FREQ=DAILY;INTERVAL=0", "FREQ=WEEKLY;BYDAY=0MO",
                             "FREQ=MONTHLY;BYMONTHDAY=32", "FREQ=YEARLY;BYMONTH=13", "FREQ=DAILY;RSCALE=HEBREW",
                             "COUNT=3", "FREQ=DAILY;BYSETPOS=0", "FREQ=DAILY;UNTIL=2024"}) {
        EXPECT_FALSE(RecurrenceRule::parse(rule)) << rule;
    }
    auto lower = RecurrenceRule::parse("freq=weekly;byday=mo,we;wkst=su");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->frequency, Frequency::Weekly);
    EXPECT_EQ(lower->week_start, 0U);
    // Counting a huge COUNT up to a far range is more work than any answer may cost; no range helps.
    auto cal = testing::normalized(calendar(
        "BEGIN:VEVENT\r\nUID:c\r\nDTSTART:20240101T000000Z\r\nRRULE:FREQ=SECONDLY;COUNT=4000000000\r\nEND:VEVENT\r\n"));
    EXPECT_EQ(failure_of(expand_recurrence(cal, utc(2100, 1, 1), utc(2100, 1, 2), 10)),
              "Protocol: Recurrence rule needs too much work to expand");
}

}  // namespace
}  // namespace quillpost::ical
