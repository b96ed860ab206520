#pragma once
// The start or end of a Google Calendar event as the event resource writes it.

#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider/result.hpp"

namespace quillpost::gmail {

// The instant as Google request bodies carry it: UTC, a fraction of 3, 6 or 9 digits only when there is one, and
// the offset "+00:00" (never "Z").
[[nodiscard]] std::string google_utc_rfc3339(const contracts::DateTime& instant);

// All day: {"date": the UTC calendar date of the instant}; the zone is not looked at. Timed: {"dateTime": the
// instant in UTC, "timeZone": the zone, "UTC" when there is none}; a zone that is not exactly the name of an IANA
// zone fails with Unsupported.
[[nodiscard]] contracts::ProviderResult<contracts::JsonValue> google_event_time_json(
    bool all_day, const std::optional<std::string>& time_zone, const contracts::DateTime& instant);

}  // namespace quillpost::gmail
