// The JSCalendar <-> iCalendar converter: events after the examples of RFC 8984 section 6 go to iCalendar and come
// back the same; iCalendar events after RFC 5545's examples read as the JSCalendar they mean and stay that way
// through another round; the canonical JSON the event revision hashes is pinned byte for byte.
#include "jscalendar.hpp"

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::jmap {
namespace jscalendar_test {

using contracts::JsonValue;

// A fixture that does not parse fails the test and shows its text, while the caller goes on with a
// default JsonValue.
JsonValue json(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(JsonValue());
}

// Equal documents give equal text whatever order their members were written in, so the fixtures
// can put "uid" before "duration" and still be compared as strings. Arrays keep their order, so a
// swapped entry or rule does show up.
std::string canonical(const JsonValue& value) { return contracts::json::write_json(value); }

// One event as JSCalendar text, with a name that is used only to label failures.
struct Example {
    const char* name;
    const char* event;
};

// RFC 8984 section 6, less what the converter does not map (virtual locations, localisations, end time zones).
const Example kRfc8984Events[] = {
    {"simple event",
     R"js({"@type":"Event","uid":"a8df6573-0474-496d-8496-033ad45d7fea","updated":"2020-01-02T18:23:04Z",
         "title":"Some event","start":"2020-01-15T13:00:00","timeZone":"America/New_York","duration":"PT1H"})js"},
    {"all-day event",
     R"js({"@type":"Event","uid":"a8df6573-0474-496d-8496-033ad45d7fea","updated":"2020-01-02T18:23:04Z",
         "title":"April Fool's Day","showWithoutTime":true,"start":"1900-04-01T00:00:00","duration":"P1D",
         "recurrenceRules":[{"@type":"RecurrenceRule","frequency":"yearly"}]})js"},
    {"floating-time event with recurrence",
     R"js({"@type":"Event","uid":"a8df6573-0474-496d-8496-033ad45d7fea","updated":"2020-01-02T18:23:04Z",
         "title":"Yoga","start":"2018-01-01T07:00:00","duration":"PT30M",
         "recurrenceRules":[{"@type":"RecurrenceRule","frequency":"daily"}]})js"},
    {"recurring event with overrides",
     R"js({"@type":"Event","uid":"22e8b6f8-4f7c-4c85-8d6a-3b5a5e63ab51","updated":"2020-01-02T18:23:04Z",
         "title":"Calculus I","start":"2020-01-08T09:00:00","timeZone":"Europe/London","duration":"PT1H30M",
         "locations":{"mlab":{"@type":"Location","name":"Math lab room 1"}},
         "recurrenceRules":[{"@type":"RecurrenceRule","frequency":"weekly","until":"2020-06-24T09:00:00"}],
         "recurrenceOverrides":{
           "2020-01-07T14:00:00":{"title":"Introduction to Calculus I (optional)"},
           "2020-04-01T09:00:00":{"excluded":true},
           "2020-06-25T09:00:00":{"title":"Calculus I Exam","start":"2020-06-25T10:00:00","duration":"PT2H",
             "locations":{"auditorium":{"@type":"Location","name":"Big Auditorium"}}}}})js"},
    {"recurring event with participants",
     R"js({"@type":"Event","uid":"dbe4c6a9-07be-47b6-a4c2-1e6d37f7a5a1","updated":"2020-01-09T14:32:01Z",
         "title":"FooBar team meeting","start":"2020-01-08T09:00:00","timeZone":"Africa/Johannesburg",
         "duration":"PT1H","recurrenceRules":[{"@type":"RecurrenceRule","frequency":"weekly"}],
         "replyTo":{"imip":"mailto:f245f875-7f63-4a5e-a2c8@schedule.example.com"},
         "participants":{
           "dG9tQGZvb2Jhci5xlLmNvbQ":{"@type":"Participant","name":"Tom Tool","email":"tom@foobar.example.com",
             "sendTo":{"imip":"mailto:tom@calendar.example.com"},"participationStatus":"accepted",
             "roles":{"attendee":true}},
           "em9lQGZvb2GFtcGxlLmNvbQ":{"@type":"Participant","name":"Zoe Zelda","email":"zoe@foobar.example.com",
             "sendTo":{"imip":"mailto:zoe@foobar.example.com"},"participationStatus":"accepted",
             "roles":{"owner":true,"attendee":true,"chair":true}}},
         "recurrenceOverrides":{
           "2020-03-04T09:00:00":{"participants/dG9tQGZvb2Jhci5xlLmNvbQ/participationStatus":"declined"}}})js"},
    {"alerts, keywords and the rest",
     R"js({"@type":"Event","uid":"5f1a@example.com","created":"2020-01-01T08:00:00Z","updated":"2020-01-02T08:00:00Z",
         "title":"Dentist","description":"Bring the forms; arrive early.\nSecond floor.","start":"2020-02-03T15:00:00",
         "timeZone":"Etc/UTC","duration":"PT45M","status":"tentative","freeBusyStatus":"free","privacy":"private",
         "sequence":3,"priority":1,"keywords":{"health":true,"family, shared":true},
         "alerts":{"a1":{"@type":"Alert","trigger":{"@type":"OffsetTrigger","offset":"-PT15M"}},
                   "a2":{"@type":"Alert","action":"email",
                         "trigger":{"@type":"OffsetTrigger","offset":"PT5M","relativeTo":"end"}},
                   "a3":{"@type":"Alert","trigger":{"@type":"AbsoluteTrigger","when":"2020-02-02T18:00:00Z"}}},
         "recurrenceRules":[{"@type":"RecurrenceRule","frequency":"monthly","interval":2,"count":6,
           "byDay":[{"@type":"NDay","day":"mo","nthOfPeriod":1},{"@type":"NDay","day":"we","nthOfPeriod":-1}],
           "byMonth":["2","4"],"bySetPosition":[1],"firstDayOfWeek":"su"}]})js"},
};

