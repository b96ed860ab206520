#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quillpost/mime/shared_records.hpp"

namespace quillpost::mime::testing {

inline std::string fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(QUILLPOST_MIME_FIXTURES) / name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Fixtures are kept with LF line ends for reading; messages on the wire use CR LF.
inline std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

inline bool is_protocol(const ProviderError& error, std::string_view text) {
    return error.kind == ProviderErrorKind::Protocol && error.detail == text;
}
inline bool is_not_found(const ProviderError& error) {
    return error.kind == ProviderErrorKind::NotFound;
}
inline bool is_too_large(const ProviderError& error, std::uint64_t limit) {
    return error.kind == ProviderErrorKind::TooLarge && error.limit == limit;
}

}  // namespace quillpost::mime::testing
