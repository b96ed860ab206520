#pragma once
// JSON answers a hostile server may send, shaped to cost many times their size once read, each just past the
// bounds of the readers of server answers (contracts::json::JsonLimits{}): nested one level too deep, an array of
// one value too many, an object of one key too many.

#include <string>
#include <vector>

#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::testing {

struct HostileJson {
    std::string label;
    std::string text;
};

inline std::vector<HostileJson> hostile_json_answers() {
    const contracts::json::JsonLimits limits{};
    std::vector<HostileJson> answers;
    answers.push_back({"nested too deep", std::string(limits.max_depth + 1, '[') + std::string(limits.max_depth + 1, ']')});
    std::string array = "[";
    // The array itself is a value.
    for (std::size_t i = 0; i < limits.max_values; ++i) array += i == 0 ? "0" : ",0";
    answers.push_back({"an array of too many values", array + "]"});
    std::string object = "{";
    // A member is two values, its key and its value.
    for (std::size_t i = 0; i <= limits.max_values / 2; ++i) object += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":0";
    answers.push_back({"an object of too many keys", object + "}"});
    return answers;
}

}  // namespace quillpost::testing
