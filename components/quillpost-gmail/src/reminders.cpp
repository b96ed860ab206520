/*
 * Filters reminder overrides by their "method": an element where it is missing or not a string is
 * kept, just like one set to "email".
 */
#include "reminders.hpp"

namespace quillpost::gmail {

void google_append_non_popup_overrides(contracts::JsonValue::Array& target,
                                       std::span<const contracts::JsonValue> source) {
    for (const auto& element : source) {
        const auto* method = element.find("method");
        if (method != nullptr && method->if_string() != nullptr && *method->if_string() == "popup") continue;
        target.push_back(element);
    }
}

}  // namespace quillpost::gmail
