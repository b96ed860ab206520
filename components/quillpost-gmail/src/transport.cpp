/*
 * Sends one Google API request and turns whatever comes back into a JSON value or a ProviderError.
 * google_send_request builds the URL, waits its turn at the pacing gate if the call goes to Gmail,
 * fetches a token, lets transport_exchange do the HTTP work and then maps the status. The gate is
 * shared by all requests of one GoogleTransport: each passing request pushes back the instant at
 * which the next may leave, and a throttled Gmail answer pushes it back further. Calendar, People
 * and Tasks requests neither wait at the gate nor defer it.
 */
#include "transport.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stop_token>

#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/stoppable_sleep.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/texts.hpp"
#include "texts.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;
namespace http = contracts::http;

constexpr std::chrono::seconds kTransportConnectTimeout{10};
constexpr std::chrono::seconds kTransportTotalTimeout{60};

// The process's monotonic time, read through the process clock, and a real wait on it.
class SystemPacingClock final : public PacingClock {
  public:
    std::chrono::steady_clock::time_point now() const override { return contracts::system_clock().steady_now(); }
    bool sleep_until(std::chrono::steady_clock::time_point deadline, const contracts::CancelToken& cancel) override {
        return contracts::stoppable_sleep_until(deadline, cancel);
    }
};

ProviderError transport_protocol(contracts::Text text) {
    return ProviderError::Protocol{text};
}
ProviderError transport_not_completed() {
    return ProviderError::Network{texts::kRequestNotCompleted};
}

// The bounds of every answer Google sends: a listing of five hundred entries holds some tens of thousands of values,
// a message in its raw form is one value.
constexpr contracts::json::JsonLimits kGoogleJsonLimits{};

constexpr char kTransportHex[] = "0123456789ABCDEF";

// Takes an unsigned char because a negative char would index outside the digit table after the
// shift. The byte 0xC3 gives "%C3".
void transport_percent(std::string& out, unsigned char c) {
    out.push_back('%');
    out.push_back(kTransportHex[c >> 4U]);
    out.push_back(kTransportHex[c & 0x0FU]);
}

// WHATWG's path-segment percent-encode set: controls, space, non-ASCII, and " # < > ? ` { } / %.
void transport_encode_segment(std::string& out, std::string_view segment) {
    // "%" is in the set, so text that is already encoded is encoded again: "%2F" becomes "%252F".
    // Callers must therefore pass raw identifiers. A raw "a/b c" becomes "a%2Fb%20c" and stays one
    // segment.
    static constexpr std::string_view kEncoded = "\"#<>?`{}/%";
    for (const char ch : segment) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20U || c >= 0x7FU || kEncoded.find(ch) != std::string_view::npos) {
            transport_percent(out, c);
        } else {
            out.push_back(ch);
        }
    }
}

// application/x-www-form-urlencoded.
void transport_encode_form(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Unlike in a path segment, a "+" has to be escaped here, because a form reads a bare "+"
        // as a space. "a+b c" becomes "a%2Bb+c".
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || ch == '*' || ch == '-' ||
            ch == '.' || ch == '_') {
            out.push_back(ch);
        } else if (ch == ' ') {
            out.push_back('+');
        } else {
            transport_percent(out, c);
        }
    }
}

std::string_view transport_origin(const GoogleEndpoints& endpoints, GoogleApi api) {
    switch (api) {
        case GoogleApi::Gmail:
            return endpoints.gmail;
        case GoogleApi::Calendar:
            return endpoints.calendar;
        case GoogleApi::People:
            return endpoints.people;
        case GoogleApi::Tasks:
            return endpoints.tasks;
    }
    // Reached only for a value outside the enumeration. The empty origin then fails
    // transport_origin_parses, so no request goes out.
    return {};
}

// "https://host[:port]" with nothing after the authority.
bool transport_origin_parses(std::string_view origin) {
    constexpr std::string_view kScheme = "https://";
    if (!origin.starts_with(kScheme) || origin.size() == kScheme.size()) return false;
    const auto authority = origin.substr(kScheme.size());
    // A "/", "?" or "#" would start a path, query or fragment before the API's base path is
    // appended, and an "@" would turn the text before it into user information and change the
    // host.
    return std::none_of(authority.begin(), authority.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c <= 0x20U || c >= 0x7FU || ch == '/' || ch == '?' || ch == '#' || ch == '@' || ch == '\\';
    });
}

