/*
 * Pins how free English and Dutch text is read as time zones, dates and times, and how a written
 * date-time is placed in a zone. The default zone and the current day are passed in as arguments,
 * so no result depends on the clock or settings of the machine. Many cases stand in pairs on
 * either side of a rule, one accepted and a near neighbour refused.
 */
#include <gtest/gtest.h>

#include "quillpost/ai/assistant_phrases.hpp"

namespace quillpost::ai {
namespace assistant_phrases_test {

using contracts::CalendarDate;

// The result is dereferenced unchecked, so pass only days that exist; impossible days are tested
// as text instead.
CalendarDate ymd(std::int32_t y, unsigned m, unsigned d) {
    return *CalendarDate::from_ymd(y, m, d);
}

// The name must be a known zone, for the same reason.
ical::Zone zone(std::string_view name) {
    return *ical::Zone::find(name);
}

TEST(AssistantPhrases, TimeZone) {
    const auto amsterdam = zone("Europe/Amsterdam");
    // Three outcomes are told apart: the zone the text names, the default Amsterdam when it names
    // none, and "none" when it speaks of a zone that cannot be used.
    const auto name_of = [&](std::string_view text) -> std::string {
        const auto found = find_time_zone_phrase(text, amsterdam);
        return found ? std::string(found->name()) : "none";
    };
    EXPECT_EQ(name_of("Plan it in UTC"), "UTC");
    EXPECT_EQ(name_of("Plan it at 10 (gmt)"), "UTC");
    EXPECT_EQ(name_of("Europe/Amsterdam: meet at 10 CET"), "none");
    EXPECT_EQ(name_of("meet at 10 cest"), "none");
    // An abbreviation such as PST spoils the whole text, even with a usable UTC beside it.
    EXPECT_EQ(name_of("meet at 10 PST, or UTC"), "none");
    EXPECT_EQ(name_of("Use America/New_York."), "America/New_York");
    // Of two usable zones the last one named wins, as this line and the next show in both orders.
    EXPECT_EQ(name_of("UTC first, then Asia/Tokyo"), "Asia/Tokyo");
    EXPECT_EQ(name_of("Asia/Tokyo, no: UTC"), "UTC");
    EXPECT_EQ(name_of("europe/amsterdam"), "Europe/Amsterdam");  // the default: no usable zone named
    EXPECT_EQ(name_of("in the europe/amsterdam time zone"), "none");
    EXPECT_EQ(name_of("in mijn tijdzone"), "none");
    EXPECT_EQ(name_of("Use Mars/Olympus timezone"), "none");
    // An unknown name does not block a good one that follows, while the same name beside the word
    // "timezone" gives no zone at all.
    EXPECT_EQ(name_of("Use Mars/Olympus or Europe/London"), "Europe/London");
    EXPECT_EQ(name_of("lunch tomorrow"), "Europe/Amsterdam");
    EXPECT_EQ(name_of("the utcx meeting"), "Europe/Amsterdam");
}

TEST(AssistantPhrases, DatePhrase) {
    // Cases without a year depend on this day: 3 March has passed and becomes 2026, while 10 and
    // 12 May stay in 2025. Two different days in one text give no date, but one day written
    // several ways does. Numeric dates put the day first, so 03/05/2025 is 3 May.
    const auto today = ymd(2025, 5, 10);
    struct Case {
        const char* text;
        std::optional<CalendarDate> expected;
    };
    const std::vector<Case> cases{
        {"tomorrow", ymd(2025, 5, 11)},
        {"morgen om 9 uur", ymd(2025, 5, 11)},
        {"overmorgen", ymd(2025, 5, 12)},
        {"the day after tomorrow", ymd(2025, 5, 12)},
        {"today", today},
        {"vandaag", today},
        {"today or tomorrow", std::nullopt},
        {"lunch with Anna", std::nullopt},
        {"on 3 maart", ymd(2026, 3, 3)},
        {"march 3", ymd(2026, 3, 3)},
        {"on 12 May", ymd(2025, 5, 12)},
        {"on 10 mei", today},
        {"3 maart 2024", ymd(2024, 3, 3)},
        {"3 maart 2025", ymd(2025, 3, 3)},
        {"2027 on 3 march", ymd(2027, 3, 3)},
        // A four-letter word is no year: a past day of this year means next year's.
        {"send the mail on 3 march", ymd(2026, 3, 3)},
        {"plan a call with Anna on 3 march", ymd(2026, 3, 3)},
        {"31 april", std::nullopt},
        {"29 february", std::nullopt},
        {"29 february 2028", ymd(2028, 2, 29)},
        {"5 mei en 6 mei", std::nullopt},
        {"2025-05-03", ymd(2025, 5, 3)},
        {"03-05-2025", ymd(2025, 5, 3)},
        {"03/05/2025", ymd(2025, 5, 3)},
        {"2025-05-03, 03-05-2025 or 03/05/2025", ymd(2025, 5, 3)},
        {"2025-05-03 or 2025-05-04", std::nullopt},
        {"2025-05-01T14:30", ymd(2025, 5, 1)},
        {"2025-13-01", std::nullopt},
        {"32 march", std::nullopt},
        {"3 marches", std::nullopt},
        {"tomorrow, 11 may", ymd(2025, 5, 11)},
    };
    for (const auto& c : cases) {
        const auto got = parse_date_phrase(c.text, today);
        // Presence is compared first, then the days as formatted text, so a failure shows readable
        // dates beside the phrase.
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (got && c.expected) {
            EXPECT_EQ(contracts::format_calendar_date(*got), contracts::format_calendar_date(*c.expected)) << c.text;
        }
    }
    // 29 February of a leap year, asked for after it passed, has no day in the next year.
    EXPECT_EQ(parse_date_phrase("29 february", ymd(2028, 3, 1)), std::nullopt);
}

TEST(AssistantPhrases, TimePhrases) {
    struct Case {
        const char* text;
        std::vector<TimeOfDay> expected;
    };
    // A bare number counts only with a cue such as "at" before it or "uur" after it, so "meet 9
    // people" gives nothing. A dot or colon between numbers is enough alone, which makes "1.5
    // hours" read as 1:05. Results keep the order of the text and its repeats.
    const std::vector<Case> cases{
        {"om 9 uur", {{9, 0}}},
        {"at 9", {{9, 0}}},
        {"9 uur", {{9, 0}}},
        {"9 U", {{9, 0}}},
        {"AT 9", {{9, 0}}},
        {"14.30", {{14, 30}}},
        {"14:30", {{14, 30}}},
        {"(14:30)", {{14, 30}}},
        {"25:00", {}},
        {"9:75", {}},
        {"meet 9 people", {}},
        {"1.5 hours", {{1, 5}}},
        {"at 24", {}},
        {"2025-05-01T14:30", {{14, 30}}},
        {"from 9:00 to 10:15, again 9:00", {{9, 0}, {10, 15}, {9, 0}}},
        {"at +9", {{9, 0}}},
        {"at 07", {{7, 0}}},
        {"at nine", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_time_phrases(c.text), c.expected) << c.text;
}

TEST(AssistantPhrases, LocalDateTime) {
    const auto amsterdam = zone("Europe/Amsterdam");
    // Skipped and repeated by the clock changes of 2025.
    EXPECT_EQ(resolve_local_date_time("2025-03-30T02:30:00+01:00", amsterdam), std::nullopt);
    // This wall time occurs twice that night, and the written +02:00 is not used to pick one of
    // them.
    EXPECT_EQ(resolve_local_date_time("2025-10-26T02:30:00+02:00", amsterdam), std::nullopt);
    // The written offset is not applied: the wall clock is placed in the zone.
    const auto summer = resolve_local_date_time("2025-06-01T10:00:00+05:00", amsterdam);
    ASSERT_TRUE(summer);
    // Amsterdam is two hours ahead of UTC in June, so 10:00 gives 08:00Z; applying the written
    // +05:00 would have given 05:00Z.
    EXPECT_EQ(contracts::format_rfc3339(*summer), "2025-06-01T08:00:00Z");
    EXPECT_EQ(resolve_local_date_time("2025-06-01T10:00:00Z", amsterdam), summer);
    // A space for the T, a small z and a fraction are accepted, and the half second is dropped.
    EXPECT_EQ(resolve_local_date_time("2025-06-01 10:00:00.5z", amsterdam), summer);
    const auto winter = resolve_local_date_time("2025-01-15t10:00:00-08:00", amsterdam);
    ASSERT_TRUE(winter);
    EXPECT_EQ(contracts::format_rfc3339(*winter), "2025-01-15T09:00:00Z");
    // 03:00 is the first wall time after the skipped hour, already at +02:00, hence 01:00Z.
    EXPECT_EQ(contracts::format_rfc3339(*resolve_local_date_time("2025-03-30T03:00:00Z", amsterdam)),
              "2025-03-30T01:00:00Z");
    // Seconds and an offset are required although the offset is not applied. An offset needs its
    // colon, a dot needs digits after it, and even one trailing space is refused.
    for (const char* unreadable : {"2025-06-01T10:00:00", "2025-06-01T10:00Z", "2025-06-31T10:00:00Z",
                                   "2025-06-01T24:00:00Z", "2025-06-01T10:00:00+0200", "2025-06-01T10:00:00Z ",
                                   "2025-06-01X10:00:00Z", "2025-06-01T10:00:00.Z", "tomorrow at 10"}) {
        EXPECT_EQ(resolve_local_date_time(unreadable, amsterdam), std::nullopt) << unreadable;
    }
}

}  // namespace assistant_phrases_test
}  // namespace quillpost::ai
