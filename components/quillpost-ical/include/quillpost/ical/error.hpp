#pragma once
// The one error of every format operation is the shared provider error. Until the shared declaration lands on
// this branch, a stand-in with the same variants that these readers raise keeps the component building.

#include <cstdint>
#include <string>
#include <string_view>

#if __has_include("quillpost/contracts/provider_error.hpp")
#include "quillpost/contracts/provider_error.hpp"
namespace quillpost::ical {
using contracts::ProviderError;
}
#else
namespace quillpost::ical {
enum class ProviderErrorKind { NotFound, TooLarge, Unsupported, Protocol };
struct ProviderError {
    ProviderErrorKind kind = ProviderErrorKind::Protocol;
    std::string detail;
    std::uint64_t limit = 0;
};
}  // namespace quillpost::ical
#endif

namespace quillpost::ical {

// `text` is one of the fixed texts of the reader that fails.
ProviderError protocol_failure(std::string_view text);
ProviderError unsupported_failure(std::string_view text);
ProviderError too_large_failure(std::uint64_t limit);
ProviderError not_found_failure();

}  // namespace quillpost::ical
