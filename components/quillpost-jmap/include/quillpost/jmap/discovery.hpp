#pragma once
// Finding the JMAP session of an address of the maker's service, without sending any credential: the domain's own
// autoconfiguration file, then the session URLs that DNS SRV names, then the domain's well-known JMAP location,
// then the maker's central autoconfiguration service. Servers are judged by what they answer anonymously.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/jmap/transport.hpp"

namespace quillpost::jmap {

// A session found: the settings of the new account and what the user must give next ("oauth" or "password").
struct WorkspaceMatch {
    contracts::AccountSettings settings;
    std::vector<std::string> needs;
    friend bool operator==(const WorkspaceMatch&, const WorkspaceMatch&) = default;
};

// One SRV record's target, in the order the resolver's rules chose (lowest priority first, weighted within it).
struct SrvTarget {
    std::string host;  // as the record names it, a final dot allowed
    std::uint16_t port = 0;
};

// The most SRV records looked at (more: none used) and the most session URLs tried from them.
inline constexpr std::size_t kMaxSrvRecords = 64;
inline constexpr std::size_t kMaxSrvTargets = 4;
inline constexpr std::size_t kMaxDiscoveryRedirects = 5;

struct JmapDiscoveryOptions {
    JmapHttpOptions http;
    // The maker's autoconfiguration service (an HTTPS base URL); empty: not asked.
    std::string service_url;
    // Answers the SRV records of an absolute name, ordered, within the time limit it is given; an empty list when
    // the lookup fails. None: the DNS step finds nothing.
    std::function<std::vector<SrvTarget>(std::string_view name, std::chrono::milliseconds limit)> srv_lookup;
    std::chrono::milliseconds request_limit{8'000};
    std::chrono::milliseconds domain_file_limit{2'000};
    std::chrono::milliseconds dns_limit{4'000};
};

// The final answer of a GET that followed at most five redirects, and the URL that gave it.
struct DiscoveryAnswer {
    contracts::http::HttpResponse response;
    contracts::Url url;
};

// GET with "Accept: application/json" and no credentials, following redirects to HTTPS URLs only, each request
// within `request_limit` and all of them within `total_limit` when one is given.
[[nodiscard]] contracts::ProviderResult<DiscoveryAnswer> discovery_get(
    const JmapHttp& http, const contracts::Url& url, std::chrono::milliseconds request_limit,
    std::optional<std::chrono::milliseconds> total_limit, const contracts::CancelToken& cancel);

// A session candidate judged by its anonymous answer: a 401 (the challenge tells oauth from password) or a 2xx
// session document with the mail capability. Every failure is no match.
[[nodiscard]] std::optional<WorkspaceMatch> discover_jmap_session(const JmapHttp& http, const contracts::Url& candidate,
                                                                  std::string_view address,
                                                                  std::chrono::milliseconds request_limit,
                                                                  const contracts::CancelToken& cancel);

// The settings found for the address, nothing when no location knows it, or the error of the address check or
// of the maker's service.
[[nodiscard]] contracts::ProviderResult<std::optional<WorkspaceMatch>> discover_jmap_workspace(
    std::string_view address, const JmapDiscoveryOptions& options, const contracts::CancelToken& cancel);

// The session URLs of SRV targets: the host rule, port 0 and the root target skipped, duplicates dropped, at most
// four; none at all for more than 64 records.
[[nodiscard]] std::vector<contracts::Url> jmap_srv_candidates(const std::vector<SrvTarget>& targets);

// The settings proposed for a discovered account of the maker's service.
[[nodiscard]] contracts::AccountSettings jmap_account_settings(std::string_view address,
                                                               std::map<std::string, std::string> endpoints);

}  // namespace quillpost::jmap
