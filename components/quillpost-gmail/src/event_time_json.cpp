#include "event_time_json.hpp"

#include <cstdio>

#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/ical/zone.hpp"
#include "texts.hpp"

namespace quillpost::gmail {

std::string google_utc_rfc3339(const contracts::DateTime& instant) {
    auto text = contracts::format_rfc3339(instant);
    // The shared writer ends a UTC instant with "Z"; Google's bodies spell the offset out.
    if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
    return text;
}

contracts::ProviderResult<contracts::JsonValue> google_event_time_json(bool all_day,
                                                                       const std::optional<std::string>& time_zone,
                                                                       const contracts::DateTime& instant) {
    using Object = contracts::JsonValue::Object;
    if (all_day) {
        const auto civil = instant.civil();
        char date[32];
        std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(civil.year),
                      static_cast<unsigned>(civil.month), static_cast<unsigned>(civil.day));
        return contracts::JsonValue(Object{{"date", std::string(date)}});
    }
    const std::string zone = time_zone.value_or("UTC");
    // Only the database's own names and links: Google would read an alias of ours, a Windows name or an offset
    // differently or not at all.
    if (!ical::Zone::find(zone)) return std::unexpected(contracts::unsupported(texts::kWritingNonIanaZone));
    return contracts::JsonValue(Object{{"dateTime", google_utc_rfc3339(instant)}, {"timeZone", zone}});
}

}  // namespace quillpost::gmail
