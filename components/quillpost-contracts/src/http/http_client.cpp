#include "quillpost/contracts/http/http_client.hpp"

#include "one_answer_connections.hpp"
#include "quillpost/contracts/http/curl_guard.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/net/address_reach.hpp"
#include "quillpost/contracts/net/public_servers.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/tls/curl_trust.hpp"
#include "quillpost/contracts/tls/trust_store.hpp"

namespace quillpost::contracts::http {

namespace {

void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The sign-in schemes a challenge offers, as bits.
constexpr unsigned kOffersBasic = 1;
constexpr unsigned kOffersNtlm = 2;

// The schemes of one WWW-Authenticate value: the first word of each comma-separated challenge (a word followed by
// "=" is a parameter of the challenge before it, as is a quoted text).
unsigned offered_schemes(std::string_view value) {
    unsigned offered = 0;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size() && value[i] == '"') quoted = !quoted;
        if (i < value.size() && (quoted || value[i] != ',')) continue;
        const auto item = trim(value.substr(start, i - start));
        start = i + 1;
        const auto word = item.substr(0, item.find_first_of(" \t="));
        if (word.size() < item.size() && item[word.size()] == '=') continue;
        if (text::iequals_ascii(word, "basic")) offered |= kOffersBasic;
        if (text::iequals_ascii(word, "ntlm")) offered |= kOffersNtlm;
    }
    return offered;
}

// What one transfer collects; the callbacks see it through their user pointer.
struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    std::uint64_t body_bytes = 0;
    bool too_large = false;
    bool sink_refused = false;
    bool head_taken = false;
    CURL* curl = nullptr;
    std::atomic<std::uint64_t>* received = nullptr;
    // The schemes every challenge of this transfer offered.
    unsigned offered = 0;
    // Basic went with the first sending: a refusal that asks for NTLM instead is held back from the sinks, and the
    // request goes again for the server to choose.
    bool basic_sent_first = false;
    bool refusal_held = false;
};

