#pragma once
// The named character references of HTML ("&eacute;", "&copy;", the legacy "&copy" without its semicolon), one
// table for every reader of markup here that does not go through the tree parser, which knows the same names.

#include <cstddef>
#include <optional>
#include <string_view>

namespace quillpost::mime::detail {

// The text that a reference name stands for, its semicolon part of the name ("eacute;"; "eacute" is a legacy name
// that reads without one); absent for a name HTML does not know.
std::optional<std::string_view> named_reference_text(std::string_view name);

// The longest name that HTML knows, semicolon included.
inline constexpr std::size_t kMaxReferenceName = 32;

// Every name in the table, for tests that hold a reader to the tree parser's reading.
std::size_t named_reference_count();
std::string_view named_reference_name(std::size_t index);

}  // namespace quillpost::mime::detail