// Refuses control characters other than tab. A carriage return or line feed inside a token or
// entity tag would end the header and start another. Bytes from 0x80 up are let through.
bool transport_header_value(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20U && c != '\t') || c == 0x7FU;
    });
}

// True as soon as one entry carries one of the reasons. Entries without a string "reason" are
// passed over, and an empty list gives false.
bool transport_reason_is(const JsonValue::Array& errors, std::initializer_list<std::string_view> reasons) {
    return std::any_of(errors.begin(), errors.end(), [&](const JsonValue& item) {
        const auto* reason = item.find("reason");
        if (item.if_object() == nullptr || reason == nullptr || reason->if_string() == nullptr) return false;
        return std::find(reasons.begin(), reasons.end(), *reason->if_string()) != reasons.end();
    });
}

// What one exchange gave: a status and what was kept of its body, or why none came.
struct TransportAnswer {
    int status = 0;
    std::optional<std::string> retry_after;
    std::string body;
    bool over_limit = false;       // a success body (or its declared length) went past the limit
    bool error_body_over = false;  // a 403 body (or a refusal read for its words) went past 16384 bytes
};

// NotSent means that no response head was seen, which includes a request that may have reached
// Google before the connection failed. Incomplete means that the head came and the rest did not.
enum class TransportFailure { NotSent, Incomplete };

// Performs a single HTTP exchange without judging the status. The head sink records the status
// first, and the body sink depends on it to decide whether to keep, cap or discard the bytes. An
// unexpected result means that no usable answer came; an HTTP error status is still a normal
// TransportAnswer.
[[nodiscard]] std::expected<TransportAnswer, TransportFailure> transport_exchange(
    GoogleTransport& transport, const GoogleRequest& request, const std::string& url, const std::string& token,
    const std::optional<std::string>& body, const contracts::CancelToken& cancel) {
    const std::string authorization = "Bearer " + token;
    if (!transport_header_value(authorization) || (request.if_match && !transport_header_value(*request.if_match))) {
        return std::unexpected(TransportFailure::NotSent);
    }
    const std::uint64_t limit = request.api == GoogleApi::Gmail ? kGmailBodyLimit : kGoogleBodyLimit;
    TransportAnswer answer;
    bool head_seen = false;
    std::uint64_t read = 0;

    // Bridges the stop token to the atomic flag that the HTTP client takes. The flag is declared
    // before the callback, so the callback is destroyed first and can never write to a dead flag.
    std::atomic<bool> cancelled{cancel.stop_requested()};
    std::stop_callback on_cancel(cancel, [&cancelled] { cancelled = true; });
    http::HttpRequest exchange;
    exchange.method = request.method;
    // A POST creates something (a message, a draft, an import, an event): it must not reach Google twice.
    exchange.at_most_once = request.method == "POST";
    exchange.url = url;
    exchange.headers = {{"Authorization", authorization}};
    if (body) {
        exchange.headers.emplace_back("Content-Type", "application/json");
        exchange.body = *body;
    }
    if (request.if_match) exchange.headers.emplace_back("If-Match", *request.if_match);
    exchange.limits =
        http::HttpLimits{.connect = kTransportConnectTimeout,
                         .total = kTransportTotalTimeout,
                         .idle = std::chrono::milliseconds(0),
                         .max_response_bytes = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())};
    exchange.cancelled = &cancelled;
    // The caps are this routine's own (checked as the bytes arrive, so every byte read is counted); the client's
    // is only a backstop, within the range libcurl takes.
    exchange.head_sink = [&](int status, const std::vector<http::Header>& headers) {
        head_seen = true;
        answer.status = status;
        for (const auto& [name, value] : headers) {
            // The comparison is exact and expects names in lower case. The first Retry-After wins
            // if the header is repeated.
            if (name == "retry-after" && !answer.retry_after) answer.retry_after = value;
        }
        if (status >= 200 && status <= 299) {
            for (const auto& [name, value] : headers) {
                if (name != "content-length") continue;
                std::uint64_t declared = 0;
                const auto* end = value.data() + value.size();
                const auto parsed = std::from_chars(value.data(), end, declared);
                // A declared length too large for 64 bits counts as over the limit. One that is no
                // plain number is ignored, and the byte count in the body sink decides. A length
                // equal to the limit is accepted.
                if (parsed.ec == std::errc::result_out_of_range ||
                    (parsed.ec == std::errc() && parsed.ptr == end && declared > limit)) {
                    answer.over_limit = true;
                    return false;
                }
            }
        }
        return true;
    };
    exchange.body_sink = [&](std::string_view chunk) {
        if (answer.status >= 200 && answer.status <= 299) {
            // Counted before the cap, so bytes read up to a refusal still count.
            transport.count_received(chunk.size());
            // A body of exactly the limit passes. With a limit of 100 and 90 bytes read, a chunk
            // of 11 is refused whole: the body keeps its 90 bytes, while count_received has been
            // told of 101.
            if (read + chunk.size() > limit) {
                answer.over_limit = true;
                return false;
            }
        } else if (answer.status == 403 ||
                   ((request.refused_in_server_words || request.rejected_in_server_words) && answer.status >= 400 &&
                    answer.status <= 499)) {
            if (read + chunk.size() > kGoogleErrorBodyLimit) {
                answer.error_body_over = true;
                return false;
            }
        } else {
            return true;  // no other error body is read
        }
        read += chunk.size();
        answer.body.append(chunk);
        return true;
    };
    auto response = transport.http().perform(exchange);
    // Must come before the test of the response: a sink that returns false stops the transfer, and
    // this deliberate stop would otherwise be reported as a network failure.
    if (answer.over_limit || answer.error_body_over) return answer;
    if (!response) {
        return std::unexpected(head_seen ? TransportFailure::Incomplete : TransportFailure::NotSent);
    }
    if (!head_seen) {
        // An answer without a body never reaches the head sink.
        answer.status = response->status;
        if (auto value = response->header("retry-after")) answer.retry_after = std::string(*value);
    }
    return answer;
}

