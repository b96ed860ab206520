#pragma once
// The maker's colour, for a JMAP account and a calendar that name none. A value for the page's swatches, not a
// text: it is never translated.

#include <string_view>

namespace quillpost::jmap {

inline constexpr std::string_view kDefaultColour = "#0865b9";

}  // namespace quillpost::jmap
