/*
 * Feeds iCalendar text to google_event_json and checks either the JSON body it yields or the
 * reason it refuses. Small builders wrap event lines in a calendar, so a case shows little more
 * than the properties it is about. The first tests go through a helper that flattens body and
 * refusal into one string, while the last one calls the converter directly, because its calendars
 * carry UIDs of their own. Bodies are compared as serialized text, so key order, nulls and empty
 * lists are part of what is pinned. Where an event has several unsupported features, the cases
 * also fix which reason is reported.
 */
#include <gtest/gtest.h>

#include "google_events.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::gmail {
namespace {

// Wraps property lines in a calendar holding one event. Both arguments are pasted in as they are,
// so each line passed must end in CRLF, or it runs into the next one. calendar_lines land before
// BEGIN:VEVENT, the place for a VTIMEZONE or a calendar-level X- property. DTSTART is not supplied
// here, so the caller has to give it.
std::string vevent(std::string_view lines, std::string_view calendar_lines = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n" + std::string(calendar_lines) +
           "BEGIN:VEVENT\r\nUID:e1@example.com\r\nDTSTAMP:20250101T000000Z\r\n" + std::string(lines) +
           "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Turns either outcome into one string a test can compare: the JSON body on success, "unsupported:
// " plus the capability for a refusal of that kind, and the bare provider message for another
// error.
std::string body_text(std::string_view ical) {
    auto converted = google_event_json(ical);
    if (!converted) {
        // get_if yields null when the error is of another kind, which then falls through to the
        // general message below.
        if (const auto* unsupported = converted.error().get_if<contracts::ProviderError::Unsupported>()) {
            return "unsupported: " + unsupported->capability;
        }
        return contracts::provider_error_message(converted.error());
    }
    // Ties this helper to the UID that vevent writes: a calendar with another UID that converts
    // would fail here. It has to be an EXPECT, since the fatal ASSERT macros return without a
    // value and cannot be used in a function that returns a string.
    EXPECT_EQ(converted->uid, "e1@example.com");
    return contracts::json::write_json(converted->body);
}

// Berlin is at +0100 from the last Sunday of October and at +0200 from the last Sunday of March.
// In 2025 the change falls on 30 March, so the times on 1 March below are an hour ahead of UTC.
const std::string kBerlinZone =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\n"
    "END:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

// Compares the whole body, so a key added, dropped or reordered fails the test. A missing attendee
// name stays as a null displayName, and the missing description and location become empty strings.
TEST(GoogleEventJson, ASeriesWithAttendeesAndRemindersBecomesOneBody) {
    // The series starts on Saturday 1 March at 09:30 in Berlin, which is 08:30 UTC. UNTIL is 08:30
    // UTC on 29 March, exactly the start of the fifth Saturday, and EXDATE takes out 8 March.
    // X-WR-TIMEZONE is accepted at calendar level, unlike the X-WR-CALNAME of a later case.
    const auto text =
        body_text(vevent("DTSTART;TZID=Europe/Berlin:20250301T093000\r\nDTEND;TZID=Europe/Berlin:20250301T103000\r\n"
                         "SUMMARY:Weekly\\, review\r\nORGANIZER:mailto:boss@example.com\r\n"
                         "ATTENDEE;CN=Ann;ROLE=OPT-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:ann@example.com\r\n"
                         "ATTENDEE;PARTSTAT=TENTATIVE:mailto:bob@example.com\r\n"
                         "RRULE:FREQ=WEEKLY;UNTIL=20250329T083000Z\r\nEXDATE;TZID=Europe/Berlin:20250308T093000\r\n"
                         "RDATE;VALUE=DATE:20250402\r\nTRANSP:TRANSPARENT\r\nSTATUS:TENTATIVE\r\n"
                         "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:x\r\nEND:VALARM\r\n",
                         kBerlinZone + "X-WR-TIMEZONE:Europe/Berlin\r\n"));
    // Start and end are written in UTC with the zone name beside them, while the recurrence lines
    // keep their original local text and TZID. The escaped comma of the summary is unescaped, and
    // the trigger -PT15M becomes 15 minutes before the start.
    EXPECT_EQ(
        text,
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
    // DTEND of an all-day event is exclusive, so a one-day event on 1 March ends on 2 March, and
    // the date is passed on unchanged. Without STATUS, TRANSP or alarms the body says confirmed,
    // opaque and no reminders, with useDefault false so that the calendar's default reminders are
    // not applied. With no ORGANIZER the key is left out altogether.
    EXPECT_EQ(body_text(vevent("DTSTART;VALUE=DATE:20250301\r\nDTEND;VALUE=DATE:20250302\r\n")),
              R"({"attendees":[],"description":"","end":{"date":"2025-03-02"},"location":"","recurrence":[],)"
              R"("reminders":{"overrides":[],"useDefault":false},"start":{"date":"2025-03-01"},"status":"confirmed",)"
              R"("summary":"","transparency":"opaque"})");
    // There is no DTEND here, so the end is derived from the duration: 08:30 plus 45 minutes is
    // 09:15. A time ending in Z gets the zone name UTC.
    const auto utc = body_text(vevent("DTSTART:20250301T083000Z\r\nDURATION:PT45M\r\n"));
    EXPECT_NE(utc.find(R"("start":{"dateTime":"2025-03-01T08:30:00+00:00","timeZone":"UTC"})"), std::string::npos)
        << utc;
    EXPECT_NE(utc.find(R"("end":{"dateTime":"2025-03-01T09:15:00+00:00","timeZone":"UTC"})"), std::string::npos) << utc;
    // An extension parameter on the rule is dropped; the series stays a series.
    const auto rule = body_text(vevent("DTSTART:20250301T083000Z\r\nRRULE;X-NAME=1:FREQ=DAILY;COUNT=3\r\n"));
    EXPECT_NE(rule.find(R"("recurrence":["RRULE:FREQ=DAILY;COUNT=3"])"), std::string::npos) << rule;
}

// Each refused case pins the exact reason. The order shows in the case with both a delegated
// attendee and six alarms: the attendance is reported, not the number of reminders.
TEST(GoogleEventJson, RefusesWhatGoogleCannotHoldInTheFixedOrder) {
    // 40320 minutes are 28 days of 1440 minutes, the furthest a reminder may lie before the start.
    // The case with 40321 is one minute over and is refused.
    const std::string alarm = "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT40320M\r\nDESCRIPTION:x\r\nEND:VALARM\r\n";
    // Five copies of the same alarm reach the limit, and a sixth goes over it, so identical alarms
    // are counted one by one and not merged.
    std::string five;
    for (int i = 0; i < 5; ++i) five += alarm;
    // expected is either the word "accepted" or the full string body_text returns, including its
    // "unsupported: " prefix.
    struct Case {
        std::string ical;
        std::string expected;
    };
    // The series with a detached exception is written out by hand because vevent builds only one
    // event: its second VEVENT repeats the UID and names the replaced occurrence with
    // RECURRENCE-ID. The trigger PT5M lies after the start, while the reminder minutes count back
    // from it, so it is refused like one too far ahead. The X-WR-CALNAME case shows that
    // properties outside the event are checked as well.
    const Case cases[] = {
        {vevent("DTSTART:20250301T083000Z\r\nRRULE:FREQ=DAILY\r\n") + "", "accepted"},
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
        {vevent("DTSTART:20250301T083000Z\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT40321M\r\nDESCRIPTION:"
                "x\r\nEND:VALARM\r\n"),
         "unsupported: Google supports up to five reminders within four weeks"},
        {vevent("DTSTART:20250301T083000Z\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:PT5M\r\nDESCRIPTION:x\r\nEND:"
                "VALARM\r\n"),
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
            // Searching backwards from position 0 can match only at the very start, so the same
            // word inside a body would not count.
            EXPECT_EQ(text.rfind("unsupported", 0), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, c.expected) << c.ical;
        }
    }
}

// The examples of RFC 5545 (sections 3.6.1, 3.6.6, 3.8.5 and 4) as a client would hand them over: what Google can
// hold becomes its body, what it cannot is refused with the first reason in the fixed order (the event reader's own
// refusals first: a group attendee, a repeating alarm).
TEST(GoogleEventJson, TheExamplesOfRfc5545) {
    // Unlike vevent, this takes whole components, because the examples bring their own UID and
    // DTSTAMP.
    const auto calendar = [](std::string_view body) {
        return "BEGIN:VCALENDAR\r\nPRODID:-//xyz Corp//NONSGML PDA Calendar Version 1.0//EN\r\nVERSION:2.0\r\n" +
               std::string(body) + "END:VCALENDAR\r\n";
    };
    // Each block has a single onset, in October 1998 and April 1999, and the review of 12 March
    // 1998 lies before both. Its expected times still use -0500: 08:30 in New York becomes 13:30
    // UTC.
    const std::string new_york =
        "BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\nBEGIN:STANDARD\r\nDTSTART:19981025T020000\r\n"
        "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nTZNAME:EST\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\n"
        "DTSTART:19990404T020000\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nTZNAME:EDT\r\nEND:DAYLIGHT\r\n"
        "END:VTIMEZONE\r\n";
    // Section 4, second example, as given and without the two properties Google has no place for.
    const std::string review_lines =
        "BEGIN:VEVENT\r\nDTSTAMP:19980309T231000Z\r\nUID:guid-1.example.com\r\nORGANIZER:mailto:mrbig@example.com\r\n"
        "ATTENDEE;RSVP=TRUE;ROLE=REQ-PARTICIPANT{kind}:\r\n mailto:employee-A@example.com\r\n"
        "DESCRIPTION:Project XYZ Review Meeting\r\n{extra}CREATED:19980309T130000Z\r\nSUMMARY:XYZ Project Review\r\n"
        "DTSTART;TZID=America/New_York:19980312T083000\r\nDTEND;TZID=America/New_York:19980312T093000\r\n"
        "LOCATION:1CP Conference Room 4350\r\nEND:VEVENT\r\n";
    // Fills a fresh copy of the template, so the cases do not affect each other. The lengths 6 and
    // 7 are those of "{kind}" and "{extra}" and must change with them; a placeholder that is not
    // found makes replace throw. kind is an attendee parameter with its leading semicolon, and
    // extra is whole lines ending in CRLF.
    const auto review = [&](std::string_view kind, std::string_view extra) {
        std::string lines = review_lines;
        lines.replace(lines.find("{kind}"), 6, kind);
        lines.replace(lines.find("{extra}"), 7, extra);
        return calendar(new_york + lines);
    };
    // recurrence comes without its last CRLF, which is added here, and may hold several lines
    // joined by CRLF. The calendar has no VTIMEZONE, so America/New_York has to be resolved by
    // name alone: 09:00 on 2 September 1997 is 13:00 UTC, and the hour's duration ends it at
    // 14:00.
    const auto rule = [&](std::string_view recurrence) {
        return calendar(
            "BEGIN:VEVENT\r\nUID:19970901T130000Z-123401@example.com\r\nDTSTAMP:19970901T130000Z\r\n"
            "DTSTART;TZID=America/New_York:19970902T090000\r\nDURATION:PT1H\r\n" +
            std::string(recurrence) + "\r\nEND:VEVENT\r\n");
    };
    // A vector fills either body or refusal, and the loop below decides by whether refusal is
    // empty.
    struct Vector {
        std::string name;
        std::string ical;
        std::vector<std::string> body;  // fragments of the body; empty for a refusal
        // The bare capability text, without the prefix body_text adds.
        std::string refusal;
    };
    const std::string unsafe = "This calendar property cannot be represented by Google safely";
    // Some vectors hold several things that would be refused, which pins the order: the group
    // attendee and the attachment are each reported ahead of the categories and class beside them.
    // The project review converts once those two properties are gone, although RSVP and CREATED
    // remain. Recurrence lines are expected exactly as given, with lists of dates left in one
    // line.
    const std::vector<Vector> vectors{
        {"3.6.1 a review, private and categorised",
         calendar("BEGIN:VEVENT\r\nUID:19970901T130000Z-123401@example.com\r\nDTSTAMP:19970901T130000Z\r\n"
                  "DTSTART:19970903T163000Z\r\nDTEND:19970903T190000Z\r\nSUMMARY:Annual Employee Review\r\n"
                  "CLASS:PRIVATE\r\nCATEGORIES:BUSINESS,HUMAN RESOURCES\r\nEND:VEVENT\r\n"),
         {},
         unsafe},
        {"3.6.1 a yearly anniversary",
         calendar("BEGIN:VEVENT\r\nUID:19970901T130000Z-123403@example.com\r\nDTSTAMP:19970901T130000Z\r\n"
                  "DTSTART;VALUE=DATE:19971102\r\nSUMMARY:Our Blissful Anniversary\r\nTRANSP:TRANSPARENT\r\n"
                  "CLASS:CONFIDENTIAL\r\nCATEGORIES:ANNIVERSARY,PERSONAL,SPECIAL OCCASION\r\nRRULE:FREQ=YEARLY\r\n"
                  "END:VEVENT\r\n"),
         {},
         unsafe},
        {"3.6.1 a festival over several days",
         calendar("BEGIN:VEVENT\r\nUID:20070423T123432Z-541111@example.com\r\nDTSTAMP:20070423T123432Z\r\n"
                  "DTSTART;VALUE=DATE:20070628\r\nDTEND;VALUE=DATE:20070709\r\n"
                  "SUMMARY:Festival International de Jazz de Montreal\r\nTRANSP:TRANSPARENT\r\nEND:VEVENT\r\n"),
         {R"("start":{"date":"2007-06-28"})", R"("end":{"date":"2007-07-09"})",
          R"("summary":"Festival International de Jazz de Montreal")", R"("transparency":"transparent")",
          R"("recurrence":[])"},
         ""},
        {"3.6.6 a display alarm repeated",
         calendar("BEGIN:VEVENT\r\nUID:a@example.com\r\nDTSTAMP:19970901T130000Z\r\n"
                  "DTSTART:19970903T163000Z\r\nBEGIN:VALARM\r\nTRIGGER:-PT30M\r\n"
                  "REPEAT:2\r\nDURATION:PT15M\r\nACTION:DISPLAY\r\n"
                  "DESCRIPTION:Breakfast meeting with executive\\n\r\n"
                  " team at 8:00 AM EST.\r\nEND:VALARM\r\nEND:VEVENT\r\n"),
         {},
         "Non-display or repeating calendar alarm"},
        {"4 a conference, categorised",
         calendar("BEGIN:VEVENT\r\nDTSTAMP:19960704T120000Z\r\nUID:uid1@example.com\r\n"
                  "ORGANIZER:mailto:jsmith@example.com\r\nDTSTART:19960918T143000Z\r\nDTEND:19960920T220000Z\r\n"
                  "STATUS:CONFIRMED\r\nCATEGORIES:CONFERENCE\r\nSUMMARY:Networld+Interop Conference\r\n"
                  "DESCRIPTION:Networld+Interop Conference\r\n  and Exhibit\\nAtlanta World Congress Center\\n\r\n"
                  " Atlanta\\, Georgia\r\nEND:VEVENT\r\n"),
         {},
         unsafe},
        {"4 a project review for a group",
         review(";CUTYPE=GROUP", "CATEGORIES:MEETING\r\nCLASS:PUBLIC\r\n"),
         {},
         "Calendar attendee kind"},
        {"4 the project review for one person", review("", "CATEGORIES:MEETING\r\nCLASS:PUBLIC\r\n"), {}, unsafe},
        {"4 the project review for one person, without its categories and class",
         review("", ""),
         {R"("start":{"dateTime":"1998-03-12T13:30:00+00:00","timeZone":"America/New_York"})",
          R"("end":{"dateTime":"1998-03-12T14:30:00+00:00","timeZone":"America/New_York"})",
          R"("attendees":[{"displayName":null,"email":"employee-A@example.com","optional":false,)"
          R"("responseStatus":"needsAction"}])",
          R"("organizer":{"displayName":null,"email":"mrbig@example.com"})", R"("location":"1CP Conference Room 4350")",
          R"("description":"Project XYZ Review Meeting")", R"("status":"confirmed")"},
         ""},
        {"4 a planning meeting with an attachment",
         calendar("BEGIN:VEVENT\r\nDTSTAMP:19970324T120000Z\r\nSEQUENCE:0\r\nUID:uid3@example.com\r\n"
                  "ORGANIZER:mailto:jdoe@example.com\r\nATTENDEE;RSVP=TRUE:mailto:jsmith@example.com\r\n"
                  "DTSTART:19970324T123000Z\r\nDTEND:19970324T210000Z\r\nCATEGORIES:MEETING,PROJECT\r\n"
                  "CLASS:PUBLIC\r\nSUMMARY:Calendaring Interoperability Planning Meeting\r\n"
                  "DESCRIPTION:Discuss how we can test c&s interoperability\\n\r\n using iCalendar and other IETF "
                  "standards.\r\nLOCATION:LDB Lobby\r\nATTACH;FMTTYPE=application/postscript:ftp://example.com/pub/\r\n"
                  " conf/bkgrnd.ps\r\nEND:VEVENT\r\n"),
         {},
         "Adding calendar attachments through Google Drive"},
        {"3.8.5.3 daily for 10 occurrences",
         rule("RRULE:FREQ=DAILY;COUNT=10"),
         {R"("recurrence":["RRULE:FREQ=DAILY;COUNT=10"])",
          R"("start":{"dateTime":"1997-09-02T13:00:00+00:00","timeZone":"America/New_York"})",
          R"("end":{"dateTime":"1997-09-02T14:00:00+00:00","timeZone":"America/New_York"})"},
         ""},
        {"3.8.5.3 daily until 24 December",
         rule("RRULE:FREQ=DAILY;UNTIL=19971224T000000Z"),
         {R"("recurrence":["RRULE:FREQ=DAILY;UNTIL=19971224T000000Z"])"},
         ""},
        {"3.8.5.3 every other week",
         rule("RRULE:FREQ=WEEKLY;INTERVAL=2;WKST=SU"),
         {R"("recurrence":["RRULE:FREQ=WEEKLY;INTERVAL=2;WKST=SU"])"},
         ""},
        {"3.8.5.3 monthly on the first Friday",
         rule("RRULE:FREQ=MONTHLY;COUNT=10;BYDAY=1FR"),
         {R"("recurrence":["RRULE:FREQ=MONTHLY;COUNT=10;BYDAY=1FR"])"},
         ""},
        {"3.8.5.3 every day in January for 3 years",
         rule("RRULE:FREQ=YEARLY;UNTIL=20000131T140000Z;BYMONTH=1;BYDAY=SU,MO,TU,WE,TH,FR,SA"),
         {R"("recurrence":["RRULE:FREQ=YEARLY;UNTIL=20000131T140000Z;BYMONTH=1;BYDAY=SU,MO,TU,WE,TH,FR,SA"])"},
         ""},
        {"3.8.5.1 and 3.8.5.2 dates excluded and added",
         rule("RRULE:FREQ=DAILY;COUNT=10\r\nEXDATE:19970902T130000Z,19970903T130000Z\r\n"
              "RDATE;VALUE=DATE:19970101,19970120,19970217,19970421"),
         {R"("recurrence":["RRULE:FREQ=DAILY;COUNT=10","EXDATE:19970902T130000Z,19970903T130000Z",)"
          R"("RDATE;VALUE=DATE:19970101,19970120,19970217,19970421"])"},
         ""},
    };
    for (const auto& vector : vectors) {
        // Names the vector in a failure message, since they all fail at the same few lines.
        SCOPED_TRACE(vector.name);
        auto converted = google_event_json(vector.ical);
        if (!vector.refusal.empty()) {
            // Fatal, because there is no error to read from a successful result. It ends the whole
            // test, so later vectors are not run.
            ASSERT_FALSE(converted.has_value());
            // Compares the complete error, so both its kind and its text have to match.
            EXPECT_EQ(converted.error(), contracts::unsupported(contracts::UserText(vector.refusal)))
                << contracts::provider_error_message(converted.error());
            continue;
        }
        ASSERT_TRUE(converted.has_value()) << contracts::provider_error_message(converted.error());
        const auto text = contracts::json::write_json(converted->body);
        // Looks only for the parts an example is about. The fragments must match the writer's
        // compact form, without spaces and with its order of keys.
        for (const auto& fragment : vector.body)
            EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\n" << text;
    }
}

}  // namespace
}  // namespace quillpost::gmail
