/*
 * Pins how a Google event in JSON becomes a list of iCalendar property lines. The convert and
 * failure helpers both run google_event_to_ical under a fixed UID: one hands back the lines, the
 * other boils an error down to a string that a table can compare. One test fixes the complete
 * order of lines, while the rest look for single lines, call google_time_property directly, or
 * expect a refusal.
 */
#include <gtest/gtest.h>

#include "google_events.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;

// Text that does not parse marks the test as failed and yields a default value, so the test runs
// on and reports its other checks as well.
JsonValue json(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(JsonValue());
}

// A refused conversion fails the test with the error's message and returns no lines. The defaults
// stand for the calendar's default reminders, and calendar_zone is what an all-day series falls
// back on when the event names no zone.
std::vector<std::string> convert(std::string_view event, std::vector<JsonValue> defaults = {},
                                 std::optional<std::string_view> calendar_zone = std::nullopt) {
    auto lines = google_event_to_ical(json(event), "uid-1", defaults, calendar_zone);
    EXPECT_TRUE(lines.has_value()) << (lines ? "" : contracts::provider_error_message(lines.error()));
    return lines.value_or(std::vector<std::string>{});
}

// Success comes back as "converted", which matches no expected text in the table, so an event that
// is wrongly accepted shows up as a mismatch. The "unsupported: " prefix keeps that kind of error
// apart from a protocol error, whose detail is returned bare.
std::string failure(std::string_view event, std::optional<std::string_view> calendar_zone = std::nullopt) {
    auto lines = google_event_to_ical(json(event), "uid-1", {}, calendar_zone);
    if (lines) return "converted";
    const auto& error = lines.error();
    if (const auto* protocol = error.get_if<contracts::ProviderError::Protocol>()) return protocol->detail;
    if (const auto* unsupported = error.get_if<contracts::ProviderError::Unsupported>()) {
        return "unsupported: " + unsupported->capability;
    }
    return std::string(error.code_name());
}

// Compares complete lines, so a property with an extra parameter or a longer value does not count
// as found.
bool has_line(const std::vector<std::string>& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(GoogleEventToIcal, AWholeEventInItsFixedOrder) {
    // The C++ literal is raw, so the JSON parser is what decodes its escapes: the summary holds
    // one backslash and a real CR LF. The second attachment has no fileUrl and the first has no
    // mimeType, to show what each gap does to the output.
    const auto lines = convert(R"({
        "summary": "Plan, review; \\ done\r\nnext", "status": "tentative", "transparency": "transparent",
        "start": {"dateTime": "2024-03-01T09:00:00+01:00", "timeZone": "Europe/Berlin"},
        "end": {"dateTime": "2024-03-01T10:00:00+01:00", "timeZone": "Europe/Berlin"},
        "organizer": {"email": "boss@example.com", "displayName": "The \"Boss\""},
        "attendees": [{"email": "a@example.com", "optional": true, "responseStatus": "accepted"},
                      {"email": "b@example.com", "displayName": "B^", "responseStatus": "needsAction"}],
        "recurrence": ["RRULE:FREQ=WEEKLY;COUNT=3", "EXDATE;TZID=Europe/Berlin:20240308T090000"],
        "reminders": {"useDefault": false, "overrides": [{"method": "email", "minutes": 60},
                                                         {"method": "popup", "minutes": 0}]},
        "hangoutLink": "https://meet.example.com/abc",
        "attachments": [{"fileUrl": "https://files.example.com/x"}, {"mimeType": "text/plain"}]})");
    // Description and location are written even when the event has none, and a missing display
    // name gives an empty CN. Text values escape commas, semicolons and backslashes, and CR LF
    // becomes a single \n. Inside the quoted CN a quote turns into ^' and a caret into ^^. The
    // email override yields no alarm, the popup at 0 minutes yields -PT0M, and the attachment
    // without a URL is dropped.
    const std::vector<std::string> expected{
        "UID:uid-1",
        "DTSTART;TZID=Europe/Berlin:20240301T090000",
        "SUMMARY:Plan\\, review\\; \\\\ done\\nnext",
        "DESCRIPTION:",
        "LOCATION:",
        "STATUS:TENTATIVE",
        "TRANSP:TRANSPARENT",
        "DTEND;TZID=Europe/Berlin:20240301T100000",
        "ORGANIZER;CN=\"The ^'Boss^'\":mailto:boss@example.com",
        "ATTENDEE;CN=\"\";ROLE=OPT-PARTICIPANT;PARTSTAT=ACCEPTED;RSVP=TRUE:mailto:a@example.com",
        "ATTENDEE;CN=\"B^^\";ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:b@example.com",
        "RRULE:FREQ=WEEKLY;COUNT=3",
        "EXDATE;TZID=Europe/Berlin:20240308T090000",
        "BEGIN:VALARM",
        "ACTION:DISPLAY",
        "DESCRIPTION:Reminder",
        "TRIGGER:-PT0M",
        "END:VALARM",
        "URL:https://meet.example.com/abc",
        "ATTACH;FMTTYPE=:https://files.example.com/x",
    };
    EXPECT_EQ(lines, expected);
}

