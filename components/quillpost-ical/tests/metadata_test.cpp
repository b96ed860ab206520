/*
 * Feeds short VEVENT snippets to extract_event_metadata and compares the resulting event metadata,
 * or the text of the error, with what each snippet should give. The three helpers build the input:
 * alarm() output is nested into the lines given to metadata(), which has vevent() wrap and parse
 * them before the extraction runs. The tests share no state, so their order does not matter. Most
 * are tables of input and expected outcome, in which the input is also printed on a mismatch to
 * show which row failed. Two functions are also called directly: ical_parameter_value and
 * is_writable_meeting_url.
 */
#include "quillpost/ical/metadata.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace quillpost::ical {
namespace metadata_test {

using testing::describe;
using testing::failure_of;

// Each content line passed in must bring its own CRLF, because the END line is appended directly
// after it. The event is parsed without a VCALENDAR around it. value() throws if the snippet does
// not parse, so a syntax slip in a test row ends the test with an exception instead of showing up
// as a metadata error.
Component vevent(const std::string& lines) {
    auto parsed = parse_components("BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n", {});
    return parsed.value().at(0);
}

// UTC is the zone handed to the extraction, so a DATE such as 20240105 is expected as midnight
// UTC.
std::expected<EventMetadata, ProviderError> metadata(const std::string& lines) {
    return extract_event_metadata(vevent(lines), Zone::utc());
}

// No ACTION or TRIGGER is added here, so that the refusal rows can leave either one out.
std::string alarm(const std::string& lines) {
    return "BEGIN:VALARM\r\n" + lines + "END:VALARM\r\n";
}

TEST(ExtractEventMetadata, DefaultsForAPlainEvent) {
    auto read = metadata("UID:1\r\nATTENDEE:mailto:a@example.org\r\n");
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->organizer.has_value());
    ASSERT_EQ(read->attendees.size(), 1u);
    const contracts::Attendee& attendee = read->attendees[0];
    EXPECT_EQ(attendee.kind, contracts::AttendeeKind::Individual);
    EXPECT_EQ(attendee.role, contracts::AttendeeRole::Required);
    EXPECT_EQ(attendee.partstat, contracts::PartStat::NeedsAction);
    EXPECT_FALSE(attendee.rsvp);
    // A missing CN gives no name at all, which differs from CN="" in the address test below, where
    // the name is present but empty.
    EXPECT_FALSE(attendee.address.name.has_value());
    EXPECT_EQ(read->status, contracts::EventStatus::Confirmed);
    EXPECT_EQ(read->transparency, contracts::Transparency::Busy);
    EXPECT_FALSE(read->meet.has_value());
    EXPECT_FALSE(read->recurrence.has_value());
}

