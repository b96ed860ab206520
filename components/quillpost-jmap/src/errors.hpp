#pragma once
// Shorthands for the errors the JMAP sources build, and the small text checks they share.

#include <string_view>

#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::jmap {

[[nodiscard]] inline contracts::ProviderError protocol(contracts::UserText text) {
    return contracts::protocol_error(std::move(text));
}
[[nodiscard]] inline contracts::ProviderError permission_denied() {
    return contracts::ProviderError::Auth{contracts::AuthReason::PermissionDenied};
}
[[nodiscard]] inline contracts::ProviderError sign_in_needed() {
    return contracts::ProviderError::Auth{contracts::AuthReason::SignInRequired};
}
[[nodiscard]] inline contracts::ProviderError unsupported_capability(contracts::UserText text) {
    return contracts::ProviderError::Unsupported{std::move(text)};
}
[[nodiscard]] inline contracts::ProviderError network(contracts::UserText text) {
    return contracts::ProviderError::Network{std::move(text)};
}
[[nodiscard]] inline contracts::ProviderError too_large(std::uint64_t limit) {
    return contracts::ProviderError::TooLarge{limit};
}

// A code point below 32 or from 127 to 159.
[[nodiscard]] constexpr bool is_c0_or_c1(char32_t cp) noexcept {
    return cp < 32 || (cp >= 127 && cp <= 159);
}

// Whether the UTF-8 text holds such a code point (bytes of malformed sequences count as themselves).
[[nodiscard]] bool holds_control(std::string_view text) noexcept;

}  // namespace quillpost::jmap

namespace quillpost::jmap {
// Every byte a tab or visible ASCII (space to "~"): a header value that may be read.
[[nodiscard]] constexpr bool is_visible_ascii_or_tab(std::string_view value) noexcept {
    for (char c : value) {
        if (c != '\t' && (c < ' ' || c > '~')) return false;
    }
    return true;
}

// Empty, or Unicode white space only.
[[nodiscard]] bool only_white_space(std::string_view text) noexcept;

// A host name whose every "."-separated label is non-empty, made of ASCII letters, digits and "-", and neither
// begins nor ends with "-". No length limit applies to a label or to the name.
[[nodiscard]] constexpr bool has_letter_digit_hyphen_labels(std::string_view host) noexcept {
    while (true) {
        const auto dot = host.find('.');
        const std::string_view label = host.substr(0, dot);
        if (label.empty() || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) return true;
        host.remove_prefix(dot + 1);
    }
}
}  // namespace quillpost::jmap
