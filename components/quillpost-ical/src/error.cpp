#include "error.hpp"

#include <string>

namespace quillpost::ical {

ProviderError protocol_failure(std::string_view text) {
    return ProviderError::Protocol{std::string(text)};
}
ProviderError unsupported_failure(std::string_view text) {
    return ProviderError::Unsupported{std::string(text)};
}
ProviderError too_large_failure(std::uint64_t limit) {
    return ProviderError::TooLarge{limit};
}
ProviderError not_found_failure() {
    return ProviderError::NotFound{};
}

}  // namespace quillpost::ical
