#include "quillpost/jmap/discovery.hpp"

#include <atomic>
#include <stop_token>

#include "autoconfig.hpp"
#include "cancel_flag.hpp"
#include "errors.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "texts.hpp"
#include "validation.hpp"

namespace quillpost::jmap {

namespace http = contracts::http;
using contracts::JsonValue;
using contracts::ProviderResult;

namespace {

// Appends "email=<address>" in form encoding as the URL's only query pair.
std::string with_email_query(std::string_view base, std::string_view address) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string url(base.substr(0, base.find_first_of("?#")));
    while (url.ends_with('/')) url.pop_back();
    url += "/v1/autoconfig?email=";
    for (char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || c == '*' ||
            c == '-' || c == '.' || c == '_') {
            url += c;
        } else if (c == ' ') {
            url += '+';
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0x0F];
        }
    }
    return url;
}

}  // namespace

ProviderResult<DiscoveryAnswer> discovery_get(const JmapHttp& http, const contracts::Url& url,
                                              std::chrono::milliseconds request_limit,
                                              std::optional<std::chrono::milliseconds> total_limit,
                                              const contracts::CancelToken& cancel) {
    const contracts::Clock& clock = http.options().clock != nullptr ? *http.options().clock : contracts::system_clock();
    const auto started = clock.steady_now();
    contracts::Url current = url;
    for (std::size_t attempt = 0; attempt <= kMaxDiscoveryRedirects; ++attempt) {
        http::HttpRequest request;
        request.method = "GET";
        request.url = current.href();
        request.headers.emplace_back("Accept", "application/json");
        request.limits.connect = std::min(http.options().connect_limit, request_limit);
        request.limits.total = request_limit;
        request.limits.max_response_bytes = kMaxJsonBytes;
        if (total_limit) {
            auto left =
                *total_limit - std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - started);
            if (left <= std::chrono::milliseconds(0)) {
                return std::unexpected(network(texts::kDiscoveryConnectionFailed));
            }
            request.limits.total = std::min(request.limits.total, left);
            request.limits.connect = std::min(request.limits.connect, left);
        }
        CancelFlag flag(cancel);
        request.cancelled = flag.get();
        auto response = http.client().perform(request);
        if (!response) {
            if (response.error().kind == http::HttpFailureKind::TooLarge)
                return std::unexpected(too_large(kMaxJsonBytes));
            return std::unexpected(network(texts::kDiscoveryConnectionFailed));
        }
        if (response->status < 300 || response->status > 399) {
            return DiscoveryAnswer{std::move(*response), std::move(current)};
        }
        auto location = response->header("location");
        if (!location || !is_visible_ascii_or_tab(*location)) {
            return std::unexpected(protocol(texts::kRedirectWithoutDestination));
        }
        auto next = contracts::Url::parse(*location, current);
        if (!next) return std::unexpected(protocol(texts::kInvalidRedirect));
        auto checked = parse_https_endpoint(next->href());
        if (!checked) return std::unexpected(checked.error());
        current = std::move(*checked);
    }
    return std::unexpected(protocol(texts::kTooManyRedirects));
}

namespace {

WorkspaceMatch session_match(const contracts::Url& url, std::string_view address, std::string need) {
    return WorkspaceMatch{
        jmap_account_settings(address, {{std::string(contracts::endpoint_key::kJmapSessionUrl), url.href()}}),
        {std::move(need)}};
}

}  // namespace

std::optional<WorkspaceMatch> discover_jmap_session(const JmapHttp& http, const contracts::Url& candidate,
                                                    std::string_view address, std::chrono::milliseconds request_limit,
                                                    const contracts::CancelToken& cancel) {
    auto answer = discovery_get(http, candidate, request_limit, std::nullopt, cancel);
    if (!answer) return std::nullopt;
    const int status = answer->response.status;
    if (status == 401) {
        std::string challenge;
        if (auto value = answer->response.header("www-authenticate"); value && is_visible_ascii_or_tab(*value)) {
            challenge = contracts::text::to_ascii_lower(*value);
        }
        const bool oauth =
            challenge.find("bearer") != std::string::npos && challenge.find("basic") == std::string::npos;
        return session_match(answer->url, address, oauth ? "oauth" : "password");
    }
    if (status < 200 || status > 299) return std::nullopt;
    auto document = read_json_response(std::move(answer->response), answer->url, http.now());
    if (!document) return std::nullopt;
    const JsonValue* capabilities = document->find("capabilities");
    if (capabilities == nullptr || capabilities->if_object() == nullptr ||
        capabilities->find(capability::kMail) == nullptr) {
        return std::nullopt;
    }
    return session_match(answer->url, address, "password");
}

