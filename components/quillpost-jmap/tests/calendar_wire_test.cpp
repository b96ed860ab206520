// CalendarEvent objects as stored iCalendar resources (ids, revisions, the converter's output) and the check of a
// resource before it is written to the server.
#include "calendar_wire.hpp"

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "texts.hpp"

namespace quillpost::jmap {
namespace calendar_wire_test {

using contracts::JsonValue;
using contracts::LocalId;
using contracts::ProviderError;

constexpr LocalId kLocal{4};

JsonValue json(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(JsonValue());
}

// A connection that is never opened: the account id is all these tests set. Events of "u1" count
// as the user's own and keep their plain ids, while those of another account get qualified ones.
JmapConnection connection() {
    JmapConnection c;
    c.session.account_id = "u1";
    return c;
}

ProviderError protocol(std::string_view text) { return ProviderError::Protocol{quillpost::contracts::UserText::verbatim(text)}; }
ProviderError unsupported(contracts::Text text) {
    return ProviderError::Unsupported{text};
}

// 13:00 in Berlin is 12:00 UTC in January, so start and utcStart agree. utcStart and calendarIds
// belong to JMAP and not to the calendar resource, which the test below checks for calendarIds.
constexpr std::string_view kEvent =
    R"({"@type":"Event","id":"ev1","uid":"u-1@example.com","calendarIds":{"c1":true},"utcStart":"2020-01-15T12:00:00Z",
        "title":"Planning","start":"2020-01-15T13:00:00","timeZone":"Europe/Berlin","duration":"PT1H"})";

TEST(CalendarWire, AnEventBecomesAStoredResourceWithItsRevision) {
    auto own = jmap_calendar_wire(kLocal, connection(), "u1", json(kEvent));
    ASSERT_TRUE(own) << contracts::provider_error_message(own.error());
    EXPECT_EQ(own->remote.remote_id, "ev1");
    EXPECT_EQ(own->uid, "u-1@example.com");
    ASSERT_TRUE(own->remote.remote_rev);
    EXPECT_EQ(own->remote.remote_rev->substr(0, 8), "ical-v2:");
    // The prefix is 8 characters and the digest after it 64. The prefix names the scheme, so a
    // plain digest cannot be taken for a revision of this kind.
    EXPECT_EQ(own->remote.remote_rev->size(), 8u + 64u);
    EXPECT_NE(own->ical.find("PRODID:-//Quillpost//JMAP//EN\r\n"), std::string::npos);
    EXPECT_NE(own->ical.find("DTSTART;TZID=Europe/Berlin:20200115T130000\r\n"), std::string::npos);
    EXPECT_EQ(own->ical.find("calendarIds"), std::string::npos);

    // Another JMAP account's event has the qualified id; the same object gives the same revision.
    auto shared = jmap_calendar_wire(kLocal, connection(), "team:a", json(kEvent));
    ASSERT_TRUE(shared);
    // The account id contains a colon itself. The length 6 in front shows that "team:a" is the
    // account and "ev1" the event.
    EXPECT_EQ(shared->remote.remote_id, "j1:6:team:a:ev1");
    EXPECT_EQ(shared->remote.remote_rev, own->remote.remote_rev);

    // Any change of the server's object is another revision, a JMAP-only one too, though the resource stays.
    JsonValue moved = json(kEvent);
    (*moved.if_object())["calendarIds"] = json(R"({"c2":true})");
    auto again = jmap_calendar_wire(kLocal, connection(), "u1", std::move(moved));
    ASSERT_TRUE(again);
    // The revision covers the server's whole object and not the converted text. Moving the event
    // to another calendar therefore changes it, while the iCalendar text stays equal.
    EXPECT_NE(again->remote.remote_rev, own->remote.remote_rev);
    EXPECT_EQ(again->ical, own->ical);
}

