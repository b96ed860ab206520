#pragma once
#include <expected>
#include <fstream>
#include <sstream>
#include <string>

#include "quillpost/ical/error.hpp"

namespace quillpost::ical::testing {

// "Protocol: text", "Unsupported: text", "TooLarge: 4194304" or "NotFound", so that a failure shows both the
// variant and the fixed text.
inline std::string describe(const ProviderError& error) {
    if (const auto* protocol = error.get_if<ProviderError::Protocol>()) return "Protocol: " + protocol->detail;
    if (const auto* unsupported = error.get_if<ProviderError::Unsupported>()) {
        return "Unsupported: " + unsupported->capability;
    }
    if (const auto* too_large = error.get_if<ProviderError::TooLarge>()) {
        return "TooLarge: " + std::to_string(too_large->limit_bytes);
    }
    return std::string(error.code_name());
}

template <class T>
std::string failure_of(const std::expected<T, ProviderError>& result) {
    return result.has_value() ? std::string("success") : describe(result.error());
}

inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(QUILLPOST_ICAL_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace quillpost::ical::testing
