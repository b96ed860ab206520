#pragma once
// The converter between JSCalendar (RFC 8984) and iCalendar (RFC 5545) for JMAP calendar events, over the ical
// component's reader and line writer. It maps what both forms can say of an event: its texts, start in its time
// zone or floating or all-day, duration, status, free/busy, privacy, sequence, priority, created and updated times,
// keywords, locations by name, recurrence rules, excluded and changed occurrences, participants with their roles and
// replies, and alerts before or after the start or end or at a fixed time. What it cannot map is left out.

#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::jmap {

// An iCalendar resource as JSCalendar: one Event when it holds one series (a master VEVENT and its overrides), else
// a Group of the Events with the resource's PRODID. None when the text is not iCalendar or holds no VEVENT.
[[nodiscard]] std::optional<contracts::JsonValue> icalendar_to_jscalendar(std::string_view ical);

// A JSCalendar Group (its Events; the group's "prodId" becomes the PRODID) or a single Event as an iCalendar
// resource with CR LF line ends. None when the object is neither, or an Event lacks its "uid" or a readable "start".
[[nodiscard]] std::optional<std::string> jscalendar_to_icalendar(const contracts::JsonValue& document);

// Whether a time-zone name is one the converter knows (an IANA name of the system's zone database, or "Etc/UTC").
[[nodiscard]] bool jscalendar_zone_known(std::string_view name);

}  // namespace quillpost::jmap
