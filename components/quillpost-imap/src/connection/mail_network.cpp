#include "connection/mail_network.hpp"

#include <charconv>
#include <optional>

#include "quillpost/contracts/text/ascii.hpp"

namespace quillpost::imap {
namespace {

std::optional<std::uint16_t> port_number(std::string_view text) {
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || text.empty() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "HOST:PORT" at the start of `text`, and what follows the port's colon; host names here never hold a colon.
std::optional<std::pair<MailRoute, std::string_view>> host_and_port(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto next = text.find(':', colon + 1);
    auto port = port_number(text.substr(colon + 1, next == std::string_view::npos ? text.npos : next - colon - 1));
    if (!port) return std::nullopt;
    return std::pair{MailRoute{std::string(text.substr(0, colon)), *port},
                     next == std::string_view::npos ? std::string_view() : text.substr(next + 1)};
}

}  // namespace

MailNetwork::MailNetwork(TrustRoots trust_roots, contracts::HostLookup host_lookup,
                         std::span<const std::string> overrides)
    : roots(std::move(trust_roots)), lookup(std::move(host_lookup)) {
    for (const std::string& entry : overrides) {
        auto from = host_and_port(entry);
        if (!from || from->second.empty()) continue;
        auto to = host_and_port(from->second);
        if (!to || !to->second.empty()) continue;
        overrides_.push_back(Override{std::move(from->first.host), from->first.port, std::move(to->first)});
    }
}

MailRoute MailNetwork::route(std::string_view host, std::uint16_t port) const {
    for (const Override& entry : overrides_) {
        if (entry.port == port && contracts::text::iequals_ascii(entry.host, host)) return entry.target;
    }
    return MailRoute{std::string(host), port};
}

}  // namespace quillpost::imap
