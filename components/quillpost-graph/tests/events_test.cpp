/*
 * Checks the conversion of a Graph event's JSON into iCalendar text, together with the two
 * escaping functions behind it. Each test takes the event from sample, with a few members
 * replaced, passes it to graph_event_to_ical and looks at the text or the error that comes back.
 * Lines are compared after unfolding, so an expectation can name a whole content line however long
 * it is. The cases cover identity, the mapping of single members, input that has to be refused,
 * and folding.
 */
#include <gtest/gtest.h>

#include <string>

#include "events.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::graph {
namespace events_test {

using contracts::JsonValue;

const contracts::LocalId kAccount{11};
// Tests compare the whole error value with this one, so a changed message text fails them as much
// as a changed kind of error.
const contracts::ProviderError kInvalid = contracts::protocol_error("Invalid Microsoft Graph response or continuation");

// An event as Graph's reference shows one, read with Prefer: outlook.timezone="UTC".
JsonValue sample(std::string_view overrides = "{}") {
    auto base = contracts::json::parse_json_value(R"({
      "@odata.etag": "W/\"ZlnW4RIAV06KYYwlrfNZvQAAKGWwbw==\"",
      "id": "AAMkAGIAAAoZDOFAAA=",
      "changeKey": "ZlnW4RIAV06KYYwlrfNZvQAAKGWwbw==",
      "iCalUId": "040000008200E00074C5B7101A82E00800000000D3A8A7D2",
      "subject": "Plan summer company picnic",
      "body": {"contentType": "text", "content": "Let's kick-start this event planning!"},
      "start": {"dateTime": "2026-07-30T11:00:00.0000000", "timeZone": "UTC"},
      "end": {"dateTime": "2026-07-30T12:00:00.0000000", "timeZone": "UTC"},
      "isAllDay": false,
      "location": {"displayName": "Conf Room 3; Fourth Coffee; 4567 Main St"},
      "showAs": "busy",
      "isCancelled": false,
      "sensitivity": "normal",
      "type": "singleInstance",
      "isReminderOn": true,
      "reminderMinutesBeforeStart": 15,
      "organizer": {"emailAddress": {"name": "Adele Vance", "address": "AdeleV@contoso.onmicrosoft.com"}},
      "attendees": [
        {"type": "required", "status": {"response": "accepted", "time": "2026-07-01T00:00:00Z"},
         "emailAddress": {"name": "Alex Wilber", "address": "AlexW@contoso.onmicrosoft.com"}},
        {"type": "optional", "status": {"response": "none"},
         "emailAddress": {"name": "Dan \"The ^ Man\"", "address": "dan@contoso.test"}}
      ]
    })");
    auto extra = contracts::json::parse_json_value(overrides);
    auto out = *base;
    // Replacement is shallow: an override of "start" takes the place of the whole object, so it
    // has to bring both "dateTime" and "timeZone". The overrides must be a valid JSON object,
    // since the parse result is used without a check.
    for (auto& [key, value] : *extra->if_object()) (*out.if_object())[key] = value;
    return out;
}

// The text with its folded lines joined again.
std::string unfold(std::string text) {
    // A fold is CR, LF and one space, three characters in all. "ab\r\n cd" becomes "abcd", and the
    // search goes on from the place of the cut.
    for (auto at = text.find("\r\n "); at != std::string::npos; at = text.find("\r\n ", at)) text.erase(at, 3);
    return text;
}

// The line breaks on both sides make this a match of a complete line, so "STATUS:CONFIRMED" is not
// found inside a longer one. The first line of a text has no break before it and cannot be matched
// this way.
bool has_line(const std::string& text, std::string_view line) {
    return unfold(text).find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
}

