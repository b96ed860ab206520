#pragma once
// Windows zone names and the embedded VTIMEZONE shapes that calendar producers write instead of IANA names.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/ical/content_line.hpp"

namespace quillpost::ical {

// The IANA name paired with a Windows zone name, or `name` itself (same storage) for any other text.
// Exact, case-sensitive match; allocates nothing.
std::string_view windows_zone_to_iana(std::string_view name);

// The Windows zone name for an IANA name, or none when Exchange has no paired zone.
std::optional<std::string_view> iana_zone_to_windows(std::string_view name);

enum class EmbeddedZoneKind { UtcEquivalent, European, Unrecognised };

struct EmbeddedZone {
    EmbeddedZoneKind kind = EmbeddedZoneKind::Unrecognised;
    std::int32_t valid_from_year = 1996;
    // "Etc/UTC", "Europe/Berlin" or "Europe/London"; empty for an unrecognised definition.
    std::string_view zone;
};

// What an embedded VTIMEZONE definition amounts to, whatever its TZID.
EmbeddedZone classify_embedded_zone(const Component& vtimezone);

// Rewrites, inside every VEVENT among `components` (a calendar's sub-components), each TZID parameter that names
// a recognised embedded definition whose TZID is no zone name, to the IANA name. Changes nothing else. On failure
// the tree may be partly rewritten and must be dropped.
[[nodiscard]] std::expected<void, contracts::ProviderError> resolve_embedded_time_zones(
    std::vector<Component>& components);

}  // namespace quillpost::ical
