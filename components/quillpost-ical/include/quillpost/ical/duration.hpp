#pragma once
// iCalendar DATE, DATE-TIME and DURATION values, read and written by one set of rules.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/ical/content_line.hpp"
#include "quillpost/ical/zone.hpp"

namespace quillpost::ical {

// Elapsed time. `nanoseconds` is 0..999999999 and counts forward from `seconds`.
struct ExactDuration {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    friend bool operator==(const ExactDuration&, const ExactDuration&) = default;
};

// Days on the local calendar of `zone` (the wall-clock time survives daylight-saving changes), then `seconds`
// of elapsed time.
struct NominalDuration {
    std::int64_t days = 0;
    std::int64_t seconds = 0;
    Zone zone = Zone::utc();
    friend bool operator==(const NominalDuration&, const NominalDuration&) = default;
};

using EventDuration = std::variant<ExactDuration, NominalDuration>;

// The zone named by a TZID parameter value: quotes removed, Windows names mapped, then looked up exactly.
std::optional<Zone> zone_of_tzid(std::string_view tzid_value);

// The TZID parameter value of a property as a zone name (quotes removed, Windows names mapped), or none when the
// property has no TZID with a value.
std::optional<std::string> mapped_tzid(const Property& property);

// One DTSTART, DTEND, DUE, RECURRENCE-ID, RDATE, EXDATE, COMPLETED or UNTIL value (no commas). DATE and floating
// values are local time in the property's TZID zone, else in `default_zone`.
[[nodiscard]] std::expected<Instant, contracts::ProviderError> parse_ical_date_time(const Property& property,
                                                                                    const Zone& default_zone);
// The same for a value given apart from its property (one piece of a list, an UNTIL part).
[[nodiscard]] std::expected<Instant, contracts::ProviderError> parse_ical_date_time_value(
    std::string_view value, const std::optional<std::string>& tzid, const Zone& default_zone);
// An RDATE or EXDATE value: each comma-separated piece read as parse_ical_date_time reads one, in the order given.
[[nodiscard]] std::expected<std::vector<Instant>, contracts::ProviderError> parse_ical_date_time_list(
    const Property& property, const Zone& default_zone);

// An occurrence that an RDATE;VALUE=PERIOD value gives its own length.
struct PeriodDate {
    Instant start;
    Instant end;
    friend bool operator==(const PeriodDate&, const PeriodDate&) = default;
};

// The pieces of an RDATE value that are periods ("start/end" or "start/duration"), in the order given; plain dates
// are left out. A duration counts in the property's zone.
[[nodiscard]] std::expected<std::vector<PeriodDate>, contracts::ProviderError> parse_ical_period_list(
    const Property& property, const Zone& default_zone);

// A DURATION value as a nominal duration in `zone`; `all_day` refuses a time part.
[[nodiscard]] std::expected<EventDuration, contracts::ProviderError> parse_event_duration(std::string_view value,
                                                                                          const Zone& zone,
                                                                                          bool all_day);

[[nodiscard]] std::expected<Instant, contracts::ProviderError> add_event_duration(const Instant& start,
                                                                                  const EventDuration& duration);

// One folded DTSTART, DTEND, RDATE or EXDATE content line ending in CR LF. `zone` is an exact IANA name.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> format_ical_date_time_property(
    std::string_view name, const Instant& instant, bool all_day, std::optional<std::string_view> zone);

}  // namespace quillpost::ical
