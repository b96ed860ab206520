#pragma once
// A VTIMEZONE under a name the database does not know ("US-Eastern", "/vendor.example/20070129_1/Europe/Paris")
// still says what its clocks do. Its observances are evaluated and compared with the database's zones; the zone
// that keeps the same offsets over the years the calendar uses stands in for it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/ical/content_line.hpp"

namespace quillpost::ical {

// The database name of a zone whose UTC offsets equal the definition's at every change of either and throughout
// the years `first_year` to `last_year`; none when the definition cannot be read or nothing matches. Names
// hinted at by the TZID are tried first, then the zones paired with Windows names, then every zone.
// The IANA column of the Windows pairing table, in its order: the zones most calendars use.
std::vector<std::string_view> paired_iana_zones();

std::optional<std::string> zone_described_by(const Component& vtimezone, int first_year, int last_year);

}  // namespace quillpost::ical