TEST(GoogleEventToIcal, TimesKeepTheirZoneOrFallBackToUtc) {
    struct Case {
        const char* time;
        // Handed straight to google_time_property. It matters where a time can only be written in
        // UTC because its zone is unknown or its hour is repeated: a single event accepts that,
        // while a series is refused, as the refusal table further down shows.
        bool recurring;
        const char* expected;
    };
    // With a known zone the local clock time is written, otherwise the UTC instant: 09:00+01:00
    // without a zone is 08:00Z. Fractions of a second are cut off. GMT+05:00 maps to Etc/GMT-5
    // because the Etc names count their sign the other way round. In the repeated Berlin hour a
    // local 02:30 stands for the first pass (+02:00, 00:30 UTC), so the second pass has to be
    // written in UTC to keep its instant.
    const Case cases[] = {
        {R"({"date": "2024-03-01"})", false, "DTSTART;VALUE=DATE:20240301"},
        {R"({"dateTime": "2024-03-01T09:00:00+01:00", "timeZone": "Europe/Berlin"})", true,
         "DTSTART;TZID=Europe/Berlin:20240301T090000"},
        {R"({"dateTime": "2024-03-01T09:00:00+01:00"})", true, "DTSTART:20240301T080000Z"},
        {R"({"dateTime": "2024-03-01T09:00:00.750+01:00", "timeZone": "Europe/Berlin"})", false,
         "DTSTART;TZID=Europe/Berlin:20240301T090000"},
        {R"({"dateTime": "2024-03-01T09:00:00+05:00", "timeZone": "GMT+05:00"})", true,
         "DTSTART;TZID=Etc/GMT-5:20240301T090000"},
        {R"({"dateTime": "2024-03-01T09:00:00+01:00", "timeZone": "Mars/Olympus"})", false,
         "DTSTART:20240301T080000Z"},
        // 02:30 in the second pass of the hour Berlin repeats on 27 October 2024 (01:30 UTC).
        {R"({"dateTime": "2024-10-27T02:30:00+01:00", "timeZone": "Europe/Berlin"})", false,
         "DTSTART:20241027T013000Z"},
        {R"({"dateTime": "2024-10-27T02:30:00+02:00", "timeZone": "Europe/Berlin"})", true,
         "DTSTART;TZID=Europe/Berlin:20241027T023000"},
    };
    for (const auto& c : cases) {
        auto line = google_time_property("DTSTART", json(c.time), c.recurring);
        ASSERT_TRUE(line.has_value()) << c.time;
        EXPECT_EQ(*line, c.expected) << c.time;
    }
}

