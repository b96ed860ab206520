#pragma once
// How the tests compare provider errors: the text a Protocol or Network error carries, else the kind's code name
// (with the reason of an Auth error).

#include <string>

#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::dav::testing {

inline std::string error_text(const contracts::ProviderError& error) {
    if (const auto* protocol = error.get_if<contracts::ProviderError::Protocol>()) return protocol->detail;
    if (const auto* network = error.get_if<contracts::ProviderError::Network>()) return network->detail;
    if (const auto* unsupported = error.get_if<contracts::ProviderError::Unsupported>()) return unsupported->capability;
    if (const auto* auth = error.get_if<contracts::ProviderError::Auth>()) {
        return std::string(contracts::auth_reason_message(auth->reason));
    }
    if (const auto* large = error.get_if<contracts::ProviderError::TooLarge>()) {
        return "TooLarge " + std::to_string(large->limit_bytes);
    }
    return std::string(error.code_name());
}

template <class Result>
std::string outcome(const Result& result) {
    return result ? std::string("ok") : error_text(result.error());
}

}  // namespace quillpost::dav::testing
