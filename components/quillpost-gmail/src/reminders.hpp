#pragma once
// Reminder overrides of a Google Calendar event that the application does not manage itself.

#include <span>

#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::gmail {

// Appends a copy of every source element to `target` in order, except objects whose "method" is exactly the
// string "popup" (the reminders the application writes itself). Elements already in `target` are not examined.
void google_append_non_popup_overrides(contracts::JsonValue::Array& target,
                                       std::span<const contracts::JsonValue> source);

}  // namespace quillpost::gmail
