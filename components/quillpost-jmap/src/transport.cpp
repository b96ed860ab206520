/*
 * Carries JMAP calls, message downloads and message uploads over HTTPS and turns each outcome into
 * a value or a ProviderError. A request is built with its credentials and answer limit, sent
 * either once or with retries, then judged by HTTP status, by size and, for JSON answers, by
 * content. The choice of sender matters: method calls that change data and uploads go out once,
 * while read-only calls and downloads may be repeated. The senders report transport failures
 * alone, so a response they return may still hold an error status that the body readers must
 * check.
 */
#include "quillpost/contracts/stoppable_sleep.hpp"
#include "quillpost/jmap/transport.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stop_token>

#include "cancel_flag.hpp"
#include "errors.hpp"
#include "method_errors.hpp"
#include "requests_in_flight.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/contracts/texts.hpp"
#include "texts.hpp"

namespace quillpost::jmap {

namespace http = contracts::http;
using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

namespace {

constexpr std::string_view kUserAgent = "Quillpost/0.1";
// As many as one operation has requests in flight: a batch that found fewer kept would open the others again, with a
// full handshake at a server that resumes no TLS session (Cyrus), for each batch.
constexpr std::size_t kIdleConnectionsPerHost = kMaxRequestsInFlight;
// Handed to the Retry-After parser as the delay to fall back on when a throttled answer names none
// that can be used.
constexpr std::chrono::seconds kDefaultRetryAfter{60};
// A longer RateLimit-Policy header value is skipped unread, which bounds the scan in
// names_upload_policy.
constexpr std::size_t kMaxPolicyBytes = 8192;
// A header that must never be sent: authorize_request sets it when the credentials cannot form a header value.
constexpr std::string_view kRefusedHeader = "x-quillpost-refused-authorization";

// Waits `delay` unless the token is stopped first; answers whether the full delay passed.
bool pause_for(std::chrono::milliseconds delay, const contracts::CancelToken& cancel) {
    return contracts::stoppable_sleep_for(delay, cancel);
}

}  // namespace

// Takes sole ownership of the client; the options are kept beside it because the senders read the
// time limits and retry delays from them for each request.
JmapHttp::JmapHttp(std::unique_ptr<http::HttpClient> client, JmapHttpOptions options)
    : client_(std::move(client)), options_(std::move(options)) {}

// Uses the clock from the options when there is one and the system clock otherwise, so a
// Retry-After date is measured against the same time source as the rest of this object.
contracts::DateTime JmapHttp::now() const {
    const contracts::Clock& clock = options_.clock != nullptr ? *options_.clock : contracts::system_clock();
    return contracts::DateTime::from_sys(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.now()));
}

// Builds the client with plain HTTP turned off. Creating it may throw, and the exception is turned
// into an error value here so that callers have just the result to check.
ProviderResult<std::shared_ptr<JmapHttp>> build_jmap_http_client(const JmapHttpOptions& options) {
    http::HttpClientOptions client_options;
    for (const auto& pem : options.extra_trust_anchors_pem) {
        // PEM blocks are joined into one text, and a newline is added where a block lacks one: "A"
        // followed by "B" becomes "A\nB\n". Without it the end marker of one certificate would run
        // into the begin marker of the next.
        client_options.extra_ca_pem += pem;
        if (!client_options.extra_ca_pem.ends_with('\n')) client_options.extra_ca_pem += '\n';
    }
    client_options.allow_plain_http = false;
    client_options.idle_connections = kIdleConnectionsPerHost;
    client_options.user_agent = std::string(kUserAgent);
    client_options.connect_to = options.connect_to;
    client_options.resolve = options.resolve;
    try {
        return std::make_shared<JmapHttp>(std::make_unique<http::HttpClient>(std::move(client_options)), options);
    } catch (const std::exception&) {
        return std::unexpected(protocol(texts::kCannotCreateClient));
    }
}

