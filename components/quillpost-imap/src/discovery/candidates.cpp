/*
 * Turns a mail address and its MX records into server URLs worth trying, and the URLs that were
 * accepted into a settings proposal. email_domain yields the lower-case domain,
 * mail_host_candidates ranks host names for it, and mail_url_schemes spreads these over the
 * services of kMailServices. Once the caller knows which URLs work, probed_account_settings picks
 * one incoming and one outgoing, and mail_settings_proposal assembles the result. Nothing here
 * uses the network or keeps state between calls.
 */
#include <algorithm>

#include "discovery/common.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/imap/discovery.hpp"
#include "text_checks.hpp"

namespace quillpost::imap {
namespace {

constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kMaxMxRecords = 64;
constexpr std::size_t kMaxMxHosts = 2;
// Room for everything mail_host_candidates can return: 2 MX hosts and 4 names built from the
// domain.
constexpr std::size_t kMaxHosts = 6;
constexpr std::uint16_t kPlainSubmissionPort = 25;

// Drops invalid names and repeats, keeping the order of first appearance. The comparison is
// case-sensitive, so repeats are found only if names come in one case.
void append_host(std::vector<std::string>& hosts, std::string host) {
    if (!is_valid_mail_host(host) || std::ranges::find(hosts, host) != hosts.end()) return;
    hosts.push_back(std::move(host));
}

std::string url(std::string_view scheme, std::string_view host, std::uint16_t port) {
    return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port);
}

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

bool dns_labels_are_valid(std::string_view name) {
    std::size_t start = 0;
    for (;;) {
        auto end = name.find('.', start);
        if (end == std::string_view::npos) end = name.size();
        // A final dot leaves an empty last label, so "example.org." fails here and callers strip
        // such dots first.
        const auto label = name.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (!std::ranges::all_of(label, is_label_char)) return false;
        if (end == name.size()) return true;
        start = end + 1;
    }
}

std::optional<std::string> email_domain(std::string_view address) {
    if (has_control_character(address)) return std::nullopt;
    std::string_view text = address;
    text.remove_prefix(contracts::text::leading_white_space_length(text));
    text.remove_suffix(contracts::text::trailing_white_space_length(text));
    const auto at = text.rfind('@');
    if (at == std::string_view::npos || at == 0 || text.substr(0, at).find('@') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string domain = contracts::text::to_ascii_lower(text.substr(at + 1));
    if (domain.empty() || domain.size() > kMaxHostLength || domain.find('.') == std::string::npos) return std::nullopt;
    if (!dns_labels_are_valid(domain)) return std::nullopt;
    return domain;
}

bool is_valid_mail_host(std::string_view host) {
    return !host.empty() && host.size() <= kMaxHostLength && dns_labels_are_valid(host);
}

std::vector<std::string> mail_host_candidates(std::string_view domain, std::span<const MxHost> mx) {
    std::vector<std::string> hosts;
    // An answer of more than 64 records is ignored whole, not cut short; the names built from the
    // domain still follow.
    if (mx.size() <= kMaxMxRecords) {
        std::vector<const MxHost*> sorted;
        for (const auto& record : mx) sorted.push_back(&record);
        // The lowest preference comes first, and equal ones keep their order in the answer.
        std::ranges::stable_sort(sorted, {}, [](const MxHost* record) { return record->preference; });
        for (const MxHost* record : sorted) {
            std::string_view exchange = record->exchange;
            while (!exchange.empty() && exchange.back() == '.') exchange.remove_suffix(1);
            append_host(hosts, contracts::text::to_ascii_lower(exchange));
            // Counts hosts kept, not records read, so an invalid or repeated exchange takes up no
            // place.
            if (hosts.size() == kMaxMxHosts) break;
        }
    }
    for (std::string_view prefix : {"mail.", "imap.", "smtp.", ""}) append_host(hosts, std::string(prefix) + std::string(domain));
    return hosts;
}

ServiceLists mail_url_schemes(std::span<const std::string> hosts) {
    hosts = hosts.first(std::min(hosts.size(), kMaxHosts));
    ServiceLists lists;
    for (std::size_t service = 0; service < kMailServiceCount; ++service) {
        for (const auto& host : hosts) {
            lists[service].push_back(url(kMailServices[service].scheme, host, kMailServices[service].port));
        }
    }
    // Port 25 comes last for the final service, after every host on its regular port: hosts a and
    // b give a, b, a:25, b:25.
    for (const auto& host : hosts) lists.back().push_back(url(kMailServices.back().scheme, host, kPlainSubmissionPort));
    return lists;
}

std::optional<SettingsProposal> probed_account_settings(std::string_view address, const ServiceLists& accepted,
                                                        std::optional<contracts::AccountKind> wanted) {
    // Rows 0 and 1 are taken as IMAP, 2 and 3 as POP3 and those from 4 on as outgoing, so the
    // order of kMailServices must match. The first row with an accepted URL wins. Any wanted kind
    // other than Imap selects the POP3 rows.
    std::vector<std::size_t> incoming_rows{0, 1, 2, 3};
    if (wanted == contracts::AccountKind::Imap) {
        incoming_rows = {0, 1};
    } else if (wanted) {
        incoming_rows = {2, 3};
    }
    const auto incoming = std::ranges::find_if(incoming_rows, [&](std::size_t row) { return !accepted[row].empty(); });
    if (incoming == incoming_rows.end()) return std::nullopt;
    const bool imap = *incoming < 2;
    const std::string* outgoing = nullptr;
    for (std::size_t row = 4; row < kMailServiceCount && !outgoing; ++row) {
        if (!accepted[row].empty()) outgoing = &accepted[row].front();
    }
    // Incoming mail alone makes no proposal; both directions need an accepted URL.
    if (!outgoing) return std::nullopt;

    return mail_settings_proposal(address, imap, accepted[*incoming].front(), *outgoing, std::string(address));
}

SettingsProposal mail_settings_proposal(std::string_view address, bool imap, std::string incoming_url,
                                        std::string outgoing_url, std::string username) {
    SettingsProposal proposal;
    auto& settings = proposal.settings;
    settings.kind = imap ? contracts::AccountKind::Imap : contracts::AccountKind::Pop3;
    settings.email = std::string(address);
    settings.display_name = std::string(address);
    settings.colour = "#0078d4";
    settings.sync_window = contracts::SyncWindowAll{};
    // The endpoint key follows the same flag as settings.kind, so the two agree.
    settings.endpoints[std::string(imap ? contracts::endpoint_key::kImapUrl : contracts::endpoint_key::kPop3Url)] =
        std::move(incoming_url);
    settings.endpoints[std::string(contracts::endpoint_key::kSmtpUrl)] = std::move(outgoing_url);
    proposal.suggested_username = std::move(username);
    return proposal;
}

}  // namespace quillpost::imap
