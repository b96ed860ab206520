#pragma once
// What the OAuth fakes read and write as servers do: form bodies and queries (RFC 6749 appendix B), and the PKCE
// S256 transformation and verifier syntax of RFC 7636.

#include <openssl/evp.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost::core::fakes {

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded, as a server reads it.
inline std::string form_unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// RFC 6749 section 3.1: parameters sent without a value are treated as omitted; a repeated one is an error.
inline std::optional<std::map<std::string, std::string>> parse_form(std::string_view text) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        auto piece = text.substr(start, end - start);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            auto name = form_unescape(piece.substr(0, eq));
            auto value = eq == std::string_view::npos ? std::string() : form_unescape(piece.substr(eq + 1));
            if (out.contains(name)) return std::nullopt;
            if (!value.empty()) out.emplace(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    return out;
}

inline std::string form_escape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// RFC 7636 section 4.2: BASE64URL-ENCODE(SHA256(ASCII(code_verifier))).
inline std::string s256(std::string_view verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned int bits = 0;
    int held = 0;
    for (unsigned int i = 0; i < length; ++i) {
        bits = (bits << 8) | digest[i];
        held += 8;
        while (held >= 6) {
            out += kAlphabet[(bits >> (held - 6)) & 63];
            held -= 6;
        }
    }
    if (held > 0) out += kAlphabet[(bits << (6 - held)) & 63];
    return out;
}

// RFC 7636 section 4.1: 43 to 128 characters of [A-Z] / [a-z] / [0-9] / "-" / "." / "_" / "~".
inline bool valid_verifier(std::string_view verifier) {
    if (verifier.size() < 43 || verifier.size() > 128) return false;
    for (unsigned char c : verifier)
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
    return true;
}

}  // namespace quillpost::core::fakes