// Rejects credentials that could not sign in, before a request is made. Basic authentication ends
// the user name at the first colon, so "a:b" with password "c" would reach the server as user "a"
// with password "b:c"; a colon in the user name is therefore refused. The password needs only to
// be non-empty, since base64 hides whatever bytes it has, whereas a bearer token goes into the
// header as it is and must hold no control characters.
ProviderResult<void> check_jmap_credentials(const contracts::Credentials& credentials) {
    bool usable = std::visit(
        [](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, contracts::CredentialsNone>) {
                return false;
            } else if constexpr (std::is_same_v<T, contracts::CredentialsBearer>) {
                return !value.access_token.empty() && !holds_control(value.access_token);
            } else {
                return !value.username.empty() && value.username.find(':') == std::string::npos &&
                       !holds_control(value.username) && !value.password.empty();
            }
        },
        static_cast<const std::variant<contracts::CredentialsNone, contracts::CredentialsPassword,
                                       contracts::CredentialsBearer>&>(credentials));
    if (!usable) return std::unexpected(sign_in_needed());
    return {};
}

// Adds the Authorization header, or nothing at all when there are no credentials. It has no way to
// return an error, so a value that cannot be carried is marked with kRefusedHeader, and both
// senders look for that mark before they send.
void authorize_request(http::HttpRequest& request, const contracts::Credentials& credentials) {
    std::optional<std::string> value;
    if (const auto* bearer = std::get_if<contracts::CredentialsBearer>(&credentials)) {
        value = "Bearer " + bearer->access_token;
    } else if (const auto* password = std::get_if<contracts::CredentialsPassword>(&credentials)) {
        value = "Basic " + contracts::text::encode_base64(password->username + ":" + password->password);
    }
    if (!value) return;
    bool carriable = true;
    // A line break in a header value would end the header and begin another, so control bytes
    // other than tab rule the value out. In practice this concerns bearer tokens, because base64
    // output contains no such bytes.
    for (char c : *value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) carriable = false;
    }
    if (!carriable) {
        request.headers.emplace_back(std::string(kRefusedHeader), "1");
        return;
    }
    request.headers.emplace_back("Authorization", std::move(*value));
}

// Looks at the part after the last slash, or at the whole name if there is no slash: "Email/get"
// yields "get" and is read-only, "Email/set" yields "set" and is not. The answer decides whether
// jmap_api_call may repeat a request, so adding a name here also makes that method retryable; a
// name that is not listed counts as changing data.
bool is_read_only_jmap_method(std::string_view method) noexcept {
    auto slash = method.rfind('/');
    std::string_view last = slash == std::string_view::npos ? method : method.substr(slash + 1);
    return last == "get" || last == "query" || last == "changes" || last == "queryChanges";
}

bool is_tls_failure(const http::HttpFailure& failure) noexcept {
    return failure.kind == http::HttpFailureKind::Tls;
}

// Reduces a transport failure to a network error with a fitting text. Kinds without a case of
// their own, a cancelled request among them, share the general connection text. The senders handle
// TooLarge before they call this, because that error has to carry the limit.
ProviderError map_http_error(const http::HttpFailure& failure) {
    switch (failure.kind) {
        case http::HttpFailureKind::TimedOut:
            return network(texts::kTimedOut);
        case http::HttpFailureKind::Tls:
            return network(texts::kUntrustedConnection);
        case http::HttpFailureKind::Resolve:
        case http::HttpFailureKind::Connect:
            return network(texts::kCouldNotConnect);
        default:
            return network(texts::kConnectionFailed);
    }
}

namespace {

// Walks the comma-separated members of a RateLimit-Policy value, cuts the parameters off each at
// the semicolon and trims blanks. In "\"other\";q=5, \"blob-upload-bytes\";q=9" the first member
// is compared as "\"other\"" and the second matches. The quotes are part of the comparison, so an
// unquoted name does not match.
bool names_upload_policy(std::string_view value) {
    while (true) {
        auto comma = value.find(',');
        std::string_view member = value.substr(0, comma);
        member = member.substr(0, member.find(';'));
        while (!member.empty() && (member.front() == ' ' || member.front() == '\t')) member.remove_prefix(1);
        while (!member.empty() && (member.back() == ' ' || member.back() == '\t')) member.remove_suffix(1);
        if (member == "\"blob-upload-files\"" || member == "\"blob-upload-bytes\"") return true;
        if (comma == std::string_view::npos) return false;
        value.remove_prefix(comma + 1);
    }
}

// Builds the error for a throttled answer: how long to wait, whether the server chose that delay,
// the host, and whether an upload policy was named.
ProviderError throttled(const http::HttpResponse& response, const contracts::Url& url, const contracts::DateTime& now) {
    std::optional<std::string_view> retry_after = response.header("retry-after");
    // A header value with bytes outside visible ASCII and tab is treated as if the server had sent
    // none.
    if (retry_after && !is_visible_ascii_or_tab(*retry_after)) retry_after.reset();
    auto delay = contracts::parse_retry_after(retry_after, now, kDefaultRetryAfter);
    ProviderError::Throttled error;
    // Whole seconds: a date's delay is already rounded up, a number of seconds is whole.
    error.retry_after = std::chrono::duration_cast<std::chrono::seconds>(delay.delay);
    error.retry_after_from_server = delay.from_server;
    error.status = static_cast<std::uint16_t>(response.status);
    if (url.has_host() && !url.host().empty()) error.host = url.host();
    for (std::string_view policy : response.header_values("ratelimit-policy")) {
        // An unusable policy header is passed over instead of failing the call; the throttling
        // itself still has to be reported.
        if (policy.size() > kMaxPolicyBytes || !is_visible_ascii_or_tab(policy)) continue;
        if (names_upload_policy(policy)) {
            error.upload_quota = true;
            break;
        }
    }
    return error;
}

}  // namespace

