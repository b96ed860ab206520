/*
 * Gives the tests short ways to build calendar text, read fixtures, make instants and zones, and
 * turn a result into a string that can be compared. failure_of relies on describe for its wording,
 * and normalized uses failure_of to explain why a calendar was refused.
 */
#pragma once
#include <chrono>
#include <expected>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <date/date.h>
#include <gtest/gtest.h>

#include "error.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/ical/zone.hpp"

namespace quillpost::ical::testing {

// "Protocol: text", "Unsupported: text", "TooLarge: 4194304" or "NotFound", so that a failure shows both the
// variant and the fixed text.
inline std::string describe(const ProviderError& error) {
    if (const auto* protocol = error.get_if<ProviderError::Protocol>()) return "Protocol: " + protocol->detail;
    if (const auto* unsupported = error.get_if<ProviderError::Unsupported>()) {
        return "Unsupported: " + unsupported->capability;
    }
    if (const auto* too_large = error.get_if<ProviderError::TooLarge>()) {
        return "TooLarge: " + std::to_string(too_large->limit_bytes);
    }
    // Variants without a detail of their own are shown by their code name alone.
    return std::string(error.code_name());
}

template <class T>
std::string failure_of(const std::expected<T, ProviderError>& result) {
    // A result that holds a value becomes "success", so a test that expected a refusal shows a
    // readable mismatch and never touches an absent error.
    return result.has_value() ? std::string("success") : describe(result.error());
}

inline std::string read_fixture(const std::string& name) {
    // Binary mode keeps the CRLF line ends of the fixture as they are on every platform.
    std::ifstream in(std::string(QUILLPOST_ICAL_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline Instant utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    // Adding seconds, even zero of them, makes the sum count in seconds, which is what from_unix
    // is given here. For example, utc(2024, 2, 1, 8) gives 1706774400.
    auto day = date::sys_days{date::year{y} / mo / d};
    return Instant::from_unix(
        (day + std::chrono::hours{h} + std::chrono::minutes{mi} + std::chrono::seconds{s}).time_since_epoch().count());
}

inline Zone zone(std::string_view name) {
    // The name must be one that Zone::find knows, because the result is dereferenced directly.
    return *Zone::find(name);
}

inline std::string calendar(const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + body + "END:VCALENDAR\r\n";
}

// The calendar normalized with UTC as the default zone; a failure is reported, not thrown.
inline NormalizedCalendar normalized(const std::string& text) {
    auto result = normalize_event_ical(text, Zone::utc());
    EXPECT_TRUE(result.has_value()) << failure_of(result);
    return *result;
}

}  // namespace quillpost::ical::testing
