#include "quillpost/contracts/support/external_link.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "quillpost/contracts/core_error.hpp"

namespace quillpost::contracts {

namespace {

CoreError refusal(std::string_view message) {
    return CoreError{"Protocol", std::string(message), false};
}

bool is_control_or_white_space(std::uint32_t cp) {
    if (cp <= 0x20 || (cp >= 0x7F && cp <= 0xA0)) return true;  // C0, space, DEL, C1, U+0085 and U+00A0
    if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A)) return true;
    return cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes one scalar value; nullopt for a malformed sequence, which the check treats like a control character.
std::optional<std::uint32_t> next_scalar(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    std::uint32_t cp = b0;
    std::uint32_t min = 0;
    if (b0 < 0x80) {
        ++i;
        return cp;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (i + len > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += len;
    return cp;
}

}  // namespace

std::expected<Url, CoreError> check_external_link(std::string_view link) {
    for (std::size_t i = 0; i < link.size();) {
        const auto cp = next_scalar(link, i);
        if (!cp || is_control_or_white_space(*cp)) return std::unexpected(refusal(kInvalidExternalLink));
    }
    auto url = Url::parse(link);
    if (!url) return std::unexpected(refusal(kInvalidExternalLink));
    const bool web = (url->scheme() == "http" || url->scheme() == "https") && url->has_host();
    const bool mail = url->scheme() == "mailto" && !url->path().empty();
    if (!(web || mail) || url->has_credentials()) return std::unexpected(refusal(kExternalLinkNotAllowed));
    return std::move(*url);
}

}  // namespace quillpost::contracts
