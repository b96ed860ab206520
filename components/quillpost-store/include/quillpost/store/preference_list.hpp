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

// The fields a message list sorts by, in the table's order: a sort's name is one of them with "_asc" or "_desc"
// ("received_desc"), the value of a Sort preference and of a list query's sort alike.
[[nodiscard]] std::vector<std::string_view> message_sort_fields();

}  // namespace quillpost::store
