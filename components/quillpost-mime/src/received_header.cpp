#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "gmime_support.hpp"
#include "quillpost/mime/message.hpp"

namespace quillpost::mime {

namespace {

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

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// date-time of RFC 2822 in its current (not obsolete) form: [day-name ","] day month year hh:mm[:ss] zone.
bool is_rfc2822_date_time(std::string_view text) {
    std::vector<std::string_view> words = split_words(text);
    std::size_t at = 0;
    static constexpr std::array<std::string_view, 7> kDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (!words.empty() && words[0].size() == 4 && words[0].back() == ',') {
        if (std::find(kDays.begin(), kDays.end(), words[0].substr(0, 3)) == kDays.end()) return false;
        ++at;
    }
    if (words.size() != at + 5) return false;
    std::string_view day = words[at], month = words[at + 1], year = words[at + 2], time = words[at + 3],
                     zone = words[at + 4];
    if (!is_digits(day, 1, 2) || !is_digits(year, 4, 4)) return false;
    auto month_it = std::find(kMonths.begin(), kMonths.end(), month);
    if (month_it == kMonths.end()) return false;
    std::chrono::year_month_day date{std::chrono::year(number(year)),
                                     std::chrono::month(static_cast<unsigned>(month_it - kMonths.begin() + 1)),
                                     std::chrono::day(static_cast<unsigned>(number(day)))};
    if (!date.ok() || number(year) < 1900) return false;
    if (!(time.size() == 5 || time.size() == 8) || time[2] != ':' || (time.size() == 8 && time[5] != ':')) return false;
    if (!is_digits(time.substr(0, 2), 2, 2) || !is_digits(time.substr(3, 2), 2, 2)) return false;
    if (number(time.substr(0, 2)) > 23 || number(time.substr(3, 2)) > 59) return false;
    if (time.size() == 8 && (!is_digits(time.substr(6, 2), 2, 2) || number(time.substr(6, 2)) > 60)) return false;
    if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-') || !is_digits(zone.substr(1), 4, 4)) return false;
    return number(zone.substr(3, 2)) <= 59;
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
