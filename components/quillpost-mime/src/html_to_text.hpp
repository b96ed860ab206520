#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillpost::mime::detail {

// The most HTML that is converted to text: the tree of a large body costs far more time and memory than the text
// is worth; the HTML itself stays whole for display.
inline constexpr std::size_t kMaxHtmlForText = 1048576;

// Readable plain text of an HTML body: block elements on their own lines, white space folded as a browser
// would, scripts, styles and the head left out. Only the first kMaxHtmlForText bytes are read. Never fails.
std::string html_to_text(std::string_view html);

// The same reading done by one scan over the markup, without a tree: for HTML past the sanitise bounds, whose tree
// would cost more than its text is worth. Tags are read as they stand (no implied ends, no misnesting repaired),
// character references are read as the tree parser reads them in text. Linear in the length of the HTML, all of
// which is read.
std::string markup_to_text(std::string_view html);

}  // namespace quillpost::mime::detail
