#pragma once
// The HTTPS transport of a JMAP account: its client (TLS trust, time limits, two idle connections per host, no
// redirects), the Authorization header, the one-call API request with its strict answer matching, the retries of
// reads, the bounded reading of answers and the download of a message. Every failure is a ProviderError: HTTP
// statuses and transport failures map as jmap_status_error and map_http_error say.
//
// All operations block the calling thread (providers run on the blocking pool) and honour the cancellation token
// between attempts and during a transfer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/support/message_bytes.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/jmap/session.hpp"

namespace quillpost::jmap {

// Byte limits of the transport.
inline constexpr std::uint64_t kMaxJsonBytes = 4194304;        // a JSON answer, and the largest request sent
inline constexpr std::uint64_t kMaxDownloadBytes = 104857600;  // a downloaded message

// The call id of the one method call of every request.
inline constexpr std::string_view kCallId = "qp0";

// How the client of a JMAP account (or of one discovery) is built and paced. The defaults are the product's; only
// code sets the others (tests give their CA, loopback host names, short pauses): no user setting reaches them.
struct JmapHttpOptions {
    // Certificate authorities trusted beside the built-in roots, as PEM texts.
    std::vector<std::string> extra_trust_anchors_pem;
    // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT": reach a named host elsewhere (tests: on loopback).
    std::vector<std::string> connect_to;
    // Resolves host names instead of the system's resolver when set (tests: their own DNS server).
    contracts::HostLookup resolve;
    std::chrono::milliseconds connect_limit{10'000};
    std::chrono::milliseconds request_limit{45'000};  // per attempt, connecting included
    // The waits before the second and third attempt of a read.
    std::vector<std::chrono::milliseconds> retry_delays{std::chrono::milliseconds(250), std::chrono::milliseconds(750)};
    // Reads the wall clock for Retry-After dates, and the monotonic time of a discovery's overall limit and of a
    // push stream's silence; the system clock when null. Must outlive the client.
    const contracts::Clock* clock = nullptr;
    // Told the name of every method call about to be sent (once however often it is retried): tests count what an
    // operation costs on a real server this way. Called on the operation's thread.
    std::function<void(std::string_view method)> on_method_call;
};

// One account's HTTP client; every copy of a connection shares it and its kept connections. Thread-safe.
class JmapHttp {
  public:
    JmapHttp(std::unique_ptr<contracts::http::HttpClient> client, JmapHttpOptions options);

    [[nodiscard]] contracts::http::HttpClient& client() const noexcept { return *client_; }
    [[nodiscard]] const JmapHttpOptions& options() const noexcept { return options_; }
    [[nodiscard]] contracts::DateTime now() const;

  private:
    std::unique_ptr<contracts::http::HttpClient> client_;
    JmapHttpOptions options_;
};

[[nodiscard]] contracts::ProviderResult<std::shared_ptr<JmapHttp>> build_jmap_http_client(
    const JmapHttpOptions& options = {});

// The connected state of a JMAP account: read-only once built, shared by every operation that took it.
struct JmapConnection {
    JmapSession session;
    contracts::Credentials credentials;
    std::shared_ptr<JmapHttp> http;
};

// None, an empty or control-holding token, or a user name that is empty, holds ":" or a control character, or an
// empty password: Auth SignInRequired.
[[nodiscard]] contracts::ProviderResult<void> check_jmap_credentials(const contracts::Credentials& credentials);

// Adds the Authorization header of the credentials (none for None). A value that a header cannot carry is not
// added; the request is marked so that sending it fails as any refused request does.
void authorize_request(contracts::http::HttpRequest& request, const contracts::Credentials& credentials);

// The last "/"-separated part of the name is "get", "query", "changes" or "queryChanges".
[[nodiscard]] bool is_read_only_jmap_method(std::string_view method) noexcept;
[[nodiscard]] bool is_tls_failure(const contracts::http::HttpFailure& failure) noexcept;

// The error of a non-2xx answer from `url`, or none. `now` dates the Retry-After of a throttling answer.
[[nodiscard]] std::optional<contracts::ProviderError> jmap_status_error(const contracts::http::HttpResponse& response,
                                                                        const contracts::Url& url,
                                                                        const contracts::DateTime& now);
// A transport failure as Network with one of four texts: time-out, TLS, connect, anything else.
[[nodiscard]] contracts::ProviderError map_http_error(const contracts::http::HttpFailure& failure);

// One attempt; a transport failure becomes its Network error.
[[nodiscard]] contracts::ProviderResult<contracts::http::HttpResponse> jmap_send_once(
    const JmapHttp& http, const contracts::http::HttpRequest& request, const contracts::CancelToken& cancel);
// Up to three attempts while transport failures other than TLS ones last; any HTTP answer is the result.
[[nodiscard]] contracts::ProviderResult<contracts::http::HttpResponse> jmap_send_with_retries(
    const JmapHttp& http, const contracts::http::HttpRequest& request, const contracts::CancelToken& cancel);

// The body of a 2xx answer from `url` within `limit` bytes; else the status error or TooLarge with the limit.
[[nodiscard]] contracts::ProviderResult<std::string> read_limited_body(contracts::http::HttpResponse&& response,
                                                                       const contracts::Url& url, std::uint64_t limit,
                                                                       const contracts::DateTime& now);
// Exactly one JSON value (white space around it allowed), else Protocol "Server returned invalid JSON".
[[nodiscard]] contracts::ProviderResult<contracts::JsonValue> parse_json_body(std::string_view body);
// read_limited_body within kMaxJsonBytes, then parse_json_body.
[[nodiscard]] contracts::ProviderResult<contracts::JsonValue> read_json_response(
    contracts::http::HttpResponse&& response, const contracts::Url& url, const contracts::DateTime& now);

// The request text: members in ascending byte order, no white space. Writing it cannot fail.
[[nodiscard]] std::string encode_jmap_request(std::string_view method, const contracts::JsonValue& arguments,
                                              const std::vector<std::string_view>& using_capabilities);

// One method call for `account_id`; the arguments object of the one answer that matches it.
[[nodiscard]] contracts::ProviderResult<contracts::JsonValue> jmap_api_call(
    const JmapConnection& connection, std::string_view account_id, std::string_view method,
    contracts::JsonValue arguments, const std::vector<std::string_view>& extra_capabilities,
    const contracts::CancelToken& cancel);

// The raw message of a blob; `expected_size` is the size the server gave for it.
[[nodiscard]] contracts::ProviderResult<std::string> jmap_download_message(const JmapConnection& connection,
                                                                           std::string_view account_id,
                                                                           std::string_view blob_id,
                                                                           std::optional<std::uint64_t> expected_size,
                                                                           const contracts::CancelToken& cancel);

// Uploads a raw message ("message/rfc822") to `account_id`; the blob id of an answer for that account and of
// exactly the message's size (else Protocol "Upload response does not match the message or account" or "Upload
// returned no blob ID"). Sent once: a repeated upload only leaves another unreferenced blob.
[[nodiscard]] contracts::ProviderResult<std::string> jmap_upload_message(const JmapConnection& connection,
                                                                         std::string_view account_id,
                                                                         const contracts::MessageBytes& message,
                                                                         const contracts::CancelToken& cancel);

}  // namespace quillpost::jmap
