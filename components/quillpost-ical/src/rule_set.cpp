/*
 * Reads a rule-set text into rules, extra dates and exclusions, then lists the dates that fall in
 * a window. Parsing leaves both exclusion lists sorted, which the lookups in the query rely on. A
 * query builds a fresh expander for each rule, walks its wall-clock times, turns them into
 * instants in the start's zone and merges them with the extra dates. Sorting, removing duplicates,
 * applying exclusions and cutting to the maximum follow in that order, so an excluded date takes
 * no place in the answer.
 */
#include "rule_set.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "date_text.hpp"
#include "recurrence_rule.hpp"

namespace quillpost::ical {
namespace {

// Wall-clock times around a daylight-saving change map to instants up to a few hours out of order; stopping a
// day past a bound keeps every time that belongs inside it.
constexpr date::days kOrderMargin{2};

// Takes only the 16-character form, such as 20240131T093000Z. UTC has no offset, so the seconds
// counted from the local epoch already are the Unix time.
std::optional<Instant> read_utc(std::string_view value) {
    if (value.size() != 16 || value.back() != 'Z') return std::nullopt;
    auto local = parse_local_date_time(value.substr(0, 15));
    if (!local) return std::nullopt;
    return Instant::from_unix(local->time_since_epoch().count());
}

// The last moment of a rule: an instant for a UTC UNTIL, else a wall-clock time of the start's zone (a DATE
// under a timed start keeps that whole day).
using UntilBound = std::variant<std::monostate, Instant, date::local_seconds>;

UntilBound until_bound(const RecurrenceRule& rule) {
    if (!rule.until) return std::monostate{};
    std::string_view text = *rule.until;
    if (auto utc = read_utc(text)) return *utc;
    // A DATE of 20240131 becomes 2024-01-31 23:59:59: the midnight after it, less one second.
    if (text.size() == 8) return date::local_seconds{*parse_local_date(text) + date::days{1}} - std::chrono::seconds{1};
    return *parse_local_date_time(text);
}

// The bound is worked out once at parse time, so queries do not read the UNTIL text again.
struct Rule {
    RecurrenceRule rule;
    UntilBound until;
};

}  // namespace

// The exclusion lists must be sorted before a query searches them; `rdates` may stay in reading
// order because the query sorts its merged result.
struct RuleSet::Impl {
    Zone zone = Zone::utc();
    date::local_seconds start;
    std::vector<Rule> rules;
    std::vector<Instant> rdates;
    std::vector<Instant> exdates;
    // Days of the start's zone on which every occurrence is excluded (a DATE EXDATE beside a timed start).
    std::vector<date::local_days> exdays;
};

RuleSet::RuleSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RuleSet::RuleSet(RuleSet&&) noexcept = default;
RuleSet& RuleSet::operator=(RuleSet&&) noexcept = default;
RuleSet::~RuleSet() = default;

std::expected<RuleSet, RuleSetError> RuleSet::parse(std::string_view text) {
    auto impl = std::make_unique<Impl>();
    bool have_start = false;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // A last line without a line feed takes the rest of the text, and clearing it ends the
        // loop.
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) continue;
        // An RRULE line may come before DTSTART: its bound needs no zone here, and the start is
        // applied only in a query.
        if (line.starts_with("RRULE:")) {
            auto rule = RecurrenceRule::parse(line.substr(6));
            if (!rule) return std::unexpected(RuleSetError::Syntax);
            impl->rules.push_back({*rule, until_bound(*rule)});
        } else if (line.starts_with("DTSTART;TZID=")) {
            std::string_view rest = line.substr(13);
            // Splitting at the last colon keeps a zone name that itself contains colons whole.
            std::size_t colon = rest.rfind(':');
            if (have_start || colon == std::string_view::npos) return std::unexpected(RuleSetError::Syntax);
            auto zone = Zone::find(rest.substr(0, colon));
            auto local = parse_local_date_time(rest.substr(colon + 1));
            if (!zone || !local) return std::unexpected(RuleSetError::Syntax);
            impl->zone = *zone;
            impl->start = *local;
            have_start = true;
        } else if (line.starts_with("EXDATE;VALUE=DATE:")) {
            auto day = parse_local_date(line.substr(18));
            // 26 is the 18-character prefix plus eight digits, so nothing may follow the day.
            if (!day || line.size() != 26) return std::unexpected(RuleSetError::Syntax);
            impl->exdays.push_back(*day);
        } else if (line.starts_with("RDATE:") || line.starts_with("EXDATE:")) {
            bool rdate = line.front() == 'R';
            auto instant = read_utc(line.substr(rdate ? 6 : 7));
            if (!instant) return std::unexpected(RuleSetError::Syntax);
            (rdate ? impl->rdates : impl->exdates).push_back(*instant);
        } else {
            return std::unexpected(RuleSetError::Syntax);
        }
    }
    if (!have_start) return std::unexpected(RuleSetError::Syntax);
    std::ranges::sort(impl->exdates);
    std::ranges::sort(impl->exdays);
    return RuleSet(std::move(impl));
}

