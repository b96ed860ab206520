#pragma once
// The assistant's rules as stored: one settings row, read strictly. An unreadable value is a failure, never the
// defaults.

#include <expected>
#include <optional>

#include "quillpost/contracts/model/assistant.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

class Store;

// None when no rules were ever saved. Every member is required, none may repeat or be unknown, account ids are
// decimal strings, and nothing but white space may follow the value. Blocks: run it on the blocking pool.
[[nodiscard]] std::expected<std::optional<contracts::AssistantRules>, StoreError> fetch_assistant_rules(Store& store);

}  // namespace quillpost::store
