/*
 * Checks the text that write_event_ical makes from event content, with basic supplying a small
 * valid event that the tests extend or break. One test compares a complete calendar byte for byte
 * and reads it back with normalize_event_ical; others look for single lines that show how zones,
 * folding and empty values are handled. The refusal table changes one thing at a time and expects
 * an exact message, and the largest accepted counts are then tried together.
 */
#include <gtest/gtest.h>

#include <string>

#include "quillpost/ical/event.hpp"
#include "quillpost/ical/write.hpp"
#include "test_support.hpp"

namespace quillpost::ical {
namespace write_test {

using contracts::Address;
using contracts::Attendee;
using contracts::AttendeeKind;
using contracts::AttendeeRole;
using contracts::MeetLink;
using contracts::MeetProvider;
using contracts::PartStat;
using testing::failure_of;
using testing::utc;

// The creation time is passed in, so the output does not depend on the clock. It supplies both
// DTSTAMP and CREATED, and its seconds are not zero so that dropping them would show.
const Instant kCreated = utc(2024, 5, 1, 12, 30, 15);

// The smallest content the tests build on. Its times are UTC instants, so 07:00 to 08:00 on 3 June
// appears as 09:00 to 10:00 in Berlin summer time, and the comma in the title needs escaping.
EventContent basic() {
    EventContent content;
    content.uid = "evt-1";
    content.title = "Budget, Q3";
    content.start = utc(2024, 6, 3, 7);
    content.end = utc(2024, 6, 3, 8);
    content.tz = "Europe/Berlin";
    return content;
}

TEST(WriteEventIcal, WritesTheFixedOrder) {
    EventContent content = basic();
    content.description = "Line one\nline two";
    content.location = "Room; 4";
    // The extra dates are out of order and 20 June appears twice. The output lists 18 June and
    // then 20 June once, so the writer sorts them and drops duplicates.
    content.recurrence = contracts::Recurrence{
        "FREQ=WEEKLY;COUNT=3", {utc(2024, 6, 20, 7), utc(2024, 6, 18, 7), utc(2024, 6, 20, 7)}, {utc(2024, 6, 10, 7)}};
    // Quotes and a line break cannot stand inside a quoted parameter value, so they are written in
    // caret form as ^' and ^n.
    content.organizer = Address{"Ann \"The\" Boss\nHQ", "ann@example.com"};
    // The first attendee has no name, so no CN is written, and its kind gives CUTYPE=ROOM. The
    // second is an individual, the default kind, so CUTYPE is left out.
    content.attendees = {Attendee{Address{std::nullopt, "bob@example.com"}, AttendeeKind::Room, AttendeeRole::Optional,
                                  PartStat::Accepted, true},
                         Attendee{Address{"Cy", "cy@example.com"}, AttendeeKind::Individual, AttendeeRole::Chair,
                                  PartStat::NeedsAction, false}};
    // Minutes count backwards from the start: 15 becomes -PT15M, 0 becomes PT0M, and -10 becomes
    // PT10M, after the start. A reminder without text gets the description "Reminder".
    content.reminders = {{15, std::nullopt}, {0, std::string("Now")}, {-10, std::nullopt}};
    content.meet = MeetLink{MeetProvider::Ruzuvir, "https://meet.example/r/1", std::string("room-1")};
    auto text = write_event_ical(content, kCreated);
    ASSERT_TRUE(text.has_value()) << failure_of(text);
    // The zone definition comes before the event that refers to it, with both of its transitions
    // in 2024, the year of the event. The room attendee's line breaks inside "mailto" because that
    // is where 75 octets are reached.
    EXPECT_EQ(*text,
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Calendar//EN\r\n"
              "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
              "BEGIN:DAYLIGHT\r\nDTSTART:20240331T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
              "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\n"
              "BEGIN:STANDARD\r\nDTSTART:20241027T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
              "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
              "BEGIN:VEVENT\r\n"
              "UID:evt-1\r\nDTSTAMP:20240501T123015Z\r\nCREATED:20240501T123015Z\r\nSEQUENCE:0\r\n"
              "DTSTART;TZID=Europe/Berlin:20240603T090000\r\nDTEND;TZID=Europe/Berlin:20240603T100000\r\n"
              "SUMMARY:Budget\\, Q3\r\nDESCRIPTION:Line one\\nline two\r\nLOCATION:Room\\; 4\r\n"
              "STATUS:CONFIRMED\r\nTRANSP:OPAQUE\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n"
              "RDATE;TZID=Europe/Berlin:20240618T090000\r\nRDATE;TZID=Europe/Berlin:20240620T090000\r\n"
              "EXDATE;TZID=Europe/Berlin:20240610T090000\r\n"
              "ORGANIZER;CN=\"Ann ^'The^' Boss^nHQ\":mailto:ann@example.com\r\n"
              "ATTENDEE;CUTYPE=ROOM;PARTSTAT=ACCEPTED;ROLE=OPT-PARTICIPANT;RSVP=TRUE:mailt\r\n"
              " o:bob@example.com\r\n"
              "ATTENDEE;CN=\"Cy\";PARTSTAT=NEEDS-ACTION;ROLE=CHAIR;RSVP=FALSE:mailto:cy@exam\r\n"
              " ple.com\r\n"
              "X-RUZUVIR-MEET-ROOM:room-1\r\nCONFERENCE:https://meet.example/r/1\r\n"
              "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n"
              "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:PT0M\r\nDESCRIPTION:Now\r\nEND:VALARM\r\n"
              "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:PT10M\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n"
              "END:VEVENT\r\nEND:VCALENDAR\r\n");
    // The same content and creation time must give the same bytes again.
    EXPECT_EQ(write_event_ical(content, kCreated), text);
    auto read = normalize_event_ical(*text, Zone::utc());
    ASSERT_TRUE(read.has_value()) << failure_of(read);
    ASSERT_TRUE(read->events[0].metadata.has_value());
    // Reading back undoes the caret form, so the quotes and the line break in the organizer's name
    // return, and the missing attendee name stays missing.
    EXPECT_EQ(read->events[0].metadata->organizer, content.organizer);
    EXPECT_EQ(read->events[0].metadata->attendees, content.attendees);
}

TEST(WriteEventIcal, ZeroLengthAllDayAndEmptyTexts) {
    // Covers the lower limits of an event's length and text, where a timed event and an all-day
    // event follow different rules.
    EventContent content = basic();
    content.title.clear();
    content.end = content.start;
    auto zero = write_event_ical(content, kCreated);
    ASSERT_TRUE(zero.has_value()) << failure_of(zero);
    // A timed event without DTEND ends when it starts, so a zero length is expressed by leaving
    // the property out.
    EXPECT_EQ(zero->find("DTEND"), std::string::npos);
    // Empty texts are still written, as properties with an empty value.
    EXPECT_NE(zero->find("\r\nSUMMARY:\r\nDESCRIPTION:\r\nLOCATION:\r\n"), std::string::npos);

    // An all-day event has dates and no zone. Its end is exclusive, so 3 June to 4 June is a
    // single day.
    EventContent all_day = basic();
    all_day.tz.reset();
    all_day.all_day = true;
    all_day.start = utc(2024, 6, 3);
    all_day.end = utc(2024, 6, 4);
    auto day = write_event_ical(all_day, kCreated);
    ASSERT_TRUE(day.has_value()) << failure_of(day);
    EXPECT_NE(day->find("DTSTART;VALUE=DATE:20240603\r\nDTEND;VALUE=DATE:20240604\r\n"), std::string::npos);
    // Equal dates would cover no day at all, so an all-day event is refused where the timed one
    // above was accepted.
    all_day.end = all_day.start;
    EXPECT_EQ(failure_of(write_event_ical(all_day, kCreated)), "Protocol: Appointment end must follow its start");
}

// Times in the zone UTC, under any of its names, are written in UTC form with no zone definition: some servers store
// a TZID naming UTC as "TZID=UTC:...Z", which no reader accepts.
TEST(WriteEventIcal, TimesInTheZoneUtcAreWrittenInUtcForm) {
    for (const char* name : {"UTC", "Etc/UTC", "Etc/Zulu"}) {
        SCOPED_TRACE(name);
        EventContent content = basic();
        content.tz = name;
        content.recurrence = contracts::Recurrence{"FREQ=DAILY;COUNT=2", {}, {utc(2024, 6, 4, 7)}};
        auto text = write_event_ical(content, kCreated);
        ASSERT_TRUE(text.has_value()) << failure_of(text);
        // This covers the property parameters and a VTIMEZONE block too, since such a block would
        // carry a TZID line of its own.
        EXPECT_EQ(text->find("TZID"), std::string::npos) << *text;
        EXPECT_NE(text->find("\r\nDTSTART:20240603T070000Z\r\nDTEND:20240603T080000Z\r\n"), std::string::npos) << *text;
        EXPECT_NE(text->find("\r\nEXDATE:20240604T070000Z\r\n"), std::string::npos) << *text;
    }
    // A zone at UTC's offset that once had another keeps its name.
    EventContent london = basic();
    // London is at UTC's offset in January, so 09:00Z is also 09:00 local time. The offset alone
    // therefore cannot decide the form, and the TZID has to stay.
    london.start = utc(2024, 1, 8, 9);
    london.end = utc(2024, 1, 8, 10);
    london.tz = "Europe/London";
    auto text = write_event_ical(london, kCreated);
    ASSERT_TRUE(text.has_value()) << failure_of(text);
    EXPECT_NE(text->find("\r\nDTSTART;TZID=Europe/London:20240108T090000\r\n"), std::string::npos) << *text;
}

TEST(WriteEventIcal, FoldsLongLinesOnCharacterBoundaries) {
    EventContent content = basic();
    // The limit is 75 octets without the line break. The first line takes "SUMMARY:" and 67
    // letters, and the one left over goes on a continuation line.
    content.title = std::string(68, 'a');  // SUMMARY: + 68 = 76 bytes
    auto text = write_event_ical(content, kCreated);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("SUMMARY:" + std::string(67, 'a') + "\r\n a\r\n"), std::string::npos);
    // The leading space of a continuation line counts towards the 75, so it holds 74 letters: 67 +
    // 74 + 1 = 142.
    content.title = std::string(142, 'b');  // 150 bytes
    text = write_event_ical(content, kCreated);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("SUMMARY:" + std::string(67, 'b') + "\r\n " + std::string(74, 'b') + "\r\n b\r\n"),
              std::string::npos);
    // "SUMMARY:" and 66 letters make 74 octets. The next letter would take octets 75 and 76, so
    // the line ends one octet early and the letter moves down whole.
    content.title = std::string(66, 'c') + "\xC3\xA9";  // the two-byte letter would straddle octet 75
    text = write_event_ical(content, kCreated);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("SUMMARY:" + std::string(66, 'c') + "\r\n \xC3\xA9\r\n"), std::string::npos);
}

