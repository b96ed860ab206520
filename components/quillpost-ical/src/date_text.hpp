#pragma once
// Strict readers and writers of the fixed-width iCalendar date and date-time texts.

#include <date/date.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost::ical {

// "%Y%m%d": exactly 8 ASCII digits naming a date that exists.
std::optional<date::local_days> parse_local_date(std::string_view text);
// "%Y%m%dT%H%M%S": exactly 15 characters naming a valid wall-clock time (seconds 00..59).
std::optional<date::local_seconds> parse_local_date_time(std::string_view text);
// The year of a text's first four characters: four digits, or a sign and three digits.
std::optional<std::int32_t> read_year_prefix(std::string_view text);

// Writes a year as at least four digits ("-" before negative years), then month, day and, for date-times,
// "T" and the time; `utc` appends "Z".
std::string format_basic_date(date::local_days day);
std::string format_basic_date_time(date::local_seconds time, bool utc);

}  // namespace quillpost::ical
