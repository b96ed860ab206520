/*
 * Checks the conversion between Google task JSON and iCalendar VTODO text in both directions.
 * Reading a task yields a calendar with escaped text, a UID and a due day without a time. Writing
 * parses such a calendar and either builds the JSON body for Google or refuses properties that a
 * Google task cannot hold. The last test joins the two directions and shows what survives the
 * round trip.
 */
#include <gtest/gtest.h>

#include "google_tasks.hpp"
#include "readers.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;

// A parse failure is recorded and a default value returned, so the calling test goes on and
// reports its own expectations too.
JsonValue task_json(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(JsonValue());
}

// The list is fixed to "list-1", which goes into the derived UID. A null canonical means no
// earlier write was recorded. On failure the error text is reported and an empty string comes
// back.
std::string vtodo(std::string_view task, const JsonValue* canonical = nullptr) {
    auto text = google_task_to_vtodo("list-1", task_json(task), canonical);
    EXPECT_TRUE(text.has_value()) << (text ? "" : contracts::provider_error_message(text.error()));
    return text.value_or("");
}

// Folds each outcome into one string so that a table can compare them: "accepted", the capability
// text of an Unsupported error, or the code name of another error.
std::string refusal(std::string_view ical) {
    auto body = google_task_body(ical);
    if (body) return "accepted";
    if (const auto* unsupported = body.error().get_if<contracts::ProviderError::Unsupported>()) {
        return unsupported->capability;
    }
    return std::string(body.error().code_name());
}

// Each given line must end in CRLF, because END:VTODO follows directly and would otherwise join
// the last property.
std::string calendar(std::string_view lines) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VTODO\r\nUID:u1\r\n" + std::string(lines) +
           "END:VTODO\r\nEND:VCALENDAR\r\n";
}

TEST(GoogleTaskConversion, GoogleTasksBecomeVtodoText) {
    // After JSON decoding the title holds a comma, a semicolon, one backslash and a line break,
    // and each is escaped for iCalendar. Missing notes still give an empty DESCRIPTION, but a
    // completed task without a completion time gets no COMPLETED line.
    const auto text = vtodo(R"({"id": "t1", "status": "completed", "due": "2024-05-01T00:00:00.000Z",
                                "title": "Buy milk, eggs; \\ bread\nand tea"})");
    const std::string uid = google_task_uid(json_string_pair("list-1", "t1"), nullptr);
    EXPECT_EQ(text, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Google//EN\r\nBEGIN:VTODO\r\n"
                    "UID:" + uid + "\r\nSUMMARY:Buy milk\\, eggs\\; \\\\ bread\\nand tea\r\nDESCRIPTION:\r\n"
                    "STATUS:COMPLETED\r\nPERCENT-COMPLETE:100\r\nDUE;VALUE=DATE:20240501\r\n"
                    "END:VTODO\r\nEND:VCALENDAR\r\n");
    // The UID above comes from the same function as the converted text, so this length check is
    // what ties down its form independently.
    EXPECT_EQ(uid.size(), 64U + std::string_view("@google-tasks").size());
    EXPECT_EQ(json_string_pair("list-1", "t1"), R"(["list-1","t1"])");

    // The day written in the text, not the UTC day; the completion in UTC whatever the status says.
    const auto late = vtodo(R"({"id": "t2", "due": "2024-05-01T23:30:00-05:00", "completed": "2024-05-02T01:02:03+02:00"})");
    // 23:30 at -05:00 is already 04:30 on May 2 in UTC, yet the due day stays May 1. The
    // completion is converted: 01:02:03 at +02:00 is 23:02:03 UTC on the day before.
    EXPECT_NE(late.find("DUE;VALUE=DATE:20240501\r\n"), std::string::npos);
    EXPECT_NE(late.find("COMPLETED:20240501T230203Z\r\n"), std::string::npos);
    EXPECT_NE(late.find("STATUS:NEEDS-ACTION\r\nPERCENT-COMPLETE:0\r\n"), std::string::npos);

    // The UID recorded at the last write wins; any other record shape falls back to the derived one.
    const auto record = task_json(R"({"uid": "written-uid@example.com"})");
    EXPECT_NE(vtodo(R"({"id": "t1"})", &record).find("UID:written-uid@example.com\r\n"), std::string::npos);
    // A number is not usable as a UID; it must neither fail the conversion nor end up in the text.
    const auto odd = task_json(R"({"uid": 5})");
    EXPECT_NE(vtodo(R"({"id": "t1"})", &odd).find("UID:" + uid + "\r\n"), std::string::npos);

    struct Bad {
        const char* task;
        const char* detail;
    };
    // A due value without a time is refused even though only its day would be used: the text must
    // be a full timestamp.
    for (const auto& bad : {Bad{R"({"title": "x"})", "Incomplete Google response"},
                            Bad{R"({"id": ""})", "Incomplete Google response"},
                            Bad{R"({"id": "t", "due": "2024-05-01"})", "Invalid Google task date"},
                            Bad{R"({"id": "t", "completed": "yesterday"})", "Invalid Google task completion date"}}) {
        // Calls the conversion directly, since vtodo() would record the expected refusal as a test
        // failure.
        auto refused = google_task_to_vtodo("list-1", task_json(bad.task), nullptr);
        ASSERT_FALSE(refused.has_value()) << bad.task;
        ASSERT_NE(refused.error().get_if<contracts::ProviderError::Protocol>(), nullptr);
        EXPECT_EQ(refused.error().get_if<contracts::ProviderError::Protocol>()->detail, bad.detail);
    }
}

