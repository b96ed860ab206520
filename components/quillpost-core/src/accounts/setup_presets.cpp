// Presets and checks of an account set-up that need no server: the iCloud Mail settings, the refusal of workspace
// servers that want OAuth, and the check of a password record that arrived from another device.

#include <array>
#include <string>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"

namespace quillpost::core {

using contracts::CoreError;

namespace {

// iCloud Mail's address domains and servers, as Apple publishes them for mail clients (support article "iCloud
// Mail server settings for other email client apps").
constexpr std::array<std::string_view, 3> kICloudDomains{"icloud.com", "me.com", "mac.com"};
constexpr std::string_view kICloudImapUrl = "imaps://imap.mail.me.com:993";
constexpr std::string_view kICloudSmtpUrl = "smtp+starttls://smtp.mail.me.com:587";
constexpr std::size_t kMaxAddressBytes = 320;

// Strips white space step by step from both ends until the helpers report length zero. The result
// is a view into the caller's text, so it must not outlive it.
std::string_view trim_unicode(std::string_view text) {
    for (std::size_t n; (n = contracts::text::leading_white_space_length(text)) != 0;) text.remove_prefix(n);
    for (std::size_t n; (n = contracts::text::trailing_white_space_length(text)) != 0;) text.remove_suffix(n);
    return text;
}

// Invalid UTF-8 counts as neither a control nor white space, like any other unusual character.
bool has_control_or_space(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto point = contracts::text::decode_utf8(text, pos);
        if (!point) {
            // The decoder moves pos itself on success; after a failure one byte is skipped here,
            // or the loop could stay on the same spot.
            ++pos;
            continue;
        }
        if (contracts::text::is_control(*point) || contracts::text::is_white_space(*point)) return true;
    }
    return false;
}

// Checks the form, not whether the domain is one of Apple's. The part before the first @ just has
// to be non-empty and free of controls and white space; a second @ falls into the domain and is
// refused by the label check.
bool valid_icloud_address(std::string_view address) {
    if (address.size() > kMaxAddressBytes) return false;
    if (has_control_or_space(address)) return false;
    const auto at = address.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    const auto domain = address.substr(at + 1);
    if (domain.find('.') == std::string_view::npos) return false;
    std::size_t start = 0;
    // The bound includes the end so that a trailing dot is seen: for "me.com." the last round
    // starts at 7, the length, finds an empty label and refuses the address.
    while (start <= domain.size()) {
        const auto dot = domain.find('.', start);
        const auto label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return true;
}

}  // namespace

// Builds the result without contacting a server. The trimmed address serves as email, first
// display name and suggested username, and any well-formed domain is accepted, not just those that
// is_icloud_address knows.
std::expected<contracts::ProbeResult, CoreError> icloud_account_settings(std::string_view address) {
    const auto trimmed = trim_unicode(address);
    if (!valid_icloud_address(trimmed))
        return std::unexpected(contracts::protocol_core_error(texts::kInvalidICloudAddress));
    contracts::ProbeResult result;
    result.kind = contracts::AccountKind::Imap;
    result.settings.kind = contracts::AccountKind::Imap;
    result.settings.email = std::string(trimmed);
    result.settings.display_name = std::string(trimmed);
    result.settings.colour = "#0078D4";
    result.settings.sync_window = contracts::SyncWindowAll{};
    result.settings.endpoints = {{std::string(contracts::endpoint_key::kImapUrl), std::string(kICloudImapUrl)},
                                 {std::string(contracts::endpoint_key::kSmtpUrl), std::string(kICloudSmtpUrl)}};
    result.suggested_username = std::string(trimmed);
    result.needs = {"app_password"};
    return result;
}

bool is_icloud_address(std::string_view address) {
    const auto trimmed = trim_unicode(address);
    const auto at = trimmed.find('@');
    if (at == std::string_view::npos) return false;
    const auto domain = trimmed.substr(at + 1);
    for (auto known : kICloudDomains)
        if (contracts::text::iequals_ascii(domain, known)) return true;
    return false;
}

// The comparison is exact, so a result that needs just "app_password", as from
// icloud_account_settings, would be refused. One matching need is enough, and the result is then
// returned unchanged.
std::expected<contracts::ProbeResult, CoreError> require_password_route(contracts::ProbeResult result) {
    for (const auto& need : result.needs)
        if (need == "password") return result;
    return std::unexpected(contracts::core_error_from_provider(
        contracts::ProviderError(contracts::ProviderError::Unsupported{texts::kWorkspaceNeedsOAuth})));
}

// Runs the record through the sync code's own decoder and keeps just the verdict; the decoded
// sign-in is dropped. The bytes are viewed as text in place, without a copy.
std::expected<void, CoreError> validate_shared_sign_in(std::span<const std::byte> record) {
    const std::string_view text(reinterpret_cast<const char*>(record.data()), record.size());
    auto decoded = sync::decode_shared_sign_in(text);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return {};
}

}  // namespace quillpost::core