// The "message" of a refusal's error object, when it has one to show.
[[nodiscard]] std::optional<contracts::UserText> refusal_words(const TransportAnswer& answer) {
    // A body cut at the cap is not complete JSON. Without words the caller goes on to its ordinary
    // mapping of the status.
    if (answer.error_body_over) return std::nullopt;
    auto parsed = contracts::json::parse_json_value(answer.body, kGoogleJsonLimits);
    if (!parsed) return std::nullopt;
    const auto* error = parsed->find("error");
    const auto* message = error != nullptr ? error->find("message") : nullptr;
    if (message == nullptr || message->if_string() == nullptr) return std::nullopt;
    // Only the test uses the trimmed text. The message itself is passed on unchanged.
    if (contracts::text::trim_ascii_whitespace(*message->if_string()).empty()) return std::nullopt;
    return contracts::UserText::verbatim(*message->if_string());
}

// Sorts a 403 into throttled, service not enabled or permission denied. Denied is the fallback
// whenever the body is cut, unparsable or gives no known reason.
[[nodiscard]] ProviderError transport_forbidden(GoogleTransport& transport, const GoogleRequest& request,
                                                const TransportAnswer& answer) {
    const ProviderError denied = ProviderError::Auth{contracts::AuthReason::PermissionDenied};
    if (answer.error_body_over) return denied;
    auto parsed = contracts::json::parse_json_value(answer.body, kGoogleJsonLimits);
    if (!parsed) return denied;
    const auto* error = parsed->find("error");
    const JsonValue::Array none;
    const JsonValue::Array* errors = &none;
    if (error != nullptr) {
        if (const auto* list = error->find("errors"); list != nullptr && list->if_array() != nullptr) {
            errors = list->if_array();
        }
    }
    const auto* status = error != nullptr ? error->find("status") : nullptr;
    // An error object may carry only a "status" and no list of reasons, so exhaustion is
    // recognized from either one.
    const bool exhausted =
        status != nullptr && status->if_string() != nullptr && *status->if_string() == "RESOURCE_EXHAUSTED";
    if (google_reason_is_rate_limit(*errors) || exhausted) {
        // Only Gmail requests pass the gate, so deferring it for another API would delay Gmail and
        // not the API that is throttled.
        if (request.api == GoogleApi::Gmail) google_defer_requests(transport, kGoogleRateLimitDelay);
        return ProviderError::Throttled{.retry_after = kGoogleRateLimitDelay};
    }
    if (google_reason_is_access_not_configured(*errors)) return transport_protocol(texts::kServiceNotEnabled);
    return denied;
}

}  // namespace

PacingClock& system_pacing_clock() {
    // Created on first use and kept until the process ends, so gates can hold a reference to it.
    static SystemPacingClock clock;
    return clock;
}

// The earliest instant starts at the present, so the first request need not wait.
GooglePacingGate::GooglePacingGate(PacingClock& clock) : clock_(clock), not_before_(clock.now()) {}

