#pragma once
// Checks of text that the provider is handed (settings, references, names), read as UTF-8; a malformed byte is
// neither a control character nor white space.

#include <string_view>

#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::imap {

template <class Predicate>
[[nodiscard]] bool any_code_point(std::string_view text, Predicate predicate) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto cp = contracts::text::decode_utf8(text, pos);
        if (!cp) {
            ++pos;
            continue;
        }
        if (predicate(*cp)) return true;
    }
    return false;
}

// A control character: below 32, or 127 to 159.
[[nodiscard]] inline bool has_control_character(std::string_view text) {
    return any_code_point(text, [](char32_t cp) { return contracts::text::is_control(cp); });
}

[[nodiscard]] inline bool has_white_space_or_control(std::string_view text) {
    return any_code_point(
        text, [](char32_t cp) { return contracts::text::is_control(cp) || contracts::text::is_white_space(cp); });
}

}  // namespace quillpost::imap
