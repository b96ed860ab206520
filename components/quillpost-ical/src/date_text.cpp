/*
 * Converts between iCalendar date texts and the calendar types of the date library. The readers
 * cut fields at fixed positions, check length, digits and range, and give nullopt on failure.
 * Results carry no zone, so a caller removes a trailing "Z" first and applies the offset itself.
 */
#include "date_text.hpp"

#include <cstdio>

namespace quillpost::ical {
namespace {

// Callers pass at most four characters, so the sum cannot overflow.
std::optional<unsigned> digits(std::string_view text) {
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

}  // namespace

std::optional<date::local_days> parse_local_date(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    auto y = digits(text.substr(0, 4));
    auto m = digits(text.substr(4, 2));
    auto d = digits(text.substr(6, 2));
    if (!y || !m || !d) return std::nullopt;
    date::year_month_day ymd{date::year{static_cast<int>(*y)}, date::month{*m}, date::day{*d}};
    // Digits alone would let 20230229 through; this refuses days the month does not have.
    if (!ymd.ok()) return std::nullopt;
    return date::local_days{ymd};
}

std::optional<date::local_seconds> parse_local_date_time(std::string_view text) {
    if (text.size() != 15 || text[8] != 'T') return std::nullopt;
    auto day = parse_local_date(text.substr(0, 8));
    auto h = digits(text.substr(9, 2));
    auto m = digits(text.substr(11, 2));
    auto s = digits(text.substr(13, 2));
    if (!day || !h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
    return date::local_seconds{*day} + std::chrono::hours{*h} + std::chrono::minutes{*m} + std::chrono::seconds{*s};
}

// "2024" gives 2024 and "-001" gives -1; whatever follows the fourth character is ignored.
std::optional<std::int32_t> read_year_prefix(std::string_view text) {
    if (text.size() < 4) return std::nullopt;
    if (auto all = digits(text.substr(0, 4))) return static_cast<std::int32_t>(*all);
    auto rest = digits(text.substr(1, 3));
    if (!rest) return std::nullopt;
    if (text[0] == '+') return static_cast<std::int32_t>(*rest);
    if (text[0] == '-') return -static_cast<std::int32_t>(*rest);
    return std::nullopt;
}

std::string format_basic_date(date::local_days day) {
    date::year_month_day ymd{day};
    int year = static_cast<int>(ymd.year());
    char buffer[32];
    // The sign is written apart because "%04d" counts it in the width: year -5 becomes "-0005",
    // not "-005".
    std::snprintf(buffer, sizeof buffer, "%s%04d%02u%02u", year < 0 ? "-" : "", year < 0 ? -year : year,
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buffer;
}

std::string format_basic_date_time(date::local_seconds time, bool utc) {
    // Rounds toward the past, so times before 1970 also leave a clock part between 00:00:00 and
    // 23:59:59.
    auto day = date::floor<date::days>(time);
    date::hh_mm_ss<std::chrono::seconds> clock{time - day};
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "T%02d%02d%02d%s", static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()), utc ? "Z" : "");
    return format_basic_date(day) + buffer;
}

}  // namespace quillpost::ical
