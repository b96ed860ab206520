/*
 * Checks how iCalendar dates and durations are read, added and written, comparing results with UTC
 * instants and failures with their full message. A date line is first parsed inside a small
 * component, so the date reader gets a property with its parameters. Durations are parsed into a
 * nominal form holding days, seconds and a zone, which is then added to a start; the exact form is
 * built by hand. The last test joins writer and reader: a written line has to give back the
 * instant it came from.
 */
#include "quillpost/ical/duration.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace quillpost::ical {
namespace duration_test {

using testing::failure_of;
using testing::utc;
using testing::zone;

// Wraps the line in a made-up component, since the parser takes whole components. value() throws
// if the parser refuses the text, so a malformed date used in a test must still be a well-formed
// content line.
Property property(const std::string& line) {
    auto parsed = parse_components("BEGIN:X\n" + line + "\nEND:X\n", {});
    return parsed.value()[0].properties.at(0);
}

// The fallback is the zone for values that carry neither a Z nor a TZID.
std::expected<Instant, ProviderError> read(const std::string& line, const Zone& fallback = Zone::utc()) {
    return parse_ical_date_time(property(line), fallback);
}

TEST(ParseIcalDateTime, ReadsTheThreeValueForms) {
    EXPECT_EQ(read("DTSTART;VALUE=DATE:20240312"), utc(2024, 3, 12));
    // A plain date means midnight in the fallback zone. Berlin is at +01:00 on this day, so
    // midnight is 23:00 UTC on 11 March.
    EXPECT_EQ(read("DTSTART:20240312", zone("Europe/Berlin")), utc(2024, 3, 11, 23));
    EXPECT_EQ(read("DTSTART:20240312T090000Z"), utc(2024, 3, 12, 9));
    // A UTC value never looks at its TZID, not even an unknown one.
    EXPECT_EQ(read("DTSTART;TZID=Nowhere/Else:20240312T090000Z"), utc(2024, 3, 12, 9));
    EXPECT_EQ(read("DTSTART:20240312T090000"), utc(2024, 3, 12, 9));
    // New York has been on summer time since 10 March 2024, so the offset is -04:00 and 09:00
    // becomes 13:00 UTC.
    EXPECT_EQ(read("DTSTART:20240312T090000", zone("America/New_York")), utc(2024, 3, 12, 13));
    EXPECT_EQ(read("DTSTART;TZID=Europe/Berlin:20240312T090000"), utc(2024, 3, 12, 8));
    // The quotes must come off and the Windows name must be mapped to an IANA zone before the
    // lookup can succeed.
    EXPECT_EQ(read("DTSTART;TZID=\"W. Europe Standard Time\":20240312T090000"), utc(2024, 3, 12, 8));
    EXPECT_EQ(read("DTSTART;TZID=Asia/Calcutta:20240312T090000"), utc(2024, 3, 12, 3, 30));
    // TZID applies to a plain date too, even without VALUE=DATE: midnight in Berlin is 23:00 UTC
    // the day before.
    EXPECT_EQ(read("RDATE;TZID=Europe/Berlin:20240312"), utc(2024, 3, 11, 23));
}

TEST(ParseIcalDateTime, RefusesMalformedValues) {
    // The messages show the order of the checks. Values of 8 bytes, 15 bytes, or 16 bytes ending
    // in Z get past the first one, then the date or the time is refused. So 20240312T09000ZZ, with
    // 16 bytes, fails as a timestamp, while 20240312T090000ZZ, with 17, fails on its shape. Zone
    // names must match in case, and path-like names are refused as unknown zones.
    const std::pair<const char*, const char*> cases[] = {
        {"DTSTART:20240312T090000X", "Protocol: Invalid iCalendar date or timestamp"},
        {"DTSTART:20240312T0900", "Protocol: Invalid iCalendar date or timestamp"},
        {"DTSTART:20240312T090000ZZ", "Protocol: Invalid iCalendar date or timestamp"},
        {"DTSTART:2024031\xC3\xA9", "Protocol: Invalid iCalendar date or timestamp"},
        {"DTSTART:", "Protocol: Invalid iCalendar date or timestamp"},
        {"DTSTART:2024031X", "Protocol: Invalid iCalendar date"},
        {"DTSTART:20230229", "Protocol: Invalid iCalendar date"},
        {"DTSTART:20240312T250000", "Protocol: Invalid iCalendar timestamp"},
        {"DTSTART:20240312T086000Z", "Protocol: Invalid iCalendar timestamp"},
        {"DTSTART:20240312 090000", "Protocol: Invalid iCalendar timestamp"},
        {"DTSTART:20240312T09000ZZ", "Protocol: Invalid iCalendar timestamp"},
        {"DTSTART:20240312T09000Z", "Protocol: Invalid iCalendar timestamp"},
        {"DTSTART;TZID=Mars/Olympus:20240312T090000", "Protocol: Unsupported iCalendar timezone"},
        {"DTSTART;TZID=europe/berlin:20240312T090000", "Protocol: Unsupported iCalendar timezone"},
        {"DTSTART;TZID=../../etc/passwd:20240312T090000", "Protocol: Unsupported iCalendar timezone"},
        {"DTSTART;TZID=localtime:20240312T090000", "Protocol: Unsupported iCalendar timezone"},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(failure_of(read(line)), expected) << line;
}

TEST(ParseIcalDateTime, HandlesDaylightSavingGapsAndOverlaps) {
    // Berlin springs forward at 02:00 on 31 March 2024 and falls back at 03:00 on 27 October 2024. A skipped time
    // is read with the offset before the gap: 02:30 is 03:30 summer time.
    EXPECT_EQ(read("DTSTART;TZID=Europe/Berlin:20240331T023000"), utc(2024, 3, 31, 1, 30));
    // The gap rule is the same when the zone comes from the fallback: 02:30 less the earlier
    // offset of one hour is 01:30 UTC.
    EXPECT_EQ(read("DTSTART:20240331T023000", zone("Europe/Berlin")), utc(2024, 3, 31, 1, 30));
    // The example of RFC 5545 section 3.3.5.
    EXPECT_EQ(read("DTSTART;TZID=America/New_York:20070311T023000"), utc(2007, 3, 11, 7, 30));
    // 01:30 occurs twice on this night. The first is at -04:00, giving 05:30 UTC; the second would
    // be 06:30.
    EXPECT_EQ(read("DTSTART;TZID=America/New_York:20071104T013000"), utc(2007, 11, 4, 5, 30));
    // 03:00 is the first wall-clock time after the gap and already has the offset +02:00.
    EXPECT_EQ(read("DTSTART;TZID=Europe/Berlin:20240331T030000"), utc(2024, 3, 31, 1));
    // The repeated hour is read as its first, summer-time, occurrence.
    EXPECT_EQ(read("DTSTART;TZID=Europe/Berlin:20241027T023000"), utc(2024, 10, 27, 0, 30));
    EXPECT_EQ(read("DTSTART:20241103T013000", zone("America/New_York")), utc(2024, 11, 3, 5, 30));
}

// Returns a copy, so the result outlives a temporary argument. It throws if parsing failed or if
// the duration is of another kind, so callers that expect a failure must not use it.
NominalDuration nominal(const std::expected<EventDuration, ProviderError>& parsed) {
    return std::get<NominalDuration>(parsed.value());
}

TEST(ParseEventDuration, ReadsNominalDurations) {
    struct Case {
        const char* text;
        std::int64_t days;
        std::int64_t seconds;
    };
    // Weeks become days, while hours, minutes and seconds are summed: P1DT2H3M4S gives 1 day and
    // 7200 + 180 + 4 = 7384 seconds. Units may be skipped, as in PT1H30S. P0D stands here as the
    // zero case, which the loop expects to be refused.
    const Case cases[] = {
        {"P1D", 1, 0},        {"+P2W", 14, 0},  {"PT15M", 0, 900},  {"P1DT2H3M4S", 1, 7384},
        {"PT1H30S", 0, 3630}, {"P0DT1S", 0, 1}, {"PT90M", 0, 5400}, {"P0D", 0, 0},
    };
    for (const Case& c : cases) {
        auto parsed = parse_event_duration(c.text, zone("Europe/Berlin"), false);
        if (c.days == 0 && c.seconds == 0) {
            EXPECT_EQ(failure_of(parsed), "Protocol: Event duration must be positive");
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(nominal(parsed).days, c.days) << c.text;
        EXPECT_EQ(nominal(parsed).seconds, c.seconds) << c.text;
        // The duration keeps the zone it was parsed with, because adding days later needs that
        // zone's wall clock.
        EXPECT_EQ(nominal(parsed).zone, zone("Europe/Berlin"));
    }
}

TEST(ParseEventDuration, RefusesWhatTheModelCannotHold) {
    // A bare P counts as a zero duration, so it fails as not positive, but a T with nothing after
    // it is malformed. Weeks cannot be mixed with other units, and units must be in order and
    // appear once. Overflow has two sources: the twenty-digit day count does not fit 64 bits,
    // while the largest 64-bit number of weeks fits until it is multiplied by 7.
    const std::pair<const char*, const char*> cases[] = {
        {"PT0S", "Protocol: Event duration must be positive"},
        {"P", "Protocol: Event duration must be positive"},
        {"+P", "Protocol: Event duration must be positive"},
        {"P0W", "Protocol: Event duration must be positive"},
        {"-PT1H", "Protocol: Invalid event duration"},
        {"+", "Protocol: Invalid event duration"},
        {"", "Protocol: Invalid event duration"},
        {"P1W2D", "Protocol: Invalid event duration"},
        {"P2D1W", "Protocol: Invalid event duration"},
        {"PT1W", "Protocol: Invalid event duration"},
        {"P1Y", "Protocol: Invalid event duration"},
        {"P1M", "Protocol: Invalid event duration"},
        {"PT", "Protocol: Invalid event duration"},
        {"P1DT", "Protocol: Invalid event duration"},
        {"PT1HT1M", "Protocol: Invalid event duration"},
        {"PT1S2M", "Protocol: Invalid event duration"},
        {"PT1H1H", "Protocol: Invalid event duration"},
        {"P1D1D", "Protocol: Invalid event duration"},
        {"PT1.5S", "Protocol: Invalid event duration"},
        {"PT-1S", "Protocol: Invalid event duration"},
        {"PD", "Protocol: Invalid event duration"},
        {"P1", "Protocol: Invalid event duration"},
        {"pt1h", "Protocol: Invalid event duration"},
        {"PT1H\xC2\xA0", "Protocol: Invalid event duration"},
        {"P99999999999999999999D", "Protocol: Event duration overflow"},
        {"P9223372036854775807W", "Protocol: Event duration overflow"},
        {"PT9223372036854775807H", "Protocol: Event duration overflow"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(failure_of(parse_event_duration(text, Zone::utc(), false)), expected) << text;
    }
    // With the last argument true a time part is refused even if it adds up to a whole day, so
    // PT24H fails where P1D passes.
    EXPECT_EQ(failure_of(parse_event_duration("PT24H", Zone::utc(), true)), "Protocol: Invalid event duration");
    EXPECT_EQ(nominal(parse_event_duration("P1D", Zone::utc(), true)).days, 1);
}

TEST(AddEventDuration, NominalDaysKeepTheWallClockAcrossDaylightSaving) {
    Zone berlin = zone("Europe/Berlin");
    Instant start = utc(2024, 3, 30, 9);  // 10:00 in Berlin, the day before summer time
    auto one_day = parse_event_duration("P1D", berlin, false).value();
    // One nominal day leads to 10:00 in Berlin again. The offset is now +02:00, so this is 08:00
    // UTC and only 23 hours have passed.
    EXPECT_EQ(add_event_duration(start, one_day), utc(2024, 3, 31, 8));
    // An exact duration counts elapsed seconds: 86400 of them end at 09:00 UTC, which is 11:00 in
    // Berlin.
    EXPECT_EQ(add_event_duration(start, ExactDuration{86400, 0}), utc(2024, 3, 31, 9));
    // The day moves along the wall clock to 08:00 UTC, and the two hours are then elapsed time,
    // ending at 10:00 UTC.
    EXPECT_EQ(add_event_duration(start, parse_event_duration("P1DT2H", berlin, false).value()), utc(2024, 3, 31, 10));
    // The days land in the gap: 02:30 does not exist on 31 March and is read as 03:30 summer time.
    EXPECT_EQ(add_event_duration(utc(2024, 3, 30, 1, 30), one_day), utc(2024, 3, 31, 1, 30));
    // Landing in the repeated hour takes its first occurrence.
    EXPECT_EQ(add_event_duration(utc(2024, 10, 26, 0, 30), one_day), utc(2024, 10, 27, 0, 30));
    // The nanoseconds must carry into the seconds: 10.6 s plus 1.5 s is 12.1 s.
    EXPECT_EQ(add_event_duration(Instant::from_unix(10, 600'000'000), ExactDuration{1, 500'000'000}),
              Instant::from_unix(12, 100'000'000));
}

TEST(AddEventDuration, RefusesResultsBeyondTheRepresentableDates) {
    Instant start = utc(2024, 1, 1);
    // Which message appears depends on what runs out. This day count leads past the last date.
    EXPECT_EQ(failure_of(add_event_duration(start, NominalDuration{9'999'999'999, 0, Zone::utc()})),
              "Protocol: Event date overflow");
    // INT64_MAX seconds cannot be added to a start after 1970 within 64 bits, so the arithmetic
    // itself fails.
    EXPECT_EQ(failure_of(add_event_duration(start, NominalDuration{0, INT64_MAX, Zone::utc()})),
              "Protocol: Event duration overflow");
    // Half of INT64_MAX can be added without overflow, but the resulting second lies far beyond
    // the dates that can be held.
    EXPECT_EQ(failure_of(add_event_duration(start, ExactDuration{INT64_MAX / 2, 0})), "Protocol: Event date overflow");
}

TEST(FormatIcalDateTimeProperty, WritesTheThreeForms) {
    EXPECT_EQ(format_ical_date_time_property("DTSTART", utc(2024, 3, 12), true, std::nullopt),
              "DTSTART;VALUE=DATE:20240312\r\n");
    EXPECT_EQ(format_ical_date_time_property("DTEND", utc(2024, 3, 12, 9, 5, 7), false, std::nullopt),
              "DTEND:20240312T090507Z\r\n");
    // With a zone the local time is written and the Z is left out: 08:00 UTC is 09:00 in Berlin.
    EXPECT_EQ(format_ical_date_time_property("DTSTART", utc(2024, 3, 12, 8), false, "Europe/Berlin"),
              "DTSTART;TZID=Europe/Berlin:20240312T090000\r\n");
    // The year is padded to four digits, so that the date part keeps its fixed width of eight.
    EXPECT_EQ(format_ical_date_time_property("RDATE", utc(1, 1, 1), false, std::nullopt), "RDATE:00010101T000000Z\r\n");
    // The first of the repeated autumn hour can be written; the second cannot be told apart in local time.
    EXPECT_EQ(format_ical_date_time_property("DTSTART", utc(2024, 10, 27, 0, 30), false, "Europe/Berlin"),
              "DTSTART;TZID=Europe/Berlin:20241027T023000\r\n");
    // This instant is also 02:30 in Berlin. Written that way it would be read back as 00:30 UTC,
    // an hour early, so it is refused.
    EXPECT_EQ(failure_of(format_ical_date_time_property("DTSTART", utc(2024, 10, 27, 1, 30), false, "Europe/Berlin")),
              "Unsupported: Second occurrence of an ambiguous local time");
}

TEST(FormatIcalDateTimeProperty, RefusesWhatCannotBeWritten) {
    const std::string whole = "Protocol: Calendar dates require whole seconds and years 1 through 9999";
    // A single nanosecond is enough for a refusal, as the format has no place for fractions and
    // rounding would change the instant.
    EXPECT_EQ(failure_of(format_ical_date_time_property("DTSTART", Instant::from_unix(5, 1), false, std::nullopt)),
              whole);
    EXPECT_EQ(failure_of(format_ical_date_time_property("DTSTART", utc(10000, 1, 1), false, std::nullopt)), whole);
    EXPECT_EQ(failure_of(format_ical_date_time_property("DTSTART", utc(0, 12, 31), false, std::nullopt)), whole);
    // In range in UTC, but the wall-clock time in Berlin is already in the year 10000.
    EXPECT_EQ(failure_of(format_ical_date_time_property("DTSTART", utc(9999, 12, 31, 23), false, "Europe/Berlin")),
              whole);
    const std::string all_day = "Protocol: All-day dates use UTC midnight with no timezone";
    // The instant is a UTC midnight, so it is the zone alone that is refused here; the next check
    // has no zone but a time of 01:00.
    EXPECT_EQ(failure_of(format_ical_date_time_property("DTSTART", utc(2024, 1, 1), true, "Europe/Berlin")), all_day);
    EXPECT_EQ(failure_of(format_ical_date_time_property("DTSTART", utc(2024, 1, 1, 1), true, std::nullopt)), all_day);
    // No Windows mapping when writing.
    EXPECT_EQ(failure_of(format_ical_date_time_property("DTSTART", utc(2024, 1, 1), false, "W. Europe Standard Time")),
              "Protocol: Unknown calendar timezone");
}

TEST(FormatIcalDateTimeProperty, WhatIsWrittenReadsBackToTheSameInstant) {
    // The first two instants are the last second before Berlin's summer time and its first one,
    // local 01:59:59 and 03:00:00. The last one stays within year 9999 even at Lord Howe's summer
    // offset of +11:00, where it is 21:00. St John's and Lord Howe add offsets that are not whole
    // hours.
    for (Instant instant : {utc(2024, 3, 31, 0, 59, 59), utc(2024, 3, 31, 1), utc(1601, 1, 1), utc(9999, 12, 31, 10)}) {
        for (std::string_view name : {"Europe/Berlin", "Australia/Lord_Howe", "America/St_Johns", "UTC"}) {
            auto line = format_ical_date_time_property("DTSTART", instant, false, name);
            ASSERT_TRUE(line.has_value()) << name;
            // Cuts the closing CRLF, because the helper that wraps the line adds its own line end.
            std::string unfolded = line->substr(0, line->size() - 2);
            EXPECT_EQ(read(unfolded), instant) << unfolded;
        }
    }
}

}  // namespace duration_test
}  // namespace quillpost::ical
