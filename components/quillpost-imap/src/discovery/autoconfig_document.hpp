#pragma once
// One server entry of an autoconfiguration document, and its endpoint URL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost::imap {

struct AutoconfigServer {
    std::string type;  // "imap", "pop3" or "smtp" are used; empty when the attribute is absent
    std::string hostname;
    std::uint16_t port = 0;
    std::string socket_type;  // "SSL" or "STARTTLS" are usable
    std::string username;
};

// "<base>s://host:port" for SSL, "<base>+starttls://host:port" for STARTTLS; nothing for any other socket type,
// port 0 or a host name that is no plain DNS name (placeholders and a final dot included).
[[nodiscard]] std::optional<std::string> autoconfig_server_url(std::string_view scheme_base,
                                                               const AutoconfigServer& server);

}  // namespace quillpost::imap
