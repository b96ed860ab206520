/*
 * Checks how time zone names and the zone definitions carried inside a calendar are turned into
 * IANA names. Two lookups translate between Windows and IANA names and are compared with a
 * separate fixture. For embedded definitions the tests build calendar text, parse it and let the
 * resolver rewrite the TZID parameters in place, then read one of them back. A recognised
 * definition yields an IANA name, one that matches no zone leaves the parameter as it was, and
 * some calendars are refused altogether.
 */
#include "quillpost/ical/embedded_zones.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "quillpost/ical/zone.hpp"
#include "test_support.hpp"

namespace quillpost::ical {
namespace embedded_zones_test {

using testing::failure_of;

TEST(ZoneNameTables, MapWindowsAndIanaNamesExactly) {
    EXPECT_EQ(windows_zone_to_iana("W. Europe Standard Time"), "Europe/Berlin");
    EXPECT_EQ(windows_zone_to_iana("tzone://Microsoft/Utc"), "Etc/UTC");
    EXPECT_EQ(windows_zone_to_iana("Coordinated Universal Time"), "Etc/UTC");
    EXPECT_EQ(windows_zone_to_iana("Line Islands Standard Time"), "Pacific/Kiritimati");
    std::string lower = "w. europe standard time";
    // Comparing the data pointers proves that an unknown name comes back as a view of the
    // argument. The argument therefore has to outlive the result.
    EXPECT_EQ(windows_zone_to_iana(lower).data(), lower.data());  // handed back, not copied
    EXPECT_EQ(windows_zone_to_iana("Europe/Berlin"), "Europe/Berlin");
    // Names are not trimmed, so a leading blank makes this an unknown name, handed back as it is.
    EXPECT_EQ(windows_zone_to_iana(" W. Europe Standard Time"), " W. Europe Standard Time");

    EXPECT_EQ(iana_zone_to_windows("Europe/Prague"), "Central European Standard Time");
    EXPECT_EQ(iana_zone_to_windows("Europe/Budapest"), "Central Europe Standard Time");
    // Several IANA names lead to the one Windows name UTC, so this direction cannot be undone for
    // all of them.
    EXPECT_EQ(iana_zone_to_windows("Etc/GMT"), "UTC");
    EXPECT_EQ(iana_zone_to_windows("UTC"), "UTC");
    EXPECT_EQ(iana_zone_to_windows("Etc/UTC"), "UTC");
    EXPECT_EQ(iana_zone_to_windows("Asia/Calcutta"), "India Standard Time");
    // Unlike the other lookup, this one reports an unlisted name as nullopt and does not hand it
    // back. Spelling and case must match the table: Calcutta is listed, Kolkata is not.
    EXPECT_EQ(iana_zone_to_windows("Asia/Kolkata"), std::nullopt);
    EXPECT_EQ(iana_zone_to_windows("europe/berlin"), std::nullopt);
}

// Every key of both lookups, from a fixture kept apart from the code: each pair maps both ways, the further keys
// map one way, and every IANA name the lookups hand out is a zone of the database, so a Windows-named TZID resolves.
TEST(ZoneNameTables, EveryListedKeyMapsAsTheFixtureSays) {
    std::istringstream fixture(testing::read_fixture("windows_zones.tsv"));
    std::set<std::string> windows_keys;
    std::set<std::string> iana_keys;
    std::string line;
    while (std::getline(fixture, line)) {
        if (line.empty() || line.front() == '#') continue;
        std::size_t first = line.find('\t');
        // If the line has no tab at all, first is npos and first + 1 wraps to 0. The search then
        // starts from the beginning and finds nothing either, so the one assertion on second
        // covers both tabs.
        std::size_t second = line.find('\t', first + 1);
        ASSERT_NE(second, std::string::npos) << line;
        std::string kind = line.substr(0, first);
        std::string key = line.substr(first + 1, second - first - 1);
        std::string value = line.substr(second + 1);
        if (kind == "P") {
            EXPECT_EQ(windows_zone_to_iana(key), value) << key;
            EXPECT_EQ(iana_zone_to_windows(value), key) << value;
            windows_keys.insert(key);
            iana_keys.insert(value);
        } else if (kind == "W") {
            EXPECT_EQ(windows_zone_to_iana(key), value) << key;
            windows_keys.insert(key);
        } else {
            ASSERT_EQ(kind, "I") << line;
            EXPECT_EQ(iana_zone_to_windows(key), value) << key;
            iana_keys.insert(key);
        }
        std::string_view iana = kind == "I" ? std::string_view(key) : std::string_view(value);
        EXPECT_TRUE(Zone::find(iana).has_value()) << iana;
    }
    // The sets count distinct names, so a key that is dropped from the fixture, or listed twice in
    // place of another, shows up here.
    EXPECT_EQ(windows_keys.size(), 141U);
    EXPECT_EQ(iana_keys.size(), 157U);
}

// A calendar with one embedded definition named "Custom", built from the pieces a case changes.
struct Definition {
    // The defaults describe central European time. Each start is local time at the offset before
    // the change: 03:00 at +0200 and 02:00 at +0100 are both 01:00 UTC. A test that changes one of
    // these fields without its partner breaks that agreement.
    std::string standard_start = "19701025T030000";
    std::string daylight_start = "19700329T020000";
    std::string standard_from = "+0200", standard_to = "+0100";
    std::string daylight_from = "+0100", daylight_to = "+0200";
    // BYDAY=-1SU is the last Sunday of the month named by BYMONTH. Both start dates above are such
    // Sundays.
    std::string standard_rule = "FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10";
    std::string daylight_rule = "FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3";
    // Goes in after the two regular blocks, so it must hold whole lines with their CRLF.
    std::string extra_block;

