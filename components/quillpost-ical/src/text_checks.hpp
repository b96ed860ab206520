#pragma once
// Character classes shared by the writers and editors.

#include <string_view>

#include "quillpost/contracts/text/code_points.hpp"

namespace quillpost::ical {

// Decodes the UTF-8 sequence at `pos` and moves past it; a malformed byte reads as itself.
char32_t next_code_point(std::string_view text, std::size_t& pos);

using contracts::text::is_control;
using contracts::text::is_white_space;

// Whether any code point of the text, a malformed byte read as itself, is a control.
bool has_control_code_point(std::string_view text);

}  // namespace quillpost::ical
