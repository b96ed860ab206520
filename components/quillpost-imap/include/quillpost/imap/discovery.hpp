#pragma once
// Finding the mail servers of an address: the candidate hosts and endpoint URLs built from its domain, the DNS SRV
// and MX answers for them, and the settings proposed from what a probe found answering. Discovery reports no
// errors: each step gives a result or fewer candidates, and the caller falls back to its next method.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/model/account_settings.hpp"

namespace quillpost::imap {

// The seven mail services, always in this order: implicit-TLS IMAP, STARTTLS IMAP, implicit-TLS POP3, STLS POP3,
// implicit-TLS submission (under two DNS names), STARTTLS submission.
inline constexpr std::size_t kMailServiceCount = 7;
using ServiceLists = std::array<std::vector<std::string>, kMailServiceCount>;

struct MailService {
    std::string_view scheme;
    std::uint16_t port;
    std::string_view srv_label;
};
inline constexpr std::array<MailService, kMailServiceCount> kMailServices{{
    {"imaps", 993, "_imaps"},
    {"imap+starttls", 143, "_imap"},
    {"pop3s", 995, "_pop3s"},
    {"pop3+starttls", 110, "_pop3"},
    {"smtps", 465, "_submissions"},
    {"smtps", 465, "_smtps"},
    {"smtp+starttls", 587, "_submission"},  // also port 25 among the host candidates
}};

struct MxHost {
    std::uint16_t preference = 0;
    std::string exchange;  // as the resolver gives it, usually with the final dot
};

struct SrvRecord {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    std::string target;  // as the resolver gives it; "." (or empty) is the root
};

// The lower-cased domain of an acceptable address.
[[nodiscard]] std::optional<std::string> email_domain(std::string_view address);
[[nodiscard]] bool is_valid_mail_host(std::string_view host);
// Up to two MX hosts by preference, then mail., imap. and smtp. before the domain, and the domain itself.
[[nodiscard]] std::vector<std::string> mail_host_candidates(std::string_view domain, std::span<const MxHost> mx);
// One list per service of the first six hosts on the service's default port (the last list on 587, then 25).
[[nodiscard]] ServiceLists mail_url_schemes(std::span<const std::string> hosts);

struct SettingsProposal {
    contracts::AccountSettings settings;
    std::string suggested_username;
};
// From the URLs a probe accepted, one list per service. `wanted`: Imap, Pop3 (any other kind counts as Pop3) or
// none (either, IMAP preferred).
[[nodiscard]] std::optional<SettingsProposal> probed_account_settings(std::string_view address,
                                                                      const ServiceLists& accepted,
                                                                      std::optional<contracts::AccountKind> wanted);

// Every record of an SRV answer in RFC 2782 order: lowest priority first; within a priority a draw weighted by the
// records' weights (weight 0 sorted first, so that it is drawn only by a draw of 0), then the next draw among the rest.
[[nodiscard]] std::vector<SrvRecord> srv_order(std::vector<SrvRecord> records, contracts::RandomSource& random);

// At most four URLs of the SRV answer in RFC 2782 order (priority, then a weighted draw), unusable targets left out.
// An answer of more than 64 records gives none.
[[nodiscard]] std::vector<std::string> srv_urls_of(std::vector<SrvRecord> records, std::string_view scheme,
                                                   contracts::RandomSource& random);

struct MailDnsDiscovery {
    ServiceLists srv_urls;
    // Parallel to srv_urls: the URL's host lies outside the address's domain. DNS answers are not authenticated,
    // and a password would later go to that host, so the caller must let the user see it.
    std::array<std::vector<bool>, kMailServiceCount> srv_outside_domain;
    std::vector<std::string> hosts;
};

struct DnsDiscoveryOptions {
    // Name servers as "host:port,host:port"; the system's configuration when absent. Tests point it at their own.
    std::optional<std::string> servers;
    std::chrono::milliseconds limit{4000};          // the whole discovery
    std::chrono::milliseconds query_timeout{2000};  // each query, retried once
    // The draws of the weighted order; the system's random source when null.
    contracts::RandomSource* random = nullptr;
};

// The SRV answers of the seven services and the MX answer, asked for at once. Blocking, within `limit`.
[[nodiscard]] MailDnsDiscovery discover_mail_srv(std::string_view domain, const DnsDiscoveryOptions& options = {});

// One look-up of an absolute name ("_autodiscover._tcp.example.org."), within `limit`: the records as the answer
// gives them (at most one past 64, so that an oversized answer can be told), or none when the look-up failed.
[[nodiscard]] std::optional<std::vector<SrvRecord>> lookup_srv_records(std::string_view absolute_name,
                                                                       const DnsDiscoveryOptions& options = {});
[[nodiscard]] std::optional<std::vector<MxHost>> lookup_mx_records(std::string_view absolute_name,
                                                                   const DnsDiscoveryOptions& options = {});
// The IPv4 then IPv6 addresses of a host name, asked for at once, within `limit`; none when neither answered with
// an address. "localhost" and the names under it are loopback without a query.
[[nodiscard]] std::optional<std::vector<std::string>> lookup_host_addresses(std::string_view host,
                                                                            const DnsDiscoveryOptions& options = {});

}  // namespace quillpost::imap