// Opens the socket of a connection unless its address is link-local (see guard_sockets), or, where `host` names the
// server this connection is for, unless `net::may_connect` refuses its address for that server. The socket is
// close-on-exec from the start, so that no program this process starts, by whatever means, inherits a connection.
curl_socket_t open_socket(void* host, curlsocktype, struct curl_sockaddr* address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* raw = nullptr;
    if (address->family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
    if (address->family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
    if (raw != nullptr && ::inet_ntop(address->family, raw, text.data(), text.size()) != nullptr) {
        if (net::address_reach(text.data()) == net::AddressReach::LinkLocal) return CURL_SOCKET_BAD;
        if (host != nullptr && !net::may_connect(*static_cast<const std::string*>(host), text.data()))
            return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer->received->fetch_add(bytes, std::memory_order_relaxed);
    std::string_view line(data, bytes);
    while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new answer begins (after a 100 or an authentication round): only the last one's headers count.
        transfer->response.headers.clear();
        return bytes;
    }
    if (line.empty() && transfer->basic_sent_first && !transfer->refusal_held) {
        long status = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        unsigned offered = 0;
        for (const auto& value : transfer->response.header_values("www-authenticate"))
            offered |= offered_schemes(value);
        transfer->refusal_held = status == 401 && (offered & kOffersNtlm) != 0;
    }
    if (transfer->refusal_held) return bytes;
    if (line.empty() && transfer->request->head_sink && transfer->request->head_before_body && !transfer->head_taken) {
        long status = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return bytes;  // an interim answer: the final one's head follows
        transfer->head_taken = true;
        if (!transfer->request->head_sink(static_cast<int>(status), transfer->response.headers)) {
            transfer->sink_refused = true;
            return 0;
        }
        return bytes;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    auto name = text::to_ascii_lower(line.substr(0, colon));
    const auto value = trim(line.substr(colon + 1));
    if (name == "www-authenticate") transfer->offered |= offered_schemes(value);
    transfer->response.headers.emplace_back(std::move(name), std::string(value));
    return bytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer->received->fetch_add(bytes, std::memory_order_relaxed);
    if (transfer->refusal_held) return bytes;  // the answer of the request sent again counts
    if (transfer->body_bytes + bytes > transfer->request->limits.max_response_bytes) {
        transfer->too_large = true;
        return 0;  // a short count ends the transfer
    }
    transfer->body_bytes += bytes;
    if (transfer->request->head_sink && !transfer->head_taken) {
        transfer->head_taken = true;
        long status = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        if (!transfer->request->head_sink(static_cast<int>(status), transfer->response.headers)) {
            transfer->sink_refused = true;
            return 0;
        }
    }
    if (transfer->request->body_sink) {
        if (!transfer->request->body_sink(std::string_view(data, bytes))) {
            transfer->sink_refused = true;
            return 0;
        }
    } else {
        transfer->response.body.append(data, bytes);
    }
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto* cancelled = transfer->request->cancelled;
    return cancelled != nullptr && cancelled->load(std::memory_order_relaxed) ? 1 : 0;
}

HttpFailureKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_BAD_FUNCTION_ARGUMENT:
            return HttpFailureKind::InvalidRequest;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpFailureKind::Resolve;
        case CURLE_COULDNT_CONNECT:
            return HttpFailureKind::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailureKind::TimedOut;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return HttpFailureKind::Tls;
        case CURLE_FILESIZE_EXCEEDED:
            return HttpFailureKind::TooLarge;
        case CURLE_ABORTED_BY_CALLBACK:
            return HttpFailureKind::Cancelled;
        default:
            return HttpFailureKind::Network;
    }
}

// One field of a connect-to entry and the rest after its colon; an IPv6 literal keeps its brackets.
std::string_view take_field(std::string_view& entry) {
    std::size_t end = 0;
    if (entry.starts_with('[')) end = entry.find(']');
    end = entry.find(':', end == std::string_view::npos ? 0 : end);
    const auto field = entry.substr(0, end);
    entry.remove_prefix(end == std::string_view::npos ? entry.size() : end + 1);
    return field;
}

bool is_address_literal(std::string_view host) {
    const std::string text(unbracketed(host));
    unsigned char bytes[16];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// The URL's own host and port.
std::optional<ConnectTarget> named_target(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
    ConnectTarget target{host, ""};
    curl_free(host);
    if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
    target.port = port;
    curl_free(port);
    return target;
}

// Where a connection to `target`, the URL's own host and port, goes: libcurl's rule for connect-to entries, the
// first whose host and port match, an empty field matching anything.
ConnectTarget connect_target(ConnectTarget target, const std::vector<std::string>& connect_to) {
    for (std::string_view entry : connect_to) {
        const auto from_host = unbracketed(take_field(entry));
        const auto from_port = take_field(entry);
        const auto to_host = take_field(entry);
        const auto to_port = take_field(entry);
        if (!from_host.empty() && !text::iequals_ascii(from_host, unbracketed(target.host))) continue;
        if (!from_port.empty() && from_port != target.port) continue;
        if (!to_host.empty()) target.host = std::string(to_host);
        if (!to_port.empty()) target.port = std::string(to_port);
        break;
    }
    return target;
}

// The resolve entry ("HOST:PORT:ADDRESS,...") of the request's connection from the caller's own lookup; none for
// an address literal, which needs no lookup.
[[nodiscard]] std::expected<std::optional<std::string>, HttpFailure> resolve_entry(const ConnectTarget& target,
                                                                                   const HttpClientOptions& options) {
    if (is_address_literal(target.host)) return std::nullopt;
    const auto addresses = options.resolve(target.host);
    if (!addresses || addresses->empty())
        return std::unexpected(HttpFailure{HttpFailureKind::Resolve, "no address for " + target.host});
    std::string entry = target.host + ":" + target.port + ":";
    for (std::size_t i = 0; i < addresses->size(); ++i) {
        const auto& address = (*addresses)[i];
        if (i > 0) entry += ',';
        entry += address.find(':') == std::string::npos ? address : "[" + address + "]";
    }
    return entry;
}

}  // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_name) return std::string_view(value);
    }
    return std::nullopt;
}

