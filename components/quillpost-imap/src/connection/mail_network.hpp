#pragma once
// What every mail connection of a provider goes by: the roots it verifies servers against and, when the builder of
// the provider gives them (tests, the program under automation), a name service asked instead of the system's
// resolver and connect-to overrides that send the connections for a named server to another address. TLS always
// checks the certificate against the name the account gives, never against the address an override names.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connection/trust_roots.hpp"
#include "quillpost/contracts/host_lookup.hpp"

namespace quillpost::imap {

struct MailRoute {
    std::string host;
    std::uint16_t port = 0;
};

struct MailNetwork {
    MailNetwork() = default;
    // A network of these roots alone: the system's resolver, no overrides.
    MailNetwork(TrustRoots trust_roots) : roots(std::move(trust_roots)) {}  // NOLINT(google-explicit-constructor)
    MailNetwork(TrustRoots trust_roots, contracts::HostLookup host_lookup, std::span<const std::string> overrides);

    // Where a connection to `host`:`port` goes: the first override whose "HOST:PORT" names it (the host compared
    // without regard to ASCII case), otherwise the host and port themselves.
    [[nodiscard]] MailRoute route(std::string_view host, std::uint16_t port) const;

    TrustRoots roots;
    contracts::HostLookup lookup;

  private:
    struct Override {
        std::string host;
        std::uint16_t port = 0;
        MailRoute target;
    };
    std::vector<Override> overrides_;
};

}  // namespace quillpost::imap
