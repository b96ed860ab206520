/*
 * Runs whole calendar texts through normalize_event_ical and checks the normalized events, or the
 * error text when a text is refused. Input comes from fixture files or is assembled by event() and
 * calendar(), then passes through normalize(), which supplies UTC unless a test names another
 * zone. Two kinds of failure are kept apart: errors that refuse the whole resource, and metadata
 * errors that stay inside an otherwise readable event. Besides start and end, the tests pin the
 * recurrence text, including the order of its lines, and the form in which a single occurrence is
 * identified. They share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "quillpost/ical/event.hpp"
#include "test_support.hpp"

namespace quillpost::ical {
namespace normalize_test {

using testing::calendar;
using testing::describe;
using testing::failure_of;
using testing::read_fixture;
using testing::utc;
using testing::zone;

// The UID is already written here, so the lines passed in must not bring one. Tests that need a
// missing UID or several events call calendar() themselves.
std::string event(const std::string& lines) {
    return calendar("BEGIN:VEVENT\r\nUID:u1\r\n" + lines + "END:VEVENT\r\n");
}

// The fallback zone gives meaning to DATE values and to local times without a TZID. With the UTC
// default such values equal their written digits, so tests on zone handling have to pass another
// zone.
std::expected<NormalizedCalendar, ProviderError> normalize(const std::string& text,
                                                           const Zone& fallback = Zone::utc()) {
    return normalize_event_ical(text, fallback);
}

TEST(NormalizeEventIcal, ReadsTheRfcExamples) {
    std::string text = read_fixture("rfc5545_examples.ics");
    auto result = normalize(text);
    ASSERT_TRUE(result.has_value()) << describe(result.error());
    // The source is kept exactly as it was passed in, not written out again from the parsed form.
    EXPECT_EQ(result->source, text);
    ASSERT_EQ(result->events.size(), 3u);

    const NormalizedEvent& conference = result->events[0];
    EXPECT_EQ(conference.uid, "uid1@example.com");
    EXPECT_EQ(conference.start, utc(1996, 9, 18, 14, 30));
    EXPECT_EQ(conference.end, utc(1996, 9, 20, 22));
    EXPECT_EQ(conference.description,
              "Networld+Interop Conference and Exhibit\nAtlanta World Congress Center\nAtlanta, Georgia");
    EXPECT_EQ(conference.zone, Zone::utc());
    EXPECT_FALSE(conference.tz.has_value());
    EXPECT_FALSE(conference.recurring);
    // An event without a rule still gets a recurrence text: a daily rule with COUNT=1 is added,
    // which expands to the start alone. The recurring flag, not this text, tells whether the event
    // repeats.
    EXPECT_EQ(conference.recurrence_text, "DTSTART;TZID=UTC:19960918T143000\nRRULE:FREQ=DAILY;COUNT=1\n");
    EXPECT_EQ(conference.recurrence_form.prefix, "RECURRENCE-ID:");
    // The trailing Z belongs to the pattern, so occurrences of this event are identified in UTC.
    EXPECT_EQ(conference.recurrence_form.pattern, "%Y%m%dT%H%M%SZ");
    ASSERT_TRUE(conference.metadata.has_value());
    EXPECT_EQ(conference.metadata->organizer->email, "jsmith@example.com");

    const NormalizedEvent& anniversary = result->events[1];
    EXPECT_TRUE(anniversary.all_day);
    EXPECT_TRUE(anniversary.recurring);
    EXPECT_EQ(anniversary.start, utc(1997, 11, 2));
    EXPECT_EQ(anniversary.end, utc(1997, 11, 3));  // a DATE without end lasts one day
    EXPECT_EQ(anniversary.recurrence_text, "DTSTART;TZID=UTC:19971102T000000\nRRULE:FREQ=YEARLY\n");
    EXPECT_EQ(anniversary.recurrence_form.prefix, "RECURRENCE-ID;VALUE=DATE:");
    // For an all-day event the identity holds just the date, and the time of the instant is
    // dropped.
    EXPECT_EQ(format_recurrence_identity(anniversary, utc(1998, 11, 2)), "RECURRENCE-ID;VALUE=DATE:19981102");
    EXPECT_EQ(anniversary.metadata->transparency, contracts::Transparency::Free);
    EXPECT_EQ(anniversary.metadata->recurrence->rrule, "FREQ=YEARLY");

    const NormalizedEvent& festival = result->events[2];
    EXPECT_EQ(festival.end, utc(2007, 7, 9));
    // An all-day length is kept in calendar days, not seconds: 11 days back from 9 July is 28
    // June. std::get throws if the duration holds the exact kind instead.
    EXPECT_EQ(std::get<NominalDuration>(festival.duration).days, 11);
}

TEST(NormalizeEventIcal, KeepsMetadataRefusalsInTheEvent) {
    // The RFC's own meeting example invites a group, which the shared model cannot hold.
    auto result = normalize(read_fixture("rfc5545_meeting.ics"));
    ASSERT_TRUE(result.has_value()) << describe(result.error());
    const NormalizedEvent& meeting = result->events.at(0);
    // New York is five hours behind UTC on this date, so 13:30 UTC is 08:30 there.
    EXPECT_EQ(meeting.start, utc(1998, 3, 12, 13, 30));
    EXPECT_EQ(meeting.end, utc(1998, 3, 12, 14, 30));
    EXPECT_EQ(meeting.tz, "America/New_York");
    EXPECT_EQ(meeting.location, "1CP Conference Room 4350");
    // The check must stop the test here, because error() may not be called on an expected that
    // holds a value.
    ASSERT_FALSE(meeting.metadata.has_value());
    EXPECT_EQ(describe(meeting.metadata.error()), "Unsupported: Calendar attendee kind");
}

TEST(NormalizeEventIcal, ReadsAWindowsNamedSeriesWithOverride) {
    auto result = normalize(read_fixture("exchange_weekly_series.ics"));
    ASSERT_TRUE(result.has_value()) << describe(result.error());
    ASSERT_EQ(result->events.size(), 2u);
    const NormalizedEvent& master = result->events[0];
    EXPECT_EQ(master.uid,
              "040000008200E00074C5B7101A82E00800000000D0F5A8C1B06DDA0100000000000000001000000022A5B1E2C4D0A84D9E0E5B"
              "3C8A6D7F11");
    // tz holds the resolved database name, and the recurrence text and the identities below are
    // written with it too.
    EXPECT_EQ(master.tz, "Europe/Berlin");
    EXPECT_EQ(master.zone, zone("Europe/Berlin"));
    EXPECT_EQ(master.start, utc(2024, 3, 5, 8));
    EXPECT_EQ(master.end, utc(2024, 3, 5, 8, 30));
    // A timed event keeps its length in seconds, 30 * 60 = 1800, where an all-day one keeps days.
    EXPECT_EQ(std::get<ExactDuration>(master.duration), (ExactDuration{1800, 0}));
    // DTSTART need not be the first line, so whoever reads this text must accept the lines in any
    // order. UNTIL at 07:00 UTC is 09:00 in Berlin summer time, which keeps the occurrence on 30
    // April inside the series. EXDATE at 08:00 UTC is also 09:00 there, as 26 March still has
    // winter time.
    EXPECT_EQ(master.recurrence_text,
              "RRULE:FREQ=WEEKLY;UNTIL=20240430T070000Z;INTERVAL=1;BYDAY=TU;WKST=MO\n"
              "EXDATE:20240326T080000Z\n"
              "DTSTART;TZID=Europe/Berlin:20240305T090000\n");
    EXPECT_EQ(master.recurrence_form.prefix, "RECURRENCE-ID;TZID=Europe/Berlin:");
    // The instant is written as local time at its own date. The series starts at 08:00 UTC in
    // winter, and 07:00 UTC on 2 April is the same 09:00 on the Berlin clock. Using the offset of
    // the start would give 08:00 and name no occurrence.
    EXPECT_EQ(format_recurrence_identity(master, utc(2024, 4, 2, 7)),
              "RECURRENCE-ID;TZID=Europe/Berlin:20240402T090000");
    EXPECT_FALSE(master.recurrence_id.has_value());

    ASSERT_TRUE(master.metadata.has_value()) << describe(master.metadata.error());
    const EventMetadata& metadata = *master.metadata;
    EXPECT_EQ(metadata.organizer, (contracts::Address{"Lee, Sam", "sam.lee@example.org"}));
    ASSERT_EQ(metadata.attendees.size(), 2u);
    EXPECT_EQ(metadata.attendees[0].address, (contracts::Address{"Ana Ruiz", "ana@example.org"}));
    EXPECT_TRUE(metadata.attendees[0].rsvp);
    EXPECT_EQ(metadata.attendees[1].kind, contracts::AttendeeKind::Room);
    EXPECT_EQ(metadata.attendees[1].role, contracts::AttendeeRole::NonParticipant);
    EXPECT_EQ(metadata.attendees[1].partstat, contracts::PartStat::Accepted);
    ASSERT_EQ(metadata.reminders.size(), 1u);
    EXPECT_EQ(metadata.reminders[0].minutes_before, 15);
    EXPECT_EQ(metadata.reminders[0].description, "REMINDER");
    EXPECT_FALSE(metadata.meet.has_value());
    EXPECT_EQ(metadata.recurrence->exdates, std::vector<Instant>{utc(2024, 3, 26, 8)});

    const NormalizedEvent& moved = result->events[1];
    // An override carries two times. This is the slot it replaces, 12 March at 09:00 in Berlin,
    // and the start checked below is where the meeting moved, the next day at 13:00 UTC. Matching
    // an override to its series must go by the first.
    EXPECT_EQ(moved.recurrence_instant, utc(2024, 3, 12, 8));
    EXPECT_EQ(moved.recurrence_id, "RECURRENCE-ID;TZID=Europe/Berlin:20240312T090000");
    EXPECT_EQ(moved.start, utc(2024, 3, 13, 13));
    EXPECT_FALSE(moved.recurring);
}

TEST(NormalizeEventIcal, ResolvesCustomWindowsZonesByShape) {
    auto result = normalize(read_fixture("custom_windows_zone.ics"));
    ASSERT_TRUE(result.has_value()) << describe(result.error());
    const NormalizedEvent& review = result->events.at(0);
    EXPECT_EQ(review.tz, "Europe/Berlin");
    // 02:30 on the night the clocks go back is read as its first, summer-time, occurrence.
    EXPECT_EQ(review.start, utc(2024, 10, 27, 0, 30));
    // 02:00 UTC is 03:00 winter time. The clock moves from 02:30 to 03:00, but 90 minutes pass,
    // because the hour after 02:00 is lived through twice.
    EXPECT_EQ(review.end, utc(2024, 10, 27, 2));
    EXPECT_EQ(review.recurrence_form.prefix, "RECURRENCE-ID;TZID=Europe/Berlin:");
}

TEST(NormalizeEventIcal, ReadsAllDayAndFloatingEventsOfWebCalendars) {
    // Berlin is passed as the fallback because neither event names a zone; the instants below
    // follow from it, not from UTC.
    auto result = normalize(read_fixture("web_all_day_and_floating.ics"), zone("Europe/Berlin"));
    ASSERT_TRUE(result.has_value()) << describe(result.error());
    const NormalizedEvent& weekend = result->events.at(0);
    EXPECT_TRUE(weekend.all_day);
    EXPECT_FALSE(weekend.tz.has_value());
    // Local midnights in the default zone: the end keeps midnight across the change to summer time.
    EXPECT_EQ(weekend.start, utc(2024, 3, 28, 23));
    EXPECT_EQ(weekend.end, utc(2024, 3, 31, 22));
    // A DATE in UNTIL becomes local midnight written in UTC. 29 March 2026 starts at 23:00 UTC the
    // day before, as the clocks change later that night. The metadata keeps the rule as the file
    // has it, with the plain date, so the two texts differ on purpose and cannot stand in for each
    // other.
    EXPECT_EQ(weekend.recurrence_text,
              "DTSTART;TZID=Europe/Berlin:20240329T000000\nRRULE:FREQ=YEARLY;UNTIL=20260328T230000Z\n");
    EXPECT_EQ(weekend.metadata->recurrence->rrule, "FREQ=YEARLY;UNTIL=20260329");
    ASSERT_TRUE(weekend.metadata->meet.has_value());
    EXPECT_EQ(weekend.metadata->meet->provider, contracts::MeetProvider::Ruzuvir);
    EXPECT_EQ(weekend.metadata->meet->url, "https://meet.example.net/abc-defg-hij");
    EXPECT_EQ(weekend.metadata->meet->room_id, "abc-defg-hij");

    const NormalizedEvent& yoga = result->events.at(1);
    // 07:30 UTC is 09:30 local time, already with the summer offset, since the clocks changed
    // earlier that morning.
    EXPECT_EQ(yoga.start, utc(2024, 3, 31, 7, 30));
    EXPECT_EQ(yoga.end, utc(2024, 3, 31, 8, 15));
    // The prefix is the same as for a UTC event, and just the missing Z in the pattern marks the
    // value as floating. Losing that difference would turn 09:30 local into 09:30 UTC.
    EXPECT_EQ(yoga.recurrence_form.prefix, "RECURRENCE-ID:");
    EXPECT_EQ(yoga.recurrence_form.pattern, "%Y%m%dT%H%M%S");
    EXPECT_EQ(format_recurrence_identity(yoga, yoga.start), "RECURRENCE-ID:20240331T093000");
}

TEST(NormalizeEventIcal, ChecksSizeAndEnvelope) {
    std::string base = event("DTSTART:20240101T100000Z\r\n");
    // Line feeds after END:VCALENDAR bring the text to exactly the limit, which is still accepted.
    // One more byte is refused, and the error carries the limit of 4194304 bytes.
    std::string exact = base + std::string(kMaxCalendarResourceBytes - base.size(), '\n');
    EXPECT_TRUE(normalize(exact).has_value());
    EXPECT_EQ(failure_of(normalize(exact + "\n")), "TooLarge: 4194304");
    // Blank lines around the calendar and spaces before BEGIN are tolerated.
    EXPECT_TRUE(normalize("\r\n \r\n" + base + "\r\n\r\n").has_value());
    EXPECT_TRUE(normalize("  " + base).has_value());
    std::string cut = base.substr(0, base.find("END:VCALENDAR"));
    EXPECT_EQ(failure_of(normalize(cut)), "Protocol: Expected one complete VCALENDAR");
    // A stray END and a second complete calendar are both refused, but with different messages:
    // the first breaks the nesting, the second the syntax.
    EXPECT_EQ(failure_of(normalize(base + "END:VCALENDAR\r\n" + base)), "Protocol: Invalid calendar nesting");
    EXPECT_EQ(failure_of(normalize(base + base)), "Protocol: Invalid iCalendar syntax");
    EXPECT_EQ(failure_of(normalize(calendar("BEGIN:VEVENT\r\nUID:1\r\nno colon\r\nEND:VEVENT\r\n"))),
              "Protocol: Invalid iCalendar syntax");
    // The byte E9 followed by a carriage return is not valid UTF-8, and that alone refuses the
    // resource.
    EXPECT_EQ(failure_of(normalize(event("DTSTART:20240101T100000Z\r\nSUMMARY:Caf\xE9\r\n"))),
              "Protocol: Invalid iCalendar syntax");
    // To-dos and journal entries parse without complaint, so what fails is the absence of any
    // VEVENT.
    EXPECT_EQ(
        failure_of(normalize(calendar("BEGIN:VTODO\r\nUID:1\r\nEND:VTODO\r\nBEGIN:VJOURNAL\r\nEND:VJOURNAL\r\n"))),
        "Protocol: Calendar contains no events");
    EXPECT_EQ(failure_of(normalize(calendar("BEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\nBEGIN:X\r\n"))),
              "Protocol: Incomplete calendar nesting");
}

// An item no reader could expand is refused where it is read, each with its reason, never taken in to fail every
// range that would hold it later.
TEST(NormalizeEventIcal, RefusesWhatNoRangeCouldExpand) {
    struct Case {
        const char* lines;
        // Holds the message without its kind. The loop puts "Protocol: " in front, so a row with
        // another kind of error would not fit this table.
        const char* failure;
    };
    // The rule rows cover an unknown frequency, intervals and counts that are zero or negative,
    // and parts out of range: month 13, hour 24, set position 0. Two RRULE lines are refused even
    // though the parts would make a valid rule if joined. A period is accepted in RDATE but not in
    // EXDATE.
    const Case cases[] = {
        {"DTSTART:20240101T100000Z\r\nRRULE:FREQ=SOMETIMES;INTERVAL=-3\r\n", "Unsupported recurrence rule or date"},
        {"DTSTART:20240101T100000Z\r\nRRULE:FREQ=WEEKLY;INTERVAL=-2\r\n", "Unsupported recurrence rule or date"},
        {"DTSTART:20240101T100000Z\r\nRRULE:FREQ=DAILY;INTERVAL=0\r\n", "Unsupported recurrence rule or date"},
        {"DTSTART:20240101T100000Z\r\nRRULE:FREQ=DAILY;COUNT=0\r\n", "Unsupported recurrence rule or date"},
        {"DTSTART:20240101T100000Z\r\nRRULE:FREQ=YEARLY;BYMONTH=13\r\n", "Unsupported recurrence rule or date"},
        {"DTSTART:20240101T100000Z\r\nRRULE:FREQ=DAILY;BYHOUR=24\r\n", "Unsupported recurrence rule or date"},
        {"DTSTART:20240101T100000Z\r\nRRULE:FREQ=MONTHLY;BYSETPOS=0;BYDAY=MO\r\n",
         "Unsupported recurrence rule or date"},
        {"DTSTART:20240101T100000Z\r\nRRULE:FREQ=DAILY\r\nRRULE:COUNT=3\r\n", "Unsupported recurrence rule or date"},
        {"DTSTART;TZID=Mars/Olympus_Mons:20240101T100000\r\n", "Unsupported iCalendar timezone"},
        {"DTSTART:20240101T100000Z\r\nRRULE:FREQ=DAILY\r\nEXDATE:20240102T100000Z/PT1H\r\n",
         "Invalid iCalendar date or timestamp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_of(normalize(event(c.lines))), std::string("Protocol: ") + c.failure) << c.lines;
    }
    // One occurrence counted is a rule like any other.
    auto once = normalize(event("DTSTART:20240101T100000Z\r\nRRULE:FREQ=DAILY;COUNT=1\r\n"));
    ASSERT_TRUE(once) << failure_of(once);
    // The flag follows the rule written in the file, not the number of occurrences. The same
    // COUNT=1 rule filled in for an event that has none leaves it false.
    EXPECT_TRUE(once->events.front().recurring);
}

// levels counts VCALENDAR and VEVENT, which is why the loops start at 2: for 16 levels, 14 X-DEEP
// components are opened inside the event. Below 2 the result still has those two. Just the inner
// BEGIN lines take the given spelling.
std::string nested_calendar(int levels, const char* begin) {
    std::string text = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:1\r\nDTSTART:20240101T100000Z\r\n";
    for (int i = 2; i < levels; ++i) text += std::string(begin) + "X-DEEP\r\n";
    for (int i = 2; i < levels; ++i) text += "END:X-DEEP\r\n";
    return text + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// components counts VCALENDAR and VEVENT as well, so 4096 means 4094 alarms. They stand side by
// side, which keeps the depth at three and leaves the count as the limit under test.
std::string wide_calendar(int components, const char* begin) {
    std::string text = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:1\r\nDTSTART:20240101T100000Z\r\n";
    for (int i = 2; i < components; ++i) text += std::string(begin) + "VALARM\r\nEND:VALARM\r\n";
    return text + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Depth may reach 16 and the count 4096, and one more of either is refused with the same message.
// Each spelling of BEGIN must be counted, or a lower-case one would slip past the limits. The text
// nested 5000 deep exceeds both at once.
TEST(NormalizeEventIcal, EnforcesNestingAndComponentLimitsWhateverTheCase) {
    for (const char* begin : {"BEGIN:", "begin:", "Begin:"}) {
        EXPECT_TRUE(normalize(nested_calendar(16, begin)).has_value()) << begin;
        EXPECT_EQ(failure_of(normalize(nested_calendar(17, begin))), "Protocol: Calendar component limit exceeded")
            << begin;
        EXPECT_EQ(failure_of(normalize(nested_calendar(5000, begin))), "Protocol: Calendar component limit exceeded")
            << begin;
        // Alarms without ACTION make the metadata fail, not the reading.
        EXPECT_TRUE(normalize(wide_calendar(4096, begin)).has_value()) << begin;
        EXPECT_EQ(failure_of(normalize(wide_calendar(4097, begin))), "Protocol: Calendar component limit exceeded")
            << begin;
    }
}

TEST(NormalizeEventIcal, ReadsDurationsAndEnds) {
    auto one = [](const std::string& lines) { return normalize(event(lines)); };
    auto timed = one("DTSTART:20240101T100000Z\r\n");
    // Without DTEND or DURATION a timed event lasts no time at all, unlike a DATE, which fills its
    // day.
    EXPECT_EQ(timed->events[0].end, timed->events[0].start);
    auto with_duration = one("DTSTART;TZID=Europe/Berlin:20240330T100000\r\nDURATION:P1D\r\n");
    // P1D means the same clock time on the next day. 10:00 on 30 March is 09:00 UTC, and 10:00 on
    // 31 March is 08:00 UTC, so just 23 hours pass. Adding 86400 seconds would end the event an
    // hour late.
    EXPECT_EQ(with_duration->events[0].end, utc(2024, 3, 31, 8));
    // An all-day event takes no duration in hours, not even PT24H. A written duration of zero is
    // refused, while a DTEND equal to DTSTART is accepted in a later test. An end one second
    // before the start is already too early.
    const std::pair<const char*, const char*> failures[] = {
        {"DTSTART:20240101T100000Z\r\nDTEND:20240101T110000Z\r\nDURATION:PT1H\r\n",
         "Protocol: Use either DTEND or DURATION"},
        {"DTSTART;VALUE=DATE:20240101\r\nDTEND:20240102T000000Z\r\n",
         "Protocol: DTSTART and DTEND must use the same value type"},
        {"DTSTART;VALUE=DATE:20240102\r\nDTEND;VALUE=DATE:20240101\r\n", "Protocol: DTEND must follow DTSTART"},
        {"DTSTART:20240101T100000Z\r\nDTEND:20240101T095959Z\r\n", "Protocol: DTEND must follow DTSTART"},
        {"DTSTART;VALUE=DATE:20240101\r\nDURATION:PT24H\r\n", "Protocol: Invalid event duration"},
        {"DTSTART:20240101T100000Z\r\nDURATION:PT0S\r\n", "Protocol: Event duration must be positive"},
        {"DTSTART;TZID=Nowhere:20240101T100000\r\n", "Protocol: Unsupported iCalendar timezone"},
        {"DTSTART:2024-01-01\r\n", "Protocol: Invalid iCalendar date or timestamp"},
        {"DTEND:20240101T100000Z\r\n", "Protocol: Event DTSTART is required"},
    };
    for (const auto& [lines, expected] : failures) EXPECT_EQ(failure_of(one(lines)), expected) << lines;
    // Built with calendar() because event() would put a UID in.
    EXPECT_EQ(failure_of(normalize(calendar("BEGIN:VEVENT\r\nDTSTART:20240101T100000Z\r\nEND:VEVENT\r\n"))),
              "Protocol: Event UID is required");
}

TEST(NormalizeEventIcal, BuildsRecurrenceTextForTheExpander) {
    // The start is a DATE, so UNTIL must be one too, and it is widened to midnight in the zone of
    // the event. COUNT beside UNTIL is passed on untouched.
    auto date_until = normalize(event("DTSTART;VALUE=DATE:20240101\r\nRRULE:FREQ=DAILY;UNTIL=20240105;COUNT=9\r\n"));
    ASSERT_TRUE(date_until.has_value());
    EXPECT_EQ(date_until->events[0].recurrence_text,
              "DTSTART;TZID=UTC:20240101T000000\nRRULE:FREQ=DAILY;UNTIL=20240105T000000Z;COUNT=9\n");
    auto floating = normalize(event("DTSTART:20240101T100000\r\nRRULE:FREQ=DAILY;UNTIL=20240105T100000\r\n"
                                    "RDATE:20240201T100000,20240202T100000\r\n"
                                    "EXDATE;TZID=America/New_York:20240103T050000\r\n"),
                              zone("Europe/Berlin"));
    ASSERT_TRUE(floating.has_value());
    // Floating values are read in Berlin, so 10:00 becomes 09:00 UTC in winter. A list in one
    // RDATE is split into one line per date. EXDATE follows its own TZID: 05:00 in New York is
    // 10:00 UTC.
    EXPECT_EQ(floating->events[0].recurrence_text,
              "DTSTART;TZID=Europe/Berlin:20240101T100000\nRRULE:FREQ=DAILY;UNTIL=20240105T090000Z\n"
              "RDATE:20240201T090000Z\nRDATE:20240202T090000Z\nEXDATE:20240103T100000Z\n");
    EXPECT_TRUE(floating->events[0].recurring);
    auto zoned = normalize(event("DTSTART;TZID=Europe/Berlin:20240101T100000\r\nRRULE:FREQ=DAILY;UNTIL=20240105\r\n"));
    ASSERT_TRUE(zoned.has_value());
    // With a timed start in a named zone, a DATE in UNTIL stays as written and is not widened to
    // midnight as for an all-day event.
    EXPECT_EQ(zoned->events[0].recurrence_text,
              "DTSTART;TZID=Europe/Berlin:20240101T100000\nRRULE:FREQ=DAILY;UNTIL=20240105\n");
    EXPECT_EQ(
        failure_of(normalize(event("DTSTART;VALUE=DATE:20240101\r\nRRULE:FREQ=DAILY;UNTIL=20240105T000000Z\r\n"))),
        "Protocol: UNTIL must use the DTSTART value type");
    // A floating start needs a floating UNTIL; one in UTC counts as another value type.
    EXPECT_EQ(failure_of(normalize(event("DTSTART:20240101T100000\r\nRRULE:FREQ=DAILY;UNTIL=20240105T100000Z\r\n"))),
              "Protocol: UNTIL must use the DTSTART value type");
    // A period recurs at its start.
    auto periods =
        normalize(event("DTSTART:20240101T100000Z\r\n"
                        "RDATE;VALUE=PERIOD:20240102T100000Z/PT1H,20240103T100000Z/20240103T120000Z\r\n"));
    ASSERT_TRUE(periods.has_value()) << failure_of(periods);
    // Extra dates are no rule, so the COUNT=1 rule is still added, after the dates, and accounts
    // for the start itself. The ends of the periods, one given as a length and one as a time,
    // leave no trace in the text.
    EXPECT_EQ(periods->events[0].recurrence_text,
              "DTSTART;TZID=UTC:20240101T100000\nRDATE:20240102T100000Z\nRDATE:20240103T100000Z\n"
              "RRULE:FREQ=DAILY;COUNT=1\n");
    EXPECT_EQ(periods->events[0].metadata->recurrence->rdates.size(), 2U);
    // Each of these breaks one part of a period: no end, a duration without an amount, a DATE as
    // start, and an end that is neither time nor duration.
    for (const char* bad : {"20240102T100000Z/", "20240102T100000Z/P", "20240102/P1D", "20240102T100000Z/soon"}) {
        EXPECT_EQ(
            failure_of(normalize(event("DTSTART:20240101T100000Z\r\nRDATE;VALUE=PERIOD:" + std::string(bad) + "\r\n"))),
            "Protocol: Invalid iCalendar date or timestamp")
            << bad;
    }
    // EXRULE marks the event as legacy instead of failing the read. Exclusions by themselves do
    // not make an event recurring.
    auto legacy = normalize(event("DTSTART:20240101T100000Z\r\nEXRULE:FREQ=WEEKLY\r\nEXDATE:20240102T100000Z\r\n"));
    EXPECT_TRUE(legacy->events[0].legacy_recurrence);
    EXPECT_FALSE(legacy->events[0].recurring);
}

TEST(NormalizeEventIcal, TellsOverridesApartByInstant) {
    const std::string master =
        "BEGIN:VEVENT\r\nUID:s\r\nDTSTART:20240101T100000Z\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n";
    // All overrides share the UID of the master, so the recurrence ID is what tells them apart.
    auto override_at = [](const std::string& recurrence_id) {
        return "BEGIN:VEVENT\r\nUID:s\r\n" + recurrence_id + "\r\nDTSTART:20240102T120000Z\r\nEND:VEVENT\r\n";
    };
    EXPECT_TRUE(normalize(calendar(master + override_at("RECURRENCE-ID:20240102T100000Z"))).has_value());
    // Neither copy has a recurrence ID, so both claim to be the master of the series.
    EXPECT_EQ(failure_of(normalize(calendar(master + master))), "Protocol: Duplicate event UID and recurrence ID");
    // 11:00 in Berlin is 10:00 UTC, so both overrides claim the same slot although their texts
    // differ. Comparing the raw values would let both in.
    EXPECT_EQ(failure_of(normalize(calendar(master + override_at("RECURRENCE-ID:20240102T100000Z") +
                                            override_at("RECURRENCE-ID;TZID=Europe/Berlin:20240102T110000")))),
              "Protocol: Duplicate event UID and recurrence ID");
    // An override for this and all later occurrences is read but flagged as legacy, and RANGE is
    // dropped from its identity. Code that handles recurrence_id alone cannot see the wider reach
    // and has to look at the flag.
    auto range = normalize(calendar(master + override_at("RECURRENCE-ID;RANGE=THISANDFUTURE:20240102T100000Z")));
    EXPECT_TRUE(range->events[1].legacy_recurrence);
    EXPECT_EQ(range->events[1].recurrence_id, "RECURRENCE-ID:20240102T100000Z");
    // A UTC value never reads its TZID, but the identity form still has to resolve it.
    EXPECT_EQ(failure_of(normalize(calendar(master + override_at("RECURRENCE-ID;TZID=Nowhere:20240102T100000Z")))),
              "Protocol: Unsupported recurrence timezone");
}

TEST(NormalizeEventIcal, FillsTextsFlagsAndSizes) {
    auto result = normalize(event("DTSTART:20240101T100000Z\r\nSUMMARY:A\\, B\r\nSTATUS:CANCELLED\r\n"));
    ASSERT_TRUE(result.has_value());
    const NormalizedEvent& e = result->events[0];
    EXPECT_EQ(e.title, "A, B");
    // A missing description is an empty string, not an absent value.
    EXPECT_EQ(e.description, "");
    EXPECT_TRUE(e.cancelled);
    // The length includes the VCALENDAR lines around the event and the line ends, and counts the
    // comma in its escaped form.
    EXPECT_EQ(e.serialized_len, std::string("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:u1\r\nDTSTART:20240101T100000Z\r\n"
                                            "SUMMARY:A\\, B\r\nSTATUS:CANCELLED\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
                                    .size());
    EXPECT_EQ(format_recurrence_identity(e, utc(2024, 1, 2, 10)), "RECURRENCE-ID:20240102T100000Z");
}

// Input that strict reading used to refuse, so that the whole resource was lost.
TEST(NormalizeEventIcal, ReadsValidInputOthersWrite) {
    // A byte-order mark before BEGIN:VCALENDAR; the source keeps it.
    std::string marked = "\xEF\xBB\xBF" + event("DTSTART:20240101T100000Z\r\n");
    auto with_mark = normalize(marked);
    ASSERT_TRUE(with_mark.has_value()) << failure_of(with_mark);
    EXPECT_EQ(with_mark->source, marked);

    // DTEND equal to DTSTART: a moment for a timed event, one day for an all-day event.
    auto moment = normalize(event("DTSTART:20240101T100000Z\r\nDTEND:20240101T100000Z\r\n"));
    ASSERT_TRUE(moment.has_value()) << failure_of(moment);
    EXPECT_EQ(moment->events[0].end, utc(2024, 1, 1, 10));
    auto day = normalize(event("DTSTART;VALUE=DATE:20240101\r\nDTEND;VALUE=DATE:20240101\r\n"));
    ASSERT_TRUE(day.has_value()) << failure_of(day);
    EXPECT_EQ(day->events[0].end, utc(2024, 1, 2));

    // Local times the clocks skip, in every property that holds one: read with the offset before the gap
    // (New York skipped 02:00-03:00 on 10 March 2024), so 02:30 is 07:30 UTC.
    auto skipped =
        normalize(calendar("BEGIN:VEVENT\r\nUID:gap\r\n"
                           "DTSTART;TZID=America/New_York:20240310T023000\r\n"
                           "DTEND;TZID=America/New_York:20240310T024500\r\n"
                           "RRULE:FREQ=DAILY;COUNT=3\r\n"
                           "RDATE;TZID=America/New_York:20250309T023000\r\n"
                           "EXDATE;TZID=America/New_York:20240311T023000\r\n"
                           "END:VEVENT\r\n"
                           "BEGIN:VEVENT\r\nUID:gap\r\n"
                           "RECURRENCE-ID;TZID=America/New_York:20240310T023000\r\n"
                           "DTSTART;TZID=America/New_York:20240310T040000\r\n"
                           "END:VEVENT\r\n"));
    ASSERT_TRUE(skipped.has_value()) << failure_of(skipped);
    // The skipped 02:30 is taken at five hours behind UTC, the offset before the change. The clock
    // on the wall shows 03:30 at that instant.
    EXPECT_EQ(skipped->events[0].start, utc(2024, 3, 10, 7, 30));
    EXPECT_EQ(skipped->events[0].end, utc(2024, 3, 10, 7, 45));
    // The override names the same skipped time and must reach the same instant as the master's
    // start, otherwise it would replace no occurrence.
    EXPECT_EQ(skipped->events[1].recurrence_instant, utc(2024, 3, 10, 7, 30));
    // 9 March 2025 is the day of the change in the next year, so this 02:30 is skipped as well and
    // gets the same treatment.
    EXPECT_EQ(skipped->events[0].metadata->recurrence->rdates, std::vector<Instant>{utc(2025, 3, 9, 7, 30)});
}

// Zones named outside the database, with their full definition in the file, as calendar clients write them.
TEST(NormalizeEventIcal, ReadsUnknownZoneNamesFromTheirDefinitions) {
    const std::string us_eastern =
        "BEGIN:VTIMEZONE\r\nTZID:US-Eastern\r\n"
        "BEGIN:STANDARD\r\nDTSTART:16011104T020000\r\nRRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\r\n"
        "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:16010311T020000\r\nRRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\r\n"
        "TZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
    auto eastern = normalize(calendar(us_eastern +
                                      "BEGIN:VEVENT\r\nUID:e\r\nDTSTART;TZID=US-Eastern:20240701T090000\r\n"
                                      "DTEND;TZID=US-Eastern:20240701T100000\r\nRRULE:FREQ=WEEKLY\r\nEND:VEVENT\r\n"));
    ASSERT_TRUE(eastern.has_value()) << failure_of(eastern);
    // July falls under the DAYLIGHT part, four hours behind UTC, so 09:00 is 13:00 UTC.
    EXPECT_EQ(eastern->events[0].start, utc(2024, 7, 1, 13));
    // The event carries the name of the database zone that was found, with a slash, not the name
    // used in the file.
    EXPECT_EQ(eastern->events[0].tz, "US/Eastern");

    // A path-like name: the zone it ends in is tried first, and kept when the definition agrees.
    const std::string kolkata =
        "BEGIN:VTIMEZONE\r\nTZID:/vendor.example/20070129_1/Asia/Kolkata\r\n"
        "BEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0530\r\nTZOFFSETTO:+0530\r\n"
        "TZNAME:IST\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    auto in_kolkata =
        normalize(calendar(kolkata + "BEGIN:VEVENT\r\nUID:k\r\n"
                                     "DTSTART;TZID=/vendor.example/20070129_1/Asia/Kolkata:19990105T090000\r\n"
                                     "END:VEVENT\r\n"));
    ASSERT_TRUE(in_kolkata.has_value()) << failure_of(in_kolkata);
    // 09:00 less five and a half hours is 03:30 UTC.
    EXPECT_EQ(in_kolkata->events[0].start, utc(1999, 1, 5, 3, 30));
    EXPECT_EQ(in_kolkata->events[0].tz, "Asia/Kolkata");

    // Older writers spell out a change with RDATE.
    const std::string tokyo =
        "BEGIN:VTIMEZONE\r\nTZID:My Tokyo\r\nBEGIN:STANDARD\r\nDTSTART:19510908T000000\r\n"
        "RDATE:19510908T000000\r\nTZOFFSETFROM:+1000\r\nTZOFFSETTO:+0900\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    // The quotes around the TZID are not part of the name: it has to match the definition, which
    // writes it without them.
    auto in_tokyo = normalize(
        calendar(tokyo + "BEGIN:VEVENT\r\nUID:t\r\nDTSTART;TZID=\"My Tokyo\":20240105T090000\r\nEND:VEVENT\r\n"));
    ASSERT_TRUE(in_tokyo.has_value()) << failure_of(in_tokyo);
    EXPECT_EQ(in_tokyo->events[0].start, utc(2024, 1, 5, 0));

    // Offsets that no zone keeps stay unreadable, as does a name with no definition.
    std::string odd = tokyo;
    // Changes just the new offset, by 17 minutes. The text searched for is 8 characters long and
    // does not occur in the TZOFFSETFROM line. Should the sample above be reworded so that it is
    // no longer found, replace() throws.
    odd.replace(odd.find("TO:+0900"), 8, "TO:+0917");
    EXPECT_EQ(failure_of(normalize(
                  calendar(odd + "BEGIN:VEVENT\r\nUID:t\r\nDTSTART;TZID=My Tokyo:20240105T090000\r\nEND:VEVENT\r\n"))),
              "Protocol: Unsupported iCalendar timezone");
    // US-Eastern was resolved above with the help of its definition. A similar name without one is
    // not turned into a database name by its spelling alone.
    EXPECT_EQ(failure_of(normalize(event("DTSTART;TZID=US-Pacific:20240105T090000\r\n"))),
              "Protocol: Unsupported iCalendar timezone");
}

}  // namespace normalize_test
}  // namespace quillpost::ical
