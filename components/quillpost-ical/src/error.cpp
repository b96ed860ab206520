/*
 * Builds the shared provider error in its protocol, unsupported, too-large and not-found forms, so
 * that readers pass on only a fixed text or a limit.
 */
#include "error.hpp"

#include <string>

namespace quillpost::ical {

ProviderError protocol_failure(contracts::UserText text) {
    return ProviderError::Protocol{std::move(text)};
}
ProviderError unsupported_failure(contracts::UserText text) {
    return ProviderError::Unsupported{std::move(text)};
}
ProviderError too_large_failure(std::uint64_t limit) {
    return ProviderError::TooLarge{limit};
}
ProviderError not_found_failure() {
    return ProviderError::NotFound{};
}

}  // namespace quillpost::ical
