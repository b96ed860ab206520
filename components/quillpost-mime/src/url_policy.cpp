/*
 * Reads the scheme of an attribute value character by character, as a browser would, and leaves
 * full parsing to contracts::Url. The hand-written scan also works on values that do not parse as
 * a URL.
 */
#include "url_policy.hpp"

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/url.hpp"

namespace quillpost::mime::detail {

namespace {

constexpr std::size_t kMaxRemoteImageUrlBytes = 8192;

bool is_c0_or_space(char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as spaces.
    return static_cast<unsigned char>(c) <= 0x20;
}
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_scheme_char(char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view value) {
    while (!value.empty() && is_c0_or_space(value.front())) value.remove_prefix(1);
    std::string scheme;
    for (char c : value) {
        // Skipped inside the scheme too, so "java\tscript:x" gives "javascript".
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c == ':') {
            if (scheme.empty()) return std::nullopt;
            return scheme;
        }
        // A "/", "?" or "#" stops the scan here, so the colon in "a/b:c" does not make a scheme.
        if (scheme.empty() ? !is_alpha(c) : !is_scheme_char(c)) return std::nullopt;
        scheme += contracts::text::to_ascii_lower(c);
    }
    return std::nullopt;
}

bool is_absolute_url(std::string_view value) {
    return contracts::Url::parse(value).has_value();
}

std::optional<std::string> normalise_remote_image_url(std::string_view value) {
    if (value.size() > kMaxRemoteImageUrlBytes) return std::nullopt;
    std::string text = value.starts_with("//") ? "https:" + std::string(value) : std::string(value);
    auto url = contracts::Url::parse(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
    return url->href_without_fragment();
}

}  // namespace quillpost::mime::detail
