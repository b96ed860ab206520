#pragma once
// The recurrence dialog's choices turned into a rule, against the event's start as seen in its time zone. A pure
// computation on the caller's thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/recurrence.hpp"

namespace quillpost::core {

struct RecurrenceOptions {
    // "Daily", "Weekly", "Monthly" or "Yearly", exactly.
    std::string frequency;
    std::uint16_t interval = 1;
    // ISO weekdays, Monday 1 to Sunday 7.
    std::vector<std::uint8_t> weekdays;
    std::optional<std::uint16_t> count;
    // Inclusive "%Y-%m-%d" in the event's zone.
    std::optional<std::string> until_date;
    contracts::RelaxedDateTime start;
    bool all_day = false;
    // A zone of the time-zone database; UTC when absent.
    std::optional<std::string> tz;
    friend bool operator==(const RecurrenceOptions&, const RecurrenceOptions&) = default;
};
QUILLPOST_RECORD(RecurrenceOptions, (frequency, interval, weekdays, count, until_date, start, all_day, tz))

inline constexpr std::uint16_t kMaxRecurrenceInterval = 365;
inline constexpr std::uint16_t kMaxRecurrenceCount = 1000;

// Parts in the order FREQ (with BYMONTH and BYMONTHDAY), INTERVAL, BYDAY, COUNT, UNTIL; no dates.
[[nodiscard]] std::expected<contracts::Recurrence, contracts::CoreError> recurrence_from_options(
    const RecurrenceOptions& options);

// "MO" .. "SU" for 1 .. 7, in the given order.
[[nodiscard]] std::vector<std::string> weekday_codes(const std::vector<std::uint8_t>& weekdays);

}  // namespace quillpost::core

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::core::RecurrenceOptions> {
    static constexpr std::array<FieldDoc, 2> field_docs{{
        {"weekdays", " ISO weekdays: Monday = 1, Sunday = 7."},
        {"until_date", " Inclusive calendar date in the event's time zone."},
    }};
};