// Waits until the caller is at the front of the queue and the earliest sending instant has come,
// then books the cost and returns the time of passing. Returns nothing when cancelled, and the
// caller's place is then removed so that it cannot block those behind it.
std::optional<std::chrono::steady_clock::time_point> GooglePacingGate::pass(std::uint64_t cost,
                                                                            contracts::RequestUrgency urgency,
                                                                            const contracts::CancelToken& cancel) {
    // Registered before the mutex is taken: if the token is already stopped, the callback runs at
    // once on this thread and locks the same mutex. Locking before notifying also ensures that a
    // waiter which has just checked the token does not miss the wake-up.
    std::stop_callback wake(cancel, [this] {
        contracts::MutexLock lock(mutex_);
        turn_changed_.notify_all();
    });
    Place place;
    {
        contracts::MutexLock lock(mutex_);
        // The ticket is drawn under the lock and is unique, so equal urgencies still give distinct
        // places and erasing one never removes another request.
        place = Place{static_cast<std::uint8_t>(urgency), next_ticket_++};
        queue_.insert(place);
    }
    for (;;) {
        std::chrono::steady_clock::time_point deadline;
        {
            contracts::MutexLock lock(mutex_);
            for (;;) {
                if (cancel.stop_requested()) {
                    queue_.erase(place);
                    turn_changed_.notify_all();
                    return std::nullopt;
                }
                if (*queue_.begin() == place) break;
                lock.wait(turn_changed_);
            }
            const auto now = clock_.now();
            if (now >= not_before_) {
                // Counted from the present and not from the old instant, so an idle period is not
                // saved up for a burst. A request costing 20 units holds the next one back by 20
                // times kGooglePacePerUnit.
                not_before_ = now + cost * kGooglePacePerUnit;
                queue_.erase(place);
                turn_changed_.notify_all();
                return now;
            }
            // The place stays in the queue while the request sleeps. The mutex is released first,
            // so others can queue up or defer in the meantime.
            deadline = not_before_;
        }
        // Read again on waking: the instant may have moved on (a deferral), and a more urgent request that came
        // meanwhile takes the turn; this one then waits behind it.
        (void)clock_.sleep_until(deadline, cancel);
    }
}

// Includes the request at the front that is sleeping until its instant, since a place is removed
// only on passing or on cancellation.
std::uint64_t GooglePacingGate::waiting() const {
    contracts::MutexLock lock(mutex_);
    return queue_.size();
}

void GooglePacingGate::defer(std::chrono::nanoseconds delay) {
    // Not behind the queue of waiting requests: a deferral must reach the request at the head of the queue, which
    // reads the instant again when it wakes.
    contracts::MutexLock lock(mutex_);
    const auto deadline = clock_.now() + delay;
    // A deferral can only lengthen the wait: one of 5 seconds that follows one of 30 leaves the
    // later instant in force.
    not_before_ = std::max(not_before_, std::chrono::time_point_cast<std::chrono::steady_clock::duration>(deadline));
}

ProviderResult<std::shared_ptr<GoogleTransport>> GoogleTransport::create(std::shared_ptr<OAuthTokenSource> tokens,
                                                                         GoogleTransportOptions options) {
    if (!tokens) return std::unexpected(transport_protocol(texts::kCouldNotInitializeHttps));
    std::unique_ptr<http::HttpClient> client;
    try {
        http::HttpClientOptions client_options;
        // Copied and not moved, because the options are handed on whole to the transport below.
        client_options.extra_ca_pem = options.extra_ca_pem;
        // In libcurl's notation "*" matches every host, so no proxy is used.
        client_options.no_proxy = "*";
        client = std::make_unique<http::HttpClient>(std::move(client_options));
    } catch (...) {
        return std::unexpected(transport_protocol(texts::kCouldNotInitializeHttps));
    }
    return std::shared_ptr<GoogleTransport>(
        new GoogleTransport(std::move(tokens), std::move(options), std::move(client)));
}

// The gate reads options_ and not the parameter, which has been moved from by then, so options_
// must be declared before gate_. A clock supplied in the options must outlive the transport.
GoogleTransport::GoogleTransport(std::shared_ptr<OAuthTokenSource> tokens, GoogleTransportOptions options,
                                 std::unique_ptr<http::HttpClient> http)
    : options_(std::move(options)),
      tokens_(std::move(tokens)),
      http_(std::move(http)),
      gate_(options_.clock != nullptr ? *options_.clock : system_pacing_clock()) {}

GoogleTransport::~GoogleTransport() = default;

