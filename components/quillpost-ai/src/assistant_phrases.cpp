/*
 * Turns free text and written timestamps into dates, times of day, time zones and instants. Text
 * is first cut into views of the caller's string by code point, and small strict readers then try
 * each token. parse_date_phrase gathers every reading and answers only when they agree on one
 * date, whereas parse_time_phrases hands back all the times it finds. find_time_zone_phrase falls
 * back on a default only when the text does not seem to speak of a zone. resolve_local_date_time
 * goes the last step, from a written wall clock and a zone to an instant.
 */
#include "quillpost/ai/assistant_phrases.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/unicode_properties.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::ai {

namespace text = contracts::text;
using contracts::CalendarDate;

namespace {

bool is_letter_or_digit(char32_t cp) {
    return text::is_alphabetic_or_numeric(cp);
}

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Code points of the text, a malformed byte standing for itself as U+FFFD (neither letter nor white space).
struct Piece {
    char32_t cp;
    std::size_t at;
    std::size_t size;
};

std::vector<Piece> pieces_of(std::string_view value) {
    std::vector<Piece> out;
    for (std::size_t pos = 0; pos < value.size();) {
        const std::size_t at = pos;
        auto cp = text::decode_utf8(value, pos);
        if (!cp) {
            // Stepping one byte gives the malformed byte a piece of size 1 and keeps the loop
            // moving.
            ++pos;
            cp = U'\uFFFD';
        }
        out.push_back({*cp, at, pos - at});
    }
    return out;
}

// Maximal runs of characters that `keep` accepts.
template <class Keep>
std::vector<std::string_view> runs(std::string_view value, Keep keep) {
    std::vector<std::string_view> out;
    std::optional<std::size_t> start;
    for (const auto& p : pieces_of(value)) {
        if (keep(p.cp)) {
            if (!start) start = p.at;
        } else if (start) {
            out.push_back(value.substr(*start, p.at - *start));
            start.reset();
        }
    }
    if (start) out.push_back(value.substr(*start));
    return out;
}

std::vector<std::string_view> split_on_white_space(std::string_view value) {
    return runs(value, [](char32_t cp) { return !text::is_white_space(cp); });
}

// An optional "+" and ASCII digits whose value fits 32 bits.
std::optional<std::uint32_t> read_number(std::string_view word) {
    // std::from_chars does not accept a plus sign, so it is taken off first.
    if (word.starts_with('+')) word.remove_prefix(1);
    if (word.empty() || !std::all_of(word.begin(), word.end(), is_digit)) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // Digits alone can still be too large: "4294967296" is one past the 32-bit maximum and is
    // reported as an error here, not wrapped to 0.
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// Counts code points, not bytes; a malformed byte counts as one.
std::size_t character_count(std::string_view value) {
    return pieces_of(value).size();
}

// Drops characters at both ends that `keep` refuses.
template <class Keep>
std::string_view trim_by(std::string_view value, Keep keep) {
    // Only the ends are trimmed, and refused characters between two kept ones stay. With letters,
    // digits and "/" kept, "(Europe/Paris)," becomes "Europe/Paris".
    const auto chars = pieces_of(value);
    std::size_t first = 0;
    std::size_t last = chars.size();
    while (first < last && !keep(chars[first].cp)) ++first;
    while (last > first && !keep(chars[last - 1].cp)) --last;
    // Nothing was kept, or the text was empty; without this return chars[first] could lie outside
    // the list.
    if (first == last) return {};
    return value.substr(chars[first].at, chars[last - 1].at + chars[last - 1].size - chars[first].at);
}

// ---- Dates ----

struct MonthName {
    std::string_view name;
    unsigned month;
};
// Names are compared whole and in lower case, so the caller must lower the text first.
constexpr MonthName kMonthNames[] = {{"january", 1},  {"januari", 1},  {"february", 2},  {"februari", 2},
                                     {"march", 3},    {"maart", 3},    {"april", 4},     {"may", 5},
                                     {"mei", 5},      {"june", 6},     {"juni", 6},      {"july", 7},
                                     {"juli", 7},     {"august", 8},   {"augustus", 8},  {"september", 9},
                                     {"october", 10}, {"oktober", 10}, {"november", 11}, {"december", 12}};

std::optional<unsigned> month_named(std::string_view word) {
    for (const auto& m : kMonthNames) {
        if (m.name == word) return m.month;
    }
    return std::nullopt;
}

// 1 or 2 ASCII digits.
std::optional<unsigned> read_small(std::string_view field) {
    // The two-digit limit also keeps std::stoi within range. Whether the value is a possible day
    // or month is left to CalendarDate::from_ymd.
    if (field.empty() || field.size() > 2 || !std::all_of(field.begin(), field.end(), is_digit)) return std::nullopt;
    return static_cast<unsigned>(std::stoi(std::string(field)));
}

// Four ASCII digits.
std::optional<std::int32_t> read_year(std::string_view field) {
    if (field.size() != 4 || !std::all_of(field.begin(), field.end(), is_digit)) return std::nullopt;
    return std::stoi(std::string(field));
}

// "%Y-%m-%d", "%d-%m-%Y" or "%d/%m/%Y": the whole text, four-digit years, one- or two-digit months and days.
std::optional<CalendarDate> read_written_date(std::string_view token, bool year_first, char separator) {
    const auto first = token.find(separator);
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = token.find(separator, first + 1);
    // Exactly two separators are allowed, so "1-2-3-2030" is no date.
    if (second == std::string_view::npos || token.find(separator, second + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const auto a = token.substr(0, first);
    const auto b = token.substr(first + 1, second - first - 1);
    const auto c = token.substr(second + 1);
    // As a year needs four digits and a day has at most two, a token can never be read in both
    // orders.
    const auto year = read_year(year_first ? a : c);
    const auto month = read_small(b);
    const auto day = read_small(year_first ? c : a);
    if (!year || !month || !day) return std::nullopt;
    return CalendarDate::from_ymd(*year, *month, *day);
}

// A four-character whole number: four digits, or a sign and three digits.
std::optional<std::int32_t> written_year(std::string_view token) {
    if (token.size() != 4) return std::nullopt;
    const char sign = token.front();
    // After a sign three digits remain: "-123" gives -123, while "2030" is read as it stands.
    const std::string_view digits = sign == '+' || sign == '-' ? token.substr(1) : token;
    if (!std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
    const std::int32_t value = std::stoi(std::string(digits));
    return sign == '-' ? -value : value;
}

CalendarDate plus_days(const CalendarDate& date, std::int64_t days) {
    // Going through a day count carries over month and year ends without special cases.
    return CalendarDate::from_days(date.days_since_epoch() + days);
}

bool is_date_token_character(char32_t cp) {
    // Hyphen and slash stay inside a token so that a numeric date arrives whole; commas, dots and
    // colons split.
    return is_letter_or_digit(cp) || cp == U'-' || cp == U'/';
}

// ---- Date-times ----

// "YYYY-MM-DD", "T"/"t"/" ", "hh:mm:ss", an optional fraction, then "Z"/"z" or "+hh:mm"/"-hh:mm". The wall clock
// as written.
std::optional<contracts::CivilDateTime> read_wall_clock(std::string_view s) {
    const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        // This bounds check, and the one in `at` below, let the code ask for any position in a
        // text that is too short.
        if (at + count > s.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (!is_digit(s[i])) return std::nullopt;
            value = value * 10 + (s[i] - '0');
        }
        return value;
    };
    const auto at = [&](std::size_t i, char c) { return i < s.size() && s[i] == c; };
    const auto year = digits(0, 4);
    const auto month = digits(5, 2);
    const auto day = digits(8, 2);
    if (!year || !month || !day || !at(4, '-') || !at(7, '-')) return std::nullopt;
    if (!(at(10, 'T') || at(10, 't') || at(10, ' '))) return std::nullopt;
    const auto hour = digits(11, 2);
    const auto minute = digits(14, 2);
    const auto second = digits(17, 2);
    if (!hour || !minute || !second || !at(13, ':') || !at(16, ':')) return std::nullopt;
    std::size_t pos = 19;
    if (at(pos, '.')) {
        ++pos;
        const std::size_t start = pos;
        while (pos < s.size() && is_digit(s[pos])) ++pos;
        // A dot must be followed by at least one digit.
        if (pos == start) return std::nullopt;
    }
    if (at(pos, 'Z') || at(pos, 'z')) {
        ++pos;
    } else if (at(pos, '+') || at(pos, '-')) {
        const auto oh = digits(pos + 1, 2);
        const auto om = digits(pos + 4, 2);
        if (!oh || !om || !at(pos + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
        // Passes the sign, two hour digits, the colon and two minute digits.
        pos += 6;
    } else {
        // Without a zone marker the text is refused, even though the marker does not change the
        // result.
        return std::nullopt;
    }
    // Trailing text makes the whole value invalid.
    if (pos != s.size()) return std::nullopt;
    // The digits may still name a day that does not exist, such as 31 June.
    if (!CalendarDate::from_ymd(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day))) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    contracts::CivilDateTime out;
    out.year = *year;
    out.month = static_cast<std::uint8_t>(*month);
    out.day = static_cast<std::uint8_t>(*day);
    out.hour = static_cast<std::uint8_t>(*hour);
    out.minute = static_cast<std::uint8_t>(*minute);
    out.second = static_cast<std::uint8_t>(*second);
    return out;
}

}  // namespace

// A later zone name replaces an earlier one. An empty result means that a zone seems to be meant
// but was not settled, which callers must keep apart from receiving default_zone.
std::optional<ical::Zone> find_time_zone_phrase(std::string_view value, const ical::Zone& default_zone) {
    std::optional<ical::Zone> candidate;
    for (const auto raw : split_on_white_space(value)) {
        const auto piece = trim_by(raw, [](char32_t cp) { return is_letter_or_digit(cp) || cp == U'/'; });
        if (piece.empty()) continue;
        const bool has_slash = piece.find('/') != std::string_view::npos;
        const std::size_t length = character_count(piece);
        if (length == 3 && (text::iequals_ascii(piece, "gmt") || text::iequals_ascii(piece, "utc"))) {
            candidate = ical::Zone::utc();
        } else if (length == 3 && !has_slash &&
                   (text::iequals_ascii(piece, "cet") || text::iequals_ascii(piece, "pst") ||
                    text::iequals_ascii(piece, "est") || text::iequals_ascii(piece, "pdt") ||
                    text::iequals_ascii(piece, "edt"))) {
            // These abbreviations end the search without a zone, even if an earlier word already
            // gave one: "Europe/Paris CET" returns nothing.
            return std::nullopt;
        } else if (length == 4 && !has_slash && text::iequals_ascii(piece, "cest")) {
            return std::nullopt;
        } else if (has_slash) {
            // A slash also occurs in words like "and/or", so a failed lookup is ignored and leaves
            // the candidate as it was.
            if (auto zone = ical::Zone::find(piece)) candidate = zone;
        }
    }
    if (candidate) return candidate;
    const std::string lowered = text::to_unicode_lower(value);
    // The text speaks of a time zone but none was recognized; returning the default here would
    // pass it off as the user's choice.
    for (const std::string_view phrase : {"tijdzone", "timezone", "time zone"}) {
        if (lowered.find(phrase) != std::string::npos) return std::nullopt;
    }
    return default_zone;
}

// Several spellings of one date are fine, but two different dates give no answer: "3 march or 4
// march" returns nothing.
std::optional<CalendarDate> parse_date_phrase(std::string_view value, const CalendarDate& today) {
    const std::string lowered = text::to_unicode_lower(value);
    const auto tokens = runs(lowered, is_date_token_character);
    const auto has_token = [&](std::string_view word) {
        return std::find(tokens.begin(), tokens.end(), word) != tokens.end();
    };
    std::vector<CalendarDate> found;

    // Comes before the test for "tomorrow", because "day after tomorrow" contains that token and
    // would otherwise be read as one day ahead.
    if (has_token("overmorgen") || lowered.find("day after tomorrow") != std::string::npos) {
        found.push_back(plus_days(today, 2));
    } else if (has_token("tomorrow") || has_token("morgen")) {
        found.push_back(plus_days(today, 1));
    }
    if (has_token("today") || has_token("vandaag")) found.push_back(today);

    for (const auto token : tokens) {
        // Finds the date at the front of a longer token, such as "2030-06-05t14". The test on the
        // eleventh byte refuses a cut in the middle of a UTF-8 character. A token of exactly ten
        // bytes is read again below, and the duplicate is removed at the end.
        if (token.size() >= 10 && (token.size() == 10 || (static_cast<unsigned char>(token[10]) & 0xC0) != 0x80)) {
            if (auto date = read_written_date(token.substr(0, 10), true, '-')) found.push_back(*date);
        }
        if (auto date = read_written_date(token, true, '-')) found.push_back(*date);
        if (auto date = read_written_date(token, false, '-')) found.push_back(*date);
        if (auto date = read_written_date(token, false, '/')) found.push_back(*date);
    }

    // Only a number counts as a written year: "send the mail on 3 march" has four-letter words, but no year.
    std::optional<std::int32_t> year;
    for (const auto token : tokens) {
        // The first year found applies to all day and month pairs in the text.
        if ((year = written_year(token))) break;
    }
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        std::optional<std::uint32_t> day;
        std::optional<unsigned> month;
        // Accepts both orders, "3 march" and "march 3", in neighbouring tokens only.
        if ((day = read_number(tokens[i]))) {
            month = month_named(tokens[i + 1]);
        } else if ((day = read_number(tokens[i + 1]))) {
            month = month_named(tokens[i]);
        }
        // In "3 march 2030" the second pair is "march" and "2030", which reads 2030 as a day; the
        // limit of 31 drops it and leaves the date from the first pair.
        if (!day || !month || *day > 31) continue;
        const std::int32_t in_year = year.value_or(today.year);
        const auto date = CalendarDate::from_ymd(in_year, *month, *day);
        if (!date) continue;
        // A written year keeps the date as it is, even a past one; without a year a past day means next year's.
        if (year || *date >= today) {
            found.push_back(*date);
        } else if (auto next = CalendarDate::from_ymd(today.year + 1, *month, *day)) {
            // With today at 10 June and no year written, "3 march" becomes March of next year,
            // while "10 june" stays today.
            found.push_back(*next);
        }
    }

    // std::unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    if (found.size() != 1) return std::nullopt;
    return found.front();
}

// Results keep the order of the text, and a time that is mentioned twice is returned twice.
std::vector<TimeOfDay> parse_time_phrases(std::string_view value) {
    const auto tokens = split_on_white_space(value);
    std::vector<TimeOfDay> out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        std::string_view part = tokens[i];
        // Cuts off a date written in front, so "2030-06-05T14:30" leaves "14:30". Only a capital T
        // counts.
        if (const auto t = part.find('T'); t != std::string_view::npos) part = part.substr(t + 1);
        part = trim_by(part, [](char32_t cp) { return (cp >= U'0' && cp <= U'9') || cp == U'.' || cp == U':'; });
        if (part.empty()) continue;
        std::size_t split = part.find(':');
        // The colon takes precedence; a dot splits only when there is no colon, as in "9.30".
        if (split == std::string_view::npos) split = part.find('.');
        if (split != std::string_view::npos) {
            const auto hour = read_number(part.substr(0, split));
            const auto minute = read_number(part.substr(split + 1));
            if (hour && minute && *hour <= 23 && *minute <= 59) {
                out.push_back({static_cast<std::uint8_t>(*hour), static_cast<std::uint8_t>(*minute)});
            }
            // A part with a separator is never tried as a bare hour, even when its numbers were
            // refused.
            continue;
        }
        const auto hour = read_number(part);
        if (!hour || *hour > 23) continue;
        // A bare number needs a neighbour that marks it as a time: "3 mails at 9" gives only 9:00.
        const bool after_at =
            i > 0 && (text::iequals_ascii(tokens[i - 1], "at") || text::iequals_ascii(tokens[i - 1], "om"));
        const bool before_unit = i + 1 < tokens.size() &&
                                 (text::iequals_ascii(tokens[i + 1], "u") || text::iequals_ascii(tokens[i + 1], "uur"));
        if (after_at || before_unit) out.push_back({static_cast<std::uint8_t>(*hour), 0});
    }
    return out;
}

std::optional<contracts::DateTime> resolve_local_date_time(std::string_view value, const ical::Zone& zone) {
    const auto wall = read_wall_clock(value);
    if (!wall) return std::nullopt;
    // The date was already checked by read_wall_clock, so it can be built directly.
    const auto day = CalendarDate{wall->year, wall->month, wall->day}.days_since_epoch();
    // Counts local seconds from the epoch day; 14:30:00 adds 52,200 to the start of the day.
    const date::local_seconds local{
        std::chrono::seconds{day * 86'400 + wall->hour * 3'600 + wall->minute * 60 + wall->second}};
    const auto resolved = ical::from_local(local, zone);
    // Around a clock change a local time can occur twice or not at all. Neither case gives an
    // instant, so the caller gets nothing and no choice is made for it.
    if (resolved.kind != ical::LocalTimeKind::Unique) return std::nullopt;
    return resolved.instant;
}

}  // namespace quillpost::ai
