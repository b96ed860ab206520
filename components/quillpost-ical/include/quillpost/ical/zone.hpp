#pragma once
// A zone of the system's IANA time-zone database.

#include <date/date.h>

#include <optional>
#include <string_view>

#include "quillpost/contracts/datetime.hpp"

namespace date {
class time_zone;
}

namespace quillpost::ical {

struct ZoneData;

// A cheap handle; the database it points into lives for the whole process, so a Zone may be kept and shared
// between threads freely.
class Zone {
  public:
    // Exact, case-sensitive name of the database, aliases included; no Windows mapping.
    static std::optional<Zone> find(std::string_view name);
    // The zone named "UTC".
    static Zone utc();

    // The name the zone was found under.
    std::string_view name() const;
    // Whether the zone is UTC under some name ("UTC", "Etc/UTC", "Etc/Zulu"...): offset zero, no daylight saving
    // and no change of its rules in the database's whole range.
    bool is_utc() const;
    const ZoneData& data() const { return *data_; }

    friend bool operator==(const Zone& a, const Zone& b) { return a.data_ == b.data_; }

  private:
    explicit Zone(const ZoneData* data) : data_(data) {}
    const ZoneData* data_;
};

// Every calendar time is held as this UTC instant.
using Instant = contracts::DateTime;

// Days since 1970-01-01 of the first and last day that zone arithmetic handles.
inline constexpr std::int64_t kFirstRepresentableDay = -12687429;  // -32767-01-01
inline constexpr std::int64_t kLastRepresentableDay = 11248737;    // 32767-12-31

// Whether the instant lies within the days that zone arithmetic handles.
bool is_representable(const Instant& instant);
bool is_representable(date::local_seconds local);

// Wall-clock time of an instant in a zone, whole seconds (the sub-second part is dropped). The instant must be
// representable.
date::local_seconds to_local(const Instant& instant, const Zone& zone);

enum class LocalTimeKind { Unique, Gap, Repeated };

struct LocalTimeResolution {
    LocalTimeKind kind = LocalTimeKind::Unique;
    // The earlier of the two instants of a repeated time; in a gap, the time read with the offset in force before
    // the gap, which lands as far after the gap's end as the time lies after its start.
    Instant instant;
};

// The instant of a wall-clock time in a zone. `local` must be representable.
LocalTimeResolution from_local(date::local_seconds local, const Zone& zone);

}  // namespace quillpost::ical
