#pragma once
// Stored event records refreshed from their iCalendar content, and zone references rewritten to IANA names.

#include <expected>
#include <map>
#include <string>
#include <vector>

#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/ical/content_line.hpp"
#include "quillpost/ical/event.hpp"

namespace quillpost::ical {

// The record with every content-derived field replaced from `content`; identity, storage references, server
// revision and index state stay. `my_partstat` comes from the first attendee whose address is one of
// `own_addresses` (ASCII letters compared without case).
[[nodiscard]] std::expected<contracts::Event, contracts::ProviderError> event_from_stored_record(
    NormalizedEvent content, contracts::Event record, const std::vector<std::string>& own_addresses);

// The resource's text with every TZID value that names a recognised embedded definition replaced by its IANA
// name; lines without such a value stay byte for byte, rewritten lines are folded again.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> rewrite_zone_references(
    const NormalizedCalendar& resource);

// Pairs two component trees of the same shape by position and records every TZID value that differs: the value
// as written (quotes removed) to the resolved one.
void collect_zone_renames(const std::vector<Component>& parsed, const std::vector<Component>& resolved,
                          std::map<std::string, std::string>& renames);

}  // namespace quillpost::ical