TEST(WriteEventIcal, Refusals) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(EventContent&);
        std::string expected;
    };
    // Each row breaks one rule, and the message shows which check caught it. A zone name of 129
    // characters fails as an invalid property value and not as an unknown zone, so its length is
    // judged before the name is looked up.
    const Case cases[] = {
        {"513 attendees",
         [](EventContent& c) {
             c.attendees.resize(513, Attendee{Address{{}, "a@b"}});
         },
         "Protocol: Too many calendar participants or reminders"},
        {"33 reminders", [](EventContent& c) { c.reminders.resize(33); },
         "Protocol: Too many calendar participants or reminders"},
        {"text budget", [](EventContent& c) { c.description = std::string(2097152, 'x'); },
         "Protocol: Calendar content is too large"},
        {"empty uid", [](EventContent& c) { c.uid.clear(); }, "Protocol: Invalid calendar property value"},
        {"zone too long", [](EventContent& c) { c.tz = std::string(129, 'Z'); },
         "Protocol: Invalid calendar property value"},
        {"carriage return", [](EventContent& c) { c.title = "a\rb"; },
         "Protocol: Calendar text is too large or contains unsupported control characters"},
        {"end before start", [](EventContent& c) { c.end = utc(2024, 6, 3, 6); },
         "Protocol: Appointment end must follow its start"},
        {"attachments",
         [](EventContent& c) {
             c.attachments.push_back({"1", std::nullopt, "text/plain", 1, std::nullopt, std::nullopt});
         },
         "Unsupported: Adding calendar attachments requires source content"},
        {"4097 recurrence dates",
         [](EventContent& c) {
             // All 4097 dates are the same instant, so the limit applies to the list as given,
             // before duplicates are dropped.
             c.recurrence = contracts::Recurrence{std::nullopt, std::vector<Instant>(4097, utc(2024, 7, 1, 7)), {}};
         },
         "Protocol: Too many calendar recurrence dates"},
        {"address with space",
         [](EventContent& c) {
             c.organizer = Address{{}, "a b@example.com"};
         },
         "Protocol: Use a plain calendar email address"},
        {"address without at",
         [](EventContent& c) {
             c.attendees.push_back(Attendee{Address{{}, "nobody"}});
         },
         "Protocol: Use a plain calendar email address"},
        {"plain http",
         [](EventContent& c) {
             c.meet = MeetLink{MeetProvider::Other, "http://x.example/a", {}};
         },
         "Protocol: Meeting links must use HTTPS"},
        {"upper-case scheme",
         [](EventContent& c) {
             // The scheme is compared by exact case, although URL schemes in general ignore it.
             c.meet = MeetLink{MeetProvider::Other, "HTTPS://x.example/a", {}};
         },
         "Protocol: Meeting links must use HTTPS"},
        {"no-break space",
         [](EventContent& c) {
             // The two bytes are a no-break space in UTF-8. Spaces outside ASCII are refused in a
             // link too, under the same message as a wrong scheme.
             c.meet = MeetLink{MeetProvider::Other, "https://x.example/\xC2\xA0", {}};
         },
         "Protocol: Meeting links must use HTTPS"},
        {"room without id",
         [](EventContent& c) {
             // Provider and room ID must agree in both directions: this provider needs an ID, and
             // the next row shows that Other must not have one.
             c.meet = MeetLink{MeetProvider::Ruzuvir, "https://x.example/a", {}};
         },
         "Protocol: Meeting provider and room ID do not match"},
        {"other with id",
         [](EventContent& c) {
             c.meet = MeetLink{MeetProvider::Other, "https://x.example/a", std::string("r")};
         },
         "Protocol: Meeting provider and room ID do not match"},
        {"bad rule",
         [](EventContent& c) {
             c.recurrence = contracts::Recurrence{"FREQ=OFTEN", {}, {}};
         },
         "Protocol: Invalid recurrence rule"},
        {"date until on a zoned start",
         [](EventContent& c) {
             // A new rule on a timed start may not end on a plain date.
             c.recurrence = contracts::Recurrence{"FREQ=DAILY;UNTIL=20240701", {}, {}};
         },
         "Protocol: Invalid recurrence rule"},
        {"unknown zone", [](EventContent& c) { c.tz = "Mars/Base"; }, "Protocol: Unknown calendar timezone"},
    };
    for (const Case& c : cases) {
        // Every case begins with a fresh basic event, so an earlier change cannot cause a later
        // message.
        EventContent content = basic();
        c.change(content);
        EXPECT_EQ(failure_of(write_event_ical(content, kCreated)), c.expected) << c.what;
    }
    // The other side of the limits: 512 attendees, 32 reminders and 4096 dates are accepted, even
    // all in one event. Each is one less than the count refused above.
    EventContent many = basic();
    many.attendees.resize(512, Attendee{Address{{}, "a@b"}});
    many.reminders.resize(32);
    many.recurrence = contracts::Recurrence{std::nullopt, std::vector<Instant>(4096, utc(2024, 7, 1, 7)), {}};
    EXPECT_TRUE(write_event_ical(many, kCreated).has_value());
    // iCalendar dates have four digits for the year, so a creation date in the year 10000 cannot
    // be written.
    EXPECT_EQ(failure_of(write_event_ical(basic(), utc(10000, 1, 1))), "Protocol: Invalid calendar creation date");
}

}  // namespace write_test
}  // namespace quillpost::ical
