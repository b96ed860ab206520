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
