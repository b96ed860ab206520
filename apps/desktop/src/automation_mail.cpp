/*
 * Reads the mail overrides from the environment, checks their form, and puts them into the Core's
 * services. read_automation_mail refuses the first malformed value with an error naming its
 * variable, so apply_automation_mail can copy without checking. The network overrides go to two
 * places, account discovery and the provider network, so that both use the same servers and CA.
 */
#include "automation_mail.hpp"

#include <charconv>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include "quillpost/core/account_discovery.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::desktop {

namespace {

std::optional<std::string> value_of(const EnvironmentLookup& lookup, const char* name) {
    const char* value = lookup(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Empty parts are dropped: "a:1,,b:2," gives "a:1" and "b:2".
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// The limits on length and characters come before std::stoi so that it cannot throw. "65535"
// passes, "0" and "65536" do not.
bool is_port(const std::string& text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const int port = std::stoi(text);
    return port > 0 && port < 65536;
}

// "host:port" with a host free of ':' (no address literals: the tests use names and 127.0.0.1).
bool is_host_port(const std::string& text) {
    const auto colon = text.find(':');
    return colon != std::string::npos && colon > 0 && text.find(':', colon + 1) == std::string::npos &&
           is_port(text.substr(colon + 1));
}

bool is_connect_to(const std::string& text) {
    const auto middle = text.find(':', text.find(':') + 1);
    return middle != std::string::npos && is_host_port(text.substr(0, middle)) && is_host_port(text.substr(middle + 1));
}

}  // namespace

std::expected<AutomationMail, std::string> read_automation_mail(bool automation, const EnvironmentLookup& lookup) {
    AutomationMail out;
    if (!automation) return out;
    if (auto path = value_of(lookup, kAutomationMailCa)) {
        std::ifstream in(*path, std::ios::binary);
        std::ostringstream text;
        // An empty file is reported as unreadable too, since inserting no characters sets failbit.
        if (!in.is_open() || !(text << in.rdbuf()))
            return std::unexpected(std::string(kAutomationMailCa) + ": cannot read " + *path);
        out.ca_pem = text.str();
    }
    if (auto servers = value_of(lookup, kAutomationDns)) {
        for (const auto& server : split(*servers))
            if (!is_host_port(server)) return std::unexpected(std::string(kAutomationDns) + ": not host:port: " + server);
        // The split serves the check alone; the list is kept as the text that was given.
        out.dns_servers = std::move(*servers);
    }
    if (auto overrides = value_of(lookup, kAutomationConnectTo)) {
        for (auto& entry : split(*overrides)) {
            if (!is_connect_to(entry))
                return std::unexpected(std::string(kAutomationConnectTo) + ": not HOST:PORT:CONNECT-HOST:CONNECT-PORT: " +
                                       entry);
            out.connect_to.push_back(std::move(entry));
        }
    }
    if (auto wait = value_of(lookup, kAutomationServerWait)) {
        unsigned seconds = 0;
        const auto [end, failed] = std::from_chars(wait->data(), wait->data() + wait->size(), seconds);
        // Comparing `end` with the end of the text refuses trailing characters such as "30s";
        // from_chars itself reports overflow and takes no leading space or minus sign.
        if (failed != std::errc() || end != wait->data() + wait->size() || seconds < 1 || seconds > 120)
            return std::unexpected(std::string(kAutomationServerWait) +
                                   ": not a whole number of seconds from 1 to 120: " + *wait);
        out.server_wait_s = seconds;
    }
    return out;
}

void apply_automation_mail(const AutomationMail& overrides, core::CoreServices& services) {
    // Applied ahead of the early return, so the wait takes effect even when empty() holds.
    if (overrides.server_wait_s) services.options.server_change_wait = std::chrono::seconds(*overrides.server_wait_s);
    if (overrides.empty()) return;
    // Changes go into a fresh object that starts as a copy of the current discovery, if there is
    // one; other holders of the old pointer see no change.
    auto discovery = std::make_shared<core::AccountDiscovery>();
    if (services.discovery) *discovery = *services.discovery;
    if (overrides.dns_servers) discovery->network.dns_servers = overrides.dns_servers;
    for (const auto& entry : overrides.connect_to) discovery->network.connect_to.push_back(entry);
    if (overrides.ca_pem) {
        discovery->network.extra_trust_anchors_pem.push_back(*overrides.ca_pem);
        services.provider_network.trust_anchors_pem.push_back(*overrides.ca_pem);
    }
    // Assigned, not appended: the provider network's earlier servers and connect-to entries are
    // replaced, even by unset or empty ones, whereas discovery keeps its own and gains the new
    // entries.
    services.provider_network.dns_servers = overrides.dns_servers;
    services.provider_network.connect_to = overrides.connect_to;
    services.discovery = std::move(discovery);
}

}  // namespace quillpost::desktop