TEST(GraphEventToIcal, WritesTheEventTheIcalReaderReadsBack) {
    auto event = graph_event_to_ical(kAccount, sample());
    ASSERT_TRUE(event) << contracts::provider_error_message(event.error());
    // The third part is the bare changeKey and not the "@odata.etag", which wraps the same key in
    // W/"...".
    EXPECT_EQ(event->remote,
              (contracts::RemoteRef{kAccount, "AAMkAGIAAAoZDOFAAA=", "ZlnW4RIAV06KYYwlrfNZvQAAKGWwbw=="}));
    EXPECT_EQ(event->uid, "040000008200E00074C5B7101A82E00800000000D3A8A7D2");
    const auto text = unfold(event->body);
    EXPECT_TRUE(text.starts_with("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Microsoft Graph//EN\r\n"));
    EXPECT_TRUE(text.ends_with("END:VEVENT\r\nEND:VCALENDAR\r\n"));
    // The fifteen reminder minutes turn into the trigger -PT15M. In the location each semicolon
    // gets one backslash in the output, written as two in the C++ literal.
    for (const auto* line :
         {"DTSTART:20260730T110000Z", "DTEND:20260730T120000Z", "STATUS:CONFIRMED", "TRANSP:OPAQUE",
          "LOCATION:Conf Room 3\\; Fourth Coffee\\; 4567 Main St", "TRIGGER:-PT15M", "ACTION:DISPLAY"}) {
        EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
    }
    EXPECT_NE(text.find("ATTENDEE;CN=\"Alex Wilber\";ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:AlexW@"),
              std::string::npos);
    // Inside a quoted parameter a double quote is written as ^' and a caret as ^^. The response
    // "none" becomes NEEDS-ACTION, and "optional" becomes OPT-PARTICIPANT.
    EXPECT_NE(text.find("CN=\"Dan ^'The ^^ Man^'\";ROLE=OPT-PARTICIPANT;PARTSTAT=NEEDS-ACTION"), std::string::npos);
    // The next three lines must be absent for this sample: a plain text body has no HTML
    // alternative, a single instance has no occurrence mark, and normal sensitivity writes no
    // CLASS.
    EXPECT_EQ(text.find("X-ALT-DESC"), std::string::npos);
    EXPECT_EQ(text.find("X-QUILLPOST-GRAPH-OCCURRENCE"), std::string::npos);
    EXPECT_EQ(text.find("CLASS:"), std::string::npos);
}

TEST(GraphEventToIcal, UidComesFromTheApplicationPropertyOnlyWhenItsIdMatchesExactly) {
    const std::string property =
        R"({"singleValueExtendedProperties": [{"id": "String {bf1f8742-cb4b-4b2b-b350-55902e4712b9} Name QuillpostCalendarUid", "value": "app-uid-1"}]})";
    EXPECT_EQ(graph_event_to_ical(kAccount, sample(property))->uid, "app-uid-1");
    // This id differs from the one above only in the case of the GUID's first letters, which is
    // enough for the uid to come from iCalUId.
    const std::string other_case =
        R"({"singleValueExtendedProperties": [{"id": "String {BF1F8742-cb4b-4b2b-b350-55902e4712b9} Name QuillpostCalendarUid", "value": "app-uid-1"}]})";
    EXPECT_EQ(graph_event_to_ical(kAccount, sample(other_case))->uid,
              "040000008200E00074C5B7101A82E00800000000D3A8A7D2");
    // The application's property does not stand in for a missing iCalUId: the event is still
    // refused.
    auto without_ical_uid = sample(property);
    without_ical_uid.if_object()->erase("iCalUId");
    EXPECT_EQ(graph_event_to_ical(kAccount, without_ical_uid).error(), kInvalid);
}

