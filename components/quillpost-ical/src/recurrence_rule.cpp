/*
 * Turns the text of a recurrence rule into a RecurrenceRule, then lists its occurrences one at a
 * time in rising order. Parsing is strict: a part that is malformed, repeated or unknown refuses
 * the whole rule. The RuleExpander constructor fills in what the rule leaves to DTSTART and picks
 * the first period. From then on next() returns DTSTART, where it is still due, and drains a
 * buffer that fill_coarse() (daily and longer) or fill_sub_daily() refills a period or a day at a
 * time. Both share the step budget, the run of empty periods and the emitted count, which decide
 * when the search ends. Times are plain seconds of local time, with no zone applied here.
 */
#include "recurrence_rule.hpp"

#include <algorithm>
#include <cctype>
#include <numeric>

#include "date_text.hpp"
#include "quillpost/ical/zone.hpp"

namespace quillpost::ical {
namespace {

// Beyond every span of the calendar in any unit; a larger interval means the same: only DTSTART.
constexpr std::int64_t kMaxInterval = 10'000'000'000'000;
// Elementary steps (days looked at, aligned times tried, times listed) one expansion may take: about a tenth of
// a second of work. A window of a year of a minutely rule or a century of a daily one needs a small fraction of it.
constexpr std::uint64_t kMaxSteps = 10'000'000;
// Days of the Gregorian cycle after which every calendar pattern repeats, and the same in other units.
constexpr std::int64_t kCycleDays = 146097;
// 146097 days are exactly 20871 weeks, so weekdays also fall on the same dates after one cycle;
// 400 years are 4800 months.
constexpr std::int64_t kCycleWeeks = 20871;
constexpr std::int64_t kCycleMonths = 4800;
constexpr std::int64_t kCycleYears = 400;
constexpr std::int64_t kDay = 86400;

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char above 127 can be.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Returns nullopt both for text that is not a number and for more than 18 digits, so a caller that
// accepts longer numbers has to check the digits itself. The cap is what keeps the sum from
// overflowing: 18 nines still fit in 64 bits.
std::optional<std::int64_t> read_integer(std::string_view text, bool allow_sign) {
    bool negative = false;
    if (allow_sign && !text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// A comma list of integers within [low, high], zero refused when `signed_range` (then -high..-low too).
std::optional<std::vector<int>> read_list(std::string_view text, int low, int high, bool signed_range) {
    std::vector<int> values;
    for (;;) {
        // Without a comma the substr takes the rest of the text. An empty item, as in "1,,2" or
        // after a trailing comma, fails in read_integer and refuses the list.
        std::size_t comma = text.find(',');
        auto value = read_integer(text.substr(0, comma), signed_range);
        if (!value) return std::nullopt;
        // Testing the magnitude covers both signs with one range: for BYMONTHDAY, -31 to -1 and 1
        // to 31 pass, while 0 and -32 do not.
        std::int64_t magnitude = *value < 0 ? -*value : *value;
        if (*value < 0 && !signed_range) return std::nullopt;
        if (magnitude < low || magnitude > high || (signed_range && *value == 0)) return std::nullopt;
        values.push_back(static_cast<int>(*value));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // The expander relies on this order: nested loops over sorted hours, minutes and seconds give
    // rising times. A duplicate left in would list the same time twice.
    std::ranges::sort(values);
    auto [first, last] = std::ranges::unique(values);
    values.erase(first, last);
    return values;
}

std::optional<unsigned> read_weekday(std::string_view text) {
    static constexpr std::string_view kNames[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    for (unsigned i = 0; i < 7; ++i) {
        if (text == kNames[i]) return i;
    }
    return std::nullopt;
}

// The last two characters of an item are the day and what precedes them is the ordinal: "-1FR"
// becomes {-1, 5} and "MO" becomes {0, 1}, where ordinal 0 stands for no ordinal.
std::optional<std::vector<WeekdayNumber>> read_weekdays(std::string_view text) {
    std::vector<WeekdayNumber> values;
    for (;;) {
        std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        if (item.size() < 2) return std::nullopt;
        auto weekday = read_weekday(item.substr(item.size() - 2));
        if (!weekday) return std::nullopt;
        WeekdayNumber value{0, *weekday};
        if (item.size() > 2) {
            auto ordinal = read_integer(item.substr(0, item.size() - 2), true);
            if (!ordinal || *ordinal == 0 || *ordinal > 53 || *ordinal < -53) return std::nullopt;
            value.ordinal = static_cast<int>(*ordinal);
        }
        // Only exact repeats are dropped; "MO" and "1MO" differ in their ordinal and both stay.
        if (std::ranges::none_of(values, [&](const WeekdayNumber& v) {
                return v.ordinal == value.ordinal && v.weekday == value.weekday;
            })) {
            values.push_back(value);
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return values;
}

// Accepts a date (8 characters), a local date and time (15) or the same with a final Z (16). A
// date followed by Z has 9 characters and is refused.
bool is_until_text(std::string_view value) {
    if (value.size() == 8) return parse_local_date(value).has_value();
    if (value.size() == 16 && value.back() == 'Z') value.remove_suffix(1);
    return value.size() == 15 && parse_local_date_time(value).has_value();
}

std::int64_t days_of(date::local_days day) {
    return day.time_since_epoch().count();
}

date::local_days day_at(std::int64_t count) {
    return date::local_days{date::days{count}};
}

// Division that rounds down rather than towards zero, so that times before 1970 land on the right
// day: second -1 belongs to day -1, where plain division would give day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// First day of the week (starting on `week_start`) that holds `day`.
std::int64_t week_of(std::int64_t day, unsigned week_start) {
    // Adding 7 before subtracting keeps the unsigned value from wrapping. For a Wednesday (3) in
    // weeks that start on Monday (1), (3 + 7 - 1) % 7 = 2 days back.
    unsigned weekday = date::weekday{day_at(day)}.c_encoding();
    return day - static_cast<std::int64_t>((weekday + 7 - week_start) % 7);
}

// The result may lie in the December before: 4 January 2026 is a Sunday, so with weeks from
// Monday, week 1 of 2026 starts on 29 December 2025.
std::int64_t first_week_start(int year, unsigned week_start) {
    // Week 1 is the first week with at least four days in the year, the one holding 4 January.
    return week_of(days_of(date::local_days{date::year{year} / date::January / 4}), week_start);
}

// Number of steps of `interval` after which the position in the cycle comes round again. For
// years, an interval of 4 gives 400 / 4 = 100 and an interval of 3 gives 400. That many empty
// periods in a row prove that nothing will match later.
std::uint64_t cycle_of(std::int64_t cycle, std::int64_t interval) {
    return static_cast<std::uint64_t>(cycle / std::gcd(cycle, interval));
}

// The BY parts that hold plain numbers: their ranges (signed ones also from -high to -low, never 0).
struct ListPart {
    std::string_view name;
    int low;
    int high;
    bool signed_range;
    std::vector<int> RecurrenceRule::*member;
};

// The table is static, so the returned pointer stays valid; null means the name is not one of
// these parts. Through the member pointer, parse() stores all of them in one branch.
const ListPart* list_part(std::string_view name) {
    static const ListPart kParts[] = {
        {"BYSECOND", 0, 60, false, &RecurrenceRule::seconds},
        {"BYMINUTE", 0, 59, false, &RecurrenceRule::minutes},
        {"BYHOUR", 0, 23, false, &RecurrenceRule::hours},
        {"BYMONTHDAY", 1, 31, true, &RecurrenceRule::month_days},
        {"BYYEARDAY", 1, 366, true, &RecurrenceRule::year_days},
        {"BYWEEKNO", 1, 53, true, &RecurrenceRule::week_numbers},
        {"BYMONTH", 1, 12, false, &RecurrenceRule::months},
        {"BYSETPOS", 1, 366, true, &RecurrenceRule::set_positions},
    };
    auto found = std::ranges::find(kParts, name, &ListPart::name);
    return found == std::end(kParts) ? nullptr : &*found;
}

}  // namespace

// Reads NAME=VALUE parts in whatever order they come, ignoring letter case. FREQ is the only part
// that must be present.
std::optional<RecurrenceRule> RecurrenceRule::parse(std::string_view text) {
    // Separators at the end are harmless; an empty part inside is not a rule.
    while (text.ends_with(';')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    RecurrenceRule rule;
    bool have_frequency = false;
    std::vector<std::string> seen;
    for (;;) {
        std::size_t semicolon = text.find(';');
        std::string_view part = text.substr(0, semicolon);
        std::size_t equals = part.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        std::string name = upper(part.substr(0, equals));
        std::string value = upper(part.substr(equals + 1));
        // Refusing a repeated name avoids having to choose between two values. The empty check
        // here also means the digit tests below do not see an empty value, which all_of would
        // accept.
        if (value.empty() || std::ranges::find(seen, name) != seen.end()) return std::nullopt;
        seen.push_back(name);
        if (name == "FREQ") {
            static constexpr std::pair<std::string_view, Frequency> kFrequencies[] = {
                {"SECONDLY", Frequency::Secondly}, {"MINUTELY", Frequency::Minutely}, {"HOURLY", Frequency::Hourly},
                {"DAILY", Frequency::Daily},       {"WEEKLY", Frequency::Weekly},     {"MONTHLY", Frequency::Monthly},
                {"YEARLY", Frequency::Yearly}};
            auto found = std::ranges::find(kFrequencies, value, &std::pair<std::string_view, Frequency>::first);
            if (found == std::end(kFrequencies)) return std::nullopt;
            rule.frequency = found->second;
            have_frequency = true;
        } else if (name == "INTERVAL") {
            // Longer than 18 digits is still a valid interval, and as good as the largest.
            bool digits = std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; });
            auto interval = read_integer(value, false);
            if (!digits || (interval && *interval == 0)) return std::nullopt;
            // The clamp leaves room for later arithmetic, such as the interval times 7 for weekly
            // rules.
            rule.interval = interval ? std::min(*interval, kMaxInterval) : kMaxInterval;
        } else if (name == "COUNT") {
            bool digits = std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; });
            if (!digits) return std::nullopt;
            auto count = read_integer(value, false);
            // A rule of no occurrences would hide even its DTSTART, which always counts as the first.
            if (count && *count == 0) return std::nullopt;
            // A count too long to read becomes the largest value, which no expansion reaches
            // within its step budget.
            rule.count = count ? static_cast<std::uint64_t>(*count) : UINT64_MAX;
        } else if (name == "UNTIL") {
            if (!is_until_text(value)) return std::nullopt;
            // Only the form is checked and the text is kept as it is. RuleExpander does not read
            // it, so next() goes on past UNTIL and the end has to be applied to its results.
            rule.until = value;
        } else if (name == "BYDAY") {
            auto weekdays = read_weekdays(value);
            if (!weekdays) return std::nullopt;
            rule.weekdays = *weekdays;
        } else if (const ListPart* numbers = list_part(name)) {
            auto list = read_list(value, numbers->low, numbers->high, numbers->signed_range);
            if (!list) return std::nullopt;
            rule.*(numbers->member) = std::move(*list);
        } else if (name == "WKST") {
            auto weekday = read_weekday(value);
            if (!weekday) return std::nullopt;
            rule.week_start = *weekday;
        } else {
            // RSCALE and SKIP (other calendars) and unknown parts change what the rule means.
            return std::nullopt;
        }
        if (semicolon == std::string_view::npos) break;
        text.remove_prefix(semicolon + 1);
    }
    if (!have_frequency) return std::nullopt;
    return rule;
}

// Prepares all state that next() needs. `skip_to` only allows the search to begin later: it moves
// to the period that holds it, so times somewhat before it can still be returned. `stop` does not
// end the expansion; it serves only to judge whether COUNT matters.
RuleExpander::RuleExpander(const RecurrenceRule& rule, date::local_seconds start,
                           std::optional<date::local_seconds> skip_to, std::optional<date::local_seconds> stop)
    : rule_(rule), start_(start.time_since_epoch().count()) {
    // Rounding down keeps the time of day between 0 and 86399 for a start before 1970 too.
    std::int64_t start_day = floor_div(start_, kDay);
    std::int64_t time_of_day = start_ - start_day * kDay;
    int h0 = static_cast<int>(time_of_day / 3600);
    int m0 = static_cast<int>(time_of_day / 60 % 60);
    int s0 = static_cast<int>(time_of_day % 60);
    date::year_month_day ymd0{day_at(start_day)};
    unsigned weekday0 = date::weekday{day_at(start_day)}.c_encoding();

    // Without any day part a rule repeats DTSTART's day of its period.
    if (rule_.week_numbers.empty() && rule_.year_days.empty() && rule_.month_days.empty() && rule_.weekdays.empty()) {
        if (rule_.frequency == Frequency::Yearly) {
            // A yearly rule with DTSTART on 15 March becomes month 3, day 15. With DTSTART on 29
            // February it matches in leap years only, because day_matches() does not move a
            // missing day to another date.
            if (rule_.months.empty()) rule_.months = {static_cast<int>(static_cast<unsigned>(ymd0.month()))};
            rule_.month_days = {static_cast<int>(static_cast<unsigned>(ymd0.day()))};
        } else if (rule_.frequency == Frequency::Monthly) {
            // A start on the 31st likewise passes over the shorter months.
            rule_.month_days = {static_cast<int>(static_cast<unsigned>(ymd0.day()))};
        } else if (rule_.frequency == Frequency::Weekly) {
            rule_.weekdays = {{0, weekday0}};
        }
    }
    for (int month : rule_.months) month_allowed_[month] = true;
    // An ordinal counts within the month for monthly rules and yearly rules limited to months, within the year for
    // other yearly rules, and means nothing for finer rules.
    bool ordinals_count = rule_.frequency == Frequency::Monthly || rule_.frequency == Frequency::Yearly;
    // Decides what "2MO" counts in: with FREQ=YEARLY alone it is the second Monday of the year,
    // with BYMONTH=3 the second Monday of March.
    ordinal_in_year_ = rule_.frequency == Frequency::Yearly && rule_.months.empty();
    for (const WeekdayNumber& weekday : rule_.weekdays) {
        // For frequencies where ordinals mean nothing the number is ignored, so a weekly "2MO"
        // matches each Monday.
        if (weekday.ordinal == 0 || !ordinals_count) weekday_any_[weekday.weekday] = true;
    }

    auto all = [](int count) {
        std::vector<int> values(static_cast<std::size_t>(count));
        std::iota(values.begin(), values.end(), 0);
        return values;
    };
    // Units at least as long as the rule's own period are left open here, and the step from
    // origin_ picks among them; shorter ones come from DTSTART. The >= tests below depend on the
    // Frequency values rising from Secondly to Yearly.
    hour_list_ = !rule_.hours.empty() ? rule_.hours : coarse() ? std::vector<int>{h0} : all(24);
    minute_list_ = !rule_.minutes.empty()                 ? rule_.minutes
                   : rule_.frequency >= Frequency::Hourly ? std::vector<int>{m0}
                                                          : all(60);
    second_list_ = !rule_.seconds.empty()                   ? rule_.seconds
                   : rule_.frequency >= Frequency::Minutely ? std::vector<int>{s0}
                                                            : all(60);

    // Second 60 is accepted by the parser but gives no time in either fill function, so it must
    // not be counted here, or a tally of skipped periods would differ from a listing of them.
    per_day_ = static_cast<std::uint64_t>(
        hour_list_.size() * minute_list_.size() *
        static_cast<std::size_t>(std::ranges::count_if(second_list_, [](int s) { return s != 60; })));
    std::int64_t k = rule_.interval;
    if (!coarse()) {
        std::int64_t unit = rule_.frequency == Frequency::Hourly     ? 3600
                            : rule_.frequency == Frequency::Minutely ? 60
                                                                     : 1;
        // The origin is DTSTART cut down to its unit, so steps land on whole hours or minutes. An
        // hourly rule with interval 2 from 09:30:15 has its origin at 09:00:00 and a step of 7200
        // seconds; minute and second are added from the lists.
        origin_ = floor_div(start_, unit) * unit;
        // Dividing first tests for the clamp without risking an overflow in k * unit.
        step_ = k > kMaxInterval / unit ? kMaxInterval : k * unit;
    }
    std::optional<std::int64_t> skip;
    // A skip past DTSTART is easy without COUNT. With COUNT, the occurrences before the window use
    // it up, so they can be passed over unseen only if the count cannot run out by `stop`.
    if (skip_to && skip_to->time_since_epoch().count() > start_) {
        // A COUNT that cannot be reached by the end of the window ends nothing inside it.
        if (rule_.count && stop && most_times_through(stop->time_since_epoch().count()) < *rule_.count) {
            rule_.count.reset();
        }
        if (!rule_.count) {
            skip = skip_to->time_since_epoch().count();
            // DTSTART lies before the window here, so next() must not return it.
            start_pending_ = false;
        } else if (coarse()) {
            // COUNT still matters, so the search starts at DTSTART, but fill_coarse() may count
            // whole periods before this time instead of listing them. Finer rules list everything
            // from the start.
            count_before_ = skip_to->time_since_epoch().count();
        }
    }
    std::optional<std::int64_t> skip_day;
    if (skip) skip_day = floor_div(*skip, kDay);
    switch (rule_.frequency) {
        case Frequency::Yearly: {
            std::int64_t base = static_cast<int>(ymd0.year());
            period_ = base;
            if (skip_day) {
                std::int64_t target = static_cast<int>(date::year_month_day{day_at(*skip_day)}.year());
                // Moves in whole intervals so the phase of the rule is kept, ending at or before
                // the target: from 2020 with interval 3 and target 2027, 7 / 3 * 3 = 6 gives 2026.
                period_ = base + (target - base) / k * k;
            }
            never_again_after_ = cycle_of(kCycleYears, k);
            break;
        }
        case Frequency::Monthly: {
            auto month_index = [](std::int64_t day) {
                date::year_month_day ymd{day_at(day)};
                return std::int64_t{static_cast<int>(ymd.year())} * 12 + static_cast<unsigned>(ymd.month()) - 1;
            };
            std::int64_t base = month_index(start_day);
            period_ = base;
            if (skip_day) period_ = base + (month_index(*skip_day) - base) / k * k;
            never_again_after_ = cycle_of(kCycleMonths, k);
            break;
        }
        case Frequency::Weekly: {
            std::int64_t base = week_of(start_day, rule_.week_start);
            period_ = base;
            // Here period_ is the day number on which the week starts, not a week number, hence
            // the division by 7 and the multiplication back.
            if (skip_day) period_ = base + (week_of(*skip_day, rule_.week_start) - base) / 7 / k * k * 7;
            never_again_after_ = cycle_of(kCycleWeeks, k);
            break;
        }
        case Frequency::Daily:
            period_ = start_day;
            if (skip_day) period_ = start_day + (*skip_day - start_day) / k * k;
            never_again_after_ = cycle_of(kCycleDays, k);
            break;
        default: {
            // For finer rules period_ is a plain day, not snapped to the interval; alignment is
            // worked out from origin_ within each day.
            period_ = skip_day ? std::max(start_day, *skip_day) : start_day;
            // Each day's aligned times repeat with the Gregorian cycle once the step has come round too.
            phases_ = step_ / std::gcd(step_, kDay);
            // Phases are the different ways the step can fall across a day: every 7 hours is 25200
            // / gcd(25200, 86400) = 7 phases. With too many of them the vector stays empty, which
            // turns that test off.
            if (phases_ <= 100'000) barren_phases_.assign(static_cast<std::size_t>(phases_), false);
            std::int64_t turns = step_ / std::gcd(kCycleDays * kDay, step_);
            // A zero means that no useful bound is known, and each check of empty_run_ skips it.
            // For the 7-hour step, turns is 1 and the bound is one cycle of 146097 days.
            never_again_after_ = turns <= 100'000'000 / kCycleDays ? static_cast<std::uint64_t>(kCycleDays * turns) : 0;
        }
    }
}

// Upper bound on the occurrences from DTSTART through `stop`. It may be too high but must not be
// too low: the constructor drops COUNT on its word, and a low figure would let a rule run on past
// its end. The wide type keeps the product from overflowing.
std::uint64_t RuleExpander::most_times_through(std::int64_t stop) const {
    __extension__ typedef unsigned __int128 Wide;
    if (stop < start_) return 1;
    Wide periods = 0;
    Wide per_period = 0;
    if (coarse()) {
        std::int64_t first_day = floor_div(start_, kDay);
        std::int64_t last_day = floor_div(stop, kDay);
        auto year_of = [](std::int64_t day) {
            return std::int64_t{static_cast<int>(date::year_month_day{day_at(day)}.year())};
        };
        auto month_of = [&](std::int64_t day) {
            return year_of(day) * 12 + static_cast<unsigned>(date::year_month_day{day_at(day)}.month());
        };
        // The figures below are the most that one period can hold: a weekday falls at most 5 times
        // in a month and 53 times in a year, and a week can touch 2 months.
        std::int64_t span = 0;
        Wide days = 1;
        Wide months_touched = 1;
        Wide weeks = 1;
        switch (rule_.frequency) {
            case Frequency::Yearly:
                span = year_of(last_day) - year_of(first_day);
                days = 366;
                months_touched = rule_.months.empty() ? 12 : rule_.months.size();
                weeks = 53;
                break;
            case Frequency::Monthly:
                span = month_of(last_day) - month_of(first_day);
                days = 31;
                weeks = 5;
                break;
            case Frequency::Weekly:
                span = (week_of(last_day, rule_.week_start) - week_of(first_day, rule_.week_start)) / 7;
                days = 7;
                months_touched = 2;
                break;
            default:
                span = last_day - first_day;
        }
        // Partial first and last periods count as whole ones, hence the + 1.
        periods = static_cast<Wide>(span / rule_.interval) + 1;
        // Each month day matches once a month, each year day once a year (a week may touch two), each weekday
        // once a week.
        if (!rule_.month_days.empty()) days = std::min<Wide>(days, months_touched * rule_.month_days.size());
        if (!rule_.year_days.empty()) days = std::min<Wide>(days, months_touched * rule_.year_days.size());
        if (!rule_.weekdays.empty()) {
            bool named[7] = {};
            for (const WeekdayNumber& weekday : rule_.weekdays) named[weekday.weekday] = true;
            // Several ordinals on one weekday count as that weekday once, since without ordinals
            // it would match at least as often. A weekly rule on MO and WE gets min(7, 1 * 2) = 2
            // days.
            days = std::min<Wide>(days, weeks * static_cast<std::size_t>(std::ranges::count(named, true)));
        }
        per_period = days * per_day_;
    } else {
        periods = static_cast<Wide>((stop - origin_) / step_) + 1;
        std::uint64_t seconds =
            static_cast<std::uint64_t>(std::ranges::count_if(second_list_, [](int s) { return s != 60; }));
        per_period = rule_.frequency == Frequency::Hourly     ? Wide{minute_list_.size()} * seconds
                     : rule_.frequency == Frequency::Minutely ? Wide{seconds}
                                                              : Wide{1};
    }
    // Each position picks at most one time from a period.
    if (!rule_.set_positions.empty()) per_period = std::min<Wide>(per_period, rule_.set_positions.size());
    // The extra one is DTSTART, which counts even when the rule itself does not match it.
    Wide total = periods * per_period + 1;
    return total > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(total);
}

// Does for a mere number of times what keep_set_positions() does for a list, and the two must
// agree or COUNT would drift. For size 5, positions 1, -1 and -5 give indexes 0, 4 and 0, so 2 are
// kept.
std::uint64_t RuleExpander::kept_by_set_positions(std::uint64_t size) const {
    if (rule_.set_positions.empty()) return size;
    std::vector<std::int64_t> indexes;
    auto count = static_cast<std::int64_t>(size);
    for (int position : rule_.set_positions) {
        std::int64_t index = position > 0 ? position - 1 : count + position;
        if (index >= 0 && index < count) indexes.push_back(index);
    }
    std::ranges::sort(indexes);
    return static_cast<std::uint64_t>(std::ranges::unique(indexes).begin() - indexes.begin());
}

// Each part that is present must accept the day, and an absent part accepts all days. The time of
// day plays no role here.
bool RuleExpander::day_matches(date::local_days day) const {
    date::year_month_day ymd{day};
    unsigned month = static_cast<unsigned>(ymd.month());
    if (!rule_.months.empty() && !month_allowed_[month]) return false;
    std::int64_t count = days_of(day);
    int days_in_year = ymd.year().is_leap() ? 366 : 365;
    int year_day = static_cast<int>(count - days_of(date::local_days{ymd.year() / date::January / 1})) + 1;
    int month_day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    int days_in_month = static_cast<int>(static_cast<unsigned>((ymd.year() / ymd.month() / date::last).day()));
    if (!rule_.week_numbers.empty()) {
        std::int64_t week_start = week_of(count, rule_.week_start);
        // The fourth day of a week lies in the year that owns the week: for the week of Monday 29
        // December 2025 it is 1 January 2026, so the week is number 1 of 2026.
        int week_year = static_cast<int>(date::year_month_day{day_at(week_start + 3)}.year());
        std::int64_t first = first_week_start(week_year, rule_.week_start);
        int number = static_cast<int>((week_start - first) / 7) + 1;
        int weeks = static_cast<int>((first_week_start(week_year + 1, rule_.week_start) - first) / 7);
        // Counts from the end, so week 52 of a 52-week year is 52 - 52 - 1 = -1 and can be named
        // either way.
        int from_end = number - weeks - 1;
        if (std::ranges::find_if(rule_.week_numbers, [&](int n) { return n == number || n == from_end; }) ==
            rule_.week_numbers.end()) {
            return false;
        }
    }
    if (!rule_.year_days.empty() && std::ranges::none_of(rule_.year_days, [&](int n) {
            // A negative number counts back from the year's end: -1 gives 365 + 1 - 1 = 365. In a
            // common year -366 gives 0, which is no day, so it does not match.
            return n > 0 ? n == year_day : days_in_year + 1 + n == year_day;
        })) {
        return false;
    }
    if (!rule_.month_days.empty() && std::ranges::none_of(rule_.month_days, [&](int n) {
            return n > 0 ? n == month_day : days_in_month + 1 + n == month_day;
        })) {
        return false;
    }
    if (!rule_.weekdays.empty()) {
        unsigned weekday = date::weekday{day}.c_encoding();
        // A weekday listed without an ordinal accepts the day, whatever ordinals are listed beside
        // it.
        if (weekday_any_[weekday]) return true;
        int position = ordinal_in_year_ ? year_day : month_day;
        int length = ordinal_in_year_ ? days_in_year : days_in_month;
        // In a month of 31 days, the 25th is the 4th of its weekday (24 / 7 + 1) and also the last
        // (6 / 7 + 1 = 1, so -1). The 24th is -2.
        int nth = (position - 1) / 7 + 1;
        int nth_last = -((length - position) / 7 + 1);
        return std::ranges::any_of(rule_.weekdays, [&](const WeekdayNumber& w) {
            return w.weekday == weekday && w.ordinal != 0 && (w.ordinal == nth || w.ordinal == nth_last);
        });
    }
    return true;
}

// Expects the times of one period in rising order, since positions count from either end of it.
// Positions outside the group are ignored.
void RuleExpander::keep_set_positions(std::vector<std::int64_t>& group) const {
    if (rule_.set_positions.empty() || group.empty()) return;
    std::vector<std::int64_t> kept;
    auto size = static_cast<int>(group.size());
    for (int position : rule_.set_positions) {
        int index = position > 0 ? position - 1 : size + position;
        if (index >= 0 && index < size) kept.push_back(group[static_cast<std::size_t>(index)]);
    }
    // Positions are sorted by number, so -1 comes before 1 and the picked times can be out of
    // order; two positions can also pick the same time, as 1 and -1 do in a group of one.
    std::ranges::sort(kept);
    auto [first, last] = std::ranges::unique(kept);
    kept.erase(first, last);
    group = std::move(kept);
}

// Closes one period: picks its positions, buffers the result and empties the group for reuse.
bool RuleExpander::append(std::vector<std::int64_t>& group) {
    keep_set_positions(group);
    // Taken before the filter on start_, so a period whose times all precede DTSTART still counts
    // as proof that the rule matches something. Positions too must be picked from the full period,
    // not from what is left after DTSTART.
    bool produced = !group.empty();
    for (std::int64_t time : group) {
        // DTSTART itself is left out because next() returns it separately.
        if (time > start_) buffer_.push_back(time);
    }
    if (produced) empty_run_ = 0;
    group.clear();
    return produced;
}

// Goes through periods until one leaves something in the buffer. True means there are times to
// read, false that the rule has ended, and an error that the step budget is spent.
std::expected<bool, ExpansionError> RuleExpander::fill_coarse() {
    std::vector<std::int64_t> group;
    for (;;) {
        std::int64_t first = 0;
        std::int64_t length = 0;
        switch (rule_.frequency) {
            case Frequency::Yearly:
                // Checked before the cast to int, because date::year holds years only up to 32767.
                if (period_ > 32766) return false;
                first = days_of(date::local_days{date::year{static_cast<int>(period_)} / date::January / 1});
                length = date::year{static_cast<int>(period_)}.is_leap() ? 366 : 365;
                break;
            case Frequency::Monthly: {
                std::int64_t year = floor_div(period_, 12);
                if (year > 32766) return false;
                // period_ counts months from zero: 24302 is 2025 * 12 + 2, which gives March 2025.
                auto month = date::month{static_cast<unsigned>(period_ - year * 12 + 1)};
                date::year_month ym{date::year{static_cast<int>(year)}, month};
                first = days_of(date::local_days{ym / 1});
                length = static_cast<unsigned>((ym / date::last).day());
                break;
            }
            case Frequency::Weekly:
                first = period_;
                length = 7;
                break;
            default:
                first = period_;
                length = 1;
        }
        if (first + length - 1 > kLastRepresentableDay) return false;
        std::int64_t advance = rule_.frequency == Frequency::Weekly ? rule_.interval * 7 : rule_.interval;
        // A whole period before the window, after the start's day: only how many times it gives matters.
        if (count_before_ && first > floor_div(start_, kDay) && (first + length) * kDay <= *count_before_) {
            std::uint64_t matched = 0;
            for (std::int64_t day = first; day < first + length;) {
                if (++steps_ > kMaxSteps) return std::unexpected(ExpansionError::TooCostly);
                date::year_month_day ymd{day_at(day)};
                if (!rule_.months.empty() && !month_allowed_[static_cast<unsigned>(ymd.month())]) {
                    // A month the rule leaves out is passed over whole.
                    day = days_of(date::local_days{(date::year_month{ymd.year(), ymd.month()} + date::months{1}) / 1});
                    continue;
                }
                if (day_matches(day_at(day))) ++matched;
                ++day;
            }
            // Each matching day gives the same number of times, so 5 days with 2 times each make a
            // group of 10 without building it.
            std::uint64_t times = kept_by_set_positions(matched * per_day_);
            // On overflow the period is parked far past the calendar, where the range checks end
            // the search, with enough room left for small sums.
            if (__builtin_add_overflow(period_, advance, &period_)) period_ = INT64_MAX / 2;
            // The COUNT runs out before the window: nothing after it.
            if (emitted_ + times >= *rule_.count) return false;
            emitted_ += times;
            if (times == 0) {
                ++empty_run_;
                if (never_again_after_ != 0 && empty_run_ >= never_again_after_) return false;
            } else {
                empty_run_ = 0;
            }
            if (rule_.frequency <= Frequency::Daily && period_ > kLastRepresentableDay) return false;
            continue;
        }
        for (std::int64_t day = first; day < first + length; ++day) {
            if (++steps_ > kMaxSteps) return std::unexpected(ExpansionError::TooCostly);
            if (!day_matches(day_at(day))) continue;
            // The cost of a day's times is charged before they are built, so a rule with long
            // lists fails early instead of filling memory first.
            steps_ += per_day_;
            if (steps_ > kMaxSteps) return std::unexpected(ExpansionError::TooCostly);
            for (int h : hour_list_) {
                for (int m : minute_list_) {
                    for (int s : second_list_) {
                        if (s == 60) continue;
                        group.push_back(day * kDay + h * 3600 + m * 60 + s);
                    }
                }
            }
        }
        if (__builtin_add_overflow(period_, advance, &period_)) period_ = INT64_MAX / 2;
        if (!append(group)) ++empty_run_;
        // A period can match and still leave nothing to read, when all its times are at or before
        // DTSTART; the search then goes on.
        if (position_ < buffer_.size()) return true;
        if (never_again_after_ != 0 && empty_run_ >= never_again_after_) return false;
        if (rule_.frequency <= Frequency::Daily && period_ > kLastRepresentableDay) return false;
    }
}

// Walks day by day and buffers a whole day before returning. BYSETPOS works on each aligned hour,
// minute or second by itself, which is why append() is called inside the loops and not once a day.
std::expected<bool, ExpansionError> RuleExpander::fill_sub_daily() {
    bool hourly = rule_.frequency == Frequency::Hourly;
    bool minutely = rule_.frequency == Frequency::Minutely;
    bool minute_allowed[60] = {};
    bool second_allowed[61] = {};
    for (int m : minute_list_) minute_allowed[m] = true;
    for (int s : second_list_) second_allowed[s] = true;
    // Rounds up to the next time that is a whole number of steps from origin_. With a step of
    // 7200, a time 7201 seconds after the origin gives (7201 + 7199) / 7200 = 2 steps, or 14400.
    auto first_aligned_from = [&](std::int64_t t) {
        if (t <= origin_) return origin_;
        std::int64_t steps = (t - origin_ + step_ - 1) / step_;
        std::int64_t aligned = 0;
        if (__builtin_mul_overflow(steps, step_, &aligned) || __builtin_add_overflow(aligned, origin_, &aligned)) {
            // Far beyond the last day, so the caller treats it as past the calendar.
            return INT64_MAX / 2;
        }
        return aligned;
    };
    std::vector<std::int64_t> group;
    for (;;) {
        if (period_ > kLastRepresentableDay) return false;
        if (++steps_ > kMaxSteps) return std::unexpected(ExpansionError::TooCostly);
        std::int64_t day_start = period_ * kDay;
        std::int64_t next = first_aligned_from(day_start);
        // With a step longer than a day, the days between are crossed in one go. They still count
        // as empty, so the run stays a number of days.
        if (next >= day_start + kDay) {
            std::int64_t next_day = floor_div(next, kDay);
            empty_run_ += static_cast<std::uint64_t>(next_day - period_);
            period_ = next_day;
            if (never_again_after_ != 0 && empty_run_ >= never_again_after_) return false;
            continue;
        }
        bool any = false;
        bool matched = day_matches(day_at(period_));
        if (matched) {
            for (int h : hour_list_) {
                std::int64_t hour_start = day_start + h * 3600;
                if (hourly) {
                    if (++steps_ > kMaxSteps) return std::unexpected(ExpansionError::TooCostly);
                    // The remainder alone is not enough: hours before the origin can be aligned
                    // too, and they do not belong to the rule.
                    if ((hour_start - origin_) % step_ != 0 || hour_start < origin_) continue;
                    steps_ += minute_list_.size() * second_list_.size();
                    if (steps_ > kMaxSteps) return std::unexpected(ExpansionError::TooCostly);
                    for (int m : minute_list_) {
                        for (int s : second_list_) {
                            if (s != 60) group.push_back(hour_start + m * 60 + s);
                        }
                    }
                    any = append(group) || any;
                    continue;
                }
                if (minutely) {
                    for (std::int64_t t = first_aligned_from(hour_start); t < hour_start + 3600; t += step_) {
                        steps_ += 1 + second_list_.size();
                        if (steps_ > kMaxSteps) return std::unexpected(ExpansionError::TooCostly);
                        // Aligned times fall on whole minutes, so t is the start of a minute and
                        // the seconds are added to it. Minutes are tested rather than looped over
                        // because the step decides which ones come up.
                        if (!minute_allowed[(t - hour_start) / 60]) continue;
                        for (int s : second_list_) {
                            if (s != 60) group.push_back(t + s);
                        }
                        any = append(group) || any;
                    }
                    continue;
                }
                for (int m : minute_list_) {
                    std::int64_t minute_start = hour_start + m * 60;
                    for (std::int64_t t = first_aligned_from(minute_start); t < minute_start + 60; t += step_) {
                        if (++steps_ > kMaxSteps) return std::unexpected(ExpansionError::TooCostly);
                        if (!second_allowed[t - minute_start]) continue;
                        group.push_back(t);
                        any = append(group) || any;
                    }
                }
            }
        }
        if (any) {
            // barren_count_ is the number of true entries, so the two are reset together; the test
            // spares rewriting the vector after each day that gives times.
            if (barren_count_ != 0) std::fill(barren_phases_.begin(), barren_phases_.end(), false);
            barren_count_ = 0;
        } else if (matched && !barren_phases_.empty() && day_start >= origin_) {
            // (The start's own day is partial and proves nothing.)
            // A day that passes the filter gives the same times as every other passing day of its phase: once
            // every phase has given nothing, no day ever will.
            auto phase = static_cast<std::size_t>((period_ % phases_ + phases_) % phases_);
            // The phase was brought into range with a second remainder because days before 1970
            // are negative: with 7 phases, day -1 gives (-1 + 7) % 7 = 6.
            if (!barren_phases_[phase]) {
                barren_phases_[phase] = true;
                if (++barren_count_ == barren_phases_.size()) return false;
            }
        }
        ++period_;
        if (!any) ++empty_run_;
        if (position_ < buffer_.size()) return true;
        if (never_again_after_ != 0 && empty_run_ >= never_again_after_) return false;
    }
}

// Gives the next occurrence, an empty optional at the end, or an error if the search became too
// costly. Each returned time raises emitted_, DTSTART included, so COUNT=1 gives DTSTART alone.
std::expected<std::optional<date::local_seconds>, ExpansionError> RuleExpander::next() {
    auto as_local = [](std::int64_t t) { return date::local_seconds{std::chrono::seconds{t}}; };
    if (start_pending_) {
        start_pending_ = false;
        ++emitted_;
        return as_local(start_);
    }
    if (rule_.count && emitted_ >= *rule_.count) return std::nullopt;
    // Refills only once the buffer is used up, so clearing it loses nothing that was still to be
    // returned.
    while (position_ == buffer_.size()) {
        if (exhausted_) return std::nullopt;
        buffer_.clear();
        position_ = 0;
        auto filled = coarse() ? fill_coarse() : fill_sub_daily();
        if (!filled) return std::unexpected(filled.error());
        if (!*filled) {
            // Remembered so that later calls end at once instead of searching again.
            exhausted_ = true;
            if (position_ == buffer_.size()) return std::nullopt;
        }
    }
    ++emitted_;
    return as_local(buffer_[position_++]);
}

}  // namespace quillpost::ical
