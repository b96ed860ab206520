// The VTIMEZONE the event writer adds for its zone, read by an independent reader (libical) and by our own reader
// of definitions: both must give the instants the database gives, over the event's span and for a series that runs
// on, far into the years after the zone file's last listed change.

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../src/described_zone.hpp"
#include "quillpost/ical/content_line.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/ical/recurrence.hpp"
#include "quillpost/ical/write.hpp"
#include "test_support.hpp"

namespace quillpost::ical {
namespace zone_definition_test {

using testing::failure_of;
using testing::utc;

// The starts libical gives the first VEVENT in [from, to), with the zone its DTSTART names looked up in the
// resource's own VTIMEZONEs.
std::vector<std::int64_t> libical_starts(const std::string& text, const Instant& from, const Instant& to) {
    std::vector<std::int64_t> starts;
    icalcomponent* root = icalparser_parse_string(text.c_str());
    if (root == nullptr) {
        ADD_FAILURE() << "libical cannot read " << text;
        return starts;
    }
    icalcomponent* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
    icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    icalparameter* tzid = icalproperty_get_first_parameter(dtstart, ICAL_TZID_PARAMETER);
    EXPECT_NE(tzid, nullptr);
    if (tzid != nullptr) {
        EXPECT_NE(icalcomponent_get_timezone(root, icalparameter_get_tzid(tzid)), nullptr);
    }
    struct Found {
        std::vector<std::int64_t>* starts;
        std::int64_t from;
        std::int64_t to;
    } found{&starts, from.unix_seconds(), to.unix_seconds()};
    icaltimezone* utc_zone = icaltimezone_get_utc_timezone();
    icalcomponent_foreach_recurrence(
        event, icaltime_from_timet_with_zone(static_cast<time_t>(from.unix_seconds()), 0, utc_zone),
        icaltime_from_timet_with_zone(static_cast<time_t>(to.unix_seconds()), 0, utc_zone),
        [](icalcomponent*, struct icaltime_span* span, void* data) {
            auto* window = static_cast<Found*>(data);
            if (span->start >= window->from && span->start < window->to) window->starts->push_back(span->start);
        },
        &found);
    icalcomponent_free(root);
    std::ranges::sort(starts);
    return starts;
}

std::vector<std::int64_t> our_starts(const NormalizedCalendar& calendar, const Instant& from, const Instant& to) {
    auto occurrences = expand_recurrence(calendar, from, to, 65535);
    EXPECT_TRUE(occurrences.has_value()) << failure_of(occurrences);
    std::vector<std::int64_t> starts;
    if (!occurrences) return starts;
    for (const EventOccurrence& o : *occurrences) {
        if (!(o.start < from)) starts.push_back(o.start.unix_seconds());
    }
    return starts;
}

struct ZoneCase {
    const char* zone;
    Instant start;
    const char* rule;  // none: a single event
    std::vector<std::pair<Instant, Instant>> windows;
};

TEST(ZoneDefinition, WrittenEventsReadToTheSameInstantsElsewhere) {
    const ZoneCase cases[] = {
        {"America/New_York",
         utc(2024, 3, 1, 14),
         "FREQ=DAILY",
         {{utc(2024, 3, 1), utc(2024, 12, 1)}, {utc(2045, 3, 1), utc(2045, 11, 30)}}},
        {"Australia/Lord_Howe", utc(2024, 10, 5, 16, 30), nullptr, {{utc(2024, 10, 1), utc(2024, 10, 10)}}},
        {"Australia/Lord_Howe",
         utc(2024, 9, 1, 1),
         "FREQ=WEEKLY;UNTIL=20260101T000000Z",
         {{utc(2024, 9, 1), utc(2026, 2, 1)}}},
        {"Europe/Dublin", utc(2023, 12, 4, 9), "FREQ=WEEKLY", {{utc(2023, 12, 1), utc(2025, 12, 1)}}},
        {"Asia/Jerusalem",
         utc(2024, 1, 12, 6),
         "FREQ=DAILY;BYDAY=FR,SU",
         {{utc(2024, 1, 1), utc(2025, 12, 31)}, {utc(2041, 3, 1), utc(2041, 11, 1)}}},
        {"America/Nuuk", utc(2024, 1, 6, 12), "FREQ=DAILY", {{utc(2024, 3, 20), utc(2024, 11, 5)}}},
        {"America/Santiago",
         utc(2024, 1, 3, 13),
         "FREQ=DAILY",
         {{utc(2024, 3, 25), utc(2024, 9, 15)}, {utc(2050, 3, 25), utc(2050, 9, 15)}}},
        {"Asia/Kolkata", utc(2024, 1, 3, 3, 30), "FREQ=MONTHLY", {{utc(2024, 1, 1), utc(2030, 1, 1)}}},
        {"Pacific/Chatham", utc(2024, 1, 3, 3), "FREQ=DAILY", {{utc(2024, 3, 25), utc(2024, 10, 5)}}},
        {"Australia/Sydney", utc(2040, 1, 14, 23), nullptr, {{utc(2040, 1, 1), utc(2040, 2, 1)}}},
        // Series that end past 2038-01-19, where seconds no longer fit 32 bits: the zone's changes are written up to
        // the end, listed ones (Casablanca's, one by one to 2087) as well as yearly rules.
        {"Africa/Casablanca",
         utc(2030, 1, 7, 9),
         "FREQ=WEEKLY;UNTIL=20400101T000000Z",
         {{utc(2030, 1, 1), utc(2031, 1, 1)}, {utc(2039, 1, 1), utc(2040, 1, 1)}}},
        {"Africa/Casablanca",
         utc(2025, 1, 6, 9),
         "FREQ=MONTHLY;UNTIL=20380118T000000Z",
         {{utc(2037, 1, 1), utc(2038, 1, 19)}}},
        {"America/New_York",
         utc(2024, 3, 1, 14),
         "FREQ=MONTHLY;UNTIL=22000101T000000Z",
         {{utc(2120, 1, 1), utc(2121, 1, 1)}, {utc(2199, 1, 1), utc(2200, 1, 1)}}},
        {"Africa/Casablanca",
         utc(2024, 1, 8, 9),
         "FREQ=MONTHLY;UNTIL=22000101T000000Z",
         {{utc(2086, 1, 1), utc(2088, 1, 1)}, {utc(2199, 1, 1), utc(2200, 1, 1)}}},
    };
    for (const ZoneCase& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + (c.rule ? std::string(" ") + c.rule : ""));
        EventContent content;
        content.uid = "zone";
        content.title = "Meeting";
        content.start = c.start;
        content.end = Instant::from_unix(c.start.unix_seconds() + 1800);
        content.tz = c.zone;
        if (c.rule) content.recurrence = contracts::Recurrence{c.rule, {}, {}};
        auto text = write_event_ical(content, utc(2024, 1, 1));
        ASSERT_TRUE(text.has_value()) << failure_of(text);
        ASSERT_NE(text->find("BEGIN:VTIMEZONE\r\nTZID:" + std::string(c.zone) + "\r\n"), std::string::npos) << *text;
        auto calendar = normalize_event_ical(*text, Zone::utc());
        ASSERT_TRUE(calendar.has_value()) << failure_of(calendar);
        for (const auto& [from, to] : c.windows) {
            std::vector<std::int64_t> ours = our_starts(*calendar, from, to);
            EXPECT_FALSE(ours.empty());
            std::vector<std::int64_t> theirs = libical_starts(*text, from, to);
            EXPECT_EQ(theirs, ours) << *text;
        }
        // A series that runs on: our reader of definitions finds the database's offsets in it for decades (it
        // compares whole years, from the first one the definition covers entirely).
        if (!c.rule || std::string_view(c.rule).find("UNTIL") != std::string_view::npos) continue;
        auto parsed = parse_components(*text, {});
        ASSERT_TRUE(parsed.has_value());
        const Component& vtimezone = parsed->front().components.front();
        ASSERT_EQ(vtimezone.name, "VTIMEZONE");
        int first_year = c.start.civil().year + 1;
        EXPECT_EQ(zone_described_by(vtimezone, first_year, first_year + 30), std::optional<std::string>(c.zone))
            << *text;
    }
}

TEST(ZoneDefinition, EventsWithoutZoneCarryNone) {
    EventContent content;
    content.uid = "utc";
    content.title = "Call";
    content.start = utc(2024, 6, 3, 7);
    content.end = utc(2024, 6, 3, 8);
    for (bool all_day : {false, true}) {
        content.all_day = all_day;
        if (all_day) content.end = utc(2024, 6, 4);
        if (all_day) content.start = utc(2024, 6, 3);
        auto text = write_event_ical(content, utc(2024, 1, 1));
        ASSERT_TRUE(text.has_value()) << failure_of(text);
        EXPECT_EQ(text->find("VTIMEZONE"), std::string::npos);
    }
}

}  // namespace zone_definition_test
}  // namespace quillpost::ical
