// What a Google calendar sync hands the engine passes the engine's own check of server calendar resources, so the
// round stores it instead of refusing the calendar.

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/sync/calendar_steps.hpp"
#include "readers.hpp"
#include "support/google_fixture.hpp"

namespace quillpost::gmail {
namespace calendar_engine_test {

using contracts::JsonValue;

// Text that does not parse becomes a default JsonValue instead of failing here, so a typo in a
// fixture shows only in the later expectations.
JsonValue engine_json(std::string_view text) {
    return contracts::json::parse_json_value(text).value_or(JsonValue());
}

TEST(GoogleCalendarEngine, SeriesWithExceptionsAndRemindersPassTheEnginesResourceCheck) {
    test_support::GoogleFixture f;
    ASSERT_NE(f.provider, nullptr);
    f.google.add_calendar("home@example.com", "Home", true, "America/New_York");
    // The returned id links the exception below to this series and is part of the expected remote
    // id. 1 November 2024 is a Friday, matching BYDAY=FR, and still on daylight time, hence
    // -04:00.
    const auto series = f.google.add_event("home@example.com", engine_json(R"({
        "summary": "Piano lesson", "iCalUID": "piano@example.com",
        "start": {"dateTime": "2024-11-01T16:00:00-04:00", "timeZone": "America/New_York"},
        "end": {"dateTime": "2024-11-01T17:00:00-04:00", "timeZone": "America/New_York"},
        "recurrence": ["RRULE:FREQ=WEEKLY;BYDAY=FR"],
        "reminders": {"useDefault": false, "overrides": [{"method": "popup", "minutes": 30}]}})"));
    // Moves the 8 November occurrence from 16:00 to 18:00; originalStartTime tells which
    // occurrence is replaced. New York left daylight time on 3 November, so the offset is now
    // -05:00.
    f.google.add_event("home@example.com", engine_json(R"({
        "summary": "Piano lesson, later", "iCalUID": "piano@example.com", "recurringEventId": ")" +
                                                       series + R"(",
        "originalStartTime": {"dateTime": "2024-11-08T16:00:00-05:00", "timeZone": "America/New_York"},
        "start": {"dateTime": "2024-11-08T18:00:00-05:00", "timeZone": "America/New_York"},
        "end": {"dateTime": "2024-11-08T19:00:00-05:00", "timeZone": "America/New_York"}})"));
    // Plain dates make an all-day event. Google's end date is exclusive, so this one covers 24 to
    // 26 December.
    f.google.add_event("home@example.com", engine_json(R"({
        "summary": "Holiday", "iCalUID": "holiday@example.com",
        "start": {"date": "2024-12-24"}, "end": {"date": "2024-12-27"}})"));

    auto* calendar = f.provider->calendar();
    ASSERT_NE(calendar, nullptr);
    auto delta = calendar->sync_events(f.ref("home@example.com"), std::nullopt, {}, f.cancel);
    ASSERT_TRUE(delta.has_value()) << contracts::provider_error_message(delta.error());
    // Three events give two resources, because the moved occurrence travels within its series and
    // not as a resource of its own.
    ASSERT_EQ(delta->created.size(), 2U);
    auto checked = sync::check_remote_calendar_resources(delta->created);
    ASSERT_TRUE(checked.has_value());
    const auto piano = std::find_if(checked->begin(), checked->end(),
                                    [](const auto& resource) { return resource.uid == "piano@example.com"; });
    ASSERT_NE(piano, checked->end());
    // The series keeps its own title; the exception's "Piano lesson, later" must not replace it.
    EXPECT_EQ(piano->snapshot.title, "Piano lesson");
    EXPECT_EQ(piano->snapshot.tz, "America/New_York");
    // The snapshot holds the bare rule, without the "RRULE:" prefix that Google's recurrence line
    // carries.
    EXPECT_EQ(piano->snapshot.rrule, "FREQ=WEEKLY;BYDAY=FR");
    // The remote id pairs the calendar's id with the event's.
    EXPECT_EQ(piano->remote.remote_id, json_string_pair("home@example.com", series));
    const auto holiday = std::find_if(checked->begin(), checked->end(),
                                      [](const auto& resource) { return resource.uid == "holiday@example.com"; });
    ASSERT_NE(holiday, checked->end());
    EXPECT_TRUE(holiday->snapshot.all_day);
}

}  // namespace calendar_engine_test
}  // namespace quillpost::gmail
