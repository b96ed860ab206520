#include "quillpost/contracts/model/compose.hpp"

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::contracts {

namespace {

// The default options in the array form, taken from what the writer makes of a default ComposeOptions.
const JsonValue::Array& default_option_elements() {
    static const JsonValue::Array elements = [] {
        const auto written = json::parse_json_value(json::write_json(ComposeOptions{}));
        JsonValue::Array out;
        boost::mp11::mp_for_each<boost::describe::describe_members<ComposeOptions, boost::describe::mod_public>>(
            [&](auto member) { out.push_back(*written->find(member.name)); });
        return out;
    }();
    return elements;
}

// A short array gets the defaults of its missing trailing elements; anything else is left for the reader to judge.
JsonValue with_default_elements(JsonValue options) {
    if (auto* array = options.if_array()) {
        const auto& defaults = default_option_elements();
        for (std::size_t i = array->size(); i < defaults.size(); ++i) array->push_back(defaults[i]);
    }
    return options;
}

}  // namespace

std::expected<ComposeOptions, json::JsonError> read_compose_options(const JsonValue& value) {
    return json::read_json_value<ComposeOptions>(with_default_elements(value));
}

std::expected<Draft, json::JsonError> read_draft(const JsonValue& value) {
    JsonValue* slot = nullptr;
    JsonValue copy = value;
    if (auto* object = copy.if_object()) {
        if (auto found = object->find("options"); found != object->end()) slot = &found->second;
    } else if (auto* array = copy.if_array(); array != nullptr && !array->empty()) {
        slot = &array->front();
    }
    if (slot != nullptr && slot->if_array() != nullptr) *slot = with_default_elements(std::move(*slot));
    return json::read_json_value<Draft>(copy);
}

}  // namespace quillpost::contracts
