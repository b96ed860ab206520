/*
 * Carries out the drive link's HTTP calls and turns their outcomes into answers or core errors.
 * The token request and the drive exchange build an Outgoing, pass it to fetch, map a failure with
 * fetch_error and a non-2xx status with map_drive_error, and only then read the JSON. The calls
 * block, so coroutines run them on a worker. No state is shared between calls, as fetch makes a
 * client and drops it again.
 */
#include "drive/drive_transport.hpp"

#include <charconv>
#include <memory>

#include "drive/drive_codes.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"
#include "sign_in/pkce.hpp"

namespace quillpost::core::drive {

using contracts::CoreError;
namespace http = contracts::http;
namespace texts_d = drive_texts;

// The match is exact, so the name must be given in lower case; the first match wins. The view
// points into this answer and is valid only as long as its headers are.
std::optional<std::string_view> Answer::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers)
        if (name == lower_name) return std::string_view(value);
    return std::nullopt;
}

namespace {

std::optional<std::uint64_t> announced_length(const std::vector<http::Header>& headers) {
    for (const auto& [name, value] : headers) {
        if (name != "content-length") continue;
        std::uint64_t length = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        // Only a value that is a number from end to end counts: "120" gives 120, while "120x", an
        // empty value or one too big for 64 bits is passed over. No result means the size is
        // unknown, not zero.
        if (error == std::errc() && end == value.data() + value.size()) return length;
    }
    return std::nullopt;
}

// Every network step of the drive link gets a client of its own; none is kept.
[[nodiscard]] std::expected<std::unique_ptr<http::HttpClient>, FetchFailure> new_drive_client(
    const DriveLinkOptions& options) {
    // Making the client may throw; the exception becomes a plain failure value here, so callers
    // handle it like any other.
    try {
        http::HttpClientOptions setup;
        setup.extra_ca_pem = options.extra_ca_pem;
        setup.connect_to = options.connect_to;
        setup.idle_connections = 0;
        return std::make_unique<http::HttpClient>(std::move(setup));
    } catch (...) {
        return std::unexpected(FetchFailure::ClientFailed);
    }
}

}  // namespace

// Performs one request and sorts failures by how far it got. A non-2xx status is still an Answer,
// and judging it is left to the caller.
std::expected<Answer, FetchFailure> fetch(const DriveLinkOptions& options, const Outgoing& outgoing) {
    auto made = new_drive_client(options);
    if (!made) return std::unexpected(made.error());
    std::unique_ptr<http::HttpClient> client = std::move(*made);
    http::HttpRequest request;
    request.method = outgoing.method;
    request.url = outgoing.url;
    request.headers = outgoing.headers;
    if (outgoing.body) request.body = *outgoing.body;
    request.borrowed_body = outgoing.borrowed_body;
    request.limits.connect = options.connect_timeout;
    request.limits.total = options.total_timeout;
    request.limits.max_response_bytes = outgoing.limit;
    // These two flags record what the head callback saw, since the error from perform alone does
    // not tell a refused length from a broken transfer.
    bool announced_too_large = false;
    bool answered = false;
    request.head_sink = [&](int status, const std::vector<http::Header>& headers) {
        answered = true;
        // Only a successful reply may use the caller's full limit. An error reply is held to
        // kDriveJsonLimit, or to the caller's limit if that is smaller.
        const std::uint64_t limit = status >= 200 && status <= 299 ? outgoing.limit
                                                                   : std::min(outgoing.limit, kDriveJsonLimit);
        // A length equal to the limit passes: with a limit of 1000, an announced 1000 goes on and
        // 1001 stops the transfer before the body is read.
        if (auto length = announced_length(headers); length && *length > limit) {
            announced_too_large = true;
            return false;
        }
        return true;
    };
    auto response = client->perform(request);
    if (!response) {
        // Must come before the test of answered: a transfer stopped for its length has had its
        // head too and would otherwise be reported as interrupted.
        if (announced_too_large || response.error().kind == http::HttpFailureKind::TooLarge)
            return std::unexpected(FetchFailure::TooLarge);
        if (answered) return std::unexpected(FetchFailure::Interrupted);
        return std::unexpected(FetchFailure::NoAnswer);
    }
    const bool success = response->status >= 200 && response->status <= 299;
    // Catches an error reply that announced no length. The client's own cap was set before the
    // status was known, so it allows the caller's larger limit.
    if (!success && response->body.size() > kDriveJsonLimit) return std::unexpected(FetchFailure::TooLarge);
    return Answer{response->status, std::move(response->headers), std::move(response->body)};
}

