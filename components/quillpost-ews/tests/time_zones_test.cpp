// Zone names between calendars and Exchange: IANA names, their aliases among them, to the Windows names Exchange
// keeps, and Windows names back to zones the project's zone database can use.

#include <gtest/gtest.h>

#include "quillpost/ical/zone.hpp"
#include "time_zones.hpp"

namespace quillpost::ews {
namespace time_zones_test {

TEST(EwsTimeZones, PairsIanaZonesAndTheirAliasesWithWindowsNames) {
    struct Case {
        std::string_view iana;
        std::optional<std::string_view> windows;
    };
    const std::string overlong(300, 'A');
    const Case cases[] = {
        {"Europe/Amsterdam", "W. Europe Standard Time"},
        {"America/New_York", "Eastern Standard Time"},
        // The current name and the older one CLDR files the zone under.
        {"Asia/Kolkata", "India Standard Time"},
        {"Asia/Calcutta", "India Standard Time"},
        {"Europe/Kyiv", "FLE Standard Time"},
        {"Europe/Kiev", "FLE Standard Time"},
        // Half-hour daylight saving time, and a zone 12:45 ahead of UTC.
        {"Australia/Lord_Howe", "Lord Howe Standard Time"},
        {"Pacific/Chatham", "Chatham Islands Standard Time"},
        {"Etc/UTC", "UTC"},
        {"UTC", "UTC"},
        {"Mars/Olympus_Mons", std::nullopt},
        {"GMT+05:30", std::nullopt},
        {"", std::nullopt},
        {"asia/kolkata\n", std::nullopt},
        {std::string_view("Asia/Kolkata\0", 13), std::nullopt},
        {overlong, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.iana));
        const auto windows = ews_windows_zone_for(c.iana);
        EXPECT_EQ(windows, c.windows ? std::optional<std::string>(*c.windows) : std::nullopt);
    }
}

TEST(EwsTimeZones, TakesWindowsNamesBackToZonesOfTheRegionOrTheWorld) {
    struct Case {
        std::string_view windows;
        std::string_view region;
        std::optional<std::string_view> iana;
    };
    const Case cases[] = {
        {"India Standard Time", "", "Asia/Calcutta"},
        {"W. Europe Standard Time", "", "Europe/Berlin"},
        {"W. Europe Standard Time", "NL", "Europe/Amsterdam"},
        {"UTC", "", "Etc/UTC"},
        {"Eastern Standard Time", "", "America/New_York"},
        {"Eastern Standard Time", "CA", "America/Toronto"},
        // A region the pairing has no zone for, or text that is no region, asks for the worldwide zone.
        {"Eastern Standard Time", "FR", "America/New_York"},
        {"Eastern Standard Time", "ca", "America/New_York"},
        {"Lord Howe Standard Time", "", "Australia/Lord_Howe"},
        {"Chatham Islands Standard Time", "", "Pacific/Chatham"},
        // Names Exchange writes for UTC that CLDR does not pair.
        {"tzone://Microsoft/Utc", "", "Etc/UTC"},
        {"Nowhere Standard Time", "", std::nullopt},
        {"india standard time", "", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.windows) + " / " + std::string(c.region));
        const auto iana = ews_iana_zone_for(c.windows, c.region);
        EXPECT_EQ(iana, c.iana ? std::optional<std::string>(*c.iana) : std::nullopt);
        if (iana) {
            EXPECT_TRUE(ical::Zone::find(*iana).has_value()) << *iana;
        }
    }
}

}  // namespace time_zones_test
}  // namespace quillpost::ews
