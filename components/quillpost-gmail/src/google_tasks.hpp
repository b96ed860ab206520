#pragma once
// Google Tasks resources as VTODO text and back. A Google task holds a title, notes, a due day and a completion;
// a VTODO that says more is refused rather than cut down.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::gmail {

// The UID a task is stored under: the one recorded when it was last written ("task-canonical:" record, given as
// read from the provider state, or nothing), else one derived from its remote id, stable from one sync to the next.
[[nodiscard]] std::string google_task_uid(std::string_view remote_id, const contracts::JsonValue* canonical_record);

// The task as the stored iCalendar text of one VTODO.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> google_task_to_vtodo(
    std::string_view list_id, const contracts::JsonValue& task, const contracts::JsonValue* canonical_record);

// The body of a create or update: exactly "title", "notes", "due", "status" and "completed" (null clears).
[[nodiscard]] std::expected<contracts::JsonValue, contracts::ProviderError> google_task_body(std::string_view ical);

}  // namespace quillpost::gmail
