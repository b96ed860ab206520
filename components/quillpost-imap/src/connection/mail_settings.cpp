#include "connection/mail_settings.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/url.hpp"
#include "text_checks.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using contracts::protocol_error;

struct Candidate {
    std::uint16_t port;
    MailSecurity security;
};

struct RoleDefaults {
    std::string_view role;
    std::uint16_t implicit_tls;
    std::uint16_t start_tls;
    std::uint16_t plain;
};

constexpr std::array<RoleDefaults, 3> kRoleDefaults{{
    {"imap", 993, 143, 143},
    {"pop3", 995, 110, 110},
    {"smtp", 465, 587, 25},
}};

const RoleDefaults* role_defaults(std::string_view role) {
    const auto* it = std::ranges::find(kRoleDefaults, role, &RoleDefaults::role);
    return it == kRoleDefaults.end() ? nullptr : it;
}

std::vector<Candidate> host_candidates(std::string_view role) {
    if (role == "imap") return {{993, MailSecurity::ImplicitTls}, {143, MailSecurity::StartTls}, {143, MailSecurity::Plain}};
    if (role == "pop3") return {{995, MailSecurity::ImplicitTls}, {110, MailSecurity::StartTls}, {110, MailSecurity::Plain}};
    return {{465, MailSecurity::ImplicitTls},
            {587, MailSecurity::StartTls},
            {25, MailSecurity::StartTls},
            {25, MailSecurity::Plain}};
}

std::string_view trim_white_space(std::string_view text) {
    while (auto n = contracts::text::leading_white_space_length(text)) text.remove_prefix(n);
    while (auto n = contracts::text::trailing_white_space_length(text)) text.remove_suffix(n);
    return text;
}

// The host of a parsed URL that must name a server and nothing else.
[[nodiscard]] std::expected<std::string, ProviderError> endpoint_host(const contracts::Url& url) {
    const auto path = url.path();
    if (url.has_credentials() || url.query() || url.fragment() || url.has_opaque_path() ||
        !(path.empty() || path == "/") || url.port() == std::uint16_t{0}) {
        return std::unexpected(protocol_error(texts::kHostnameWithoutPath));
    }
    if (!url.has_host()) return std::unexpected(protocol_error(texts::kEnterValidHostname));
    std::string host = url.host();
    if (url.host_kind() == contracts::UrlHostKind::Ipv6 && host.size() >= 2 && host.front() == '[') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty()) return std::unexpected(protocol_error(texts::kEnterValidHostname));
    return host;
}

std::optional<std::uint16_t> explicit_port(std::string_view trimmed) {
    const auto colon = trimmed.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto digits = trimmed.substr(colon + 1);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size() || value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::string_view scheme_of(MailSecurity security, std::string_view role, std::string& buffer) {
    buffer = role;
    if (security == MailSecurity::ImplicitTls) buffer += 's';
    if (security == MailSecurity::StartTls) buffer += "+starttls";
    return buffer;
}

}  // namespace

std::expected<MailEndpoint, ProviderError> parse_endpoint_url(std::string_view text, std::string_view role) {
    auto url = contracts::Url::parse(text);
    if (!url) return std::unexpected(protocol_error(texts::kInvalidServerAddress));
    const std::string& scheme = url->scheme();
    MailSecurity security;
    std::string buffer;
    if (scheme == scheme_of(MailSecurity::ImplicitTls, role, buffer)) {
        security = MailSecurity::ImplicitTls;
    } else if (scheme == scheme_of(MailSecurity::StartTls, role, buffer)) {
        security = MailSecurity::StartTls;
    } else if (scheme == role) {
        security = MailSecurity::Plain;
    } else {
        return std::unexpected(protocol_error(texts::kUnsupportedConnectionType));
    }
    const RoleDefaults* defaults = role_defaults(role);
    if (!defaults) return std::unexpected(protocol_error(texts::kUnsupportedProtocol));
    std::uint16_t port = security == MailSecurity::ImplicitTls ? defaults->implicit_tls
                         : security == MailSecurity::StartTls  ? defaults->start_tls
                                                               : defaults->plain;
    auto host = endpoint_host(*url);
    if (!host) return std::unexpected(host.error());
    return MailEndpoint{std::move(*host), url->port().value_or(port), security};
}

std::expected<MailServerSettings, ProviderError> mail_connection_settings(const contracts::AccountSettings& settings,
                                                                         std::string_view role) {
    const auto& endpoints = settings.endpoints;
    const auto allow = endpoints.find(std::string(contracts::endpoint_key::kAllowUnencrypted));
    const bool allow_unencrypted = allow != endpoints.end() && allow->second == "true";

    if (auto host_entry = endpoints.find(std::string(role) + "_host"); host_entry != endpoints.end()) {
        const std::string_view value = host_entry->second;
        if (has_control_character(value)) return std::unexpected(protocol_error(texts::kEnterValidHostname));
        const std::string_view trimmed = trim_white_space(value);
        if (trimmed.empty() || has_white_space_or_control(trimmed) ||
            trimmed.find_first_of("/?#@\\") != std::string_view::npos) {
            return std::unexpected(protocol_error(texts::kEnterOnlyHostname));
        }
        auto url = contracts::Url::parse("https://" + std::string(trimmed) + "/");
        if (!url) return std::unexpected(protocol_error(texts::kEnterValidHostname));
        auto host = endpoint_host(*url);
        if (!host) return std::unexpected(host.error());
        const auto port = explicit_port(trimmed);
        if (!role_defaults(role)) return std::unexpected(protocol_error(texts::kUnsupportedProtocol));
        MailServerSettings result{{}, allow_unencrypted};
        for (const Candidate& candidate : host_candidates(role)) {
            MailEndpoint endpoint{*host, port.value_or(candidate.port), candidate.security};
            if (std::ranges::find(result.endpoints, endpoint) == result.endpoints.end()) {
                result.endpoints.push_back(std::move(endpoint));
            }
        }
        return result;
    }
    if (auto url_entry = endpoints.find(std::string(role) + "_url"); url_entry != endpoints.end()) {
        auto endpoint = parse_endpoint_url(url_entry->second, role);
        if (!endpoint) return std::unexpected(endpoint.error());
        if (endpoint->security == MailSecurity::Plain && !allow_unencrypted) {
            return std::unexpected(ProviderError(contracts::ProviderError::UnencryptedConnection{
                role == "smtp" ? texts::kLabelSmtp : texts::kLabelIncomingMail}));
        }
        return MailServerSettings{{std::move(*endpoint)}, allow_unencrypted};
    }
    return std::unexpected(protocol_error(texts::kEnterBothHostnames));
}

std::string endpoint_url(const MailEndpoint& endpoint, std::string_view role) {
    std::string buffer;
    std::string out(scheme_of(endpoint.security, role, buffer));
    out += "://";
    if (endpoint.host.find(':') != std::string::npos) {
        out += '[' + endpoint.host + ']';
    } else {
        out += endpoint.host;
    }
    out += ':' + std::to_string(endpoint.port);
    return out;
}

}  // namespace quillpost::imap
