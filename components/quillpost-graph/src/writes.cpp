#include "writes.hpp"

#include "errors.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "readers.hpp"
#include "request.hpp"
#include "status.hpp"
#include "urls.hpp"

namespace quillpost::graph {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

// Writes ask for immutable ids only: the answers of writes carry no date-times the provider reads.
constexpr std::string_view kWritePrefer = R"(IdType="ImmutableId")";

bool valid_change_key(std::string_view key) {
    return !key.empty() && key.find_first_of("\"\r\n") == std::string_view::npos;
}

}  // namespace

ProviderError graph_write_status_error(int status, const std::optional<std::string>& retry_after) {
    switch (status) {
        case 403:
            return ProviderError::Auth{contracts::AuthReason::PermissionDenied};
        case 404:
            return ProviderError::NotFound{};
        case 409:
        case 412:
            return ProviderError::Conflict{};
        case 429:
            return ProviderError::Throttled{.retry_after = graph_write_retry_after(retry_after),
                                            .retry_after_from_server = retry_after_is_delay(retry_after),
                                            .status = 429,
                                            .host = std::nullopt,
                                            .upload_quota = false};
        default:
            return contracts::protocol_error(texts::kChangeNotConfirmed);
    }
}

ProviderResult<JsonValue> graph_send_json(const GraphProvider& provider, std::string_view method,
                                          std::initializer_list<std::string_view> segments,
                                          const std::optional<JsonValue>& body,
                                          const std::optional<std::string>& change_key,
                                          const contracts::CancelToken& cancel) {
    return graph_send_json(provider, method, std::span<const std::string_view>(segments.begin(), segments.size()), body,
                           change_key, cancel);
}

ProviderResult<JsonValue> graph_send_json(const GraphProvider& provider, std::string_view method,
                                          std::span<const std::string_view> segments,
                                          const std::optional<JsonValue>& body,
                                          const std::optional<std::string>& change_key,
                                          const contracts::CancelToken& cancel) {
    if (!provider.full_access()) return std::unexpected(read_only_refusal());
    auto token = provider.tokens().access_token(cancel);
    if (!token) return std::unexpected(std::move(token.error()));
    auto url = graph_url(provider.base_url(), segments);
    if (!url) return std::unexpected(std::move(url.error()));
    std::string if_match;
    if (change_key) {
        if (!valid_change_key(*change_key)) return std::unexpected(invalid_graph_response());
        if_match = "W/\"" + *change_key + "\"";
    }
    const std::string text = body ? contracts::json::write_json(*body) : std::string();
    GraphExchange request{.method = method,
                          .url = *url,
                          .token = *token,
                          .prefer = kWritePrefer,
                          .content_type = body ? std::string_view("application/json") : std::string_view(),
                          .if_match = std::move(if_match),
                          .body = text,
                          .limit = kMaxJsonBytes};
    auto answer = graph_exchange(provider, request, cancel);
    if (!answer) {
        if (answer.error() == GraphExchangeFailure::TooLarge) return std::unexpected(invalid_graph_response());
        return std::unexpected(contracts::protocol_error(texts::kChangeUnconfirmed));
    }
    if (answer->status == 401) {
        provider.tokens().reject_token(*token);
        return std::unexpected(ProviderError::Auth{contracts::AuthReason::SignInRequired});
    }
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected(graph_write_status_error(answer->status, answer->retry_after));
    }
    if (answer->body.empty()) return JsonValue();
    return read_graph_json(answer->body);
}

ProviderResult<std::vector<contracts::RemoteRef>> graph_move_messages(const GraphProvider& provider,
                                                                      std::span<const contracts::RemoteRef> messages,
                                                                      const contracts::RemoteRef& target,
                                                                      const contracts::CancelToken& cancel) {
    if (!provider.full_access()) return std::unexpected(read_only_refusal());
    if (auto ok = provider.check_reference(target); !ok) return std::unexpected(std::move(ok.error()));
    for (const auto& message : messages) {
        if (auto ok = provider.check_reference(message); !ok) return std::unexpected(std::move(ok.error()));
    }
    std::vector<contracts::RemoteRef> moved;
    moved.reserve(messages.size());
    for (const auto& message : messages) {
        auto state = graph_get_message_state(provider, message.remote_id, cancel);
        if (!state) return std::unexpected(std::move(state.error()));
        const auto* parent = state->if_object() != nullptr ? state->find("parentFolderId") : nullptr;
        if (parent != nullptr && parent->if_string() != nullptr && *parent->if_string() == target.remote_id) {
            moved.push_back(message);
            continue;
        }
        auto answer =
            graph_send_json(provider, "POST", {"me", "messages", message.remote_id, "move"},
                            JsonValue(JsonValue::Object{{"destinationId", target.remote_id}}), std::nullopt, cancel);
        if (!answer) return std::unexpected(std::move(answer.error()));
        auto id = graph_string_field(*answer, "id");
        if (!id || *id != message.remote_id) return std::unexpected(invalid_graph_response());
        moved.push_back(contracts::RemoteRef{provider.account_id(), std::move(*id), std::nullopt});
    }
    return moved;
}

ProviderResult<void> graph_delete_messages(const GraphProvider& provider,
                                           std::span<const contracts::RemoteRef> messages, bool permanent,
                                           const contracts::CancelToken& cancel) {
    if (!provider.full_access()) return std::unexpected(read_only_refusal());
    if (permanent) return std::unexpected(contracts::unsupported(texts::kPermanentDeletion));
    for (const auto& message : messages) {
        if (auto ok = provider.check_reference(message); !ok) return std::unexpected(std::move(ok.error()));
    }
    auto folder_url = graph_url(provider.base_url(), {"me", "mailFolders", "deleteditems"});
    if (!folder_url) return std::unexpected(std::move(folder_url.error()));
    auto url = with_query(*folder_url, {{"$select", "id"}});
    if (!url) return std::unexpected(std::move(url.error()));
    auto folder = graph_get_json(provider, *url, cancel);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto id = graph_string_field(*folder, "id");
    if (!id) return std::unexpected(invalid_graph_response());
    return graph_move_in_batches(provider, messages, *id, cancel);
}

}  // namespace quillpost::graph
