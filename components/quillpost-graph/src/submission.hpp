#pragma once
// Drafts and submissions keep receipts in the account's state, keyed by a digest of the exact MIME bytes, so that one
// content is uploaded or submitted at most once even when an answer is lost.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/message_bytes.hpp"

namespace quillpost::graph {

class GraphProvider;

// "draft:" and the 64 lower-case hexadecimal digits of the SHA-256 of the bytes.
[[nodiscard]] std::string draft_receipt_key(std::string_view mime);
// "submission:" and the same digest.
[[nodiscard]] std::string submission_receipt_key(std::string_view mime);

// Whether a text of the list holds a control character (U+0000 to U+001F, U+007F to U+009F).
[[nodiscard]] bool has_control_character(const std::vector<std::string>& texts);

// The message's Message-ID as Graph keeps it ("<...>"), when the bytes carry one.
[[nodiscard]] std::optional<std::string> graph_internet_message_id(std::string_view mime);

// The $filter of the messages carrying this Message-ID ("<...>"), its quotes doubled as OData writes them.
[[nodiscard]] std::string graph_message_id_filter(std::string_view message_id);

struct ListedCopy {
    std::string id;
    bool is_draft = false;
};
// The messages of a folder (its id or well-known name) that carry this Message-ID, as Graph lists them.
[[nodiscard]] contracts::ProviderResult<std::vector<ListedCopy>> graph_messages_with_message_id(
    const GraphProvider& provider, const std::string& folder, std::string_view message_id,
    const contracts::CancelToken& cancel);

// Largest draft the provider uploads.
inline constexpr std::size_t kMaxDraftBytes = 3000000;

}  // namespace quillpost::graph
