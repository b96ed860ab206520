#pragma once
// HTTPS requests over libcurl for the providers and downloads. One client per account (or per download): the
// connections it opened are kept between calls, so a provider that calls again reuses them. The client never follows
// a redirect itself: each caller has its own redirect rule and applies it to the `location` header of a 3xx answer.
// Every request carries its own limits; a failure says which limit or which stage failed, never in user words (the
// caller maps it to its own error and text).
//
// Thread-safety: `perform` may be called from several threads at once; each call runs on the calling thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillpost/contracts/host_lookup.hpp"
#include "quillpost/contracts/tls/trust_store.hpp"

namespace quillpost::contracts::http {

using Header = std::pair<std::string, std::string>;

enum class HttpFailureKind {
    InvalidRequest,  // a URL or scheme the client does not send (plain http unless allowed, a malformed URL)
    Resolve,         // the host name did not resolve
    Connect,         // no connection to any address
    Tls,             // handshake or certificate failure: never worth a silent retry
    TimedOut,        // the connect, idle or total limit ran out
    TooLarge,        // the answer's body went past `max_response_bytes`
    Cancelled,       // the request's cancel flag was raised
    Aborted,         // the body sink refused more bytes
    Network,         // anything else on the way (reset, truncated answer, protocol error)
};

struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::Network;
    std::string detail;  // libcurl's own description, for logs only
    int transport_code = 0;  // libcurl's result code, for a caller whose texts name it; 0 when libcurl did not fail
    int status = 0;          // the answer's status when its head came before the failure (a body cut off); else 0
};

struct HttpLimits {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds total{0};  // the whole exchange; zero: no limit
    std::chrono::milliseconds idle{0};   // no byte moving for this long ends the transfer; zero: no limit
    std::uint64_t max_response_bytes = 4u << 20;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::string body;  // sent as is (with Content-Length) when not empty, or always for POST and PUT
    // Sent instead of `body` when set, without a copy: for large uploads. The caller keeps the bytes alive and
    // unchanged until the send returns.
    std::optional<std::string_view> borrowed_body;
    HttpLimits limits;
    // When set, the body's bytes are handed here as they arrive (within the limit) instead of being kept in the
    // response; answering false ends the transfer with `Aborted`.
    std::function<bool(std::string_view)> body_sink;
    // When set, called once with the final answer's status and headers (names in lower case) before its first body
    // byte is taken, so a streaming caller can check them before it stores anything; answering false ends the
    // transfer with `Aborted`. Not called for an answer without a body.
    std::function<bool(int, const std::vector<Header>&)> head_sink;
    // With `head_sink`: call it as soon as the final answer's headers are complete, whether or not a body byte
    // follows (a stream whose first byte may come long after its head). Answers of the 1xx kind are passed over.
    bool head_before_body = false;
    // Read while the transfer runs; raising it from another thread ends the request with `Cancelled`.
    const std::atomic<bool>* cancelled = nullptr;
    // The request must reach the server at most once (a POST that creates something). It goes out on a connection of
    // its own: libcurl sends a request again by itself, on a new connection, when a kept connection closes before
    // the answer's first line is complete, and that line may have been lost after the server had carried it out.
    bool at_most_once = false;
};

struct HttpResponse {
    int status = 0;
    std::vector<Header>
        headers;       // of the final answer only (not of a 100 or an authentication round), names in lower case
    std::string body;  // empty when the request had a body sink

    // The first value of a header, by its lower-case name.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view lower_name) const;
    [[nodiscard]] std::vector<std::string_view> header_values(std::string_view lower_name) const;
};

// BasicOrNtlm: the scheme the server's challenge offers, NTLM before Basic (a first request goes without
// credentials to learn it; once the server chose Basic and took the credentials, later requests to it carry Basic
// from their first sending, and one refused for it by a challenge offering NTLM goes again as the first did). NTLM
// authenticates the connection, so its handshake needs HTTP/1.1.
enum class HttpAuthScheme { None, Basic, Ntlm, BasicOrNtlm };

struct HttpClientOptions {
    HttpAuthScheme auth = HttpAuthScheme::None;
    std::string user;
    std::string password;  // never logged; kept only in this object
    // A certificate authority trusted besides the system's roots. Only code sets it (the tests' CA); no setting of
    // the user's reaches it.
    std::string extra_ca_pem;
    bool allow_plain_http = false;
    bool http2 = true;
    std::size_t idle_connections = 2;  // connections kept open between calls
    std::string user_agent = "Quillpost";
    // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries: the tests' way to reach a named host on loopback.
    std::vector<std::string> connect_to;
    // When set, the host each request connects to (after `connect_to`) is looked up here and never by the system's
    // resolver; a name it does not answer fails with `Resolve` before any connection. Requests then bypass any
    // proxy the environment names, whose own name would go to the system's resolver.
    HostLookup resolve;
    // With BasicOrNtlm: where the server's choice of Basic is kept, shared by clients that all speak to the one
    // server (an account's client, the one that replaces it after a failed transfer, a stream's own), so that each
    // knows it from its first request. None: each client keeps it for the origin it last spoke to.
    std::shared_ptr<std::atomic<bool>> basic_chosen;
    // Hosts reached directly even when the environment names a proxy (libcurl's no-proxy list; "*" for all): a
    // client for a server on loopback sets "127.0.0.1" so no proxy ever sees what it sends.
    std::string no_proxy;
};

class HttpClient {
  public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    [[nodiscard]] std::expected<HttpResponse, HttpFailure> perform(const HttpRequest& request);

    // Bytes received so far by every request of this client (headers and bodies): a caller watching a slow answer
    // can tell a silent server from a slow one.
    [[nodiscard]] std::uint64_t received_bytes() const;

    // The TLS handshakes of this client's connections so far, and how many resumed an earlier session (the clients
    // of this process that trust the same anchors share their sessions with each server, so a new connection to a
    // server the process spoke to resumes where the server lets it).
    [[nodiscard]] tls::TlsHandshakes tls_handshakes() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quillpost::contracts::http
