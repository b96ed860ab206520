#pragma once
// The rule a compiled zone file states for every time after its last listed transition: the POSIX TZ text in
// the file's footer ("EST5EDT,M3.2.0,M11.1.0"). The system's date library stops at the last listed transition,
// which leaves every year from 2038 on in the offset of that transition.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillpost::ical {

struct ZoneRule {
    // A day of the year and a local time of day at which the clocks change. `time` is seconds and may be
    // negative or beyond one day.
    struct Change {
        enum class Kind { MonthWeekDay, JulianNoLeap, ZeroBasedDay };
        Kind kind = Kind::MonthWeekDay;
        int month = 0;    // 1..12
        int week = 0;     // 1..5, 5 being the last
        int weekday = 0;  // 0 = Sunday
        int day = 0;      // JulianNoLeap 1..365, ZeroBasedDay 0..365
        std::int64_t time = 7200;
    };
    struct Daylight {
        std::int64_t offset = 0;  // seconds east of UTC
        Change start;             // given in standard local time
        Change end;               // given in daylight local time
    };

    std::int64_t standard_offset = 0;  // seconds east of UTC
    std::optional<Daylight> daylight;

    // Reads a POSIX TZ text; none when it is not one this reader understands.
    static std::optional<ZoneRule> parse(std::string_view text);

    // Seconds east of UTC in force at the UTC instant.
    std::int64_t offset_at(std::int64_t unix_seconds) const;

    // The local time (seconds since 1970, read in the offset before the change) at which `change` falls in `year`.
    static std::int64_t local_change(const Change& change, int year);
};

// The footer rule of a compiled zone file (TZif version 2 or later), or none.
std::optional<ZoneRule> read_zone_file_rule(std::string_view path);

}  // namespace quillpost::ical
