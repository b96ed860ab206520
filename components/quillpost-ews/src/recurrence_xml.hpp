#pragma once
// The Recurrence element of an Exchange CalendarItem from an event's RRULE: Exchange keeps a pattern and a range,
// so a rule is carried over when one of its patterns says the same, and refused with the reason otherwise.
// RDATE and EXDATE values are not part of the element (deleted occurrences are written one by one), nor is the
// time of day (Exchange takes it from the item's Start).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/ical/event.hpp"

namespace quillpost::ews {

// None when the event does not repeat by a rule.
[[nodiscard]] std::expected<std::optional<std::string>, contracts::ProviderError> ews_recurrence_xml(
    const ical::NormalizedEvent& event);

[[nodiscard]] std::expected<std::string_view, contracts::ProviderError> ews_weekday_name(std::string_view code);
[[nodiscard]] std::expected<std::string_view, contracts::ProviderError> ews_week_index_name(std::string_view index);
// The rule's parts in text order, as (name, value).
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::string>>, contracts::ProviderError> ews_rrule_parts(
    std::string_view rule);
[[nodiscard]] std::expected<std::vector<std::string_view>, contracts::ProviderError> ews_byday_items(
    std::string_view byday);

// The date ("%Y-%m-%d") on which an RRULE UNTIL falls in the zone: a DATE value as it stands, a UTC date-time
// converted into the zone. None when the value has neither form.
[[nodiscard]] std::optional<std::string> ews_until_local_date(std::string_view until, const ical::Zone& zone);

}  // namespace quillpost::ews
