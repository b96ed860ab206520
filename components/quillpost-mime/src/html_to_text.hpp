#pragma once

#include <string>
#include <string_view>

namespace quillpost::mime::detail {

// Readable plain text of an HTML body: block elements on their own lines, white space folded as a browser
// would, scripts, styles and the head left out. Never fails.
std::string html_to_text(std::string_view html);

}  // namespace quillpost::mime::detail
