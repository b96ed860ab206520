#pragma once
// The one road of every request the Gmail provider sends to Google: the URL from path segments and query pairs, the
// pacing of Gmail requests against the account's quota, the bearer token with one retry of a GET after a 401, the
// body caps, the received-bytes counter, and the mapping of every failure to one ProviderError.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/provider/request_urgency.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/gmail/gmail_provider.hpp"
#include "google_api.hpp"

namespace quillpost::contracts::http {
class HttpClient;
}

namespace quillpost::gmail {

inline constexpr std::chrono::milliseconds kGooglePacePerUnit{25};
inline constexpr std::uint64_t kGmailBodyLimit = 67108864;
inline constexpr std::uint64_t kGoogleBodyLimit = 8388608;
inline constexpr std::size_t kGoogleErrorBodyLimit = 16384;
inline constexpr std::size_t kGoogleMaxSegmentBytes = 4096;
inline constexpr std::chrono::seconds kGoogleDefaultRetryAfter{30};
inline constexpr std::chrono::seconds kGoogleMaxRetryAfter{3600};
inline constexpr std::chrono::seconds kGoogleRateLimitDelay{60};

using GooglePath = std::vector<std::string>;
using GoogleQuery = std::vector<std::pair<std::string, std::string>>;

// Paces the Gmail requests of one account: each request passes no earlier than the instant the one before it
// reserved (its quota cost x 25 ms after it passed), so the account stays within its per-user quota whatever waits.
// Of the requests waiting, the most urgent passes first (the user's changes and their checks, then the
// synchronisation's listing, then background downloads), each kind in arrival order: a user's change never queues
// behind the bodies downloaded for offline use, and those go on once nothing more urgent waits.
class GooglePacingGate {
  public:
    explicit GooglePacingGate(PacingClock& clock);

    // Waits for this request's turn and for the reserved instant, then reserves `cost` units from now; answers the
    // instant it passed. None when cancelled first (nothing is reserved, and the requests behind this one move up).
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> pass(std::uint64_t cost,
                                                                            contracts::RequestUrgency urgency,
                                                                            const contracts::CancelToken& cancel);
    // With the urgency the calling thread's requests are marked with.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> pass(std::uint64_t cost,
                                                                            const contracts::CancelToken& cancel) {
        return pass(cost, contracts::current_request_urgency(), cancel);
    }
    // No request passes before now + delay; the instant never moves back. Requests already past are not affected.
    void defer(std::chrono::nanoseconds delay);
    // The requests at the gate now: those waiting for their turn, and the one waiting for its reserved instant.
    [[nodiscard]] std::uint64_t waiting() const;

    [[nodiscard]] PacingClock& clock() const noexcept { return clock_; }

  private:
    // Urgency first, then arrival: the first key is the request whose turn it is.
    using Place = std::pair<std::uint8_t, std::uint64_t>;

    PacingClock& clock_;
    mutable contracts::Mutex mutex_;
    std::condition_variable turn_changed_;
    std::uint64_t next_ticket_ QUILLPOST_GUARDED_BY(mutex_) = 0;
    std::set<Place> queue_ QUILLPOST_GUARDED_BY(mutex_);
    std::chrono::steady_clock::time_point not_before_ QUILLPOST_GUARDED_BY(mutex_);
};

// One per Gmail account, shared by every concurrent operation of its provider.
class GoogleTransport {
  public:
    // `Protocol` "Could not initialize Google HTTPS" when the HTTP client cannot be built.
    [[nodiscard]] static contracts::ProviderResult<std::shared_ptr<GoogleTransport>> create(
        std::shared_ptr<OAuthTokenSource> tokens, GoogleTransportOptions options = {});
    ~GoogleTransport();
    GoogleTransport(const GoogleTransport&) = delete;
    GoogleTransport& operator=(const GoogleTransport&) = delete;

