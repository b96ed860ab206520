/*
 * Finds time zones by name and converts between UTC instants and local times. Each zone's ZoneData
 * is loaded once into a shared table, and Zone handles point into it. Both conversions take
 * offsets from the date library for the listed transitions and from the zone file's final rule
 * after them. Neither checks the representable range; is_representable answers that separately.
 */
#include "quillpost/ical/zone.hpp"

#include <date/tz.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "zone_data.hpp"

namespace quillpost::ical {

namespace {

constexpr std::string_view kZoneFolder = "/usr/share/zoneinfo/";

// Entries are never erased and each ZoneData has its own allocation, so the returned pointer stays
// valid after the lock is released. The file is read under the lock, so two threads cannot load
// the same zone twice.
const ZoneData* data_of(const date::time_zone* zone) {
    struct Known {
        contracts::Mutex mutex;
        std::map<const date::time_zone*, std::unique_ptr<ZoneData>> zones QUILLPOST_GUARDED_BY(mutex);
    };
    static Known known;
    contracts::MutexLock lock(known.mutex);
    auto& slot = known.zones[zone];
    if (!slot) {
        slot = std::make_unique<ZoneData>();
        slot->zone = zone;
        // The name comes from the database's own list, so it names a file below the folder.
        slot->final_rule = read_zone_file_rule(std::string(kZoneFolder) + std::string(zone->name()));
    }
    return slot.get();
}

std::int64_t offset_at(const ZoneData& data, std::int64_t unix_seconds) {
    date::sys_info info = data.zone->get_info(date::sys_seconds{std::chrono::seconds{unix_seconds}});
    // The library's final period has one fixed offset. With 3600 there and a rule that adds a
    // summer hour, a July instant in 2050 gets 7200 from the rule.
    if (data.final_rule && is_final_period(info) && unix_seconds >= info.begin.time_since_epoch().count()) {
        return data.final_rule->offset_at(unix_seconds);
    }
    return info.offset.count();
}

}  // namespace

std::optional<Zone> Zone::find(std::string_view name) {
    // Debian's zone folder links "localtime" to the machine's own zone; a calendar must not mean different
    // instants on different machines.
    if (name.empty() || name == "localtime") return std::nullopt;
    try {
        return Zone(data_of(date::locate_zone(name)));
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

// Judges by behaviour, not by name: zero offset at the 1970 epoch, in a period that spans 1800 to
// 2200. A zone at zero only since 1912 fails.
bool Zone::is_utc() const {
    using namespace std::chrono_literals;
    const date::sys_info info = data_->zone->get_info(date::sys_seconds{});
    const auto always = [&] {
        return info.begin <= date::sys_days{date::year{1800} / 1 / 1} &&
               info.end >= date::sys_days{date::year{2200} / 1 / 1};
    };
    return info.offset == 0s && info.save == 0min && always();
}

std::string_view Zone::name() const {
    return data_->zone->name();
}

bool is_representable(const Instant& instant) {
    // Floor, not truncation: second -1 belongs to day -1, not day 0.
    auto day = date::floor<date::days>(date::sys_seconds{std::chrono::seconds{instant.unix_seconds()}});
    auto count = day.time_since_epoch().count();
    return count >= kFirstRepresentableDay && count <= kLastRepresentableDay;
}

bool is_representable(date::local_seconds local) {
    auto count = date::floor<date::days>(local).time_since_epoch().count();
    return count >= kFirstRepresentableDay && count <= kLastRepresentableDay;
}

date::local_seconds to_local(const Instant& instant, const Zone& zone) {
    std::int64_t seconds = instant.unix_seconds();
    return date::local_seconds{std::chrono::seconds{seconds + offset_at(zone.data(), seconds)}};
}

LocalTimeResolution from_local(date::local_seconds local, const Zone& zone) {
    const ZoneData& data = zone.data();
    std::int64_t wall = local.time_since_epoch().count();
    date::local_info info = data.zone->get_info(local);
    bool final_period = info.result == date::local_info::unique && is_final_period(info.first) &&
                        wall - info.first.offset.count() >= info.first.begin.time_since_epoch().count();
    if (final_period && data.final_rule && data.final_rule->daylight) {
        // Changes are months apart: the offsets a day either side are the only two candidates.
        std::int64_t before = offset_at(data, wall - 86400);
        std::int64_t after = offset_at(data, wall + 86400);
        // An offset fits when it is in force at the instant it yields. If clocks go from 02:00 to
        // 03:00, 02:30 read with 3600 is 01:30 UTC, where 7200 holds, and read with 7200 is 00:30
        // UTC, where 3600 holds: neither fits, so it is a gap.
        auto fits = [&](std::int64_t offset) { return offset_at(data, wall - offset) == offset; };
        bool first = fits(before);
        // Without the inequality test, an ordinary day would count its one offset twice and come
        // out as Repeated.
        bool second = before != after && fits(after);
        // The larger offset gives the earlier of the two instants.
        if (first && second) return {LocalTimeKind::Repeated, Instant::from_unix(wall - std::max(before, after))};
        if (first) return {LocalTimeKind::Unique, Instant::from_unix(wall - before)};
        if (second) return {LocalTimeKind::Unique, Instant::from_unix(wall - after)};
        return {LocalTimeKind::Gap, Instant::from_unix(wall - before)};
    }
    // For gaps and repeated times the first period is the one before the transition, the same
    // choice as in the rule branch above.
    auto read_with = [&](const date::sys_info& period) { return Instant::from_unix(wall - period.offset.count()); };
    switch (info.result) {
        case date::local_info::nonexistent:
            return {LocalTimeKind::Gap, read_with(info.first)};
        case date::local_info::ambiguous:
            return {LocalTimeKind::Repeated, read_with(info.first)};
        default:
            return {LocalTimeKind::Unique, read_with(info.first)};
    }
}

}  // namespace quillpost::ical
