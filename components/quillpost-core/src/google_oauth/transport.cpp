// The Google client and its requests: the token endpoint's transport and answers, the bearer GET of the identity
// reads, and the two error conversions.

#include <algorithm>
#include <charconv>
#include <limits>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "google_oauth/google_oauth.hpp"
#include "sign_in/sign_in_texts.hpp"

namespace quillpost::core::google {

namespace {

// Sends the token endpoint's form posts and the bearer reads, and turns their results into core
// and provider errors. Both requests stream through the same pair of sinks, which record the
// status and stop an oversized body, and both judge the status before the transfer's own failure.
// A token request passes through token_transport, then request_tokens, which reads the JSON, and
// its failure goes to google_token_request_error. Clients come from build, which checks the setup
// and creates the HTTP client that the requests depend on.
contracts::CoreError invalid() {
    return contracts::protocol_core_error(sign_in_texts::kGoogleInvalid);
}
contracts::CoreError unreachable() {
    return {"Network", sign_in_texts::kGoogleUnreachable, true};
}
// Used for 429 and for 5xx answers alike; the true flag marks it as worth retrying.
contracts::CoreError throttled() {
    return {"Throttled", sign_in_texts::kGoogleThrottled, true};
}

// Accepts exactly 64 lower-case hex digits; an upper-case "A" is refused.
bool hex_key(std::string_view key) {
    return key.size() == 64 &&
           std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Empty pieces are skipped, so repeated, leading or trailing spaces add no scope: "a  b" gives
// "a", an empty piece that is dropped, then "b".
std::vector<std::string> split_scopes(std::string_view text) {
    std::vector<std::string> scopes;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto end = text.find(' ', pos);
        const auto piece = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (!piece.empty()) scopes.emplace_back(piece);
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return scopes;
}

// The pointer leads into the object and is valid only while that object lives unchanged; null
// means the key is absent.
const boost::json::value* member(const boost::json::object& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &found->value();
}

// The access token and its type must be present as strings. The other members may be missing, but
// one of the wrong type rejects the whole answer.
std::optional<TokenResponse> read_token_response(const boost::json::object& object) {
    TokenResponse response;
    const auto* access = member(object, "access_token");
    const auto* type = member(object, "token_type");
    if (access == nullptr || !access->is_string() || type == nullptr || !type->is_string()) return std::nullopt;
    response.access_token = access->get_string();
    response.token_type = type->get_string();
    if (const auto* expires = member(object, "expires_in")) {
        if (expires->is_int64()) {
            response.expires_in = expires->get_int64();
        } else if (expires->is_uint64()) {
            // The parser yields an unsigned number only above the signed 64-bit range, so the
            // value is capped before the cast: 9223372036854775808 becomes 1073741824. Fractions
            // and quoted numbers are refused below.
            response.expires_in = static_cast<std::int64_t>(std::min<std::uint64_t>(expires->get_uint64(), 1u << 30));
        } else {
            return std::nullopt;
        }
    }
    if (const auto* refresh = member(object, "refresh_token")) {
        if (!refresh->is_string()) return std::nullopt;
        // Left unset when the member is missing, which refresh_google_token takes as keeping its
        // present refresh token.
        response.refresh_token = std::string(refresh->get_string());
    }
    if (const auto* scope = member(object, "scope")) {
        if (!scope->is_string()) return std::nullopt;
        response.scope = split_scopes(scope->get_string());
    }
    return response;
}

// What an answer delivered, bounded by the 64 KiB every Google answer here must fit in.
struct Collected {
    // Stays 0 until a response head arrives, which google_bearer_get uses to tell no answer from a
    // refused one.
    int status = 0;
    bool too_large = false;
    std::string body;
};

// Takes the body through sinks: the status is seen before the first body byte, and a declared or received length
// past the limit stops the transfer, so an answer of any size costs at most the limit.
void collect_within_limit(contracts::http::HttpRequest& request, Collected& collected, bool (*wanted)(int status)) {
    // Lifts the HTTP client's own limit so that the sinks apply kMaxAnswerBytes and set too_large.
    // Both sinks hold a reference to collected, so it must outlive the perform call.
    request.limits.max_response_bytes = std::numeric_limits<std::uint32_t>::max();
    request.head_sink = [&collected, wanted](int status, const std::vector<contracts::http::Header>& headers) {
        // Recorded before the head can be refused, because callers need the status even when the
        // transfer ends as a failure.
        collected.status = status;
        if (!wanted(status)) return false;
        for (const auto& [name, value] : headers) {
            if (name != "content-length") continue;
            std::uint64_t length = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
            if (error != std::errc() || length > kMaxAnswerBytes) {
                // A length of 70000, or one too long for 64 bits, counts as too large and stops
                // the transfer. Text that is no number is ignored here, and the body sink still
                // counts the bytes.
                collected.too_large = error == std::errc() || error == std::errc::result_out_of_range;
                if (collected.too_large) return false;
            }
        }
        return true;
    };
    request.body_sink = [&collected](std::string_view bytes) {
        // Tested before the append, so the body never passes the limit: with 65000 bytes held, a
        // piece of 1000 would make 66000, over 65536, and is not added.
        if (collected.body.size() + bytes.size() > kMaxAnswerBytes) {
            collected.too_large = true;
            return false;
        }
        collected.body.append(bytes);
        return true;
    };
}

}  // namespace

// A setup without a clock gets the system clock, so later calls can use it without a null check.
GoogleClient::GoogleClient(Setup setup) : setup_(std::move(setup)), required_(standard_scopes()) {
    if (setup_.clock == nullptr) setup_.clock = &contracts::system_clock();
}

// Refuses a malformed profile key or a missing vault, so a client that is returned has both, along
// with a working http_.
std::expected<std::shared_ptr<GoogleClient>, contracts::CoreError> GoogleClient::build(Setup setup) {
    if (!hex_key(setup.profile_key) || !setup.vault) return std::unexpected(invalid());
    contracts::http::HttpClientOptions http;
    // Copied before setup is moved into the client below; afterwards the options would no longer
    // be there to read.
    http.extra_ca_pem = setup.options.extra_ca_pem;
    // No proxy at all: a token request carries the client's secret and the user's refresh token.
    http.no_proxy = "*";
    std::shared_ptr<GoogleClient> client(new GoogleClient(std::move(setup)));
    try {
        client->http_ = std::make_unique<contracts::http::HttpClient>(std::move(http));
    } catch (...) {
        // An exception from the HTTP client's constructor becomes an ordinary error, and the
        // shared pointer frees the partly built client.
        return std::unexpected(invalid());
    }
    return client;
}

// Origin and path are joined as they are, here and in the other URL functions, so the slash
// between them must come from one of the two.
std::string GoogleClient::token_url() const {
    return options().oauth_origin + std::string(kTokenPath);
}
std::string GoogleClient::authorization_url() const {
    return options().accounts_origin + std::string(kAuthorizePath);
}
std::string GoogleClient::userinfo_url() const {
    return options().openid_origin + std::string(kUserinfoPath);
}
std::string GoogleClient::gmail_profile_url() const {
    return options().gmail_origin + std::string(kGmailProfilePath);
}

std::expected<TransportResponse, TransportError> GoogleClient::token_transport(std::string_view method,
                                                                               std::string_view url,
                                                                               std::string body) {
    const auto configured = token_url();
    // The form carries the refresh token and perhaps the client secret, so anything but a POST to
    // the configured token URL is refused before a request is built.
    if (url != configured || method != "POST") return std::unexpected(TransportError::Invalid);
    contracts::http::HttpRequest request;
    request.method = "POST";
    request.url = configured;
    request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = std::move(body);
    request.limits.connect = options().connect_timeout;
    request.limits.total = options().total_timeout;
    Collected collected;
    collect_within_limit(request, collected, [](int status) {
        // The status decides before any byte of the body is read: a throttled or redirected answer's body is
        // not wanted.
        return !(status == 429 || (status >= 300 && status <= 399) || (status >= 500 && status <= 599));
    });
    auto answer = http_->perform(request);
    // When the head sink stops the transfer, the status it saved still tells why.
    const int status = answer ? answer->status : collected.status;
    // Status checks come before the failure check. For a 503 the sink saves the status and refuses
    // the body; testing the missing answer first could report a network failure instead of
    // Unavailable.
    if (status == 429 || (status >= 500 && status <= 599)) return std::unexpected(TransportError::Unavailable);
    if (status >= 300 && status <= 399) return std::unexpected(TransportError::Invalid);
    if (collected.too_large) return std::unexpected(TransportError::Invalid);
    if (!answer) {
        using Kind = contracts::http::HttpFailureKind;
        if (answer.error().kind == Kind::TooLarge || answer.error().kind == Kind::InvalidRequest) {
            return std::unexpected(TransportError::Invalid);
        }
        return std::unexpected(TransportError::Network);
    }
    // The body comes from collected, since the sink received the bytes.
    return TransportResponse{answer->status, std::move(collected.body)};
}

// The status range decides how the JSON is read: 2xx as tokens, anything else that got through as
// an error object. A body that is not a JSON object is Unreadable under either.
std::expected<TokenResponse, TokenRequestFailure> GoogleClient::request_tokens(const sign_in::FormPairs& form) {
    auto answer = token_transport("POST", token_url(), sign_in::form_encode(form));
    if (!answer) return std::unexpected(TokenRequestFailure{TokenRequestFailure::Kind::Transport, {}, answer.error()});
    boost::system::error_code error;
    auto document = boost::json::parse(answer->body, error);
    const TokenRequestFailure unreadable{TokenRequestFailure::Kind::Unreadable, {}, TransportError::Invalid};
    if (error || !document.is_object()) return std::unexpected(unreadable);
    const auto& object = document.get_object();
    if (answer->status >= 200 && answer->status <= 299) {
        auto response = read_token_response(object);
        if (!response) return std::unexpected(unreadable);
        return std::move(*response);
    }
    // RFC 6749 section 5.2: an error answer names its code in "error".
    const auto* code = member(object, "error");
    if (code == nullptr || !code->is_string()) return std::unexpected(unreadable);
    // The server's code is kept as text for google_token_request_error: a 400 with "invalid_grant"
    // ends there as AuthRequired.
    return std::unexpected(
        TokenRequestFailure{TokenRequestFailure::Kind::ServerError, std::string(code->get_string()), {}});
}

std::expected<std::string, contracts::CoreError> GoogleClient::google_bearer_get(std::string_view url,
                                                                                 std::string_view access_token) {
    contracts::http::HttpRequest request;
    request.url = std::string(url);
    request.headers = {{"Authorization", "Bearer " + std::string(access_token)}};
    request.limits.connect = options().connect_timeout;
    request.limits.total = options().total_timeout;
    Collected collected;
    // Only a 2xx body is read, as the errors below are chosen by status alone.
    collect_within_limit(request, collected, [](int status) { return status >= 200 && status <= 299; });
    auto answer = http_->perform(request);
    const int status = answer ? answer->status : collected.status;
    // No head arrived, so there is no status to judge.
    if (status == 0) {
        if (collected.too_large) return std::unexpected(invalid());
        return std::unexpected(unreachable());
    }
    if (status == 429) return std::unexpected(throttled());
    if (status == 403) {
        return std::unexpected(contracts::CoreError{"PermissionRequired", sign_in_texts::kGoogleMailboxDenied, false});
    }
    if (status == 401) {
        return std::unexpected(contracts::CoreError{"AuthRequired", sign_in_texts::kGoogleRevoked, false});
    }
    if (status >= 500 && status <= 599) return std::unexpected(throttled());
    if (status < 200 || status > 299) return std::unexpected(invalid());
    if (collected.too_large) return std::unexpected(invalid());
    // Reached when a 2xx head came but the transfer then failed; the partial body must not be
    // returned as a full answer.
    if (!answer) return std::unexpected(unreachable());
    return std::move(collected.body);
}

// The code chosen here has an effect beyond the message: AuthRequired and PermissionRequired make
// refresh_google_token mark the grant revoked, so only answers that refuse the grant or the access
// map to them.
contracts::CoreError google_token_request_error(const TokenRequestFailure& failure) {
    using Kind = TokenRequestFailure::Kind;
    switch (failure.kind) {
        case Kind::ServerError:
            if (failure.error == "invalid_grant") {
                return {"AuthRequired", sign_in_texts::kGoogleRevoked, false};
            }
            if (failure.error == "access_denied" || failure.error == "admin_policy_enforced") {
                return {"PermissionRequired", sign_in_texts::kGoogleAccessDenied, false};
            }
            if (failure.error == "server_error" || failure.error == "temporarily_unavailable") {
                return {"Network", sign_in_texts::kGoogleSignInUnavailable, true};
            }
            // Other server codes, such as "invalid_client", end here and do not mark the grant.
            return invalid();
        case Kind::Transport:
            switch (failure.transport) {
                case TransportError::Network:
                    return unreachable();
                case TransportError::Unavailable:
                    return throttled();
                case TransportError::Invalid:
                    return invalid();
            }
            return invalid();
        case Kind::Unreadable:
        case Kind::Other:
            return invalid();
    }
    return invalid();
}

contracts::ProviderError google_authorization_error(const contracts::CoreError& error) {
    // Tested before retryable, so these codes ask for a sign-in whatever their flag says.
    if (error.code == "IdentityMismatch" || error.code == "PermissionDenied" || error.code == "AuthRequired" ||
        error.code == "Auth") {
        return contracts::ProviderError::Auth{contracts::AuthReason::SignInRequired};
    }
    // Network and Throttled errors both carry the flag and become one Network error with a common
    // text.
    if (error.retryable) {
        return contracts::ProviderError::Network{sign_in_texts::kGoogleAuthorizationUnavailable};
    }
    // What remains keeps its own user text, for example CredentialStorage when the vault fails, or
    // PermissionRequired.
    return contracts::ProviderError::Protocol{contracts::user_text_of(error)};
}

}  // namespace quillpost::core::google
