// Rules against their expected occurrences, worked out by hand from the expansion rules of RFC 5545 section
// 3.3.10, in several zones; and the property that any window of a series holds exactly the occurrences of the
// whole series that fall inside it.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../src/date_text.hpp"
#include "../src/recurrence_rule.hpp"
#include "quillpost/ical/recurrence.hpp"
#include "test_support.hpp"

namespace quillpost::ical {
namespace recurrence_table_test {

using testing::calendar;
using testing::failure_of;
using testing::utc;

// Daylight time in the north and in the south, a fixed offset with a half hour, and UTC. The same
// local times are expected in all of them, so a rule has to be expanded in wall time and turned
// into instants afterwards.
const char* const kZones[] = {"UTC", "America/New_York", "Europe/Berlin", "Australia/Sydney", "Asia/Kolkata"};

// One rule with its complete result. The times are local, so a single row serves all the zones.
struct RuleCase {
    const char* what;
    const char* dtstart;  // local, in each zone; 8 characters for a DATE
    const char* rule;
    // Local times of the occurrences, all of them (the range ends in `last_year`).
    std::vector<std::string> expected;
    // The range ends on 31 December of this year. A series that goes further needs its own value,
    // as the leap days up to 2032 do; otherwise the window cuts off the end of the list.
    int last_year = 2030;
};

// Built once, on first use, and shared by the two tests that walk it. Every row begins with
// DTSTART, even where the rule does not generate it, and COUNT includes it: "hourly at 7 from an
// afternoon start" has COUNT=3 and gives 14:30 and then two times at 07:30. Where a rule can never
// match, DTSTART is all that remains, and the expansion still has to come to an end.
const std::vector<RuleCase>& rule_cases() {
    // BYSETPOS picks from the sorted set of one period: of the hours 9, 12, 15 and 18, positions 2
    // and -1 keep 12:00 and 18:00. INTERVAL runs on from DTSTART and does not restart each day.
    // Five-hour steps from 01:00 on 2 January reach 02:00 on the 3rd, 03:00 on the 4th and 01:00
    // again only on the 7th. Seven-minute steps from 09:00 miss 09:00 the next day, because 1440
    // is not a multiple of 7; the first step in the quarter hour is 1442 minutes on, at 09:02.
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

// Eight characters make an all-day start, anything else a local time with a TZID. A DATE line
// names no zone, so for those rows the zone reaches the event only through the second argument of
// normalize_event_ical.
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

// Goes back from an instant to the text form the table uses. For a DATE the time of day is floored
// away, so the instant must fall on the expected day in that zone and not merely in UTC.
std::string local_text(const Instant& instant, const Zone& zone, bool date_only) {
    date::local_seconds local = to_local(instant, zone);
    return date_only ? format_basic_date(date::floor<date::days>(local)) : format_basic_date_time(local, false);
}

// Keeps the order of the expansion, so comparing the result also checks that occurrences come out
// in order.
std::vector<Instant> starts_of(const std::vector<EventOccurrence>& occurrences) {
    std::vector<Instant> starts;
    for (const EventOccurrence& o : occurrences) starts.push_back(o.start);
    return starts;
}

// The window opens on 1 January 2023, before the earliest DTSTART in the table, 28 February 2023,
// so each series is seen from its first occurrence.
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
        // One zone from each hemisphere, so that their clock changes run in opposite directions
        // through the year.
        for (const char* zone_name : {"America/New_York", "Australia/Sydney"}) {
            SCOPED_TRACE(std::string(c.what) + " in " + zone_name);
            NormalizedCalendar cal = read_case(c, zone_name);
            auto whole = expand_recurrence(cal, utc(2023, 1, 1), utc(c.last_year, 12, 31), 65535);
            ASSERT_TRUE(whole.has_value()) << failure_of(whole);
            std::vector<Instant> starts = starts_of(*whole);
            for (std::size_t i = 0; i < starts.size(); ++i) {
                // Windows include their start and exclude their end. One second is therefore
                // enough to find an occurrence that starts at the window's start, and the gap
                // window below can end exactly at the next start without holding it.
                Instant after = Instant::from_unix(starts[i].unix_seconds() + 1);
                auto one = expand_recurrence(cal, starts[i], after, 10);
                ASSERT_TRUE(one.has_value()) << failure_of(one);
                // An all-day occurrence the day before may still be running.
                ASSERT_FALSE(one->empty());
                // An occurrence still running from the day before starts earlier, so the one
                // looked for comes last.
                EXPECT_EQ(starts_of(*one).back(), starts[i]);
                // A window also returns what is still running, so the gap opens only once the
                // occurrence has ended. All-day occurrences on neighbouring days, such as 30 and
                // 31 January, leave no gap, and the condition below skips them.
                Instant gap_start = std::max(after, (*whole)[i].end);
                if (i + 1 < starts.size() && gap_start < starts[i + 1]) {
                    auto between = expand_recurrence(cal, gap_start, starts[i + 1], 10);
                    ASSERT_TRUE(between.has_value()) << failure_of(between);
                    EXPECT_TRUE(between->empty());
                }
            }
            if (starts.size() > 1) {
                // With five starts this is the one at index 2, and the window must return the last
                // three. COUNT still has to be counted from DTSTART: counted from the start of the
                // window, it would let the series run on too long.
                Instant middle = starts[starts.size() / 2];
                auto tail = expand_recurrence(cal, middle, utc(c.last_year, 12, 31), 65535);
                ASSERT_TRUE(tail.has_value()) << failure_of(tail);
                EXPECT_EQ(starts_of(*tail),
                          std::vector<Instant>(starts.begin() + static_cast<long>(starts.size() / 2), starts.end()));
            }
        }
    }
}

// Expands the given property lines as a single event. The lines must end in CRLF, because
// END:VEVENT is appended directly. A failed expansion is recorded and gives an empty vector.
std::vector<Instant> expand_text(const std::string& lines, const Instant& from, const Instant& to) {
    auto cal = testing::normalized(calendar("BEGIN:VEVENT\r\nUID:x\r\n" + lines + "END:VEVENT\r\n"));
    auto occurrences = expand_recurrence(cal, from, to, 65535);
    EXPECT_TRUE(occurrences.has_value()) << failure_of(occurrences);
    return occurrences ? starts_of(*occurrences) : std::vector<Instant>{};
}

// A week belongs to the year that holds most of its days, so a yearly rule can give dates outside
// its calendar year. Week 1 of 2015 begins on Monday 29 December 2014, and its Tuesday is the
// 30th. 2015 has 53 weeks, so -1 and -2 mean weeks 53 and 52, with Tuesdays on 29 and 22 December.
// The Tuesday of week 1 of 2017 is 3 January, after UNTIL.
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
    // The first six dates, up to 7 January 2014, lie before the window; the seventh, 16 December
    // 2014, is the first inside it. It belongs to the weeks counted from the end of 2014, so the
    // window must not lose a year that is already under way.
    EXPECT_EQ(window, std::vector<Instant>(whole.begin() + 6, whole.end()));
}

