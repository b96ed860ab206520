#pragma once
// The preferences this build knows, as the page's typed bindings describe them: each key with the kind of value it
// takes and, for a choice, its values. The same table validate_preferences checks against.

#include <string_view>
#include <vector>

namespace quillpost::store {

enum class PreferenceKind { Boolean, Integer, Text, Choice, Sort };

struct PreferenceDescription {
    std::string_view key;
    PreferenceKind kind;
    std::vector<std::string_view> choices;  // a choice's values, in the table's order
};

[[nodiscard]] std::vector<PreferenceDescription> preference_descriptions();

}  // namespace quillpost::store
