#pragma once
// A JMAP CalendarEvent as the store keeps every appointment, an iCalendar resource, and back: the stored object
// with its "ical-v2:" revision (the SHA-256 of the event's canonical JSON as received), the check that a resource
// is one event or one recurring series before it goes to the server, and the two clean-up steps both directions
// share. Plain functions of their inputs.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/jmap/transport.hpp"

namespace quillpost::jmap {

inline constexpr std::size_t kMaxCalendarResourceBytes = 4u << 20;
inline constexpr std::string_view kCalendarProductId = "-//Quillpost//JMAP//EN";

struct JmapCalendarObject {
    contracts::RemoteRef remote;  // with the event revision
    std::string uid;
    std::string ical;
    friend bool operator==(const JmapCalendarObject&, const JmapCalendarObject&) = default;
};

// "ical-v2:" + the lower-case hex SHA-256 of the object's canonical JSON.
[[nodiscard]] std::string jmap_event_revision(const contracts::JsonValue& event);

// Removes "id", "baseEventId", "calendarIds", "isOrigin", "utcStart", "utcEnd" and "isDraft" from an object; any
// other value comes back unchanged.
[[nodiscard]] contracts::JsonValue strip_jmap_event_properties(contracts::JsonValue value);

// Removes the TZID parameters that the preserved iCalendar data keeps for "start", "duration" and "recurrenceId"
// where the event names a zone the converter knows for them; overrides inherit the event's zone.
void drop_resolved_tzid_parameters(contracts::JsonValue& event, const std::optional<std::string>& inherited_zone);

// One event object read for `jmap_account`, as the store keeps it.
[[nodiscard]] contracts::ProviderResult<JmapCalendarObject> jmap_calendar_wire(contracts::LocalId local_account,
                                                                               const JmapConnection& connection,
                                                                               std::string_view jmap_account,
                                                                               contracts::JsonValue event);

// The JSCalendar Event of a resource holding exactly one event or one recurring series.
[[nodiscard]] contracts::ProviderResult<contracts::JsonValue> jmap_calendar_import_check(std::string_view ical);

}  // namespace quillpost::jmap