// Comparing wall times would get both cases wrong. In March UNTIL is 03:15 New York time, and the
// written 02:30 would seem to come before it. In November UNTIL is the second 01:30 of the night,
// and 01:45 would seem to come after it.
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

// In New York 02:30 on 10 March becomes 03:30 at -04:00, or 07:30Z, the same UTC time as the day
// before at -05:00. The day after, 02:30 exists again and is 06:30Z, so the shift must not carry
// over.
TEST(RecurrenceTable, SkippedAndRepeatedWallTimes) {
    // A skipped time moves forward by the gap; a repeated one is its first instant.
    EXPECT_EQ(expand_text("DTSTART;TZID=America/New_York:20240309T023000\r\nRRULE:FREQ=DAILY;COUNT=3\r\n",
                          utc(2024, 1, 1), utc(2025, 1, 1)),
              (std::vector<Instant>{utc(2024, 3, 9, 7, 30), utc(2024, 3, 10, 7, 30), utc(2024, 3, 11, 6, 30)}));
    // 02:30 comes twice on 27 October: at 00:30Z, still at +02:00, and at 01:30Z. The first is
    // expected, and the next day is at +01:00.
    EXPECT_EQ(expand_text("DTSTART;TZID=Europe/Berlin:20241026T023000\r\nRRULE:FREQ=DAILY;COUNT=3\r\n", utc(2024, 1, 1),
                          utc(2025, 1, 1)),
              (std::vector<Instant>{utc(2024, 10, 26, 0, 30), utc(2024, 10, 27, 0, 30), utc(2024, 10, 28, 1, 30)}));
}

