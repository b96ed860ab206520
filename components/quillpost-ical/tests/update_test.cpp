/*
 * Runs update_event_ical on stored calendar text and compares the resulting text byte for byte or
 * by fragments. The usual path is: normalized text gives a stored record, content_of turns one of
 * its events into editable content, the test changes a field, and the update writes that
 * difference back into the original text. The expectations therefore pin two sides at once, namely
 * what the edit must write and what it must leave untouched. kStored and kSeries are the shared
 * inputs, kNow is the fixed clock, and refusals are checked by their exact message through
 * failure_of.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "quillpost/ical/edits.hpp"
#include "quillpost/ical/recurrence.hpp"
#include "quillpost/ical/update.hpp"
#include "test_support.hpp"

namespace quillpost::ical {
namespace update_test {

using testing::failure_of;
using testing::normalized;

// A fixed clock makes the written stamps predictable: an edit that changes something writes
// 20240501T120000Z. The recurrence test also uses it as the end of its expansion window.
const Instant kNow = Instant::from_unix(1714564800);  // 2024-05-01T12:00:00Z
constexpr std::string_view kStamps = "DTSTAMP:20240501T120000Z\r\nLAST-MODIFIED:20240501T120000Z\r\n";

// Written the way another client might write it, so that any needless rewriting shows up: a
// lower-case dtstamp, folds at unusual places (one straight after the attendee's colon), an X-
// property, a DELEGATED-FROM parameter, and DURATION in place of DTEND. LAST-MODIFIED is absent,
// so an edit has to add it.
const std::string kStored =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "PRODID:-//Other//Client//EN\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
    "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:evt-7\r\n"
    "dtstamp:20240101T000000Z\r\n"
    "SEQUENCE:4\r\n"
    "DTSTART;TZID=Europe/Berlin:20240603T090000\r\n"
    "DURATION:PT1H\r\n"
    "SUMMARY;LANGUAGE=de:Planung\r\n"
    "DESCRIPTION:A long description that the other client folded at a place of \r\n"
    " its own choosing\\, so it must stay exactly as it is.\r\n"
    "CATEGORIES:Work,Plans\r\n"
    "CLASS:PRIVATE\r\n"
    "X-OTHER-CLIENT-FLAG:yes\r\n"
    "ATTENDEE;CN=Bob;PARTSTAT=NEEDS-ACTION;DELEGATED-FROM=\"mailto:ann@example.com\";ROLE=REQ-PARTICIPANT;RSVP=TRUE:"
    "\r\n"
    " mailto:bob@example.com\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Soon\r\nEND:VALARM\r\n"
    "END:VEVENT\r\n"
    "END:VCALENDAR\r\n";

// Turns a stored event into the content an editor would hold. EXPECT is used because the ASSERT
// macros need a function returning void, and this one returns a value.
EventContent content_of(const NormalizedEvent& event) {
    auto content = event_content_of(event);
    EXPECT_TRUE(content.has_value()) << failure_of(content);
    return *content;
}

// Replaces the first match only, so the pattern must be long enough to pick the intended place.
// The EXPECT turns a pattern that no longer occurs into a failure; otherwise a test would go on
// with unchanged text and compare the wrong thing.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Content that equals the stored event must produce no edit at all: the lower-case dtstamp and
// SEQUENCE:4 stay and LAST-MODIFIED is not added, although a current time is passed in.
TEST(UpdateEventIcal, UnchangedContentKeepsTheTextAndStamps) {
    auto stored = normalized(kStored);
    auto result = update_event_ical(stored, content_of(stored.events[0]), std::nullopt, kNow);
    ASSERT_TRUE(result.has_value()) << failure_of(result);
    EXPECT_EQ(result->text, kStored);
    EXPECT_EQ(result->master_index, 0u);
}

// A real change has three side effects besides the title line. DTSTAMP is rewritten in place,
// SEQUENCE goes from 4 to 5, and the missing LAST-MODIFIED is added at the end of the event, after
// the nested VALARM.
TEST(UpdateEventIcal, TitleChangeTouchesOnlyItsLineAndTheStamps) {
    auto stored = normalized(kStored);
    EventContent content = content_of(stored.events[0]);
    content.title = "Planung, neu";
    auto result = update_event_ical(stored, content, std::nullopt, kNow);
    ASSERT_TRUE(result.has_value()) << failure_of(result);
    // The stamp and the sequence are neighbours in kStored, so one replacement covers both. The
    // rewritten name comes out in upper case.
    std::string expected =
        replaced(kStored, "dtstamp:20240101T000000Z\r\nSEQUENCE:4\r\n", "DTSTAMP:20240501T120000Z\r\nSEQUENCE:5\r\n");
    // The LANGUAGE parameter survives the new value, and the comma in the title is escaped as
    // iCalendar text requires.
    expected = replaced(expected, "SUMMARY;LANGUAGE=de:Planung\r\n", "SUMMARY;LANGUAGE=de:Planung\\, neu\r\n");
    expected =
        replaced(expected, "END:VALARM\r\nEND:VEVENT", "END:VALARM\r\nLAST-MODIFIED:20240501T120000Z\r\nEND:VEVENT");
    EXPECT_EQ(result->text, expected);
}

// Some producers end a timed series on a DATE (UNTIL=20061228 beside a UTC or zoned start), which the reader takes
// as the whole of that day. An edit that leaves the rule alone keeps it byte for byte, where every edit of such a
// series, its title included, failed as "Invalid recurrence rule"; a rule the edit writes must still be in the
// form RFC 5545 asks for.
TEST(UpdateEventIcal, AStoredRuleEndingOnADateSurvivesEditsThatLeaveIt) {
    // Both forms of timed start are covered, because a DATE in UNTIL differs in type from a UTC
    // start as well as from a zoned one.
    for (const std::string start : {"DTSTART:20060126T230000Z", "DTSTART;TZID=Europe/Berlin:20060126T230000"}) {
        // The inner call swaps the start and the outer one inserts the rule after DURATION. The
        // new start, 26 January 2006, is itself a fourth Thursday and so belongs to the series.
        const std::string stored_text = replaced(replaced(kStored, "DTSTART;TZID=Europe/Berlin:20240603T090000", start),
                                                 "DURATION:PT1H\r\n",
                                                 "DURATION:PT1H\r\nRRULE:FREQ=MONTHLY;UNTIL=20061228;BYDAY=4TH\r\n");
        auto stored = normalized(stored_text);
        auto occurrences = expand_recurrence(stored, Instant::from_unix(0), kNow, 100);
        ASSERT_TRUE(occurrences.has_value()) << failure_of(occurrences);
        // One fourth Thursday a month from 26 January to 28 December 2006 makes 12. The last one
        // begins at 23:00 on the UNTIL day, so reading UNTIL as the midnight that opens that day
        // would give 11.
        EXPECT_EQ(occurrences->size(), 12u) << start;

        auto unchanged = update_event_ical(stored, content_of(stored.events[0]), std::nullopt, kNow);
        ASSERT_TRUE(unchanged.has_value()) << start << ": " << failure_of(unchanged);
        EXPECT_EQ(unchanged->text, stored_text);

        // Starts again from the stored event with a new title, which forces a write while the rule
        // itself stays equal to the stored one.
        EventContent content = content_of(stored.events[0]);
        content.title = "All hands";
        auto retitled = update_event_ical(stored, content, std::nullopt, kNow);
        ASSERT_TRUE(retitled.has_value()) << start << ": " << failure_of(retitled);
        EXPECT_NE(retitled->text.find("RRULE:FREQ=MONTHLY;UNTIL=20061228;BYDAY=4TH\r\n"), std::string::npos);
        auto read_back = normalized(retitled->text);
        EXPECT_EQ(read_back.events[0].title, "All hands");
        auto again = expand_recurrence(read_back, Instant::from_unix(0), kNow, 100);
        ASSERT_TRUE(again.has_value()) << failure_of(again);
        EXPECT_EQ(again->size(), 12u) << start;

        // Now the rule differs from the stored one, so the edit has to write it and the strict
        // check applies. The retitled content passed just above, which ties the failure to the new
        // UNTIL.
        content.recurrence->rrule = "FREQ=MONTHLY;UNTIL=20061130;BYDAY=4TH";
        EXPECT_EQ(failure_of(update_event_ical(stored, content, std::nullopt, kNow)),
                  "Protocol: Invalid recurrence rule")
            << start;
        // The same end day as a UTC date-time is accepted, for the UTC start and the zoned start
        // alike.
        content.recurrence->rrule = "FREQ=MONTHLY;UNTIL=20061130T235959Z;BYDAY=4TH";
        EXPECT_TRUE(update_event_ical(stored, content, std::nullopt, kNow).has_value()) << start;
    }
}

// Answering an invitation rewrites the whole ATTENDEE line. DELEGATED-FROM has no place in the
// edited content, so it has to be carried over from the stored line.
TEST(UpdateEventIcal, AttendeeKeepsParametersTheModelDoesNotHold) {
    auto stored = normalized(kStored);
    EventContent content = content_of(stored.events[0]);
    content.attendees[0].partstat = contracts::PartStat::Accepted;
    auto result = update_event_ical(stored, content, std::nullopt, kNow);
    ASSERT_TRUE(result.has_value()) << failure_of(result);
    // The rewritten line has its parameters sorted by name and CN in quotes. The first piece up to
    // PARTSTAT=ACCEPTED is exactly 75 octets, which is why the fold falls there.
    EXPECT_NE(result->text.find("ATTENDEE;CN=\"Bob\";DELEGATED-FROM=\"mailto:ann@example.com\";PARTSTAT=ACCEPTED\r\n"
                                " ;ROLE=REQ-PARTICIPANT;RSVP=TRUE:mailto:bob@example.com\r\n"),
              std::string::npos)
        << result->text;
}

// Parameters holding several addresses are copied as they are, each address in its own quotes.
TEST(UpdateEventIcal, AttendeeKeepsParametersWithSeveralValues) {
    // Adds a parameter with two quoted addresses and one with two bare values, to show that quotes
    // are neither merged around the list nor added to a,b.
    auto stored =
        normalized(replaced(kStored, "DELEGATED-FROM=\"mailto:ann@example.com\"",
                            "DELEGATED-FROM=\"mailto:ann@example.com\",\"mailto:cy@example.com\";X-TAGS=a,b"));
    EventContent content = content_of(stored.events[0]);
    content.attendees[0].partstat = contracts::PartStat::Accepted;
    auto result = update_event_ical(stored, content, std::nullopt, kNow);
    ASSERT_TRUE(result.has_value()) << failure_of(result);
    auto read_back = normalize_event_ical(result->text, Zone::utc());
    ASSERT_TRUE(read_back.has_value()) << failure_of(read_back);
    // locate_event_lines returns logical lines with the folds removed, so the attendee can be
    // compared as one string, wherever the writer broke it. The 0 selects the first event.
    auto located = locate_event_lines(result->text, 0);
    ASSERT_TRUE(located.has_value());
    auto attendee =
        std::ranges::find_if(located->lines, [](const EditableLine& l) { return l.text.starts_with("ATTENDEE"); });
    ASSERT_NE(attendee, located->lines.end());
    EXPECT_EQ(
        attendee->text,
        "ATTENDEE;CN=\"Bob\";DELEGATED-FROM=\"mailto:ann@example.com\",\"mailto:cy@example.com\";PARTSTAT=ACCEPTED;"
        "ROLE=REQ-PARTICIPANT;RSVP=TRUE;X-TAGS=a,b:mailto:bob@example.com");
}

// iCalendar forbids DTEND and DURATION in the same event, so writing a new end must also remove
// the stored DURATION.
TEST(UpdateEventIcal, NewEndReplacesDuration) {
    auto stored = normalized(kStored);
    EventContent content = content_of(stored.events[0]);
    // The stored event runs from 09:00 for PT1H, so it ends at 10:00; 1800 seconds more gives
    // 10:30 local time, written below as 20240603T103000.
    content.end = Instant::from_unix(content.end.unix_seconds() + 1800);
    auto result = update_event_ical(stored, content, std::nullopt, kNow);
    ASSERT_TRUE(result.has_value()) << failure_of(result);
    std::string expected = replaced(kStored, "DURATION:PT1H\r\n", "");
    expected =
        replaced(expected, "dtstamp:20240101T000000Z\r\nSEQUENCE:4\r\n", "DTSTAMP:20240501T120000Z\r\nSEQUENCE:5\r\n");
    // Properties the event did not have are added after the VALARM, DTEND before LAST-MODIFIED.
    // DTEND takes the zone of the start.
    expected = replaced(expected, "END:VALARM\r\nEND:VEVENT",
                        "END:VALARM\r\nDTEND;TZID=Europe/Berlin:20240603T103000\r\nLAST-MODIFIED:20240501T120000Z\r\n"
                        "END:VEVENT");
    EXPECT_EQ(result->text, expected);
}

// The override stands before its master on purpose, so code that takes the first event as the
// master would fail. The override moves the 10 June occurrence to 11 June, and the master's alarm
// carries RELATED=START, a parameter the edited content cannot express.
const std::string kSeries =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
    "BEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID:20240610T070000Z\r\nDTSTART:20240611T070000Z\r\n"
    "DTEND:20240611T080000Z\r\nSUMMARY:Moved\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:s\r\nDTSTART:20240603T070000Z\r\nDTEND:20240603T080000Z\r\nSUMMARY:Weekly\r\n"
    "RRULE:FREQ=WEEKLY\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;RELATED=START:-PT5M\r\nEND:VALARM\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

// Walks through what may change in a series that has a detached occurrence: the master's title
// may, its times may not, and the override can be edited by itself.
TEST(UpdateEventIcal, SeriesWithOverrides) {
    auto stored = normalized(kSeries);
    EventContent content = content_of(stored.events[1]);
    content.title = "Weekly sync";
    auto renamed = update_event_ical(stored, content, std::nullopt, kNow);
    ASSERT_TRUE(renamed.has_value()) << failure_of(renamed);
    EXPECT_EQ(renamed->master_index, 1u);
    // The search string matches the master alone, because the override has RECURRENCE-ID straight
    // after its UID. Everything before it, the calendar header and the override, must come back
    // unchanged.
    std::string overrides = kSeries.substr(0, kSeries.find("BEGIN:VEVENT\r\nUID:s\r\nDTSTART"));
    EXPECT_TRUE(renamed->text.starts_with(overrides));
    EXPECT_NE(renamed->text.find("SUMMARY:Weekly sync\r\n"), std::string::npos);
    EXPECT_NE(renamed->text.find("TRIGGER;RELATED=START:-PT5M"), std::string::npos);

    content = content_of(stored.events[1]);
    // Shifts both ends by an hour, so the length stays the same and the pattern alone moves. The
    // override's RECURRENCE-ID names the 07:00Z occurrence of 10 June; with the master at 08:00Z
    // it would match no occurrence, so the edit is refused.
    content.start = Instant::from_unix(content.start.unix_seconds() + 3600);
    content.end = Instant::from_unix(content.end.unix_seconds() + 3600);
    EXPECT_EQ(failure_of(update_event_ical(stored, content, std::nullopt, kNow)),
              "Unsupported: Changing a recurrence pattern with existing detached overrides");
    content = content_of(stored.events[1]);
    // Rewriting this alarm would lose RELATED=START, so the change is refused. The title edit
    // above succeeded because it left the alarm's lines alone.
    content.reminders[0].minutes_before = 30;
    EXPECT_EQ(failure_of(update_event_ical(stored, content, std::nullopt, kNow)),
              "Unsupported: Editing reminders with unrepresented alarm properties");

    // Naming the override's identity edits the override alone.
    content = content_of(stored.events[0]);
    content.title = "Moved again";
    // The occurrence is selected by its whole RECURRENCE-ID property line, not by the date alone.
    // In the result, master_index then gives the position of the edited override, 0.
    auto override_edit = update_event_ical(stored, content, "RECURRENCE-ID:20240610T070000Z", kNow);
    ASSERT_TRUE(override_edit.has_value()) << failure_of(override_edit);
    EXPECT_EQ(override_edit->master_index, 0u);
    // The suffix from the master to the end of the calendar must be identical, so editing the
    // override touches neither the master's stamps nor its sequence.
    const std::string master = kSeries.substr(kSeries.find("BEGIN:VEVENT\r\nUID:s\r\nDTSTART"));
    EXPECT_TRUE(override_edit->text.ends_with(master));
    EXPECT_NE(override_edit->text.find("SUMMARY:Moved again\r\n"), std::string::npos);
}

// Covers edits that cannot be written without guessing or losing data; they must fail with a
// precise message instead of returning altered text.
TEST(UpdateEventIcal, Refusals) {
    // Cuts the series before its master and closes the calendar again, leaving a lone override.
    // Without an occurrence identity there is no master to apply the edit to.
    auto only_override =
        normalized(kSeries.substr(0, kSeries.find("BEGIN:VEVENT\r\nUID:s\r\nDTSTART")) + "END:VCALENDAR\r\n");
    EventContent content = content_of(only_override.events[0]);
    EXPECT_EQ(failure_of(update_event_ical(only_override, content, std::nullopt, kNow)),
              "Unsupported: Select an occurrence when editing a detached event");
    auto stored = normalized(kStored);
    content = content_of(stored.events[0]);
    // The UID identifies the event, so content with another UID does not count as an edit of this
    // resource.
    content.uid = "other";
    EXPECT_EQ(failure_of(update_event_ical(stored, content, std::nullopt, kNow)),
              "Unsupported: Editing unsupported or mixed-UID calendar resources");

    content = content_of(stored.events[0]);
    // The new title means SUMMARY has to be rewritten, which is what brings up the SUMMARY
    // refusals below.
    content.title = "x";
    // Applies content taken from the unmodified kStored to a variant of the text, so each case
    // differs from a working title edit by one replacement.
    auto with = [&](std::string_view from, std::string_view to) {
        return update_event_ical(normalized(replaced(kStored, from, to)), content, std::nullopt, kNow);
    };
    // An edit has to raise SEQUENCE, and with both 4 and 5 present there is no single value to
    // raise.
    EXPECT_EQ(failure_of(with("SEQUENCE:4\r\n", "SEQUENCE:4\r\nSEQUENCE:5\r\n")), "Protocol: Duplicate event sequence");
    // ALTREP points to another rendering of the same text, which would no longer agree with a
    // changed title.
    EXPECT_EQ(failure_of(with("SUMMARY;LANGUAGE=de", "SUMMARY;ALTREP=\"cid:x\"")),
              "Unsupported: Editing text with an alternate representation");
    // The replacement leaves SUMMARY;X-FLAG:Planung, a parameter with no equals sign, which cannot
    // be carried over as a name and value.
    EXPECT_EQ(failure_of(with("SUMMARY;LANGUAGE=de", "SUMMARY;X-FLAG")),
              "Unsupported: Editing valueless calendar parameters");
    // Puts a second SUMMARY in place of CLASS, so it is unclear which of the two lines the new
    // title belongs to.
    EXPECT_EQ(failure_of(with("CLASS:PRIVATE\r\n", "SUMMARY:Second\r\n")),
              "Unsupported: Editing duplicate calendar properties");

    content = content_of(stored.events[0]);
    // The content describes an attachment by its name, type and size without its bytes or a link,
    // so there is nothing to write as ATTACH.
    content.attachments.push_back({"a", std::nullopt, "text/plain", 1, std::nullopt, std::nullopt});
    EXPECT_EQ(failure_of(update_event_ical(stored, content, std::nullopt, kNow)),
              "Unsupported: Changing calendar attachments requires source content");
}

// Attachments refuse an edit only when they change. Here the content still lists the stored one,
// so the location edit goes through and the ATTACH line is kept.
TEST(UpdateEventIcal, SameAttachmentsKeepTheirLines) {
    std::string text = replaced(kStored, "CLASS:PRIVATE\r\n",
                                "CLASS:PRIVATE\r\nATTACH;FMTTYPE=text/plain:https://files.example/a.txt\r\n");
    auto stored = normalized(text);
    EventContent content = content_of(stored.events[0]);
    content.location = "Room 1";
    auto result = update_event_ical(stored, content, std::nullopt, kNow);
    ASSERT_TRUE(result.has_value()) << failure_of(result);
    EXPECT_NE(result->text.find("ATTACH;FMTTYPE=text/plain:https://files.example/a.txt\r\n"), std::string::npos);
    // LOCATION was missing from the stored event and is added after LAST-MODIFIED, just before the
    // event ends.
    EXPECT_NE(result->text.find("LAST-MODIFIED:20240501T120000Z\r\nLOCATION:Room 1\r\nEND:VEVENT"), std::string::npos)
        << result->text;
}

// All-day events read with a default zone east or west of UTC hold local midnights; editing them must still work.
TEST(UpdateEventIcal, EditsAllDayEventsWhateverTheDefaultZone) {
    const std::string stored_text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:day-1\r\nDTSTAMP:20240101T000000Z\r\n"
        "DTSTART;VALUE=DATE:20240312\r\nDTEND;VALUE=DATE:20240314\r\nSUMMARY:Trip\r\n"
        "RRULE:FREQ=YEARLY;COUNT=3\r\nEXDATE;VALUE=DATE:20250312\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    // The zones span both sides of UTC, up to 14 hours ahead in Kiritimati, where a local midnight
    // falls on the previous UTC day.
    for (const char* name : {"Europe/Berlin", "America/Los_Angeles", "Pacific/Kiritimati", "UTC"}) {
        auto stored = normalize_event_ical(stored_text, testing::zone(name));
        ASSERT_TRUE(stored.has_value()) << failure_of(stored);
        EventContent content = content_of(stored->events[0]);
        // The editable content holds dates as UTC midnights whatever the default zone. In Berlin
        // the stored start is 2024-03-11T23:00Z, and it must still come out as 12 March, not 11
        // March.
        EXPECT_EQ(content.start, testing::utc(2024, 3, 12)) << name;
        EXPECT_EQ(content.end, testing::utc(2024, 3, 14)) << name;
        content.title = "Longer trip";
        auto updated = update_event_ical(*stored, content, std::nullopt, kNow);
        ASSERT_TRUE(updated.has_value()) << name << ": " << failure_of(updated);
        EXPECT_NE(updated->text.find("SUMMARY:Longer trip\r\n"), std::string::npos) << name;
        EXPECT_NE(updated->text.find("DTSTART;VALUE=DATE:20240312\r\nDTEND;VALUE=DATE:20240314\r\n"), std::string::npos)
            << name;
        EXPECT_NE(updated->text.find("EXDATE;VALUE=DATE:20250312\r\n"), std::string::npos) << name;
        // The caller may also hand back the dates as the stored record holds them.
        content.start = stored->events[0].start;
        content.end = stored->events[0].end;
        // With Kiritimati as the default zone the start handed in is 2024-03-11T10:00Z. It has to
        // be recognised as the same date, or the edit would look like a move to another day.
        EXPECT_TRUE(update_event_ical(*stored, content, std::nullopt, kNow).has_value()) << name;
    }
}

// An edit reads the stored event into the model and writes the changes back. What the model does not hold must
// survive that trip: an all-day event's zone, and a second RRULE (kept, or the edit that would lose it refused).
TEST(UpdateEventIcal, RoundTripsKeepWhatTheModelDoesNotHold) {
    // All-day dates with a TZID, including the excluded one. The parameters stand as VALUE before
    // TZID, the reverse of the order the writer uses, so the result shows which lines were
    // rewritten.
    const std::string zoned_day = testing::calendar(
        "BEGIN:VEVENT\r\nUID:a\r\nDTSTART;VALUE=DATE;TZID=Europe/Berlin:20240312\r\n"
        "DTEND;VALUE=DATE;TZID=Europe/Berlin:20240313\r\nSUMMARY:Away\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n"
        "EXDATE;VALUE=DATE;TZID=Europe/Berlin:20240321\r\nEND:VEVENT\r\n");
    // The edited content has room for a single rule, so the second RRULE exists in the text alone.
    const std::string two_rules = testing::calendar(
        "BEGIN:VEVENT\r\nUID:b\r\nDTSTART:20240312T090000Z\r\nDTEND:20240312T100000Z\r\nSUMMARY:Review\r\n"
        "RRULE:FREQ=WEEKLY;BYDAY=TU\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=1\r\nEND:VEVENT\r\n");
    // A null failure means the edit must succeed and the result must contain the kept lines;
    // otherwise the message must match and kept is not looked at.
    struct Case {
        const char* what;
        const std::string* stored;
        std::function<void(EventContent&)> edit;
        std::vector<std::string> kept;  // lines the result holds
        const char* failure = nullptr;
    };
    const Case cases[] = {
        {"all-day dates moved keep their zone",
         &zoned_day,
         [](EventContent& c) {
             // Moving the dates makes all three lines be written anew, hence TZID before VALUE in
             // the expected text. The excluded 28 March is the third weekly occurrence counted
             // from 14 March.
             c.start = testing::utc(2024, 3, 14);
             c.end = testing::utc(2024, 3, 15);
             c.recurrence->exdates = {testing::utc(2024, 3, 28)};
         },
         {"DTSTART;TZID=Europe/Berlin;VALUE=DATE:20240314\r\n", "DTEND;TZID=Europe/Berlin;VALUE=DATE:20240315\r\n",
          "EXDATE;TZID=Europe/Berlin;VALUE=DATE:20240328\r\n"}},
        {"all-day title changed",
         &zoned_day,
         [](EventContent& c) { c.title = "Off"; },
         {"DTSTART;VALUE=DATE;TZID=Europe/Berlin:20240312\r\n", "SUMMARY:Off\r\n"}},
        {"second rule kept through a title change",
         &two_rules,
         [](EventContent& c) { c.title = "Team review"; },
         {"RRULE:FREQ=WEEKLY;BYDAY=TU\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=1\r\n"}},
        {"second rule kept through a move",
         &two_rules,
         [](EventContent& c) {
             // The start and end move by one hour, which rewrites DTSTART while both rules have to
             // stay next to each other as they were.
             c.start = testing::utc(2024, 3, 12, 10);
             c.end = testing::utc(2024, 3, 12, 11);
         },
         {"DTSTART:20240312T100000Z\r\n", "RRULE:FREQ=WEEKLY;BYDAY=TU\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=1\r\n"}},
        {"changing one of two rules is refused",
         &two_rules,
         [](EventContent& c) { c.recurrence->rrule = "FREQ=DAILY"; },
         {},
         "Unsupported: Editing duplicate calendar properties"},
        {"ending the repetition of two rules is refused",
         &two_rules,
         [](EventContent& c) { c.recurrence.reset(); },
         {},
         "Unsupported: Editing duplicate calendar properties"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stored = normalized(*c.stored);
        EventContent content = content_of(stored.events[0]);
        c.edit(content);
        auto result = update_event_ical(stored, content, std::nullopt, kNow);
        if (c.failure) {
            EXPECT_EQ(failure_of(result), c.failure);
            continue;
        }
        ASSERT_TRUE(result.has_value()) << failure_of(result);
        for (const std::string& line : c.kept)
            EXPECT_NE(result->text.find(line), std::string::npos) << line << result->text;
        // Read back, the edited event holds what was asked.
        auto read_back = normalized(result->text);
        // Compares with the content that was passed in, so it also catches a line that is present
        // in the text but read differently. The recurrence comparison covers the excluded dates.
        EventContent again = content_of(read_back.events[0]);
        EXPECT_EQ(again.start, content.start);
        EXPECT_EQ(again.recurrence, content.recurrence);
    }
}

// An edit that moves an event into a zone the resource does not define adds that zone's VTIMEZONE; a zone the
// resource defines already is left as it is.
// Occurrences that RDATE;VALUE=PERIOD gave lengths of their own keep them through every edit: one that leaves the
// dates alone, one that adds a date, one that moves the event into another zone.
TEST(UpdateEventIcal, PeriodDatesKeepTheirLengthsThroughEveryEdit) {
    // The two periods state their length in the two forms iCalendar allows, a duration (PT2H) and
    // an explicit end (09:00 to 12:00, three hours). The event itself lasts one hour, so a lost
    // period length shows as a 1.
    const std::string stored_text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//Client//EN\r\nBEGIN:VEVENT\r\nUID:periods\r\n"
        "DTSTAMP:20240101T000000Z\r\nDTSTART:20240603T090000Z\r\nDTEND:20240603T100000Z\r\nSUMMARY:Clinic\r\n"
        "RDATE;VALUE=PERIOD:20240605T090000Z/PT2H,20240607T090000Z/20240607T120000Z\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    // Expands the text over June 2024 and returns the length of each occurrence in whole hours.
    // Working from text means the result of an edit is measured after a full read.
    const auto lengths = [](const std::string& text) {
        auto calendar = normalized(text);
        auto occurrences = expand_recurrence(calendar, Instant::from_unix(1717200000), Instant::from_unix(1719792000), 100);
        EXPECT_TRUE(occurrences.has_value()) << failure_of(occurrences);
        std::vector<std::int64_t> hours;
        // A failed expansion falls back to an empty list, so the caller's comparison fails as well
        // and the loop never reads a missing value.
        for (const EventOccurrence& o : occurrences.value_or(std::vector<EventOccurrence>{})) {
            hours.push_back((o.end.unix_seconds() - o.start.unix_seconds()) / 3600);
        }
        return hours;
    };
    // Checks the unedited text first; if the reader did not give 1, 2 and 3 here, the results
    // after the edits would prove nothing.
    ASSERT_EQ(lengths(stored_text), (std::vector<std::int64_t>{1, 2, 3}));
    const auto stored = normalized(stored_text);
    struct Edit {
        const char* what;
        std::function<void(EventContent&)> change;
        std::vector<std::int64_t> expected;
    };
    // The added date is 10 June at 09:00Z. It comes without a period, so it takes the event's own
    // length and adds a 1 at the end.
    const Edit edits[] = {
        {"title", [](EventContent& c) { c.title = "Clinic hours"; }, {1, 2, 3}},
        {"one more date", [](EventContent& c) { c.recurrence->rdates.push_back(Instant::from_unix(1718010000)); },
         {1, 2, 3, 1}},
        {"another zone", [](EventContent& c) { c.tz = "Europe/Berlin"; }, {1, 2, 3}},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        EventContent content = content_of(stored.events[0]);
        // The second edit dereferences the recurrence. It exists here although the event has no
        // RRULE, because dates alone make a recurrence too.
        ASSERT_TRUE(content.recurrence.has_value());
        edit.change(content);
        auto updated = update_event_ical(stored, content, std::nullopt, kNow);
        ASSERT_TRUE(updated.has_value()) << failure_of(updated);
        EXPECT_EQ(lengths(updated->text), edit.expected) << updated->text;
    }
}

TEST(UpdateEventIcal, ANewZoneComesWithItsDefinition) {
    const std::string in_utc = testing::calendar(
        "BEGIN:VEVENT\r\nUID:z\r\nDTSTART:20240312T090000Z\r\nDTEND:20240312T100000Z\r\nSUMMARY:Call\r\n"
        "RRULE:FREQ=WEEKLY\r\nEND:VEVENT\r\n");
    struct Case {
        const char* what;
        const std::string* stored;
        const char* zone;
        std::size_t definitions;  // VTIMEZONE blocks in the result
    };
    // Berlin to New York expects two definitions because the stored one is kept beside the new
    // one. Staying in Berlin expects one, so a definition that is already there is not added
    // again.
    const Case cases[] = {
        {"from UTC into New York", &in_utc, "America/New_York", 1},
        {"from Berlin into New York", &kStored, "America/New_York", 2},
        {"staying in Berlin", &kStored, "Europe/Berlin", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stored = normalized(*c.stored);
        EventContent content = content_of(stored.events[0]);
        content.tz = c.zone;
        content.title = "Moved";
        auto result = update_event_ical(stored, content, std::nullopt, kNow);
        ASSERT_TRUE(result.has_value()) << failure_of(result);
        std::size_t count = 0;
        // Counts the definitions by searching again from one position past each hit.
        for (std::size_t at = result->text.find("BEGIN:VTIMEZONE"); at != std::string::npos;
             at = result->text.find("BEGIN:VTIMEZONE", at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, c.definitions) << result->text;
        // Looks for TZID directly after the opening line, so the definition found is the one for
        // the requested zone and not one left from before.
        std::size_t defined = result->text.find("BEGIN:VTIMEZONE\r\nTZID:" + std::string(c.zone) + "\r\n");
        EXPECT_NE(defined, std::string::npos) << result->text;
        EXPECT_LT(defined, result->text.find("BEGIN:VEVENT"));
        // Changing the zone must not move the event in time: 09:00Z on 12 March becomes 05:00 in
        // New York, which is the same instant.
        EXPECT_EQ(normalized(result->text).events[0].start, stored.events[0].start);
    }
}

}  // namespace update_test
}  // namespace quillpost::ical
