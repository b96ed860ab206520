#include "quillpost/contracts/provider/provider_skeleton.hpp"

#include <string>

namespace quillpost::contracts {

ProviderError unsupported(UserText capability) {
    return ProviderError::Unsupported{std::move(capability)};
}

ProviderError sign_in_required() {
    return ProviderError::Auth{AuthReason::SignInRequired};
}

}  // namespace quillpost::contracts
