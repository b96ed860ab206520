/*
 * Sends SOAP requests to an Exchange endpoint over HTTPS and turns each failure, by HTTP status or
 * by transport code, into a ProviderError. A session is built once from a checked address and
 * credentials, and its state sits behind a shared pointer. Ordinary exchanges take turns on one
 * client under the session's mutex, while a stream gets a client of its own, so that a long one
 * does not hold up the rest. Above that, a call is repeated after a network failure only if its
 * operation just reads, and its answer is then checked for the expected operation.
 */
#include "session.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <stop_token>
#include <utility>

#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/stoppable_sleep.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/contracts/text/xml_markup.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/contracts/url.hpp"
#include "requests.hpp"
#include "response.hpp"
#include "texts.hpp"
#include "xml.hpp"

namespace quillpost::ews {
namespace {

using contracts::ProviderError;
using contracts::protocol_error;
namespace http = contracts::http;

// CURLE_* codes the texts name.
constexpr int kNotBuiltIn = 4;
constexpr int kCouldNotResolve = 6;
constexpr int kCouldNotConnect = 7;
constexpr int kTimedOut = 28;
constexpr int kSslConnect = 35;
constexpr int kCertProblem = 58;
constexpr int kPeerVerification = 60;
constexpr int kLoginDenied = 67;
constexpr int kIssuerError = 83;
constexpr int kAuthError = 94;

// Looks for C0 controls, DEL and the C1 controls as UTF-8 writes them. C2 85 is found, while C2 A0
// (a no-break space) passes, as does a C2 that ends the text.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed: without the cast, every byte from 0x80 up could be negative
        // and count as below 32, so any accented name would be refused.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 32 || byte == 127) return true;
        // U+0080 to U+009F are written C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// The result is a view into the argument's own storage, so it must not outlive it. For " a b "
// first is 1 and last is 3, which gives the three characters "a b"; text of whitespace alone gives
// an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// The wait between attempts where the options bring no pause of their own. The sleep's result is
// dropped because the caller's next post is given the same token.
void real_pause(std::chrono::milliseconds duration, const contracts::CancelToken& cancel) {
    (void)contracts::stoppable_sleep_for(duration, cancel);
}

}  // namespace

// What a session and its exchanges hold in common. Username, password and options are set before
// the session is handed out and only read afterwards, so they are used without the lock; changing
// them later would need one.
struct EwsSession::Shared {
    std::string username;
    std::string password;  // never logged
    EwsTransportOptions options;
    // Atomic because a stream adds to it without holding the mutex, possibly while a post is
    // adding too.
    std::atomic<std::uint64_t> received{0};
    // Whether the endpoint chose Basic, known to every client of the session from its first request.
    std::shared_ptr<std::atomic<bool>> basic_chosen = std::make_shared<std::atomic<bool>>(false);
    // Held by post for its whole exchange, so one post runs at a time; post_streaming takes it
    // just to create its client.
    contracts::Mutex mutex;
    std::unique_ptr<http::HttpClient> client QUILLPOST_GUARDED_BY(mutex);

