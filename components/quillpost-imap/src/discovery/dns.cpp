/*
 * Asks DNS, through c-ares, for the SRV, MX and address records that mail discovery needs. A
 * look-up opens its own channel, sends its queries and lets run_until drive the channel on the
 * calling thread until the callbacks have counted Answers::outstanding down to 0 or the deadline
 * passes; then it destroys the channel. The callbacks write into locals of the look-up, which
 * therefore must outlive the channel. discover_mail_srv turns the SRV and MX answers into URLs and
 * hosts, and falls back to guessed hosts when it cannot finish.
 */
#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <sys/select.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/imap/discovery.hpp"

namespace quillpost::imap {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The resolver's waits (select) pass in real time, so the look-up's deadline is read on the real monotonic clock:
// an injected clock that does not move would turn a silent server into an endless wait.
SteadyClock::time_point real_now() {
    return contracts::system_clock().steady_now();
}

constexpr std::size_t kMaxSrvRecords = 64;
constexpr std::size_t kMaxSrvTargets = 4;
// One more than the 64 that mail_host_candidates accepts, so an overlong answer is still
// recognised there as too long.
constexpr std::size_t kMaxMxRecords = 65;

// The host of "scheme://host:port".
std::string_view url_host(std::string_view url) {
    url.remove_prefix(url.find("://") + 3);
    return url.substr(0, url.rfind(':'));
}

bool inside_domain(std::string_view host, std::string_view domain) {
    const std::string h = contracts::text::to_ascii_lower(host);
    // Only the host is lowered, so the domain must already be lower case. The dot check keeps
    // look-alikes out: "notexample.org" ends with "example.org", but the character before that is
    // "t".
    return h == domain || (h.size() > domain.size() && h.ends_with(domain) && h[h.size() - domain.size() - 1] == '.');
}

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// The answers of one discovery; the callbacks of c-ares fill it.
struct Answers {
    std::array<std::optional<std::vector<SrvRecord>>, kMailServiceCount> srv;  // none: still outstanding
    std::optional<std::vector<MxHost>> mx;
    // Raised before a query is sent, because c-ares may call back from within ares_query; lowered
    // once by each callback.
    int outstanding = 0;
};

// What on_srv needs to file its answer. c-ares holds a pointer to it until the callback has run,
// so it must stay in place.
struct SrvQuery {
    Answers* answers;
    std::size_t service;
};

// Any failure, a missing name or a timeout included, is stored as an empty list and counts as
// answered. ares_destroy also ends up here for open queries, so a filled slot alone does not prove
// that a server replied.
void on_srv(void* arg, int status, int, unsigned char* buffer, int length) {
    auto* query = static_cast<SrvQuery*>(arg);
    std::vector<SrvRecord> records;
    ares_srv_reply* reply = nullptr;
    if (status == ARES_SUCCESS && ares_parse_srv_reply(buffer, length, &reply) == ARES_SUCCESS) {
        // Stops at 65 records, one above the limit, so that srv_urls_of can tell an overlong
        // answer from a full one.
        for (auto* r = reply; r && records.size() <= kMaxSrvRecords; r = r->next) {
            records.push_back(SrvRecord{r->priority, r->weight, r->port, r->host ? r->host : ""});
        }
        ares_free_data(reply);
    }
    query->answers->srv[query->service] = std::move(records);
    --query->answers->outstanding;
}

// Stores a failed query as an empty list, like on_srv, so that run_until does not wait for it any
// longer.
void on_mx(void* arg, int status, int, unsigned char* buffer, int length) {
    auto* answers = static_cast<Answers*>(arg);
    std::vector<MxHost> hosts;
    ares_mx_reply* reply = nullptr;
    if (status == ARES_SUCCESS && ares_parse_mx_reply(buffer, length, &reply) == ARES_SUCCESS) {
        for (auto* r = reply; r && hosts.size() < kMaxMxRecords; r = r->next) {
            hosts.push_back(MxHost{r->priority, r->host ? r->host : ""});
        }
        ares_free_data(reply);
    }
    answers->mx = std::move(hosts);
    --answers->outstanding;
}

// Runs the channel until nothing is outstanding or the deadline passes; true when everything answered.
bool run_until(ares_channel channel, const Answers& answers, SteadyClock::time_point deadline) {
    while (answers.outstanding > 0) {
        const auto now = real_now();
        if (now >= deadline) return false;
        fd_set read_fds, write_fds;
        // select overwrites the sets and c-ares may open or close sockets between rounds, so they
        // are rebuilt each time.
        FD_ZERO(&read_fds);
        FD_ZERO(&write_fds);
        const int nfds = ares_fds(channel, &read_fds, &write_fds);
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        // The microsecond field must stay below one million: 2300000 microseconds left become 2 s
        // and 300000.
        timeval max_wait{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
        timeval wait{};
        // Picks the shorter of the time left and the next query timeout, so select wakes in time
        // for a retry as well as for the deadline.
        timeval* chosen = ares_timeout(channel, &max_wait, &wait);
        ::select(nfds, &read_fds, &write_fds, nullptr, chosen);
        // Needed even when no socket is ready, since c-ares handles its own timeouts and retries
        // here.
        ares_process(channel, &read_fds, &write_fds);
    }
    return true;
}

// The result without any DNS answer: no SRV URLs, and only the hosts guessed from the domain.
MailDnsDiscovery fallback(std::string_view domain) {
    MailDnsDiscovery result;
    result.hosts = mail_host_candidates(domain, {});
    return result;
}

}  // namespace

// Orders records by priority, lowest first, and draws by weight within each priority. Each turn
// takes one record out of the front group and draws again among the rest.
std::vector<SrvRecord> srv_order(std::vector<SrvRecord> records, contracts::RandomSource& random) {
    // Sorting by weight puts records of weight 0 first in their group, which is what lets a draw
    // of 0 choose them.
    std::ranges::stable_sort(records, [](const SrvRecord& a, const SrvRecord& b) {
        return std::pair(a.priority, a.weight) < std::pair(b.priority, b.weight);
    });
    std::vector<SrvRecord> ordered;
    ordered.reserve(records.size());
    while (!records.empty()) {
        const auto group_end = std::ranges::find_if(
            records, [&](const SrvRecord& r) { return r.priority != records.front().priority; });
        const auto group_size = static_cast<std::size_t>(group_end - records.begin());
        std::uint32_t sum = 0;
        for (auto it = records.begin(); it != group_end; ++it) sum += it->weight;
        std::size_t chosen = 0;
        if (sum != 0) {
            // The first record whose running sum reaches r wins. Weights 0, 10 and 30 give the
            // sums 0, 10 and 40: r = 0 takes the first, 1 to 10 the second, 11 to 40 the third.
            const auto r = random.uniform(static_cast<std::uint64_t>(sum) + 1);
            std::uint64_t running = 0;
            for (std::size_t i = 0; i < group_size; ++i) {
                running += records[i].weight;
                if (running >= r) {
                    chosen = i;
                    break;
                }
            }
        } else {
            // With all weights 0 there is nothing to weigh, so each record of the group has the
            // same chance.
            chosen = static_cast<std::size_t>(random.uniform(group_size));
        }
        ordered.push_back(std::move(records[chosen]));
        records.erase(records.begin() + static_cast<std::ptrdiff_t>(chosen));
    }
    return ordered;
}

std::vector<std::string> srv_urls_of(std::vector<SrvRecord> records, std::string_view scheme,
                                     contracts::RandomSource& random) {
    std::vector<std::string> urls;
    // An overlong answer is dropped whole, not cut to its first 64 records.
    if (records.size() > kMaxSrvRecords) return urls;
    for (const SrvRecord& record : srv_order(std::move(records), random)) {
        // Counts URLs kept, so records skipped below do not use up one of the four places.
        if (urls.size() >= kMaxSrvTargets) break;
        std::string_view host = record.target;
        // A target of "." says that the domain does not offer the service, so it must not become a
        // URL.
        const bool root = host == "." || host.empty();
        while (!host.empty() && host.back() == '.') host.remove_suffix(1);
        if (record.port == 0 || root || !is_valid_mail_host(host)) continue;
        std::string url = std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(record.port);
        if (std::ranges::find(urls, url) == urls.end()) urls.push_back(std::move(url));
    }
    return urls;
}

// Sends the SRV query of every mail service and one MX query in parallel under a single deadline.
// It is all or nothing: if one query is still open at the deadline, the answers already received
// are discarded for the fallback.
MailDnsDiscovery discover_mail_srv(std::string_view domain, const DnsDiscoveryOptions& options) {
    const auto deadline = real_now() + options.limit;
    init_library();
    ares_options settings{};
    settings.timeout = static_cast<int>(options.query_timeout.count());
    settings.tries = 2;  // one retry
    ares_channel channel = nullptr;
    // The mask tells c-ares which fields of settings to read, and that the timeout is in
    // milliseconds.
    if (ares_init_options(&channel, &settings, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS) {
        return fallback(domain);
    }
    if (options.servers && ares_set_servers_ports_csv(channel, options.servers->c_str()) != ARES_SUCCESS) {
        ares_destroy(channel);
        return fallback(domain);
    }
    // Both objects are written by callbacks, which ares_destroy may still trigger, so they must
    // live until it has returned.
    Answers answers;
    std::array<SrvQuery, kMailServiceCount> queries;
    const std::string absolute = std::string(domain) + ".";
    for (std::size_t i = 0; i < kMailServiceCount; ++i) {
        queries[i] = SrvQuery{&answers, i};
        ++answers.outstanding;
        const std::string name = std::string(kMailServices[i].srv_label) + "._tcp." + absolute;
        ares_query(channel, name.c_str(), ns_c_in, ns_t_srv, on_srv, &queries[i]);
    }
    ++answers.outstanding;
    ares_query(channel, absolute.c_str(), ns_c_in, ns_t_mx, on_mx, &answers);
    const bool complete = run_until(channel, answers, deadline);
    ares_destroy(channel);  // answers what is still outstanding with ARES_EDESTRUCTION
    if (!complete) return fallback(domain);

    MailDnsDiscovery result;
    contracts::RandomSource& random = options.random ? *options.random : contracts::system_random();
    for (std::size_t i = 0; i < kMailServiceCount; ++i) {
        // After a complete run every callback has filled its slot, so reading the optionals here
        // is valid even for failed queries.
        result.srv_urls[i] = srv_urls_of(std::move(*answers.srv[i]), kMailServices[i].scheme, random);
        // Filled in step with srv_urls[i], so the flag at a position belongs to the URL at the
        // same position.
        for (const auto& url : result.srv_urls[i]) result.srv_outside_domain[i].push_back(!inside_domain(url_host(url), domain));
    }
    result.hosts = mail_host_candidates(domain, *answers.mx);
    return result;
}

namespace {

// One channel for a single query; none when the resolver cannot be set up.
ares_channel open_channel(const DnsDiscoveryOptions& options) {
    // The caller owns the channel returned and has to destroy it; on a failure after creation it
    // is destroyed here.
    init_library();
    ares_options settings{};
    settings.timeout = static_cast<int>(options.query_timeout.count());
    settings.tries = 2;  // one retry
    ares_channel channel = nullptr;
    if (ares_init_options(&channel, &settings, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS) return nullptr;
    if (options.servers && ares_set_servers_ports_csv(channel, options.servers->c_str()) != ARES_SUCCESS) {
        ares_destroy(channel);
        return nullptr;
    }
    return channel;
}

// The A or AAAA answer of one host name: none while outstanding, empty when the name has no such address.
struct AddressQuery {
    Answers* answers;
    int family;
    std::optional<std::vector<std::string>> addresses;
};

void on_address(void* arg, int status, int, unsigned char* buffer, int length) {
    auto* query = static_cast<AddressQuery*>(arg);
    std::vector<std::string> found;
    constexpr int kMaxAddresses = 16;
    char text[INET6_ADDRSTRLEN] = {};
    if (status == ARES_SUCCESS && query->family == AF_INET) {
        std::array<ares_addrttl, kMaxAddresses> records{};
        // Goes in as the capacity of the array and comes back as the number of addresses written.
        int count = kMaxAddresses;
        if (ares_parse_a_reply(buffer, length, nullptr, records.data(), &count) == ARES_SUCCESS) {
            for (int i = 0; i < count; ++i)
                if (inet_ntop(AF_INET, &records[i].ipaddr, text, sizeof text)) found.emplace_back(text);
        }
    } else if (status == ARES_SUCCESS) {
        std::array<ares_addr6ttl, kMaxAddresses> records{};
        int count = kMaxAddresses;
        if (ares_parse_aaaa_reply(buffer, length, nullptr, records.data(), &count) == ARES_SUCCESS) {
            for (int i = 0; i < count; ++i)
                if (inet_ntop(AF_INET6, &records[i].ip6addr, text, sizeof text)) found.emplace_back(text);
        }
    }
    query->addresses = std::move(found);
    --query->answers->outstanding;
}

bool is_localhost(std::string_view host) {
    while (host.ends_with('.')) host.remove_suffix(1);
    const auto lower = contracts::text::to_ascii_lower(host);
    // "LOCALHOST." and "mail.localhost" match, "notlocalhost" does not, because the suffix
    // includes its dot.
    return lower == "localhost" || lower.ends_with(".localhost");
}

}  // namespace

// Gives IPv4 addresses before IPv6 ones. None covers both a failed look-up and a name without
// addresses.
std::optional<std::vector<std::string>> lookup_host_addresses(std::string_view host,
                                                              const DnsDiscoveryOptions& options) {
    // Loopback names are never sent to a name server (RFC 6761, section 6.3).
    if (is_localhost(host)) return std::vector<std::string>{"127.0.0.1", "::1"};
    const auto deadline = real_now() + options.limit;
    ares_channel channel = open_channel(options);
    if (channel == nullptr) return std::nullopt;
    Answers answers;
    std::array<AddressQuery, 2> queries{{{&answers, AF_INET, std::nullopt}, {&answers, AF_INET6, std::nullopt}}};
    const std::string name(host);
    // Set to 2 before the first query: if that one were answered at once with a count of 1, the
    // second would be left out of the wait.
    answers.outstanding = 2;
    ares_query(channel, name.c_str(), ns_c_in, ns_t_a, on_address, &queries[0]);
    ares_query(channel, name.c_str(), ns_c_in, ns_t_aaaa, on_address, &queries[1]);
    // The return value is not needed: if only one family answers in time, its addresses are used,
    // and ares_destroy closes the other query with an empty list.
    run_until(channel, answers, deadline);
    ares_destroy(channel);
    std::vector<std::string> addresses;
    for (auto& query : queries)
        if (query.addresses) std::ranges::move(*query.addresses, std::back_inserter(addresses));
    if (addresses.empty()) return std::nullopt;
    return addresses;
}

// None means that no channel could be set up or that the deadline passed; a name without records,
// or an error from the server, gives an empty list. The records keep the order of the answer, so
// ranking them with srv_order is up to the caller.
std::optional<std::vector<SrvRecord>> lookup_srv_records(std::string_view absolute_name,
                                                         const DnsDiscoveryOptions& options) {
    const auto deadline = real_now() + options.limit;
    ares_channel channel = open_channel(options);
    if (channel == nullptr) return std::nullopt;
    Answers answers;
    // The slot number only says where on_srv stores the answer; here it stands for no particular
    // service.
    SrvQuery query{&answers, 0};
    ++answers.outstanding;
    const std::string name(absolute_name);
    ares_query(channel, name.c_str(), ns_c_in, ns_t_srv, on_srv, &query);
    const bool complete = run_until(channel, answers, deadline);
    ares_destroy(channel);
    if (!complete || !answers.srv[0]) return std::nullopt;
    return std::move(*answers.srv[0]);
}

std::optional<std::vector<MxHost>> lookup_mx_records(std::string_view absolute_name,
                                                     const DnsDiscoveryOptions& options) {
    const auto deadline = real_now() + options.limit;
    ares_channel channel = open_channel(options);
    if (channel == nullptr) return std::nullopt;
    Answers answers;
    ++answers.outstanding;
    const std::string name(absolute_name);
    ares_query(channel, name.c_str(), ns_c_in, ns_t_mx, on_mx, &answers);
    const bool complete = run_until(channel, answers, deadline);
    ares_destroy(channel);
    // Completeness is checked first because ares_destroy has by now filled an unanswered slot with
    // an empty list, which would look like a domain without MX records.
    if (!complete || !answers.mx) return std::nullopt;
    return std::move(*answers.mx);
}

}  // namespace quillpost::imap