TEST(GraphEventToIcal, MembersMapAsGraphDefinesThem) {
    struct Case {
        std::string overrides;
        std::vector<std::string> lines;  // each present
        std::vector<std::string> absent;
    };
    // Some rows settle which rule wins. A cancelled event is CANCELLED even when shown as
    // tentative, and the joinUrl of onlineMeeting beats onlineMeetingUrl. A reminder that is off
    // may hold 99999 minutes, while one that is on is accepted up to 40320, which is 28 days. In
    // the subject row the line feed becomes \n and the carriage return at the end disappears.
    const std::vector<Case> cases = {
        {R"({"isAllDay": true, "start": {"dateTime": "2026-07-30T00:00:00.0000000", "timeZone": "Etc/UTC"},
             "end": {"dateTime": "2026-07-31T00:00:00", "timeZone": "UTC"}})",
         {"DTSTART;VALUE=DATE:20260730", "DTEND;VALUE=DATE:20260731"},
         {}},
        {R"({"subject": "a,b;c\\d\nnext\r"})", {"SUMMARY:a\\,b\\;c\\\\d\\nnext"}, {}},
        {R"({"showAs": "tentative", "isCancelled": true})", {"STATUS:CANCELLED", "TRANSP:OPAQUE"}, {}},
        {R"({"showAs": "tentative"})", {"STATUS:TENTATIVE"}, {}},
        {R"({"showAs": "free"})", {"STATUS:CONFIRMED", "TRANSP:TRANSPARENT"}, {}},
        {R"({"showAs": "oof"})", {"STATUS:CONFIRMED", "TRANSP:OPAQUE"}, {}},
        {R"({"sensitivity": "private"})", {"CLASS:PRIVATE"}, {}},
        {R"({"sensitivity": "confidential"})", {"CLASS:CONFIDENTIAL"}, {}},
        {R"({"body": {"contentType": "HTML", "content": "<html><body><p>Agenda</p></body></html>"}})",
         {"X-ALT-DESC;FMTTYPE=text/html:<html><body><p>Agenda</p></body></html>"},
         {}},
        {R"({"isReminderOn": false, "reminderMinutesBeforeStart": 99999})", {}, {"BEGIN:VALARM"}},
        {R"({"reminderMinutesBeforeStart": 40320})", {"TRIGGER:-PT40320M"}, {}},
        {R"({"onlineMeeting": {"joinUrl": "https://teams.microsoft.com/l/meetup-join/19%3ameeting"},
             "onlineMeetingUrl": "https://other.test/"})",
         {"CONFERENCE;VALUE=URI:https://teams.microsoft.com/l/meetup-join/19%3ameeting"},
         {}},
        {R"({"type": "occurrence"})", {"X-QUILLPOST-GRAPH-OCCURRENCE:TRUE"}, {}},
        {R"({"type": "exception"})", {"X-QUILLPOST-GRAPH-OCCURRENCE:TRUE"}, {}},
        {R"({"type": "seriesMaster"})", {}, {"X-QUILLPOST-GRAPH-OCCURRENCE"}},
    };
    for (const auto& c : cases) {
        auto event = graph_event_to_ical(kAccount, sample(c.overrides));
        // An assertion and not an expectation, because the loops below read through the event and
        // need it to exist.
        ASSERT_TRUE(event) << c.overrides << ": " << contracts::provider_error_message(event.error());
        for (const auto& line : c.lines) EXPECT_TRUE(has_line(event->body, line)) << line << "\n" << event->body;
        for (const auto& text : c.absent) EXPECT_EQ(event->body.find(text), std::string::npos) << text;
    }
    // HTML content gives a plain DESCRIPTION besides the HTML line checked in the table, with the
    // tags taken out.
    auto html =
        graph_event_to_ical(kAccount, sample(R"({"body": {"contentType": "HTML", "content": "<p>Agenda</p>"}})"));
    ASSERT_TRUE(html);
    EXPECT_NE(html->body.find("DESCRIPTION:Agenda"), std::string::npos) << html->body;
}

TEST(GraphEventToIcal, StructuralDefectsFailTheWholeEvent) {
    // The date rows fail for a zone other than UTC, for a "Z" inside dateTime and for missing
    // seconds. 40321 is one minute over the accepted limit. The rows with line breaks or U+0085
    // matter because such a character, copied into the output, could end the content line and let
    // the rest be read as a property of its own.
    for (const auto* overrides : {
             R"({"id": ""})",
             R"({"iCalUId": ""})",
             R"({"start": {"dateTime": "2026-07-30T11:00:00", "timeZone": "Pacific Standard Time"}})",
             R"({"start": {"dateTime": "2026-07-30T11:00:00Z", "timeZone": "UTC"}})",
             R"({"end": {"dateTime": "2026-07-30T11:00", "timeZone": "UTC"}})",
             R"({"isAllDay": "false"})",
             R"({"reminderMinutesBeforeStart": 40321})",
             R"({"reminderMinutesBeforeStart": -1})",
             R"({"reminderMinutesBeforeStart": 1.5})",
             R"({"attendees": [{"emailAddress": {"name": "No address"}}]})",
             R"({"attendees": [{"emailAddress": {"address": "x@y.test\r\nATTENDEE:mailto:z@y.test"}}]})",
             R"({"organizer": {"emailAddress": {"address": "a\u0085@b.test"}}})",
             R"({"onlineMeetingUrl": "https://x.test/\r\nX-EVIL:1"})",
         }) {
        EXPECT_EQ(graph_event_to_ical(kAccount, sample(overrides)).error(), kInvalid) << overrides;
    }
}

TEST(GraphEventToIcal, LongValuesAreFoldedAndReadBackWhole) {
    // 300 characters cannot fit on one line, so the converter has to fold. The loop below measures
    // every physical line without its CRLF against the limit of 75.
    const std::string subject(300, 'x');
    auto event = graph_event_to_ical(kAccount, sample(R"({"subject": ")" + subject + R"("})"));
    ASSERT_TRUE(event);
    std::size_t start = 0;
    while (start < event->body.size()) {
        const auto end = event->body.find("\r\n", start);
        EXPECT_LE(end - start, 75U);
        start = end + 2;
    }
    // CR and LF together count as one line break in both functions: ^n in a parameter, \n in a
    // text value. The parameter form adds the surrounding quotes itself.
    EXPECT_EQ(graph_ical_escape_param("a\"b^c\r\nd"), "\"a^'b^^c^nd\"");
    EXPECT_EQ(graph_ical_escape_text("a\\b;c,d\r\ne"), "a\\\\b\\;c\\,d\\ne");
}

}  // namespace events_test
}  // namespace quillpost::graph
