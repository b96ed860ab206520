#pragma once
// The checked, read form of one iCalendar event resource.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/ical/duration.hpp"
#include "quillpost/ical/metadata.hpp"
#include "quillpost/ical/zone.hpp"

namespace quillpost::ical {

// Largest event or task resource, in bytes.
inline constexpr std::uint64_t kMaxCalendarResourceBytes = 4194304;
// Open components at once, the VCALENDAR included, and BEGIN lines in one event resource.
inline constexpr std::size_t kMaxCalendarDepth = 16;
inline constexpr std::size_t kMaxCalendarComponents = 4096;

// How the recurrence identities of one event are written: `prefix`, then the instant shown in `zone` with
// `pattern` ("%Y%m%d", "%Y%m%dT%H%M%SZ" or "%Y%m%dT%H%M%S").
struct RecurrenceIdentityForm {
    std::string prefix;
    std::string pattern;
    Zone zone = Zone::utc();
};

struct NormalizedEvent {
    std::string uid;
    std::string title;
    std::string description;
    std::string location;
    Instant start;
    Instant end;
    bool all_day = false;
    // DTSTART's TZID, quotes removed and Windows names mapped.
    std::optional<std::string> tz;
    Zone zone = Zone::utc();
    EventDuration duration;
    // The rule set for the recurrence expander: RRULE lines (UNTIL in UTC where needed), one DTSTART;TZID line,
    // RDATE and EXDATE lines in UTC, each ending in a line feed.
    std::string recurrence_text;
    // RDATE occurrences that last their own period instead of the event's duration, in text order.
    std::vector<PeriodDate> rdate_periods;
    RecurrenceIdentityForm recurrence_form;
    std::optional<std::string> recurrence_id;
    std::optional<Instant> recurrence_instant;
    bool recurring = false;
    bool legacy_recurrence = false;
    bool cancelled = false;
    // Bytes of this VEVENT written out alone inside a calendar; a size budget for callers.
    std::size_t serialized_len = 0;
    // A refusal met while reading the metadata travels here and is raised by whoever needs the metadata.
    std::expected<EventMetadata, contracts::ProviderError> metadata;
};

struct NormalizedCalendar {
    // In the order of the VEVENTs in the text; never empty.
    std::vector<NormalizedEvent> events;
    // The input, byte for byte.
    std::string source;
    Zone default_zone = Zone::utc();
};

// Checks an event resource against the limits and reads every VEVENT. `default_zone` holds floating times and
// DATE values without TZID.
[[nodiscard]] std::expected<NormalizedCalendar, contracts::ProviderError> normalize_event_ical(
    std::string_view text, const Zone& default_zone);

// The recurrence identity string of `instant` in the event's form.
std::string format_recurrence_identity(const NormalizedEvent& event, const Instant& instant);

// The text after a leading UTF-8 byte-order mark, which some writers put before "BEGIN:VCALENDAR".
std::string_view without_byte_order_mark(std::string_view text);

// Shared by the event and task readers: the resource parsed with the event limits, as its VCALENDAR's
// sub-components, or the parse failure.
[[nodiscard]] std::expected<Component, ParseError> parse_calendar_resource(std::string_view text, ParseLimits limits);

}  // namespace quillpost::ical
