#pragma once
// Reading of task resources: one VTODO per iCalendar resource.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/model/task.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/ical/content_line.hpp"
#include "quillpost/ical/zone.hpp"

namespace quillpost::ical {

// The content-derived fields of a stored task.
struct ParsedTask {
    std::string uid;
    std::string title;
    std::string description;
    std::optional<contracts::TaskDate> start;
    std::optional<contracts::TaskDate> due;
    std::optional<std::string> tz;
    contracts::TaskStatus status = contracts::TaskStatus::NeedsAction;
    std::uint8_t percent_complete = 0;
    std::uint8_t priority = 0;
    std::optional<Instant> completed_at;
};

// Floating date-times are read in UTC.
[[nodiscard]] std::expected<ParsedTask, contracts::ProviderError> parse_task_ical(std::string_view text);

// The VTODO components among a calendar's sub-components, in order.
std::vector<const Component*> collect_task_components(const std::vector<Component>& components);

}  // namespace quillpost::ical