    [[nodiscard]] contracts::http::HttpClient& http() const noexcept { return *http_; }
    [[nodiscard]] OAuthTokenSource& tokens() const noexcept { return *tokens_; }
    [[nodiscard]] GooglePacingGate& gate() noexcept { return gate_; }
    [[nodiscard]] const GoogleEndpoints& endpoints() const noexcept { return options_.endpoints; }
    [[nodiscard]] const contracts::Clock& wall_clock() const noexcept {
        return options_.wall_clock != nullptr ? *options_.wall_clock : contracts::system_clock();
    }
    // Bytes of successful answer bodies received since the transport was built.
    [[nodiscard]] std::uint64_t received_bytes() const noexcept { return received_bytes_.load(); }
    void count_received(std::uint64_t bytes) noexcept { received_bytes_.fetch_add(bytes); }

  private:
    GoogleTransport(std::shared_ptr<OAuthTokenSource> tokens, GoogleTransportOptions options,
                    std::unique_ptr<contracts::http::HttpClient> http);

    GoogleTransportOptions options_;
    std::shared_ptr<OAuthTokenSource> tokens_;
    std::unique_ptr<contracts::http::HttpClient> http_;
    GooglePacingGate gate_;
    std::atomic<std::uint64_t> received_bytes_{0};
};

struct GoogleRequest {
    GoogleApi api = GoogleApi::Gmail;
    std::string method = "GET";
    GooglePath path;
    GoogleQuery query;
    std::optional<contracts::JsonValue> body;
    std::optional<std::string> if_match;
    // On the pacing clock: a request still held back then (at the gate, or for its token) is not sent at all, and
    // answers `Network`. A write guarded by a pending marker uses it to bound how long its attempt can be under way.
    std::optional<std::chrono::steady_clock::time_point> send_by;
    // A refusal of the request (400, 409, 412) is Protocol in the server's own words (its error's "message"),
    // for a change the user asked for whose refusal is shown as it stands (a label's name taken, say); without
    // words it keeps its usual error.
    bool refused_in_server_words = false;
    // A 400 refusal is Protocol in the server's own words where it gives some, as it is Protocol without them; a 409
    // or 412 stays a Conflict. For a change shared by callers that decide by the kind (a label change the flag
    // replay reads as a changed reference on a Conflict, a move the user sees refused).
    bool rejected_in_server_words = false;
};

// The answer's JSON (null for an empty body), or the one ProviderError that stands for the failure.
[[nodiscard]] contracts::ProviderResult<contracts::JsonValue> google_send_request(GoogleTransport& transport,
                                                                                  const GoogleRequest& request,
                                                                                  const contracts::CancelToken& cancel);

// The request URL below the API's base address on `endpoints`. Pure.
[[nodiscard]] contracts::ProviderResult<std::string> google_build_url(const GoogleEndpoints& endpoints, GoogleApi api,
                                                                      const GooglePath& path, const GoogleQuery& query);

// The Gmail quota units one request costs.
[[nodiscard]] std::uint64_t google_request_cost(std::string_view method, const GooglePath& path) noexcept;

void google_defer_requests(GoogleTransport& transport, std::chrono::nanoseconds delay);

// Over the items of "error"."errors" of a Google error body.
[[nodiscard]] bool google_reason_is_rate_limit(const contracts::JsonValue::Array& errors) noexcept;
[[nodiscard]] bool google_reason_is_access_not_configured(const contracts::JsonValue::Array& errors) noexcept;

[[nodiscard]] contracts::ProviderResult<void> google_renew_token(GoogleTransport& transport,
                                                                 const contracts::CancelToken& cancel);

// The delay a "Retry-After" value asks for: whole seconds (one leading "+" allowed), 0 read as 1, at most 3600;
// 30 seconds when absent or not such a number.
[[nodiscard]] std::chrono::seconds google_retry_after(std::optional<std::string_view> value) noexcept;

}  // namespace quillpost::gmail