// One refused property fails the whole extraction: no row expects a partial result. Absent and
// empty are different cases: an event without STATUS counts as Confirmed, while an empty STATUS is
// refused.
TEST(ExtractEventMetadata, RefusesWhatTheModelCannotHold) {
    // Values are matched by exact case, so PARTSTAT=accepted and TRANSP:opaque fail. Addresses may
    // not hold control characters, neither the single byte 7F nor the two-byte UTF-8 form C2 85.
    // Day and week triggers are refused because a calendar day is not a fixed number of minutes
    // when clocks change. 90 seconds is no whole number of minutes. 2147483648 is one more than a
    // 32-bit int holds, and it is refused even though the negated value would fit.
    const std::pair<std::string, const char*> cases[] = {
        {"ATTENDEE;CUTYPE=GROUP:mailto:g@example.org\r\n", "Unsupported: Calendar attendee kind"},
        {"ATTENDEE;CUTYPE=UNKNOWN:mailto:g@example.org\r\n", "Unsupported: Calendar attendee kind"},
        {"ATTENDEE;ROLE=SPECTATOR:mailto:g@example.org\r\n", "Unsupported: Calendar attendee role"},
        {"ATTENDEE;PARTSTAT=accepted:mailto:g@example.org\r\n", "Unsupported: Calendar participation status"},
        {"ATTENDEE;PARTSTAT=COMPLETED:mailto:g@example.org\r\n", "Unsupported: Calendar participation status"},
        {"ATTENDEE;RSVP=yes:mailto:g@example.org\r\n", "Protocol: Invalid calendar RSVP"},
        {"ATTENDEE:urn:uuid:1234\r\n", "Unsupported: Calendar addresses other than mailto"},
        {"ORGANIZER:mailto:\r\n", "Protocol: Invalid calendar address"},
        {"ORGANIZER:mailto:a\x7f@example.org\r\n", "Protocol: Invalid calendar address"},
        {"ORGANIZER:mailto:a\xC2\x85@example.org\r\n", "Protocol: Invalid calendar address"},
        {"STATUS:NEEDS-ACTION\r\n", "Unsupported: Calendar event status"},
        {"STATUS:\r\n", "Unsupported: Calendar event status"},
        {"TRANSP:opaque\r\n", "Unsupported: Calendar transparency"},
        {alarm("ACTION:AUDIO\r\nTRIGGER:-PT5M\r\n"), "Unsupported: Non-display or repeating calendar alarm"},
        {alarm("ACTION:DISPLAY\r\nTRIGGER:-PT5M\r\nREPEAT:2\r\nDURATION:PT5M\r\n"),
         "Unsupported: Non-display or repeating calendar alarm"},
        {alarm("TRIGGER:-PT5M\r\n"), "Unsupported: Non-display or repeating calendar alarm"},
        {alarm("ACTION:DISPLAY\r\n"), "Protocol: Missing alarm trigger"},
        {alarm("ACTION:DISPLAY\r\nTRIGGER;RELATED=END:-PT5M\r\n"), "Unsupported: Non-relative calendar alarm"},
        {alarm("ACTION:DISPLAY\r\nTRIGGER;VALUE=DATE-TIME:20240101T100000Z\r\n"),
         "Unsupported: Non-relative calendar alarm"},
        {alarm("ACTION:DISPLAY\r\nTRIGGER:-P1D\r\n"), "Unsupported: Calendar-day alarm trigger"},
        {alarm("ACTION:DISPLAY\r\nTRIGGER:-P1W\r\n"), "Unsupported: Calendar-day alarm trigger"},
        {alarm("ACTION:DISPLAY\r\nTRIGGER:-PT90S\r\n"), "Unsupported: Sub-minute calendar alarm"},
        {alarm("ACTION:DISPLAY\r\nTRIGGER:-PT1Y\r\n"), "Protocol: Invalid event duration"},
        {alarm("ACTION:DISPLAY\r\nTRIGGER:--PT1M\r\n"), "Protocol: Invalid event duration"},
        {alarm("ACTION:DISPLAY\r\nTRIGGER:PT2147483648M\r\n"), "Protocol: Alarm duration overflow"},
        {"RDATE:20240101T1000\r\n", "Protocol: Invalid iCalendar date or timestamp"},
        {"EXDATE;TZID=Nowhere:20240101T100000\r\n", "Protocol: Unsupported iCalendar timezone"},
    };
    // The whole text is compared, error kind and message together, so changing either one in the
    // extraction breaks the row.
    for (const auto& [lines, expected] : cases) EXPECT_EQ(failure_of(metadata(lines)), expected) << lines;
}

// The sign turns round between file and model: a trigger counts from the start of the event,
// minutes_before counts back from it. -PT1H30M is 60 + 30 minutes before the start and gives 90,
// while PT15M fires after the start and gives -15.
TEST(ExtractEventMetadata, ReadsAlarmTriggersInMinutes) {
    // Zero is accepted in units that are otherwise refused: P0D and the day part of P0DT15M pass
    // although -P1D does not, and -PT0S passes although -PT90S does not. The last row is the
    // largest magnitude accepted, one below the overflow row of the refusal test.
    const std::pair<const char*, int> cases[] = {
        {"-PT15M", 15},   {"PT15M", -15}, {"P0D", 0},
        {"-PT0S", 0},     {"PT0H", 0},    {"P0DT15M", -15},
        {"-PT1H30M", 90}, {"+PT2M", -2},  {"-PT2147483647M", 2147483647},
    };
    for (const auto& [trigger, minutes] : cases) {
        // RELATED=START spells out the default and must be accepted, unlike RELATED=END.
        auto read = metadata(alarm(std::string("ACTION:DISPLAY\r\nTRIGGER;RELATED=START:") + trigger + "\r\n"));
        ASSERT_TRUE(read.has_value()) << trigger << " " << describe(read.error());
        ASSERT_EQ(read->reminders.size(), 1u);
        EXPECT_EQ(read->reminders[0].minutes_before, minutes) << trigger;
        EXPECT_FALSE(read->reminders[0].description.has_value());
    }
    // The unknown component between the two alarms is skipped without an error and adds no
    // reminder, hence two and not three. The doubled backslash is C++ quoting: the file text holds
    // one backslash before the comma, and reading the description removes it.
    auto described = metadata(alarm("ACTION:DISPLAY\r\nTRIGGER;VALUE=DURATION:-PT5M\r\nDESCRIPTION:Go\\, now\r\n") +
                              "BEGIN:X-OTHER\r\nEND:X-OTHER\r\n" + alarm("ACTION:DISPLAY\r\nTRIGGER:PT0M\r\n"));
    ASSERT_TRUE(described.has_value());
    ASSERT_EQ(described->reminders.size(), 2u);
    EXPECT_EQ(described->reminders[0].description, "Go, now");
}

