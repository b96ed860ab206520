#include "quillpost/contracts/text/code_points.hpp"

#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::contracts::text {

std::size_t leading_white_space_length(std::string_view text) noexcept {
    if (text.empty()) return 0;
    std::size_t end = 0;
    const auto cp = decode_utf8(text, end);
    return cp && is_white_space(*cp) ? end : 0;
}

std::size_t trailing_white_space_length(std::string_view text) noexcept {
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        std::size_t start = text.size() - length;
        if ((static_cast<unsigned char>(text[start]) & 0xC0U) == 0x80U) continue;
        const auto cp = decode_utf8(text, start);
        return cp && start == text.size() && is_white_space(*cp) ? length : 0;
    }
    return 0;
}

}  // namespace quillpost::contracts::text