// A series is the written wall time repeated; only the day whose time the clocks skip moves (RFC 5545 section
// 3.3.5), and an override written at the wall time replaces its slot.
TEST(RecurrenceTable, SeriesStartingInAGapRepeatTheWrittenTime) {
    struct Case {
        const char* what;
        std::string lines;
        std::vector<Instant> starts;
        // In the order of starts. An identity names the time the slot really falls on, so a first
        // slot written as 02:30 in the gap is called 03:30, while the later ones keep 02:30.
        std::vector<std::string> identities;
    };
    // Lord Howe's clocks move by half an hour: 02:15 on 6 October 2024 becomes 02:45 at +11:00,
    // which is 15:45Z on the 5th. From the next day on, 02:15 at +11:00 is 15:15Z. A gap taken to
    // be a full hour would miss the first of these.
    const Case cases[] = {
        {"New York, an hour skipped",
         "DTSTART;TZID=America/New_York:20240310T023000\r\nRRULE:FREQ=DAILY;COUNT=3\r\n",
         {utc(2024, 3, 10, 7, 30), utc(2024, 3, 11, 6, 30), utc(2024, 3, 12, 6, 30)},
         {"RECURRENCE-ID;TZID=America/New_York:20240310T033000", "RECURRENCE-ID;TZID=America/New_York:20240311T023000",
          "RECURRENCE-ID;TZID=America/New_York:20240312T023000"}},
        {"Lord Howe, half an hour skipped",
         "DTSTART;TZID=Australia/Lord_Howe:20241006T021500\r\nRRULE:FREQ=DAILY;COUNT=3\r\n",
         {utc(2024, 10, 5, 15, 45), utc(2024, 10, 6, 15, 15), utc(2024, 10, 7, 15, 15)},
         {"RECURRENCE-ID;TZID=Australia/Lord_Howe:20241006T024500",
          "RECURRENCE-ID;TZID=Australia/Lord_Howe:20241007T021500",
          "RECURRENCE-ID;TZID=Australia/Lord_Howe:20241008T021500"}},
        {"New York, weekly, a window far from the start",
         "DTSTART;TZID=America/New_York:20240310T023000\r\nRRULE:FREQ=WEEKLY\r\n",
         {utc(2024, 3, 17, 6, 30), utc(2024, 3, 24, 6, 30)},
         {"RECURRENCE-ID;TZID=America/New_York:20240317T023000",
          "RECURRENCE-ID;TZID=America/New_York:20240324T023000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cal = testing::normalized(calendar("BEGIN:VEVENT\r\nUID:g\r\n" + c.lines + "END:VEVENT\r\n"));
        // The number of starts selects the window, so a new case with exactly two starts gets the
        // short one as well. That window leaves out the start in the gap, and the endless weekly
        // series must still show 02:30 there, not the shifted 03:30.
        Instant from = c.starts.size() == 2 ? utc(2024, 3, 15) : utc(2024, 1, 1);
        Instant to = c.starts.size() == 2 ? utc(2024, 3, 25) : utc(2025, 1, 1);
        auto occurrences = expand_recurrence(cal, from, to, 100);
        ASSERT_TRUE(occurrences.has_value()) << failure_of(occurrences);
        EXPECT_EQ(starts_of(*occurrences), c.starts);
        std::vector<std::string> identities;
        for (const EventOccurrence& o : *occurrences) identities.push_back(o.recurrence_id.value_or("-"));
        EXPECT_EQ(identities, c.identities);
    }

    // The override names the slot of 11 March by the written 02:30. Had the series kept the 03:30
    // of its first day, the override would match no slot, and its day would not be replaced.
    auto moved = testing::normalized(
        calendar("BEGIN:VEVENT\r\nUID:g\r\nDTSTART;TZID=America/New_York:20240310T023000\r\n"
                 "RRULE:FREQ=DAILY;COUNT=3\r\nEND:VEVENT\r\n"
                 "BEGIN:VEVENT\r\nUID:g\r\nSUMMARY:moved\r\nRECURRENCE-ID;TZID=America/New_York:20240311T023000\r\n"
                 "DTSTART;TZID=America/New_York:20240311T150000\r\nEND:VEVENT\r\n"));
    auto occurrences = expand_recurrence(moved, utc(2024, 1, 1), utc(2025, 1, 1), 100);
    ASSERT_TRUE(occurrences.has_value()) << failure_of(occurrences);
    // The override's 15:00 at -04:00 is 19:00Z and takes the place of 06:30Z, so there are still
    // three occurrences.
    EXPECT_EQ(starts_of(*occurrences),
              (std::vector<Instant>{utc(2024, 3, 10, 7, 30), utc(2024, 3, 11, 19), utc(2024, 3, 12, 6, 30)}));
    EXPECT_EQ((*occurrences)[1].title, "moved");
}

// A DATE start has no time of day: BYHOUR, BYMINUTE and BYSECOND mean nothing (RFC 5545 section 3.3.10).
TEST(RecurrenceTable, DateStartsIgnoreTimeOfDayParts) {
    struct Case {
        const char* rule;
        std::vector<Instant> starts;
    };
    // If BYHOUR=9,17 counted, each day would come twice and COUNT would run out too early. In the
    // last case 18 October 2024 is a Friday: BYSETPOS=-1 picks the Saturdays, the 19th and the
    // 26th, and DTSTART is the first of the three although the rule does not pick it. The second
    // case also has a part name in lower case.
    const Case cases[] = {
        {"FREQ=DAILY;BYHOUR=9,17;COUNT=3", {utc(2024, 10, 18), utc(2024, 10, 19), utc(2024, 10, 20)}},
        {"byminute=0,30;FREQ=DAILY;BYSECOND=5;COUNT=2", {utc(2024, 10, 18), utc(2024, 10, 19)}},
        {"FREQ=WEEKLY;BYDAY=FR,SA;BYHOUR=8;BYSETPOS=-1;COUNT=3",
         {utc(2024, 10, 18), utc(2024, 10, 19), utc(2024, 10, 26)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        auto cal = testing::normalized(calendar("BEGIN:VEVENT\r\nUID:d\r\nDTSTART;VALUE=DATE:20241018\r\nRRULE:" +
                                                std::string(c.rule) + "\r\nEND:VEVENT\r\n"));
        auto occurrences = expand_recurrence(cal, utc(2024, 1, 1), utc(2025, 1, 1), 100);
        ASSERT_TRUE(occurrences.has_value()) << failure_of(occurrences);
        EXPECT_EQ(starts_of(*occurrences), c.starts);
        // A set drops duplicates, so equal sizes mean that no two occurrences share an identity.
        std::set<std::string> identities;
        for (const EventOccurrence& o : *occurrences) identities.insert(o.recurrence_id.value_or("-"));
        EXPECT_EQ(identities.size(), c.starts.size());
    }
}

// An RDATE period lasts its own length (RFC 5545 section 3.8.5.3); plain dates last the event's.
TEST(RecurrenceTable, RdatePeriodsLastTheirOwnLength) {
    // The event itself lasts one hour, while the periods last three hours, three hours and a day,
    // given once by an end and otherwise by a duration. The plain RDATE at the end has no length
    // of its own and takes the hour.
    auto cal =
        testing::normalized(calendar("BEGIN:VEVENT\r\nUID:p\r\nDTSTART:20240310T100000Z\r\nDTEND:20240310T110000Z\r\n"
                                     "RDATE;VALUE=PERIOD:20240312T010000Z/20240312T040000Z,20240314T100000Z/PT3H\r\n"
                                     "RDATE;TZID=Europe/Berlin;VALUE=PERIOD:20240330T120000/P1D\r\n"
                                     "RDATE:20240316T100000Z\r\nEND:VEVENT\r\n"));
    struct Case {
        const char* what;
        Instant from;
        Instant to;
        std::vector<std::pair<Instant, Instant>> spans;
    };
    // P1D keeps the wall time: from 12:00 at +01:00, or 11:00Z, to 12:00 the next day at +02:00,
    // or 10:00Z. The last window opens at 03:00Z, two hours into the period that began at 01:00Z.
    // Looking back only by the event's own hour would miss that period, so the search has to allow
    // for the longest one.
    const Case cases[] = {
        {"the whole month",
         utc(2024, 3, 1),
         utc(2024, 4, 1),
         {{utc(2024, 3, 10, 10), utc(2024, 3, 10, 11)},
          {utc(2024, 3, 12, 1), utc(2024, 3, 12, 4)},
          {utc(2024, 3, 14, 10), utc(2024, 3, 14, 13)},
          {utc(2024, 3, 16, 10), utc(2024, 3, 16, 11)},
          // A day across the change to summer time is 23 hours long.
          {utc(2024, 3, 30, 11), utc(2024, 3, 31, 10)}}},
        {"a window inside a long period",
         utc(2024, 3, 14, 12),
         utc(2024, 3, 14, 12, 30),
         {{utc(2024, 3, 14, 10), utc(2024, 3, 14, 13)}}},
        {"a window after the event's length",
         utc(2024, 3, 12, 3),
         utc(2024, 3, 12, 5),
         {{utc(2024, 3, 12, 1), utc(2024, 3, 12, 4)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto occurrences = expand_recurrence(cal, c.from, c.to, 100);
        ASSERT_TRUE(occurrences.has_value()) << failure_of(occurrences);
        std::vector<std::pair<Instant, Instant>> spans;
        for (const EventOccurrence& o : *occurrences) spans.emplace_back(o.start, o.end);
        EXPECT_EQ(spans, c.spans);
    }
}

// 09:00 in New York is 13:00Z with daylight time and would be 14:00Z without it. 10:00 in Sydney
// at +11:00 is 23:00Z on the day before and would be 00:00Z at +10:00. In Berlin, noon moves from
// 11:00Z to 10:00Z on the day of the change.
TEST(RecurrenceTable, TimesPast2037FollowTheZoneRules) {
    // New York keeps daylight time in July, Sydney in January, for every year.
    EXPECT_EQ(
        expand_text("DTSTART;TZID=America/New_York:20370701T090000\r\nRRULE:FREQ=YEARLY;COUNT=4\r\n", utc(2037, 1, 1),
                    utc(2041, 1, 1)),
        (std::vector<Instant>{utc(2037, 7, 1, 13), utc(2038, 7, 1, 13), utc(2039, 7, 1, 13), utc(2040, 7, 1, 13)}));
    EXPECT_EQ(expand_text("DTSTART;TZID=Australia/Sydney:20400115T100000\r\nRRULE:FREQ=YEARLY;INTERVAL=30\r\n",
                          utc(2039, 1, 1), utc(2101, 1, 1)),
              (std::vector<Instant>{utc(2040, 1, 14, 23), utc(2070, 1, 14, 23), utc(2100, 1, 14, 23)}));
    // A window far from a daily series' start, in the years after the last listed transition.
    std::vector<Instant> far = expand_text("DTSTART;TZID=Europe/Berlin:20240101T120000\r\nRRULE:FREQ=DAILY\r\n",
                                           utc(2300, 3, 24), utc(2300, 3, 27));
    // Summer time starts on the last Sunday of March, the 25th in 2300.
    EXPECT_EQ(far, (std::vector<Instant>{utc(2300, 3, 24, 11), utc(2300, 3, 25, 10), utc(2300, 3, 26, 10)}));
}

// A rule that repeats a part, lacks FREQ, names another calendar scale, or holds a zero,
// out-of-range or malformed value is rejected as a whole; no part of it is used on its own.
TEST(RecurrenceTable, RulesThatCannotBeReadOrComputed) {
    for (const char* rule : {"FREQ=DAILY;COUNT=2;COUNT=3", "FREQ=DAILY;INTERVAL=0", "FREQ=WEEKLY;BYDAY=0MO",
                             "FREQ=MONTHLY;BYMONTHDAY=32", "FREQ=YEARLY;BYMONTH=13", "FREQ=DAILY;RSCALE=HEBREW",
                             "COUNT=3", "FREQ=DAILY;BYSETPOS=0", "FREQ=DAILY;UNTIL=2024"}) {
        EXPECT_FALSE(RecurrenceRule::parse(rule)) << rule;
    }
    auto lower = RecurrenceRule::parse("freq=weekly;byday=mo,we;wkst=su");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->frequency, Frequency::Weekly);
    // Weekdays are numbered from Sunday as 0. The rule above is all lower case, so names and
    // values are both read without regard to case.
    EXPECT_EQ(lower->week_start, 0U);
    // A COUNT the series cannot reach by the end of the window ends nothing in it; counting one that it can
    // reach, second by second, is more work than any answer may cost.
    auto cal = testing::normalized(calendar(
        "BEGIN:VEVENT\r\nUID:c\r\nDTSTART:20240101T000000Z\r\nRRULE:FREQ=SECONDLY;COUNT=4000000000\r\nEND:VEVENT\r\n"));
    // Four thousand million seconds last about 126 years, into 2150. At the start of 2100 the
    // COUNT cannot have run out, so the three seconds are answered without counting. A window in
    // 2200 lies beyond that point, and there the count would matter.
    auto unreached = expand_recurrence(cal, utc(2100, 1, 1), utc(2100, 1, 1, 0, 0, 3), 10);
    ASSERT_TRUE(unreached.has_value()) << failure_of(unreached);
    EXPECT_EQ(unreached->size(), 3u);
    EXPECT_EQ(failure_of(expand_recurrence(cal, utc(2200, 1, 1), utc(2200, 1, 2), 10)),
              "Protocol: Recurrence rule needs too much work to expand");
}

// Rules giving many times a day with a large COUNT: the answer for a window far from the start costs what the
// window holds, not what lies before it; where the COUNT runs out is found by counting whole periods.
TEST(RecurrenceTable, DenseRulesWithACountAnswerFarWindows) {
    // Names every hour and every minute of a day. The minute list comes from a lambda called on
    // the spot, which puts a comma before each number but the first.
    const std::string every_second =
        "BYHOUR=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23;BYMINUTE=" + [] {
            std::string list;
            for (int i = 0; i < 60; ++i) list += (i ? "," : "") + std::to_string(i);
            return list;
        }();
    // Reuses the list 0 to 59 for the seconds by cutting it out after "BYMINUTE=", which is nine
    // characters long. This works only while BYMINUTE is the last part of the string above.
    const std::string seconds = every_second.substr(every_second.find("BYMINUTE=") + 9);
    // Matches every second of a day, 86400 occurrences for each day the frequency part lets
    // through.
    const std::string dense = every_second + ";BYSECOND=" + seconds;
    struct Case {
        const char* what;
        std::string rule;
        Instant from;
        std::size_t expected;  // occurrences in one minute from `from`
    };
    // 10^9 is 11574 days of 86400 seconds and 6400 seconds more. The last day is therefore 9
    // September 2055, and it ends after 1 hour, 46 minutes and 40 seconds. The minute from 01:46
    // holds seconds 0 to 39, which makes 40. In the monthly cases DTSTART is at midnight on 1
    // January and not picked by the rule, yet it uses up one of the 191, so 190 months remain.
    const Case cases[] = {
        {"daily, a minute in 2026", "FREQ=DAILY;COUNT=1000000000;" + dense, utc(2026, 6, 1, 12), 60},
        {"daily, a minute in 2030", "FREQ=DAILY;COUNT=1000000000;" + dense, utc(2030, 6, 1, 12), 60},
        {"yearly, a minute in 9000", "FREQ=YEARLY;COUNT=1000000000;" + dense, utc(9000, 1, 1, 12), 60},
        // 10^9 seconds end on 2055-09-09T01:46:39Z, counted day by day.
        {"daily, the minute the count runs out", "FREQ=DAILY;COUNT=1000000000;" + dense, utc(2055, 9, 9, 1, 46), 40},
        {"daily, a minute after the count ran out", "FREQ=DAILY;COUNT=1000000000;" + dense, utc(2060, 1, 1), 0},
        // DTSTART and then the last second of 190 months: January 2024 to October 2039.
        {"monthly with BYSETPOS, the last month of the count",
         "FREQ=MONTHLY;BYMONTHDAY=-1;BYSETPOS=-1;COUNT=191;BYHOUR=23;BYMINUTE=59;BYSECOND=" + seconds,
         utc(2039, 10, 31, 23, 59), 1},
        {"monthly with BYSETPOS, the month after",
         "FREQ=MONTHLY;BYMONTHDAY=-1;BYSETPOS=-1;COUNT=191;BYHOUR=23;BYMINUTE=59;BYSECOND=" + seconds,
         utc(2039, 11, 30, 23, 59), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cal = testing::normalized(calendar(
            "BEGIN:VEVENT\r\nUID:dense\r\nDTSTART:20240101T000000Z\r\nRRULE:" + c.rule + "\r\nEND:VEVENT\r\n"));
        // The window is exactly one minute, so a rule that fires every second gives 60 occurrences
        // while its COUNT lasts.
        auto occurrences = expand_recurrence(cal, c.from, Instant::from_unix(c.from.unix_seconds() + 60), 100);
        ASSERT_TRUE(occurrences.has_value()) << failure_of(occurrences);
        EXPECT_EQ(occurrences->size(), c.expected);
    }
}

}  // namespace recurrence_table_test
}  // namespace quillpost::ical
