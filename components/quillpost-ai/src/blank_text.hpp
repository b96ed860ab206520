#pragma once
#include <string_view>

namespace quillpost::ai::detail {

// Empty, or nothing but Unicode white space.
[[nodiscard]] bool is_blank(std::string_view text);

}  // namespace quillpost::ai::detail
