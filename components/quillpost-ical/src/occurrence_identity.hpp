#pragma once
// Finding the occurrence a recurrence identity names, and writing date-time lines in the form of a series'
// identities. Shared by the occurrence removal and the occurrence editor.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/ical/recurrence.hpp"

namespace quillpost::ical {

// The series master of `uid`: its first event without a recurrence identity, or null.
const NormalizedEvent* master_of(const NormalizedCalendar& calendar, std::string_view uid);

// Whether `identity` may name an occurrence at all (length and control characters).
bool is_plausible_identity(std::string_view identity);

// The TZID parameter of a VEVENT's DTSTART exactly as the stored text writes it (quotes included), which is the
// name its VTIMEZONE carries; the read events hold the mapped IANA name instead.
std::optional<std::string> written_start_tzid(const NormalizedCalendar& calendar, std::size_t event_index);

// The occurrence that the master's rule set generates for `identity`; overrides are not looked at.
[[nodiscard]] std::expected<EventOccurrence, ProviderError> find_generated_occurrence(
    const NormalizedCalendar& calendar, const NormalizedEvent& master, std::string_view identity);

// One unfolded line `name` holding `value` (an identity's text after its prefix) with the value type and zone of
// the master's identities. The zone is named as the master's DTSTART writes it (`written_tzid`), so that the line
// refers to the same VTIMEZONE.
std::string line_in_identity_form(std::string_view name, const NormalizedEvent& master,
                                  const std::optional<std::string>& written_tzid, std::string_view value);

}  // namespace quillpost::ical
