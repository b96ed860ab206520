#pragma once
// The checks of the texts a user gives an account and its identities.

#include <string>
#include <string_view>

namespace quillpost::store::detail {

// At most 16 KiB; tab and line feed are the only control characters (carriage returns are refused).
bool is_valid_signature_text(std::string_view text) noexcept;
// 1 to 256 bytes before trimming, something besides white space, no control character.
bool is_valid_account_name(std::string_view name) noexcept;
// "#" and six hexadecimal digits of either case.
bool is_valid_account_colour(std::string_view colour) noexcept;
// Leading and trailing Unicode white space removed.
std::string trim_white_space(std::string_view text);

}  // namespace quillpost::store::detail