TEST(ExtractEventMetadata, ReadsAddressesAndCaretEscapes) {
    auto read = metadata(
        "ORGANIZER;CN=\"Ann ^'The Boss^' ^^ Lee^nSecond line ^x\":MAILTO:Ann.Lee@Example.org\r\n"
        "ATTENDEE;CN=\"\";ROLE=CHAIR;PARTSTAT=DELEGATED;RSVP=TRUE;CUTYPE=RESOURCE:mailto:projector@example.org\r\n");
    ASSERT_TRUE(read.has_value()) << describe(read.error());
    // The mailto scheme is matched in either case, but the address keeps the capitals it was
    // written with.
    EXPECT_EQ(read->organizer->email, "Ann.Lee@Example.org");
    // Caret escapes decode as ^' to a double quote, ^^ to one caret and ^n to a line break. ^x is
    // no known escape, so both of its characters stay.
    EXPECT_EQ(read->organizer->name, "Ann \"The Boss\" ^ Lee\nSecond line ^x");
    const contracts::Attendee& projector = read->attendees.at(0);
    EXPECT_EQ(projector.address.name, "");
    EXPECT_EQ(projector.role, contracts::AttendeeRole::Chair);
    EXPECT_EQ(projector.partstat, contracts::PartStat::Delegated);
    EXPECT_TRUE(projector.rsvp);
    EXPECT_EQ(projector.kind, contracts::AttendeeKind::Resource);

    // The stored parameter value still has its surrounding quotes, and the lookup strips them. The
    // caret left over has nothing after it to escape, so it stays. A parameter without a value (Y)
    // and one that is absent (Z) give the same empty result.
    std::vector<Parameter> parameters{{"X", "\"^\""}, {"Y", std::nullopt}};
    EXPECT_EQ(ical_parameter_value(parameters, "X"), "^");
    EXPECT_EQ(ical_parameter_value(parameters, "Y"), std::nullopt);
    EXPECT_EQ(ical_parameter_value(parameters, "Z"), std::nullopt);
}

// Part ids count the ATTACH lines from 0 in file order, whether or not a line has a file name, so
// inserting an attachment shifts the ids of those after it. The semicolon in the second name is
// inside quotes and must not end the parameter.
TEST(ExtractEventMetadata, NumbersAttachments) {
    auto read = metadata(
        "ATTACH;FMTTYPE=application/pdf;FILENAME=agenda.pdf:https://files.example.org/1\r\n"
        "ATTACH;X-FILENAME=\"notes; draft.txt\":https://files.example.org/2\r\n"
        "ATTACH;ENCODING=BASE64;VALUE=BINARY:aGVsbG8=\r\n");
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->attachments.size(), 3u);
    EXPECT_EQ(read->attachments[0].part_id, "ical-attachment-0");
    EXPECT_EQ(read->attachments[0].filename, "agenda.pdf");
    EXPECT_EQ(read->attachments[0].mime_type, "application/pdf");
    EXPECT_EQ(read->attachments[1].part_id, "ical-attachment-1");
    EXPECT_EQ(read->attachments[1].filename, "notes; draft.txt");
    EXPECT_EQ(read->attachments[2].part_id, "ical-attachment-2");
    // Inline content is listed too, with no name, the general type that stands in for a missing
    // FMTTYPE, and a size of 0.
    EXPECT_FALSE(read->attachments[2].filename.has_value());
    EXPECT_EQ(read->attachments[2].mime_type, "application/octet-stream");
    EXPECT_EQ(read->attachments[2].size, 0u);
}