// Whatever an event holds must survive both directions, including ids such as "mlab" or "a2" that
// iCalendar has no standard place for. A default value added on the way back would fail as well.
// Among the harder cases are the keyword "family, shared", whose comma separates values in
// CATEGORIES, and the overrides of 7 January and 25 June, which the weekly rule ending on 24 June
// does not produce by itself.
TEST(JsCalendar, TheRfc8984ExamplesComeBackFromICalendarUnchanged) {
    for (const auto& example : kRfc8984Events) {
        // The examples share the assertions below, so this names the one that failed.
        SCOPED_TRACE(example.name);
        const JsonValue event = json(example.event);
        auto ical = jscalendar_to_icalendar(event);
        // A failed ASSERT leaves the whole test, so later examples do not run. The comparison at
        // the end is an EXPECT and lets the loop go on.
        ASSERT_TRUE(ical);
        auto back = icalendar_to_jscalendar(*ical);
        ASSERT_TRUE(back) << *ical;
        // The iCalendar text is printed on failure because it shows which of the two directions
        // lost something.
        EXPECT_EQ(canonical(*back), canonical(event)) << *ical;
    }
}

// Two events with different uids need a Group to hold them. A calendar with a single event reads
// as a bare Event even if it has a PRODID, as the pinned event at the end of these tests does.
TEST(JsCalendar, AGroupKeepsItsEventsAndProductId) {
    const JsonValue group = json(R"js({"@type":"Group","prodId":"-//Quillpost//JMAP//EN","entries":[
        {"@type":"Event","uid":"one","start":"2020-01-15T13:00:00","timeZone":"Europe/Berlin","duration":"PT1H"},
        {"@type":"Event","uid":"two","start":"2020-01-16T00:00:00","showWithoutTime":true,"duration":"P2D"}]})js");
    auto ical = jscalendar_to_icalendar(group);
    ASSERT_TRUE(ical);
    // The text between the two conversions is checked too, since a mistake made alike in both
    // directions would cancel out in the round trip. The trailing line break makes sure that
    // nothing follows the value.
    EXPECT_NE(ical->find("PRODID:-//Quillpost//JMAP//EN\r\n"), std::string::npos);
    // The local time is written as it stands beside its zone, without being converted to UTC.
    EXPECT_NE(ical->find("DTSTART;TZID=Europe/Berlin:20200115T130000\r\n"), std::string::npos);
    // showWithoutTime turns the start into a plain date and its midnight is dropped.
    EXPECT_NE(ical->find("DTSTART;VALUE=DATE:20200116\r\n"), std::string::npos);
    auto back = icalendar_to_jscalendar(*ical);
    ASSERT_TRUE(back);
    EXPECT_EQ(canonical(*back), canonical(group));
}

