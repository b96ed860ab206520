/*
 * Sends requests to Graph and turns the answers into response bodies, JSON documents, collected
 * pages or ProviderError values. The functions are layered: graph_exchange does the bare HTTP
 * call, exchange turns its failures into provider errors for a GET, and graph_send_request adds
 * the access token, the retry and the status check. graph_get_json parses that result, and the
 * page, identity and message-state reads are built on it. Nothing is kept between calls; the token
 * source and the HTTP client come from the provider.
 */
#include "request.hpp"

#include <atomic>
#include <set>
#include <stop_token>

#include "errors.hpp"
#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/texts.hpp"
#include "readers.hpp"
#include "status.hpp"
#include "texts.hpp"
#include "urls.hpp"

namespace quillpost::graph {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;
namespace http = contracts::http;

// Identifiers that survive moves between folders, and date-times in UTC.
constexpr std::string_view kPreferHeader = R"(IdType="ImmutableId", outlook.timezone="UTC")";
// Counts sends, not repeats: 2 means the first request and one more after a 401.
constexpr int kAttempts = 2;

// Also the answer to a cancelled read, so callers see cancellation as a Network error.
ProviderError request_failed() {
    return ProviderError::Network{texts::kRequestFailed};
}

// A carriage return or line feed would end the header line early, so control characters are
// refused, tab excepted. The cast to unsigned keeps bytes from 0x80 up from comparing as negative,
// so UTF-8 text passes; empty text passes too.
bool is_header_value(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20U && c != '\t') || c == 0x7FU) return false;
    }
    return true;
}

// Unsent and NoAnswer both become the general request failure, while a broken-off body keeps its
// own text. The request holds only a reference to `url` and a view of `token`, so both must
// outlive the call.
[[nodiscard]] ProviderResult<GraphAnswer> exchange(const GraphProvider& provider, const contracts::Url& url,
                                                   std::string_view token, std::uint64_t limit,
                                                   const contracts::CancelToken& cancel) {
    GraphExchange request{.method = "GET",
                          .url = url,
                          .token = token,
                          .prefer = kPreferHeader,
                          .content_type = {},
                          .if_match = {},
                          .body = {},
                          .limit = limit};
    auto answer = graph_exchange(provider, request, cancel);
    if (!answer) {
        if (answer.error() == GraphExchangeFailure::TooLarge) return std::unexpected(ProviderError::TooLarge{limit});
        if (answer.error() == GraphExchangeFailure::Interrupted) {
            return std::unexpected(ProviderError::Network{contracts::kMicrosoftResponseInterrupted});
        }
        return std::unexpected(request_failed());
    }
    return std::move(*answer);
}

}  // namespace

std::expected<GraphAnswer, GraphExchangeFailure> graph_exchange(const GraphProvider& provider,
                                                                const GraphExchange& exchange,
                                                                const contracts::CancelToken& cancel) {
    // Checked before anything is built, so that Unsent really means nothing went out.
    if (!is_header_value(exchange.token)) return std::unexpected(GraphExchangeFailure::Unsent);
    // The callback may run on the thread that requests the stop, hence the atomic. The flag is
    // declared before the callback so that it is destroyed after it; in the other order a late
    // stop could write to a dead variable.
    std::atomic<bool> cancelled{cancel.stop_requested()};
    std::stop_callback on_cancel(cancel, [&cancelled] { cancelled = true; });
    http::HttpRequest request;
    request.method = std::string(exchange.method);
    request.url = exchange.url.href();
    request.headers = {{"Authorization", "Bearer " + std::string(exchange.token)},
                       {"Prefer", std::string(exchange.prefer)}};
    if (!exchange.if_match.empty()) request.headers.push_back({"If-Match", exchange.if_match});
    if (!exchange.content_type.empty()) {
        request.headers.push_back({"Content-Type", std::string(exchange.content_type)});
        request.body = exchange.body;
    }
    request.limits = http::HttpLimits{.connect = provider.options().connect_timeout,
                                      .total = provider.options().total_timeout,
                                      .idle = std::chrono::milliseconds(0),
                                      .max_response_bytes = exchange.limit};
    request.cancelled = &cancelled;
    // Set once a status line and headers have arrived. It is the only thing that separates
    // Interrupted from NoAnswer when the transfer fails.
    bool head_seen = false;
    request.head_sink = [&head_seen](int, const std::vector<http::Header>&) {
        head_seen = true;
        return true;
    };
    auto response = provider.http().perform(request);
    if (!response) {
        // Tested before head_seen, because an oversized body also arrives after the head and would
        // otherwise be reported as Interrupted.
        if (response.error().kind == http::HttpFailureKind::TooLarge) {
            return std::unexpected(GraphExchangeFailure::TooLarge);
        }
        return std::unexpected(head_seen ? GraphExchangeFailure::Interrupted : GraphExchangeFailure::NoAnswer);
    }
    GraphAnswer answer{.status = response->status, .retry_after = std::nullopt, .body = std::move(response->body)};
    if (auto header = response->header("retry-after")) answer.retry_after = std::string(*header);
    return answer;
}

