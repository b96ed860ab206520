/*
 * Decodes UTF-8 one code point at a time and uses that to look for control characters.
 */
#include "text_checks.hpp"

namespace quillpost::ical {

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 1;
    // A sequence cut off by the end of the text falls back to its lead byte.
    if (pos + length > text.size()) length = 1;
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        // Moves on by one byte only, so in E2 41 the byte E2 reads as itself and 41 is still read
        // next.
        if ((byte(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return lead;
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    pos += length;
    return cp;
}

bool has_control_code_point(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (is_control(next_code_point(text, pos))) return true;
    }
    return false;
}

}  // namespace quillpost::ical