std::vector<std::string_view> HttpResponse::header_values(std::string_view lower_name) const {
    std::vector<std::string_view> out;
    for (const auto& [name, value] : headers) {
        if (name == lower_name) out.emplace_back(value);
    }
    return out;
}

namespace {

// The TLS sessions of one server, which every client of this process that trusts the same anchors shares: a new
// connection to a server the process already spoke to resumes its session instead of making a full handshake, also
// from a client made after the one that spoke first (a connection check, then the account's own provider, then the
// next after a sign-in). A session is resumed without the certificate being checked again, so it never crosses to
// a client that trusts other anchors. Looked-up names are not shared: a client may have its own resolver.
class ServerSessions {
  public:
    ServerSessions() : share_(curl_share_init()) {
        if (share_ == nullptr) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ServerSessions(const ServerSessions&) = delete;
    ServerSessions& operator=(const ServerSessions&) = delete;

    [[nodiscard]] CURLSH* get() const noexcept { return share_; }

    // The latest session of the server, which connections made outside libcurl resume; libcurl's connections
    // hand it theirs too.
    tls::ServerTickets tickets;
    // The server's last answer came on a connection it closed after answering (an HTTP/1.0 server): its requests
    // that fit go on one-answer connections (one_answer_connections.hpp).
    std::atomic<bool> closes_after_answer{false};
    // An answer of the server could not be read there: it stays with libcurl.
    std::atomic<bool> answers_only_libcurl_reads{false};

  private:
    // libcurl locks and unlocks in two calls, which neither a scoped lock nor the lock analysis can follow; the
    // mutex guards libcurl's shared data, none of ours.
    static void lock(CURL*, curl_lock_data, curl_lock_access, void* user) QUILLPOST_NO_THREAD_SAFETY_ANALYSIS {
        static_cast<ServerSessions*>(user)->mutex_.lock();
    }
    static void unlock(CURL*, curl_lock_data, void* user) QUILLPOST_NO_THREAD_SAFETY_ANALYSIS {
        static_cast<ServerSessions*>(user)->mutex_.unlock();
    }

    CURLSH* share_;
    Mutex mutex_;
};

// The sessions of each server (the URL's host and port, and where a connect-to entry sends the connection) for each
// set of trusted anchors. Kept for the life of the process and never freed: a transfer handle kept idle by any
// client, at any point of the process's end, may still name its server's share.
class SessionRegistry {
  public:
    ServerSessions& of(std::string_view anchors, const ConnectTarget& named, const ConnectTarget& target) {
        std::string key;
        key.reserve(anchors.size() + named.host.size() + target.host.size() + 16);
        key.append(named.host).append(":").append(named.port).append(" ");
        key.append(target.host).append(":").append(target.port).append(" ").append(anchors);
        MutexLock lock(mutex_);
        auto& sessions = servers_[std::move(key)];
        if (!sessions) sessions = std::make_unique<ServerSessions>();
        return *sessions;
    }

  private:
    Mutex mutex_;
    std::map<std::string, std::unique_ptr<ServerSessions>, std::less<>> servers_ QUILLPOST_GUARDED_BY(mutex_);
};

SessionRegistry& session_registry() {
    static auto* registry = new SessionRegistry();
    return *registry;
}

// Marks a server whose answer over TLS came on a connection it closes after answering.
void note_closing_server(CURL* curl, const HttpResponse& response, ServerSessions& server) {
    char* scheme = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_SCHEME, &scheme) != CURLE_OK || scheme == nullptr ||
        !text::iequals_ascii(scheme, "https"))
        return;
    long version = 0;
    (void)curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
    const auto connection = response.header("connection");
    if (version == CURL_HTTP_VERSION_1_0 || (connection && text::iequals_ascii(trim(*connection), "close")))
        server.closes_after_answer.store(true, std::memory_order_relaxed);
}

