#include "quillpost/core/errors.hpp"

#include <string>

#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::core {

contracts::CoreError new_core_error(std::string_view code, std::string_view message, bool retryable) {
    return contracts::CoreError{std::string(code), std::string(message), retryable};
}

contracts::CoreError not_found_core_error() {
    return contracts::core_error_from_provider(contracts::ProviderError(contracts::ProviderError::NotFound{}));
}

contracts::CoreError permission_denied_core_error() {
    return contracts::core_error_from_provider(
        contracts::ProviderError(contracts::ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
}

contracts::CoreError unsupported_core_error(std::string_view capability) {
    return contracts::core_error_from_provider(
        contracts::ProviderError(contracts::ProviderError::Unsupported{std::string(capability)}));
}

}  // namespace quillpost::core
