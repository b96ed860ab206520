/*
 * Accepts an event name made of alphabetic characters and numbers of any script plus four
 * punctuation marks, reading it as UTF-8 one code point at a time.
 */
#include <unicode/uchar.h>

#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/ipc/events.hpp"

namespace quillpost::ipc {

namespace {

bool is_letter_or_digit(char32_t cp) noexcept {
    const auto c = static_cast<UChar32>(cp);
    if (u_isUAlphabetic(c)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

bool is_valid_event_name(std::string_view name) noexcept {
    std::size_t pos = 0;
    // An empty name skips the loop and counts as valid; malformed UTF-8 ends it with false.
    while (pos < name.size()) {
        auto cp = contracts::text::decode_utf8(name, pos);
        if (!cp) return false;
        if (*cp == '-' || *cp == '/' || *cp == ':' || *cp == '_') continue;
        if (!is_letter_or_digit(*cp)) return false;
    }
    return true;
}

}  // namespace quillpost::ipc
