#include "quillpost/ical/zone.hpp"

#include <date/tz.h>

#include <stdexcept>

namespace quillpost::ical {

std::optional<Zone> Zone::find(std::string_view name) {
    // Debian's zone folder links "localtime" to the machine's own zone; a calendar must not mean different
    // instants on different machines.
    if (name.empty() || name == "localtime") return std::nullopt;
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

namespace quillpost::ical {

bool is_representable(const Instant& instant) {
    auto day = date::floor<date::days>(date::sys_seconds{std::chrono::seconds{instant.unix_seconds()}});
    auto count = day.time_since_epoch().count();
    return count >= kFirstRepresentableDay && count <= kLastRepresentableDay;
}

bool is_representable(date::local_seconds local) {
    auto count = date::floor<date::days>(local).time_since_epoch().count();
    return count >= kFirstRepresentableDay && count <= kLastRepresentableDay;
}

date::local_seconds to_local(const Instant& instant, const Zone& zone) {
    return zone.database_zone().to_local(date::sys_seconds{std::chrono::seconds{instant.unix_seconds()}});
}

LocalTimeResolution from_local(date::local_seconds local, const Zone& zone) {
    date::local_info info = zone.database_zone().get_info(local);
    auto earliest = [&](const date::sys_info& period) {
        return Instant::from_unix((local.time_since_epoch() - period.offset).count());
    };
    switch (info.result) {
        case date::local_info::nonexistent:
            return {LocalTimeKind::Gap, Instant{}};
        case date::local_info::ambiguous:
            return {LocalTimeKind::Repeated, earliest(info.first)};
        default:
            return {LocalTimeKind::Unique, earliest(info.first)};
    }
}

}  // namespace quillpost::ical
