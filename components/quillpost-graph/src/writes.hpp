#pragma once
// Every single change the provider writes to Graph goes through graph_send_json: one attempt, never repeated, because
// a write whose answer was lost may have been applied. Moves and deletions of messages are built on it. The batches
// of a job's moves (placements.cpp) are sent on their own: their next attempt looks first for what a lost one did.

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph_provider.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::graph {

// The JSON answer of the write (null for an empty body). With a change key, the write applies only to that version
// of the item (412 is Conflict). Read-only providers are refused before anything is sent.
[[nodiscard]] contracts::ProviderResult<contracts::JsonValue> graph_send_json(
    const GraphProvider& provider, std::string_view method, std::initializer_list<std::string_view> segments,
    const std::optional<contracts::JsonValue>& body, const std::optional<std::string>& change_key,
    const contracts::CancelToken& cancel);
// The same with the segments given as a list.
[[nodiscard]] contracts::ProviderResult<contracts::JsonValue> graph_send_json(
    const GraphProvider& provider, std::string_view method, std::span<const std::string_view> segments,
    const std::optional<contracts::JsonValue>& body, const std::optional<std::string>& change_key,
    const contracts::CancelToken& cancel);

// The messages moved into `target`, one after the other; a message already there is left alone. The references
// after the move, in the order given (ids are immutable: an answer with another id is refused).
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteRef>> graph_move_messages(
    const GraphProvider& provider, std::span<const contracts::RemoteRef> messages, const contracts::RemoteRef& target,
    const contracts::CancelToken& cancel);

// The messages moved into the folder 20 to a POST /$batch, each answered on its own; one gone from the mailbox
// counts as moved. A refusal of any fails the call (those before it may have moved).
[[nodiscard]] contracts::ProviderResult<void> graph_move_in_batches(const GraphProvider& provider,
                                                                    std::span<const contracts::RemoteRef> messages,
                                                                    std::string_view folder_id,
                                                                    const contracts::CancelToken& cancel);

// The messages moved into Deleted Items, 20 to a batch; a permanent deletion is refused.
[[nodiscard]] contracts::ProviderResult<void> graph_delete_messages(const GraphProvider& provider,
                                                                    std::span<const contracts::RemoteRef> messages,
                                                                    bool permanent,
                                                                    const contracts::CancelToken& cancel);

// The error of a write answered with a status outside 200-299 other than 401.
[[nodiscard]] contracts::ProviderError graph_write_status_error(int status,
                                                                const std::optional<std::string>& retry_after);

}  // namespace quillpost::graph