TEST(CalendarWire, ObjectsThatAreNoEventsAreRefused) {
    struct Case {
        const char* name;
        const char* event;
        ProviderError error;
    };
    // The refusals come from different depths. A missing or mistyped id or uid is a missing field,
    // an empty uid or another type is an invalid event, and an event without a start gets as far
    // as the converter and fails there.
    const Case cases[] = {
        {"numeric id", R"({"@type":"Event","id":7,"uid":"x","start":"2020-01-01T00:00:00"})",
         protocol(texts::kResultFieldMissing)},
        {"no uid", R"({"@type":"Event","id":"e","start":"2020-01-01T00:00:00"})", protocol(texts::kResultFieldMissing)},
        {"empty uid", R"({"@type":"Event","id":"e","uid":"","start":"2020-01-01T00:00:00"})",
         protocol(texts::kInvalidJsCalendarEvent)},
        {"a task", R"({"@type":"Task","id":"e","uid":"t","start":"2020-01-01T00:00:00"})",
         protocol(texts::kInvalidJsCalendarEvent)},
        {"no start", R"({"@type":"Event","id":"e","uid":"t"})", protocol(texts::kCannotConvertJsCalendarEvent)},
    };
    for (const auto& c : cases) {
        auto wired = jmap_calendar_wire(kLocal, connection(), "u1", json(c.event));
        ASSERT_FALSE(wired) << c.name;
        EXPECT_EQ(wired.error(), c.error) << c.name;
    }
}

TEST(CalendarWire, TzidParametersGoWhereTheZoneIsKnown) {
    // The start has a known zone, so its tzid parameter is dropped, in whichever case it is
    // written, and x-other stays. "Mars/Olympus" is no known zone, so the parameter that names it
    // is kept. The override sets no zone itself; the event's Europe/Berlin holds for it and its
    // TZID goes too, leaving an empty parameters object.
    JsonValue event = json(R"({"@type":"Event","uid":"x","timeZone":"Europe/Berlin",
        "iCalendar":{"convertedProperties":{
          "start":{"parameters":{"tzid":"W. Europe Standard Time","x-other":"kept"}},
          "recurrenceId":{"parameters":{"TZID":"Mars/Olympus"}}}},
        "recurrenceIdTimeZone":"Mars/Olympus",
        "recurrenceOverrides":{"2020-01-02T10:00:00":{
          "iCalendar":{"convertedProperties":{"start":{"parameters":{"TZID":"Berlin"}}}}}}})");
    drop_resolved_tzid_parameters(event, std::nullopt);
    EXPECT_EQ(contracts::json::write_json(event),
              contracts::json::write_json(json(R"({"@type":"Event","uid":"x","timeZone":"Europe/Berlin",
        "iCalendar":{"convertedProperties":{
          "start":{"parameters":{"x-other":"kept"}},
          "recurrenceId":{"parameters":{"TZID":"Mars/Olympus"}}}},
        "recurrenceIdTimeZone":"Mars/Olympus",
        "recurrenceOverrides":{"2020-01-02T10:00:00":{
          "iCalendar":{"convertedProperties":{"start":{"parameters":{}}}}}}})")));
    // A value that is not an object passes through unchanged.
    EXPECT_EQ(strip_jmap_event_properties(JsonValue("text")), JsonValue("text"));
}

// The body must be whole components with each line ended by CRLF, since END:VCALENDAR follows it
// directly.
std::string calendar(const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n" + body + "END:VCALENDAR\r\n";
}
// The extra lines go in just before END:VEVENT and need their own CRLF. The start is fixed, so an
// override made with this keeps the master's start and differs by its RECURRENCE-ID.
std::string vevent(const std::string& uid, const std::string& extra = "") {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20200101T000000Z\r\nDTSTART:20200110T090000Z\r\n" +
           "DURATION:PT1H\r\nSUMMARY:Review\r\n" + extra + "END:VEVENT\r\n";
}

