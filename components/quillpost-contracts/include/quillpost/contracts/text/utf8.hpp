#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost::contracts::text {

// The length of the well-formed UTF-8 sequence starting at `pos`, or 0 when the bytes there are not one (overlong
// forms, surrogates, code points past U+10FFFF and truncated sequences are all ill-formed). `pos` must be inside
// `text`.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) noexcept;

// The scalar value of the well-formed sequence at `pos`, moving `pos` past it; none, with `pos` left alone, when the
// bytes there are not one.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) noexcept;

// Whether all of `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

// Appends the UTF-8 form of `cp`, which must be a Unicode scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

}  // namespace quillpost::contracts::text
