#pragma once
// The recurrence-rule engine: RRULE + RDATE - EXDATE around one DTSTART, each rule expanded by libical on the
// wall-clock times of the start's zone.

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
    // A rule that reads but does not fit its DTSTART.
    Validation,
    // Expansion would spin for too long without producing a date.
    Guard,
};

struct RuleDates {
    std::vector<Instant> dates;
    // True when `dates` was cut at the maximum.
    bool limit_reached = false;
};

class RuleSet {
  public:
    // Reads a rule-set text: "RRULE:" lines, one "DTSTART;TZID=zone:local" line, and "RDATE:" / "EXDATE:" lines
    // in UTC, each ending in a line feed. A rule that does not validate against DTSTART is validated again against
    // DTSTART taken as UTC before it is refused.
    static std::expected<RuleSet, RuleSetError> parse(std::string_view text);

    RuleSet(RuleSet&&) noexcept;
    RuleSet& operator=(RuleSet&&) noexcept;
    ~RuleSet();

    // All dates in [from, to], ascending, without duplicates, at most `max`.
    std::expected<RuleDates, RuleSetError> dates_between(const Instant& from, const Instant& to, std::size_t max) const;

  private:
    struct Impl;
    explicit RuleSet(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillpost::ical
