/*
 * Converts between day counts, Unix seconds and calendar fields, and reads and writes RFC 3339
 * texts. Parsing runs a Scanner over the text, checks the fields through from_civil or from_ymd,
 * and subtracts the offset, so a DateTime holds UTC. Formatting goes the other way through
 * civil(). The date arithmetic uses the proleptic Gregorian calendar with day 0 at 1970-01-01. A
 * leap second is held as second 59 with a nanosecond part of 1,000,000,000 or more, and
 * from_civil, civil and to_sys depend on that form.
 */
#include "quillpost/contracts/datetime.hpp"

#include <charconv>
#include <cstdlib>

namespace quillpost::contracts {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Rounds toward negative infinity, where C++ division rounds toward zero. Second -1 must fall on
// day -1: -1 / 86,400 is 0 with a remainder, so the result becomes -1.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Counts days in 400-year eras of 146,097 days, with years starting in March so that a leap day
// comes last and shifts no month. The caller passes a valid month and day. For 1970-01-01 the year
// becomes 1969, era 4, year of era 369, day of year 306 and day of era 135,080; 4 * 146,097 +
// 135,080 - 719,468 is 0.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
    // January and February belong to the March-based year that began the year before.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(y, 400);
    const auto yoe = static_cast<std::int64_t>(y - era * 400);
    const std::int64_t mp = m > 2 ? m - 3 : m + 9;
    // (153 * mp + 2) / 5 is the number of days before month mp, where March is 0: 31 for April, 61
    // for May.
    const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

struct Ymd {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Inverse of days_from_civil, also for days before 1970, since floor_div keeps the day of era
// within 0 to 146,096.
constexpr Ymd civil_from_days(std::int64_t z) noexcept {
    z += 719'468;
    const std::int64_t era = floor_div(z, 146'097);
    const std::int64_t doe = z - era * 146'097;
    // Takes out the leap days before dividing by 365. On the last day of an era, 146,096 - 100 + 4
    // - 1 = 145,999 gives year 399; without the last term it would give 400, one year too many.
    const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February go back to the following civil year, undoing the shift in
    // days_from_civil.
    return Ymd{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

constexpr bool is_leap_year(std::int64_t y) noexcept {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// The month must be 1 to 12, as it indexes the table unchecked; callers test it first.
constexpr unsigned days_in_month(std::int64_t y, unsigned m) noexcept {
    constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap_year(y) ? 29 : days[m - 1];
}

// Pads with zeros on the left up to the width; a longer value is written whole, never cut. The
// buffer holds the 20 digits a 64-bit value can need.
void append_padded(std::string& out, std::uint64_t value, int width) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    const auto len = static_cast<int>(r.ptr - buf);
    if (len < width) out.append(static_cast<std::size_t>(width - len), '0');
    out.append(buf, r.ptr);
}

// Years 0 to 9999 get four digits and no sign, others a sign that Scanner::year needs to read more
// than four digits: 12345 becomes "+12345" and -5 becomes "-0005".
void append_year(std::string& out, std::int64_t year) {
    if (year > 9999) {
        out += '+';
    } else if (year < 0) {
        out += '-';
    }
    append_padded(out, static_cast<std::uint64_t>(year < 0 ? -year : year), 4);
}

using Error = DateTimeErrorKind;

// A cursor over the text being read; every step says why it failed.
class Scanner {
  public:
    explicit Scanner(std::string_view text) noexcept : text_(text) {}

    [[nodiscard]] bool at_end() const noexcept { return pos_ >= text_.size(); }
    [[nodiscard]] std::size_t remaining() const noexcept { return text_.size() - pos_; }
    // Does not check for the end, so at_end() must be tested first.
    [[nodiscard]] char peek() const noexcept { return text_[pos_]; }
    void advance(std::size_t n = 1) noexcept { pos_ += n; }
    [[nodiscard]] bool starts_with(std::string_view s) const noexcept { return text_.substr(pos_).starts_with(s); }
    [[nodiscard]] std::string_view rest() const noexcept { return text_.substr(pos_); }

    [[nodiscard]] std::expected<void, Error> expect(char c) noexcept {
        if (at_end()) return std::unexpected(Error::TooShort);
        if (peek() != c) return std::unexpected(Error::Invalid);
        advance();
        return {};
    }

    // Reads exactly `count` digits, no more and no fewer. The text ending early is TooShort,
    // another byte is Invalid. Callers ask for at most four, so the value cannot overflow.
    [[nodiscard]] std::expected<std::uint32_t, Error> digits(std::size_t count) noexcept {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (at_end()) return std::unexpected(Error::TooShort);
            const char c = peek();
            if (c < '0' || c > '9') return std::unexpected(Error::Invalid);
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            advance();
        }
        return value;
    }

    // Four digits, or a sign followed by four or more (years outside 0000..9999 as this system writes them).
    [[nodiscard]] std::expected<std::int64_t, Error> year() noexcept {
        if (at_end()) return std::unexpected(Error::TooShort);
        const char c = peek();
        // An unsigned year stops after four digits, so "12024-01-01" fails at the "4" where "-" is
        // expected.
        if (c != '+' && c != '-') return digits(4);
        advance();
        const bool negative = c == '-';
        std::int64_t value = 0;
        std::size_t count = 0;
        while (!at_end() && peek() >= '0' && peek() <= '9') {
            // A tenth digit is refused, which keeps the value within 999,999,999 and inside 32
            // bits.
            if (count == 9) return std::unexpected(Error::OutOfRange);
            value = value * 10 + (peek() - '0');
            advance();
            ++count;
        }
        if (count < 4) return std::unexpected(at_end() ? Error::TooShort : Error::Invalid);
        return negative ? -value : value;
    }

  private:
    std::string_view text_;
    // Must not pass the end of the text: remaining() would wrap around, and substr would throw
    // inside a noexcept function.
    std::size_t pos_ = 0;
};

[[nodiscard]] std::expected<CalendarDate, Error> read_date(Scanner& s) {
    auto year = s.year();
    if (!year) return std::unexpected(year.error());
    if (auto e = s.expect('-'); !e) return std::unexpected(e.error());
    auto month = s.digits(2);
    if (!month) return std::unexpected(month.error());
    if (auto e = s.expect('-'); !e) return std::unexpected(e.error());
    auto day = s.digits(2);
    if (!day) return std::unexpected(day.error());
    if (*year < INT32_MIN || *year > INT32_MAX) return std::unexpected(Error::OutOfRange);
    auto date = CalendarDate::from_ymd(static_cast<std::int32_t>(*year), *month, *day);
    // A well-formed date that does not exist, such as 2023-02-29, is out of range, not invalid.
    if (!date) return std::unexpected(Error::OutOfRange);
    return *date;
}

}  // namespace

DateTime DateTime::from_sys(std::chrono::sys_time<std::chrono::nanoseconds> time) noexcept {
    const std::int64_t ns = time.time_since_epoch().count();
    // Flooring keeps the nanosecond part non-negative before 1970: -1 ns becomes second -1 with
    // 999,999,999 ns.
    const std::int64_t seconds = floor_div(ns, kNanosPerSecond);
    return from_unix(seconds, static_cast<std::uint32_t>(ns - seconds * kNanosPerSecond));
}

std::optional<DateTime> DateTime::from_civil(const CivilDateTime& c) noexcept {
    // The month is tested before days_in_month uses it as an index. Second 60 is accepted in any
    // minute, not just at the end of a day.
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > days_in_month(c.year, c.month) || c.hour > 23 ||
        c.minute > 59 || c.second > 60 || c.nanosecond >= kNanosPerSecond) {
        return std::nullopt;
    }
    const bool leap = c.second == 60;
    const std::int64_t seconds = days_from_civil(c.year, c.month, c.day) * kSecondsPerDay + c.hour * 3'600 +
                                 c.minute * 60 + (leap ? 59 : c.second);
    // 23:59:60.5 is stored as 23:59:59 with 1,500,000,000 ns, so it sorts after 23:59:59.999 by
    // its parts and still fits 32 bits.
    return from_unix(seconds, c.nanosecond + (leap ? kNanosPerSecond : 0));
}

std::chrono::sys_time<std::chrono::nanoseconds> DateTime::to_sys() const noexcept {
    // System time has no place for a leap second, so it is held at the last nanosecond of second
    // 59 and does not run into the next second.
    const std::int64_t nanos = is_leap_second() ? kNanosPerSecond - 1 : nanos_;
    return std::chrono::sys_time<std::chrono::nanoseconds>(
        std::chrono::nanoseconds(seconds_ * kNanosPerSecond + nanos));
}

CivilDateTime DateTime::civil() const noexcept {
    const std::int64_t days = floor_div(seconds_, kSecondsPerDay);
    // Within 0 to 86,399 because the day was floored: second -1 gives day -1 and 86,399, which is
    // 1969-12-31 23:59:59.
    const std::int64_t sod = seconds_ - days * kSecondsPerDay;
    const Ymd ymd = civil_from_days(days);
    CivilDateTime c;
    c.year = static_cast<std::int32_t>(ymd.year);
    c.month = static_cast<std::uint8_t>(ymd.month);
    c.day = static_cast<std::uint8_t>(ymd.day);
    c.hour = static_cast<std::uint8_t>(sod / 3'600);
    c.minute = static_cast<std::uint8_t>(sod / 60 % 60);
    c.second = static_cast<std::uint8_t>(sod % 60);
    c.nanosecond = nanos_;
    // Turns the stored form back into second 60 with an ordinary nanosecond part.
    if (is_leap_second()) {
        c.second = 60;
        c.nanosecond -= kNanosPerSecond;
    }
    return c;
}

std::string_view datetime_error_message(DateTimeErrorKind kind) noexcept {
    switch (kind) {
        case DateTimeErrorKind::Invalid:
            return "input contains invalid characters";
        case DateTimeErrorKind::TooShort:
            return "premature end of input";
        case DateTimeErrorKind::TooLong:
            return "trailing input";
        case DateTimeErrorKind::OutOfRange:
            return "input is out of range";
    }
    // Reached only by a value that is none of the enumerators.
    return "input contains invalid characters";
}

std::string format_rfc3339(const DateTime& time) {
    const CivilDateTime c = time.civil();
    std::string out;
    out.reserve(32);
    append_year(out, c.year);
    out += '-';
    append_padded(out, c.month, 2);
    out += '-';
    append_padded(out, c.day, 2);
    out += 'T';
    append_padded(out, c.hour, 2);
    out += ':';
    append_padded(out, c.minute, 2);
    out += ':';
    append_padded(out, c.second, 2);
    // Writes the shortest of 3, 6 or 9 digits that loses nothing, and no fraction for zero:
    // 500,000,000 gives ".500", 1,500,000 gives ".001500" and 1,500 gives ".000001500".
    if (c.nanosecond != 0) {
        out += '.';
        if (c.nanosecond % 1'000'000 == 0) {
            append_padded(out, c.nanosecond / 1'000'000, 3);
        } else if (c.nanosecond % 1'000 == 0) {
            append_padded(out, c.nanosecond / 1'000, 6);
        } else {
            append_padded(out, c.nanosecond, 9);
        }
    }
    out += 'Z';
    return out;
}

namespace {

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool starts_with_utc(const Scanner& s, bool any_case) noexcept {
    if (!any_case) return s.starts_with("UTC");
    // Guards the three index reads below against a shorter rest.
    if (s.remaining() < 3) return false;
    std::string_view rest = s.rest();
    // Setting bit 0x20 lowers an ASCII capital, so "utc" and "Utc" match too.
    return (rest[0] | 0x20) == 'u' && (rest[1] | 0x20) == 't' && (rest[2] | 0x20) == 'c';
}

// The relaxed form also takes whitespace before the offset and after the whole text, an offset without ":" and
// "UTC" in any letter case.
[[nodiscard]] std::expected<DateTime, DateTimeErrorKind> parse_datetime(std::string_view text, bool relaxed) noexcept {
    Scanner s(text);
    auto date = read_date(s);
    if (!date) return std::unexpected(date.error());
    if (s.at_end()) return std::unexpected(Error::TooShort);
    if (s.peek() != 'T' && s.peek() != 't' && s.peek() != ' ') return std::unexpected(Error::Invalid);
    s.advance();
    auto hour = s.digits(2);
    if (!hour) return std::unexpected(hour.error());
    if (auto e = s.expect(':'); !e) return std::unexpected(e.error());
    auto minute = s.digits(2);
    if (!minute) return std::unexpected(minute.error());
    if (auto e = s.expect(':'); !e) return std::unexpected(e.error());
    auto second = s.digits(2);
    if (!second) return std::unexpected(second.error());

    std::uint32_t nanos = 0;
    if (!s.at_end() && s.peek() == '.') {
        s.advance();
        std::size_t count = 0;
        while (!s.at_end() && s.peek() >= '0' && s.peek() <= '9') {
            // Digits beyond nanoseconds are read and dropped.
            if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s.peek() - '0');
            // Counts dropped digits too, so that the scaling below does nothing for nine or more.
            // For ".5" the count is 1, and eight multiplications make 500,000,000.
            ++count;
            s.advance();
        }
        if (count == 0) return std::unexpected(s.at_end() ? Error::TooShort : Error::Invalid);
        for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    }

    if (relaxed) {
        while (!s.at_end() && is_space(s.peek())) s.advance();
    }
    std::int64_t offset = 0;
    // The offset is required in both forms; a time without one is not taken as UTC.
    if (s.at_end()) return std::unexpected(Error::TooShort);
    if (s.peek() == 'Z' || s.peek() == 'z') {
        s.advance();
    } else if (starts_with_utc(s, relaxed)) {
        s.advance(3);
    } else {
        int sign = 0;
        if (s.peek() == '+') {
            sign = 1;
            s.advance();
        } else if (s.peek() == '-') {
            sign = -1;
            s.advance();
        } else if (s.starts_with("\xE2\x88\x92")) {
            sign = -1;
            // The sequence just matched is three bytes long.
            s.advance(3);
        } else {
            return std::unexpected(Error::Invalid);
        }
        auto oh = s.digits(2);
        if (!oh) return std::unexpected(oh.error());
        // The strict form demands the colon; the relaxed one takes both "+05:30" and "+0530".
        if (!relaxed || (!s.at_end() && s.peek() == ':')) {
            if (auto e = s.expect(':'); !e) return std::unexpected(e.error());
        }
        auto om = s.digits(2);
        if (!om) return std::unexpected(om.error());
        if (*oh > 23 || *om > 59) return std::unexpected(Error::OutOfRange);
        // The product is unsigned, so it is made signed before the sign applies: "-05:30" gives
        // -19,800.
        offset = sign * static_cast<std::int64_t>(*oh * 3'600 + *om * 60);
    }
    if (relaxed) {
        while (!s.at_end() && is_space(s.peek())) s.advance();
    }
    if (!s.at_end()) return std::unexpected(Error::TooLong);

    CivilDateTime c;
    c.year = date->year;
    c.month = date->month;
    c.day = date->day;
    // Tested after the whole text was read, so a fault in the form is reported before an hour of
    // 99. A date out of range has already ended the parse in read_date.
    if (*hour > 23 || *minute > 59 || *second > 60) return std::unexpected(Error::OutOfRange);
    c.hour = static_cast<std::uint8_t>(*hour);
    c.minute = static_cast<std::uint8_t>(*minute);
    c.second = static_cast<std::uint8_t>(*second);
    c.nanosecond = nanos;
    auto local = DateTime::from_civil(c);
    if (!local) return std::unexpected(Error::OutOfRange);
    // Local time is ahead of UTC by the offset, so it is subtracted: 2024-01-01T00:30:00+01:00
    // becomes 2023-12-31T23:30:00Z.
    return DateTime::from_unix(local->unix_seconds() - offset, local->nanosecond());
}

}  // namespace

std::expected<DateTime, DateTimeErrorKind> parse_rfc3339(std::string_view text) noexcept {
    return parse_datetime(text, false);
}

std::expected<DateTime, DateTimeErrorKind> parse_relaxed_rfc3339(std::string_view text) noexcept {
    return parse_datetime(text, true);
}

std::optional<CalendarDate> CalendarDate::from_ymd(std::int32_t year, unsigned month, unsigned day) noexcept {
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
    return CalendarDate{year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
}

// Day 0 is 1970-01-01 and day 19,723 is 2024-01-01; days_since_epoch is the inverse.
CalendarDate CalendarDate::from_days(std::int64_t days_since_epoch) noexcept {
    const Ymd ymd = civil_from_days(days_since_epoch);
    return CalendarDate{static_cast<std::int32_t>(ymd.year), static_cast<std::uint8_t>(ymd.month),
                        static_cast<std::uint8_t>(ymd.day)};
}

std::int64_t CalendarDate::days_since_epoch() const noexcept {
    return days_from_civil(year, month, day);
}

std::string format_calendar_date(const CalendarDate& date) {
    std::string out;
    append_year(out, date.year);
    out += '-';
    append_padded(out, date.month, 2);
    out += '-';
    append_padded(out, date.day, 2);
    return out;
}

std::expected<CalendarDate, DateTimeErrorKind> parse_calendar_date(std::string_view text) noexcept {
    Scanner s(text);
    auto date = read_date(s);
    if (!date) return std::unexpected(date.error());
    // The date must be the whole text; a time after it is refused.
    if (!s.at_end()) return std::unexpected(Error::TooLong);
    return *date;
}

}  // namespace quillpost::contracts
