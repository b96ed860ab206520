/*
 * Tests the expansion of iCalendar recurrence rules into dated occurrences, and the deletion of
 * one occurrence from a series. The cases build a VEVENT as text, wrap it with calendar(), parse
 * it into a normalized calendar and hand that to expand_recurrence or delete_occurrence_ical
 * together with fixed UTC instants. Results are compared as wall-clock strings, as instants or as
 * whole calendar texts, and refusals by their exact message. The deletion cases feed the edited
 * text back through parsing and expansion, so that the written lines are also shown to have their
 * effect. The cases share only constant data and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/date_text.hpp"
#include "quillpost/ical/recurrence.hpp"
#include "test_support.hpp"

namespace quillpost::ical {
namespace recurrence_test {

using testing::calendar;
using testing::failure_of;
using testing::normalized;
using testing::utc;

// Turns an instant back into the wall time of a zone, in the form the tables use, such as
// 19970902T090000 with no trailing Z. The result of the zone lookup is dereferenced unchecked, so
// the name must be one that Zone::find knows.
std::string local_text(const Instant& instant, std::string_view zone_name) {
    return format_basic_date_time(to_local(instant, *Zone::find(zone_name)), false);
}

// One row of the table. The expansion may yield more dates than expected lists, and only that many
// leading ones are compared; a shorter expansion fails.
struct RfcExample {
    const char* what;
    const char* dtstart;
    const char* rule;
    // Null when the row has no EXDATE; otherwise a wall time that is read in the same zone as
    // dtstart.
    const char* exdate;
    std::vector<std::string> expected;  // the first occurrences, New York wall time
    // Rows with dense rules lower this to stay under the limit of 65535 occurrences. The rule with
    // 24 times a day would give 3772 days x 24 = 90528 dates up to the end of 2007, but only 120 x
    // 24 = 2880 within 1997.
    int last_year = 2007;               // of the expanded range
};

// The recurrence examples of RFC 5545, all in America/New_York; the expected dates are the ones the RFC lists.
const std::vector<RfcExample>& rfc_examples() {
    // Some rows turn on one detail. 5 August 1997 is a Tuesday: with WKST=MO its week runs from
    // the 4th to the 10th and holds Sunday the 10th, while with WKST=SU it runs from the 3rd to
    // the 9th, so the next Sunday is the 17th, two weeks on. Day 100 is 10 April in 1997 but 9
    // April in the leap year 2000. BYMONTHDAY=15,30 has no 30 February, and that missing date uses
    // up none of COUNT=5. The Friday the 13th row starts on a Tuesday, which its EXDATE takes out.
    static const std::vector<RfcExample> examples = {
        {"daily, 10 times",
         "19970902T090000",
         "FREQ=DAILY;COUNT=10",
         nullptr,
         {"19970902T090000", "19970903T090000", "19970904T090000", "19970905T090000", "19970906T090000",
          "19970907T090000", "19970908T090000", "19970909T090000", "19970910T090000", "19970911T090000"}},
        {"every other day",
         "19970902T090000",
         "FREQ=DAILY;INTERVAL=2",
         nullptr,
         {"19970902T090000", "19970904T090000", "19970906T090000", "19970908T090000"}},
        {"every 10 days, 5 times",
         "19970902T090000",
         "FREQ=DAILY;INTERVAL=10;COUNT=5",
         nullptr,
         {"19970902T090000", "19970912T090000", "19970922T090000", "19971002T090000", "19971012T090000"}},
        {"weekly, 10 times",
         "19970902T090000",
         "FREQ=WEEKLY;COUNT=10",
         nullptr,
         {"19970902T090000", "19970909T090000", "19970916T090000", "19970923T090000", "19970930T090000",
          "19971007T090000", "19971014T090000", "19971021T090000", "19971028T090000", "19971104T090000"}},
        {"Tuesday and Thursday for five weeks",
         "19970902T090000",
         "FREQ=WEEKLY;UNTIL=19971007T000000Z;WKST=SU;BYDAY=TU,TH",
         nullptr,
         {"19970902T090000", "19970904T090000", "19970909T090000", "19970911T090000", "19970916T090000",
          "19970918T090000", "19970923T090000", "19970925T090000", "19970930T090000", "19971002T090000"}},
        {"every other week on Tuesday and Thursday, 8 times",
         "19970902T090000",
         "FREQ=WEEKLY;INTERVAL=2;COUNT=8;WKST=SU;BYDAY=TU,TH",
         nullptr,
         {"19970902T090000", "19970904T090000", "19970916T090000", "19970918T090000", "19970930T090000",
          "19971002T090000", "19971014T090000", "19971016T090000"}},
        {"every other week on Monday, Wednesday and Friday",
         "19970901T090000",
         "FREQ=WEEKLY;INTERVAL=2;UNTIL=19971224T000000Z;WKST=SU;BYDAY=MO,WE,FR",
         nullptr,
         {"19970901T090000", "19970903T090000", "19970905T090000", "19970915T090000", "19970917T090000",
          "19970919T090000", "19970929T090000", "19971001T090000", "19971003T090000", "19971013T090000",
          "19971015T090000", "19971017T090000", "19971027T090000", "19971029T090000", "19971031T090000",
          "19971110T090000", "19971112T090000", "19971114T090000", "19971124T090000", "19971126T090000",
          "19971128T090000", "19971208T090000", "19971210T090000", "19971212T090000", "19971222T090000"}},
        {"first Friday, 10 times",
         "19970905T090000",
         "FREQ=MONTHLY;COUNT=10;BYDAY=1FR",
         nullptr,
         {"19970905T090000", "19971003T090000", "19971107T090000", "19971205T090000", "19980102T090000",
          "19980206T090000", "19980306T090000", "19980403T090000", "19980501T090000", "19980605T090000"}},
        {"first Friday until 24 December",
         "19970905T090000",
         "FREQ=MONTHLY;UNTIL=19971224T000000Z;BYDAY=1FR",
         nullptr,
         {"19970905T090000", "19971003T090000", "19971107T090000", "19971205T090000"}},
        {"every other month on the first and last Sunday",
         "19970907T090000",
         "FREQ=MONTHLY;INTERVAL=2;COUNT=10;BYDAY=1SU,-1SU",
         nullptr,
         {"19970907T090000", "19970928T090000", "19971102T090000", "19971130T090000", "19980104T090000",
          "19980125T090000", "19980301T090000", "19980329T090000", "19980503T090000", "19980531T090000"}},
        {"second-to-last Monday, 6 times",
         "19970922T090000",
         "FREQ=MONTHLY;COUNT=6;BYDAY=-2MO",
         nullptr,
         {"19970922T090000", "19971020T090000", "19971117T090000", "19971222T090000", "19980119T090000",
          "19980216T090000"}},
        {"third-to-last day of the month",
         "19970928T090000",
         "FREQ=MONTHLY;BYMONTHDAY=-3",
         nullptr,
         {"19970928T090000", "19971029T090000", "19971128T090000", "19971229T090000", "19980129T090000",
          "19980226T090000"}},
        {"the 2nd and 15th, 10 times",
         "19970902T090000",
         "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=2,15",
         nullptr,
         {"19970902T090000", "19970915T090000", "19971002T090000", "19971015T090000", "19971102T090000",
          "19971115T090000", "19971202T090000", "19971215T090000", "19980102T090000", "19980115T090000"}},
        {"first and last day, 10 times",
         "19970930T090000",
         "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=1,-1",
         nullptr,
         {"19970930T090000", "19971001T090000", "19971031T090000", "19971101T090000", "19971130T090000",
          "19971201T090000", "19971231T090000", "19980101T090000", "19980131T090000", "19980201T090000"}},
        {"every 18 months on the 10th to 15th",
         "19970910T090000",
         "FREQ=MONTHLY;INTERVAL=18;COUNT=10;BYMONTHDAY=10,11,12,13,14,15",
         nullptr,
         {"19970910T090000", "19970911T090000", "19970912T090000", "19970913T090000", "19970914T090000",
          "19970915T090000", "19990310T090000", "19990311T090000", "19990312T090000", "19990313T090000"}},
        {"every Tuesday, every other month",
         "19970902T090000",
         "FREQ=MONTHLY;INTERVAL=2;BYDAY=TU",
         nullptr,
         {"19970902T090000", "19970909T090000", "19970916T090000", "19970923T090000", "19970930T090000",
          "19971104T090000", "19971111T090000", "19971118T090000", "19971125T090000", "19980106T090000"}},
        {"June and July, 10 times",
         "19970610T090000",
         "FREQ=YEARLY;COUNT=10;BYMONTH=6,7",
         nullptr,
         {"19970610T090000", "19970710T090000", "19980610T090000", "19980710T090000", "19990610T090000",
          "19990710T090000", "20000610T090000", "20000710T090000", "20010610T090000", "20010710T090000"}},
        {"every other year in January to March",
         "19970310T090000",
         "FREQ=YEARLY;INTERVAL=2;COUNT=10;BYMONTH=1,2,3",
         nullptr,
         {"19970310T090000", "19990110T090000", "19990210T090000", "19990310T090000", "20010110T090000",
          "20010210T090000", "20010310T090000", "20030110T090000", "20030210T090000", "20030310T090000"}},
        {"every third year on days 1, 100 and 200",
         "19970101T090000",
         "FREQ=YEARLY;INTERVAL=3;COUNT=10;BYYEARDAY=1,100,200",
         nullptr,
         {"19970101T090000", "19970410T090000", "19970719T090000", "20000101T090000", "20000409T090000",
          "20000718T090000", "20030101T090000", "20030410T090000", "20030719T090000", "20060101T090000"}},
        {"20th Monday of the year",
         "19970519T090000",
         "FREQ=YEARLY;BYDAY=20MO",
         nullptr,
         {"19970519T090000", "19980518T090000", "19990517T090000"}},
        {"Monday of week 20",
         "19970512T090000",
         "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO",
         nullptr,
         {"19970512T090000", "19980511T090000", "19990517T090000"}},
        {"every Thursday in March",
         "19970313T090000",
         "FREQ=YEARLY;BYMONTH=3;BYDAY=TH",
         nullptr,
         {"19970313T090000", "19970320T090000", "19970327T090000", "19980305T090000", "19980312T090000",
          "19980319T090000", "19980326T090000", "19990304T090000", "19990311T090000", "19990318T090000",
          "19990325T090000"}},
        {"Thursdays of June, July and August",
         "19970605T090000",
         "FREQ=YEARLY;BYDAY=TH;BYMONTH=6,7,8",
         nullptr,
         {"19970605T090000", "19970612T090000", "19970619T090000", "19970626T090000", "19970703T090000",
          "19970710T090000", "19970717T090000", "19970724T090000", "19970731T090000", "19970807T090000",
          "19970814T090000", "19970821T090000", "19970828T090000", "19980604T090000"}},
        {"every Friday the 13th",
         "19970902T090000",
         "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13",
         "19970902T090000",
         {"19980213T090000", "19980313T090000", "19981113T090000", "19990813T090000", "20001013T090000"}},
        {"first Saturday after the first Sunday",
         "19970913T090000",
         "FREQ=MONTHLY;BYDAY=SA;BYMONTHDAY=7,8,9,10,11,12,13",
         nullptr,
         {"19970913T090000", "19971011T090000", "19971108T090000", "19971213T090000", "19980110T090000",
          "19980207T090000", "19980307T090000", "19980411T090000", "19980509T090000", "19980613T090000"}},
        {"election day",
         "19961105T090000",
         "FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8",
         nullptr,
         {"19961105T090000", "20001107T090000", "20041102T090000"}},
        {"third Tuesday, Wednesday or Thursday, 3 times",
         "19970904T090000",
         "FREQ=MONTHLY;COUNT=3;BYDAY=TU,WE,TH;BYSETPOS=3",
         nullptr,
         {"19970904T090000", "19971007T090000", "19971106T090000"}},
        {"second-to-last weekday",
         "19970929T090000",
         "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2",
         nullptr,
         {"19970929T090000", "19971030T090000", "19971127T090000", "19971230T090000", "19980129T090000",
          "19980226T090000", "19980330T090000"}},
        {"every 15 minutes, 6 times",
         "19970902T090000",
         "FREQ=MINUTELY;INTERVAL=15;COUNT=6",
         nullptr,
         {"19970902T090000", "19970902T091500", "19970902T093000", "19970902T094500", "19970902T100000",
          "19970902T101500"}},
        {"every hour and a half, 4 times",
         "19970902T090000",
         "FREQ=MINUTELY;INTERVAL=90;COUNT=4",
         nullptr,
         {"19970902T090000", "19970902T103000", "19970902T120000", "19970902T133000"}},
        {"every 20 minutes from 9:00 to 16:40",
         "19970902T090000",
         "FREQ=DAILY;BYHOUR=9,10,11,12,13,14,15,16;BYMINUTE=0,20,40",
         nullptr,
         {"19970902T090000", "19970902T092000", "19970902T094000", "19970902T100000", "19970902T102000",
          "19970902T104000", "19970902T110000", "19970902T112000", "19970902T114000", "19970902T120000",
          "19970902T122000", "19970902T124000", "19970902T130000", "19970902T132000", "19970902T134000",
          "19970902T140000", "19970902T142000", "19970902T144000", "19970902T150000", "19970902T152000",
          "19970902T154000", "19970902T160000", "19970902T162000", "19970902T164000", "19970903T090000"},
         1997},
        {"week start Monday",
         "19970805T090000",
         "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO",
         nullptr,
         {"19970805T090000", "19970810T090000", "19970819T090000", "19970824T090000"}},
        {"week start Sunday",
         "19970805T090000",
         "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU",
         nullptr,
         {"19970805T090000", "19970817T090000", "19970819T090000", "19970831T090000"}},
        {"an invalid date is skipped",
         "20070115T090000",
         "FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=5",
         nullptr,
         {"20070115T090000", "20070130T090000", "20070215T090000", "20070315T090000", "20070330T090000"}},
    };
    // The table is built on the first call and lives until the program ends, so the reference and
    // the example names passed to the trace stay valid.
    return examples;
}

// Joins each row into one event, expands it over a range of years and compares the leading dates
// in New York wall time, so a shift of the UTC offset in autumn or spring must not show in the
// result.
TEST(ExpandRecurrence, RfcExamplesGiveTheListedDates) {
    for (const RfcExample& example : rfc_examples()) {
        SCOPED_TRACE(example.what);
        // The event is left open, without its END line, so that an EXDATE can still be added
        // before it is closed.
        std::string lines = "BEGIN:VEVENT\r\nUID:rfc\r\nDTSTART;TZID=America/New_York:" + std::string(example.dtstart) +
                            "\r\nDURATION:PT1H\r\nRRULE:" + example.rule + "\r\n";
        if (example.exdate) lines += "EXDATE;TZID=America/New_York:" + std::string(example.exdate) + "\r\n";
        auto cal = normalized(calendar(lines + "END:VEVENT\r\n"));
        // The range opens in January 1996 because the earliest series, election day, starts on 5
        // November 1996. A later opening would cut off its first date.
        auto occurrences = expand_recurrence(cal, utc(1996, 1, 1), utc(example.last_year, 12, 31), 65535);
        // An assertion that fails leaves the whole test, including the rows still to come, because
        // the code below dereferences the result.
        ASSERT_TRUE(occurrences.has_value()) << failure_of(occurrences);
        std::vector<std::string> got;
        for (const EventOccurrence& o : *occurrences) {
            // Open-ended rules run on for years, so the copy stops at the length of the expected
            // list. If the expansion ends sooner, got stays shorter and the comparison fails.
            if (got.size() == example.expected.size()) break;
            got.push_back(local_text(o.start, "America/New_York"));
        }
        EXPECT_EQ(got, example.expected);
    }
}

// Checks the end of a series, which the prefix comparison above cannot see: the total number of
// dates and the last one.
TEST(ExpandRecurrence, UntilBoundsTheSeriesAndCountsMatchTheRfc) {
    struct Case {
        const char* dtstart;
        const char* rule;
        // The totals follow from the calendar. Daily from 2 September to 23 December is 29 + 31 +
        // 30 + 23 = 113, weekly over those 112 days is 112 / 7 + 1 = 17, and three Januaries are 3
        // x 31 = 93.
        std::size_t count;
        const char* last;
    };
    // UNTIL is given in UTC and the series in New York time. 19971224T000000Z is 19:00 on 23
    // December there, so 09:00 on the 23rd is in and the 24th is out. 20000131T140000Z is exactly
    // 09:00 on 31 January, which shows that a date equal to UNTIL still belongs to the series.
    const Case cases[] = {
        {"19970902T090000", "FREQ=DAILY;UNTIL=19971224T000000Z", 113, "19971223T090000"},
        {"19970902T090000", "FREQ=WEEKLY;UNTIL=19971224T000000Z", 17, "19971223T090000"},
        {"19980101T090000", "FREQ=YEARLY;UNTIL=20000131T140000Z;BYMONTH=1;BYDAY=SU,MO,TU,WE,TH,FR,SA", 93,
         "20000131T090000"},
        {"19980101T090000", "FREQ=DAILY;UNTIL=20000131T140000Z;BYMONTH=1", 93, "20000131T090000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        auto cal =
            normalized(calendar("BEGIN:VEVENT\r\nUID:rfc\r\nDTSTART;TZID=America/New_York:" + std::string(c.dtstart) +
                                "\r\nRRULE:" + c.rule + "\r\nEND:VEVENT\r\n"));
        // The range reaches years beyond the series on both sides, so UNTIL alone decides where
        // the dates end.
        auto occurrences = expand_recurrence(cal, utc(1990, 1, 1), utc(2010, 1, 1), 65535);
        ASSERT_TRUE(occurrences.has_value()) << failure_of(occurrences);
        // The size has to hold before back() is used, which needs a list that is not empty.
        ASSERT_EQ(occurrences->size(), c.count);
        EXPECT_EQ(local_text(occurrences->back().start, "America/New_York"), c.last);
    }
}

// The phase of a rule with an INTERVAL is counted from DTSTART, so a range decades later must land
// on the same weeks, months or days as an expansion from the start. A count begun at the edge of
// the range would give dates that are regular but shifted.
TEST(ExpandRecurrence, AFarRangeGivesTheSameDatesAsAWalkFromTheStart) {
    for (const char* rule :
         {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE", "FREQ=MONTHLY;INTERVAL=5;BYDAY=-1FR", "FREQ=DAILY;INTERVAL=11"}) {
        SCOPED_TRACE(rule);
        auto cal =
            normalized(calendar("BEGIN:VEVENT\r\nUID:f\r\nDTSTART;TZID=America/New_York:19970902T090000\r\n"
                                "RRULE:" +
                                std::string(rule) + "\r\nEND:VEVENT\r\n"));
        auto near = expand_recurrence(cal, utc(2030, 1, 1), utc(2030, 7, 1), 65535);
        // Same rule and same end, but from the day before DTSTART, so this result serves as the
        // reference for the narrow one.
        auto whole = expand_recurrence(cal, utc(1997, 9, 1), utc(2030, 7, 1), 65535);
        ASSERT_TRUE(near.has_value() && whole.has_value()) << failure_of(near) << failure_of(whole);
        std::vector<Instant> expected;
        for (const auto& o : *whole) {
            // The events have no DTEND or DURATION, so none reaches into the range from before it,
            // and comparing starts alone is enough to cut the long list. A start exactly on 1
            // January 2030 at 00:00 UTC is kept.
            if (!(o.start < utc(2030, 1, 1))) expected.push_back(o.start);
        }
        std::vector<Instant> got;
        for (const auto& o : *near) got.push_back(o.start);
        // Two empty lists would be equal, so the comparison below proves something only when there
        // are dates.
        EXPECT_FALSE(got.empty());
        EXPECT_EQ(got, expected);
    }
}

// Berlin goes over to summer time on 31 March 2024. The series stays at 09:00 local time, which is
// 08:00 UTC up to the 30th and 07:00 UTC from the 31st on. Adding 24 hours to the previous instant
// would give 10:00 local time after the change.
TEST(ExpandRecurrence, KeepsWallClockTimeAcrossDaylightSavingChanges) {
    auto cal = normalized(
        calendar("BEGIN:VEVENT\r\nUID:d\r\nDTSTART;TZID=Europe/Berlin:20240325T090000\r\nDTEND;TZID=Europe/Berlin:"
                 "20240325T100000\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n"));
    // The range opens four days after DTSTART and closes at midnight UTC on 2 April, which leaves
    // the 29th, 30th, 31st and 1st.
    auto occurrences = expand_recurrence(cal, utc(2024, 3, 29), utc(2024, 4, 2), 100);
    ASSERT_TRUE(occurrences.has_value()) << failure_of(occurrences);
    ASSERT_EQ(occurrences->size(), 4u);
    EXPECT_EQ((*occurrences)[0].start, utc(2024, 3, 29, 8));  // CET
    EXPECT_EQ((*occurrences)[1].start, utc(2024, 3, 30, 8));
    EXPECT_EQ((*occurrences)[2].start, utc(2024, 3, 31, 7));  // CEST
    // The identity carries the wall time of the slot and the zone of the series, so it still reads
    // 09:00 after the change of offset.
    EXPECT_EQ((*occurrences)[2].recurrence_id, "RECURRENCE-ID;TZID=Europe/Berlin:20240331T090000");
    // The end follows the wall clock too: 10:00 in Berlin on 1 April is 08:00 UTC.
    EXPECT_EQ((*occurrences)[3].end, utc(2024, 4, 1, 8));
}

// Five Mondays at 09:00 in Berlin, from 4 March to 1 April 2024, with two overrides. The slot of
// 11 March moves to Tuesday the 12th at 14:00, and the slot of 18 March is cancelled. The
// cancelled one names its slot as 08:00Z, which is the same instant as 09:00 in Berlin, so it
// finds its slot only if identities are compared as instants and not as text.
const std::string kWeeklyWithMove = calendar(
    "BEGIN:VEVENT\r\nUID:w\r\nSUMMARY:Standup\r\nDTSTART;TZID=Europe/Berlin:20240304T090000\r\n"
    "DTEND;TZID=Europe/Berlin:20240304T093000\r\nRRULE:FREQ=WEEKLY;COUNT=5\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:w\r\nSUMMARY:Moved\r\nRECURRENCE-ID;TZID=Europe/Berlin:20240311T090000\r\n"
    "DTSTART;TZID=Europe/Berlin:20240312T140000\r\nDTEND;TZID=Europe/Berlin:20240312T143000\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:w\r\nRECURRENCE-ID:20240318T080000Z\r\nSTATUS:CANCELLED\r\n"
    "DTSTART:20240318T080000Z\r\nEND:VEVENT\r\n");

// Of five slots four occurrences remain: the moved one stands in for its slot instead of being
// added to it, and the cancelled one leaves nothing.
TEST(ExpandRecurrence, OverridesReplaceTheirSlots) {
    auto cal = normalized(kWeeklyWithMove);
    auto occurrences = expand_recurrence(cal, utc(2024, 3, 1), utc(2024, 4, 30), 65535);
    ASSERT_TRUE(occurrences.has_value()) << failure_of(occurrences);
    std::vector<std::string> ids;
    // An occurrence without an identity would show up as a dash and fail the comparison, instead
    // of being read through an empty optional.
    for (const auto& o : *occurrences) ids.push_back(o.title + " " + o.recurrence_id.value_or("-"));
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "Standup RECURRENCE-ID;TZID=Europe/Berlin:20240304T090000",
                       "Moved RECURRENCE-ID;TZID=Europe/Berlin:20240311T090000",
                       "Standup RECURRENCE-ID;TZID=Europe/Berlin:20240325T090000",
                       "Standup RECURRENCE-ID;TZID=Europe/Berlin:20240401T090000",
                   }));
    EXPECT_EQ((*occurrences)[1].start, utc(2024, 3, 12, 13));
    // The moved occurrence starts on the 12th at 13:00 UTC but is still known by its old slot,
    // 09:00 on the 11th in Berlin, which is 08:00 UTC. A later deletion relies on that identity.
    EXPECT_EQ((*occurrences)[1].recurrence_instant, utc(2024, 3, 11, 8));
    // Indexes count the VEVENTs of the text from zero, so 1 is the override and not the series.
    EXPECT_EQ((*occurrences)[1].event_index, 1u);
}

// A cancelled series loses its own slots, yet an override that is not cancelled stays alive. Here
// only the moved meeting is left, since the other override is cancelled itself.
TEST(ExpandRecurrence, CancelledMasterKeepsItsOverrides) {
    std::string text = kWeeklyWithMove;
    // The edit is made on a copy, as other tests use the constant. The series comes first and has
    // the only RRULE, so the first match puts STATUS into the right VEVENT, at the start of a
    // line.
    text.insert(text.find("RRULE"), "STATUS:CANCELLED\r\n");
    auto occurrences = expand_recurrence(normalized(text), utc(2024, 3, 1), utc(2024, 4, 30), 65535);
    ASSERT_TRUE(occurrences.has_value()) << failure_of(occurrences);
    ASSERT_EQ(occurrences->size(), 1u);
    EXPECT_EQ(occurrences->front().title, "Moved");
}

TEST(ExpandRecurrence, SingleEventsAndRdates) {
    // Left without its END line so that the same event can be closed as it is or get an RDATE
    // first.
    std::string single = "BEGIN:VEVENT\r\nUID:s\r\nDTSTART:20240310T100000Z\r\nDTEND:20240310T110000Z\r\n";
    auto alone =
        expand_recurrence(normalized(calendar(single + "END:VEVENT\r\n")), utc(2024, 3, 1), utc(2024, 4, 1), 10);
    ASSERT_TRUE(alone.has_value()) << failure_of(alone);
    ASSERT_EQ(alone->size(), 1u);
    // An event that does not recur has no slot to name, so its identity is absent and not merely
    // equal to its start.
    EXPECT_FALSE(alone->front().recurrence_id.has_value());

    // An event many centuries ahead must be found like a near one when the range lies around it.
    auto far =
        expand_recurrence(normalized(calendar("BEGIN:VEVENT\r\nUID:f\r\nDTSTART:27000310T100000Z\r\nEND:VEVENT\r\n")),
                          utc(2700, 3, 1), utc(2700, 4, 1), 10);
    ASSERT_TRUE(far.has_value()) << failure_of(far);
    EXPECT_EQ(far->size(), 1u);

    auto with_rdate = expand_recurrence(normalized(calendar(single + "RDATE:20240312T100000Z\r\nEND:VEVENT\r\n")),
                                        utc(2024, 3, 1), utc(2024, 4, 1), 10);
    ASSERT_TRUE(with_rdate.has_value()) << failure_of(with_rdate);
    ASSERT_EQ(with_rdate->size(), 2u);
    // One RDATE turns the event into a series of two, and from then on the start has an identity
    // as well.
    EXPECT_EQ((*with_rdate)[0].recurrence_id, "RECURRENCE-ID:20240310T100000Z");
    EXPECT_EQ((*with_rdate)[1].recurrence_id, "RECURRENCE-ID:20240312T100000Z");
}

// An EXDATE need not take DTSTART's form (libical's and ical.js's own tests exclude in these cases).
TEST(ExpandRecurrence, ExdatesInAnotherFormThanTheStart) {
    struct Case {
        const char* what;
        std::string event;
        // The zone for times written with neither a Z nor a TZID. The last two rows set it to New
        // York to tell it apart from the zone of the series.
        Zone default_zone;
        std::vector<Instant> expected;
    };
    // Takes whole property lines. Each series has four dates, so the expected lists are those four
    // without the excluded ones.
    const auto daily = [](const std::string& start, const std::string& exdate) {
        return calendar("BEGIN:VEVENT\r\nUID:x\r\n" + start + "\r\nRRULE:FREQ=DAILY;COUNT=4\r\n" + exdate +
                        "\r\nEND:VEVENT\r\n");
    };
    // The zone rows are chosen so that a wrong reading changes the result. 00:30 on 10 June in
    // Berlin is 22:30Z on the 9th; taken as a UTC day, the EXDATE would drop the occurrence at
    // 22:30Z on the 10th instead. 11:00 on 3 April in Berlin is 09:00Z; read in New York it would
    // be 15:00Z, match no date and exclude nothing. When the series floats as well, both sides are
    // read in New York and meet at 15:00Z.
    const std::vector<Case> cases = {
        {"a DATE excludes that day of a UTC series",
         daily("DTSTART:20240609T030000Z", "EXDATE;VALUE=DATE:20240611"),
         Zone::utc(),
         {utc(2024, 6, 9, 3), utc(2024, 6, 10, 3), utc(2024, 6, 12, 3)}},
        {"dates in a list, one of them outside the series",
         daily("DTSTART:20240609T030000Z", "EXDATE;VALUE=DATE:20240601,20240610,20240612"),
         Zone::utc(),
         {utc(2024, 6, 9, 3), utc(2024, 6, 11, 3)}},
        {"the day is the series' day, not the UTC one",
         daily("DTSTART;TZID=Europe/Berlin:20240609T003000", "EXDATE;VALUE=DATE:20240610"),
         Zone::utc(),
         {utc(2024, 6, 8, 22, 30), utc(2024, 6, 10, 22, 30), utc(2024, 6, 11, 22, 30)}},
        {"a floating time is read in the series' zone",
         daily("DTSTART;TZID=Europe/Berlin:20260401T110000", "EXDATE:20260403T110000"),
         testing::zone("America/New_York"),
         {utc(2026, 4, 1, 9), utc(2026, 4, 2, 9), utc(2026, 4, 4, 9)}},
        {"a floating time of a floating series stays in the default zone",
         daily("DTSTART:20260401T110000", "EXDATE:20260403T110000"),
         testing::zone("America/New_York"),
         {utc(2026, 4, 1, 15), utc(2026, 4, 2, 15), utc(2026, 4, 4, 15)}},
    };
    for (const Case& c : cases) {
        // Parsed directly instead of through normalized(), because the default zone differs from
        // row to row.
        auto cal = normalize_event_ical(c.event, c.default_zone);
        ASSERT_TRUE(cal.has_value()) << c.what << ": " << failure_of(cal);
        auto occurrences = expand_recurrence(*cal, utc(2024, 1, 1), utc(2027, 1, 1), 100);
        ASSERT_TRUE(occurrences.has_value()) << c.what << ": " << failure_of(occurrences);
        std::vector<Instant> starts;
        for (const auto& o : *occurrences) starts.push_back(o.start);
        EXPECT_EQ(starts, c.expected) << c.what;
    }
    // An excluded day drops every occurrence on it, and none of them counts against the limit.
    auto hourly = normalized(calendar(
        "BEGIN:VEVENT\r\nUID:h\r\nDTSTART:20240609T000000Z\r\nRRULE:FREQ=HOURLY;COUNT=72\r\n"
        "EXDATE;VALUE=DATE:20240609\r\nEND:VEVENT\r\n"));
    // 72 hourly dates less the 24 on 9 June leave 48, exactly the limit given. So a result that
    // just fills the limit is accepted, and one more would be refused.
    auto left = expand_recurrence(hourly, utc(2024, 6, 9), utc(2024, 6, 12), 48);
    ASSERT_TRUE(left.has_value()) << failure_of(left);
    ASSERT_EQ(left->size(), 48u);
    EXPECT_EQ(left->front().start, utc(2024, 6, 10));
    EXPECT_EQ(left->back().start, utc(2024, 6, 11, 23));
}

// The range is 10 March, from midnight to midnight UTC. An all-day event on the 9th is outside it,
// an event without length that starts exactly at the opening is inside, and one that runs a single
// second past the opening is inside too.
TEST(ExpandRecurrence, RangeEdges) {
    auto all_day = normalized(calendar("BEGIN:VEVENT\r\nUID:a\r\nDTSTART;VALUE=DATE:20240309\r\nEND:VEVENT\r\n"));
    auto zero = normalized(calendar("BEGIN:VEVENT\r\nUID:z\r\nDTSTART:20240310T000000Z\r\nEND:VEVENT\r\n"));
    auto one_second = normalized(
        calendar("BEGIN:VEVENT\r\nUID:o\r\nDTSTART:20240309T235959Z\r\nDTEND:20240310T000001Z\r\nEND:VEVENT\r\n"));
    // A failed expansion gives -1, so it cannot pass for the empty result that the first check
    // expects.
    auto count = [](const NormalizedCalendar& cal) {
        auto result = expand_recurrence(cal, utc(2024, 3, 10), utc(2024, 3, 11), 10);
        return result ? static_cast<int>(result->size()) : -1;
    };
    EXPECT_EQ(count(all_day), 0);
    EXPECT_EQ(count(zero), 1);
    EXPECT_EQ(count(one_second), 1);
}

// Covers the ways in which an expansion is refused and the exact text of each. The messages tell a
// bad request, a full result, too many dates to search and an unsupported feature apart.
TEST(ExpandRecurrence, Refusals) {
    auto daily =
        normalized(calendar("BEGIN:VEVENT\r\nUID:d\r\nDTSTART:20240101T090000Z\r\nRRULE:FREQ=DAILY\r\n"
                            "END:VEVENT\r\n"));
    EXPECT_EQ(failure_of(expand_recurrence(daily, utc(2024, 1, 1), utc(2024, 2, 1), 0)),
              "Protocol: Invalid occurrence range or limit");
    // A range whose end equals its start is refused instead of giving an empty list.
    EXPECT_EQ(failure_of(expand_recurrence(daily, utc(2024, 1, 1), utc(2024, 1, 1), 5)),
              "Protocol: Invalid occurrence range or limit");
    // January has 31 daily dates against a limit of 10. The call fails as a whole; no shortened
    // list comes back that could be taken for complete.
    EXPECT_EQ(failure_of(expand_recurrence(daily, utc(2024, 1, 1), utc(2024, 2, 1), 10)),
              "Protocol: Occurrence limit reached; request a smaller range");
    // The search window holds more than L dates although the range holds few.
    auto secondly = normalized(calendar(
        "BEGIN:VEVENT\r\nUID:s\r\nDTSTART:20240101T000000Z\r\nDTEND:20240102T000000Z\r\nRRULE:FREQ=MINUTELY\r\n"
        "END:VEVENT\r\n"));
    // Each event lasts a day, so one that started up to 24 hours before the range can still reach
    // into it. The search has to go back that far, which makes 24 x 60 = 1440 starts for a range
    // of one minute.
    EXPECT_EQ(failure_of(expand_recurrence(secondly, utc(2024, 1, 10), utc(2024, 1, 10, 0, 1), 5)),
              "Protocol: Recurrence limit reached; request a smaller range");
    auto exrule =
        normalized(calendar("BEGIN:VEVENT\r\nUID:x\r\nDTSTART:20240101T090000Z\r\nRRULE:FREQ=DAILY\r\n"
                            "EXRULE:FREQ=WEEKLY\r\nEND:VEVENT\r\n"));
    // The range lies 34 years before the event, so no date could fall into it. The refusal comes
    // all the same, because an empty list would look like a correct answer.
    EXPECT_EQ(failure_of(expand_recurrence(exrule, utc(1990, 1, 1), utc(1990, 1, 2), 5)),
              "Unsupported: Range overrides or legacy EXRULE recurrence");
    // An empty part in the middle is no rule, refused as the event is read; one at the end is harmless.
    for (const char* rule : {"FREQ=SOMETIMES", "FREQ=DAILY;;COUNT=2", ";FREQ=DAILY;COUNT=2"}) {
        auto bad_rule = normalize_event_ical(
            calendar("BEGIN:VEVENT\r\nUID:b\r\nDTSTART:20240101T090000Z\r\nRRULE:" + std::string(rule) +
                     "\r\nEND:VEVENT\r\n"),
            Zone::utc());
        EXPECT_EQ(failure_of(bad_rule), "Protocol: Unsupported recurrence rule or date") << rule;
    }
    // Which refusals a smaller range may answer, and which belong to the event whatever the range.
    EXPECT_FALSE(is_range_refusal(expand_recurrence(exrule, utc(1990, 1, 1), utc(1990, 1, 2), 5).error()));
    EXPECT_TRUE(is_range_refusal(expand_recurrence(daily, utc(2024, 1, 1), utc(2024, 2, 1), 10).error()));
    EXPECT_TRUE(is_range_refusal(expand_recurrence(secondly, utc(2024, 1, 10), utc(2024, 1, 10, 0, 1), 5).error()));
    auto trailing = normalized(
        calendar("BEGIN:VEVENT\r\nUID:t\r\nDTSTART:20240101T090000Z\r\nRRULE:FREQ=DAILY;COUNT=2;;\r\nEND:VEVENT\r\n"));
    // COUNT must still take effect in front of the two empty parts. Without it the rule would give
    // 31 dates in January and run into the limit of 5.
    auto two = expand_recurrence(trailing, utc(2024, 1, 1), utc(2024, 2, 1), 5);
    ASSERT_TRUE(two.has_value()) << failure_of(two);
    EXPECT_EQ(two->size(), 2u);
    // Every second of January 2025 lies in the search window: more than L dates.
    auto runaway =
        normalized(calendar("BEGIN:VEVENT\r\nUID:r\r\nDTSTART:20240201T000000Z\r\n"
                            "RRULE:FREQ=SECONDLY;BYMONTH=1\r\nEND:VEVENT\r\n"));
    // The rule matches only in January and DTSTART is in February, so nothing comes up for eleven
    // months, and then 31 x 86400 = 2678400 seconds match in one month.
    EXPECT_EQ(failure_of(expand_recurrence(runaway, utc(2024, 1, 1), utc(2026, 2, 1), 5)),
              "Protocol: Recurrence limit reached; request a smaller range");
}

// The event named second stands first in the text and meets the other at 10:00. Its title and its
// UID both sort after the other's, so an order by either of them would fail here; only the place
// in the text gives the expected result. The hourly series fills the places around it, at 09:00
// and 11:00.
TEST(ExpandRecurrence, EqualStartsKeepResourceOrder) {
    auto cal = normalized(
        calendar("BEGIN:VEVENT\r\nUID:b\r\nSUMMARY:second\r\nDTSTART:20240310T100000Z\r\nEND:VEVENT\r\n"
                 "BEGIN:VEVENT\r\nUID:a\r\nSUMMARY:first\r\nDTSTART:20240310T090000Z\r\nRRULE:FREQ=HOURLY;COUNT=3\r\n"
                 "END:VEVENT\r\n"));
    auto occurrences = expand_recurrence(cal, utc(2024, 3, 10), utc(2024, 3, 11), 10);
    ASSERT_TRUE(occurrences.has_value()) << failure_of(occurrences);
    ASSERT_EQ(occurrences->size(), 4u);
    EXPECT_EQ((*occurrences)[1].title, "second");
    EXPECT_EQ((*occurrences)[2].title, "first");
}

TEST(DeleteOccurrence, CancelledOverrideLeavesTheTextAsItWas) {
    auto cal = normalized(kWeeklyWithMove);
    // The identity is given in Berlin time while the override names its slot in UTC, and the two
    // must still be matched. As the slot is already cancelled, the text comes back byte for byte,
    // with no new DTSTAMP and no raised SEQUENCE.
    auto result = delete_occurrence_ical(cal, "RECURRENCE-ID;TZID=Europe/Berlin:20240318T090000", utc(2024, 5, 1));
    ASSERT_TRUE(result.has_value()) << failure_of(result);
    EXPECT_EQ(*result, kWeeklyWithMove);
}

// Deleting a moved occurrence removes its override and excludes its slot, wherever the override stands and in
// whatever form the series writes its times: the series holds no override that would pin its times.
TEST(DeleteOccurrence, RemovesALiveOverrideAndExcludesItsSlot) {
    // Series and override are kept as separate pieces so that the cases can put them in either
    // order.
    const std::string master =
        "BEGIN:VEVENT\r\nUID:w\r\nSUMMARY:Standup\r\nDTSTART;TZID=Europe/Berlin:20240304T090000\r\n"
        "RRULE:FREQ=WEEKLY;COUNT=5\r\nEND:VEVENT\r\n";
    const std::string moved =
        "BEGIN:VEVENT\r\nUID:w\r\nSUMMARY:Moved\r\nRECURRENCE-ID;TZID=Europe/Berlin:20240311T090000\r\n"
        "DTSTART;TZID=Europe/Berlin:20240312T140000\r\nEND:VEVENT\r\n";
    const std::string exdate = "EXDATE;TZID=Europe/Berlin:20240311T090000\r\n";
    // What an edit adds to a series that had none of these lines. The times come from the instant
    // passed in, not from a clock, which keeps the text predictable, and a missing SEQUENCE counts
    // as 0 and becomes 1.
    const std::string stamp = "DTSTAMP:20240501T000000Z\r\nLAST-MODIFIED:20240501T000000Z\r\nSEQUENCE:1\r\n";
    std::string excluded = master;
    // The new lines go to the end of the series, just before its END line, with the stamps ahead
    // of the EXDATE.
    excluded.insert(excluded.find("END:VEVENT"), stamp + exdate);
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // Both orders of the text give the same result, since the override is gone afterwards. The
    // cancelled override in the third case belongs to another slot and has to stay untouched.
    const Case cases[] = {
        {"override after the series", calendar(master + moved), calendar(excluded)},
        {"override before the series", calendar(moved + master), calendar(excluded)},
        {"with a cancelled override beside it",
         calendar(master + moved +
                  "BEGIN:VEVENT\r\nUID:w\r\n"
                  "RECURRENCE-ID:20240318T080000Z\r\n"
                  "STATUS:CANCELLED\r\nDTSTART:20240318T080000Z"
                  "\r\nEND:VEVENT\r\n"),
         calendar(excluded + "BEGIN:VEVENT\r\nUID:w\r\nRECURRENCE-ID:20240318T080000Z\r\nSTATUS:CANCELLED\r\n"
                             "DTSTART:20240318T080000Z\r\nEND:VEVENT\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = delete_occurrence_ical(normalized(c.text), "RECURRENCE-ID;TZID=Europe/Berlin:20240311T090000",
                                             utc(2024, 5, 1));
        ASSERT_TRUE(result.has_value()) << failure_of(result);
        EXPECT_EQ(*result, c.expected);
        auto after = expand_recurrence(normalized(*result), utc(2024, 3, 1), utc(2024, 5, 1), 100);
        ASSERT_TRUE(after.has_value()) << failure_of(after);
        // The check goes by slot and not by start, so it catches both the moved meeting and the
        // original one. Removing the override alone would bring back the meeting at 09:00 on 11
        // March; the EXDATE prevents that.
        for (const EventOccurrence& o : *after) EXPECT_NE(o.recurrence_instant, utc(2024, 3, 11, 8));
    }
    // An override without its series is all there is of the event: it is cancelled.
    std::string alone = calendar(moved);
    auto cancelled =
        delete_occurrence_ical(normalized(alone), "RECURRENCE-ID;TZID=Europe/Berlin:20240311T090000", utc(2024, 5, 1));
    ASSERT_TRUE(cancelled.has_value()) << failure_of(cancelled);
    // The result is parsed again and its flag checked, so the test does not depend on where the
    // STATUS line is written.
    EXPECT_TRUE(normalized(*cancelled).events.front().cancelled);
}

// Deletes a plain slot that has no override, for each form in which a series can give its start
// here. The new EXDATE must copy the parameters of DTSTART, even where the identity passed in is
// written differently.
TEST(DeleteOccurrence, AddsAnExdateInTheMastersForm) {
    struct Case {
        const char* start;
        const char* identity;
        const char* line;
    };
    // In the first three rows the identity has the same form as DTSTART. In the last two it leaves
    // out the zone or names it differently, so copying its parameters into the EXDATE would give
    // the wrong line.
    const Case cases[] = {
        {"DTSTART;TZID=Europe/Berlin:20240312T090000", "RECURRENCE-ID;TZID=Europe/Berlin:20240313T090000",
         "EXDATE;TZID=Europe/Berlin:20240313T090000\r\n"},
        {"DTSTART;VALUE=DATE:20240312", "RECURRENCE-ID;VALUE=DATE:20240314", "EXDATE;VALUE=DATE:20240314\r\n"},
        {"DTSTART:20240312T090000Z", "RECURRENCE-ID:20240315T090000Z", "EXDATE:20240315T090000Z\r\n"},
        // The dates of a zoned all-day series are midnights of that zone; an EXDATE without the zone would be read
        // as another instant and exclude nothing.
        {"DTSTART;VALUE=DATE;TZID=Europe/Berlin:20240312", "RECURRENCE-ID;VALUE=DATE:20240314",
         "EXDATE;TZID=Europe/Berlin;VALUE=DATE:20240314\r\n"},
        // The zone is named as DTSTART names it, which is the name its VTIMEZONE carries.
        {"DTSTART;TZID=\"W. Europe Standard Time\":20240312T090000", "RECURRENCE-ID;TZID=Europe/Berlin:20240313T090000",
         "EXDATE;TZID=\"W. Europe Standard Time\":20240313T090000\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        // SEQUENCE is the last line of the event, so lines added at the end follow it directly and
        // one replacement can describe the whole change.
        std::string text = calendar("BEGIN:VEVENT\r\nUID:m\r\n" + std::string(c.start) +
                                    "\r\nRRULE:FREQ=DAILY;COUNT=10\r\nSEQUENCE:4\r\nEND:VEVENT\r\n");
        auto result = delete_occurrence_ical(normalized(text), c.identity, utc(2024, 5, 1, 12));
        ASSERT_TRUE(result.has_value()) << failure_of(result);
        std::string expected = text;
        // The 12 replaced characters are the 10 of SEQUENCE:4 and the line break. The number is
        // raised in place, and the missing stamps and the EXDATE come after it.
        expected.replace(
            expected.find("SEQUENCE:4\r\n"), 12,
            std::string("SEQUENCE:5\r\nDTSTAMP:20240501T120000Z\r\nLAST-MODIFIED:20240501T120000Z\r\n") + c.line);
        EXPECT_EQ(*result, expected);
        auto after = expand_recurrence(normalized(*result), utc(2024, 3, 1), utc(2024, 4, 1), 100);
        ASSERT_TRUE(after.has_value());
        // Ten dates less one. An EXDATE that is well formed but names another instant would leave
        // all ten, which the text comparison alone would not explain.
        EXPECT_EQ(after->size(), 9u);
    }
}

TEST(DeleteOccurrence, Refusals) {
    auto cal =
        normalized(calendar("BEGIN:VEVENT\r\nUID:m\r\nDTSTART;TZID=Europe/Berlin:20240312T090000\r\n"
                            "RRULE:FREQ=DAILY;COUNT=10\r\nEXDATE;TZID=Europe/Berlin:20240314T090000\r\n"
                            "END:VEVENT\r\n"));
    // A fixed time for the edit stamps. The calls below are refused, so it does not show in the
    // results.
    Instant now = utc(2024, 5, 1);
    // 08:00Z on 13 March is the instant of a real slot, 09:00 in Berlin, but the identity has to
    // come in the form the series uses. An override inside the calendar may name its slot in UTC;
    // an identity passed to the deletion may not when the series has a zone.
    EXPECT_EQ(failure_of(delete_occurrence_ical(cal, "RECURRENCE-ID:20240313T080000Z", now)),
              "Protocol: Recurrence identity uses the wrong value type or timezone");
    // This slot is already excluded by the EXDATE above, so there is no occurrence left to delete.
    EXPECT_EQ(failure_of(delete_occurrence_ical(cal, "RECURRENCE-ID;TZID=Europe/Berlin:20240314T090000", now)),
              "NotFound");
    // The form is right and the day is part of the series, but the time is half an hour off.
    // Nothing is rounded to the nearest slot.
    EXPECT_EQ(failure_of(delete_occurrence_ical(cal, "RECURRENCE-ID;TZID=Europe/Berlin:20240313T093000", now)),
              "NotFound");
    // The date has only seven digits. It is reported as malformed, which is different from a valid
    // date that is not in the series.
    EXPECT_EQ(failure_of(delete_occurrence_ical(cal, "RECURRENCE-ID;TZID=Europe/Berlin:2024031", now)),
              "Protocol: Invalid recurrence date");
    // Clocks in Berlin jump from 02:00 to 03:00 on 31 March 2024, so 02:30 does not exist and
    // stands for no instant. The ten dates end on 21 March, so the message also shows that the
    // time is checked before the series is searched.
    EXPECT_EQ(failure_of(delete_occurrence_ical(cal, "RECURRENCE-ID;TZID=Europe/Berlin:20240331T023000", now)),
              "Protocol: Recurrence date falls in a daylight-saving gap");
    // A control character and an overlong text get the same message, and neither gets as far as
    // being read as a date.
    EXPECT_EQ(failure_of(delete_occurrence_ical(cal, "RECURRENCE-ID\x01", now)),
              "Protocol: Invalid recurrence identity");
    EXPECT_EQ(failure_of(delete_occurrence_ical(cal, std::string(513, 'R'), now)),
              "Protocol: Invalid recurrence identity");
    // Both events start at the instant that the identity names, so it does not say which of them
    // is meant. The calendar is refused because of its two UIDs.
    auto mixed =
        normalized(calendar("BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20240312T090000Z\r\nEND:VEVENT\r\n"
                            "BEGIN:VEVENT\r\nUID:b\r\nDTSTART:20240312T090000Z\r\nEND:VEVENT\r\n"));
    EXPECT_EQ(failure_of(delete_occurrence_ical(mixed, "RECURRENCE-ID:20240312T090000Z", now)),
              "Unsupported: Editing multiple event UIDs");
}

}  // namespace recurrence_test
}  // namespace quillpost::ical
