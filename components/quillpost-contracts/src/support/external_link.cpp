#include "quillpost/contracts/support/external_link.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::contracts {

namespace {

CoreError refusal(Text message) {
    return protocol_core_error(message);
}

bool is_control_or_white_space(char32_t cp) {
    return text::is_control(cp) || text::is_white_space(cp);
}

// The header fields of a mailto link that the mail handler may take: the recipients, subject and body. Others, such
// as "attach", would let a page hand a local file or an arbitrary header to the handler.
bool is_passed_mailto_field(std::string_view name) {
    const auto decoded = text::percent_decode(name);
    for (std::string_view allowed : {"to", "cc", "bcc", "subject", "body"}) {
        if (text::iequals_ascii(decoded, allowed)) return true;
    }
    return false;
}

std::optional<Url> without_other_mailto_fields(const Url& url) {
    const auto query = url.query();
    if (!query) return url;
    std::string kept;
    std::string_view rest = *query;
    while (true) {
        const auto amp = rest.find('&');
        const auto pair = rest.substr(0, amp);
        if (!pair.empty() && is_passed_mailto_field(pair.substr(0, pair.find('=')))) {
            if (!kept.empty()) kept += '&';
            kept += pair;
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    std::string text = "mailto:" + std::string(url.path());
    if (!kept.empty()) text += "?" + kept;
    if (const auto fragment = url.fragment()) text += "#" + std::string(*fragment);
    auto rebuilt = Url::parse(text);
    if (!rebuilt) return std::nullopt;
    return std::move(*rebuilt);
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
    if (mail) {
        auto passed = without_other_mailto_fields(*url);
        if (!passed) return std::unexpected(refusal(kInvalidExternalLink));
        return std::move(*passed);
    }
    return std::move(*url);
}

}  // namespace quillpost::contracts
