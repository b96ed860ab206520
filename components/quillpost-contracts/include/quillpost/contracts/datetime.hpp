#pragma once
// Instants in UTC and calendar dates, with their RFC 3339 texts.

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost::contracts {

struct CivilDateTime {
    std::int32_t year = 1970;
    std::uint8_t month = 1;   // 1..12
    std::uint8_t day = 1;     // 1..31
    std::uint8_t hour = 0;    // 0..23
    std::uint8_t minute = 0;  // 0..59
    std::uint8_t second = 0;  // 0..60, 60 being a leap second
    std::uint32_t nanosecond = 0;

    friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

// An instant in UTC with nanosecond precision. A leap second is held as the second 59 of its minute with a
// sub-second part of one second or more, so that ordering stays that of the instants and the Unix seconds stay
// those of the surrounding POSIX clock. Years run over the whole 32-bit range, before 0000 and after 9999 too.
class DateTime {
  public:
    constexpr DateTime() noexcept = default;  // 1970-01-01T00:00:00Z

    // nanos must be below 1'000'000'000, or below 2'000'000'000 for the second 59 of a minute (a leap second).
    [[nodiscard]] static constexpr DateTime from_unix(std::int64_t seconds, std::uint32_t nanos = 0) noexcept {
        DateTime t;
        t.seconds_ = seconds;
        t.nanos_ = nanos;
        return t;
    }
    [[nodiscard]] static DateTime from_sys(std::chrono::sys_time<std::chrono::nanoseconds> time) noexcept;
    // Empty when a field is out of range (second 60 is allowed in every minute).
    [[nodiscard]] static std::optional<DateTime> from_civil(const CivilDateTime& civil) noexcept;

    // POSIX seconds; a leap second counts as the second before it.
    [[nodiscard]] constexpr std::int64_t unix_seconds() const noexcept { return seconds_; }
    // The sub-second part, 1'000'000'000 or more only during a leap second.
    [[nodiscard]] constexpr std::uint32_t nanosecond() const noexcept { return nanos_; }
    [[nodiscard]] constexpr bool is_leap_second() const noexcept { return nanos_ >= 1'000'000'000U; }
    // A leap second maps to the last nanosecond before the following second.
    [[nodiscard]] std::chrono::sys_time<std::chrono::nanoseconds> to_sys() const noexcept;
    [[nodiscard]] CivilDateTime civil() const noexcept;

    friend constexpr auto operator<=>(const DateTime&, const DateTime&) noexcept = default;

  private:
    std::int64_t seconds_ = 0;
    std::uint32_t nanos_ = 0;
};

enum class DateTimeErrorKind {
    Invalid,     // a character that does not fit the form
    TooShort,    // the text ended early
    TooLong,     // the text went on after the offset
    OutOfRange,  // a field out of range
};

[[nodiscard]] std::string_view datetime_error_message(DateTimeErrorKind kind) noexcept;

// "2024-05-01T10:00:00Z", with a fraction of 3, 6 or 9 digits when the sub-second part is not zero; second 60
// for a leap second; years outside 0000..9999 with a sign ("+10000", "-0001").
[[nodiscard]] std::string format_rfc3339(const DateTime& time);

// Lenient reading: "T", "t" or a space between date and time; offset "Z", "z", "UTC", or +hh:mm / -hh:mm (also
// with U+2212 MINUS SIGN); converted to UTC. A signed year of four or more digits, as written above, reads back.
[[nodiscard]] std::expected<DateTime, DateTimeErrorKind> parse_rfc3339(std::string_view text) noexcept;

// The reading of input times that a person may have typed: as parse_rfc3339, and also whitespace before the offset
// and after the whole text, an offset without ":" (+0200), and "UTC" in any letter case ("2024-05-01T10:00:00 utc").
[[nodiscard]] std::expected<DateTime, DateTimeErrorKind> parse_relaxed_rfc3339(std::string_view text) noexcept;

// A DateTime that the JSON readers read with parse_relaxed_rfc3339. Written like any DateTime, and usable wherever
// one is.
struct RelaxedDateTime : DateTime {
    constexpr RelaxedDateTime() noexcept = default;
    // Implicit: a RelaxedDateTime field takes any DateTime.
    constexpr RelaxedDateTime(const DateTime& time) noexcept : DateTime(time) {}  // NOLINT(google-explicit-constructor)
};

struct CalendarDate {
    std::int32_t year = 1970;
    std::uint8_t month = 1;
    std::uint8_t day = 1;

    // Empty when the date does not exist.
    [[nodiscard]] static std::optional<CalendarDate> from_ymd(std::int32_t year, unsigned month, unsigned day) noexcept;
    [[nodiscard]] static CalendarDate from_days(std::int64_t days_since_epoch) noexcept;
    [[nodiscard]] std::int64_t days_since_epoch() const noexcept;

    friend constexpr auto operator<=>(const CalendarDate&, const CalendarDate&) noexcept = default;
};

// "2024-05-01"; years outside 0000..9999 with a sign, as for date-times.
[[nodiscard]] std::string format_calendar_date(const CalendarDate& date);
[[nodiscard]] std::expected<CalendarDate, DateTimeErrorKind> parse_calendar_date(std::string_view text) noexcept;

}  // namespace quillpost::contracts
