#pragma once
// Classes of Unicode code points that input checks share.

#include <cstddef>
#include <string_view>

namespace quillpost::contracts::text {

// The C0 controls, DEL and the C1 controls: below 32, or from 127 to 159.
constexpr bool is_control(char32_t cp) noexcept {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Unicode white space, the no-break and ideographic spaces included.
constexpr bool is_white_space(char32_t cp) noexcept {
    return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// The length in bytes of the UTF-8 white-space character that `text` starts with, or ends with; 0 when there is
// none (a malformed sequence is not white space).
std::size_t leading_white_space_length(std::string_view text) noexcept;
std::size_t trailing_white_space_length(std::string_view text) noexcept;

}  // namespace quillpost::contracts::text
