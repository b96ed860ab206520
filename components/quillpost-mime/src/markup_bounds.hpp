#pragma once

// Bounds put on HTML text before the parser reads it. Browsers stop nesting elements a few hundred levels deep; the
// parser used here has no such cap, and its scope checks make parsing slow down with the square of the depth. It
// also compares every attribute of a tag with every other one. Hostile text can ask for either, so both are cut
// down before parsing, which keeps every parse linear in the length of the text.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillpost::mime::html::detail {

// Start tags that would open an element deeper than this are dropped (their content stays).
inline constexpr std::size_t kMaxNesting = 512;
// Formatting elements (b, font, ...) that the parser reopens inside every new block after something closed them,
// past which further ones are dropped: each one costs an element at every piece of text.
inline constexpr std::size_t kMaxReopened = 16;
// Attributes of one tag past this many are dropped; real mail carries a few dozen at most.
inline constexpr std::size_t kMaxAttributes = 128;

// The text with both bounds applied; text within them comes back unchanged. Linear in the length of the text.
// `enclosing` elements that the text will be read inside count towards the nesting bound.
std::string bound_markup(std::string_view html, std::size_t enclosing = 0);

}  // namespace quillpost::mime::html::detail
