// Account discovery: the fixed answers, the four probes and the priority that picks among them.

#include "quillpost/core/account_discovery.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "quillpost/contracts/net/address_reach.hpp"
#include "quillpost/contracts/net/public_servers.hpp"
#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/core.hpp"
#include "accounts/public_server_marks.hpp"
#include "drive/drive_retry.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/imap/autoconfig.hpp"
#include "quillpost/imap/discovery.hpp"
#include "quillpost/imap/endpoint_probe.hpp"
#include "quillpost/imap/exchange_probe.hpp"
#include "quillpost/jmap/discovery.hpp"

namespace quillpost::core {

using contracts::AccountKind;
using contracts::CancelToken;
using contracts::CoreError;
using contracts::ProbeResult;
using TimePoint = std::chrono::steady_clock::time_point;

namespace {

// Google's consumer mail domains and the mail exchangers Google publishes for its consumer mail and for Google
// Workspace (support article "Google Workspace MX record values", and the MX answers of gmail.com and
// googlemail.com).
constexpr std::array<std::string_view, 2> kGoogleConsumerDomains{"gmail.com", "googlemail.com"};
// google_mail_exchangers lowers a host and strips its trailing dots before it looks here, so an
// entry must be in lower case and without a final dot or it can never match.
constexpr std::array<std::string_view, 15> kGoogleMailExchangers{"aspmx.l.google.com",
                                                                 "alt1.aspmx.l.google.com",
                                                                 "alt2.aspmx.l.google.com",
                                                                 "alt3.aspmx.l.google.com",
                                                                 "alt4.aspmx.l.google.com",
                                                                 "aspmx2.googlemail.com",
                                                                 "aspmx3.googlemail.com",
                                                                 "aspmx4.googlemail.com",
                                                                 "aspmx5.googlemail.com",
                                                                 "gmail-smtp-in.l.google.com",
                                                                 "alt1.gmail-smtp-in.l.google.com",
                                                                 "alt2.gmail-smtp-in.l.google.com",
                                                                 "alt3.gmail-smtp-in.l.google.com",
                                                                 "alt4.gmail-smtp-in.l.google.com",
                                                                 "smtp.google.com"};
// A longer answer is not cut down but ignored as a whole: by both mail exchanger checks and by the
// service records of the Exchange probe.
constexpr std::size_t kMaxRecords = 64;
constexpr std::string_view kColour = "#0078d4";
// A URL the user typed gets one request of this long.
constexpr std::chrono::milliseconds kExchangeUrlLimit{5'000};
// The longest real-time wait between two reads of the discovery's clock.
constexpr std::chrono::milliseconds kClockSlice{50};

// A discovery without a clock of its own uses the system's. The reference is to the clock and not
// into the discovery, so it stays good when the discovery is moved.
const contracts::Clock& clock_of(const AccountDiscovery& discovery) {
    return discovery.clock != nullptr ? *discovery.clock : contracts::system_clock();
}

// Waits on `changed` until it is signalled or, in real time, the clock's `deadline` or a slice has passed, whichever
// is nearer: a clock a test holds still is read again after each slice, never waited on.
void wait_a_slice(contracts::MutexLock& lock, std::condition_variable& changed, TimePoint now, TimePoint deadline) {
    (void)lock.wait_for(changed, std::min<std::chrono::steady_clock::duration>(deadline - now, kClockSlice));
}

// White space is taken off one character at a time, by that character's length in bytes, until
// none is left at either end. The result is a view into the caller's text and must not outlive or
// survive a change of it.
std::string_view trim(std::string_view text) {
    for (std::size_t n; (n = contracts::text::leading_white_space_length(text)) != 0;) text.remove_prefix(n);
    for (std::size_t n; (n = contracts::text::trailing_white_space_length(text)) != 0;) text.remove_suffix(n);
    return text;
}

imap::DnsDiscoveryOptions dns_options(const AccountDiscovery& discovery, std::chrono::milliseconds limit) {
    imap::DnsDiscoveryOptions options;
    options.servers = discovery.network.dns_servers;
    options.limit = limit;
    options.random = discovery.random;
    return options;
}

// Host names through the discovery's own name servers when it has them (tests: nothing leaves loopback, and a name
// they do not know fails at once); none, the system's resolver, otherwise.
contracts::HostLookup host_lookup(const AccountDiscovery& discovery) {
    if (!discovery.network.dns_servers) return {};
    return [options = dns_options(discovery, discovery.limits.dns)](std::string_view host) {
        return imap::lookup_host_addresses(host, options);
    };
}

// The whole address serves as user name and display name, and "password" in the needs tells the
// caller what is still to be asked for. The EWS address is the one endpoint of the result.
ProbeResult exchange_probe_result(std::string_view address, std::string ews_url) {
    ProbeResult result;
    result.kind = AccountKind::ExchangeEws;
    result.settings.kind = AccountKind::ExchangeEws;
    result.settings.email = std::string(address);
    result.settings.display_name = std::string(address);
    result.settings.colour = std::string(kColour);
    result.settings.sync_window = contracts::SyncWindowAll{};
    result.settings.endpoints = {{std::string(contracts::endpoint_key::kEwsUrl), std::move(ews_url)}};
    result.suggested_username = std::string(address);
    result.needs = {"password"};
    return result;
}

// The extra anchors as one PEM bundle, for the clients that take a single text.
std::string trust_bundle(const AccountDiscovery& discovery) {
    std::string bundle;
    for (const auto& pem : discovery.network.extra_trust_anchors_pem) {
        bundle += pem;
        // A certificate whose text lacks the final line break would otherwise have its END line
        // run into the BEGIN line of the next one, which makes the bundle unreadable from there
        // on.
        if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
    }
    return bundle;
}

ProbeResult proposal_result(imap::SettingsProposal proposal) {
    ProbeResult result;
    result.kind = proposal.settings.kind;
    result.settings = std::move(proposal.settings);
    result.suggested_username = std::move(proposal.suggested_username);
    result.needs = {"password"};
    return result;
}

std::vector<std::string> endpoint_urls(const contracts::AccountSettings& settings) {
    std::vector<std::string> urls;
    for (const auto& [key, value] : settings.endpoints) urls.push_back(value);
    return urls;
}

// An empty list gives true, since nothing in it went unanswered.
bool all_answered(const std::vector<std::string>& urls, const std::set<std::string>& answered) {
    return std::ranges::all_of(urls, [&](const std::string& url) { return answered.contains(url); });
}

// The workspace probe used when the caller supplied none. A discovery that fails and one that
// finds nothing both come back as an empty optional, so the race needn't tell them apart.
std::optional<ProbeResult> default_workspace(std::string_view address, const AccountDiscovery& discovery,
                                             const CancelToken& cancel) {
    jmap::JmapDiscoveryOptions options;
    options.http.extra_trust_anchors_pem = discovery.network.extra_trust_anchors_pem;
    options.http.connect_to = discovery.network.connect_to;
    options.http.resolve = host_lookup(discovery);
    // The discovery is captured by reference. That holds because the options are local and the
    // look-up is used within this call; they must not be kept for later.
    options.srv_lookup = [&discovery](std::string_view name, std::chrono::milliseconds limit) {
        std::vector<jmap::SrvTarget> targets;
        auto records = imap::lookup_srv_records(name, dns_options(discovery, limit));
        // A failed look-up is handed on as an empty list, so to the workspace discovery it looks
        // like a domain without service records.
        if (!records) return targets;
        // Lowest priority first and, within one, by weighted draws, as the mail look-up orders its records.
        auto& random = discovery.random ? *discovery.random : contracts::system_random();
        for (auto& record : imap::srv_order(std::move(*records), random)) {
            targets.push_back({std::move(record.target), record.port});
        }
        return targets;
    };
    auto found = jmap::discover_jmap_workspace(address, options, cancel);
    if (!found || !*found) return std::nullopt;
    auto& match = **found;
    ProbeResult result;
    result.kind = match.settings.kind;
    // The address is copied out before the next line moves the settings away; after the move it
    // could be empty.
    result.suggested_username = match.settings.email;
    result.settings = std::move(match.settings);
    result.needs = std::move(match.needs);
    return result;
}

// The state the four probe threads report into; shared with them, so that a probe still running after the answer
// finds it alive.
struct Race {
    contracts::Mutex mutex;
    std::condition_variable changed;
    // The index stands for a probe: 0 workspace, 1 hosted mail, 2 Exchange, 3 mail servers. The
    // deadlines in run_race and the calls of start_probe use the same order, so a change has to be
    // made in all three places.
    std::array<bool, 4> finished QUILLPOST_GUARDED_BY(mutex){};
    std::optional<ProbeResult> workspace QUILLPOST_GUARDED_BY(mutex);
    HostedMail hosted QUILLPOST_GUARDED_BY(mutex) = HostedMail::None;
    // The first of Exchange and mail servers to answer.
    std::optional<ProbeResult> server QUILLPOST_GUARDED_BY(mutex);
    // One source serves the four probes, so a single request asks all of them to stop. Each probe
    // looks at its token when it chooses to; none is cut off.
    std::stop_source stop;
};

template <class F>
void start_probe(const std::shared_ptr<Race>& race, std::size_t index, F body) {
    // The thread is detached, so nobody waits for it. It holds the race through a shared pointer,
    // and whatever else it needs must be owned by the body in the same way, because run_race may
    // return long before the probe does.
    std::thread([race, index, body = std::move(body)]() mutable {
        try {
            body(*race, race->stop.get_token());
        } catch (...) {
            // A probe that fails gives nothing.
        }
        // The body has stored its answer before this point, under the same mutex, so whoever sees
        // the flag set also sees the answer. A probe that threw sets the flag too; without that
        // the race would wait out its deadline.
        contracts::MutexLock lock(race->mutex);
        race->finished[index] = true;
        race->changed.notify_all();
    }).detach();
}

// Each probe ends by its own limit as far as the race is concerned, whatever its thread still does.
bool finished_or_expired(const Race& race, std::size_t index, TimePoint now,
                         const std::array<TimePoint, 4>& deadlines) QUILLPOST_REQUIRES(race.mutex) {
    // Expiry only stops the waiting. An answer that comes in late is still written to the race,
    // and is still used if the race has not been decided by then.
    return race.finished[index] || now >= deadlines[index];
}

// Runs four probes side by side and picks by rank, not by speed: a workspace first, then hosted
// mail, then whichever of Exchange and mail servers answered first. It blocks its thread, so it
// belongs on the blocking pool.
[[nodiscard]] std::expected<ProbeResult, CoreError> run_race(std::string address, AccountDiscovery discovery,
                                                             std::stop_token cancel) {
    const auto trimmed = std::string(trim(address));
    auto race = std::make_shared<Race>();
    // The discovery moves into shared ownership because the detached threads may go on using it
    // after this function has returned. The limits and the clock below are references that rely on
    // this copy.
    auto probes = std::make_shared<AccountDiscovery>(std::move(discovery));
    const auto& limits = probes->limits;
    const contracts::Clock& clock = clock_of(*probes);
    const auto started = clock.steady_now();
    // In the order of the probe indexes. The hosted mail probe has no limit of its own and gets
    // the overall one, so in the worst case an Exchange or mail server answer is held back until
    // the end of the race.
    const std::array<TimePoint, 4> deadlines{started + limits.workspace, started + limits.overall,
                                             started + limits.exchange, started + limits.mail};

    start_probe(race, 0, [probes, address](Race& r, std::stop_token token) {
        auto found = probes->probes.workspace ? probes->probes.workspace(address, token)
                                              : default_workspace(address, *probes, token);
        // The lock is taken after the probe has finished its slow work. Held over the network
        // calls, it would block the other probes and the waiting loop.
        contracts::MutexLock lock(r.mutex);
        r.workspace = std::move(found);
    });
    start_probe(race, 1, [probes, address](Race& r, std::stop_token token) {
        HostedMail hosted = HostedMail::None;
        // A probe supplied by the caller answers yes or no about Google, so with one in place the
        // Microsoft answer can't arise. The built-in look-up tells the three cases apart.
        if (probes->probes.google_hosted) {
            hosted = probes->probes.google_hosted(address, token) ? HostedMail::Google : HostedMail::None;
        } else {
            hosted = hosted_mail(address, *probes, token);
        }
        contracts::MutexLock lock(r.mutex);
        r.hosted = hosted;
    });
    // Builds the body for probes 2 and 3. The member pointer picks the caller's own probe out of
    // the discovery, and the fallback runs when that one is not set.
    const auto server_probe = [probes](auto member, auto fallback, std::string input) {
        return [probes, member, fallback, input](Race& r, std::stop_token token) {
            const auto& chosen = probes->probes.*member;
            auto found = chosen ? chosen(input, token) : fallback(input, *probes, token);
            contracts::MutexLock lock(r.mutex);
            // The first answer stays and a later one is dropped, so between Exchange and mail
            // servers speed decides.
            if (found && !r.server) r.server = std::move(found);
        };
    };
    // The Exchange probe works on the address as typed; the others trim it.
    start_probe(race, 2, server_probe(&DiscoveryProbes::exchange, &discover_exchange, address));
    start_probe(race, 3, server_probe(&DiscoveryProbes::mail_servers, &discover_mail_servers, address));

    // Registered before the lock below is taken: if the caller has already asked to stop, the
    // callback runs at once on this thread and locks the mutex itself. The order also matters on
    // the way out, where the lock is released before this object's destructor, which may have to
    // wait for a callback that wants the same mutex.
    std::stop_callback stop_with_caller(cancel, [race] {
        contracts::MutexLock lock(race->mutex);
        race->changed.notify_all();
    });
    contracts::MutexLock lock(race->mutex);
    const auto overall = started + limits.overall;
    for (;;) {
        // Looked at first in each turn and without regard to the other probes, so a workspace ends
        // the race the moment it is found.
        if (race->workspace) {
            auto answer = std::move(*race->workspace);
            race->stop.request_stop();
            return answer;
        }
        const auto now = clock.steady_now();
        const bool workspace_done = finished_or_expired(*race, 0, now, deadlines);
        const bool google_done = finished_or_expired(*race, 1, now, deadlines);
        // Until both probes of higher rank are finished or expired, a server answer is only kept.
        // If a mail server answers after 1 second and the hosted mail look-up ends after 2 with
        // nothing, the answer goes out after 2, provided the workspace probe has ended as well.
        if (workspace_done && google_done) {
            // A domain whose mail Google or Microsoft 365 receives signs in there, whatever else answered.
            if (race->hosted != HostedMail::None) {
                race->stop.request_stop();
                return race->hosted == HostedMail::Google ? google_probe_result(trimmed)
                                                          : microsoft_probe_result(trimmed);
            }
            if (race->server) {
                auto answer = std::move(*race->server);
                race->stop.request_stop();
                return answer;
            }
        }
        // Getting here with the first two done means that there is neither hosted mail nor a
        // server answer yet, so only probes 2 and 3 can still bring one.
        const bool all_done = workspace_done && google_done && finished_or_expired(*race, 2, now, deadlines) &&
                              finished_or_expired(*race, 3, now, deadlines);
        if (all_done || now >= overall || cancel.stop_requested()) {
            race->stop.request_stop();
            return std::unexpected(discovery_not_found_error());
        }
        // Wakes at the nearest deadline still ahead, because a probe that expires signals nothing.
        // With limits of 3, 10, 5 and 8 seconds and 4 seconds gone, that is the fifth second. The
        // wait itself is cut into slices of at most 50 milliseconds.
        auto wake = overall;
        for (const auto& deadline : deadlines)
            if (deadline > now) wake = std::min(wake, deadline);
        wait_a_slice(lock, race->changed, now, wake);
    }
}

}  // namespace

// The result carries no endpoints and needs "oauth" instead of a password: the account is reached
// through the provider's sign-in. The address must already be trimmed, since it is copied into the
// settings as it is.
ProbeResult google_probe_result(std::string_view trimmed_address) {
    ProbeResult result;
    result.kind = AccountKind::Gmail;
    result.settings.kind = AccountKind::Gmail;
    result.settings.email = std::string(trimmed_address);
    result.settings.display_name = std::string(trimmed_address);
    result.settings.colour = "#0078D4";
    result.settings.sync_window = contracts::SyncWindowAll{};
    result.suggested_username = std::string(trimmed_address);
    result.needs = {"oauth"};
    return result;
}

// The whole domain has to match, apart from ASCII case: "GMail.com" does, "mail.gmail.com" does
// not.
bool is_google_consumer_domain(std::string_view domain) {
    return std::ranges::any_of(kGoogleConsumerDomains,
                               [&](std::string_view known) { return contracts::text::iequals_ascii(domain, known); });
}

bool google_mail_exchangers(std::span<const MxRecord> records) {
    if (records.empty() || records.size() > kMaxRecords) return false;
    // Only the exchangers with the lowest preference value count, as mail goes to those first, and
    // each of them must be a known one. With aspmx.l.google.com at 1 and mx.example.org at 10 the
    // answer is true; with both at 1 it is false.
    const auto lowest = std::ranges::min(records, {}, &MxRecord::preference).preference;
    for (const auto& record : records) {
        if (record.preference != lowest) continue;
        // DNS answers may write a name with its root dot, "smtp.google.com.", which would not
        // equal the entry in the table.
        std::string_view host = record.host;
        while (!host.empty() && host.back() == '.') host.remove_suffix(1);
        const auto lowered = contracts::text::to_ascii_lower(host);
        if (std::ranges::find(kGoogleMailExchangers, lowered) == kGoogleMailExchangers.end()) return false;
    }
    return true;
}

ProbeResult microsoft_probe_result(std::string_view trimmed_address) {
    ProbeResult result;
    result.kind = AccountKind::MicrosoftGraph;
    result.settings.kind = AccountKind::MicrosoftGraph;
    result.settings.email = std::string(trimmed_address);
    result.settings.display_name = std::string(trimmed_address);
    result.settings.colour = std::string(kColour);
    result.settings.sync_window = contracts::SyncWindowAll{};
    result.suggested_username = std::string(trimmed_address);
    result.needs = {"oauth"};
    return result;
}

HostedMail hosted_mail_exchangers(std::span<const MxRecord> records) {
    // Google is asked first, and its check demands that all the lowest records match. The
    // Microsoft check further down is content with one matching record among them.
    if (google_mail_exchangers(records)) return HostedMail::Google;
    // The Google check also says no to an empty or oversized answer, so the case has to be sorted
    // out again here: the minimum of an empty range is undefined.
    if (records.empty() || records.size() > kMaxRecords) return HostedMail::None;
    const auto lowest = std::ranges::min(records, {}, &MxRecord::preference).preference;
    for (const auto& record : records) {
        if (record.preference != lowest) continue;
        std::string_view host = record.host;
        while (!host.empty() && host.back() == '.') host.remove_suffix(1);
        const auto lowered = contracts::text::to_ascii_lower(host);
        constexpr std::string_view kProtection = ".mail.protection.outlook.com";
        // The host must be longer than the suffix, so there has to be a name in front of it:
        // example-com.mail.protection.outlook.com passes, the bare suffix does not.
        if (lowered.size() > kProtection.size() && lowered.ends_with(kProtection)) return HostedMail::Microsoft;
    }
    return HostedMail::None;
}

// Goes from the cheap answer to the dear one: the consumer domains are settled without any
// look-up, and the token is checked once before the DNS query. A domain that can't be read and a
// failed look-up both give None, which leaves the decision to the other probes.
HostedMail hosted_mail(std::string_view address, const AccountDiscovery& discovery, const CancelToken& cancel) {
    const auto domain = imap::email_domain(address);
    if (!domain) return HostedMail::None;
    if (is_google_consumer_domain(*domain)) return HostedMail::Google;
    if (cancel.stop_requested()) return HostedMail::None;
    // The final dot marks the name as complete, so that a resolver adds no search domain of the
    // local network to it.
    auto answer = imap::lookup_mx_records(*domain + ".", dns_options(discovery, discovery.limits.dns));
    if (!answer) return HostedMail::None;
    std::vector<MxRecord> records;
    for (auto& mx : *answer) records.push_back({mx.preference, std::move(mx.exchange)});
    return hosted_mail_exchangers(records);
}

bool is_google_hosted(std::string_view address, const AccountDiscovery& discovery, const CancelToken& cancel) {
    return hosted_mail(address, discovery, cancel) == HostedMail::Google;
}

// Collects candidate addresses from the service records and the conventional autodiscover host,
// then asks them one after the other. The first that the endpoint probe accepts becomes the
// proposal, so the order of the list is the order of preference.
std::optional<ProbeResult> discover_exchange(std::string_view address, const AccountDiscovery& discovery,
                                             const CancelToken& cancel) {
    const auto domain = imap::exchange_email_domain(address);
    if (!domain) return std::nullopt;
    contracts::http::HttpClientOptions client_options;
    client_options.extra_ca_pem = trust_bundle(discovery);
    client_options.connect_to = discovery.network.connect_to;
    client_options.resolve = host_lookup(discovery);
    // The client lives for this one call, and a connection kept open for later would serve nobody.
    client_options.idle_connections = 0;
    contracts::http::HttpClient client(client_options);

    std::vector<contracts::Url> candidates;
    const auto srv_name = "_autodiscover._tcp." + std::string(*domain) + ".";
    auto records = imap::lookup_srv_records(srv_name, dns_options(discovery, discovery.limits.dns));
    if (records && records->size() <= kMaxRecords) {
        // Lowest priority first and, within one priority, the heaviest first. Records given as
        // priority and weight (10, 5), (5, 1), (10, 20) are tried as (5, 1), (10, 20), (10, 5).
        // There is no random draw here, unlike in default_workspace, and equal records keep the
        // order of the answer.
        std::ranges::stable_sort(*records, [](const imap::SrvRecord& a, const imap::SrvRecord& b) {
            return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
        });
        for (const auto& record : *records) {
            std::string_view host = record.target;
            while (!host.empty() && host.back() == '.') host.remove_suffix(1);
            if (auto url = imap::ews_url_for_host(host, record.port)) candidates.push_back(std::move(*url));
        }
    }
    // Added even when the service records gave candidates, and last, so it is asked only after
    // those have failed.
    if (auto url = imap::ews_url_for_host("autodiscover." + std::string(*domain), 443)) candidates.push_back(*url);

    // The limits hold for one candidate, not for the whole list, so many silent hosts add up.
    // Within the race, its deadline stops the waiting, and the token checked before each candidate
    // ends the loop.
    contracts::http::HttpLimits limits;
    limits.connect = discovery.limits.exchange_request;
    limits.total = discovery.limits.exchange_request;
    limits.max_response_bytes = 64 * 1024;
    for (const auto& url : candidates) {
        if (cancel.stop_requested()) return std::nullopt;
        if (!imap::probe_exchange_endpoint(client, url, limits, cancel)) continue;
        return exchange_probe_result(address, url.href());
    }
    return std::nullopt;
}

// Works through four stages, from what the domain itself publishes to guessed host names, and
// returns at the first that gives a usable proposal. The token is checked between the stages, so a
// race already decided starts no further round of probes.
std::optional<ProbeResult> discover_mail_servers(std::string_view typed, const AccountDiscovery& discovery,
                                                 const CancelToken& cancel) {
    const auto address = trim(typed);
    const auto domain = imap::email_domain(address);
    if (!domain) return std::nullopt;
    imap::AutoconfigOptions autoconfig_options;
    autoconfig_options.connect_to = discovery.network.autoconfig_connect_to;
    autoconfig_options.lookup = host_lookup(discovery);
    if (!discovery.network.extra_trust_anchors_pem.empty()) autoconfig_options.ca_pem = trust_bundle(discovery);
    imap::AutoconfigDownload download(*domain, std::string(address), std::nullopt, autoconfig_options);
    // The slot is an optional within an optional. Empty, it says that the autoconfiguration
    // download is not settled yet; filled with an empty value, it says that the download ended
    // without a usable document.
    imap::AutoconfigSlot slot;

    imap::EndpointProbeOptions probe_options;
    probe_options.extra_trust_anchors_pem = discovery.network.extra_trust_anchors_pem;
    probe_options.probe_limit = discovery.limits.endpoint_probe;
    probe_options.lookup = host_lookup(discovery);
    const auto probe = [&](std::vector<std::string> urls) {
        // Once the slot is filled there is no download left to watch, and the plain probe does.
        // Until then the probe gets the download and the slot along with the addresses, so that
        // the document can arrive while the servers are being tried.
        if (slot) return imap::probe_mail_endpoints(std::move(urls), cancel, probe_options);
        return imap::probe_alongside_autoconfig(std::move(urls), download, slot, cancel, probe_options);
    };

    auto dns = imap::discover_mail_srv(*domain, dns_options(discovery, discovery.limits.dns));
    if (cancel.stop_requested()) return std::nullopt;

    // Stage A: the SRV proposal as it stands.
    std::set<std::string> answered;
    // Remembers what stage A has tried, so that stage B doesn't ask the same servers again. It
    // stays empty when the service records gave no proposal.
    std::vector<std::string> probed;
    if (auto candidate = imap::probed_account_settings(address, dns.srv_urls, std::nullopt)) {
        probed = endpoint_urls(candidate->settings);
        answered = probe(probed);
        // Stage A takes the proposal whole or not at all: one silent endpoint is enough to go on
        // to stage B, which keeps the answers received so far.
        if (all_answered(probed, answered)) return proposal_result(std::move(*candidate));
    }
    if (cancel.stop_requested()) return std::nullopt;

    // Stage B: every SRV endpoint, keeping those that answered.
    std::vector<std::string> rest;
    for (const auto& list : dns.srv_urls)
        for (const auto& url : list)
            if (std::ranges::find(probed, url) == probed.end() && std::ranges::find(rest, url) == rest.end())
                rest.push_back(url);
    // Adds the new answers to those of stage A, so the filter below sees the results for all the
    // service records together.
    if (!rest.empty()) answered.merge(probe(rest));
    imap::ServiceLists kept;
    // Each service keeps its own list and the order within it, and only the silent addresses fall
    // out. A proposal can therefore be made from the second server of a service when the first
    // didn't answer.
    for (std::size_t i = 0; i < kept.size(); ++i)
        for (const auto& url : dns.srv_urls[i])
            if (answered.contains(url)) kept[i].push_back(url);
    if (auto candidate = imap::probed_account_settings(address, kept, std::nullopt))
        return proposal_result(std::move(*candidate));
    if (cancel.stop_requested()) return std::nullopt;

    // Stage C: the autoconfiguration document.
    if (!slot) slot = download.wait();
    if (*slot) {
        auto candidate = std::move(**slot);
        auto urls = endpoint_urls(candidate.settings);
        // The document's endpoints are probed afresh and must all answer. Unlike the service
        // records, a document is not used in part.
        if (all_answered(urls, imap::probe_mail_endpoints(urls, cancel, probe_options)))
            return proposal_result(std::move(candidate));
    }
    if (cancel.stop_requested()) return std::nullopt;

    // Stage D: the conventional host names.
    auto guesses = imap::mail_url_schemes(dns.hosts);
    // An address that occurs in several lists is probed once. The lists themselves stay as they
    // are until the next step strikes out the addresses that didn't answer.
    std::vector<std::string> all;
    for (const auto& list : guesses)
        for (const auto& url : list)
            if (std::ranges::find(all, url) == all.end()) all.push_back(url);
    const auto passed = imap::probe_mail_endpoints(all, cancel, probe_options);
    for (auto& list : guesses) std::erase_if(list, [&](const std::string& url) { return !passed.contains(url); });
    if (auto candidate = imap::probed_account_settings(address, guesses, std::nullopt))
        return proposal_result(std::move(*candidate));
    return std::nullopt;
}

// The addresses of a proposed server's host: the host itself when it is an address, else through the discovery's
// name servers, or the system's resolver when it has none.
std::vector<std::string> server_addresses(const std::string& host, const contracts::HostLookup& lookup) {
    std::string name = host;
    // An IPv6 host stands in brackets in a URL: "[::1]" becomes "::1", the form in which it can be
    // recognised as an address. The length check keeps a lone bracket from being read as both
    // ends.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    // A reach that is known means the name is itself an address, so it is returned without a
    // look-up.
    if (contracts::net::address_reach(name) != contracts::net::AddressReach::Unknown) return {name};
    // "localhost" and the names below it are this computer (RFC 6761), whatever a name server says.
    const std::string lowered = contracts::text::to_ascii_lower(name);
    if (lowered == "localhost" || lowered.ends_with(".localhost")) return {"127.0.0.1"};
    // A look-up that fails gives an empty list, as the failure of the system's resolver does
    // below.
    if (lookup) return lookup(name).value_or(std::vector<std::string>{});
    std::vector<std::string> found;
    addrinfo hints{};
    // Without a socket type getaddrinfo may list each address several times, once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answers = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &answers) != 0) return found;
    for (addrinfo* at = answers; at != nullptr; at = at->ai_next) {
        std::array<char, NI_MAXHOST> text{};
        // NI_NUMERICHOST yields the address in digits, as address_reach needs it, and not a name
        // from a reverse look-up.
        if (::getnameinfo(at->ai_addr, at->ai_addrlen, text.data(), text.size(), nullptr, 0, NI_NUMERICHOST) == 0)
            found.emplace_back(text.data());
    }
    ::freeaddrinfo(answers);
    return found;
}

// A proposal whose servers lie on this computer or a private network needs the user's confirmation before the
// password goes there (answers of DNS and of autoconfiguration documents are not authenticated); the window asks
// when the proposal needs "confirm_servers". A proposal whose servers were all public asks nothing, and its hosts
// are marked so: their connections go to public addresses only, whatever a name server answers after this check.
void mark_servers_to_confirm(ProbeResult& proposal, const contracts::HostLookup& lookup) {
    const std::vector<std::string> hosts = checked_server_hosts(proposal.settings);
    for (const std::string& host : hosts) {
        // One address that is not public is enough, even if the host has public ones beside it,
        // because a connection might go to either. A reach that can't be told counts as not public
        // too.
        for (const std::string& address : server_addresses(host, lookup)) {
            if (contracts::net::address_reach(address) == contracts::net::AddressReach::Public) continue;
            if (std::ranges::find(proposal.needs, "confirm_servers") == proposal.needs.end())
                proposal.needs.emplace_back("confirm_servers");
            // Leaves before the marking below, so the hosts of a proposal are marked together or
            // not at all.
            return;
        }
    }
    for (const std::string& host : hosts) contracts::net::mark_public_server(host);
}

contracts::runtime::Awaitable<std::expected<ProbeResult, CoreError>> discover_account(contracts::runtime::Executor pool,
                                                                                      std::string address,
                                                                                      AccountDiscovery discovery) {
    // A view into the address, so it must not be used once the address has been moved into the
    // closure below. The two quick answers that need it come before that.
    const auto trimmed = trim(address);
    // iCloud and Google's consumer domains have fixed answers, so they return without a thread of
    // the pool and without any request.
    if (is_icloud_address(trimmed)) co_return icloud_account_settings(address);
    if (const auto domain = imap::email_domain(trimmed); domain && is_google_consumer_domain(*domain))
        co_return google_probe_result(trimmed);
    auto work = [address = std::move(address), discovery = std::move(discovery)](std::stop_token token) mutable {
        // Built before the discovery is moved into the race. The look-up holds its own copy of the
        // DNS options, so it still works afterwards.
        const contracts::HostLookup lookup = host_lookup(discovery);
        // Probes a caller put in place found their servers nowhere on the network: their hosts are looked up only
        // through name servers of the caller's own.
        const bool network_probes = discovery.network.dns_servers.has_value() ||
                                    (!discovery.probes.workspace && !discovery.probes.exchange &&
                                     !discovery.probes.mail_servers);
        auto found = run_race(std::move(address), std::move(discovery), std::move(token));
        if (found && network_probes) mark_servers_to_confirm(*found, lookup);
        return found;
    };
    auto raced = co_await contracts::runtime::run_blocking(pool, std::move(work));
    // The outer result fails when the blocking work itself didn't complete. The user gets the same
    // error as for an address for which nothing was found.
    if (!raced) co_return std::unexpected(discovery_not_found_error());
    co_return std::move(*raced);
}

contracts::runtime::Awaitable<std::expected<ProbeResult, CoreError>> discover_account_settings(const Core& core,
                                                                                               std::string address) {
    auto discovery = discover_account(core.runtime().pool, std::move(address), core.discovery());
    co_return co_await std::move(discovery);
}

contracts::runtime::Awaitable<std::expected<ProbeResult, CoreError>> probe_workspace(contracts::runtime::Executor pool,
                                                                                     std::string address,
                                                                                     AccountDiscovery discovery) {
    const auto not_found = [] {
        return contracts::core_error_from_provider(
            contracts::ProviderError(contracts::ProviderError::Unsupported{texts::kWorkspaceNotFound}));
    };
    // The discovery runs on a thread of its own, so that the limit holds however long one of its requests waits;
    // past the limit it is asked to stop and its answer, should one still come, is dropped.
    struct Attempt {
        contracts::Mutex mutex;
        std::condition_variable changed;
        bool finished QUILLPOST_GUARDED_BY(mutex) = false;
        std::optional<ProbeResult> found QUILLPOST_GUARDED_BY(mutex);
        std::stop_source stop;
    };
    auto work = [address = std::string(trim(address)),
                 discovery = std::move(discovery)](std::stop_token cancel) mutable -> std::optional<ProbeResult> {
        const contracts::Clock& clock = clock_of(discovery);
        // The limit starts when the pool takes up the work, so time spent waiting for a free
        // thread is not counted. It is read here because the discovery is moved away two lines
        // further on.
        const auto deadline = clock.steady_now() + discovery.limits.workspace_probe;
        auto attempt = std::make_shared<Attempt>();
        // Shared with the detached thread, which may still be using the probes after the limit has
        // passed and this closure has returned.
        auto probes = std::make_shared<AccountDiscovery>(std::move(discovery));
        std::thread([attempt, probes, address] {
            std::optional<ProbeResult> found;
            try {
                const auto token = attempt->stop.get_token();
                found = probes->probes.workspace ? probes->probes.workspace(address, token)
                                                 : default_workspace(address, *probes, token);
            } catch (...) {
                // A discovery that fails finds nothing.
            }
            contracts::MutexLock lock(attempt->mutex);
            attempt->found = std::move(found);
            attempt->finished = true;
            attempt->changed.notify_all();
        }).detach();
        contracts::MutexLock lock(attempt->mutex);
        // The conditions are tested again after each wake-up, which covers spurious ones and the
        // short slices. A stop asked for by the caller is not signalled to this variable; it is
        // noticed at the next slice, within about 50 milliseconds.
        for (auto now = clock.steady_now(); !attempt->finished && !cancel.stop_requested() && now < deadline;
             now = clock.steady_now()) {
            wait_a_slice(lock, attempt->changed, now, deadline);
        }
        // What counts is whether the answer is there, not why the loop ended, so an answer that
        // came in just as the limit passed is still used.
        if (!attempt->finished) {
            attempt->stop.request_stop();
            return std::nullopt;
        }
        return std::move(attempt->found);
    };
    auto running = contracts::runtime::run_blocking(pool, std::move(work));
    auto done = co_await std::move(running);
    // Work that didn't complete, a limit that passed and a discovery that found nothing all end in
    // the same not-found error.
    if (!done || !*done) co_return std::unexpected(not_found());
    co_return require_password_route(std::move(**done));
}

contracts::runtime::Awaitable<std::expected<ProbeResult, CoreError>> probe_workspace_settings(const Core& core,
                                                                                              std::string email) {
    auto probing = probe_workspace(core.runtime().pool, std::move(email), core.discovery());
    co_return co_await std::move(probing);
}

contracts::runtime::Awaitable<std::expected<ProbeResult, CoreError>> probe_exchange_settings(const Core& core,
                                                                                             std::string email,
                                                                                             std::string ews_url) {
    auto probe = [email = std::move(email), ews_url = std::move(ews_url),
                  discovery = core.discovery()](std::stop_token cancel) -> std::expected<ProbeResult, CoreError> {
        // The same error serves for an address of the wrong form and for a server that doesn't
        // answer as Exchange, so the caller can't tell the two apart.
        const auto refused = [] { return contracts::protocol_core_error(texts::kEwsUrlRefused); };
        auto url = contracts::Url::parse(ews_url);
        // Checked before any request goes out. The address must use https and have exactly the EWS
        // path; a user name, a password, a query or a fragment in it is refused, and so is the
        // right host with another path.
        if (!url || url->scheme() != "https" || url->path() != imap::kEwsPath || !url->username().empty() ||
            !url->password().empty() || url->query() || url->fragment())
            return std::unexpected(refused());
        contracts::http::HttpClientOptions options;
        options.extra_ca_pem = trust_bundle(discovery);
        options.connect_to = discovery.network.connect_to;
        options.resolve = host_lookup(discovery);
        options.idle_connections = 0;
        contracts::http::HttpClient client(options);
        contracts::http::HttpLimits limits;
        // A typed address is a single attempt, so it gets its own fixed limit here and not the
        // shorter or longer one set for the discovery's requests. The answer may be at most 64 *
        // 1024, that is 65536, bytes.
        limits.connect = kExchangeUrlLimit;
        limits.total = kExchangeUrlLimit;
        limits.max_response_bytes = 64 * 1024;
        if (!imap::probe_exchange_endpoint(client, *url, limits, cancel)) return std::unexpected(refused());
        // The settings keep the address as the user typed it, while discover_exchange stores the
        // parsed form of its candidate.
        return exchange_probe_result(email, ews_url);
    };
    auto running = contracts::runtime::run_blocking(core.runtime().pool, std::move(probe));
    auto done = co_await std::move(running);
    if (!done) co_return std::unexpected(discovery_not_found_error());
    co_return std::move(*done);
}

}  // namespace quillpost::core