ProviderResult<std::string> google_build_url(const GoogleEndpoints& endpoints, GoogleApi api, const GooglePath& path,
                                             const GoogleQuery& query) {
    const auto origin = transport_origin(endpoints, api);
    if (!transport_origin_parses(origin)) return std::unexpected(transport_protocol(texts::kInvalidApiAddress));
    auto base_path = google_api_base_path(api);
    // Each segment brings its own leading slash, so one left on the base path would be doubled.
    if (base_path.ends_with('/')) base_path.remove_suffix(1);
    std::string url(origin);
    url += base_path;
    for (const auto& segment : path) {
        // Percent-encoding leaves dots alone, so "." and ".." would survive it and be resolved as
        // steps in the path, leading to another resource.
        if (segment.empty() || segment == "." || segment == ".." || segment.size() > kGoogleMaxSegmentBytes) {
            return std::unexpected(transport_protocol(texts::kInvalidResourceIdentifier));
        }
        url.push_back('/');
        transport_encode_segment(url, segment);
    }
    for (std::size_t i = 0; i < query.size(); ++i) {
        url.push_back(i == 0 ? '?' : '&');
        transport_encode_form(url, query[i].first);
        url.push_back('=');
        transport_encode_form(url, query[i].second);
    }
    return url;
}

// Gives the quota units that the gate charges for a Gmail call, judged by the method and the shape
// of the path. POST messages/ID/modify has three segments and costs 5, while POST messages/send
// costs 100. A call that matches no rule costs 100, so an unlisted one is paced slowly and not too
// fast.
std::uint64_t google_request_cost(std::string_view method, const GooglePath& path) noexcept {
    if (path.empty()) return 100;
    const std::string_view first = path[0];
    const std::size_t size = path.size();
    const auto second_is = [&](std::string_view name) { return size == 2 && path[1] == name; };
    const auto third_is = [&](std::string_view name) { return size == 3 && path[2] == name; };
    if (method == "GET") {
        if (first == "labels" && size <= 2) return 1;
        if (first == "profile" && size == 1) return 1;
        if (first == "history" && size == 1) return 2;
        if ((first == "messages" || first == "drafts") && size == 1) return 5;
        // Listing messages has already returned above, so this covers one message and anything
        // beneath it.
        if (first == "messages") return 20;
        if (first == "drafts" && size == 2) return 20;
    } else if (method == "POST") {
        if (first == "drafts" && size == 1) return 10;
        if ((first == "drafts" || first == "messages") && second_is("send")) return 100;
        if (first == "messages" && (second_is("import") || second_is("insert"))) return 25;
        if (first == "messages" && (second_is("batchModify") || second_is("batchDelete"))) return 50;
        if (first == "messages" && (third_is("modify") || third_is("untrash"))) return 5;
        if (first == "messages" && third_is("trash")) return 20;
    } else if (method == "PUT") {
        if (first == "drafts" && size == 2) return 15;
    } else if (method == "DELETE") {
        if (first == "drafts" && size == 2) return 5;
        if (first == "messages" && size == 2) return 10;
    }
    // Label calls other than the cheap reads above end here, whatever their method.
    if (first == "labels") return 5;
    return 100;
}

void google_defer_requests(GoogleTransport& transport, std::chrono::nanoseconds delay) {
    transport.gate().defer(delay);
}

bool google_reason_is_rate_limit(const JsonValue::Array& errors) noexcept {
    return transport_reason_is(errors, {"rateLimitExceeded", "userRateLimitExceeded", "quotaExceeded"});
}

bool google_reason_is_access_not_configured(const JsonValue::Array& errors) noexcept {
    return transport_reason_is(errors, {"accessNotConfigured"});
}

ProviderResult<void> google_renew_token(GoogleTransport& transport, const contracts::CancelToken& cancel) {
    return transport.tokens().renew_token(cancel);
}

// Reads Retry-After as whole seconds. A missing value, an HTTP date or any other text that is not
// all digits gives the default. One leading "+" is tolerated, and "0" becomes one second so that a
// caller never retries at once.
std::chrono::seconds google_retry_after(std::optional<std::string_view> value) noexcept {
    if (!value) return kGoogleDefaultRetryAfter;
    auto text = *value;
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return kGoogleDefaultRetryAfter;
    std::uint64_t seconds = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return kGoogleDefaultRetryAfter;
        // Capped after every digit, so a long run of digits stays at the maximum and cannot
        // overflow.
        seconds = std::min<std::uint64_t>(seconds * 10 + static_cast<std::uint64_t>(ch - '0'),
                                          static_cast<std::uint64_t>(kGoogleMaxRetryAfter.count()));
    }
    if (seconds == 0) seconds = 1;
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