// True as well for a set without rules or without any UNTIL.
bool RuleSet::has_only_utc_untils() const {
    return std::ranges::all_of(impl_->rules, [](const Rule& rule) {
        return std::holds_alternative<std::monostate>(rule.until) || std::holds_alternative<Instant>(rule.until);
    });
}

std::expected<RuleDates, RuleSetError> RuleSet::dates_between(const Instant& from, const Instant& to,
                                                              std::size_t max) const {
    const Zone& zone = impl_->zone;
    auto excluded = [&](const Instant& instant) {
        return std::ranges::binary_search(impl_->exdates, instant) ||
               (!impl_->exdays.empty() &&
                std::ranges::binary_search(impl_->exdays, date::floor<date::days>(to_local(instant, zone))));
    };
    std::size_t exdates_in_window = static_cast<std::size_t>(std::ranges::count_if(
        impl_->exdates, [&](const Instant& instant) { return !(instant < from) && !(to < instant); }));
    // Every rule may have to fill the answer alone, even after exclusions. With `max` 10 and 3
    // excluded instants in the window it may give 13 dates, and losing 3 still leaves 10.
    std::size_t per_rule = max + exdates_in_window;

    std::vector<Instant> dates;
    for (const Instant& rdate : impl_->rdates) {
        if (!(rdate < from) && !(to < rdate)) dates.push_back(rdate);
    }
    date::local_seconds window_start = to_local(from, zone) - kOrderMargin;
    date::local_seconds stop = to_local(to, zone) + kOrderMargin;
    for (const Rule& rule : impl_->rules) {
        date::local_seconds rule_stop = stop;
        if (const auto* instant = std::get_if<Instant>(&rule.until)) {
            // The margin only keeps the expansion going long enough; the exact test against a UTC
            // UNTIL is made below on the instant. A wall-clock UNTIL needs no margin, as it is
            // compared with wall-clock times directly.
            if (is_representable(*instant)) rule_stop = std::min(rule_stop, to_local(*instant, zone) + kOrderMargin);
        } else if (const auto* local = std::get_if<date::local_seconds>(&rule.until)) {
            rule_stop = std::min(rule_stop, *local);
        }
        RuleExpander expander(rule.rule, impl_->start, window_start, rule_stop);
        std::size_t produced = 0;
        for (;;) {
            auto next = expander.next();
            if (!next) return std::unexpected(RuleSetError::TooCostly);
            if (!*next) break;
            // DTSTART is the first occurrence whatever the rule says, an UNTIL before it included.
            bool is_start = **next == impl_->start;
            // Times come in ascending wall-clock order, so nothing after this one can qualify.
            if (!is_start && **next > rule_stop) break;
            // Times well before the window are only counted; reading them in the zone would be wasted.
            if (**next < window_start) continue;
            Instant instant = from_local(**next, zone).instant;
            // Skips instead of stopping, because a later wall-clock time may map to an earlier
            // instant around a clock change.
            if (const auto* until = std::get_if<Instant>(&rule.until); until && *until < instant && !is_start) {
                continue;
            }
            if (instant < from || to < instant) continue;
            // Occurrences on an excluded day are not counted, however many of them the day holds.
            if (!impl_->exdays.empty() &&
                std::ranges::binary_search(impl_->exdays, date::floor<date::days>(**next))) {
                continue;
            }
            dates.push_back(instant);
            if (++produced >= per_rule) break;
        }
    }
    // Rules and extra dates may give the same instant, and `unique` drops only equal neighbours,
    // so the sort must come first.
    std::ranges::sort(dates);
    auto [first, last] = std::ranges::unique(dates);
    dates.erase(first, last);
    std::erase_if(dates, excluded);
    RuleDates result;
    // Also set when exactly `max` dates remain, since a rule stopped by its own limit may have had
    // more to give.
    result.limit_reached = dates.size() >= max;
    if (dates.size() > max) dates.resize(max);
    result.dates = std::move(dates);
    return result;
}

}  // namespace quillpost::ical
