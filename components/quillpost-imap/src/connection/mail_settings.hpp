#pragma once
// The mail server endpoints of an account as its settings name them: the "imap_url" / "smtp_url" / "pop3_url"
// forms and the host-only "imap_host" / "smtp_host" / "pop3_host" forms with their candidate lists. Plain
// functions without input or output; the POP3 provider reads its settings through them too.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::imap {

enum class MailSecurity : std::uint8_t { ImplicitTls = 0, StartTls = 1, Plain = 2 };

struct MailEndpoint {
    std::string host;  // a domain name, a dotted IPv4 address or an IPv6 address without brackets
    std::uint16_t port = 0;
    MailSecurity security = MailSecurity::ImplicitTls;

    friend bool operator==(const MailEndpoint&, const MailEndpoint&) = default;
};

struct MailServerSettings {
    std::vector<MailEndpoint> endpoints;  // at least one, in the order to try them
    bool allow_unencrypted = false;

    friend bool operator==(const MailServerSettings&, const MailServerSettings&) = default;
};

// `role` is "imap", "smtp" or "pop3". The "_host" key wins over the "_url" key.
[[nodiscard]] std::expected<MailServerSettings, contracts::ProviderError> mail_connection_settings(
    const contracts::AccountSettings& settings, std::string_view role);

// One endpoint from a URL such as "imaps://mail.example.org:993/".
[[nodiscard]] std::expected<MailEndpoint, contracts::ProviderError> parse_endpoint_url(std::string_view url,
                                                                                       std::string_view role);

// The URL text of an endpoint: "imaps://host:993", an IPv6 host in brackets.
[[nodiscard]] std::string endpoint_url(const MailEndpoint& endpoint, std::string_view role);

}  // namespace quillpost::imap
