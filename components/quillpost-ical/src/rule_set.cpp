#include "rule_set.hpp"

#include <date/tz.h>
#include <libical/ical.h>

#include <algorithm>
#include <optional>
#include <string>

#include "date_text.hpp"

namespace quillpost::ical {
namespace {

// libical's own horizon: its iterator produces nothing after this year.
constexpr int kLastEngineYear = 2582;
// Steps of one iterator in one call that may pass before the first date of the window.
constexpr std::size_t kMaxSteps = 1'000'000;

bool has_values(const short* list) {
    return list[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

// Rules that libical answers by stepping one second (or one minute) at a time through months or years: a single
// iterator call would spin for minutes.
bool is_runaway(const icalrecurrencetype& rule) {
    bool coarse_filter = has_values(rule.by_month) || has_values(rule.by_week_no) || has_values(rule.by_year_day) ||
                         has_values(rule.by_month_day);
    if (rule.freq == ICAL_SECONDLY_RECURRENCE) {
        return coarse_filter || has_values(rule.by_day) || has_values(rule.by_hour) || has_values(rule.by_minute);
    }
    return rule.freq == ICAL_MINUTELY_RECURRENCE && coarse_filter;
}

// A rule that yields DTSTART alone, as every event without RRULE has. It is answered without libical, whose
// iterator produces nothing after its horizon year.
bool is_start_only(const icalrecurrencetype& rule) {
    return rule.count == 1 && !has_values(rule.by_second) && !has_values(rule.by_minute) && !has_values(rule.by_hour) &&
           !has_values(rule.by_day) && !has_values(rule.by_month_day) && !has_values(rule.by_year_day) &&
           !has_values(rule.by_week_no) && !has_values(rule.by_month) && !has_values(rule.by_set_pos);
}

// libical stops reading a rule at an empty part and drops whatever follows it: "FREQ=DAILY;;COUNT=2" would lose
// its COUNT and run for ever. Separators at the end drop nothing.
bool has_inner_empty_part(std::string_view rule) {
    while (rule.ends_with(';')) rule.remove_suffix(1);
    return rule.starts_with(';') || rule.find(";;") != std::string_view::npos;
}

bool beyond_engine(date::local_seconds local) {
    return static_cast<int>(date::year_month_day{date::floor<date::days>(local)}.year()) > kLastEngineYear;
}

icaltimetype to_ical_time(date::local_seconds local) {
    auto day = date::floor<date::days>(local);
    date::year_month_day ymd{day};
    date::hh_mm_ss<std::chrono::seconds> clock{local - day};
    icaltimetype t = icaltime_null_time();
    t.year = static_cast<int>(ymd.year());
    t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    t.hour = static_cast<int>(clock.hours().count());
    t.minute = static_cast<int>(clock.minutes().count());
    t.second = static_cast<int>(clock.seconds().count());
    t.is_date = 0;
    t.zone = nullptr;
    return t;
}

date::local_seconds from_ical_time(const icaltimetype& t) {
    date::year_month_day ymd{date::year{t.year}, date::month{static_cast<unsigned>(t.month)},
                             date::day{static_cast<unsigned>(t.day)}};
    return date::local_days{ymd} + std::chrono::hours{t.hour} + std::chrono::minutes{t.minute} +
           std::chrono::seconds{t.second};
}

// A wall-clock time in a daylight-saving gap is taken with the offset before the gap, which moves it forward by
// the length of the gap; a repeated time is the earlier instant.
Instant wall_to_instant(date::local_seconds local, const Zone& zone) {
    return from_local(local, zone).instant;
}

std::optional<Instant> read_utc(std::string_view value) {
    if (value.size() != 16 || value.back() != 'Z') return std::nullopt;
    auto local = parse_local_date_time(value.substr(0, 15));
    if (!local) return std::nullopt;
    return Instant::from_unix(local->time_since_epoch().count());
}

struct Rule {
    icalrecurrencetype recurrence;
};

}  // namespace

struct RuleSet::Impl {
    Zone zone = Zone::utc();
    date::local_seconds start;
    std::vector<Rule> rules;
    std::vector<Instant> rdates;
    std::vector<Instant> exdates;

    ~Impl() {
        for (Rule& rule : rules) {
            if (rule.recurrence.rscale) icalmemory_free_buffer(rule.recurrence.rscale);
        }
    }
};

RuleSet::RuleSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RuleSet::RuleSet(RuleSet&&) noexcept = default;
RuleSet& RuleSet::operator=(RuleSet&&) noexcept = default;
RuleSet::~RuleSet() = default;

std::expected<RuleSet, RuleSetError> RuleSet::parse(std::string_view text) {
    // libical aborts on its own errors unless told otherwise; set once, before any thread reads the flag.
    static const bool quiet = [] {
        icalerror_set_errors_are_fatal(0);
        return true;
    }();
    (void)quiet;
    auto impl = std::make_unique<Impl>();
    bool have_start = false;
    std::vector<std::string> rule_texts;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.starts_with("RRULE:")) {
            rule_texts.emplace_back(line.substr(6));
        } else if (line.starts_with("DTSTART;TZID=")) {
            std::string_view rest = line.substr(13);
            std::size_t colon = rest.rfind(':');
            if (have_start || colon == std::string_view::npos) return std::unexpected(RuleSetError::Syntax);
            auto zone = Zone::find(rest.substr(0, colon));
            auto local = parse_local_date_time(rest.substr(colon + 1));
            if (!zone || !local) return std::unexpected(RuleSetError::Syntax);
            impl->zone = *zone;
            impl->start = *local;
            have_start = true;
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

    for (const std::string& rule_text : rule_texts) {
        if (has_inner_empty_part(rule_text)) return std::unexpected(RuleSetError::Syntax);
        icalerror_clear_errno();
        Rule rule{icalrecurrencetype_from_string(rule_text.c_str())};
        if (rule.recurrence.rscale) {
            icalmemory_free_buffer(rule.recurrence.rscale);
            return std::unexpected(RuleSetError::Syntax);
        }
        if (rule.recurrence.freq == ICAL_NO_RECURRENCE) return std::unexpected(RuleSetError::Syntax);
        if (is_runaway(rule.recurrence)) return std::unexpected(RuleSetError::Guard);
        // Against the zoned DTSTART, UNTIL must be a UTC date-time. A floating UNTIL fails that and is validated
        // again against DTSTART taken as UTC, where it reads as UTC; a DATE fails both.
        icaltimetype& until = rule.recurrence.until;
        if (!icaltime_is_null_time(until)) {
            if (until.is_date) return std::unexpected(RuleSetError::Validation);
            Instant until_instant = Instant::from_unix(from_ical_time(until).time_since_epoch().count());
            // The iterator compares UNTIL with the wall-clock times it produces.
            until = to_ical_time(to_local(until_instant, impl->zone));
        }
        if (!is_start_only(rule.recurrence) && !beyond_engine(impl->start)) {
            icalrecur_iterator* probe = icalrecur_iterator_new(rule.recurrence, to_ical_time(impl->start));
            if (!probe) return std::unexpected(RuleSetError::Validation);
            icalrecur_iterator_free(probe);
        }
        impl->rules.push_back(rule);
    }
    return RuleSet(std::move(impl));
}

std::expected<RuleDates, RuleSetError> RuleSet::dates_between(const Instant& from, const Instant& to,
                                                              std::size_t max) const {
    auto excluded = [&](const Instant& instant) { return std::ranges::binary_search(impl_->exdates, instant); };
    std::size_t exdates_in_window = static_cast<std::size_t>(std::ranges::count_if(
        impl_->exdates, [&](const Instant& instant) { return !(instant < from) && !(to < instant); }));
    std::size_t per_rule = max + exdates_in_window;

    std::vector<Instant> dates;
    for (const Instant& rdate : impl_->rdates) {
        if (!(rdate < from) && !(to < rdate)) dates.push_back(rdate);
    }
    icaltimetype start = to_ical_time(impl_->start);
    for (const Rule& rule : impl_->rules) {
        if (is_start_only(rule.recurrence)) {
            Instant instant = wall_to_instant(impl_->start, impl_->zone);
            if (!(instant < from) && !(to < instant)) dates.push_back(instant);
            continue;
        }
        // Past libical's horizon a rule has no dates.
        if (beyond_engine(impl_->start)) continue;
        icalrecur_iterator* iterator = icalrecur_iterator_new(rule.recurrence, start);
        if (!iterator) return std::unexpected(RuleSetError::Validation);
        std::unique_ptr<icalrecur_iterator, void (*)(icalrecur_iterator*)> owned(iterator, icalrecur_iterator_free);
        // Skipping ahead keeps a long series cheap; libical skips correctly only for daily and coarser rules,
        // and a COUNT has to be counted from the start.
        date::local_seconds window_local = to_local(from, impl_->zone) - date::days{2};
        if (rule.recurrence.count == 0 && rule.recurrence.freq >= ICAL_DAILY_RECURRENCE &&
            rule.recurrence.freq <= ICAL_YEARLY_RECURRENCE && window_local > impl_->start) {
            icaltimetype skip_to = to_ical_time(window_local);
            if (skip_to.year > kLastEngineYear) continue;
            icalrecur_iterator_set_start(iterator, skip_to);
        }
        std::size_t produced = 0;
        std::size_t steps = 0;
        for (;;) {
            icaltimetype next = icalrecur_iterator_next(iterator);
            if (icaltime_is_null_time(next)) break;
            Instant instant = wall_to_instant(from_ical_time(next), impl_->zone);
            if (instant < from) {
                if (++steps > kMaxSteps) return std::unexpected(RuleSetError::Guard);
                continue;
            }
            if (to < instant) break;
            dates.push_back(instant);
            if (++produced >= per_rule) break;
        }
    }
    std::ranges::sort(dates);
    auto [first, last] = std::ranges::unique(dates);
    dates.erase(first, last);
    std::erase_if(dates, excluded);
    RuleDates result;
    result.limit_reached = dates.size() >= max;
    if (dates.size() > max) dates.resize(max);
    result.dates = std::move(dates);
    return result;
}

}  // namespace quillpost::ical