ProviderResult<std::string> graph_send_request(const GraphProvider& provider, const contracts::Url& url,
                                               std::uint64_t limit, const contracts::CancelToken& cancel) {
    // Only a first 401 goes round again; every other path returns. With kAttempts at 2, a 401 on
    // attempt 1 continues and a 401 on attempt 2 ends in SignInRequired.
    for (int attempt = 1;; ++attempt) {
        if (cancel.stop_requested()) return std::unexpected(request_failed());
        auto token = provider.tokens().access_token(cancel);
        if (!token) return std::unexpected(std::move(token.error()));
        auto answer = exchange(provider, url, *token, limit, cancel);
        if (!answer) return std::unexpected(std::move(answer.error()));
        if (answer->status >= 200 && answer->status <= 299) return std::move(answer->body);
        if (answer->status == 401) {
            // Rejected before the attempt count is looked at, so the token of the last attempt is
            // reported as well.
            provider.tokens().reject_token(*token);
            if (attempt < kAttempts) continue;
            return std::unexpected(ProviderError::Auth{contracts::AuthReason::SignInRequired});
        }
        std::optional<std::string_view> error_body;
        // A longer body is left out rather than cut, and the error is then built from the status
        // alone. The view points into `answer`, which lives until the return is done.
        if (answer->body.size() <= kMaxErrorBodyBytes) error_body = answer->body;
        return std::unexpected(graph_status_error(answer->status, answer->retry_after, error_body));
    }
}

ProviderResult<JsonValue> graph_get_json(const GraphProvider& provider, const contracts::Url& url,
                                         const contracts::CancelToken& cancel) {
    auto body = graph_send_request(provider, url, kMaxJsonBytes, cancel);
    if (!body) return std::unexpected(std::move(body.error()));
    return read_graph_json(*body);
}

