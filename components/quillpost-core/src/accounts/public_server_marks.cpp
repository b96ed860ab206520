/*
 * Collects the server hosts of an account's settings, keeps those already marked public marked for
 * the process, and repeats that marking from stored hosts. checked_server_hosts feeds
 * keep_public_servers, which passes on the hosts that the network layer already has marked. The
 * stored route takes the store's list as it is and asks for no such mark.
 */
#include "accounts/public_server_marks.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "quillpost/contracts/net/public_servers.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/store/accounts/public_servers.hpp"

namespace quillpost::core {

namespace key = contracts::endpoint_key;

std::vector<std::string> checked_server_hosts(const contracts::AccountSettings& settings) {
    static constexpr std::array<std::string_view, 6> kServers{key::kImapUrl, key::kPop3Url,   key::kSmtpUrl,
                                                              key::kEwsUrl,  key::kCaldavUrl, key::kJmapSessionUrl};
    std::vector<std::string> hosts;
    for (const std::string_view name : kServers) {
        const auto endpoint = settings.endpoints.find(std::string(name));
        if (endpoint == settings.endpoints.end()) continue;
        auto url = contracts::Url::parse(endpoint->second);
        // An endpoint that does not parse or has no host is skipped without an error.
        if (!url || url->host().empty()) continue;
        // IMAP and SMTP on one host give one entry; a linear search does for at most six hosts and
        // keeps the key order.
        if (std::ranges::find(hosts, url->host()) == hosts.end()) hosts.push_back(url->host());
    }
    return hosts;
}

std::vector<std::string> keep_public_servers(const contracts::AccountSettings& settings) {
    std::vector<std::string> marked;
    for (std::string& host : checked_server_hosts(settings)) {
        if (!contracts::net::is_marked_public(host)) continue;
        contracts::net::keep_public_server(host);
        // The host is moved out last, because both calls above still need its text.
        marked.push_back(std::move(host));
    }
    return marked;
}

std::expected<void, store::StoreError> keep_stored_public_servers(store::Store& store) {
    auto hosts = store::read_public_servers(store);
    if (!hosts) return std::unexpected(std::move(hosts.error()));
    for (const std::string& host : *hosts) contracts::net::keep_public_server(host);
    return {};
}

}  // namespace quillpost::core
