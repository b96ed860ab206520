#pragma once
// Requests to a server that closes its connection after every answer (an HTTP/1.0 server), on connections made
// without libcurl. libcurl makes a new TLS context for every connection, and with it parses the system's TLS
// configuration, loads the providers' ciphers and groups and builds a certificate store anew: against such a
// server that is paid on every request, more than the resumed handshake itself. Here one context serves every
// connection of a client; each connection verifies the server as libcurl's do (the same trust, with the system's
// configuration, TLS 1.2 at least, the host name or address checked), resumes the server's latest session, counts
// its handshake, opens its socket under the same guard, and keeps the request's limits and cancellation.
//
// Only what such a server is asked most goes here: a GET or a REPORT over HTTPS, without a body sink or head sink,
// with no authentication of libcurl's or Basic, and with no proxy in the way. Everything else stays with libcurl.
//
// Thread-safety: `perform` may be called from several threads at once.

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/tls/curl_trust.hpp"

namespace quillpost::contracts::http {

// A host and port as a connection names them; an IPv6 literal keeps its brackets.
struct ConnectTarget {
    std::string host;
    std::string port;
};

// The host without the brackets of an IPv6 literal.
inline std::string_view unbracketed(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// A header value without the spaces and tabs around it.
inline std::string_view trim(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return value;
}

// Whether `request` may go on such a connection under `options`.
[[nodiscard]] bool fits_one_answer_connection(const HttpRequest& request, const HttpClientOptions& options);

struct OneAnswerRoute {
    const ConnectTarget* named = nullptr;       // the URL's own host and port
    const ConnectTarget* target = nullptr;      // where the connection goes (after the connect-to entries)
    const std::string* checked_host = nullptr;  // the name whose addresses the socket guard checks; empty: none
    tls::ServerTickets* tickets = nullptr;      // the server's sessions
};

struct OneAnswer {
    HttpResponse response;
    // The server answered in a way that keeps its connection open (HTTP/1.1 without "Connection: close").
    bool keeps_connection = false;
};

class OneAnswerConnections {
  public:
    explicit OneAnswerConnections(const tls::CurlTrust& trust);
    OneAnswerConnections(const OneAnswerConnections&) = delete;
    OneAnswerConnections& operator=(const OneAnswerConnections&) = delete;

    // False when the context could not be made: the requests then stay with libcurl.
    [[nodiscard]] bool ready() const;

    [[nodiscard]] std::expected<OneAnswer, HttpFailure> perform(const HttpRequest& request,
                                                                const HttpClientOptions& options,
                                                                const OneAnswerRoute& route,
                                                                std::atomic<std::uint64_t>& received);

  private:
    // How long a name the system's resolver answered is kept: libcurl's own time.
    static constexpr std::chrono::seconds kKeptNameLife{60};
    struct KeptName {
        std::vector<std::string> addresses;
        std::chrono::steady_clock::time_point until;
    };

    // The addresses of the target's host by the system's resolver, kept for a while: a server that closes every
    // connection is connected to for every request.
    [[nodiscard]] std::optional<std::vector<std::string>> system_lookup(const ConnectTarget& target);

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
    Mutex names_mutex_;
    std::map<std::string, KeptName, std::less<>> names_ QUILLPOST_GUARDED_BY(names_mutex_);
};

}  // namespace quillpost::contracts::http
