/*
 * Reads the POSIX TZ text at the end of a compiled zone file and works out the offset it gives for
 * an instant. read_zone_file_rule cuts out the footer, ZoneRule::parse consumes it front to back
 * through Reader, and offset_at turns the two yearly changes into UTC instants to compare against.
 * Parsing is all or nothing: text that does not fit yields no rule.
 */
#include "zone_rule.hpp"

#include <date/date.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

namespace quillpost::ical {
namespace {

// A cursor over text it does not own. A failed read may already have consumed part of the text, so
// parse gives up at the first failure.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool done() const { return text_.empty(); }
    char peek() const { return text_.empty() ? '\0' : text_.front(); }
    bool take(char c) {
        if (peek() != c) return false;
        text_.remove_prefix(1);
        return true;
    }
    std::optional<int> number() {
        std::size_t digits = 0;
        int value = 0;
        // Six digits at most keep the value within int; a seventh stays unread and fails whatever
        // is expected next.
        while (digits < text_.size() && digits < 6 && std::isdigit(static_cast<unsigned char>(text_[digits]))) {
            value = value * 10 + (text_[digits] - '0');
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        text_.remove_prefix(digits);
        return value;
    }
    // A zone abbreviation: three or more letters, or anything between angle brackets.
    bool name() {
        if (take('<')) {
            std::size_t close = text_.find('>');
            // With '<' already taken, close equals the length of the name, so "<-03>" has exactly
            // the three characters needed.
            if (close == std::string_view::npos || close < 3) return false;
            text_.remove_prefix(close + 1);
            return true;
        }
        std::size_t letters = 0;
        while (letters < text_.size() && std::isalpha(static_cast<unsigned char>(text_[letters]))) ++letters;
        if (letters < 3) return false;
        text_.remove_prefix(letters);
        return true;
    }
    // [+-]hh[:mm[:ss]] as seconds.
    std::optional<std::int64_t> clock(int max_hours) {
        int sign = 1;
        if (take('-')) {
            sign = -1;
        } else {
            take('+');
        }
        auto hours = number();
        if (!hours || *hours > max_hours) return std::nullopt;
        std::int64_t seconds = std::int64_t{*hours} * 3600;
        if (take(':')) {
            auto minutes = number();
            if (!minutes || *minutes > 59) return std::nullopt;
            seconds += *minutes * 60;
            if (take(':')) {
                auto secs = number();
                if (!secs || *secs > 59) return std::nullopt;
                seconds += *secs;
            }
        }
        // The sign covers the whole time: "-1:30" is -5400, not -1800.
        return sign * seconds;
    }
    std::optional<ZoneRule::Change> change() {
        ZoneRule::Change change;
        if (take('M')) {
            auto month = number();
            if (!month || *month < 1 || *month > 12 || !take('.')) return std::nullopt;
            auto week = number();
            if (!week || *week < 1 || *week > 5 || !take('.')) return std::nullopt;
            auto weekday = number();
            if (!weekday || *weekday > 6) return std::nullopt;
            change.month = *month;
            change.week = *week;
            change.weekday = *weekday;
        } else if (take('J')) {
            auto day = number();
            if (!day || *day < 1 || *day > 365) return std::nullopt;
            change.kind = ZoneRule::Change::Kind::JulianNoLeap;
            change.day = *day;
        } else {
            auto day = number();
            if (!day || *day > 365) return std::nullopt;
            change.kind = ZoneRule::Change::Kind::ZeroBasedDay;
            change.day = *day;
        }
        if (take('/')) {
            // Hours up to 167 either way let a change fall on another day: "/-1" means 23:00 the
            // day before.
            auto time = clock(167);
            if (!time) return std::nullopt;
            change.time = *time;
        }
        return change;
    }

  private:
    std::string_view text_;
};

// Local midnight (as days since 1970) of the day a change falls on in `year`.
date::local_days change_day(const ZoneRule::Change& change, date::year year) {
    using Kind = ZoneRule::Change::Kind;
    switch (change.kind) {
        case Kind::JulianNoLeap: {
            // Day 60 is 1 March in every year. In a leap year 1 January plus 59 days is 29
            // February, hence the extra day.
            date::local_days day = date::local_days{year / date::January / 1} + date::days{change.day - 1};
            // February 29 is never counted.
            if (year.is_leap() && change.day >= 60) day += date::days{1};
            return day;
        }
        case Kind::ZeroBasedDay:
            // Here 29 February counts: day 59 is that date in a leap year and 1 March in others.
            return date::local_days{year / date::January / 1} + date::days{change.day};
        case Kind::MonthWeekDay:
            break;
    }
    date::month month{static_cast<unsigned>(change.month)};
    date::weekday weekday{static_cast<unsigned>(change.weekday)};
    // A month may have only four of a weekday, so week 5 asks for the last one, not for a fifth
    // that may not exist.
    if (change.week == 5) return date::local_days{year / month / weekday[date::last]};
    return date::local_days{year / month / weekday[static_cast<unsigned>(change.week)]};
}

std::int64_t change_instant(const ZoneRule::Change& change, date::year year, std::int64_t offset_before) {
    return ZoneRule::local_change(change, static_cast<int>(year)) - offset_before;
}

}  // namespace

std::int64_t ZoneRule::local_change(const Change& change, int year) {
    // Widened before multiplying, as the seconds outgrow a 32-bit int in 2038.
    return std::int64_t{change_day(change, date::year{year}).time_since_epoch().count()} * 86400 + change.time;
}

std::optional<ZoneRule> ZoneRule::parse(std::string_view text) {
    Reader reader(text);
    ZoneRule rule;
    if (!reader.name()) return std::nullopt;
    auto standard = reader.clock(24);
    if (!standard) return std::nullopt;
    // POSIX counts offsets west of UTC as positive, the rule counts east: "EST5" becomes -18000,
    // and a following "EDT" with no offset of its own becomes -14400.
    rule.standard_offset = -*standard;
    if (reader.done()) return rule;
    if (!reader.name()) return std::nullopt;
    Daylight daylight;
    daylight.offset = rule.standard_offset + 3600;
    if (reader.peek() != ',' && !reader.done()) {
        auto offset = reader.clock(24);
        if (!offset) return std::nullopt;
        daylight.offset = -*offset;
    }
    // Without change rules POSIX leaves the days to the implementation; the files always state them.
    if (!reader.take(',')) return std::nullopt;
    auto start = reader.change();
    if (!start || !reader.take(',')) return std::nullopt;
    auto end = reader.change();
    if (!end || !reader.done()) return std::nullopt;
    daylight.start = *start;
    daylight.end = *end;
    rule.daylight = daylight;
    return rule;
}

std::int64_t ZoneRule::offset_at(std::int64_t unix_seconds) const {
    if (!daylight) return standard_offset;
    // The changes are computed for the year in standard local time: 02:00 UTC on 1 January at
    // -18000 is still 21:00 on 31 December, so the old year's changes apply.
    auto local_day = date::floor<date::days>(date::sys_seconds{std::chrono::seconds{unix_seconds + standard_offset}});
    date::year year = date::year_month_day{local_day}.year();
    std::int64_t start = change_instant(daylight->start, year, standard_offset);
    // The end is stated in daylight time, so the daylight offset is subtracted: 02:00 at -14400 is
    // 06:00 UTC.
    std::int64_t end = change_instant(daylight->end, year, daylight->offset);
    // When the end comes before the start, daylight time runs across New Year, and only the
    // stretch from end to start is standard.
    bool in_daylight =
        start < end ? (unix_seconds >= start && unix_seconds < end) : !(unix_seconds >= end && unix_seconds < start);
    return in_daylight ? daylight->offset : standard_offset;
}

std::optional<ZoneRule> read_zone_file_rule(std::string_view path) {
    std::ifstream file{std::string(path), std::ios::binary};
    if (!file) return std::nullopt;
    std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Version 1 files have no footer, and their fifth byte is zero. The size test comes first so
    // that this byte can be read.
    if (content.size() < 5 || !content.starts_with("TZif") || content[4] < '2') return std::nullopt;
    if (!content.ends_with('\n')) return std::nullopt;
    content.pop_back();
    // The footer stands between two newlines. With the closing one dropped, the TZ text is what
    // follows the last newline left.
    std::size_t newline = content.rfind('\n');
    if (newline == std::string::npos) return std::nullopt;
    std::string_view footer = std::string_view(content).substr(newline + 1);
    if (footer.empty()) return std::nullopt;
    return ZoneRule::parse(footer);
}

}  // namespace quillpost::ical