// Sorts a status into no error for 200 to 299 and a ProviderError for the rest. Redirects are
// reported as errors and not followed here, so the credentials are not sent on to another address
// by this code. Both 429 and 503 count as throttling, which is why 503 must be caught before the
// general range from 500 to 599. Whatever is left, such as 400 or 418, is a rejected request.
std::optional<ProviderError> jmap_status_error(const http::HttpResponse& response, const contracts::Url& url,
                                               const contracts::DateTime& now) {
    const int status = response.status;
    if (status >= 200 && status <= 299) return std::nullopt;
    if (status >= 300 && status <= 399) return protocol(texts::kRedirectRefused);
    switch (status) {
        case 401:
            return sign_in_needed();
        case 403:
            return permission_denied();
        case 404:
            return ProviderError::NotFound{};
        case 409:
        case 412:
            return ProviderError::Conflict{};
        case 413:
            return too_large(kMaxMessageBytes);
        case 429:
        case 503:
            return throttled(response, url, now);
        default:
            break;
    }
    if (status >= 500 && status <= 599) return network(texts::kServerUnavailable);
    return protocol(texts::kRequestRejected);
}

// Sends the request a single time. This is the path for work that must not be done twice: after a
// timeout the client cannot tell whether the server has already carried out the request.
ProviderResult<http::HttpResponse> jmap_send_once(const JmapHttp& http, const http::HttpRequest& request,
                                                  const contracts::CancelToken& cancel) {
    // The mark left by authorize_request stops the request before it reaches the network.
    for (const auto& header : request.headers) {
        if (header.first == kRefusedHeader) return std::unexpected(network(texts::kConnectionFailed));
    }
    // The flag ties the cancel token to this one request and has to stay in scope until perform
    // returns.
    CancelFlag flag(cancel);
    // The limits and the flag go into a copy, so the caller's request stays as it was. The answer
    // limit set by the caller comes along with the copy and is the number reported if the answer
    // is too large.
    http::HttpRequest attempt = request;
    attempt.cancelled = flag.get();
    attempt.limits.connect = http.options().connect_limit;
    attempt.limits.total = http.options().request_limit;
    auto response = http.client().perform(attempt);
    if (!response) {
        if (response.error().kind == http::HttpFailureKind::TooLarge) {
            return std::unexpected(too_large(request.limits.max_response_bytes));
        }
        return std::unexpected(map_http_error(response.error()));
    }
    return std::move(*response);
}

