#pragma once
// What the user's own words say about an appointment's time zone, date and times of day, read before the planning
// trusts what the model proposed; and the model's local date-time placed in a zone. English and Dutch phrases. Pure
// functions: the reference date and the default zone come from the caller.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/ical/zone.hpp"

namespace quillpost::ai {

struct TimeOfDay {
    std::uint8_t hour = 0;    // 0..23
    std::uint8_t minute = 0;  // 0..59
    friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// The last usable zone the text names ("UTC", "GMT", an exact database name such as "Europe/Amsterdam"); none when
// it names an ambiguous abbreviation (CET, CEST, PST, EST, PDT, EDT) or speaks of a time zone without naming a
// usable one; otherwise the default zone.
[[nodiscard]] std::optional<ical::Zone> find_time_zone_phrase(std::string_view text, const ical::Zone& default_zone);

// The one date the text names (relative days, written dates, a day with a month name), or none when it names none
// or several. A day and month without a year is taken in the current year, or the next when it has passed.
[[nodiscard]] std::optional<contracts::CalendarDate> parse_date_phrase(std::string_view text,
                                                                       const contracts::CalendarDate& today);

// Every time of day the text names, in order, repeats kept: "14:30", "14.30", "at 9", "om 9", "9 uur", "9 u".
[[nodiscard]] std::vector<TimeOfDay> parse_time_phrases(std::string_view text);

// An RFC 3339 date-time read as the wall-clock time it writes (its offset ignored), placed in the zone; none when
// the text does not read or the time is skipped or repeated there by a clock change.
[[nodiscard]] std::optional<contracts::DateTime> resolve_local_date_time(std::string_view text, const ical::Zone& zone);

}  // namespace quillpost::ai
