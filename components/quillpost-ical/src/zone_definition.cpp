#include "zone_definition.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "date_text.hpp"
#include "quillpost/ical/content_line.hpp"
#include "recurrence_rule.hpp"
#include "zone_data.hpp"

namespace quillpost::ical {
namespace {

constexpr std::int64_t kDay = 86400;
// 1601-01-01T00:00:00: the onset written for a zone's earliest period, which has no start of its own.
constexpr std::int64_t kEarliestOnset = -11644473600;
// Years of changes listed one by one where the zone's later rule cannot be written as a yearly rule.
constexpr int kListedYears = 60;

// One change of the clocks: from then on `offset_to` holds. Clocks going forward start a DAYLIGHT observance, as
// readers expect, whatever the database calls the period (Dublin's winter time is its daylight-saving time).
struct Onset {
    std::int64_t at = 0;  // Unix seconds
    std::int64_t offset_from = 0;
    std::int64_t offset_to = 0;
    bool daylight = false;
    std::string name;
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int year_of(std::int64_t seconds) {
    date::year_month_day day{date::sys_days{date::days{floor_div(seconds, kDay)}}};
    return static_cast<int>(day.year());
}

std::string offset_text(std::int64_t seconds) {
    std::string out(1, seconds < 0 ? '-' : '+');
    std::int64_t magnitude = std::llabs(seconds);
    auto two = [&](std::int64_t value) {
        out += static_cast<char>('0' + value / 10);
        out += static_cast<char>('0' + value % 10);
    };
    two(magnitude / 3600);
    two(magnitude / 60 % 60);
    if (magnitude % 60 != 0) two(magnitude % 60);
    return out;
}

std::string local_text(std::int64_t local_seconds) {
    return format_basic_date_time(date::local_seconds{std::chrono::seconds{local_seconds}}, false);
}

std::string observance(const Onset& onset, std::int64_t local_start, const std::string& rule) {
    std::string block = onset.daylight ? "BEGIN:DAYLIGHT\r\n" : "BEGIN:STANDARD\r\n";
    block += "DTSTART:" + local_text(local_start) + "\r\n";
    if (!rule.empty()) block += "RRULE:" + rule + "\r\n";
    block += "TZOFFSETFROM:" + offset_text(onset.offset_from) + "\r\n";
    block += "TZOFFSETTO:" + offset_text(onset.offset_to) + "\r\n";
    if (!onset.name.empty()) block += fold_content_line("TZNAME:" + escape_text_value(onset.name));
    block += onset.daylight ? "END:DAYLIGHT\r\n" : "END:STANDARD\r\n";
    return block;
}

// The change as a yearly rule on its local date, or none when it cannot be one. A time beyond the day ("the
// Thursday before the last Sunday, 26:00") moves the day: it is then the weekday it lands on among the month days
// it can land on.
std::string yearly_rule(const ZoneRule::Change& change) {
    if (change.kind != ZoneRule::Change::Kind::MonthWeekDay) return {};
    static constexpr std::string_view kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    std::int64_t shift = floor_div(change.time, kDay);
    std::string_view weekday = kDays[((change.weekday + shift) % 7 + 7) % 7];
    std::string rule = "FREQ=YEARLY;BYMONTH=" + std::to_string(change.month) + ";BYDAY=";
    if (shift == 0) return rule + (change.week == 5 ? "-1" : std::to_string(change.week)) + std::string(weekday);
    std::int64_t shortest = change.month == 2                                                                     ? 28
                            : (change.month == 4 || change.month == 6 || change.month == 9 || change.month == 11) ? 30
                                                                                                                  : 31;
    std::int64_t first = change.week == 5 ? -7 + shift : 7 * (change.week - 1) + 1 + shift;
    std::int64_t last = first + 6;
    bool within = change.week == 5 ? (last <= -1 && first >= -shortest) : (first >= 1 && last <= shortest);
    if (!within) return {};
    rule += std::string(weekday) + ";BYMONTHDAY=";
    for (std::int64_t day = first; day <= last; ++day) rule += (day == first ? "" : ",") + std::to_string(day);
    return rule;
}

// The changes the database lists, from the one in force at `from` to the last one up to `until`.
std::vector<Onset> listed_onsets(const date::time_zone& zone, std::int64_t from, std::optional<std::int64_t> until,
                                 bool& reached_final) {
    auto at = [](std::int64_t seconds) { return date::sys_seconds{std::chrono::seconds{seconds}}; };
    std::vector<Onset> onsets;
    date::sys_info period = zone.get_info(at(from));
    for (;;) {
        std::int64_t begin = std::max(period.begin.time_since_epoch().count(), kEarliestOnset);
        std::int64_t before = period.offset.count();
        if (begin > kEarliestOnset) before = zone.get_info(period.begin - std::chrono::seconds{1}).offset.count();
        onsets.push_back(Onset{begin, before, period.offset.count(), period.offset.count() > before, period.abbrev});
        reached_final = is_final_period(period);
        if (reached_final || (until && period.end.time_since_epoch().count() > *until)) return onsets;
        period = zone.get_info(period.end);
    }
}

struct RuleChange {
    const ZoneRule::Change* change;
    bool daylight;
    std::int64_t before;
    std::int64_t after;
    std::int64_t instant(int year) const { return ZoneRule::local_change(*change, year) - before; }
};

bool follows(const Onset& onset, const RuleChange& change) {
    return onset.daylight == change.daylight && onset.offset_from == change.before && onset.offset_to == change.after &&
           change.instant(year_of(onset.at + onset.offset_from)) == onset.at;
}

// The instants the event's times fall on, first and last; no last for a series that runs on.
struct ZoneSpan {
    Instant first;
    std::optional<Instant> last;
};

ZoneSpan zone_span(const EventContent& content) {
    ZoneSpan span{content.start, content.end};
    if (!content.recurrence) return span;
    const contracts::Recurrence& recurrence = *content.recurrence;
    auto widen = [&](const Instant& instant) {
        if (instant < span.first) span.first = instant;
        std::int64_t end = instant.unix_seconds() + (content.end.unix_seconds() - content.start.unix_seconds());
        if (span.last && span.last->unix_seconds() < end) span.last = Instant::from_unix(end);
    };
    for (const Instant& date : recurrence.rdates) widen(date);
    for (const Instant& date : recurrence.exdates) widen(date);
    if (!recurrence.rrule) return span;
    auto rule = RecurrenceRule::parse(*recurrence.rrule);
    if (!rule || !rule->until) {
        span.last.reset();
        return span;
    }
    // UNTIL may be a local date or time: two days past its date cover it in any zone.
    auto day = parse_local_date(std::string_view(*rule->until).substr(0, 8));
    if (!day) {
        span.last.reset();
        return span;
    }
    widen(Instant::from_unix((std::int64_t{day->time_since_epoch().count()} + 2) * kDay));
    return span;
}

}  // namespace

std::string write_zone_definition(const Zone& zone, std::string_view tzid, const Instant& from,
                                  std::optional<Instant> until) {
    const ZoneData& data = zone.data();
    std::optional<std::int64_t> last;
    if (until) last = until->unix_seconds();
    bool reached_final = false;
    std::vector<Onset> onsets = listed_onsets(*data.zone, from.unix_seconds(), last, reached_final);

    std::string rules;
    const ZoneRule* final_rule = data.final_rule ? &*data.final_rule : nullptr;
    if (reached_final && final_rule && final_rule->daylight && (!last || *last > onsets.back().at)) {
        const ZoneRule::Daylight& daylight = *final_rule->daylight;
        const RuleChange changes[] = {
            {&daylight.start, daylight.offset > final_rule->standard_offset, final_rule->standard_offset,
             daylight.offset},
            {&daylight.end, final_rule->standard_offset > daylight.offset, daylight.offset,
             final_rule->standard_offset},
        };
        std::int64_t rule_from = onsets.back().at + 1;
        std::string texts[] = {yearly_rule(daylight.start), yearly_rule(daylight.end)};
        if (!texts[0].empty() && !texts[1].empty()) {
            // Listed changes that the rule gives too are left to it.
            while (!onsets.empty() && std::ranges::any_of(changes, [&](const RuleChange& change) {
                return follows(onsets.back(), change);
            })) {
                rule_from = onsets.back().at;
                onsets.pop_back();
            }
            for (std::size_t i = 0; i < 2; ++i) {
                int year = year_of(rule_from) - 1;
                while (changes[i].instant(year) < rule_from) ++year;
                Onset onset{changes[i].instant(year), changes[i].before, changes[i].after, changes[i].daylight, {}};
                rules += observance(onset, ZoneRule::local_change(*changes[i].change, year), texts[i]);
            }
        } else {
            std::int64_t end = last.value_or(rule_from);
            int last_year = last ? year_of(end) + 1 : year_of(end) + kListedYears;
            std::vector<Onset> later;
            for (int year = year_of(rule_from) - 1; year <= last_year; ++year) {
                for (const RuleChange& change : changes) {
                    std::int64_t instant = change.instant(year);
                    if (instant >= rule_from && (!last || instant <= *last + kDay * 366)) {
                        later.push_back(Onset{instant, change.before, change.after, change.daylight, {}});
                    }
                }
            }
            std::ranges::sort(later, {}, &Onset::at);
            onsets.insert(onsets.end(), later.begin(), later.end());
        }
    }

    std::string out = "BEGIN:VTIMEZONE\r\n";
    out += fold_content_line(format_content_line("TZID", {}, escape_text_value(tzid)));
    for (const Onset& onset : onsets) out += observance(onset, onset.at + onset.offset_from, {});
    out += rules;
    out += "END:VTIMEZONE\r\n";
    return out;
}

std::optional<std::string> zone_definition_of(const EventContent& content) {
    if (!content.tz) return std::nullopt;
    auto zone = Zone::find(*content.tz);
    if (!zone) return std::nullopt;
    ZoneSpan span = zone_span(content);
    return write_zone_definition(*zone, *content.tz, span.first, span.last);
}

}  // namespace quillpost::ical