TEST(GoogleTaskConversion, RefusesWhatGoogleTasksCannotHold) {
    constexpr std::string_view limits = "Google Tasks supports title, notes, date-only due dates and completion";
    constexpr std::string_view unsafe = "This task property cannot be represented by Google safely";
    constexpr std::string_view due_time = "Google Tasks due dates have no time of day";
    struct Case {
        const char* lines;
        std::string_view expected;
    };
    // Progress is all or nothing, so 50 percent and IN-PROCESS are refused. The text "RRULE:"
    // within a summary is enough for the limits refusal. PRIORITY:0 passes where PRIORITY:1 does
    // not, and SEQUENCE and DTSTAMP are no obstacle.
    const Case cases[] = {
        {"SUMMARY:x\r\nPERCENT-COMPLETE:50\r\n", limits},
        {"SUMMARY:x\r\nDTSTART;VALUE=DATE:20240501\r\n", limits},
        {"SUMMARY:x\r\nRRULE:FREQ=DAILY\r\n", limits},
        {"SUMMARY:x\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\nDESCRIPTION:x\r\nEND:VALARM\r\n", limits},
        {"SUMMARY:x\r\nPRIORITY:1\r\n", limits},
        {"SUMMARY:x\r\nSTATUS:IN-PROCESS\r\n", limits},
        {"SUMMARY:Remember RRULE: in the notes\r\n", limits},
        {"SUMMARY:x\r\nX-CUSTOM:1\r\n", unsafe},
        {"SUMMARY:x\r\nCATEGORIES:home\r\n", unsafe},
        {"SUMMARY:x\r\nDUE:20240501T100000Z\r\n", due_time},
        {"SUMMARY:x\r\nPRIORITY:0\r\nSEQUENCE:3\r\nDTSTAMP:20240501T100000Z\r\n", "accepted"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(calendar(c.lines)), c.expected) << c.lines;
}

TEST(GoogleTaskConversion, WhatWasReadIsSentBackTheSame) {
    const auto text = vtodo(R"({"id": "t1", "title": "Call, Ann", "notes": "line 1\nline 2", "status": "completed",
                                "due": "2024-05-01T00:00:00.000Z", "completed": "2024-05-02T08:09:10.250Z"})");
    auto body = google_task_body(text);
    ASSERT_TRUE(body.has_value()) << contracts::provider_error_message(body.error());
    // Comparing the written text pins the key order as well as the values. The completion loses
    // its .250 fraction, because the calendar text holds whole seconds, and its Z returns as
    // +00:00; the due day goes back as midnight UTC.
    EXPECT_EQ(contracts::json::write_json(*body),
              R"({"completed":"2024-05-02T08:09:10+00:00","due":"2024-05-01T00:00:00.000Z","notes":"line 1\nline 2",)"
              R"("status":"completed","title":"Call, Ann"})");

    // A completed task without a completion time clears it; no due day clears the due day.
    body = google_task_body(calendar("SUMMARY:x\r\nSTATUS:COMPLETED\r\n"));
    ASSERT_TRUE(body.has_value());
    // All five keys are sent even when the calendar lacks the property: null for the two dates and
    // an empty string for the notes.
    EXPECT_EQ(contracts::json::write_json(*body),
              R"({"completed":null,"due":null,"notes":"","status":"completed","title":"x"})");
}

}  // namespace
}  // namespace quillpost::gmail
