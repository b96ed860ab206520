/*
 * Sends a CalDAV request with Basic credentials and follows redirects itself, so that each target
 * is checked against the configured origin before the credentials go there. Sending and judging
 * are separate: the send function hands back error statuses as ordinary answers, and the body
 * reader turns a status into a body or a kind of error. PROPFIND joins the two and passes the body
 * to the multistatus parser.
 */
#include "caldav_transport.hpp"

#include <atomic>
#include <stop_token>

#include "http_failures.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/dav/url_rules.hpp"
#include "requests.hpp"
#include "texts.hpp"

namespace quillpost::dav {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::Url;
namespace http = contracts::http;

std::unexpected<ProviderError> fail(contracts::Text text) {
    return std::unexpected(contracts::protocol_error(text));
}

// The kind matters to the synchronisation: it puts a Protocol error down to the one resource and
// skips it, while a Network error ends the step.
std::unexpected<ProviderError> network(contracts::Text text) {
    return std::unexpected(ProviderError(ProviderError::Network{text}));
}

// The characters HTTP allows in a header name; space, colon and control characters are not among
// them.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The name must not be empty, but the value may be. CR and LF in a value are refused because they
// would end the header line and begin another.
bool valid_header(const Header& header) {
    if (header.first.empty()) return false;
    for (char c : header.first) {
        if (!is_token_char(c)) return false;
    }
    for (char c : header.second) {
        // Where char is signed, byte 0xE9 would be -23 without the cast, count as below 32 and be
        // refused; with it, bytes from 128 up pass.
        auto u = static_cast<unsigned char>(c);
        if ((u < 32 && u != 9) || u == 127) return false;
    }
    return true;
}

// Visible ASCII and tabs only: anything else in a Location is not a usable target.
bool visible_ascii(std::string_view text) {
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u != 9 && (u < 32 || u > 126)) return false;
    }
    return true;
}

}  // namespace

ProviderError caldav_network_error(const http::HttpFailure& failure) {
    return http_failure_error(failure, kMaxCalDavBody, texts::kCalDavTimedOut, texts::kCalDavConnectionFailed);
}

ProviderResult<HttpResponse> caldav_send(const CalDavSession& session, std::string_view method, const Url& url,
                                         const std::vector<Header>& headers, std::optional<std::string_view> body,
                                         const contracts::CancelToken& cancel,
                                         const std::function<bool(std::string_view)>& body_sink) {
    std::vector<Header> request_headers;
    request_headers.emplace_back("Authorization",
                                 "Basic " + contracts::text::encode_base64(session.username + ":" + session.password));
    // Checked before the first attempt, so one bad header means that nothing is sent.
    for (const auto& header : headers) {
        if (!valid_header(header)) return network(texts::kCalDavConnectionFailed);
        request_headers.push_back(header);
    }
    // Carries the stop token over to the flag the request points to. The flag is declared before
    // the callback and so outlives it; in the other order a late stop could write to a destroyed
    // flag. If the token is already stopped, the callback runs during its construction and the
    // flag is set before the first request.
    std::atomic<bool> cancelled{false};
    std::stop_callback on_cancel(cancel, [&] { cancelled.store(true); });

    Url current = url;
    // With a limit of 3 there are at most four requests, attempts 0 to 3; a redirect in answer to
    // the last one is an error.
    for (int attempt = 0; attempt <= kMaxCalDavRedirects; ++attempt) {
        // The credentials go with every attempt, so no attempt may leave the configured origin.
        if (!current.same_origin(session.base_url)) return fail(texts::kCalDavLeftOrigin);
        // Built anew for each hop with the same method, headers and body, whatever the redirect
        // status: a PROPFIND stays a PROPFIND after a 302.
        http::HttpRequest request;
        request.method = std::string(method);
        request.url = current.href();
        request.headers = request_headers;
        if (body) request.body = std::string(*body);
        request.limits.connect = session.limits.connect;
        request.limits.idle = session.limits.idle;
        request.limits.max_response_bytes = body_sink ? kMaxCalDavStreamedBody : kMaxCalDavBody;
        request.cancelled = &cancelled;
        // A redirect's own body is no part of what the sink asked for.
        bool final_answer = false;
        if (body_sink) {
            // The status has to be known before the first body bytes come. For a redirect or an
            // error the flag stays false and the bytes are dropped while the transfer goes on;
            // only the caller's sink can end it by answering false.
            request.head_sink = [&final_answer](int status, const std::vector<Header>&) {
                final_answer = status >= 200 && status <= 299;
                return true;
            };
            request.body_sink = [&final_answer, &body_sink](std::string_view bytes) {
                return !final_answer || body_sink(bytes);
            };
        }
        auto response = session.client->perform(request);
        if (!response) return std::unexpected(caldav_network_error(response.error()));
        // Every 3xx counts as a redirect, so a 304 without a Location ends as an error below.
        if (response->status < 300 || response->status > 399) return std::move(*response);

        if (attempt == kMaxCalDavRedirects) return fail(texts::kCalDavTooManyRedirects);
        auto location = response->header("location");
        if (!location || !visible_ascii(*location)) return fail(texts::kCalDavRedirectLacksLocation);
        // A relative Location is resolved against the URL that answered, not the configured one:
        // from /cal/, home/ leads to /cal/home/. The result is then vetted against the configured
        // URL, and the vetted form is the one requested.
        auto target = Url::parse(*location, current);
        if (!target) return fail(texts::kCalDavInvalidRedirect);
        auto vetted = resolve_caldav_url(session.base_url, target->href());
        if (!vetted) return std::unexpected(vetted.error());
        current = std::move(*vetted);
    }
    return fail(texts::kCalDavTooManyRedirects);
}

// Takes the body out of the response, which is not to be used afterwards. Callers act on the kind
// of error: the synchronisation, for one, answers a Conflict on a kept listing by taking the step
// again on a new one.
ProviderResult<std::string> caldav_read_body(HttpResponse&& response) {
    switch (response.status) {
        case 401:
            return std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));
        case 403:
            return std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
        case 404:
            return std::unexpected(ProviderError(ProviderError::NotFound{}));
        case 412:
            return std::unexpected(ProviderError(ProviderError::Conflict{}));
        default:
            break;
    }
    if (response.status < 200 || response.status > 299) return fail(texts::kCalDavRejected);
    // A body of exactly 4194304 bytes still passes; one byte more is too large.
    if (response.body.size() > kMaxCalDavBody)
        return std::unexpected(ProviderError(ProviderError::TooLarge{kMaxCalDavBody}));
    return std::move(response.body);
}

// Failures of the request, the status and the parsing all come back unchanged in the one result.
ProviderResult<std::vector<DavResponse>> caldav_propfind(const CalDavSession& session, const Url& url,
                                                         std::string_view depth, const contracts::CancelToken& cancel) {
    auto response = caldav_send(session, "PROPFIND", url,
                                {{"Depth", std::string(depth)}, {"Content-Type", std::string(kCalDavXmlMediaType)}},
                                kCalDavPropfindBody, cancel);
    if (!response) return std::unexpected(response.error());
    auto body = caldav_read_body(std::move(*response));
    if (!body) return std::unexpected(body.error());
    // Hrefs are judged against the configured URL, not the URL the request went to.
    return caldav_parse_multistatus(session.base_url, *body);
}

}  // namespace quillpost::dav
