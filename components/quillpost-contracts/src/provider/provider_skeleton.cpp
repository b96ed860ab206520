#include "quillpost/contracts/provider/provider_skeleton.hpp"

#include <string>

namespace quillpost::contracts {

ProviderError unsupported(std::string_view capability) {
    return ProviderError::Unsupported{std::string(capability)};
}

ProviderError sign_in_required() {
    return ProviderError::Auth{AuthReason::SignInRequired};
}

}  // namespace quillpost::contracts
