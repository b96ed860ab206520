/*
 * Pins the JSON written for an event's start or end and the merging of reminder overrides. Each
 * instant is parsed from RFC 3339 text, converted, and compared as serialized JSON, so member
 * order and the number of fraction digits count as well as the values.
 */
#include "event_time_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quillpost/contracts/json/encoding.hpp"
#include "reminders.hpp"

namespace quillpost::gmail {
namespace {

using contracts::DateTime;
using contracts::JsonValue;

// Takes the parsed value without a check, so the literals in the cases must be valid RFC 3339.
DateTime event_time_at(std::string_view rfc3339) {
    return contracts::parse_rfc3339(rfc3339).value();
}

TEST(GoogleEventTimeJson, WritesTheDateOrTheUtcInstantWithItsZone) {
    struct Case {
        bool all_day;
        std::optional<std::string> zone;
        std::string_view instant;
        std::string_view json;
    };
    // Kiritimati is 14 hours ahead, so its clocks read 13:30 on 2 March while 1 March is written.
    // Berlin's 08:00+02:00 becomes 06:00 UTC. Fractions print in groups: 250 ms as three digits,
    // one microsecond as six.
    const Case cases[] = {
        // The UTC date, even when the event's zone is already on the next day.
        {true, "Pacific/Kiritimati", "2024-03-01T23:30:00Z", R"({"date":"2024-03-01"})"},
        {true, std::nullopt, "0999-12-31T00:00:00Z", R"({"date":"0999-12-31"})"},
        // The zone names the event's zone; the text stays UTC whatever it is.
        {false, "Europe/Berlin", "2024-07-01T08:00:00+02:00",
         R"({"dateTime":"2024-07-01T06:00:00+00:00","timeZone":"Europe/Berlin"})"},
        {false, std::nullopt, "2024-07-01T06:00:00.250Z",
         R"({"dateTime":"2024-07-01T06:00:00.250+00:00","timeZone":"UTC"})"},
        // A link of the database is a name of it too.
        {false, "US/Eastern", "2024-01-05T12:00:00.000001Z",
         R"({"dateTime":"2024-01-05T12:00:00.000001+00:00","timeZone":"US/Eastern"})"},
        // A zone Google would misread is not consulted for an all-day event.
        {true, "W. Europe Standard Time", "2024-01-05T12:00:00Z", R"({"date":"2024-01-05"})"},
    };
    for (const auto& c : cases) {
        auto json = google_event_time_json(c.all_day, c.zone, event_time_at(c.instant));
        ASSERT_TRUE(json) << c.instant;
        EXPECT_EQ(contracts::json::write_json(*json), c.json);
    }
}

TEST(GoogleEventTimeJson, RefusesATimedEventInAZoneThatIsNoExactIanaName) {
    // Names must match in letter case too, and an offset is refused, not turned into a zone.
    for (const std::string zone :
         {"W. Europe Standard Time", "europe/berlin", "EUROPE/BERLIN", "+02:00", "UTC+2", ""}) {
        auto json = google_event_time_json(false, zone, event_time_at("2024-01-05T12:00:00Z"));
        ASSERT_FALSE(json) << zone;
        EXPECT_EQ(json.error(), contracts::ProviderError(
                                    contracts::ProviderError::Unsupported{"Writing a non-IANA Google timezone"}));
    }
}

TEST(GoogleReminderOverrides, CarriesOverEverythingButPopupReminders) {
    // The target already holds an entry equal to the first source entry, which shows that
    // appending does not merge duplicates.
    JsonValue::Array target{JsonValue(JsonValue::Object{{"method", "email"}, {"minutes", 30}})};
    const JsonValue source[] = {
        JsonValue(JsonValue::Object{{"method", "email"}, {"minutes", 30}}),
        JsonValue(JsonValue::Object{{"method", "popup"}, {"minutes", 10}}),
        JsonValue(JsonValue::Object{{"method", "Popup"}, {"minutes", 5}}),
        JsonValue(JsonValue::Object{{"minutes", 1}}),
        JsonValue(nullptr),
        JsonValue(7),
    };
    // Just the exact method "popup" is dropped. "Popup", an entry without a method, null and 7
    // pass through in order, so five of the six are appended.
    google_append_non_popup_overrides(target, source);
    EXPECT_EQ(contracts::json::write_json(JsonValue(target)),
              R"([{"method":"email","minutes":30},{"method":"email","minutes":30},{"method":"Popup","minutes":5},)"
              R"({"minutes":1},null,7])");

    auto unchanged = target;
    google_append_non_popup_overrides(unchanged, {});
    EXPECT_EQ(unchanged, target);
}

}  // namespace
}  // namespace quillpost::gmail
