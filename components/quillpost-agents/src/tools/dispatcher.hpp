#pragma once
// The steps every tool call shares before it looks anything up.

#include <expected>
#include <string_view>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::agents {

// The name (Forbidden when no tool has it), the argument names, the identifier of the addressed item or collection,
// and the draft of an upsert, in that order; the first failure is the answer.
[[nodiscard]] std::expected<void, contracts::CoreError> check_tool_call(std::string_view name,
                                                                        const contracts::JsonValue& arguments);

}  // namespace quillpost::agents
