#pragma once
// The one mapping of store failures to provider failures in the local provider.

#include <expected>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::local {

// NotFound, Forbidden (Auth, permission denied), Unsupported (same text), Conflict (text dropped) and Invalid
// (Protocol with its text) keep their meaning. A busy database, a pool time-out and a busy account are Throttled,
// so that whoever called tries again; every other storage failure is Protocol "Local storage operation failed".
[[nodiscard]] contracts::ProviderError provider_error_from_store(const store::StoreError& error);

inline std::unexpected<contracts::ProviderError> store_failure(const store::StoreError& error) {
    return std::unexpected(provider_error_from_store(error));
}

}  // namespace quillpost::local
