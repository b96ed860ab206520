/*
 * Parses a mail date such as "Mon, 1 Jan 2024 10:00:00 +0100" into a UTC instant plus the sender's
 * offset. The text is split into words, an optional weekday is taken off the front, and the next
 * five words are day, month, year, time and zone. Whatever follows must form one comment in
 * parentheses. A field that does not fit makes the whole result absent; nothing is guessed or
 * clamped.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <string>
#include <vector>

#include "header_fields.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/mime/date_time.hpp"

namespace quillpost::mime {
namespace {

using contracts::text::iequals_ascii;
using detail::split_words;

bool is_digits(std::string_view text, std::size_t min, std::size_t max) {
    return text.size() >= min && text.size() <= max &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reports no errors, so callers check with is_digits first. Nine digits, the most they let
// through, still fit an int.
int number(std::string_view digits) {
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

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
            // Steps over the character after a backslash, so an escaped parenthesis does not
            // change the depth.
            ++i;
        } else if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')' && --depth == 0 && i + 1 != text.size()) {
            return false;
        }
    }
    return depth == 0;
}

// The offset of a zone in minutes east of UTC. The military letters carry no reliable meaning (RFC 2822 4.3) and
// count as UTC.
std::optional<std::int32_t> zone_offset(std::string_view zone) {
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
        if (!is_digits(zone.substr(1), 4, 4) || number(zone.substr(3, 2)) > 59) return std::nullopt;
        // "+0530" gives 5 * 60 + 30 = 330, and "-0800" gives -480.
        const int minutes = number(zone.substr(1, 2)) * 60 + number(zone.substr(3, 2));
        return zone[0] == '-' ? -minutes : minutes;
    }
    static constexpr std::array<std::string_view, 10> kNamed{"UT",  "GMT", "EST", "EDT", "CST",
                                                             "CDT", "MST", "MDT", "PST", "PDT"};
    // Parallel to kNamed, so both must keep the same order: "EST" is at index 2, which holds -5
    // and yields -300 minutes.
    static constexpr std::array<std::int32_t, 10> kNamedHours{0, 0, -5, -4, -6, -5, -7, -6, -8, -7};
    if (auto named = name_index(kNamed, zone)) return kNamedHours[*named] * 60;
    if (zone.size() == 1 && ((zone[0] >= 'a' && zone[0] <= 'z') || (zone[0] >= 'A' && zone[0] <= 'Z')) &&
        zone[0] != 'j' && zone[0] != 'J') {
        return 0;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ZonedDateTime> parse_rfc2822_date_time(std::string_view text) {
    std::vector<std::string_view> words = split_words(text);
    // Sunday comes first so that an index equals the c_encoding() value it is compared with below.
    static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::optional<std::size_t> weekday;
    if (!words.empty() && words[0].size() >= 4 && words[0][3] == ',') {
        weekday = name_index(kDays, words[0].substr(0, 3));
        if (!weekday) return std::nullopt;
        if (words[0].size() == 4) {
            words.erase(words.begin());
        } else {
            // Handles a day written against the comma: "Fri,21" leaves "21" as the first word,
            // just as "Fri, 21" does.
            words[0].remove_prefix(4);
        }
    }
    if (words.size() < 5) return std::nullopt;
    std::string comment;
    // A comment with spaces was split into several words, so they are joined again before
    // is_comment checks the whole.
    for (std::size_t i = 5; i < words.size(); ++i) {
        if (!comment.empty()) comment.push_back(' ');
        comment.append(words[i]);
    }
    if (!comment.empty() && !is_comment(comment)) return std::nullopt;

    std::string_view day = words[0], month = words[1], year = words[2], time = words[3], zone = words[4];
    std::optional<std::size_t> month_index = name_index(kMonths, month);
    if (!is_digits(day, 1, 2) || !month_index || !is_digits(year, 2, 9)) return std::nullopt;
    int year_value = number(year);
    // Short years are expanded by their number of digits: "49" becomes 2049, "50" becomes 1950 and
    // "103" becomes 2003.
    if (year.size() == 2) year_value += year_value < 50 ? 2000 : 1900;
    if (year.size() == 3) year_value += 1900;
    if (year_value < 1900) return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(year_value),
                                     std::chrono::month(static_cast<unsigned>(*month_index + 1)),
                                     std::chrono::day(static_cast<unsigned>(number(day)))};
    // Catches days that pass the digit check but are missing from the month, such as 31 Apr; the
    // weekday test below needs a real date.
    if (!date.ok()) return std::nullopt;
    // A weekday that contradicts the date refuses the text: 1 Jan 2024 was a Monday, so "Tue, 1
    // Jan 2024" fails.
    if (weekday && std::chrono::weekday(std::chrono::sys_days(date)).c_encoding() != *weekday) return std::nullopt;

    // The length is tested first, which keeps the indexes 2 and 5 within the word.
    if (!(time.size() == 5 || time.size() == 8) || time[2] != ':' || (time.size() == 8 && time[5] != ':')) {
        return std::nullopt;
    }
    if (!is_digits(time.substr(0, 2), 2, 2) || !is_digits(time.substr(3, 2), 2, 2)) return std::nullopt;
    const int hour = number(time.substr(0, 2));
    const int minute = number(time.substr(3, 2));
    if (hour > 23 || minute > 59) return std::nullopt;
    // Stays 0 for the short HH:MM form.
    int second = 0;
    if (time.size() == 8) {
        if (!is_digits(time.substr(6, 2), 2, 2)) return std::nullopt;
        second = number(time.substr(6, 2));
        if (second > 60) return std::nullopt;
    }
    const auto offset = zone_offset(zone);
    if (!offset) return std::nullopt;

    // The local wall time less the offset; a leap second stays the 60th second of its (UTC) minute.
    const std::int64_t local_minutes =
        std::chrono::sys_days(date).time_since_epoch().count() * 1440LL + hour * 60LL + minute;
    // Zones east of UTC are ahead of it, so the offset is subtracted: 02:00 +0200 on 1 Jan 1970 is
    // 120 - 120 = 0 seconds.
    const std::int64_t utc_seconds = (local_minutes - *offset) * 60;
    ZonedDateTime out;
    out.offset_minutes = *offset;
    out.utc = second == 60 ? contracts::DateTime::from_unix(utc_seconds + 59, 1'000'000'000U)
                           : contracts::DateTime::from_unix(utc_seconds + second);
    return out;
}

}  // namespace quillpost::mime
