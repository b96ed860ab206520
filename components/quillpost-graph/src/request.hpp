#pragma once
// The request core: every Graph read goes through graph_send_request (bearer token, the Prefer header, one retry
// after a 401, statuses mapped to ProviderError, bounded bodies).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "graph_provider.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::graph {

// Body limits of the reads.
inline constexpr std::uint64_t kMaxJsonBytes = 4194304;
inline constexpr std::uint64_t kMaxRawMessageBytes = 104857600;
// graph_page: most next links followed, most items collected.
inline constexpr std::size_t kMaxPageLinks = 1000;
inline constexpr std::size_t kMaxPageItems = 100000;

// One exchange with Graph, nothing mapped yet: the bearer token, the Prefer header, If-Match when given, and the
// body with its content type when the content type is given.
struct GraphExchange {
    std::string_view method;
    const contracts::Url& url;
    std::string_view token;
    std::string_view prefer;
    std::string_view content_type;
    std::string if_match;
    std::string_view body;
    std::uint64_t limit = 0;
};
struct GraphAnswer {
    int status = 0;
    std::optional<std::string> retry_after;
    std::string body;
};
enum class GraphExchangeFailure {
    Unsent,    // the request could not be built: nothing went out
    NoAnswer,     // no status arrived (connection, time-out, cancellation): the server may have acted on it
    Interrupted,  // the status arrived, then the body broke off: the server may have acted on it
    TooLarge,  // the answer's body went past the limit
};
[[nodiscard]] std::expected<GraphAnswer, GraphExchangeFailure> graph_exchange(const GraphProvider& provider,
                                                                              const GraphExchange& exchange,
                                                                              const contracts::CancelToken& cancel);

// GET of the URL; the body on 2xx (TooLarge past `limit`, a body of exactly `limit` bytes accepted).
[[nodiscard]] contracts::ProviderResult<std::string> graph_send_request(const GraphProvider& provider,
                                                                        const contracts::Url& url, std::uint64_t limit,
                                                                        const contracts::CancelToken& cancel);
// graph_send_request within 4 MiB, parsed as one JSON document.
[[nodiscard]] contracts::ProviderResult<contracts::JsonValue> graph_get_json(const GraphProvider& provider,
                                                                             const contracts::Url& url,
                                                                             const contracts::CancelToken& cancel);
// Every element of a collection's "value" arrays, following its next links (checked against `url`).
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::JsonValue>> graph_page(
    const GraphProvider& provider, const contracts::Url& url, const contracts::CancelToken& cancel);

struct GraphIdentity {
    std::string id;
    std::string address;
};
[[nodiscard]] contracts::ProviderResult<GraphIdentity> graph_me_identity(const GraphProvider& provider,
                                                                         const contracts::CancelToken& cancel);
// The message's state members ("id", "changeKey", "receivedDateTime", "isRead", "isDraft", "flag", "categories",
// "parentFolderId") as Graph answers them.
[[nodiscard]] contracts::ProviderResult<contracts::JsonValue> graph_get_message_state(
    const GraphProvider& provider, std::string_view message_id, const contracts::CancelToken& cancel);

}  // namespace quillpost::graph