// Where the requests of one origin go: the URL's own host and port, where the connect-to entries send the
// connection, and the sessions of that server.
struct OriginRoute {
    std::string origin;  // the URL up to its path: scheme, authority
    std::optional<ConnectTarget> named;
    std::optional<ConnectTarget> target;
    ServerSessions* server = nullptr;
    // For a client that signs in by Basic or NTLM and keeps no choice of its own (HttpClientOptions::basic_chosen):
    // this server's challenge chose Basic and the credentials it took were good, so Basic goes with each request's
    // first sending instead of after a refusal.
    mutable std::atomic<bool> basic_chosen{false};
};

// One sending of a request: its answer or failure, and whether a refusal asking for another sign-in scheme was held
// back from the request's sinks so that it can go again.
struct Attempt {
    std::expected<HttpResponse, HttpFailure> result = std::unexpected(HttpFailure{});
    bool refusal_held = false;
};

// The URL up to the first "/", "?" or "#" after its "://", or none for a URL without one or with a byte the URL
// parser refuses anywhere (white space, a control), which is read on its own.
std::optional<std::string_view> origin_of(std::string_view url) {
    for (const char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
    }
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const std::size_t end = url.find_first_of("/?#", scheme_end + 3);
    return url.substr(0, end);
}

}  // namespace

struct HttpClient::State {
    HttpClientOptions options;
    std::unique_ptr<tls::CurlTrust> trust;  // system roots and the extra CA, when there is one
    std::atomic<std::uint64_t> received{0};
    Mutex mutex;
    std::vector<Easy> idle QUILLPOST_GUARDED_BY(mutex);  // handles that keep their connections open between calls
    std::once_flag one_answer_made;
    std::unique_ptr<OneAnswerConnections> one_answer;  // made for the first request that goes that way

    Mutex route_mutex;
    // The route of the origin of the last request: a client's requests mostly go to one server, whose URL need
    // not be parsed again for each, nor its sessions looked up by their trust anchors.
    std::shared_ptr<const OriginRoute> last_route QUILLPOST_GUARDED_BY(route_mutex);

    std::shared_ptr<const OriginRoute> route_of(const std::string& url) {
        const auto origin = origin_of(url);
        if (origin) {
            MutexLock lock(route_mutex);
            if (last_route && last_route->origin == *origin) return last_route;
        }
        auto route = std::make_shared<OriginRoute>();
        route->named = named_target(url);
        if (route->named) route->target = connect_target(*route->named, options.connect_to);
        if (route->named && route->target)
            route->server = &session_registry().of(options.extra_ca_pem, *route->named, *route->target);
        if (origin) {
            route->origin = std::string(*origin);
            MutexLock lock(route_mutex);
            last_route = route;
        }
        return route;
    }

    OneAnswerConnections* one_answer_connections() {
        std::call_once(one_answer_made, [this] { one_answer = std::make_unique<OneAnswerConnections>(*trust); });
        return one_answer->ready() ? one_answer.get() : nullptr;
    }

    Easy take() {
        {
            MutexLock lock(mutex);
            if (!idle.empty()) {
                Easy handle = std::move(idle.back());
                idle.pop_back();
                return handle;
            }
        }
        return Easy(curl_easy_init());
    }

    void give_back(Easy handle) {
        MutexLock lock(mutex);
        if (idle.size() < options.idle_connections) idle.push_back(std::move(handle));
    }

    // One sending of the request on a libcurl handle; `basic_first` sends Basic with it, and `basic_chosen` keeps
    // whether the server chose Basic.
    Attempt perform_on(const HttpRequest& request, const OriginRoute& route, const std::string& checked_host,
                       curl_slist* resolved, bool basic_first, std::atomic<bool>& basic_chosen);
};

HttpClient::HttpClient(HttpClientOptions options) : state_(std::make_unique<State>()) {
    init_curl();
    state_->options = std::move(options);
    std::vector<std::string> extra;
    if (!state_->options.extra_ca_pem.empty()) extra.push_back(state_->options.extra_ca_pem);
    state_->trust = std::make_unique<tls::CurlTrust>(tls::shared_trust_store(extra));
}

HttpClient::~HttpClient() = default;

