#pragma once
// What a calendar transfer checks and repairs: the details a copy must keep, and the conference lines some
// servers drop.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/ical/event.hpp"

namespace quillpost::ical {

// Refuses recurrence that cannot be carried over; otherwise one canonical line per property the event model does
// not carry ("uid:None/CATEGORIES;:Work"), sorted.
[[nodiscard]] std::expected<std::vector<std::string>, contracts::ProviderError> check_transferable_recurrence(
    const NormalizedCalendar& calendar);

// One canonical JSON text per event holding every detail the event model carries, sorted.
[[nodiscard]] std::expected<std::vector<std::string>, contracts::ProviderError> event_detail_records(
    const std::vector<NormalizedEvent>& events);

// Whether `copy` kept every detail of `source` (both are read with UTC as the default zone).
[[nodiscard]] std::expected<bool, contracts::ProviderError> event_details_preserved(std::string_view source,
                                                                                    std::string_view copy);

// The target's text with the CONFERENCE (and meeting-room) lines of the reference put back into every event that
// lost them.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> merge_conference_lines(
    const NormalizedCalendar& target, const NormalizedCalendar& reference);

}  // namespace quillpost::ical
