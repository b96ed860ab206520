#pragma once
// Readers of item answers: references, batch entries, the new id of a move or copy, MIME content.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "xml.hpp"

namespace quillpost::ews {

// The reference of the one item of a response message (its Items child) or of an item element.
[[nodiscard]] std::expected<contracts::RemoteRef, contracts::ProviderError> single_response_item(
    contracts::LocalId account, const EwsElement& element);

// One GetItemResponseMessage of a batch against the id asked in its position: the item, none when the server no
// longer has it, or the error.
[[nodiscard]] std::expected<std::optional<EwsElement>, contracts::ProviderError> ews_batch_response_item(
    const EwsElement& message, std::string_view requested_id);

struct NewItemId {
    std::string id;
    std::optional<std::string> change_key;
    friend bool operator==(const NewItemId&, const NewItemId&) = default;
};

// The answer of one MoveItem or CopyItem. The ItemId counts whether it is written as an empty-element tag or
// with a start and an end tag: the two are the same XML.
[[nodiscard]] std::expected<NewItemId, contracts::ProviderError> ews_read_move_copy_response(
    std::string body, std::string_view message_name);

[[nodiscard]] std::expected<std::string, contracts::ProviderError> ews_item_mime_content(const EwsElement& item);
[[nodiscard]] std::expected<std::string, contracts::ProviderError> ews_read_mime_response(std::string body);

}  // namespace quillpost::ews