tls::TlsHandshakes HttpClient::tls_handshakes() const {
    return state_->trust->handshakes();
}

std::uint64_t HttpClient::received_bytes() const {
    return state_->received.load(std::memory_order_relaxed);
}

std::expected<HttpResponse, HttpFailure> HttpClient::perform(const HttpRequest& request) {
    const HttpClientOptions& options = state_->options;
    // The URL is read once for its origin: its own host and port, and where the connect-to entries send its
    // connection.
    const auto route = state_->route_of(request.url);
    const auto& named = route->named;
    const auto& target = route->target;
    // The server's own name, whose addresses the set-up may have checked; none where `connect_to` sends the
    // connection elsewhere, to an address the caller named itself.
    std::string checked_host;
    if (named && target && text::iequals_ascii(named->host, target->host)) checked_host = named->host;
    ServerSessions* server = route->server;
    if (server != nullptr && server->closes_after_answer.load(std::memory_order_relaxed) &&
        !server->answers_only_libcurl_reads.load(std::memory_order_relaxed) &&
        fits_one_answer_connection(request, options)) {
        if (auto* connections = state_->one_answer_connections()) {
            const OneAnswerRoute route{&*named, &*target, &checked_host, &server->tickets};
            auto answer = connections->perform(request, options, route, state_->received);
            if (answer) {
                // A server that keeps its connections again is libcurl's again, whose connections it then reuses.
                if (answer->keeps_connection) server->closes_after_answer.store(false, std::memory_order_relaxed);
                return std::move(answer->response);
            }
            // An answer whose form only libcurl's lenient reading takes: this request (a GET or a REPORT, which
            // may go twice) and every later one go to libcurl.
            if (answer.error().transport_code != CURLE_WEIRD_SERVER_REPLY)
                return std::unexpected(std::move(answer.error()));
            server->answers_only_libcurl_reads.store(true, std::memory_order_relaxed);
        }
    }
    Slist resolved;
    if (options.resolve) {
        if (!target) return std::unexpected(HttpFailure{HttpFailureKind::InvalidRequest, "malformed URL"});
        auto entry = resolve_entry(*target, options);
        if (!entry) return std::unexpected(std::move(entry.error()));
        if (*entry) resolved.reset(curl_slist_append(nullptr, (*entry)->c_str()));
    }
    // A client signing in by Basic or NTLM sends its first request without credentials to learn the server's
    // scheme. Once the server chose Basic, Basic goes with the first sending: a request then reaches the server
    // once, not twice with its body both times. Should the server ask for NTLM after all, the request goes again
    // as at first. NTLM authenticates its connection, which carries no further credentials, so it is left alone.
    std::atomic<bool>& basic_chosen = options.basic_chosen ? *options.basic_chosen : route->basic_chosen;
    bool basic_first = options.auth == HttpAuthScheme::BasicOrNtlm && basic_chosen.load(std::memory_order_relaxed);
    for (;;) {
        auto answer = state_->perform_on(request, *route, checked_host, resolved.get(), basic_first, basic_chosen);
        if (!basic_first || !answer.refusal_held) return std::move(answer.result);
        basic_chosen.store(false, std::memory_order_relaxed);
        basic_first = false;
    }
}

