/*
 * Measures, decodes, checks and writes UTF-8. The length function alone decides what is well
 * formed: the decoder and the whole-text check both ask it, so they agree on which sequences they
 * accept. Its 0 for a malformed sequence becomes an empty result in the one and false in the
 * other.
 */
#include "quillpost/contracts/text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace quillpost::contracts::text {

// pos must lie inside text: the lead byte is read without a bounds test, and the end is checked
// for continuation bytes alone.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const std::size_t remaining = text.size() - pos;
    const auto cont = [&](std::size_t i) { return i < remaining && (byte(i) & 0xC0U) == 0x80U; };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80U) return 1;
    if (b0 >= 0xC2U && b0 <= 0xDFU) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0U && b0 <= 0xEFU) {
        if (!cont(1) || !cont(2)) return 0;
        if (b0 == 0xE0U && byte(1) < 0xA0U) return 0;   // overlong
        if (b0 == 0xEDU && byte(1) >= 0xA0U) return 0;  // surrogate
        return 3;
    }
    if (b0 >= 0xF0U && b0 <= 0xF4U) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (b0 == 0xF0U && byte(1) < 0x90U) return 0;   // overlong
        if (b0 == 0xF4U && byte(1) >= 0x90U) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

// pos moves on success alone, so after an empty result the caller still stands on the malformed
// byte.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) noexcept {
    const std::size_t length = utf8_sequence_length(text, pos);
    if (length == 0) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[pos]);
    // The mask drops the length marker: for E2 82 AC it is 0x0F, and cp grows from 0x2 to 0x82 to
    // 0x20AC.
    char32_t cp = length == 1 ? lead : lead & (0x7FU >> length);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3FU);
    pos += length;
    return cp;
}

bool is_valid_utf8(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        // Runs of ASCII, most of any text, are stepped over eight bytes at a time.
        while (i + 8 <= text.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + i, sizeof word);
            // The mask tests the top bit of all eight bytes, so byte order does not matter. ASCII
            // bytes before the first high one are then stepped over singly.
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i == text.size()) break;
        if (static_cast<unsigned char>(text[i]) < 0x80U) {
            ++i;
            continue;
        }
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// cp must be a scalar value; surrogates and values above 0x10FFFF are not filtered here.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace quillpost::contracts::text