// The caller supplies the text for the case without an answer, because only it knows which server
// was asked.
CoreError fetch_error(FetchFailure failure, contracts::Text no_answer) {
    switch (failure) {
        case FetchFailure::ClientFailed:
            return new_core_error(texts_d::kNetwork, texts::kDriveClientFailed, true);
        case FetchFailure::NoAnswer:
            return new_core_error(texts_d::kNetwork, no_answer, true);
        case FetchFailure::TooLarge:
            return contracts::protocol_core_error(texts::kDriveResponseTooLarge);
        case FetchFailure::Interrupted:
            break;
    }
    return new_core_error(texts_d::kNetwork, texts::kDriveResponseInterrupted, true);
}

// Serves both grants: the pairs decide whether a sign-in code or a saved refresh token is
// redeemed. Whether the reply holds a new refresh token is left to the caller, since a code needs
// one and a refresh does not.
std::expected<TokenResponse, CoreError> refresh_drive_grant(const DriveLinkOptions& options, const FormPairs& pairs) {
    Outgoing request;
    request.method = "POST";
    request.url = options.issuer + "/auth/token";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = sign_in::form_encode(pairs);
    auto answer = fetch(options, request);
    if (!answer) return std::unexpected(fetch_error(answer.error(), texts::kDriveIssuerUnreachable));
    if (answer->status < 200 || answer->status > 299)
        return std::unexpected(map_drive_error(static_cast<std::uint16_t>(answer->status), answer->body));
    auto token = contracts::json::read_json_text<TokenResponse>(answer->body);
    if (!token) return std::unexpected(contracts::protocol_core_error(texts::kDriveInvalidTokenResponse));
    return std::move(*token);
}

std::expected<ExchangeResponse, CoreError> exchange_drive_token(const DriveLinkOptions& options,
                                                                std::string_view base_url,
                                                                std::string_view access_token) {
    auto url = drive_api_url(base_url, "/auth/exchange");
    if (!url) return std::unexpected(std::move(url.error()));
    ExchangeRequest body;
    body.issuer = options.issuer;
    // The drive service knows the desktop clients by these platform names; it has none for Linux.
    body.platform = "windows";
    Outgoing request;
    request.method = "POST";
    request.url = std::move(*url);
    request.headers = {{"Authorization", "Bearer " + std::string(access_token)},
                       {"Content-Type", "application/json"}};
    request.body = contracts::json::write_json(body);
    auto answer = fetch(options, request);
    if (!answer) return std::unexpected(fetch_error(answer.error(), texts::kDriveUnreachable));
    if (answer->status < 200 || answer->status > 299)
        return std::unexpected(map_drive_error(static_cast<std::uint16_t>(answer->status), answer->body));
    auto exchanged = contracts::json::read_json_text<ExchangeResponse>(answer->body);
    // The expiry is parsed here just to test it, which lets the callers dereference
    // exchange_expiry on any reply this function returns.
    if (!exchanged || !exchange_expiry(*exchanged))
        return std::unexpected(contracts::protocol_core_error(texts::kDriveInvalidExchange));
    return std::move(*exchanged);
}

std::optional<std::chrono::system_clock::time_point> exchange_expiry(const ExchangeResponse& answer) {
    auto parsed = contracts::parse_rfc3339(answer.expires_at);
    if (!parsed) return std::nullopt;
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(parsed->to_sys());
}

// Ignores case for the letters A to Z only, whatever the locale: "Ann@Host" equals "ann@host", and
// other bytes must be identical. Nothing is trimmed, and two empty strings count as the same.
bool same_mailbox(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

}  // namespace quillpost::core::drive
