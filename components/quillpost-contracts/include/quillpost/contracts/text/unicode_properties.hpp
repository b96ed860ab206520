#pragma once
// Unicode properties and full lower-casing (ICU underneath), for checks that read the user's words in any script.

#include <string>
#include <string_view>

namespace quillpost::contracts::text {

// Unicode Alphabetic, or a numeric type other than none (digits of every script, fractions, Roman numerals...).
[[nodiscard]] bool is_alphabetic_or_numeric(char32_t cp) noexcept;
// Unicode Alphabetic.
[[nodiscard]] bool is_alphabetic(char32_t cp) noexcept;

// Full Unicode lower case with the root locale ("Straße" stays, "İ" becomes "i̇"); malformed bytes become U+FFFD.
[[nodiscard]] std::string to_unicode_lower(std::string_view text);

}  // namespace quillpost::contracts::text
