#pragma once
// The two mappings between an Exchange Task item and an iCalendar VTODO.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillpost/contracts/model/task.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "xml.hpp"

namespace quillpost::ews {

// A task date as Exchange takes it: a date-time in UTC with the offset +00:00, a date as its midnight UTC.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> ews_task_date_text(const contracts::TaskDate& date);

// (field URI, element XML) in schema order: Subject, Body, Importance, DueDate, PercentComplete, StartDate, Status;
// a date the task lacks has no XML.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::optional<std::string>>>, contracts::ProviderError>
ews_task_fields(std::string_view text);

// The VCALENDAR with one VTODO: the item's fields, then the stored text's other lines.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> ews_task_to_ical(const EwsElement& item);

}  // namespace quillpost::ews