    // Makes a client from the stored credentials and options. It is used for the first client, for
    // the replacement after a failed transfer and for each stream; the pointer to basic_chosen is
    // shared, so a new client starts from what an earlier one learned.
    std::unique_ptr<http::HttpClient> new_client() const {
        http::HttpClientOptions client_options;
        client_options.auth = http::HttpAuthScheme::BasicOrNtlm;
        client_options.basic_chosen = basic_chosen;
        client_options.user = username;
        client_options.password = password;
        client_options.extra_ca_pem = options.extra_ca_pem;
        client_options.connect_to = options.connect_to;
        client_options.resolve = options.resolve;
        client_options.http2 = false;  // NTLM authenticates an HTTP/1.1 connection
        // One is enough: the client carries a single exchange at a time.
        client_options.idle_connections = 1;
        return std::make_unique<http::HttpClient>(std::move(client_options));
    }
};

// Relaxed order is enough for a plain counter: no other data is read on the strength of its value.
std::uint64_t EwsSession::received_bytes() const noexcept { return shared_->received.load(std::memory_order_relaxed); }

const EwsTransportOptions& EwsSession::options() const noexcept { return shared_->options; }

// Checks the form of the address and credentials without sending a request, so a wrong password
// shows only at the first exchange. The path is compared exactly, letter case included, and even
// an empty query or fragment that the parser reports as present is refused.
std::expected<EwsSession, ProviderError> ews_session_new(std::string_view url, std::string username,
                                                         std::string password, EwsTransportOptions options) {
    auto parsed = contracts::Url::parse(url);
    if (!parsed) return std::unexpected(protocol_error(texts::kInvalidAddress));
    if (parsed->scheme() != "https" || !parsed->has_host() || parsed->host().empty() || parsed->has_credentials() ||
        parsed->query().has_value() || parsed->fragment().has_value() || parsed->path() != "/EWS/Exchange.asmx")
        return std::unexpected(protocol_error(texts::kUrlRule));
    // Trimming serves this test alone: a name of blanks is refused, but one with blanks around it
    // is stored as given. The password is tested for emptiness only.
    if (trim(username).empty() || has_control_character(username) || password.empty())
        return std::unexpected(ProviderError::Auth{contracts::AuthReason::SignInRequired});
    EwsSession session;
    session.url_ = parsed->href();
    session.host_ = parsed->host();
    session.shared_ = std::make_shared<EwsSession::Shared>();
    // Username, password and options must be in place before new_client below, which copies them
    // into the client.
    session.shared_->username = std::move(username);
    session.shared_->password = std::move(password);
    session.shared_->options = std::move(options);
    {
        // Nobody else can hold the session yet; the lock is taken because client is declared as
        // guarded by this mutex.
        contracts::MutexLock lock(session.shared_->mutex);
        session.shared_->client = session.shared_->new_client();
    }
    return session;
}

namespace {

// The answer of an exchange by its status: the body of a 200 (or of a 500 without a fault, which the caller's
// response check reads), else the error the status stands for.
[[nodiscard]] std::expected<std::string, ProviderError> answer_of(const EwsTransportOptions& options,
                                                                  const std::string& host, int status,
                                                                  std::optional<std::string_view> retry_after,
                                                                  std::string body) {
    if (status == 200) return body;
    if (status == 401) return std::unexpected(ProviderError::Auth{contracts::AuthReason::SignInRequired});
    if (status == 403) return std::unexpected(ProviderError::Auth{contracts::AuthReason::PermissionDenied});
    // Retry-After may be a number of seconds or a date, so the current time is needed to turn it
    // into a delay. The clock comes from the options where they give one. Whether the delay was
    // the server's own is kept beside it.
    if (status == 429 || status == 503) {
        const auto& clock = options.clock ? *options.clock : contracts::system_clock();
        const auto now = contracts::DateTime::from_unix(
            std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count());
        auto retry = contracts::parse_retry_after(retry_after, now, kDefaultRetryAfter);
        ProviderError::Throttled throttled;
        throttled.retry_after = retry.delay;
        throttled.retry_after_from_server = retry.from_server;
        throttled.status = static_cast<std::uint16_t>(status);
        throttled.host = host;
        return std::unexpected(throttled);
    }
    // The body is not moved into the parser, since it is returned when no error is found. Any
    // error from the parser takes the place of the bare status.
    if (status == 500) {
        // A fault is the answer's error; an envelope without one goes to the caller's response check.
        auto envelope_read = parse_soap_response(body);
        if (!envelope_read) return std::unexpected(envelope_read.error());
        return body;
    }
    if (status >= 300 && status <= 399) return std::unexpected(protocol_error(texts::kRedirected));
    return std::unexpected(protocol_error(contracts::text::fill(texts::kHttpStatus, status)));
}

}  // namespace

// Runs one exchange and returns the answer's body. Callers on other threads wait here for their
// turn, since the client may also be replaced before the lock is released.
std::expected<std::string, ProviderError> EwsSession::post(std::string_view envelope,
                                                           const contracts::CancelToken& cancel) const {
    Shared& shared = *shared_;
    contracts::MutexLock lock(shared.mutex);

    std::string body;
    bool too_large = false;
    std::atomic<bool> cancelled{false};
    // If the token was stopped already, the callback runs at once and the request starts out
    // cancelled. It is declared after the flag so that it is destroyed first and cannot write to a
    // flag that is gone.
    std::stop_callback on_cancel(cancel, [&] { cancelled.store(true); });

    http::HttpRequest request;
    request.method = "POST";
    request.url = url_;
    request.headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"Accept", "text/xml"}};
    request.body = std::string(envelope);
    request.limits.connect = kConnectTimeout;
    request.limits.total = kExchangeTimeout;
    // The cap is ours, checked per chunk, so that every byte that arrives is counted.
    request.limits.max_response_bytes = kMaxResponseBytes * 2;
    // The answer's markup is counted as it comes: one past the reader's limits is refused as soon as it passes them,
    // not once all of it (up to 128 MiB) has been read.
    contracts::text::XmlMarkupCounter markup({kMaxXmlElements, kMaxXmlAttributes});
    bool over_markup = false;
    // Returning false ends the transfer, and the flag set just before tells the code below why.
    // Bytes are counted ahead of the checks, so a refused chunk counts as received as well.
    request.body_sink = [&](std::string_view chunk) {
        shared.received.fetch_add(chunk.size(), std::memory_order_relaxed);
        // A chunk that would pass the cap is dropped whole: with 10 bytes of room left, one of 16
        // adds nothing. The client's own limit is twice as high, so this check acts first.
        if (body.size() + chunk.size() > kMaxResponseBytes) {
            too_large = true;
            return false;
        }
        body.append(chunk);
        if (markup.exceeds(body)) {
            over_markup = true;
            return false;
        }
        return true;
    };
    request.cancelled = &cancelled;

    auto response = shared.client->perform(request);
    if (!response) {
        // A failed transfer leaves nothing of its connection behind for the next exchange.
        shared.client = shared.new_client();
        // The sink's flags come before the transport code: a transfer the sink ended fails with a
        // code that says nothing of the limit it met.
        if (over_markup) return std::unexpected(protocol_error(texts::kXmlLimits));
        if (too_large || response.error().kind == http::HttpFailureKind::TooLarge)
            return std::unexpected(ProviderError::TooLarge{kMaxResponseBytes});
        return std::unexpected(ews_transport_error(response.error().transport_code));
    }
    return answer_of(shared.options, host_, response->status, response->header("retry-after"), std::move(body));
}

