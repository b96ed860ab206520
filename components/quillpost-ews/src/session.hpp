#pragma once
// The transport of one Exchange account: its endpoint, credentials and one HTTP connection kept between requests
// (connection reuse and NTLM, which authenticates the connection, carry over), and the one exchange that moves a
// SOAP request and brings back its answer or the error that says why not.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/host_lookup.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "xml.hpp"

namespace quillpost::ews {

inline constexpr std::uint64_t kMaxResponseBytes = 134'217'728;  // 128 MiB; exactly this much is accepted
inline constexpr std::chrono::milliseconds kConnectTimeout{15'000};
inline constexpr std::chrono::milliseconds kExchangeTimeout{45'000};
inline constexpr std::chrono::seconds kDefaultRetryAfter{30};
// Of a streamed request's answer other than 200, only this much is read for its error.
inline constexpr std::uint64_t kMaxRefusedStreamBytes = 65'536;

// Waits between attempts; returns early when the token is raised.
using Pause = std::function<void(std::chrono::milliseconds, const contracts::CancelToken&)>;

struct EwsTransportOptions {
    // A certificate authority trusted besides the system's roots: the tests' own, set only by code.
    std::string extra_ca_pem;
    // For HTTP-date Retry-After values and the push stream's silence; the system clock when null.
    const contracts::Clock* clock = nullptr;
    Pause pause;                              // a real wait when empty
    // Where the connections really go, set only by code as the CA (EwsProviderOptions).
    std::vector<std::string> connect_to;
    contracts::HostLookup resolve;
};

// Copies share the connection and the received-bytes counter: exchanges of one account run one at a time.
class EwsSession {
  public:
    [[nodiscard]] const std::string& url() const noexcept { return url_; }
    [[nodiscard]] const std::string& host() const noexcept { return host_; }
    [[nodiscard]] std::uint64_t received_bytes() const noexcept;
    [[nodiscard]] const EwsTransportOptions& options() const noexcept;

    // One POST of the request document; blocking, at most 45 s.
    [[nodiscard]] std::expected<std::string, contracts::ProviderError> post(std::string_view envelope,
                                                                            const contracts::CancelToken& cancel) const;

    // One POST whose 200 answer is handed to `sink` as it arrives (false from it ends the transfer), on a
    // connection of its own so that the account's other exchanges go on meanwhile; blocking, at most `lifetime`,
    // or until `stop` is raised. Success once the answer ended, was refused by the sink or was stopped; an answer
    // of another status is its error, as for post().
    [[nodiscard]] std::expected<void, contracts::ProviderError> post_streaming(
        std::string_view envelope, std::function<bool(std::string_view)> sink, std::chrono::milliseconds lifetime,
        const std::atomic<bool>& stop) const;

  private:
    friend std::expected<EwsSession, contracts::ProviderError> ews_session_new(std::string_view, std::string,
                                                                               std::string, EwsTransportOptions);
    struct Shared;
    std::string url_;
    std::string host_;
    std::shared_ptr<Shared> shared_;
};

// Checks the endpoint (an https URL with the path /EWS/Exchange.asmx, no credentials, query or fragment) and the
// credentials, and builds the session.
[[nodiscard]] std::expected<EwsSession, contracts::ProviderError> ews_session_new(std::string_view url,
                                                                                  std::string username,
                                                                                  std::string password,
                                                                                  EwsTransportOptions options);

// The error a failed transfer shows, by libcurl's result code.
[[nodiscard]] contracts::ProviderError ews_transport_error(int transport_code);

// The exchange with its retries: a request that only reads is tried again after a network failure, 250 ms after
// the first attempt and 500 ms after the second; every other request is sent once.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> ews_soap_call(const EwsSession& session,
                                                                                 std::string_view envelope,
                                                                                 const contracts::CancelToken& cancel);

// Whether the request only reads, so that a failed attempt may be repeated: decided by its operation element.
[[nodiscard]] bool ews_request_is_retryable(std::string_view envelope);

// The body wrapped in the envelope, sent, and its one "{operation}ResponseMessage" checked.
[[nodiscard]] std::expected<EwsElement, contracts::ProviderError> ews_call(const EwsSession& session,
                                                                           std::string_view operation,
                                                                           std::string_view body,
                                                                           const contracts::CancelToken& cancel);

}  // namespace quillpost::ews
