#include "quillpost/contracts/support/external_link.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::contracts {

namespace {

CoreError refusal(std::string_view message) {
    return protocol_core_error(message);
}

bool is_control_or_white_space(char32_t cp) {
    return text::is_control(cp) || text::is_white_space(cp);
}

}  // namespace

std::expected<Url, CoreError> check_external_link(std::string_view link) {
    for (std::size_t i = 0; i < link.size();) {
        // A malformed sequence is refused like a control character.
        const auto cp = text::decode_utf8(link, i);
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
