/*
 * Checks table by table how recurrence options become RRULE text, which options are refused, how
 * meeting links are read from or generated for text, and how a Drive server's requested wait is
 * parsed and remembered. Most tables pair an input with the exact text, number or error expected,
 * so a changed message or a reordered rule part fails here. The two registry tests depend on call
 * order instead, because taking a wait also removes it. Only the last test starts a Core; the
 * others call the functions directly.
 */
#include <gtest/gtest.h>

#include "calendar_support.hpp"
#include "drive/drive_retry.hpp"
#include "quillpost/core/meeting_links.hpp"
#include "quillpost/core/recurrence_options.hpp"

namespace quillpost::core::testing {
namespace calendar_options_test {

// Fields not passed here keep their defaults, and the tables rely on that: an untouched interval
// is written as INTERVAL=1. A malformed start is reported by at() as a test failure, and the test
// goes on with a default DateTime.
RecurrenceOptions options(std::string frequency, std::string_view start, std::optional<std::string> tz = {}) {
    RecurrenceOptions out;
    out.frequency = std::move(frequency);
    out.start = at(start);
    out.tz = std::move(tz);
    return out;
}

TEST(RecurrenceOptionsTest, RulesFromTheDialog) {
    struct Case {
        std::string name;
        RecurrenceOptions input;
        std::string rule;
    };
    // Takes the options by value, so a case changes its own copy and can be written as one
    // expression inside the table.
    auto with = [](RecurrenceOptions o, auto change) {
        change(o);
        return o;
    };
    // The day parts come from the start's local date, not its UTC date: 2025-01-14T23:30Z is 01:30
    // on the 15th in Cairo, giving BYMONTHDAY=15 and BYDAY=WE. A timed end covers its whole local
    // day and is written in UTC, so 23:59:59 in Cairo on 1 February becomes 21:59:59Z. In Santiago
    // 23:59:59 happens twice on 2024-04-06, at 02:59:59Z and again at 03:59:59Z once the clocks
    // have gone back; the later one is expected, so nothing on that day is cut off.
    const std::vector<Case> cases = {
        {"weekly on the start's weekday", options("Weekly", "2025-01-15T10:00:00Z"), "FREQ=WEEKLY;INTERVAL=1;BYDAY=WE"},
        {"weekdays sorted once",
         with(options("Weekly", "2025-01-15T10:00:00Z"),
              [](auto& o) {
                  // Days count from 1 for Monday to 7 for Sunday. The repeated 1 is dropped,
                  // leaving MO,SU.
                  o.weekdays = {7, 1, 1};
              }),
         "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO,SU"},
        {"monthly on the 31st", with(options("Monthly", "2025-01-31T10:00:00Z"), [](auto& o) { o.interval = 2; }),
         "FREQ=MONTHLY;BYMONTHDAY=31;INTERVAL=2"},
        {"yearly on 29 February", options("Yearly", "2024-02-29T10:00:00Z"),
         "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29;INTERVAL=1"},
        {"local day two hours ahead", options("Monthly", "2025-01-14T23:30:00Z", "Africa/Cairo"),
         "FREQ=MONTHLY;BYMONTHDAY=15;INTERVAL=1"},
        {"local weekday two hours ahead", options("Weekly", "2025-01-14T23:30:00Z", "Africa/Cairo"),
         "FREQ=WEEKLY;INTERVAL=1;BYDAY=WE"},
        {"count", with(options("Daily", "2025-01-15T10:00:00Z"), [](auto& o) { o.count = 10; }),
         "FREQ=DAILY;INTERVAL=1;COUNT=10"},
        {"all-day until its start",
         with(options("Weekly", "2025-01-15T00:00:00Z"),
              [](auto& o) {
                  o.all_day = true;
                  // An end on the start's own day is accepted, and for an all-day series UNTIL is
                  // a bare date with no time or zone.
                  o.until_date = "2025-01-15";
              }),
         "FREQ=WEEKLY;INTERVAL=1;BYDAY=WE;UNTIL=20250115"},
        {"timed until in a zone",
         with(options("Daily", "2025-01-15T08:00:00Z", "Africa/Cairo"), [](auto& o) { o.until_date = "2025-02-01"; }),
         "FREQ=DAILY;INTERVAL=1;UNTIL=20250201T215959Z"},
        {"until on the day summer time ends takes the later 23:59:59",
         with(options("Daily", "2024-03-01T12:00:00Z", "America/Santiago"),
              [](auto& o) { o.until_date = "2024-04-06"; }),
         "FREQ=DAILY;INTERVAL=1;UNTIL=20240407T035959Z"},
    };
    for (const Case& c : cases) {
        auto rule = recurrence_from_options(c.input);
        // Stops the test before a failed result is dereferenced below, so the cases after it do
        // not run.
        ASSERT_TRUE(rule) << c.name << ": " << rule.error().message;
        EXPECT_EQ(rule->rrule, std::optional<std::string>(c.rule)) << c.name;
        EXPECT_TRUE(rule->rdates.empty() && rule->exdates.empty());
    }
}

TEST(RecurrenceOptionsTest, Refusals) {
    struct Case {
        std::string name;
        std::function<void(RecurrenceOptions&)> change;
        std::string message;
    };
    const std::string range = "Invalid recurrence interval, days or end range";
    // The base frequency is Daily, yet weekday 8 expects the range message and not the one about
    // weekly recurrence, so ranges have to be checked before the frequency is matched with the
    // weekdays. Eight weekdays are refused by their number, although they hold only seven
    // different days.
    const std::vector<Case> cases = {
        {"count 0", [](auto& o) { o.count = 0; }, range},
        {"count 1001", [](auto& o) { o.count = 1001; }, range},
        {"interval 0", [](auto& o) { o.interval = 0; }, range},
        {"interval 366", [](auto& o) { o.interval = 366; }, range},
        {"weekday 8", [](auto& o) { o.weekdays = {8}; }, range},
        {"eight weekdays", [](auto& o) { o.weekdays = {1, 2, 3, 4, 5, 6, 7, 1}; }, range},
        {"count and end",
         [](auto& o) {
             // Both values are acceptable alone; it is the pair that is refused.
             o.count = 3;
             o.until_date = "2025-03-01";
         },
         range},
        {"unknown zone", [](auto& o) { o.tz = "Mars/Olympus"; }, "Invalid recurrence time zone"},
        {"lower-case frequency", [](auto& o) { o.frequency = "daily"; }, "Choose a supported recurrence frequency"},
        {"weekdays when daily", [](auto& o) { o.weekdays = {1}; },
         "Weekdays can only be selected for weekly recurrence"},
        {"end not a date", [](auto& o) { o.until_date = "2025-02-30"; }, "Choose a valid recurrence end date"},
        {"end before start", [](auto& o) { o.until_date = "2025-01-14"; }, "Recurrence cannot end before it starts"},
        {"end of day skipped",
         [](auto& o) {
             // Samoa skipped 30 December 2011 when it moved across the date line, so that local
             // day has no 23:59:59 to turn into UTC.
             o.tz = "Pacific/Apia";
             o.start = at("2011-12-20T10:00:00Z");
             o.until_date = "2011-12-30";
         },
         "Invalid recurrence end date in this time zone"},
    };
    for (const Case& c : cases) {
        // Built afresh for each case, so one change cannot leak into the next.
        auto input = options("Daily", "2025-01-15T10:00:00Z");
        c.change(input);
        auto rule = recurrence_from_options(input);
        ASSERT_FALSE(rule) << c.name;
        // The extra parentheses keep the macro from splitting the braced initialiser at its
        // commas.
        EXPECT_EQ(rule.error(), (CoreError{"Protocol", contracts::UserText(c.message), false})) << c.name;
    }
    // The codes are not put in weekday order here, which would give MO, WE, SU.
    EXPECT_EQ(weekday_codes({1, 7, 3}), (std::vector<std::string>{"MO", "SU", "WE"}));
}

TEST(MeetingLinksTest, RecognisedLinks) {
    contracts::SeededRandom random(7);
    auto room = generate_meet_room_id(random);
    ASSERT_TRUE(room);
    ASSERT_TRUE(room->room_id);
    // Only the shape of the id is checked, 32 lower-case hex digits, not the value the seed leads
    // to.
    EXPECT_EQ(room->room_id->size(), 32u);
    EXPECT_EQ(room->room_id->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(room->url, "https://" + std::string(kMeetingServiceHost) + "/" + *room->room_id);
    EXPECT_EQ(room->provider, contracts::MeetProvider::Ruzuvir);

    // The surrounding bracket and comma are stripped, the host is lower-cased and an empty path
    // becomes "/".
    EXPECT_EQ(parse_meeting_url("(https://Meet.Example.org),"),
              std::optional<std::string>("https://meet.example.org/"));
    // Plain http, a user name with or without a password, and schemes other than https are all
    // refused.
    EXPECT_FALSE(parse_meeting_url("http://meet.example.org/x"));
    EXPECT_FALSE(parse_meeting_url("https://user:pw@meet.example.org/x"));
    EXPECT_FALSE(parse_meeting_url("https://user@meet.example.org/x"));
    EXPECT_FALSE(parse_meeting_url("mailto:a@b.example"));

    contracts::Event event;
    // This link is plain http and the location holds none, so the search goes on to the
    // description, where the closing bracket and comma are left off but the query is kept.
    event.meet = contracts::MeetLink{contracts::MeetProvider::Other, "http://old.example/x", {}};
    event.location = "Room 4";
    event.description = "Join at\t(https://video.example/room?id=1), thanks";
    EXPECT_EQ(event_meeting_url(event), std::optional<std::string>("https://video.example/room?id=1"));
    // With links in both fields, the location wins over the description.
    event.location = "Online: https://loc.example/a";
    EXPECT_EQ(event_meeting_url(event), std::optional<std::string>("https://loc.example/a"));
}

TEST(MeetingLinksTest, LinksFromFreeText) {
    contracts::SeededRandom random(1);
    struct Case {
        std::string text;
        std::optional<std::string> url;  // "new" for a generated room
        std::optional<contracts::MeetProvider> provider;
    };
    const std::string host(kMeetingServiceHost);
    // Mixes upper and lower case on purpose: such an id still counts as a Ruzuvir room and its
    // case is kept. One character fewer, or a further path segment, makes the link Other.
    const std::string room32 = "0123456789abcdefABCDEF0123456789";
    const std::vector<Case> cases = {
        {"Lunch with Bo at noon", std::nullopt, std::nullopt},
        {"Call via https://video.example/r/1?). ok", "https://video.example/r/1", contracts::MeetProvider::Other},
        {"See https://video.example/r/ and https://video.example/r/", "https://video.example/r/",
         contracts::MeetProvider::Other},
        {"Join https://" + host + "/" + room32, "https://" + host + "/" + room32, contracts::MeetProvider::Ruzuvir},
        {"Join https://" + host + "/" + room32.substr(1), "https://" + host + "/" + room32.substr(1),
         contracts::MeetProvider::Other},
        {"Join https://" + host + "/" + room32 + "/x", "https://" + host + "/" + room32 + "/x",
         contracts::MeetProvider::Other},
        {"Plan a call with video link tomorrow", "new", contracts::MeetProvider::Ruzuvir},
        {"Plan a call without video link tomorrow", std::nullopt, std::nullopt},
        {"Maak een afspraak met vergaderlink", "new", contracts::MeetProvider::Ruzuvir},
        {"Afspraak, geen vergaderlink, met koffie", std::nullopt, std::nullopt},
        {"A video link for the review", std::nullopt, std::nullopt},
        {"Send the address and the meeting link", "new", contracts::MeetProvider::Ruzuvir},
    };
    for (const Case& c : cases) {
        auto link = meeting_link_from_text(c.text, random);
        ASSERT_TRUE(link) << c.text;
        // The result has two layers: an error for ambiguous text, and an empty optional when no
        // link is wanted. This check also guards the dereferences below.
        ASSERT_EQ(link->has_value(), c.url.has_value()) << c.text;
        if (!c.url) continue;
        EXPECT_EQ((*link)->provider, *c.provider) << c.text;
        if (*c.url == "new") {
            // A generated id depends on how many earlier cases drew from the same random source,
            // so only the prefix is compared.
            EXPECT_TRUE((*link)->url.starts_with("https://" + host + "/")) << c.text;
        } else {
            EXPECT_EQ((*link)->url, *c.url) << c.text;
        }
    }
    // Two different links are an error, while the same link written twice in the table above
    // counts as one.
    auto two = meeting_link_from_text("https://a.example/1 or https://b.example/2", random);
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message, "Include only the meeting link you want in the appointment");
}

TEST(DriveRetryAfterTest, RecordedWaitsAreTakenOnce) {
    DriveRetryAfter registry;
    // 60 seconds is the answer when nothing is recorded for the account.
    EXPECT_EQ(registry.take(LocalId(1)), 60u);
    registry.record(LocalId(1), *drive_retry_after_of(429, "120"));
    registry.record(LocalId(2), 3);
    EXPECT_EQ(registry.take(LocalId(1)), 120u);
    EXPECT_EQ(registry.take(LocalId(1)), 60u);
    // Short waits are raised to 5 seconds and, further down, 86400 is cut to 3600.
    EXPECT_EQ(registry.take(LocalId(2)), 5u);
    registry.record(LocalId(3), 86400);
    registry.record(LocalId(3), 30);
    // The latest record replaces the earlier one; keeping the longer wait would give 3600.
    EXPECT_EQ(registry.take(LocalId(3)), 30u);
    registry.record(LocalId(3), 86400);
    EXPECT_EQ(registry.take(LocalId(3)), 3600u);

    struct Case {
        int status;
        std::optional<std::string> header;
        std::optional<std::uint64_t> seconds;
    };
    // Only 429 and 503 yield a wait, and only from a whole number of seconds. Zero passes through
    // unchanged, since the limits belong to the registry. The date form, a trailing space, and
    // twenty nines, which overflow 64 bits, give nothing.
    for (const Case& c : std::vector<Case>{{503, "+30", 30},
                                           {429, "0", 0},
                                           {429, "", std::nullopt},
                                           {429, "-5", std::nullopt},
                                           {429, "12 ", std::nullopt},
                                           {429, "1.5", std::nullopt},
                                           {429, "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
                                           {429, "99999999999999999999", std::nullopt},
                                           {429, std::nullopt, std::nullopt},
                                           {500, "30", std::nullopt}}) {
        EXPECT_EQ(drive_retry_after_of(c.status, c.header), c.seconds) << c.status << " " << c.header.value_or("-");
    }
    EXPECT_EQ(discovery_not_found_error(),
              (CoreError{"DiscoveryNotFound",
                         "Account settings could not be detected. Enter the incoming and outgoing server hostnames "
                         "below.",
                         true}));
}

TEST(DriveRetryAfterTest, OneRegistryPerCore) {
    CoreFixture f;
    Core& core = f.started();
    // Copied before anything is recorded, so the 42 can reach it only through a registry shared by
    // both. Taking it through the copy leaves the original with the default 60.
    const Core copy = core;
    record_drive_retry_after(core, LocalId(4), 42);
    EXPECT_EQ(take_drive_retry_after(copy, LocalId(4)), 42u);
    EXPECT_EQ(take_drive_retry_after(core, LocalId(4)), 60u);
}

}  // namespace calendar_options_test
}  // namespace quillpost::core::testing