// After the examples of RFC 5545 sections 3.6.1 and 3.8.5.3: DTEND becomes a duration, a UTC time the zone
// "Etc/UTC", a changed occurrence a patch of what changed, EXDATE an excluded occurrence.
TEST(JsCalendar, ICalendarEventsReadAsWhatTheyMean) {
    // The three VEVENTs make two events: the last two share a UID, and the one with RECURRENCE-ID
    // changes a single occurrence of the other. It repeats the organizer, the attendee and the
    // alarm unchanged, so that the patch can be seen to leave them out.
    const std::string ical =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//RDU Software//NONSGML HandCal//EN\r\n"
        "BEGIN:VEVENT\r\nUID:19970901T130000Z-123401@example.com\r\nDTSTAMP:19970901T130000Z\r\n"
        "DTSTART:19970903T163000Z\r\nDTEND:19970903T190000Z\r\nSUMMARY:Annual Employee Review\r\n"
        "CLASS:PRIVATE\r\nCATEGORIES:BUSINESS,HUMAN RESOURCES\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:20070423T123432Z-541111@example.com\r\nDTSTAMP:20070423T123432Z\r\n"
        "DTSTART;TZID=America/New_York:19970902T090000\r\nDURATION:PT1H\r\n"
        "RRULE:FREQ=DAILY;COUNT=10\r\nEXDATE;TZID=America/New_York:19970904T090000\r\nSUMMARY:Stand-up\r\n"
        "ORGANIZER;CN=John Smith:mailto:jsmith@example.com\r\n"
        "ATTENDEE;CN=Jane Doe;PARTSTAT=NEEDS-ACTION;RSVP=TRUE;ROLE=OPT-PARTICIPANT:mailto:jdoe@example.com\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT30M\r\nDESCRIPTION:Breakfast meeting\r\nEND:VALARM\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:20070423T123432Z-541111@example.com\r\nDTSTAMP:20070423T123432Z\r\n"
        "RECURRENCE-ID;TZID=America/New_York:19970905T090000\r\n"
        "DTSTART;TZID=America/New_York:19970905T100000\r\nDURATION:PT1H\r\nSUMMARY:Stand-up (late)\r\n"
        "ORGANIZER;CN=John Smith:mailto:jsmith@example.com\r\n"
        "ATTENDEE;CN=Jane Doe;PARTSTAT=NEEDS-ACTION;RSVP=TRUE;ROLE=OPT-PARTICIPANT:mailto:jdoe@example.com\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT30M\r\nDESCRIPTION:Breakfast meeting\r\nEND:VALARM\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    auto read = icalendar_to_jscalendar(ical);
    ASSERT_TRUE(read);
    // From 16:30 to 19:00 gives "PT2H30M". Participants and alerts come without ids here and are
    // numbered from "1", the organizer before the attendee. The override is keyed by the original
    // time, 09:00, and holds only the new start and title, as its duration is still PT1H.
    // OPT-PARTICIPANT becomes attendee plus optional, and RSVP becomes expectReply. The alarm's
    // action and description leave no trace in the alert.
    const JsonValue expected = json(R"js({"@type":"Group","prodId":"-//RDU Software//NONSGML HandCal//EN","entries":[
        {"@type":"Event","uid":"19970901T130000Z-123401@example.com","updated":"1997-09-01T13:00:00Z",
         "start":"1997-09-03T16:30:00","timeZone":"Etc/UTC","duration":"PT2H30M","title":"Annual Employee Review",
         "privacy":"private","keywords":{"BUSINESS":true,"HUMAN RESOURCES":true}},
        {"@type":"Event","uid":"20070423T123432Z-541111@example.com","updated":"2007-04-23T12:34:32Z",
         "start":"1997-09-02T09:00:00","timeZone":"America/New_York","duration":"PT1H","title":"Stand-up",
         "recurrenceRules":[{"@type":"RecurrenceRule","frequency":"daily","count":10}],
         "replyTo":{"imip":"mailto:jsmith@example.com"},
         "participants":{
           "1":{"@type":"Participant","name":"John Smith","email":"jsmith@example.com",
                "sendTo":{"imip":"mailto:jsmith@example.com"},"roles":{"owner":true}},
           "2":{"@type":"Participant","name":"Jane Doe","email":"jdoe@example.com",
                "sendTo":{"imip":"mailto:jdoe@example.com"},"roles":{"attendee":true,"optional":true},
                "participationStatus":"needs-action","expectReply":true}},
         "alerts":{"1":{"@type":"Alert","trigger":{"@type":"OffsetTrigger","offset":"-PT30M"}}},
         "recurrenceOverrides":{
           "1997-09-04T09:00:00":{"excluded":true},
           "1997-09-05T09:00:00":{"start":"1997-09-05T10:00:00","title":"Stand-up (late)"}}}]})js");
    // Both sides go through the same writer, so the order of members in the expected text does not
    // matter, but the order of the two entries does.
    EXPECT_EQ(canonical(*read), canonical(expected));

    // Written out and read again, nothing changes.
    auto written = jscalendar_to_icalendar(*read);
    ASSERT_TRUE(written);
    auto again = icalendar_to_jscalendar(*written);
    ASSERT_TRUE(again) << *written;
    // The numbered ids must come back the same as well; new ones on each round would make an
    // untouched event look changed.
    EXPECT_EQ(canonical(*again), canonical(*read)) << *written;
}

