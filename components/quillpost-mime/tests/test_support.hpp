/*
 * Helpers shared by the MIME tests: they load fixture files, give them wire line ends and test
 * which alternative a ProviderError holds.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shared_names.hpp"

namespace quillpost::mime::testing {

inline std::string fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(QUILLPOST_MIME_FIXTURES) / name, std::ios::binary);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. A missing file is
    // recorded as a failure and the caller goes on with an empty string.
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Fixtures are kept with LF line ends for reading; messages on the wire use CR LF.
inline std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The input must have bare LFs: an existing CR LF would become CR CR LF.
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// The detail must equal the whole text, not just contain it.
inline bool is_protocol(const ProviderError& error, std::string_view text) {
    const auto* protocol = error.get_if<ProviderError::Protocol>();
    return protocol != nullptr && protocol->detail == text;
}
inline bool is_not_found(const ProviderError& error) {
    return error.get_if<ProviderError::NotFound>() != nullptr;
}
inline bool is_too_large(const ProviderError& error, std::uint64_t limit) {
    const auto* too_large = error.get_if<ProviderError::TooLarge>();
    return too_large != nullptr && too_large->limit_bytes == limit;
}
inline std::string describe(const ProviderError& error) {
    return contracts::provider_error_message(error);
}

}  // namespace quillpost::mime::testing