// Repeats a request after a transport failure, waiting the configured delay between attempts. It
// suits requests whose repetition changes nothing on the server. With two delays there are at most
// three attempts, and with no delays just one.
ProviderResult<http::HttpResponse> jmap_send_with_retries(const JmapHttp& http, const http::HttpRequest& request,
                                                          const contracts::CancelToken& cancel) {
    const auto& delays = http.options().retry_delays;
    for (std::size_t attempt = 0;; ++attempt) {
        for (const auto& header : request.headers) {
            if (header.first == kRefusedHeader) return std::unexpected(network(texts::kConnectionFailed));
        }
        // Each attempt gets a fresh flag and a fresh copy of the request. Sinks are copied too,
        // yet still write to the objects they captured, so a sink that gathers a body has to start
        // over when a new response begins.
        CancelFlag flag(cancel);
        http::HttpRequest copy = request;
        copy.cancelled = flag.get();
        copy.limits.connect = http.options().connect_limit;
        copy.limits.total = http.options().request_limit;
        auto response = http.client().perform(copy);
        // An HTTP answer of any status ends the loop, 503 included; its status is judged later by
        // the body readers, and the wait it asks for is passed on in the error.
        if (response) return std::move(*response);
        const auto& failure = response.error();
        if (failure.kind == http::HttpFailureKind::TooLarge) {
            return std::unexpected(too_large(request.limits.max_response_bytes));
        }
        // A failed handshake would fail the same way again; a cancelled request is not wanted any more.
        const bool retryable =
            failure.kind != http::HttpFailureKind::Tls && failure.kind != http::HttpFailureKind::Cancelled;
        // The attempt number is compared with the count of delays before it is used as an index:
        // with two delays, attempts 0 and 1 may wait and attempt 2 returns its failure. If the
        // token is stopped during the wait, the failure just seen is returned.
        if (!retryable || attempt >= delays.size() || !pause_for(delays[attempt], cancel)) {
            return std::unexpected(map_http_error(failure));
        }
    }
}

// The status is checked before the size, so a refused request is reported by its status even if
// the error page is large. The response is consumed and its body moved out without a copy.
ProviderResult<std::string> read_limited_body(http::HttpResponse&& response, const contracts::Url& url,
                                              std::uint64_t limit, const contracts::DateTime& now) {
    if (auto error = jmap_status_error(response, url, now)) return std::unexpected(std::move(*error));
    if (response.body.size() > limit) return std::unexpected(too_large(limit));
    return std::move(response.body);
}

ProviderResult<JsonValue> parse_json_body(std::string_view body) {
    // The reader refuses anything after the value but white space, and stops at the first value past its bounds:
    // an answer of the largest size admitted holds a few hundred thousand values at most.
    auto value = contracts::json::parse_json_value(body, contracts::json::JsonLimits{});
    // An answer past the reader's bounds gets its own text, to set it apart from one that is not
    // valid JSON.
    if (!value && value.error().kind == contracts::json::JsonErrorKind::Limits) {
        return std::unexpected(protocol(contracts::kJsonAnswerExceedsLimits));
    }
    if (!value) return std::unexpected(protocol(texts::kInvalidJson));
    return std::move(*value);
}

ProviderResult<JsonValue> read_json_response(http::HttpResponse&& response, const contracts::Url& url,
                                             const contracts::DateTime& now) {
    auto body = read_limited_body(std::move(response), url, kMaxJsonBytes, now);
    if (!body) return std::unexpected(body.error());
    return parse_json_body(*body);
}

// Writes a request with exactly one method call, in the form
// {"methodCalls":[[method,arguments,call id]],"using":[...]}. The frame is written by hand so that
// the arguments need not be copied into a larger JSON value; names still go through the JSON
// writer, which quotes and escapes them.
std::string encode_jmap_request(std::string_view method, const JsonValue& arguments,
                                const std::vector<std::string_view>& using_capabilities) {
    std::string out;
    out.reserve(128);
    out += R"({"methodCalls":[[)";
    contracts::json::write_json_to(out, JsonValue(method));
    out += ',';
    contracts::json::write_json_to(out, arguments);
    out += ',';
    contracts::json::write_json_to(out, JsonValue(kCallId));
    out += R"(]],"using":[)";
    for (std::size_t i = 0; i < using_capabilities.size(); ++i) {
        if (i > 0) out += ',';
        contracts::json::write_json_to(out, JsonValue(using_capabilities[i]));
    }
    out += "]}";
    return out;
}