Attempt HttpClient::State::perform_on(const HttpRequest& request, const OriginRoute& route,
                                      const std::string& checked_host, curl_slist* resolved, bool basic_first,
                                      std::atomic<bool>& basic_chosen) {
    ServerSessions* server = route.server;
    Attempt attempt;
    Easy handle = take();
    if (!handle) {
        attempt.result = std::unexpected(HttpFailure{HttpFailureKind::Network, "no transfer handle"});
        return attempt;
    }
    CURL* curl = handle.get();
    // A reset keeps the handle's open connections and TLS sessions; everything else is set again below.
    curl_easy_reset(curl);

    Transfer transfer;
    transfer.request = &request;
    transfer.received = &received;
    transfer.curl = curl;
    transfer.basic_sent_first = basic_first;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    (void)guard_sockets(curl);
    if (!checked_host.empty()) curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &checked_host);
    CURLSH* sessions = server != nullptr ? server->get() : nullptr;
    if (request.at_most_once) curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, options.allow_plain_http ? "http,https" : "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        curl, CURLOPT_HTTP_VERSION,
        options.http2 ? static_cast<long>(CURL_HTTP_VERSION_2TLS) : static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, static_cast<long>(std::max<std::size_t>(options.idle_connections, 1)));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
    if (request.limits.total.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total.count()));
    }
    if (request.limits.idle.count() > 0) {
        // libcurl counts the idle time in whole seconds; round up so the limit is never shorter than asked.
        const long seconds = static_cast<long>((request.limits.idle.count() + 999) / 1000);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.limits.max_response_bytes));

    (void)trust->install(curl, server != nullptr ? &server->tickets : nullptr);
    curl_easy_setopt(curl, CURLOPT_SHARE, sessions);

    switch (options.auth) {
        case HttpAuthScheme::None:
            break;
        case HttpAuthScheme::Basic:
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            break;
        case HttpAuthScheme::Ntlm:
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NTLM));
            break;
        case HttpAuthScheme::BasicOrNtlm:
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH,
                             static_cast<long>(basic_first ? CURLAUTH_BASIC : CURLAUTH_BASIC | CURLAUTH_NTLM));
            break;
    }
    if (options.auth != HttpAuthScheme::None) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, options.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, options.password.c_str());
    }

    Slist connect_to;
    for (const auto& entry : options.connect_to) {
        curl_slist* next = curl_slist_append(connect_to.get(), entry.c_str());
        (void)connect_to.release();
        connect_to.reset(next);
    }
    if (connect_to) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to.get());
    if (resolved) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolved);
    if (options.resolve) {
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    } else if (!options.no_proxy.empty()) {
        curl_easy_setopt(curl, CURLOPT_NOPROXY, options.no_proxy.c_str());
    }

    Slist headers;
    auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        (void)headers.release();
        headers.reset(next);
    };
    for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
    // No "Expect: 100-continue" round before large bodies: servers answer the body itself.
    add_header("Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    const std::string_view body = request.borrowed_body.value_or(std::string_view(request.body));
    if (!body.empty() || request.method == "POST" || request.method == "PUT") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    }

    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK && server != nullptr) note_closing_server(curl, transfer.response, *server);
    // The request's buffers must not outlive this call inside the handle that goes back to the pool.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(curl, CURLOPT_RESOLVE, nullptr);
    give_back(std::move(handle));

    const int transport_code = static_cast<int>(code);
    attempt.refusal_held = transfer.refusal_held && code == CURLE_OK;
    if (transfer.too_large) {
        attempt.result =
            std::unexpected(HttpFailure{HttpFailureKind::TooLarge, "answer over the limit", transport_code});
    } else if (transfer.sink_refused) {
        attempt.result = std::unexpected(HttpFailure{HttpFailureKind::Aborted, "body refused", transport_code});
    } else if (code != CURLE_OK) {
        attempt.result = std::unexpected(transfer_failure(code, static_cast<int>(status)));
    } else {
        if (options.auth == HttpAuthScheme::BasicOrNtlm) {
            // Basic is what libcurl chose when the server offered it and not NTLM; a refusal of the credentials
            // sent at once leaves the next request to learn the scheme again.
            if (status == 401) {
                basic_chosen.store(false, std::memory_order_relaxed);
            } else if (!basic_first && (transfer.offered & kOffersBasic) != 0 &&
                       (transfer.offered & kOffersNtlm) == 0) {
                basic_chosen.store(true, std::memory_order_relaxed);
            }
        }
        transfer.response.status = static_cast<int>(status);
        attempt.result = std::move(transfer.response);
    }
    return attempt;
}

bool guard_sockets(CURL* handle) {
    return curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_socket) == CURLE_OK;
}

HttpFailure transfer_failure(CURLcode code, int status) {
    return HttpFailure{kind_of(code), curl_easy_strerror(code), static_cast<int>(code), status};
}

}  // namespace quillpost::contracts::http
