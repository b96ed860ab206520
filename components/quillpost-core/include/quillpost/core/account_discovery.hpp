#pragma once
// Turning an e-mail address into proposed account settings before any credential is sent: fixed answers for
// iCloud Mail and Google's consumer mail, otherwise four probes raced under one overall limit (the maker's
// workspace service, a Google-hosted domain, Exchange Web Services, IMAP/POP3 with SMTP), the winner chosen by a
// fixed priority. DNS and HTTP answers are not authenticated: the hosts found stay visible in the proposed
// endpoints, so the user sees where the password will go before it is sent. Brings in Boost.Asio.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/runtime/task.hpp"

namespace quillpost::core {

class Core;

// Where discovery looks: the system's DNS and trust roots in the product, loopback servers in tests.
struct DiscoveryNetwork {
    // Name servers as "host:port,host:port"; the system's configuration when absent.
    std::optional<std::string> dns_servers;
    // Certificate authorities trusted beside the system's roots (PEM).
    std::vector<std::string> extra_trust_anchors_pem;
    // HTTPS requests to "HOST:PORT" go to "CONNECT-HOST:CONNECT-PORT" instead ("HOST:PORT:CONNECT-HOST:CONNECT-PORT").
    std::vector<std::string> connect_to;
    // Autoconfiguration downloads go to this loopback "host:port", the names in the URLs kept for TLS.
    std::optional<std::string> autoconfig_connect_to;
};

struct DiscoveryLimits {
    std::chrono::milliseconds overall{12'000};
    std::chrono::milliseconds workspace{8'000};
    std::chrono::milliseconds exchange{8'000};
    std::chrono::milliseconds exchange_request{5'000};
    std::chrono::milliseconds dns{4'000};
    std::chrono::milliseconds mail{22'000};
    std::chrono::milliseconds endpoint_probe{3'000};
    // The workspace probe the user asks for by name.
    std::chrono::milliseconds workspace_probe{12'000};
};

// The four probes; each is blocking, honours its token and gives nothing on any failure.
struct DiscoveryProbes {
    std::function<std::optional<contracts::ProbeResult>(std::string_view address, const contracts::CancelToken&)>
        workspace;
    std::function<bool(std::string_view address, const contracts::CancelToken&)> google_hosted;
    std::function<std::optional<contracts::ProbeResult>(std::string_view address, const contracts::CancelToken&)>
        exchange;
    std::function<std::optional<contracts::ProbeResult>(std::string_view address, const contracts::CancelToken&)>
        mail_servers;
};

struct AccountDiscovery {
    DiscoveryNetwork network;
    DiscoveryLimits limits;
    // Empty members take the real probes over `network`.
    DiscoveryProbes probes;
    // The clock the limits are counted on; none: the system's. The waits between its reads pass in real time, a
    // slice of at most 50 ms at a time, so that a manual clock ends them once a test moves it past a limit. Must
    // outlive the discovery, whose probes may still run after its answer.
    const contracts::Clock* clock = nullptr;
    // The draws of the SRV records' weighted order; none: the system's random source.
    contracts::RandomSource* random = nullptr;
};

// The proposal for the address, or "DiscoveryNotFound" (an invalid iCloud Mail address: that preset's error).
// Runs the probes on `pool`; answers once the priority is decided or the overall limit passes, leaving probes still
// running to notice their stop request.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::ProbeResult, contracts::CoreError>>
discover_account(contracts::runtime::Executor pool, std::string address, AccountDiscovery discovery = {});

// discover_account on the Core's blocking pool with the Core's discovery network.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::ProbeResult, contracts::CoreError>>
discover_account_settings(const Core& core, std::string address);

// The Exchange proposal for a URL the user typed, once an anonymous request to it is refused with an Exchange
// challenge; the URL must be "https" with the path "/EWS/Exchange.asmx" and no user, password, query or fragment,
// and it is kept exactly as typed. "Protocol" "The EWS URL did not answer as a secure Exchange endpoint." otherwise,
// whatever the reason. `email` is taken as it stands. One request of at most 5 seconds, no redirect followed.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::ProbeResult, contracts::CoreError>>
probe_exchange_settings(const Core& core, std::string email, std::string ews_url);

// The proposal of the maker's workspace service for an address, from its discovery alone, within
// `limits.workspace_probe` (12 seconds) counted from the start; the address is trimmed of Unicode white space. A
// server that takes no password answers "Unsupported" (the workspace-needs-OAuth text); nothing found, a failed
// discovery or the limit passing answer "Unsupported" with the workspace-not-found text, whatever the reason.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::ProbeResult, contracts::CoreError>>
probe_workspace(contracts::runtime::Executor pool, std::string address, AccountDiscovery discovery = {});

// probe_workspace on the Core's blocking pool with the Core's discovery network.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::ProbeResult, contracts::CoreError>>
probe_workspace_settings(const Core& core, std::string email);

// The Gmail proposal of an address (kind Gmail, no endpoints, needs "oauth").
[[nodiscard]] contracts::ProbeResult google_probe_result(std::string_view trimmed_address);
// Google's consumer mail domains (gmail.com, googlemail.com).
[[nodiscard]] bool is_google_consumer_domain(std::string_view domain);
// The lowest-preference MX records name one of Google's published mail exchangers; no for none or more than 64.
struct MxRecord {
    std::uint16_t preference = 0;
    std::string host;
};
[[nodiscard]] bool google_mail_exchangers(std::span<const MxRecord> records);

// Who hosts a domain's mail, from its MX records: Google (as above), Microsoft 365 (a lowest-preference exchanger
// under Exchange Online Protection's "mail.protection.outlook.com", where every Microsoft 365 tenant's mail is
// received), or neither.
enum class HostedMail : std::uint8_t { None, Google, Microsoft };
[[nodiscard]] HostedMail hosted_mail_exchangers(std::span<const MxRecord> records);
// The Microsoft 365 proposal of an address (kind MicrosoftGraph, no endpoints, needs "oauth").
[[nodiscard]] contracts::ProbeResult microsoft_probe_result(std::string_view trimmed_address);

// The probes over real DNS and HTTPS, each on its own.
[[nodiscard]] bool is_google_hosted(std::string_view address, const AccountDiscovery& discovery,
                                    const contracts::CancelToken& cancel);
// The same MX look-up, telling Microsoft 365 as well.
[[nodiscard]] HostedMail hosted_mail(std::string_view address, const AccountDiscovery& discovery,
                                     const contracts::CancelToken& cancel);
[[nodiscard]] std::optional<contracts::ProbeResult> discover_exchange(std::string_view address,
                                                                      const AccountDiscovery& discovery,
                                                                      const contracts::CancelToken& cancel);
[[nodiscard]] std::optional<contracts::ProbeResult> discover_mail_servers(std::string_view address,
                                                                          const AccountDiscovery& discovery,
                                                                          const contracts::CancelToken& cancel);

}  // namespace quillpost::core
