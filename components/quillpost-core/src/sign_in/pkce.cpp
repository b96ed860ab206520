/*
 * Turns raw bytes and name-value pairs into text that can travel in a URL or a form body. Random
 * values and the S256 challenge go through the same base64url step, so both get its alphabet and
 * its lack of padding, while form encoding works apart from them. No state is kept between calls.
 */
#include "sign_in/pkce.hpp"

#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/text/encodings.hpp"

namespace quillpost::core::sign_in {

std::string base64url(std::string_view bytes) {
    auto text = contracts::text::encode_base64(bytes, contracts::text::Base64Form::Unpadded);
    // Each replacement is one character for one, so the length stays that of the base64 text.
    for (auto& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

std::string random_base64url(contracts::RandomSource& random, std::size_t bytes) {
    std::vector<std::byte> drawn(bytes);
    random.fill(drawn);
    return base64url(std::string_view(reinterpret_cast<const char*>(drawn.data()), drawn.size()));
}

std::string s256_challenge(std::string_view verifier) {
    const auto digest = contracts::Fingerprint::of(verifier);
    return base64url(std::string_view(reinterpret_cast<const char*>(digest.bytes.data()), digest.bytes.size()));
}

namespace {

void append_form_component(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and index outside kHex; as
        // unsigned, 0xC3 splits into 12 and 3 and gives "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '*' || byte == '-' || byte == '.' || byte == '_') {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[byte >> 4U];
            out += kHex[byte & 0x0FU];
        }
    }
}

}  // namespace

std::string form_encode(const FormPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Even a pair with empty name and value writes "=", so only the first pair finds the
        // output empty.
        if (!out.empty()) out += '&';
        append_form_component(out, name);
        out += '=';
        append_form_component(out, value);
    }
    return out;
}

}  // namespace quillpost::core::sign_in
