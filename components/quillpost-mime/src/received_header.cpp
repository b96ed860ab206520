#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gmime_support.hpp"
#include "header_fields.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/mime/message.hpp"

namespace quillpost::mime {

namespace {

using detail::split_words;

constexpr std::string_view kImportHost = "gmailapi.google.com";
constexpr std::size_t kMinPrefix = 10;
constexpr std::size_t kMaxPrefix = 2048;
constexpr std::size_t kMaxLine = 998;

std::string_view as_text(RawBytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_digits(std::string_view text, std::size_t min, std::size_t max) {
    return text.size() >= min && text.size() <= max &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view digits) {
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

using contracts::text::iequals_ascii;

template <std::size_t N>
std::optional<std::size_t> name_index(const std::array<std::string_view, N>& names, std::string_view word) {
    for (std::size_t i = 0; i < N; ++i) {
        if (iequals_ascii(names[i], word)) return i;
    }
    return std::nullopt;
}

// A comment with balanced parentheses, as the trailing CFWS of a date-time may carry.
bool is_comment(std::string_view text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')' && --depth == 0 && i + 1 != text.size()) {
            return false;
        }
    }
    return depth == 0;
}

// The zones of RFC 2822, the obsolete names and military letters included.
bool is_zone(std::string_view zone) {
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
        return is_digits(zone.substr(1), 4, 4) && number(zone.substr(3, 2)) <= 59;
    }
    static constexpr std::array<std::string_view, 10> kNamed{"UT",  "GMT", "EST", "EDT", "CST",
                                                             "CDT", "MST", "MDT", "PST", "PDT"};
    if (name_index(kNamed, zone)) return true;
    return zone.size() == 1 && g_ascii_isalpha(zone[0]) && g_ascii_tolower(zone[0]) != 'j';
}

// date-time of RFC 2822 with the obsolete forms that the RFC asks readers to accept (two- and three-digit years,
// zone names, no space after the comma, a trailing comment): [day-name ","] day month year hh:mm[:ss] zone.
// Names compare ignoring case; a day name must be the weekday of the date.
bool is_rfc2822_date_time(std::string_view text) {
    std::vector<std::string_view> words = split_words(text);
    static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::optional<std::size_t> weekday;
    if (!words.empty() && words[0].size() >= 4 && words[0][3] == ',') {
        weekday = name_index(kDays, words[0].substr(0, 3));
        if (!weekday) return false;
        if (words[0].size() == 4) {
            words.erase(words.begin());
        } else {
            words[0].remove_prefix(4);
        }
    }
    if (words.size() < 5) return false;
    std::string comment;
    for (std::size_t i = 5; i < words.size(); ++i) {
        if (!comment.empty()) comment.push_back(' ');
        comment.append(words[i]);
    }
    if (!comment.empty() && !is_comment(comment)) return false;

    std::string_view day = words[0], month = words[1], year = words[2], time = words[3], zone = words[4];
    std::optional<std::size_t> month_index = name_index(kMonths, month);
    if (!is_digits(day, 1, 2) || !month_index || !is_digits(year, 2, 9)) return false;
    int year_value = number(year);
    if (year.size() == 2) year_value += year_value < 50 ? 2000 : 1900;
    if (year.size() == 3) year_value += 1900;
    if (year_value < 1900) return false;
    std::chrono::year_month_day date{std::chrono::year(year_value),
                                     std::chrono::month(static_cast<unsigned>(*month_index + 1)),
                                     std::chrono::day(static_cast<unsigned>(number(day)))};
    if (!date.ok()) return false;
    if (weekday && std::chrono::weekday(std::chrono::sys_days(date)).c_encoding() != *weekday) return false;

    if (!(time.size() == 5 || time.size() == 8) || time[2] != ':' || (time.size() == 8 && time[5] != ':')) return false;
    if (!is_digits(time.substr(0, 2), 2, 2) || !is_digits(time.substr(3, 2), 2, 2)) return false;
    if (number(time.substr(0, 2)) > 23 || number(time.substr(3, 2)) > 59) return false;
    if (time.size() == 8 && (!is_digits(time.substr(6, 2), 2, 2) || number(time.substr(6, 2)) > 60)) return false;
    return is_zone(zone);
}

bool is_folded_header(std::string_view header) {
    std::size_t start = 0;
    bool first = true;
    while (start <= header.size()) {
        std::size_t end = header.find("\r\n", start);
        if (end == std::string_view::npos) end = header.size();
        std::string_view line = header.substr(start, end - start);
        if (line.empty() || line.size() > kMaxLine) return false;
        for (char c : line) {
            auto byte = static_cast<unsigned char>(c);
            if (byte != '\t' && (byte < 32 || byte > 126)) return false;
        }
        if (!first && line.front() != ' ' && line.front() != '\t') return false;
        first = false;
        if (end == header.size()) break;
        start = end + 2;
    }
    return true;
}

}  // namespace

bool is_gmail_api_received_header(RawBytes expected_bytes, RawBytes candidate_bytes) {
    std::string_view expected = as_text(expected_bytes);
    std::string_view candidate = as_text(candidate_bytes);
    if (expected.empty()) return false;
    if (candidate == expected) return true;
    if (candidate.size() < expected.size() || !candidate.ends_with(expected)) return false;
    std::string_view prefix = candidate.substr(0, candidate.size() - expected.size());
    if (prefix.size() < kMinPrefix || prefix.size() > kMaxPrefix) return false;
    if (!prefix.starts_with("Received: ") || !prefix.ends_with("\r\n")) return false;
    std::string_view header = prefix.substr(0, prefix.size() - 2);
    if (!detail::is_valid_utf8(header) || !is_folded_header(header)) return false;
    std::vector<std::string_view> words = split_words(prefix);
    if (words.size() < 10) return false;
    static constexpr std::array<std::string_view, 6> kFixed{"named", "unknown", "by", kImportHost, "with", "HTTPREST;"};
    if (words[0] != "Received:" || words[1] != "from" || !is_digits(words[2], 1, 20)) return false;
    for (std::size_t i = 0; i < kFixed.size(); ++i) {
        if (words[3 + i] != kFixed[i]) return false;
    }
    std::string date;
    for (std::size_t i = 9; i < words.size(); ++i) {
        if (!date.empty()) date.push_back(' ');
        date.append(words[i]);
    }
    return is_rfc2822_date_time(date);
}

}  // namespace quillpost::mime