TEST(ExtractEventMetadata, ChoosesTheMeetingLink) {
    struct Case {
        const char* lines;
        std::optional<contracts::MeetLink> expected;
    };
    using contracts::MeetLink;
    using contracts::MeetProvider;
    // A room id alone gives no link, since there is no URL to open. CONFERENCE yields a link even
    // without a room id, but then with provider Other and ahead of URL. With a room id, URL and
    // CONFERENCE each win over LOCATION, whatever the order of the lines, and LOCATION serves when
    // neither is there.
    const Case cases[] = {
        {"X-RUZUVIR-MEET-ROOM:r1\r\n", std::nullopt},
        {"CONFERENCE;VALUE=URI:https://c.example/x\r\nURL:https://u.example\r\n",
         MeetLink{MeetProvider::Other, "https://c.example/x", std::nullopt}},
        {"URL:https://u.example/\r\nX-RUZUVIR-MEET-ROOM:r1\r\nLOCATION:https://l.example/\r\n",
         MeetLink{MeetProvider::Ruzuvir, "https://u.example/", "r1"}},
        {"X-RUZUVIR-MEET-ROOM:r1\r\nLOCATION:https://l.example/r1\r\n",
         MeetLink{MeetProvider::Ruzuvir, "https://l.example/r1", "r1"}},
        {"X-RUZUVIR-MEET-ROOM:r1\r\nCONFERENCE;VALUE=URI:https://c.example/r1\r\nLOCATION:Hall\r\n",
         MeetLink{MeetProvider::Ruzuvir, "https://c.example/r1", "r1"}},
        // Without a room id a location is only a place, even when it looks like a link.
        {"LOCATION:https://l.example/r1\r\n", std::nullopt},
        {"URL:https://u.example/\r\n", std::nullopt},
        // Beside a room id, a location that is no writable link is not taken as one either.
        {"X-RUZUVIR-MEET-ROOM:r1\r\nLOCATION:Room 4\\, second floor\r\n", std::nullopt},
        {"X-RUZUVIR-MEET-ROOM:r1\r\nLOCATION:http://l.example/r1\r\n", std::nullopt},
        {"X-RUZUVIR-MEET-ROOM:r1\r\nLOCATION:HTTPS://l.example/r1\r\n", std::nullopt},
        {"X-RUZUVIR-MEET-ROOM:r1\r\nLOCATION:https://l.example/a b\r\n", std::nullopt},
        {"X-RUZUVIR-MEET-ROOM:r1\r\nLOCATION:https://l.example/\xE3\x80\x80\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        auto read = metadata(c.lines);
        // An event without a usable link is still read successfully: the unusable locations lead
        // to an empty meet, not to an error.
        ASSERT_TRUE(read.has_value()) << c.lines;
        EXPECT_EQ(read->meet, c.expected) << c.lines;
    }
    // The first URL is 8 + 8200 = 8208 characters long and over the length limit. The second shows
    // that a single character after the scheme is enough.
    EXPECT_FALSE(is_writable_meeting_url("https://" + std::string(8200, 'a')));
    EXPECT_TRUE(is_writable_meeting_url("https://a"));
}

TEST(ExtractEventMetadata, CollectsSortedUniqueRecurrenceDates) {
    auto read = metadata(
        "RDATE:20240301T100000Z,20240201T100000Z\r\n"
        "RDATE;TZID=Europe/Berlin:20240201T110000\r\n"
        "EXDATE;VALUE=DATE:20240105\r\n");
    ASSERT_TRUE(read.has_value()) << describe(read.error());
    ASSERT_TRUE(read->recurrence.has_value());
    // Dates alone are enough to fill recurrence, so code reading it must allow for a missing
    // rrule.
    EXPECT_FALSE(read->recurrence->rrule.has_value());
    // Three RDATE values leave two: 11:00 in Berlin on 1 February is 10:00 UTC, the same instant
    // as the second value of the first line. Duplicates are therefore judged after conversion to
    // instants, not by their text.
    ASSERT_EQ(read->recurrence->rdates.size(), 2u);
    EXPECT_LT(read->recurrence->rdates[0], read->recurrence->rdates[1]);
    EXPECT_EQ(read->recurrence->rdates[0], Instant::from_unix(1706781600));  // 2024-02-01T10:00:00Z
    // The excluded DATE becomes midnight in the zone passed in, here 2024-01-05T00:00:00Z.
    EXPECT_EQ(read->recurrence->exdates, std::vector<Instant>{Instant::from_unix(1704412800)});
}

}  // namespace metadata_test
}  // namespace quillpost::ical