// Passes the chunks of a 200 answer to the sink as they arrive and returns success when the stream
// ends, when the sink returns false or when stop is set. The call blocks its thread until then, or
// until the lifetime runs out.
std::expected<void, ProviderError> EwsSession::post_streaming(std::string_view envelope,
                                                              std::function<bool(std::string_view)> sink,
                                                              std::chrono::milliseconds lifetime,
                                                              const std::atomic<bool>& stop) const {
    Shared& shared = *shared_;
    std::unique_ptr<http::HttpClient> client;
    {
        contracts::MutexLock lock(shared.mutex);
        client = shared.new_client();
    }
    int status = 0;
    std::string refused;  // the body of an answer other than 200, kept for its error
    bool too_large = false;
    http::HttpRequest request;
    request.method = "POST";
    request.url = url_;
    request.headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"Accept", "text/xml"}};
    request.body = std::string(envelope);
    request.limits.connect = kConnectTimeout;
    request.limits.total = lifetime;
    // A stream has no natural size, so only its lifetime bounds it.
    request.limits.max_response_bytes = std::numeric_limits<std::uint64_t>::max();
    // The head arrives before the body, so the body sink can tell by status whether a chunk
    // belongs to the stream or to an error's text.
    request.head_sink = [&](int answered, const std::vector<http::Header>&) {
        status = answered;
        return true;
    };
    request.body_sink = [&](std::string_view chunk) {
        shared.received.fetch_add(chunk.size(), std::memory_order_relaxed);
        if (status == 200) return sink(chunk);
        if (refused.size() + chunk.size() > kMaxRefusedStreamBytes) {
            too_large = true;
            return false;
        }
        refused.append(chunk);
        return true;
    };
    request.cancelled = &stop;
    auto response = client->perform(request);
    if (!response) {
        // Stop is looked at first, because a transfer cut short on request is an ordinary end,
        // whatever code it failed with.
        if (stop.load()) return {};
        if (too_large) return std::unexpected(ProviderError::TooLarge{kMaxRefusedStreamBytes});
        // A sink that refused the rest of a 200 answer ended the stream itself.
        if (status == 200 && response.error().kind == http::HttpFailureKind::Aborted) return {};
        return std::unexpected(ews_transport_error(response.error().transport_code));
    }
    if (response->status == 200) return {};
    // The 200 answers have returned above, so a value here can only be a 500 whose envelope had no
    // fault.
    auto answered =
        answer_of(shared.options, host_, response->status, response->header("retry-after"), std::move(refused));
    if (!answered) return std::unexpected(answered.error());
    // A fault-free envelope of a status other than 200 is no stream.
    return std::unexpected(protocol_error(contracts::text::fill(texts::kHttpStatus, response->status)));
}

