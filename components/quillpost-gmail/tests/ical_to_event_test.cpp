#include <gtest/gtest.h>

#include "google_events.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::gmail {
namespace {

std::string vevent(std::string_view lines, std::string_view calendar_lines = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n" + std::string(calendar_lines) +
           "BEGIN:VEVENT\r\nUID:e1@example.com\r\nDTSTAMP:20250101T000000Z\r\n" + std::string(lines) +
           "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

std::string body_text(std::string_view ical) {
    auto converted = google_event_json(ical);
    if (!converted) {
        if (const auto* unsupported = converted.error().get_if<contracts::ProviderError::Unsupported>()) {
            return "unsupported: " + unsupported->capability;
        }
        return contracts::provider_error_message(converted.error());
    }
    EXPECT_EQ(converted->uid, "e1@example.com");
    return contracts::json::write_json(converted->body);
}

const std::string kBerlinZone =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\n"
    "END:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

TEST(GoogleEventJson, ASeriesWithAttendeesAndRemindersBecomesOneBody) {
    const auto text = body_text(vevent(
        "DTSTART;TZID=Europe/Berlin:20250301T093000\r\nDTEND;TZID=Europe/Berlin:20250301T103000\r\n"
        "SUMMARY:Weekly\\, review\r\nORGANIZER:mailto:boss@example.com\r\n"
        "ATTENDEE;CN=Ann;ROLE=OPT-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:ann@example.com\r\n"
        "ATTENDEE;PARTSTAT=TENTATIVE:mailto:bob@example.com\r\n"
        "RRULE:FREQ=WEEKLY;UNTIL=20250329T083000Z\r\nEXDATE;TZID=Europe/Berlin:20250308T093000\r\n"
        "RDATE;VALUE=DATE:20250402\r\nTRANSP:TRANSPARENT\r\nSTATUS:TENTATIVE\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:x\r\nEND:VALARM\r\n",
        kBerlinZone + "X-WR-TIMEZONE:Europe/Berlin\r\n"));
    EXPECT_EQ(text,
              R"({"attendees":[{"displayName":"Ann","email":"ann@example.com","optional":true,"responseStatus":"accepted"},)"
              R"({"displayName":null,"email":"bob@example.com","optional":false,"responseStatus":"tentative"}],)"
              R"("description":"","end":{"dateTime":"2025-03-01T09:30:00+00:00","timeZone":"Europe/Berlin"},)"
              R"("location":"","organizer":{"displayName":null,"email":"boss@example.com"},)"
              R"("recurrence":["RRULE:FREQ=WEEKLY;UNTIL=20250329T083000Z","EXDATE;TZID=Europe/Berlin:20250308T093000",)"
              R"("RDATE;VALUE=DATE:20250402"],"reminders":{"overrides":[{"method":"popup","minutes":15}],"useDefault":false},)"
              R"("start":{"dateTime":"2025-03-01T08:30:00+00:00","timeZone":"Europe/Berlin"},"status":"tentative",)"
              R"("summary":"Weekly, review","transparency":"transparent"})");
}

TEST(GoogleEventJson, AllDayAndUtcTimesAndAnRuleWithParameters) {
    EXPECT_EQ(body_text(vevent("DTSTART;VALUE=DATE:20250301\r\nDTEND;VALUE=DATE:20250302\r\n")),
              R"({"attendees":[],"description":"","end":{"date":"2025-03-02"},"location":"","recurrence":[],)"
              R"("reminders":{"overrides":[],"useDefault":false},"start":{"date":"2025-03-01"},"status":"confirmed",)"
              R"("summary":"","transparency":"opaque"})");
    const auto utc = body_text(vevent("DTSTART:20250301T083000Z\r\nDURATION:PT45M\r\n"));
    EXPECT_NE(utc.find(R"("start":{"dateTime":"2025-03-01T08:30:00+00:00","timeZone":"UTC"})"), std::string::npos) << utc;
    EXPECT_NE(utc.find(R"("end":{"dateTime":"2025-03-01T09:15:00+00:00","timeZone":"UTC"})"), std::string::npos) << utc;
    // An extension parameter on the rule is dropped; the series stays a series.
    const auto rule = body_text(vevent("DTSTART:20250301T083000Z\r\nRRULE;X-NAME=1:FREQ=DAILY;COUNT=3\r\n"));
    EXPECT_NE(rule.find(R"("recurrence":["RRULE:FREQ=DAILY;COUNT=3"])"), std::string::npos) << rule;
}

TEST(GoogleEventJson, RefusesWhatGoogleCannotHoldInTheFixedOrder) {
    const std::string alarm = "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT40320M\r\nDESCRIPTION:x\r\nEND:VALARM\r\n";
    std::string five;
    for (int i = 0; i < 5; ++i) five += alarm;
    struct Case {
        std::string ical;
        std::string expected;
    };
    const Case cases[] = {
        {vevent("DTSTART:20250301T083000Z\r\nRRULE:FREQ=DAILY\r\n") +
             "", "accepted"},
        {"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:e1@example.com\r\n"
         "DTSTART:20250301T083000Z\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:e1@example.com\r\n"
         "RECURRENCE-ID:20250302T083000Z\r\nDTSTART:20250302T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         "unsupported: Editing or importing a Google series with detached exceptions"},
        {vevent("DTSTART:20250301T083000Z\r\nATTACH:https://example.com/a.pdf\r\n"),
         "unsupported: Adding calendar attachments through Google Drive"},
        {vevent("DTSTART:20250301T083000Z\r\nATTENDEE;PARTSTAT=DELEGATED:mailto:a@example.com\r\n" + five + alarm),
         "unsupported: Delegated Google attendance"},
        {vevent("DTSTART:20250301T083000Z\r\n" + five), "accepted"},
        {vevent("DTSTART:20250301T083000Z\r\n" + five + alarm),
         "unsupported: Google supports up to five reminders within four weeks"},
        {vevent("DTSTART:20250301T083000Z\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT40321M\r\nDESCRIPTION:x\r\nEND:VALARM\r\n"),
         "unsupported: Google supports up to five reminders within four weeks"},
        {vevent("DTSTART:20250301T083000Z\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:PT5M\r\nDESCRIPTION:x\r\nEND:VALARM\r\n"),
         "unsupported: Google supports up to five reminders within four weeks"},
        {vevent("DTSTART:20250301T083000Z\r\nCATEGORIES:work\r\n"),
         "unsupported: This calendar property cannot be represented by Google safely"},
        {vevent("DTSTART:20250301T083000Z\r\n", "X-WR-CALNAME:Mine\r\n"),
         "unsupported: This calendar property cannot be represented by Google safely"},
        {vevent("DTSTART:20250301T083000Z\r\nsummary:lower case\r\n"),
         "unsupported: This calendar property cannot be represented by Google safely"},
    };
    for (const auto& c : cases) {
        auto text = body_text(c.ical);
        if (c.expected == "accepted") {
            EXPECT_EQ(text.rfind("unsupported", 0), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, c.expected) << c.ical;
        }
    }
}

}  // namespace
}  // namespace quillpost::gmail
