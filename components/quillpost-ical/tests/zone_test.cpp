/*
 * Checks the conversion between wall time and UTC in years that only a zone file's footer rule
 * covers, and the parser that reads such rules. The Zone tests build a wall time with a small
 * helper, resolve it with from_local and compare both the instant and its kind (unique, gap or
 * repeated) with UTC values written out by hand. The ZoneRule test parses footer strings directly
 * and probes offsets one minute before a change and at the change itself.
 */
#include <gtest/gtest.h>

#include "../src/zone_rule.hpp"
#include "quillpost/ical/zone.hpp"
#include "test_support.hpp"

namespace quillpost::ical {
namespace zone_test {

using testing::utc;
using testing::zone;

// Plain calendar arithmetic with no zone attached, so it can also name a wall time that a clock
// change skips or repeats.
date::local_seconds wall(int y, unsigned mo, unsigned d, int h, int mi = 0) {
    return date::local_days{date::year{y} / mo / d} + std::chrono::hours{h} + std::chrono::minutes{mi};
}

// Zone files list transitions up to 2037 only; later years follow the rule in the file's footer.
TEST(Zone, ConvertsTimesLongAfterTheLastListedTransition) {
    struct Case {
        const char* zone;
        date::local_seconds local;
        Instant expected;
    };
    // The pairs cover both hemispheres and zones without summer time: Sydney in January is at +11,
    // so 10:00 falls on the previous UTC day, while in July it is at +10.
    const Case cases[] = {
        {"America/New_York", wall(2038, 7, 1, 9), utc(2038, 7, 1, 13)},
        {"America/New_York", wall(2038, 1, 15, 9), utc(2038, 1, 15, 14)},
        {"America/New_York", wall(2040, 11, 4, 12), utc(2040, 11, 4, 17)},
        {"Europe/Berlin", wall(2100, 7, 1, 12), utc(2100, 7, 1, 10)},
        {"Europe/Berlin", wall(2100, 12, 1, 12), utc(2100, 12, 1, 11)},
        {"Europe/Berlin", wall(9999, 7, 1, 12), utc(9999, 7, 1, 10)},
        {"Australia/Sydney", wall(2050, 1, 15, 10), utc(2050, 1, 14, 23)},
        {"Australia/Sydney", wall(2050, 7, 15, 10), utc(2050, 7, 15, 0)},
        {"America/Mexico_City", wall(2040, 7, 1, 12), utc(2040, 7, 1, 18)},
        {"Asia/Tokyo", wall(3000, 7, 1, 9), utc(3000, 7, 1, 0)},
        {"US/Eastern", wall(2060, 7, 4, 9), utc(2060, 7, 4, 13)},
    };
    for (const Case& c : cases) {
        LocalTimeResolution resolved = from_local(c.local, zone(c.zone));
        EXPECT_EQ(resolved.kind, LocalTimeKind::Unique) << c.zone;
        EXPECT_EQ(resolved.instant, c.expected) << c.zone;
        // The way back must give the same wall time, which holds here because each case is unique.
        EXPECT_EQ(to_local(c.expected, zone(c.zone)), c.local) << c.zone;
    }
}

TEST(Zone, FindsGapsAndRepeatsAfterTheLastListedTransition) {
    Zone new_york = zone("America/New_York");
    // 2050: clocks go forward on 13 March and back on 6 November.
    LocalTimeResolution gap = from_local(wall(2050, 3, 13, 2, 30), new_york);
    EXPECT_EQ(gap.kind, LocalTimeKind::Gap);
    // A skipped time is read with the offset before the change: 02:30 at -05:00 is 07:30 UTC,
    // which clocks show as 03:30.
    EXPECT_EQ(gap.instant, utc(2050, 3, 13, 7, 30));
    LocalTimeResolution repeated = from_local(wall(2050, 11, 6, 1, 30), new_york);
    EXPECT_EQ(repeated.kind, LocalTimeKind::Repeated);
    // Of the two instants the earlier wins, still on summer time: 01:30 at -04:00 is 05:30 UTC.
    // The later one, 06:30 UTC, shows the same wall time.
    EXPECT_EQ(repeated.instant, utc(2050, 11, 6, 5, 30));
    EXPECT_EQ(from_local(wall(2050, 3, 13, 3, 0), new_york).instant, utc(2050, 3, 13, 7));
    EXPECT_EQ(to_local(utc(2050, 11, 6, 6, 30), new_york), wall(2050, 11, 6, 1, 30));
    // The same within the listed years, for comparison.
    EXPECT_EQ(from_local(wall(2024, 3, 10, 2, 30), new_york).kind, LocalTimeKind::Gap);
    EXPECT_EQ(from_local(wall(2024, 3, 10, 2, 30), new_york).instant, utc(2024, 3, 10, 7, 30));
}

TEST(ZoneRule, ReadsTheFooterForms) {
    auto cairo = ZoneRule::parse("EET-2EEST,M4.5.5/0,M10.5.4/24");
    ASSERT_TRUE(cairo && cairo->daylight);
    // The footer's sign counts westwards, so "-2" means two hours ahead of UTC.
    EXPECT_EQ(cairo->standard_offset, 7200);
    // With no summer offset given, it is one hour ahead of standard: 7200 + 3600.
    EXPECT_EQ(cairo->daylight->offset, 10800);
    EXPECT_EQ(cairo->daylight->end.time, 86400);
    // Nuuk changes at -01:00 local time, the evening before the day named.
    auto nuuk = ZoneRule::parse("<-02>2<-01>,M3.5.0/-1,M10.5.0/0");
    ASSERT_TRUE(nuuk && nuuk->daylight);
    EXPECT_EQ(nuuk->standard_offset, -7200);
    EXPECT_EQ(nuuk->daylight->start.time, -3600);
    // Last Sunday of March 2050 is the 27th; the change is at 23:00 local on the 26th, 01:00 UTC.
    EXPECT_EQ(nuuk->offset_at(utc(2050, 3, 27, 0, 59).unix_seconds()), -7200);
    EXPECT_EQ(nuuk->offset_at(utc(2050, 3, 27, 1, 0).unix_seconds()), -3600);
    auto fixed = ZoneRule::parse("<+0330>-3:30");
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->standard_offset, 12600);
    EXPECT_FALSE(fixed->daylight);
    auto julian = ZoneRule::parse("XST-1XDT,J60/2,J300");
    ASSERT_TRUE(julian && julian->daylight);
    // J60 is 1 March in every year, leap or not.
    EXPECT_EQ(julian->offset_at(utc(2048, 3, 1, 0, 59).unix_seconds()), 3600);
    EXPECT_EQ(julian->offset_at(utc(2048, 3, 1, 1, 0).unix_seconds()), 7200);
    // Among these are a name too short, a missing offset, month 13, a start without an end and
    // trailing text.
    for (const char* bad : {"", "E5", "EST", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.2.0", "EST5EDT,M3.2.0,M11.1.0x"}) {
        EXPECT_FALSE(ZoneRule::parse(bad)) << bad;
    }
}

}  // namespace zone_test
}  // namespace quillpost::ical
