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
    switch (error.kind) {
        case ProviderErrorKind::Protocol:
            return "Protocol: " + error.detail;
        case ProviderErrorKind::Unsupported:
            return "Unsupported: " + error.detail;
        case ProviderErrorKind::TooLarge:
            return "TooLarge: " + std::to_string(error.limit);
        case ProviderErrorKind::NotFound:
            return "NotFound";
    }
    return "?";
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