TEST(GoogleEventToIcal, RefusesWhatItCannotReadFaithfully) {
    struct Case {
        const char* event;
        const char* expected;
    };
    // A line break inside a rule or an address is refused because it would begin a property of its
    // own in the output. The two UNTIL cases differ in kind: T2259Z lacks its seconds and is
    // malformed, while T225959Z is well formed but cannot be turned into a local date without a
    // zone. Reminder minutes must be whole numbers from 0 to 40320, which is 28 × 24 × 60, so
    // 40321 is one too many.
    const Case cases[] = {
        {R"({"summary": "no time"})", "Incomplete Google response"},
        {R"({"start": {"timeZone": "Europe/Berlin"}})", "Incomplete Google response"},
        {R"({"start": {"date": "2024-02-30"}})", "Invalid Google calendar date"},
        {R"({"start": {"date": "20240301"}})", "Invalid Google calendar date"},
        {R"({"start": {"dateTime": "2024-03-01 09:00"}})", "Invalid Google calendar time"},
        {R"({"start": {"dateTime": "2024-03-01T09:00:00+01:00", "timeZone": "Mars/Olympus"},
             "recurrence": ["RRULE:FREQ=DAILY"]})",
         "unsupported: Google recurrence with an unrecognized timezone"},
        {R"({"start": {"dateTime": "2024-10-27T02:30:00+01:00", "timeZone": "Europe/Berlin"},
             "recurrence": ["RRULE:FREQ=DAILY"]})",
         "unsupported: Google recurrence starting in the second occurrence of a daylight-saving overlap"},
        {R"({"start": {"date": "2024-03-01"}, "recurrence": ["DTSTART:20240301"]})", "Invalid Google recurrence"},
        {R"({"start": {"date": "2024-03-01"}, "recurrence": [7]})", "Invalid Google recurrence"},
        {R"({"start": {"date": "2024-03-01"}, "recurrence": ["RRULE:FREQ=DAILY\nX:1"]})", "Invalid Google recurrence"},
        {R"({"start": {"date": "2024-03-01"}, "recurrence": ["RRULE:FREQ=DAILY;UNTIL=20240310T2259Z"]})",
         "Invalid Google all-day recurrence end"},
        {R"({"start": {"date": "2024-03-01"}, "recurrence": ["RRULE:FREQ=DAILY;UNTIL=20240310T225959Z"]})",
         "Unknown Google all-day recurrence timezone"},
        {R"({"start": {"date": "2024-03-01"}, "organizer": {"email": ""}})", "Incomplete Google response"},
        {R"({"start": {"date": "2024-03-01"}, "attendees": [{"displayName": "x"}]})", "Incomplete Google response"},
        {R"({"start": {"date": "2024-03-01"}, "attendees": ["a@example.com"]})", "Incomplete Google response"},
        {R"({"start": {"date": "2024-03-01"}, "attendees": [{"email": "a@example.com\r\nX-EVIL:1"}]})",
         "Invalid Google attendee"},
        {R"({"start": {"date": "2024-03-01"}, "reminders": {"overrides": [{"method": "popup", "minutes": 40321}]}})",
         "Invalid Google reminder"},
        {R"({"start": {"date": "2024-03-01"}, "reminders": {"overrides": [{"method": "popup", "minutes": 1.5}]}})",
         "Invalid Google reminder"},
        {R"({"start": {"date": "2024-03-01"}, "reminders": {"overrides": [{"method": "popup", "minutes": -1}]}})",
         "Invalid Google reminder"},
        {R"({"start": {"date": "2024-03-01"}, "reminders": {"overrides": [{"method": "popup"}]}})",
         "Invalid Google reminder"},
    };
    // No calendar zone is passed here, and the case of the unknown all-day timezone depends on
    // that.
    for (const auto& c : cases) EXPECT_EQ(failure(c.event), c.expected) << c.event;
}

