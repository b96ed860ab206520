#pragma once
// Building the Core's errors. Provider failures go through contracts::core_error_from_provider and store failures
// through sync::storage_error_to_core; a Core operation builds every other error here.

#include <string_view>

#include "quillpost/contracts/core_error.hpp"

namespace quillpost::core {

// Copies of both texts; the caller chooses whether a repeat may succeed.
[[nodiscard]] contracts::CoreError new_core_error(std::string_view code, std::string_view message, bool retryable);

// "Item not found", as a provider's NotFound reaches the page.
[[nodiscard]] contracts::CoreError not_found_core_error();
// "Auth" / "Permission denied", as a refused folder right reaches the page.
[[nodiscard]] contracts::CoreError permission_denied_core_error();
// "Unsupported" / "Not supported: " + the capability text.
[[nodiscard]] contracts::CoreError unsupported_core_error(std::string_view capability);

}  // namespace quillpost::core