ProviderResult<JsonValue> google_send_request(GoogleTransport& transport, const GoogleRequest& request,
                                              const contracts::CancelToken& cancel) {
    auto url = google_build_url(transport.endpoints(), request.api, request.path, request.query);
    if (!url) return std::unexpected(std::move(url.error()));
    std::optional<std::string> body;
    // Written once, before the loop, so a second attempt sends the same bytes.
    if (request.body) {
        body.emplace();
        body->reserve(128);
        contracts::json::write_json_to(*body, *request.body);
    }
    // The second attempt exists for one case, a GET answered with 401. Every other outcome returns
    // in the first pass.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A repeated attempt passes the gate and pays its cost again.
        if (request.api == GoogleApi::Gmail &&
            !transport.gate().pass(google_request_cost(request.method, request.path), cancel)) {
            return std::unexpected(transport_not_completed());
        }
        // Fetched after the wait at the gate, which may be long, so the token is as recent as
        // possible when it is used.
        auto token = transport.tokens().access_token(cancel);
        if (!token) return std::unexpected(std::move(token.error()));
        // Checked after both waits, as either can use up the time left. It reads the gate's clock,
        // so send_by must be an instant of that same clock, for the other APIs too.
        if (request.send_by && transport.gate().clock().now() > *request.send_by) {
            return std::unexpected(transport_not_completed());
        }
        auto answer = transport_exchange(transport, request, *url, *token, body, cancel);
        if (!answer) {
            if (answer.error() == TransportFailure::Incomplete) {
                return std::unexpected(ProviderError::Network{texts::kIncompleteResponse});
            }
            return std::unexpected(transport_not_completed());
        }
        const int status = answer->status;
        if (status == 401) {
            // The refused token is reported before any retry, so that the next access_token call
            // can act on it. A method other than GET is not repeated here, and the caller gets
            // TokenExpired.
            transport.tokens().reject_token(*token);
            if (attempt == 0 && request.method == "GET") continue;
            return std::unexpected(ProviderError::Auth{contracts::AuthReason::TokenExpired});
        }
        if (status == 429 || (status >= 500 && status <= 599)) {
            const auto delay = google_retry_after(answer->retry_after);
            if (request.api == GoogleApi::Gmail) google_defer_requests(transport, delay);
            return std::unexpected(ProviderError::Throttled{.retry_after = delay});
        }
        if (status == 403) return std::unexpected(transport_forbidden(transport, request, *answer));
        // Comes before the general mappings because it takes over some of their statuses. If
        // Google gave no usable words, a 409 or 412 still becomes Conflict below and a 400 becomes
        // the rejected operation.
        if ((request.refused_in_server_words && (status == 400 || status == 409 || status == 412)) ||
            (request.rejected_in_server_words && status == 400)) {
            if (auto said = refusal_words(*answer)) return std::unexpected(contracts::protocol_error(*said));
        }
        if (status == 404 || status == 410) return std::unexpected(ProviderError::NotFound{});
        if (status == 409 || status == 412) return std::unexpected(ProviderError::Conflict{});
        if (status < 200 || status > 299) return std::unexpected(transport_protocol(texts::kRejectedOperation));
        // Must be chosen as in transport_exchange, since it is the limit reported for the cut made
        // there.
        const std::uint64_t limit = request.api == GoogleApi::Gmail ? kGmailBodyLimit : kGoogleBodyLimit;
        if (answer->over_limit) return std::unexpected(ProviderError::TooLarge{limit});
        // A success may have no body, as a deletion answered with 204 does. The caller then
        // receives a default JsonValue and must not expect an object.
        if (answer->body.empty()) return JsonValue();
        auto parsed = contracts::json::parse_json_value(answer->body, kGoogleJsonLimits);
        // Kept apart from malformed JSON: here the text exceeded the parser's bounds, which does
        // not mean that Google's answer was invalid.
        if (!parsed && parsed.error().kind == contracts::json::JsonErrorKind::Limits) {
            return std::unexpected(transport_protocol(contracts::kJsonAnswerExceedsLimits));
        }
        if (!parsed) return std::unexpected(transport_protocol(texts::kInvalidJsonResponse));
        return std::move(*parsed);
    }
    return std::unexpected(ProviderError::Auth{contracts::AuthReason::TokenExpired});
}

}  // namespace quillpost::gmail
