#pragma once
// Case mapping for protocol names, keywords and host names: only A-Z and a-z change, whatever the locale, and
// other bytes (UTF-8 included) pass through untouched.

#include <algorithm>
#include <string>
#include <string_view>

namespace quillpost::contracts::text {

constexpr char to_ascii_lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char to_ascii_upper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string to_ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_ascii_lower(c);
    return out;
}

inline std::string to_ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_ascii_upper(c);
    return out;
}

constexpr bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           std::ranges::equal(a, b, [](char x, char y) { return to_ascii_lower(x) == to_ascii_lower(y); });
}

// The text without the ASCII white space around it (space, tab, line feed, form feed, carriage return: the white
// space of HTML and CSS); other spaces, the no-break space among them, stay.
constexpr std::string_view trim_ascii_whitespace(std::string_view s) noexcept {
    constexpr std::string_view kWhitespace = " \t\n\f\r";
    const std::size_t start = s.find_first_not_of(kWhitespace);
    if (start == std::string_view::npos) return {};
    return s.substr(start, s.find_last_not_of(kWhitespace) - start + 1);
}

}  // namespace quillpost::contracts::text
