// Recurrence expansion of long series: a daily rule over ten years, and a weekly rule with 200 overrides.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "quillpost/ical/event.hpp"
#include "quillpost/ical/recurrence.hpp"

namespace {

using quillpost::ical::Instant;
using quillpost::ical::NormalizedCalendar;

constexpr std::int64_t kDay = 86400;
const Instant kSeriesStart = Instant::from_unix(1704099600);  // 2024-01-01T09:00:00Z

NormalizedCalendar read(const std::string& text) {
    auto calendar = quillpost::ical::normalize_event_ical(text, quillpost::ical::Zone::utc());
    if (!calendar) std::abort();
    return std::move(*calendar);
}

std::string basic_time(std::int64_t unix_seconds) {
    std::time_t t = unix_seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
    return buffer;
}

void BM_DailyRuleOverTenYears(benchmark::State& state) {
    NormalizedCalendar calendar = read(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:daily\r\n"
        "DTSTART;TZID=Europe/Berlin:20240101T100000\r\nDTEND;TZID=Europe/Berlin:20240101T103000\r\n"
        "RRULE:FREQ=DAILY\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    Instant end = Instant::from_unix(kSeriesStart.unix_seconds() + 3653 * kDay);
    for (auto _ : state) {
        auto occurrences = quillpost::ical::expand_recurrence(calendar, kSeriesStart, end, 65535);
        if (!occurrences || occurrences->size() < 3650) state.SkipWithError("expansion failed");
        benchmark::DoNotOptimize(occurrences);
    }
}
BENCHMARK(BM_DailyRuleOverTenYears)->Unit(benchmark::kMillisecond);

void BM_WeeklyRuleWithOverrides(benchmark::State& state) {
    std::string text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:weekly\r\nSUMMARY:Weekly\r\n"
        "DTSTART:20240101T090000Z\r\nDTEND:20240101T100000Z\r\nRRULE:FREQ=WEEKLY\r\nEND:VEVENT\r\n";
    for (int week = 0; week < 200; ++week) {
        std::int64_t slot = kSeriesStart.unix_seconds() + week * 7 * kDay;
        text += "BEGIN:VEVENT\r\nUID:weekly\r\nSUMMARY:Moved\r\nRECURRENCE-ID:" + basic_time(slot) +
                "\r\nDTSTART:" + basic_time(slot + 3600) + "\r\nDTEND:" + basic_time(slot + 7200) +
                "\r\nEND:VEVENT\r\n";
    }
    text += "END:VCALENDAR\r\n";
    NormalizedCalendar calendar = read(text);
    Instant end = Instant::from_unix(kSeriesStart.unix_seconds() + 5 * 365 * kDay);
    for (auto _ : state) {
        auto occurrences = quillpost::ical::expand_recurrence(calendar, kSeriesStart, end, 65535);
        if (!occurrences || occurrences->size() < 250) state.SkipWithError("expansion failed");
        benchmark::DoNotOptimize(occurrences);
    }
}
BENCHMARK(BM_WeeklyRuleWithOverrides)->Unit(benchmark::kMillisecond);

}  // namespace

// Rules that cost the most work for what they give: each expanded over a window that starts years after DTSTART
// (or, with COUNT, counted from DTSTART), to show that every rule's time stays bounded.
struct CostlyRule {
    const char* name;
    const char* lines;
};

constexpr CostlyRule kCostlyRules[] = {
    {"hourly_year_days_count", "DTSTART:20240102T000000Z\r\nRRULE:FREQ=HOURLY;COUNT=4;BYYEARDAY=-365,-266,-166,-1\r\n"},
    {"hourly_30_february", "DTSTART:20240201T000000Z\r\nRRULE:FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=30\r\n"},
    {"minutely_never_aligned", "DTSTART:20240101T000000Z\r\nRRULE:FREQ=MINUTELY;INTERVAL=2;BYMINUTE=1\r\n"},
    {"secondly_by_month", "DTSTART:20240201T000000Z\r\nRRULE:FREQ=SECONDLY;BYMONTH=1;BYHOUR=3;BYMINUTE=7\r\n"},
    {"secondly_interval_7_count", "DTSTART:20240101T000000Z\r\nRRULE:FREQ=SECONDLY;INTERVAL=7;COUNT=60000\r\n"},
    {"yearly_week_53_sunday",
     "DTSTART;TZID=America/New_York:20200101T090000\r\n"
     "RRULE:FREQ=YEARLY;BYWEEKNO=53;BYDAY=SU;BYMONTH=1\r\n"},
    {"daily_count_from_1900", "DTSTART;TZID=Europe/Berlin:19000101T090000\r\nRRULE:FREQ=DAILY;COUNT=60000\r\n"},
    {"monthly_setpos_far",
     "DTSTART;TZID=Australia/Sydney:20000131T090000\r\n"
     "RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1\r\n"},
    {"secondly_huge_count", "DTSTART:20240101T000000Z\r\nRRULE:FREQ=SECONDLY;COUNT=4000000000\r\n"},
};

void BM_CostlyRule(benchmark::State& state) {
    const CostlyRule& rule = kCostlyRules[state.range(0)];
    state.SetLabel(rule.name);
    NormalizedCalendar calendar = read(std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:c\r\n") +
                                       rule.lines + "END:VEVENT\r\nEND:VCALENDAR\r\n");
    // A month far from the start: 2100, a year past every listed zone transition.
    Instant from = Instant::from_unix(4102444800);  // 2100-01-01
    Instant to = Instant::from_unix(4102444800 + 31 * kDay);
    for (auto _ : state) {
        // Either outcome is an answer; what is measured is that it comes quickly.
        auto occurrences = quillpost::ical::expand_recurrence(calendar, from, to, 65535);
        benchmark::DoNotOptimize(occurrences);
    }
}
BENCHMARK(BM_CostlyRule)->DenseRange(0, std::size(kCostlyRules) - 1)->Unit(benchmark::kMillisecond);

// One occurrence far in the future of a daily series with a zone: the cost of skipping to a window.
void BM_FarWindowOfDailySeries(benchmark::State& state) {
    NormalizedCalendar calendar = read(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:far\r\n"
        "DTSTART;TZID=America/New_York:20240101T090000\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    Instant from = Instant::from_unix(32503680000);  // 3000-01-01
    Instant to = Instant::from_unix(32503680000 + kDay);
    for (auto _ : state) {
        auto occurrences = quillpost::ical::expand_recurrence(calendar, from, to, 10);
        if (!occurrences || occurrences->size() != 1) state.SkipWithError("expansion failed");
        benchmark::DoNotOptimize(occurrences);
    }
}
BENCHMARK(BM_FarWindowOfDailySeries)->Unit(benchmark::kMicrosecond);

// Rules that give many times a day with a COUNT of 10^9, each asked for one minute: the work must not grow with the
// distance of the window from DTSTART. Past 2055-09-09 the daily rule's COUNT has run out, which is found by
// counting whole days; the yearly rule's COUNT lasts beyond the year 9000.
struct DenseWindow {
    const char* name;
    const char* frequency;
    std::int64_t from;  // Unix seconds
};

constexpr DenseWindow kDenseWindows[] = {
    {"daily_2026", "DAILY", 1780315200},      // 2026-06-01T12:00:00Z
    {"daily_2030", "DAILY", 1906545600},      // 2030-06-01T12:00:00Z
    {"daily_2060", "DAILY", 2853489600},      // 2060-06-03T12:00:00Z, after the COUNT ran out
    {"yearly_9000", "YEARLY", 221845392000},  // 9000-01-01T00:00:00Z
    // Every second counted from 2024 up to 2200 is more work than any answer may take: refused.
    {"secondly_2200", "SECONDLY", 7258118400},  // 2200-01-01T00:00:00Z
};

std::string every(int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += (i ? "," : "") + std::to_string(i);
    return list;
}

void BM_DenseRuleWithCount(benchmark::State& state) {
    const DenseWindow& window = kDenseWindows[state.range(0)];
    state.SetLabel(window.name);
    NormalizedCalendar calendar = read(
        std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:dense\r\nDTSTART:20240101T000000Z\r\n") +
        "RRULE:FREQ=" + window.frequency + ";COUNT=1000000000;BYHOUR=" + every(24) + ";BYMINUTE=" + every(60) +
        ";BYSECOND=" + every(60) + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    Instant from = Instant::from_unix(window.from);
    Instant to = Instant::from_unix(window.from + 60);
    bool refused = false;
    for (auto _ : state) {
        auto occurrences = quillpost::ical::expand_recurrence(calendar, from, to, 100);
        refused = !occurrences;
        benchmark::DoNotOptimize(occurrences);
    }
    state.SetLabel(std::string(window.name) + (refused ? " (refused)" : ""));
}
BENCHMARK(BM_DenseRuleWithCount)->DenseRange(0, std::size(kDenseWindows) - 1)->Unit(benchmark::kMillisecond);

// Series starting at a wall time the clocks skip, read one week and one far window at a time.
struct GapSeries {
    const char* name;
    const char* lines;
};

constexpr GapSeries kGapSeries[] = {
    {"new_york_daily_count", "DTSTART;TZID=America/New_York:20240310T023000\r\nRRULE:FREQ=DAILY;COUNT=100000\r\n"},
    {"lord_howe_daily", "DTSTART;TZID=Australia/Lord_Howe:20241006T021500\r\nRRULE:FREQ=DAILY\r\n"},
};

void BM_SeriesStartingInAGap(benchmark::State& state) {
    const GapSeries& series = kGapSeries[state.range(0)];
    state.SetLabel(series.name);
    NormalizedCalendar calendar = read(std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:gap\r\n") +
                                       series.lines + "END:VEVENT\r\nEND:VCALENDAR\r\n");
    Instant from = Instant::from_unix(2853489600);  // 2060-06-03
    Instant to = Instant::from_unix(2853489600 + 7 * kDay);
    for (auto _ : state) {
        auto occurrences = quillpost::ical::expand_recurrence(calendar, from, to, 100);
        if (!occurrences || occurrences->size() != 7) state.SkipWithError("expansion failed");
        benchmark::DoNotOptimize(occurrences);
    }
}
BENCHMARK(BM_SeriesStartingInAGap)->DenseRange(0, std::size(kGapSeries) - 1)->Unit(benchmark::kMicrosecond);