// Failure here is an empty result, not a partial one: the caller gets no calendar text and no
// event to work with.
TEST(JsCalendar, WhatIsNotAnEventDoesNotConvert) {
    EXPECT_FALSE(jscalendar_to_icalendar(json(R"js({"@type":"Task","uid":"t","start":"2020-01-01T00:00:00"})js")));
    // An event needs a start, and the next case shows that a date alone is not enough: even an
    // all-day event carries a time, as in "2020-01-16T00:00:00".
    EXPECT_FALSE(jscalendar_to_icalendar(json(R"js({"@type":"Event","uid":"no-start"})js")));
    EXPECT_FALSE(jscalendar_to_icalendar(json(R"js({"@type":"Event","uid":"e","start":"2020-01-01"})js")));
    // A Group with nothing but a Task is refused; it does not turn into an empty calendar.
    EXPECT_FALSE(jscalendar_to_icalendar(json(R"js({"@type":"Group","entries":[{"@type":"Task","uid":"t"}]})js")));
    EXPECT_FALSE(icalendar_to_jscalendar("not a calendar"));
    // This one is a readable calendar, unlike the text before it, but without a VEVENT there is
    // nothing to convert.
    EXPECT_FALSE(icalendar_to_jscalendar("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n"));
    // An override without its master is not a series.
    EXPECT_FALSE(icalendar_to_jscalendar("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:x\r\nRECURRENCE-ID:20200101T"
                                         "000000Z\r\nDTSTART:20200101T000000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"));
    EXPECT_TRUE(jscalendar_zone_known("Europe/Berlin"));
    // UTC times read as this zone, so it has to count as known for such events to be used further.
    EXPECT_TRUE(jscalendar_zone_known("Etc/UTC"));
    // The name has the usual shape of area and place, so the shape alone does not make a zone
    // known.
    EXPECT_FALSE(jscalendar_zone_known("Mars/Olympus_Mons"));
}

// The revision of a stored event hashes this text: keys in byte order at every level, no white space, strings
// escaped as JSON writes them. A change here changes every stored revision.
TEST(JsCalendar, TheCanonicalJsonOfAConvertedEventIsPinned) {
    // The summary covers both kinds of backslash: the one before the comma is an iCalendar escape
    // and disappears, while the one before each quotation mark is no such escape and stays part of
    // the title. X-JMAP-ID supplies the location's key, "loc". The literal is split inside the
    // street name because the "e" would otherwise be read as part of the hex escape.
    auto read = icalendar_to_jscalendar(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y//EN\r\nBEGIN:VEVENT\r\nUID:pin@example.com\r\n"
        "DTSTAMP:20200102T182304Z\r\nDTSTART;TZID=Europe/Berlin:20200115T130000\r\nDURATION:PT1H\r\n"
        "SUMMARY:Caf\xC3\xA9 \\\"Zur Post\\\"\\, Tisch 3\r\nLOCATION;X-JMAP-ID=loc:Hauptstra\xC3\x9F"
        "e 1\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    // The comparison below dereferences the result, so a failed conversion has to end the test
    // here.
    ASSERT_TRUE(read);
    EXPECT_EQ(canonical(*read),
              "{\"@type\":\"Event\",\"duration\":\"PT1H\",\"locations\":{\"loc\":{\"@type\":\"Location\",\"name\":"
              "\"Hauptstra\xC3\x9F"
              "e 1\"}},\"recurrenceRules\":[{\"@type\":\"RecurrenceRule\",\"byDay\":[{\"@type\":\"NDay\",\"day\":"
              "\"mo\"},{\"@type\":\"NDay\",\"day\":\"we\"}],\"frequency\":\"weekly\"}],\"start\":"
              "\"2020-01-15T13:00:00\",\"timeZone\":\"Europe/Berlin\",\"title\":\"Caf\xC3\xA9 \\\\\\\"Zur "
              "Post\\\\\\\", Tisch 3\",\"uid\":\"pin@example.com\",\"updated\":\"2020-01-02T18:23:04Z\"}");
}

}  // namespace jscalendar_test
}  // namespace quillpost::jmap
