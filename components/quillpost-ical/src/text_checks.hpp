#pragma once
// Character classes shared by the writers and editors.

#include <string_view>

namespace quillpost::ical {

// Decodes the UTF-8 sequence at `pos` and moves past it; a malformed byte reads as itself.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// A code point below 32, or from 127 to 159.
bool is_control_code_point(char32_t cp);
bool has_control_code_point(std::string_view text);
// Unicode white space, the no-break and ideographic spaces included.
bool is_unicode_space(char32_t cp);

}  // namespace quillpost::ical