ProviderResult<std::vector<JsonValue>> graph_page(const GraphProvider& provider, const contracts::Url& url,
                                                  const contracts::CancelToken& cancel) {
    std::vector<JsonValue> items;
    std::set<std::string> followed;
    contracts::Url current = url;
    for (;;) {
        auto page = graph_get_json(provider, current, cancel);
        if (!page) return std::unexpected(std::move(page.error()));
        auto* object = page->if_object();
        // The iterator is a mere placeholder when the page is no object; the null test must stay
        // first in the condition below, so that it is never compared or dereferenced.
        const auto value = object != nullptr ? object->find("value") : JsonValue::Object::iterator();
        if (object == nullptr || value == object->end() || value->second.if_array() == nullptr) {
            return std::unexpected(invalid_graph_response());
        }
        auto& elements = *value->second.if_array();
        // Checked before the elements are moved, so the total never passes the limit: 99,990 items
        // plus 10 are accepted, plus 11 refused. An overflow fails the whole read instead of
        // returning a shortened list.
        if (items.size() + elements.size() > kMaxPageItems) return std::unexpected(invalid_graph_response());
        // Empties the elements inside `page` but leaves its other members intact, so the next link
        // can still be read from it.
        std::move(elements.begin(), elements.end(), std::back_inserter(items));
        const auto* next = page->find("@odata.nextLink");
        // Only a missing link ends the collection normally. A link that is null or another
        // non-string is an error, since stopping there could pass off a partial list as complete.
        if (next == nullptr) return items;
        if (next->if_string() == nullptr) return std::unexpected(invalid_graph_response());
        // Each link is checked against the URL the caller gave, not against the page before it, so
        // the reference point does not drift from page to page.
        auto link = graph_continuation_url(provider.base_url(), *next->if_string(), url);
        if (!link) return std::unexpected(std::move(link.error()));
        // A link seen before would loop forever, so a repeat is an error, as is the 1001st
        // distinct link.
        if (!followed.insert(link->href()).second || followed.size() > kMaxPageLinks) {
            return std::unexpected(invalid_graph_response());
        }
        current = std::move(*link);
    }
}

ProviderResult<GraphIdentity> graph_me_identity(const GraphProvider& provider, const contracts::CancelToken& cancel) {
    auto me = graph_url(provider.base_url(), {"me"});
    if (!me) return std::unexpected(std::move(me.error()));
    auto url = with_query(*me, {{"$select", "id,mail,userPrincipalName"}});
    if (!url) return std::unexpected(std::move(url.error()));
    auto document = graph_get_json(provider, *url, cancel);
    if (!document) return std::unexpected(std::move(document.error()));
    auto id = graph_string_field(*document, "id");
    if (!id || id->size() > 128) return std::unexpected(invalid_graph_response());
    std::string address;
    // The field reader fails on a missing, null or empty "mail", and each of these leads to the
    // fallback on "userPrincipalName".
    if (auto mail = graph_string_field(*document, "mail")) {
        address = std::move(*mail);
    } else {
        const auto* upn = document->find("userPrincipalName");
        if (upn == nullptr || upn->if_string() == nullptr) return std::unexpected(invalid_graph_response());
        address = *upn->if_string();
    }
    // Sizes are in bytes. Tab needs its own test because is_header_value lets it through; an empty
    // address fails for lack of an "@".
    if (address.find('@') == std::string::npos || address.size() > 320 || !is_header_value(address) ||
        address.find('\t') != std::string::npos) {
        return std::unexpected(invalid_graph_response());
    }
    // C1 controls (U+0080 to U+009F) are "\xC2\x80" to "\xC2\x9F" in UTF-8.
    for (std::size_t i = 0; i + 1 < address.size(); ++i) {
        const auto lead = static_cast<unsigned char>(address[i]);
        const auto next = static_cast<unsigned char>(address[i + 1]);
        // 0xC2 occurs in UTF-8 only as a lead byte, so the pair cannot straddle two characters. C2
        // 85 (U+0085) is refused, while C2 A0 (U+00A0) and C3 A9 (U+00E9) pass.
        if (lead == 0xC2U && next >= 0x80U && next <= 0x9FU) return std::unexpected(invalid_graph_response());
    }
    return GraphIdentity{std::move(*id), std::move(address)};
}

// The members are not checked here: one that is missing or of another type reaches the caller as
// it came, which is why send_message reads "isDraft" through draft_flag.
ProviderResult<JsonValue> graph_get_message_state(const GraphProvider& provider, std::string_view message_id,
                                                  const contracts::CancelToken& cancel) {
    auto url = graph_url(provider.base_url(), {"me", "messages", message_id});
    if (!url) return std::unexpected(std::move(url.error()));
    auto query =
        with_query(*url, {{"$select", "id,changeKey,receivedDateTime,isRead,isDraft,flag,categories,parentFolderId"}});
    if (!query) return std::unexpected(std::move(query.error()));
    return graph_get_json(provider, *query, cancel);
}

}  // namespace quillpost::graph
