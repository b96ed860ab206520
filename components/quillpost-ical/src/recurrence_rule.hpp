#pragma once
// One RRULE value and the wall-clock times it produces from a DTSTART, by the expansion and limiting rules of
// RFC 5545 section 3.3.10, computed here rather than by a library whose answers for BYSETPOS, BYWEEKNO and
// sub-daily rules were wrong.

#include <date/date.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::ical {

enum class Frequency { Secondly, Minutely, Hourly, Daily, Weekly, Monthly, Yearly };

struct WeekdayNumber {
    // 0 for every such weekday; else the n-th (negative: from the end) of the month or year.
    int ordinal = 0;
    unsigned weekday = 0;  // 0 = Sunday
};

struct RecurrenceRule {
    Frequency frequency = Frequency::Daily;
    std::int64_t interval = 1;
    std::optional<std::uint64_t> count;
    // As written: a DATE, a floating or a UTC DATE-TIME; its meaning depends on the start's zone.
    std::optional<std::string> until;
    std::vector<int> seconds;
    std::vector<int> minutes;
    std::vector<int> hours;
    std::vector<WeekdayNumber> weekdays;
    std::vector<int> month_days;
    std::vector<int> year_days;
    std::vector<int> week_numbers;
    std::vector<int> months;
    std::vector<int> set_positions;
    unsigned week_start = 1;  // Monday

    // Names and values are read whatever their letter case; none for text that is not a rule.
    static std::optional<RecurrenceRule> parse(std::string_view text);
};

enum class ExpansionError {
    // The rule would need more steps than any answer is allowed to cost.
    TooCostly,
};

// The rule's wall-clock times in ascending order, DTSTART first (it always counts as the first occurrence, and
// towards COUNT). Times that do not exist on the calendar (30 February) are skipped; times the clocks skip are
// the caller's to read.
class RuleExpander {
  public:
    // `skip_to`: start with the period holding this time instead of DTSTART's. A COUNT must be counted from the
    // start: when the rule cannot give COUNT times up to `stop` it does not matter and is dropped; else whole
    // periods before `skip_to` are counted without listing their times.
    RuleExpander(const RecurrenceRule& rule, date::local_seconds start, std::optional<date::local_seconds> skip_to,
                 std::optional<date::local_seconds> stop = std::nullopt);

    // The next time, or none when the rule has no more (COUNT reached, the calendar's end, or a rule that provably
    // never matches again).
    [[nodiscard]] std::expected<std::optional<date::local_seconds>, ExpansionError> next();

    // More times than the rule gives from its start through `stop` (saturated): whole periods times the most one
    // period can give.
    std::uint64_t most_times_through(std::int64_t stop) const;

    // Elementary steps taken so far: days looked at and times listed.
    std::uint64_t steps() const { return steps_; }

  private:
    bool coarse() const { return rule_.frequency >= Frequency::Daily; }
    bool day_matches(date::local_days day) const;
    [[nodiscard]] std::expected<bool, ExpansionError> fill_coarse();
    [[nodiscard]] std::expected<bool, ExpansionError> fill_sub_daily();
    void keep_set_positions(std::vector<std::int64_t>& group) const;
    // Moves a period's times, after BYSETPOS, into the buffer; whether any were left.
    bool append(std::vector<std::int64_t>& group);
    // How many of a period's `size` times BYSETPOS keeps.
    std::uint64_t kept_by_set_positions(std::uint64_t size) const;

    RecurrenceRule rule_;
    std::int64_t start_ = 0;  // local seconds
    bool start_pending_ = true;
    std::uint64_t emitted_ = 0;
    // Values a coarse period expands into; for sub-daily rules the finer parts.
    std::vector<int> hour_list_;
    std::vector<int> minute_list_;
    std::vector<int> second_list_;
    bool month_allowed_[13] = {};
    bool weekday_any_[7] = {};
    bool ordinal_in_year_ = false;
    // Coarse: the times one matching day gives.
    std::uint64_t per_day_ = 0;
    // Coarse, with a COUNT: whole periods ending before this local second are counted, not listed.
    std::optional<std::int64_t> count_before_;
    // Coarse: the base index of the current period (year, months since year 0, first day of the week, day).
    // Sub-daily: the current day.
    std::int64_t period_ = 0;
    std::int64_t origin_ = 0;  // sub-daily: the first aligned period start, local seconds
    std::int64_t step_ = 0;    // sub-daily: interval in seconds
    std::uint64_t empty_run_ = 0;
    std::uint64_t never_again_after_ = 0;  // 0: no proof available
    // Sub-daily: which phases of the day (the aligned times of a day repeat every `phases_` days) were seen on
    // days that passed the day filter yet gave nothing, since the last time given.
    std::vector<bool> barren_phases_;
    std::size_t barren_count_ = 0;
    std::int64_t phases_ = 0;
    std::uint64_t steps_ = 0;
    bool exhausted_ = false;
    std::vector<std::int64_t> buffer_;
    std::size_t position_ = 0;
};

}  // namespace quillpost::ical
