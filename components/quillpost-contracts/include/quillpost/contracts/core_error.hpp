#pragma once
// The error record that the page receives.

#include <string>
#include <string_view>

#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

class ProviderError;

struct CoreError {
    std::string code;
    std::string message;
    bool retryable = false;

    friend bool operator==(const CoreError&, const CoreError&) = default;
};
QUILLPOST_RECORD(CoreError, (code, message, retryable))

// Code "Protocol", the given message, not retryable.
[[nodiscard]] CoreError protocol_core_error(std::string_view message);

// The variant's code name, its display text, and retryable exactly for Network and Throttled; the throttling
// delay, status and host stay behind.
[[nodiscard]] CoreError core_error_from_provider(ProviderError error);

// Each address is split at its last at sign: the local parts must be equal byte for byte, the domains equal
// with ASCII letters compared without regard to case. Without an at sign on either side only equal texts match.
[[nodiscard]] bool addresses_match(std::string_view a, std::string_view b) noexcept;

}  // namespace quillpost::contracts
