#pragma once
// Occurrences of an event resource inside a time range, and removal of one occurrence.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/ical/event.hpp"

namespace quillpost::ical {

struct EventOccurrence {
    std::string uid;
    std::string title;
    // Absent for the occurrence of a single, non-recurring event.
    std::optional<std::string> recurrence_id;
    // Position of the producing event in the calendar's events.
    std::size_t event_index = 0;
    // The override's RECURRENCE-ID instant, else `start`.
    Instant recurrence_instant;
    Instant start;
    Instant end;
};

// Occurrences overlapping [range_start, range_end), sorted by start (ties keep the order of their events).
// `limit` (1..65535) caps the result; callers gathering many resources pass their remaining budget plus one.
[[nodiscard]] std::expected<std::vector<EventOccurrence>, contracts::ProviderError> expand_recurrence(
    const NormalizedCalendar& calendar, const Instant& range_start, const Instant& range_end, std::uint16_t limit);

// Whether a refusal of `expand_recurrence` is one of the range or the limit asked (a smaller range may be answered),
// rather than of the calendar itself, which no range can expand.
[[nodiscard]] bool is_range_refusal(const contracts::ProviderError& error);

// The resource without the occurrence named by `identity` (as `expand_recurrence` writes it): the occurrence is
// excluded from its series with an EXDATE, and its detached override, if any, removed (an override without a series
// is cancelled instead); the edit is stamped with `now`.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> delete_occurrence_ical(
    const NormalizedCalendar& calendar, std::string_view identity, const Instant& now);

// Whether the rule-set text of an event is one to write: read by the recurrence engine, with every UNTIL in the
// form RFC 5545 asks for (the expander also reads a DATE or local UNTIL).
bool is_accepted_rule_set(std::string_view recurrence_text);

}  // namespace quillpost::ical