    // The event begins with a UID, so the first line passed in becomes its second property. Each
    // passed line must end with CRLF, as END:VEVENT follows directly.
    std::string text(const std::string& event_lines) const {
        return "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:Custom\r\n"
               "BEGIN:STANDARD\r\nDTSTART:" +
               standard_start + "\r\nTZOFFSETFROM:" + standard_from + "\r\nTZOFFSETTO:" + standard_to +
               "\r\nRRULE:" + standard_rule +
               "\r\nTZNAME:CET\r\nEND:STANDARD\r\n"
               "BEGIN:DAYLIGHT\r\nDTSTART:" +
               daylight_start + "\r\nTZOFFSETFROM:" + daylight_from + "\r\nTZOFFSETTO:" + daylight_to +
               "\r\nRRULE:" + daylight_rule + "\r\nEND:DAYLIGHT\r\n" + extra_block +
               "END:VTIMEZONE\r\nBEGIN:VEVENT\r\nUID:1\r\n" + event_lines + "END:VEVENT\r\nEND:VCALENDAR\r\n";
    }
};

// Resolves the calendar and returns the TZID parameter of the event's first property, or the failure.
std::string resolved_tzid(const std::string& text) {
    auto parsed = parse_components(text, {});
    if (!parsed) return "parse failure";
    // A reference into the parsed tree, because the resolver changes the components in place and
    // the result is read from the same tree.
    auto& below = parsed->at(0).components;
    auto done = resolve_embedded_time_zones(below);
    if (!done) return testing::describe(done.error());
    // Relies on the event being the last component, so a calendar with something after it cannot
    // be checked with this helper.
    const Component& event = below.back();
    // Index 1 skips the UID. A parameter without a value is shown as (none), while a missing
    // parameter makes at() throw.
    return event.properties.at(1).parameters.at(0).value.value_or("(none)");
}

TEST(ResolveEmbeddedTimeZones, RecognisesCentralEuropeanDefinition) {
    Definition central;
    EXPECT_EQ(resolved_tzid(central.text("DTSTART;TZID=Custom:20240105T100000\r\n")), "Europe/Berlin");
    // The definition's name has no quotes, so the parameter must be compared without them. The
    // rewritten name needs none.
    EXPECT_EQ(resolved_tzid(central.text("DTSTART;TZID=\"Custom\":20240105T100000\r\n")), "Europe/Berlin");
    EXPECT_EQ(classify_embedded_zone(parse_components(central.text(""), {})->at(0).components[0]).zone,
              "Europe/Berlin");
    // The value itself is never touched.
    auto parsed = parse_components(central.text("DTSTART;TZID=Custom:20240105T100000\r\n"), {});
    ASSERT_TRUE(resolve_embedded_time_zones(parsed->at(0).components).has_value());
    EXPECT_EQ(parsed->at(0).components[1].properties[1].raw_value, "20240105T100000");
}

TEST(ResolveEmbeddedTimeZones, RecognisesWesternEuropeanDefinition) {
    // Shifts the central definition one hour west. The changes stay at the same moment: 02:00 at
    // +0100 and 01:00 at +0000 are both 01:00 UTC.
    Definition western;
    western.standard_start = "19701025T020000";
    western.daylight_start = "19700329T010000";
    western.standard_from = "+0100";
    western.standard_to = "+0000";
    western.daylight_from = "+0000";
    western.daylight_to = "+0100";
    EXPECT_EQ(resolved_tzid(western.text("DTSTART;TZID=Custom:20240105T100000\r\n")), "Europe/London");
}

TEST(ResolveEmbeddedTimeZones, RefusesEuropeanValuesBefore1996) {
    Definition central;
    // This is the last day refused. Berlin's summer time ended in September up to 1995, so the
    // October rule in the definition does not describe the zone before 1996.
    EXPECT_EQ(resolved_tzid(central.text("DTSTART;TZID=Custom:19951231T100000\r\n")),
              "Unsupported: Embedded European timezone before 1996");
    // One early value is enough to refuse the calendar, even in the middle of a list on a later
    // property, so each value has to be looked at.
    EXPECT_EQ(resolved_tzid(central.text("DTSTART;TZID=Custom:20240105T100000\r\n"
                                         "EXDATE;TZID=Custom:20240112T100000,19950105T100000,20240119T100000\r\n")),
              "Unsupported: Embedded European timezone before 1996");
    EXPECT_EQ(resolved_tzid(central.text("DTSTART;TZID=Custom:-0011231T100000\r\n")),
              "Unsupported: Embedded European timezone before 1996");
    // A value whose year cannot be read counts as too early; it is not let through.
    EXPECT_EQ(resolved_tzid(central.text("DTSTART;TZID=Custom:x\r\n")),
              "Unsupported: Embedded European timezone before 1996");
    // The first day accepted, which also shows that a plain date without a time can be checked.
    EXPECT_EQ(resolved_tzid(central.text("DTSTART;TZID=Custom:19960101\r\n")), "Europe/Berlin");
}

// Near misses of the European shape are no European definition; what their rules describe decides how they read.
TEST(ResolveEmbeddedTimeZones, NearMissesAreReadByWhatTheyDescribe) {
    struct Case {
        const char* what;
        void (*change)(Definition&);
        const char* expected;
    };
    // Custom as the outcome means that the parameter was left as it was and no failure was
    // reported. The lambdas capture nothing, so they convert to the plain function pointer in the
    // struct.
    const Case cases[] = {
        // Summer time every other year, or ending in 2030, or switching an hour early: no zone keeps that.
        {"interval 2", [](Definition& d) { d.standard_rule += ";INTERVAL=2"; }, "Custom"},
        {"until", [](Definition& d) { d.daylight_rule += ";UNTIL=20300101T000000Z"; }, "Custom"},
        {"wrong start time", [](Definition& d) { d.standard_start = "19701025T020000"; }, "Custom"},
        // A part named twice is no rule at all.
        {"repeated key", [](Definition& d) { d.standard_rule += ";BYMONTH=10"; }, "Custom"},
        // Still central European time in the years the event uses.
        {"lower-case keys", [](Definition& d) { d.standard_rule = "freq=YEARLY;BYDAY=-1SU;BYMONTH=10"; },
         "Europe/Berlin"},
        {"lower-case values", [](Definition& d) { d.standard_rule = "FREQ=yearly;BYDAY=-1su;BYMONTH=10"; },
         "Europe/Berlin"},
        {"trailing semicolon", [](Definition& d) { d.standard_rule += ";"; }, "Europe/Berlin"},
        {"block starts 1997", [](Definition& d) { d.daylight_start = "19970330T020000"; }, "Europe/Berlin"},
        {"utc block start", [](Definition& d) { d.standard_start = "19701025T030000Z"; }, "Europe/Berlin"},
        {"third block", [](Definition& d) { d.extra_block = "BEGIN:X-EXTRA\r\nEND:X-EXTRA\r\n"; }, "Europe/Berlin"},
        // Both changes go to +0200: a zone two hours east all year.
        {"swapped offsets", [](Definition& d) { std::swap(d.standard_from, d.standard_to); }, "Africa/Johannesburg"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh central European definition, so one change cannot leak
        // into the next.
        Definition definition;
        c.change(definition);
        EXPECT_EQ(resolved_tzid(definition.text("DTSTART;TZID=Custom:20240105T100000\r\n")), c.expected) << c.what;
    }
    Definition interval_one;
    // The order of the rule's parts must not matter, and INTERVAL=1 only spells out the default.
    interval_one.standard_rule = "BYMONTH=10;INTERVAL=1;BYDAY=-1SU;FREQ=YEARLY";
    EXPECT_EQ(resolved_tzid(interval_one.text("DTSTART;TZID=Custom:20240105T100000\r\n")), "Europe/Berlin");
}

// The name is quoted in the event, so an outcome that still has its quotes proves the parameter
// was not rewritten. The event lies in the year 1500, before the 1601 start of the blocks the
// tests pass in.
std::string utc_calendar(const std::string& blocks, const std::string& tzid = "Custom UTC") {
    return "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:" + tzid + "\r\n" + blocks +
           "END:VTIMEZONE\r\nBEGIN:VEVENT\r\nUID:1\r\nDTSTART;TZID=\"" + tzid +
           "\":15000101T000000\r\n"
           "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST(ResolveEmbeddedTimeZones, RecognisesUtcEquivalentDefinitions) {
    const std::string standard =
        "BEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nTZOFFSETFROM:+0000\r\nTZOFFSETTO:+0000\r\nTZNAME:UTC\r\n"
        "END:STANDARD\r\n";
    const std::string daylight =
        "BEGIN:DAYLIGHT\r\nDTSTART:16010101T000000\r\nTZOFFSETFROM:+0000\r\nTZOFFSETTO:+0000\r\nEND:DAYLIGHT\r\n";
    EXPECT_EQ(resolved_tzid(utc_calendar(standard)), "Etc/UTC");
    EXPECT_EQ(resolved_tzid(utc_calendar(standard + daylight)), "Etc/UTC");
    // With no blocks the definition says nothing about any offset, so the parameter keeps its name
    // and its quotes.
    EXPECT_EQ(resolved_tzid(utc_calendar("")), "\"Custom UTC\"");
    // Not the UTC shape, but UTC all the same by what the blocks say.
    EXPECT_EQ(resolved_tzid(utc_calendar(standard + standard)), "Etc/UTC");
    std::string with_rule = standard;
    // Inserting before TZNAME keeps the rule inside the STANDARD block. Repeating a change from
    // +0000 to +0000 each year still describes UTC.
    with_rule.insert(with_rule.find("TZNAME"), "RRULE:FREQ=YEARLY\r\n");
    EXPECT_EQ(resolved_tzid(utc_calendar(with_rule)), "Etc/UTC");
    // A definition one hour east from 1601 on; the event's year 1500 is before that, at the offset before it.
    std::string offset = standard;
    // The search text matches TZOFFSETTO but not TZOFFSETFROM, so the offset before 1601 stays at
    // zero.
    offset.replace(offset.find("TO:+0000"), 8, "TO:+0100");
    EXPECT_EQ(resolved_tzid(utc_calendar(offset)), "Etc/UTC");
    std::string unreadable = standard;
    // The offset +01 lacks its minutes. It is not guessed at, and the definition stays unresolved
    // without a failure.
    unreadable.replace(unreadable.find("TO:+0000"), 8, "TO:+01");
    EXPECT_EQ(resolved_tzid(utc_calendar(unreadable)), "\"Custom UTC\"");
}

TEST(ResolveEmbeddedTimeZones, KnownZoneNamesWinOverTheirDefinitions) {
    // Whatever the definition says, a Windows or IANA name is resolved by name later.
    const std::string standard =
        "BEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nTZOFFSETFROM:+0000\r\nTZOFFSETTO:+0000\r\nEND:STANDARD\r\n";
    // The definition describes UTC, yet the parameter is unchanged. Were the definition to win, a
    // Berlin event would move by its whole offset.
    EXPECT_EQ(resolved_tzid(utc_calendar(standard, "W. Europe Standard Time")), "\"W. Europe Standard Time\"");
    std::string twice = utc_calendar(standard, "Europe/Berlin");
    // The copy of the definition is taken before the insertion changes the string, and it goes in
    // just before the event.
    twice.insert(twice.find("BEGIN:VEVENT"), twice.substr(twice.find("BEGIN:VTIMEZONE"),
                                                          twice.find("BEGIN:VEVENT") - twice.find("BEGIN:VTIMEZONE")));
    // Two definitions of a known name are no failure, as neither of them is used.
    EXPECT_EQ(resolved_tzid(twice), "\"Europe/Berlin\"");
}

TEST(ResolveEmbeddedTimeZones, RefusesDuplicateInventedDefinitions) {
    Definition central;
    std::string text = central.text("DTSTART;TZID=Custom:20240105T100000\r\n");
    std::string block =
        text.substr(text.find("BEGIN:VTIMEZONE"), text.find("BEGIN:VEVENT") - text.find("BEGIN:VTIMEZONE"));
    // The two definitions are identical and are refused all the same: for an invented name the
    // definition is the sole source of the zone, so it must be there once.
    text.insert(text.find("BEGIN:VEVENT"), block);
    EXPECT_EQ(resolved_tzid(text), "Protocol: Duplicate embedded calendar timezone");
}

TEST(ResolveEmbeddedTimeZones, RewritesOnlyEventsAndTheirSubComponents) {
    Definition central;
    // The second property has a TZID parameter with no value, which the resolver must pass over.
    // The alarm puts a zoned value one level below the event.
    std::string text = central.text(
        "DTSTART;TZID=Custom:20240105T100000\r\nX-FOO;TZID:1\r\n"
        "BEGIN:VALARM\r\nX-WHEN;TZID=Custom:20240105T090000\r\nEND:VALARM\r\n");
    // The to-do goes after the event, so the components are the definition at 0, the event at 1
    // and the to-do at 2.
    text.insert(text.find("END:VCALENDAR"), "BEGIN:VTODO\r\nDUE;TZID=Custom:20240105T100000\r\nEND:VTODO\r\n");
    auto parsed = parse_components(text, {});
    ASSERT_TRUE(parsed.has_value());
    auto& below = parsed->at(0).components;
    ASSERT_TRUE(resolve_embedded_time_zones(below).has_value());
    const Component& event = below[1];
    EXPECT_EQ(event.properties[1].parameters[0].value, "Europe/Berlin");
    // The parameter without a value stays empty and does not receive a zone name.
    EXPECT_FALSE(event.properties[2].parameters[0].value.has_value());
    EXPECT_EQ(event.components[0].properties[0].parameters[0].value, "Europe/Berlin");
    // The to-do uses the same invented name but keeps it, because the rewriting is limited to
    // events and what they contain.
    EXPECT_EQ(below[2].properties[0].parameters[0].value, "Custom");
    // The definition keeps its own name as well, so parameters left alone, like the one in the
    // to-do, still point to it.
    EXPECT_EQ(below[0].properties[0].value, "Custom");
}

}  // namespace embedded_zones_test
}  // namespace quillpost::ical