std::vector<contracts::Url> jmap_srv_candidates(const std::vector<SrvTarget>& targets) {
    std::vector<contracts::Url> candidates;
    if (targets.size() > kMaxSrvRecords) return candidates;
    for (const auto& target : targets) {
        if (candidates.size() >= kMaxSrvTargets) break;
        if (target.port == 0 || target.host == ".") continue;
        std::string_view host = target.host;
        while (host.ends_with('.')) host.remove_suffix(1);
        if (host.empty() || !has_letter_digit_hyphen_labels(host)) continue;
        auto url = parse_https_endpoint("https://" + std::string(host) + ":" + std::to_string(target.port) +
                                        "/.well-known/jmap");
        if (!url) continue;
        if (std::find(candidates.begin(), candidates.end(), *url) != candidates.end()) continue;
        candidates.push_back(std::move(*url));
    }
    return candidates;
}

ProviderResult<std::optional<WorkspaceMatch>> discover_jmap_workspace(std::string_view address,
                                                                      const JmapDiscoveryOptions& options,
                                                                      const contracts::CancelToken& cancel) {
    using Found = std::optional<WorkspaceMatch>;
    auto domain = check_email_domain(address);
    if (!domain) return std::unexpected(domain.error());
    auto http = build_jmap_http_client(options.http);
    if (!http) return std::unexpected(http.error());
    auto domain_file = parse_https_endpoint("https://autoconfig." + *domain + "/.well-known/quillpost.json");
    if (!domain_file) return std::unexpected(domain_file.error());
    auto well_known = parse_https_endpoint("https://" + *domain + "/.well-known/jmap");
    if (!well_known) return std::unexpected(well_known.error());
    std::optional<contracts::Url> service;
    if (!options.service_url.empty()) {
        auto url = parse_https_endpoint(with_email_query(options.service_url, address));
        if (!url) return std::unexpected(url.error());
        service = std::move(*url);
    }

    // The domain's own file: any failure, or no answer within its time, moves on.
    if (auto answer = discovery_get(**http, *domain_file, options.request_limit, options.domain_file_limit, cancel);
        answer && answer->response.status >= 200 && answer->response.status <= 299) {
        auto document = read_json_response(std::move(answer->response), answer->url, (*http)->now());
        if (document) {
            if (auto config = parse_autoconfig(*document, address)) {
                return Found(WorkspaceMatch{std::move(config->settings), std::move(config->auth)});
            }
        }
    }
    if (cancel.stop_requested()) return Found();

    if (options.srv_lookup) {
        auto targets = options.srv_lookup("_jmap._tcp." + *domain + ".", options.dns_limit);
        for (const auto& candidate : jmap_srv_candidates(targets)) {
            if (auto match = discover_jmap_session(**http, candidate, address, options.request_limit, cancel)) {
                return Found(std::move(*match));
            }
        }
    }
    if (auto match = discover_jmap_session(**http, *well_known, address, options.request_limit, cancel)) {
        return Found(std::move(*match));
    }
    if (!service) return Found();

    auto answer = discovery_get(**http, *service, options.request_limit, std::nullopt, cancel);
    if (!answer) return std::unexpected(answer.error());
    if (answer->response.status == 404) return Found();
    auto document = read_json_response(std::move(answer->response), answer->url, (*http)->now());
    if (!document) return std::unexpected(document.error());
    auto config = parse_autoconfig(*document, address);
    if (!config) return std::unexpected(config.error());
    return Found(WorkspaceMatch{std::move(config->settings), std::move(config->auth)});
}

}  // namespace quillpost::jmap
