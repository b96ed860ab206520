#pragma once
// Every format operation fails with the shared provider error; the component's own sources name it without its
// namespace.

#include <cstdint>
#include <string_view>

#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::ical {

using contracts::ProviderError;

// `text` is one of the fixed texts of the reader that fails.
ProviderError protocol_failure(contracts::UserText text);
ProviderError unsupported_failure(contracts::UserText text);
ProviderError too_large_failure(std::uint64_t limit);
ProviderError not_found_failure();

}  // namespace quillpost::ical
