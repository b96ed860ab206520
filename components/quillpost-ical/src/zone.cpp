#include "quillpost/ical/zone.hpp"

#include <date/tz.h>

#include <stdexcept>

namespace quillpost::ical {

std::optional<Zone> Zone::find(std::string_view name) {
    if (name.empty()) return std::nullopt;
    try {
        return Zone(date::locate_zone(name));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Zone Zone::utc() {
    static const Zone zone = [] {
        if (auto found = find("UTC")) return *found;
        if (auto found = find("Etc/UTC")) return *found;
        throw std::runtime_error("the time-zone database has no UTC zone");
    }();
    return zone;
}

std::string_view Zone::name() const {
    return zone_->name();
}

}  // namespace quillpost::ical