TEST(CalendarWire, AResourceIsImportedAsOneEventOrOneSeries) {
    const std::string zone =
        "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
        "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    const std::string alarm = "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\nDESCRIPTION:Soon\r\nEND:VALARM\r\n";
    // A time zone definition beside the event does not count as a second entry, and the alarm
    // inside it must survive as an alert.
    auto single = jmap_calendar_import_check(calendar(zone + vevent("s1", alarm)));
    ASSERT_TRUE(single) << contracts::provider_error_message(single.error());
    EXPECT_EQ(*single->find("uid"), JsonValue("s1"));
    EXPECT_NE(single->find("alerts"), nullptr);

    const std::string override_a = "RECURRENCE-ID:20200117T090000Z\r\n";
    // Weekly from 10 January with a count of 4 falls on the 10th, 17th, 24th and 31st. The
    // overrides name the 17th and 24th, so the one event that results holds two of them.
    auto series = jmap_calendar_import_check(calendar(
        vevent("r1", "RRULE:FREQ=WEEKLY;COUNT=4\r\n") + vevent("r1", override_a) +
        vevent("r1", "RECURRENCE-ID:20200124T090000Z\r\n")));
    ASSERT_TRUE(series) << contracts::provider_error_message(series.error());
    EXPECT_EQ(series->find("recurrenceOverrides")->if_object()->size(), 2u);

    struct Case {
        const char* name;
        std::string resource;
        ProviderError error;
    };
    // One resource must hold one master and its own overrides. In "two series" there is exactly
    // one master, a1, so it is the differing uid b1 that refuses it. A to-do refuses the whole
    // resource instead of being skipped, and the last case is one byte over the size limit.
    const Case cases[] = {
        {"a task beside an event",
         calendar(vevent("t1") + "BEGIN:VTODO\r\nUID:t2\r\nDTSTAMP:20200101T000000Z\r\nEND:VTODO\r\n"),
         unsupported(texts::kOnlyEventsImported)},
        // The normaliser refuses a second master before the series is looked at.
        {"two masters", calendar(vevent("m1") + vevent("m1")),
         protocol("Duplicate event UID and recurrence ID")},
        {"an override alone", calendar(vevent("o1", override_a)), unsupported(texts::kOneMasterPerResource)},
        {"two series", calendar(vevent("a1") + vevent("b1", override_a)), unsupported(texts::kOneSeriesPerResource)},
        {"too large", std::string(kMaxCalendarResourceBytes + 1, 'x'), protocol(texts::kCalendarResourceTooLarge)},
    };
    for (const auto& c : cases) {
        auto checked = jmap_calendar_import_check(c.resource);
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error(), c.error) << c.name << ": " << contracts::provider_error_message(checked.error());
    }
}

// Imported, stored by the server, read back: the event the caller meant.
TEST(CalendarWire, AnImportedResourceReadsBackAsTheSameEvent) {
    // Uses properties that are easily lost on the way: a rule, an organiser, an attendee with a
    // name and an answer, and a place.
    const std::string resource = calendar(vevent(
        "rt1", "RRULE:FREQ=DAILY;COUNT=3\r\nORGANIZER;CN=Ann:mailto:ann@example.com\r\n"
               "ATTENDEE;CN=Bo;PARTSTAT=ACCEPTED:mailto:bo@example.com\r\nLOCATION:Room 4\r\n"));
    auto event = jmap_calendar_import_check(resource);
    ASSERT_TRUE(event) << contracts::provider_error_message(event.error());
    // A copy, because event is the yardstick for the comparison at the end. The id and calendarIds
    // put on it stand for what the server adds when it stores an event.
    JsonValue on_server = *event;
    (*on_server.if_object())["id"] = JsonValue("srv-1");
    (*on_server.if_object())["calendarIds"] = json(R"({"c":true})");
    auto stored = jmap_calendar_wire(kLocal, connection(), "u1", on_server);
    ASSERT_TRUE(stored);
    auto again = jmap_calendar_import_check(stored->ical);
    ASSERT_TRUE(again) << stored->ical;
    // Equal JSON shows both that nothing was lost in the conversion and that the server's id and
    // calendarIds did not find their way into the resource.
    EXPECT_EQ(contracts::json::write_json(*again), contracts::json::write_json(*event)) << stored->ical;
}

}  // namespace calendar_wire_test
}  // namespace quillpost::jmap
