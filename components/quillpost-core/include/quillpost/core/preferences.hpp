#pragma once
// The user's preferences as the page changes them: one patch checked against the preference table, merged into the
// stored object in one transaction, recorded for the user's other devices when shared, and announced. Brings in
// Boost.Asio.

#include <expected>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> save_preferences(
    const Core& core, contracts::JsonValue patch);

}  // namespace quillpost::core