// The first switch takes the failures another try would not cure and gives them kinds that
// ews_soap_call does not repeat. The rest become Network errors, with the second switch choosing
// the wording: 60 is a certificate error and final, while 28 is a timeout that a reading call may
// try again.
ProviderError ews_transport_error(int code) {
    switch (code) {
        case kNotBuiltIn:
            return ProviderError::Unsupported{texts::kNotBuiltIn};
        case kCertProblem:
        case kPeerVerification:
        case kIssuerError: return protocol_error(texts::kCertificateFailed);
        case kLoginDenied: return ProviderError::Auth{contracts::AuthReason::SignInRequired};
        case kAuthError: return protocol_error(texts::kNegotiationFailed);
        default: break;
    }
    contracts::Text reason = texts::kInterrupted;
    switch (code) {
        case kCouldNotResolve: reason = texts::kCouldNotResolve; break;
        case kCouldNotConnect: reason = texts::kCouldNotConnect; break;
        case kTimedOut: reason = texts::kTimedOut; break;
        case kSslConnect: reason = texts::kHandshakeFailed; break;
        default: break;
    }
    return ProviderError::Network{contracts::text::fill(texts::kTransportFailed, reason)};
}

namespace {

// Searches depth first in document order and returns a pointer into the given tree, valid only as
// long as that tree. In a request the SOAP wrapper has another namespace, so the first match is
// the operation.
const EwsElement* first_in_messages_namespace(const EwsElement& element) {
    if (element.namespace_uri == kMessagesNamespace) return &element;
    for (const auto& child : element.children)
        if (const auto* found = first_in_messages_namespace(child)) return found;
    return nullptr;
}

}  // namespace

// Tells whether sending the request twice is harmless. An operation outside the list, such as
// MoveItem, gives false: its answer may be lost after the work was done, and a repeat would do it
// again.
bool ews_request_is_retryable(std::string_view envelope) {
    static constexpr std::array<std::string_view, 9> kReading{
        "GetItem",      "FindItem",        "GetFolder",           "FindFolder",
        "ResolveNames", "SyncFolderItems", "SyncFolderHierarchy", "GetUserOofSettingsRequest",
        "GetUserAvailabilityRequest"};
    auto is_reading = [](std::string_view name) {
        return std::find(kReading.begin(), kReading.end(), name) != kReading.end();
    };
    // Our own envelopes name the operation right after the head, with the prefix bound to the messages namespace:
    // no need to read a large request (a message's MIME content) as XML to find it.
    if (envelope.starts_with(kEnvelopeHead) && envelope.substr(kEnvelopeHead.size()).starts_with("<m:")) {
        // The 3 skips "<m:". For "<m:FindItem Traversal=" the name ends at the space, for
        // "<m:ResolveNames>" at the bracket; with no such end the envelope is read as XML below.
        const auto rest = envelope.substr(kEnvelopeHead.size() + 3);
        const auto end = rest.find_first_of(" />");
        if (end != std::string_view::npos) return is_reading(rest.substr(0, end));
    }
    auto document = read_xml_document(std::string(envelope), soap_read_texts());
    // A request that cannot be read counts as not repeatable, so it is sent once.
    if (!document) return false;
    const auto* operation = first_in_messages_namespace(*document);
    return operation && is_reading(operation->name);
}

// Sends a reading request up to three times and any other once. Only Network errors lead to a
// repeat; a throttled answer goes back at once with its delay, for the caller to respect.
std::expected<std::string, ProviderError> ews_soap_call(const EwsSession& session, std::string_view envelope,
                                                        const contracts::CancelToken& cancel) {
    const bool repeatable = ews_request_is_retryable(envelope);
    for (int attempt = 0;; ++attempt) {
        auto result = session.post(envelope, cancel);
        if (result || !repeatable || attempt >= 2 || cancel.stop_requested() ||
            result.error().kind() != contracts::ProviderErrorKind::Network)
            return result;
        // Attempt 0 is followed by 250 ms and attempt 1 by 500 ms; attempt 2 returns whatever it
        // got.
        const std::chrono::milliseconds delay{250 * (attempt + 1)};
        if (session.options().pause) session.options().pause(delay, cancel);
        else real_pause(delay, cancel);
    }
}

// The operation name is used only to check the answer, while what is asked stands in the body, so
// the two must name the same operation. A 500 without a fault also reaches this check.
std::expected<EwsElement, ProviderError> ews_call(const EwsSession& session, std::string_view operation,
                                                  std::string_view body, const contracts::CancelToken& cancel) {
    auto answer = ews_soap_call(session, ews_envelope(body), cancel);
    if (!answer) return std::unexpected(answer.error());
    return ews_check_response(std::move(*answer), operation);
}

}  // namespace quillpost::ews