TEST(GoogleEventToIcal, AllDaySeriesEndOnTheirLocalDate) {
    // An all-day rule needs a date as its UNTIL, so the UTC end is moved into the event's zone
    // first. In March Berlin is one hour ahead: 22:59:59Z on the 10th is 23:59:59 local, still the
    // 10th. INTERVAL keeps its place behind the rewritten part.
    auto lines = convert(R"({"start": {"date": "2024-03-01", "timeZone": "Europe/Berlin"},
                              "end": {"date": "2024-03-02"},
                              "recurrence": ["RRULE:FREQ=DAILY;UNTIL=20240310T225959Z;INTERVAL=2"]})");
    EXPECT_TRUE(has_line(lines, "RRULE:FREQ=DAILY;UNTIL=20240310;INTERVAL=2"));
    EXPECT_TRUE(has_line(lines, "DTEND;VALUE=DATE:20240302"));
    // The calendar's zone stands in for the event's; a date-only end is already right.
    lines = convert(R"({"start": {"date": "2024-03-01"}, "recurrence": ["RRULE:FREQ=DAILY;UNTIL=20240310T230000Z"]})",
                    {}, "Europe/Berlin");
    // One second later than the case above changes the day: 23:00:00Z is midnight in Berlin, which
    // already belongs to the 11th.
    EXPECT_TRUE(has_line(lines, "RRULE:FREQ=DAILY;UNTIL=20240311"));
    lines = convert(R"({"start": {"date": "2024-03-01"}, "recurrence": ["RRULE:FREQ=DAILY;UNTIL=20240310"]})");
    EXPECT_TRUE(has_line(lines, "RRULE:FREQ=DAILY;UNTIL=20240310"));
    // A timed series keeps Google's UTC end.
    lines = convert(R"({"start": {"dateTime": "2024-03-01T09:00:00Z"},
                        "recurrence": ["RRULE:FREQ=DAILY;UNTIL=20240310T225959Z"]})");
    EXPECT_TRUE(has_line(lines, "RRULE:FREQ=DAILY;UNTIL=20240310T225959Z"));
}

TEST(GoogleEventToIcal, CancelledOccurrencesZeroLengthAndDefaultReminders) {
    // A cancelled occurrence arrives with neither start nor end. Its originalStartTime then serves
    // twice, as DTSTART and as the RECURRENCE-ID that ties it to the series.
    auto lines = convert(R"({"status": "cancelled", "recurringEventId": "s1",
                              "originalStartTime": {"dateTime": "2024-03-08T09:00:00+01:00", "timeZone": "Europe/Berlin"}})");
    EXPECT_TRUE(has_line(lines, "DTSTART;TZID=Europe/Berlin:20240308T090000"));
    EXPECT_TRUE(has_line(lines, "RECURRENCE-ID;TZID=Europe/Berlin:20240308T090000"));
    EXPECT_TRUE(has_line(lines, "STATUS:CANCELLED"));
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("DTEND"); }));

    // The end of 10:00+01:00 is 09:00 UTC, the same instant as the start. Instants are compared,
    // not clock texts, and an event of zero length gets no DTEND.
    lines = convert(R"({"start": {"dateTime": "2024-03-01T09:00:00Z"}, "end": {"dateTime": "2024-03-01T10:00:00+01:00"}})");
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("DTEND"); }));
    // Here the end is a full hour after the start, so it is the endTimeUnspecified flag that
    // suppresses DTEND.
    lines = convert(R"({"start": {"dateTime": "2024-03-01T09:00:00Z"}, "end": {"dateTime": "2024-03-01T10:00:00Z"},
                        "endTimeUnspecified": true})");
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("DTEND"); }));

    // One default of each method: the popup becomes the single alarm, and the email reminder is
    // left out just as it is among an event's own overrides.
    const std::vector<JsonValue> defaults{json(R"({"method": "popup", "minutes": 10})"),
                                          json(R"({"method": "email", "minutes": 30})")};
    lines = convert(R"({"start": {"date": "2024-03-01"}, "reminders": {"useDefault": true}})", defaults);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "BEGIN:VALARM"), 1);
    EXPECT_TRUE(has_line(lines, "TRIGGER:-PT10M"));
    // The largest accepted value, written in minutes and not folded into days or weeks.
    lines = convert(R"({"start": {"date": "2024-03-01"}, "reminders": {"overrides": [{"method": "popup", "minutes": 40320}]}})");
    EXPECT_TRUE(has_line(lines, "TRIGGER:-PT40320M"));
}

}  // namespace
}  // namespace quillpost::gmail