namespace {

// Finds the one response that belongs to the call and moves its arguments out. It must carry
// kCallId, the method name asked for and the same account id.
[[nodiscard]] ProviderResult<JsonValue> match_answer(JsonValue&& answer, std::string_view method,
                                                     std::string_view account_id) {
    JsonValue::Object* object = answer.if_object();
    auto responses = object != nullptr ? object->find("methodResponses") : JsonValue::Object::iterator{};
    // The null test comes first because the iterator is a mere default value when the answer is
    // not an object, and must not be compared then.
    if (object == nullptr || responses == object->end() || responses->second.if_array() == nullptr) {
        return std::unexpected(protocol(texts::kMethodResponsesMissing));
    }
    // The walk goes through every element: a malformed or second answer after a match still fails the call.
    JsonValue* found = nullptr;
    for (auto& element : *responses->second.if_array()) {
        auto* triple = element.if_array();
        if (triple == nullptr || triple->size() != 3) return std::unexpected(protocol(texts::kMalformedMethodResponse));
        const std::string* call_id = (*triple)[2].if_string();
        const std::string* name = (*triple)[0].if_string();
        // Responses with another call id are skipped, as is one for our call under another method
        // name, apart from "error", which fails the call at once.
        if (call_id == nullptr || *call_id != kCallId || name == nullptr) continue;
        if (*name == "error") return std::unexpected(jmap_method_error((*triple)[1]));
        if (*name != method) continue;
        if (found != nullptr) return std::unexpected(protocol(texts::kDuplicateMethodResponse));
        JsonValue& arguments = (*triple)[1];
        if (arguments.if_object() == nullptr) return std::unexpected(protocol(texts::kMalformedResult));
        const JsonValue* account = arguments.find("accountId");
        if (account == nullptr || account->if_string() == nullptr || *account->if_string() != account_id) {
            return std::unexpected(protocol(texts::kOtherAccountResponse));
        }
        found = &arguments;
    }
    if (found == nullptr) return std::unexpected(protocol(texts::kResponseDoesNotMatch));
    // The pointer leads into the answer, which lives until this function returns, so the arguments
    // have to be moved out here and not handed back by address.
    return std::move(*found);
}

http::HttpRequest new_request(std::string method, const contracts::Url& url, const contracts::Credentials& credentials,
                              std::uint64_t answer_limit) {
    http::HttpRequest request;
    request.method = std::move(method);
    request.url = url.href();
    request.limits.max_response_bytes = answer_limit;
    authorize_request(request, credentials);
    return request;
}

}  // namespace

// Runs one JMAP method call from arguments to matched result. The account, the capabilities and
// the request size are checked against the session first, so a call the server would have to
// refuse costs no round trip. The arguments are taken by value because the account id is written
// into them.
ProviderResult<JsonValue> jmap_api_call(const JmapConnection& connection, std::string_view account_id,
                                        std::string_view method, JsonValue arguments,
                                        const std::vector<std::string_view>& extra_capabilities,
                                        const contracts::CancelToken& cancel) {
    const JmapSession& session = connection.session;
    if (session.find_account(account_id) == nullptr) return std::unexpected(permission_denied());
    auto* object = arguments.if_object();
    if (object == nullptr) return std::unexpected(protocol(texts::kArgumentsNotObject));
    // Replaces any accountId the caller put in, so the request names the same account that
    // match_answer later expects in the response.
    object->insert_or_assign("accountId", JsonValue(account_id));

    std::vector<std::string_view> using_capabilities{capability::kCore, capability::kMail};
    for (std::string_view extra : extra_capabilities) {
        if (!session_supports_capability(session, extra)) {
            return std::unexpected(unsupported_capability(texts::kMethodCapability));
        }
        // Core and mail are already listed; an extra capability that repeats one of them, or an
        // earlier extra, is left out.
        if (std::find(using_capabilities.begin(), using_capabilities.end(), extra) == using_capabilities.end()) {
            using_capabilities.push_back(extra);
        }
    }
    std::string body = encode_jmap_request(method, arguments, using_capabilities);
    // The smaller of the server's limit and our own applies: a server that admits 10 MB is held to
    // kMaxJsonBytes if that is less.
    const std::uint64_t limit = std::min(session.max_size_request, kMaxJsonBytes);
    if (body.size() > limit) return std::unexpected(too_large(limit));
    // The observer is told after the local checks and before sending, once per call however many
    // attempts follow.
    if (const auto& told = connection.http->options().on_method_call) told(method);

    http::HttpRequest request = new_request("POST", session.api_url, connection.credentials, kMaxJsonBytes);
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Accept", "application/json");
    request.body = std::move(body);
    auto response = is_read_only_jmap_method(method) ? jmap_send_with_retries(*connection.http, request, cancel)
                                                     : jmap_send_once(*connection.http, request, cancel);
    if (!response) return std::unexpected(response.error());
    auto answer = read_json_response(std::move(*response), session.api_url, connection.http->now());
    if (!answer) return std::unexpected(answer.error());
    return match_answer(std::move(*answer), method, account_id);
}

