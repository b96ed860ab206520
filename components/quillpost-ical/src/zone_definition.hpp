#pragma once
// The VTIMEZONE that defines a database zone for the instants a resource uses: RFC 5545 asks for one beside every
// TZID, and other clients need it to read the times.

#include <optional>
#include <string>
#include <string_view>

#include "quillpost/ical/write.hpp"
#include "quillpost/ical/zone.hpp"

namespace quillpost::ical {

// A VTIMEZONE block (folded, CR LF line ends) named `tzid` that gives every instant from `from` on the UTC offsets
// of `zone`: through `until` when given, else for every later year, by the rule the zone file states for the
// years after its last listed change.
std::string write_zone_definition(const Zone& zone, std::string_view tzid, const Instant& from,
                                  std::optional<Instant> until);

// The definition of the zone an event's times are written in, covering every instant the event uses; none when
// the zone is not in the database.
std::optional<std::string> zone_definition_of(const EventContent& content);

}  // namespace quillpost::ical
