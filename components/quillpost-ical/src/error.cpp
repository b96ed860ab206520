#include "quillpost/ical/error.hpp"

namespace quillpost::ical {

ProviderError protocol_failure(std::string_view text) {
    return ProviderError{ProviderErrorKind::Protocol, std::string(text), 0};
}
ProviderError unsupported_failure(std::string_view text) {
    return ProviderError{ProviderErrorKind::Unsupported, std::string(text), 0};
}
ProviderError too_large_failure(std::uint64_t limit) {
    return ProviderError{ProviderErrorKind::TooLarge, {}, limit};
}
ProviderError not_found_failure() {
    return ProviderError{ProviderErrorKind::NotFound, {}, 0};
}

}  // namespace quillpost::ical
