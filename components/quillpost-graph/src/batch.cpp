#include "batch.hpp"

#include "errors.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "readers.hpp"
#include "status.hpp"
#include "texts.hpp"
#include "urls.hpp"

namespace quillpost::graph {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

constexpr int kReadAttempts = 2;

// The POST of a batch. Unlike a single write, a batch whose answer never arrived may be sent again: the placement's
// next attempt looks first for what it did, so the loss is a network failure, tried again, not a refusal.
[[nodiscard]] ProviderResult<JsonValue> post_batch(const GraphProvider& provider, const JsonValue& body,
                                                   const contracts::CancelToken& cancel, const BatchOptions& options) {
    auto url = graph_url(provider.base_url(), {"$batch"});
    if (!url) return std::unexpected(std::move(url.error()));
    const std::string text = contracts::json::write_json(body);
    for (int attempt = 1;; ++attempt) {
        auto token = provider.tokens().access_token(cancel);
        if (!token) return std::unexpected(std::move(token.error()));
        GraphExchange request{.method = "POST",
                              .url = *url,
                              .token = *token,
                              .prefer = R"(IdType="ImmutableId")",
                              .content_type = "application/json",
                              .if_match = {},
                              .body = text,
                              .limit = options.limit};
        auto answer = [&] {
            const contracts::MutexLock one_at_a_time(provider.batch_lock());
            return graph_exchange(provider, request, cancel);
        }();
        if (!answer) {
            if (answer.error() == GraphExchangeFailure::TooLarge) {
                if (options.reads) return std::unexpected(ProviderError::TooLarge{options.limit});
                return std::unexpected(invalid_graph_response());
            }
            return std::unexpected(ProviderError::Network{texts::kRequestFailed});
        }
        if (answer->status == 401) {
            provider.tokens().reject_token(*token);
            if (options.reads && attempt < kReadAttempts) continue;
            return std::unexpected(ProviderError::Auth{contracts::AuthReason::SignInRequired});
        }
        if (answer->status < 200 || answer->status > 299)
            return std::unexpected(graph_status_error(answer->status, answer->retry_after,
                                                      answer->body.size() <= kMaxErrorBodyBytes
                                                          ? std::optional<std::string_view>(answer->body)
                                                          : std::nullopt));
        return read_graph_json(answer->body);
    }
}

}  // namespace

ProviderResult<std::string> relative_to_root(const GraphProvider& provider, ProviderResult<contracts::Url> full) {
    auto root = graph_url(provider.base_url(), std::initializer_list<std::string_view>{});
    if (!root || !full) return std::unexpected(invalid_graph_response());
    const std::string prefix = root->href();
    std::string text = full->href();
    if (!text.starts_with(prefix)) return std::unexpected(invalid_graph_response());
    text.erase(0, prefix.size());
    if (!text.starts_with('/')) text.insert(text.begin(), '/');
    return text;
}

ProviderResult<std::vector<SubAnswer>> send_batch(const GraphProvider& provider, std::span<const SubRequest> requests,
                                                  const contracts::CancelToken& cancel, BatchOptions options) {
    JsonValue::Array list;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        JsonValue::Object entry{
            {"id", std::to_string(i + 1)}, {"method", requests[i].method}, {"url", requests[i].url}};
        // Immutable ids, as every write of the provider asks: a moved message keeps its id.
        JsonValue::Object headers{{"Prefer", R"(IdType="ImmutableId")"}};
        if (requests[i].body) {
            headers.emplace("Content-Type", "application/json");
            entry.emplace("body", *requests[i].body);
        }
        entry.emplace("headers", JsonValue(std::move(headers)));
        list.emplace_back(std::move(entry));
    }
    auto answer =
        post_batch(provider, JsonValue(JsonValue::Object{{"requests", JsonValue(std::move(list))}}), cancel, options);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto* object = answer->if_object();
    const auto listed = object != nullptr ? object->find("responses") : JsonValue::Object::iterator();
    if (object == nullptr || listed == object->end() || listed->second.if_array() == nullptr)
        return std::unexpected(invalid_graph_response());
    std::vector<std::optional<SubAnswer>> found(requests.size());
    for (auto& response : *listed->second.if_array()) {
        auto id = graph_string_field(response, "id");
        if (!id) return std::unexpected(invalid_graph_response());
        std::size_t index = 0;
        for (char c : *id) {
            if (c < '0' || c > '9' || index > requests.size()) return std::unexpected(invalid_graph_response());
            index = index * 10 + static_cast<std::size_t>(c - '0');
        }
        const auto* status = response.find("status");
        if (index == 0 || index > requests.size() || found[index - 1] || status == nullptr ||
            status->if_number() == nullptr || status->if_number()->is_float())
            return std::unexpected(invalid_graph_response());
        SubAnswer sub;
        const auto& storage = status->if_number()->storage();
        const auto* value = std::get_if<std::uint64_t>(&storage);
        if (value == nullptr || *value < 100 || *value > 599) return std::unexpected(invalid_graph_response());
        sub.status = static_cast<int>(*value);
        if (const auto* headers = response.find("headers"); headers != nullptr && headers->if_object() != nullptr) {
            for (const auto& [name, header] : *headers->if_object()) {
                if (header.if_string() == nullptr || name.size() != 11) continue;
                std::string lower;
                for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
                if (lower == "retry-after") sub.retry_after = *header.if_string();
            }
        }
        // Moved, not copied: a batch of reads carries the messages' contents.
        if (auto* members = response.if_object(); members != nullptr) {
            if (auto body = members->find("body"); body != members->end()) sub.body = std::move(body->second);
        }
        found[index - 1] = std::move(sub);
    }
    std::vector<SubAnswer> out;
    out.reserve(found.size());
    for (auto& sub : found) {
        if (!sub) return std::unexpected(invalid_graph_response());
        out.push_back(std::move(*sub));
    }
    return out;
}

ProviderError sub_error(const SubAnswer& answer) {
    if (answer.status == 401) return ProviderError::Auth{contracts::AuthReason::SignInRequired};
    std::optional<std::string> body;
    if (answer.body.if_object() != nullptr) body = contracts::json::write_json(answer.body);
    if (body && body->size() > kMaxErrorBodyBytes) body.reset();
    return graph_status_error(answer.status, answer.retry_after, body);
}

}  // namespace quillpost::graph
