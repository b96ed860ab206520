#pragma once
// The recurrence-rule engine: RRULE + RDATE - EXDATE around one DTSTART, each rule expanded on the wall-clock
// times of the start's zone and every date compared as an instant.

#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "quillpost/ical/zone.hpp"

namespace quillpost::ical {

enum class RuleSetError {
    // A line or rule the engine cannot read.
    Syntax,
    // The answer would cost more work than any expansion may take.
    TooCostly,
};

struct RuleDates {
    std::vector<Instant> dates;
    // True when `dates` was cut at the maximum.
    bool limit_reached = false;
};

class RuleSet {
  public:
    // Reads a rule-set text: "RRULE:" lines, one "DTSTART;TZID=zone:local" line, "RDATE:" / "EXDATE:" lines in
    // UTC and "EXDATE;VALUE=DATE:" lines of days in the start's zone, each ending in a line feed.
    [[nodiscard]] static std::expected<RuleSet, RuleSetError> parse(std::string_view text);

    RuleSet(RuleSet&&) noexcept;
    RuleSet& operator=(RuleSet&&) noexcept;
    ~RuleSet();

    // All dates in [from, to], ascending, without duplicates, at most `max`. The dates are those of the whole
    // series that fall in the window, however far the window lies from the start.
    [[nodiscard]] std::expected<RuleDates, RuleSetError> dates_between(const Instant& from, const Instant& to,
                                                                       std::size_t max) const;

    // Whether every UNTIL is a UTC time, as RFC 5545 requires of rules written beside a zoned or UTC start (the
    // rule-set text has UNTIL in UTC already for DATE and floating starts). The reader takes other forms too.
    bool has_only_utc_untils() const;

  private:
    struct Impl;
    explicit RuleSet(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillpost::ical