// Fetches a message body, which arrives through sinks instead of the client's own buffer. When the
// size is known it also serves as the answer limit: with 5000 expected, 5001 bytes are too many
// and 4999 fail the comparison at the end. Without a known size, kMaxDownloadBytes is the sole
// bound.
ProviderResult<std::string> jmap_download_message(const JmapConnection& connection, std::string_view account_id,
                                                  std::string_view blob_id, std::optional<std::uint64_t> expected_size,
                                                  const contracts::CancelToken& cancel) {
    if (expected_size && *expected_size > kMaxDownloadBytes) return std::unexpected(too_large(kMaxDownloadBytes));
    auto url = jmap_download_url(connection.session, account_id, blob_id, "message.eml", "message/rfc822");
    if (!url) return std::unexpected(url.error());
    const std::uint64_t limit =
        expected_size && *expected_size < kMaxDownloadBytes ? *expected_size : kMaxDownloadBytes;
    http::HttpRequest request = new_request("GET", *url, connection.credentials, limit);
    // A message of a known size is received into room made for it once: growing a string to 100 MiB would need
    // half as much again at its last step.
    std::string received;
    // Runs when a response begins, so bytes left by an attempt that broke off are dropped before
    // the next one is gathered. Without this a retry would append the message to its own first
    // part.
    request.head_sink = [&received, expected_size, limit](int status, const std::vector<http::Header>&) {
        received.clear();
        if (status / 100 == 2 && expected_size) received.reserve(std::min(*expected_size, limit));
        return true;
    };
    request.body_sink = [&received](std::string_view bytes) {
        received.append(bytes);
        return true;
    };
    auto response = jmap_send_with_retries(*connection.http, request, cancel);
    if (!response) return std::unexpected(response.error());
    // The gathered bytes are put back into the response so that read_limited_body can apply the
    // same status and size checks as elsewhere.
    response->body = std::move(received);
    auto body = read_limited_body(std::move(*response), *url, limit, connection.http->now());
    if (!body) return body;
    if (expected_size && body->size() != *expected_size) return std::unexpected(protocol(texts::kDownloadSizeMismatch));
    return body;
}

// Uploads a message and returns the blob id the server gave it. It is sent once, so a lost answer
// is reported as a failure and does not lead to a second upload.
ProviderResult<std::string> jmap_upload_message(const JmapConnection& connection, std::string_view account_id,
                                                const contracts::MessageBytes& message,
                                                const contracts::CancelToken& cancel) {
    auto url = jmap_upload_url(connection.session, account_id);
    if (!url) return std::unexpected(url.error());
    http::HttpRequest request = new_request("POST", *url, connection.credentials, kMaxJsonBytes);
    request.headers.emplace_back("Content-Type", "message/rfc822");
    request.headers.emplace_back("Accept", "application/json");
    // The body is a view of the caller's bytes, not a copy; the message has to stay alive and
    // unchanged until the send returns.
    request.borrowed_body = message.view();
    auto response = jmap_send_once(*connection.http, request, cancel);
    if (!response) return std::unexpected(response.error());
    auto answer = read_json_response(std::move(*response), *url, connection.http->now());
    if (!answer) return std::unexpected(answer.error());
    const JsonValue* account = answer->find("accountId");
    const JsonValue* size = answer->find("size");
    const contracts::JsonNumber* number = size != nullptr ? size->if_number() : nullptr;
    // The size must be held as an unsigned integer; a number stored in another form gives null
    // here and counts as a mismatch.
    const auto* bytes = number != nullptr ? std::get_if<std::uint64_t>(&number->storage()) : nullptr;
    // The account and the byte count are compared before the blob id is trusted, so a message that
    // was cut short or stored under another account is not used further.
    if (account == nullptr || account->if_string() == nullptr || *account->if_string() != account_id ||
        bytes == nullptr || *bytes != message.size()) {
        return std::unexpected(protocol(texts::kUploadMismatch));
    }
    const JsonValue* blob = answer->find("blobId");
    if (blob == nullptr || blob->if_string() == nullptr || blob->if_string()->empty()) {
        return std::unexpected(protocol(texts::kUploadNoBlobId));
    }
    return *blob->if_string();
}

}  // namespace quillpost::jmap
