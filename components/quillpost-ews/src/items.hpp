#pragma once
// Item operations: GetItem batches, FindItem pages and moves and copies.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "requests.hpp"
#include "session.hpp"
#include "xml.hpp"

namespace quillpost::ews {

// The GetItemResponseMessage of each id, in the order of the ids; at most `at_most` ids (32 for the shapes that
// read whole summaries; a few properties may go a few hundred at a time).
[[nodiscard]] std::expected<std::vector<EwsElement>, contracts::ProviderError> ews_get_items(
    const EwsSession& session, std::string_view shape, std::span<const std::string> ids,
    const contracts::CancelToken& cancel, std::size_t at_most = kGetItemBatch);

// One entry per id in request order: the item, or none when the server no longer has it.
[[nodiscard]] std::expected<std::vector<std::optional<EwsElement>>, contracts::ProviderError> ews_get_item_list(
    const EwsSession& session, std::string_view shape, std::span<const std::string> ids,
    const contracts::CancelToken& cancel, std::size_t at_most = kGetItemBatch);

struct FindItemsPage {
    std::vector<EwsElement> items;
    std::uint32_t next_offset = 0;
    bool includes_last_item = false;
};

// One page of a folder's items from `offset`; the page size is held between 1 and 512. `shape` as for the body.
[[nodiscard]] std::expected<FindItemsPage, contracts::ProviderError> ews_find_items(
    const EwsSession& session, std::string_view folder_id, std::string_view restriction, std::uint32_t offset,
    std::uint32_t page_size, const contracts::CancelToken& cancel, std::string_view shape = kIdOnlyShape);

// Every item of the folder whose property (an ExtendedFieldURI element) equals the value, all pages.
[[nodiscard]] std::expected<std::vector<EwsElement>, contracts::ProviderError> ews_find_item_by_property(
    const EwsSession& session, std::string_view folder_id, std::string_view property_uri, std::string_view value,
    const contracts::CancelToken& cancel);

// One item with all its properties and the application's own, with or without its MIME content; NotFound when it
// is gone.
[[nodiscard]] std::expected<EwsElement, contracts::ProviderError> ews_get_item(const EwsSession& session,
                                                                               std::string_view id, bool with_mime,
                                                                               const contracts::CancelToken& cancel);

// Up to 32 messages with the summary properties, one entry per id. A message the server refuses one of those
// properties for is read again with ids only: an item of another kind (or a gone one) is taken from that second
// read, a message keeps the refusal.
[[nodiscard]] std::expected<std::vector<std::optional<EwsElement>>, contracts::ProviderError> ews_get_message_items(
    const EwsSession& session, std::span<const std::string> ids, const contracts::CancelToken& cancel);

// The reference with its current change key: the given one when it has a change key, else read from the server.
[[nodiscard]] std::expected<contracts::RemoteRef, contracts::ProviderError> ews_fetch_item(
    contracts::LocalId account, const EwsSession& session, const contracts::RemoteRef& item,
    const contracts::CancelToken& cancel);

// CreateItem of one item (`kind` such as "Message", "CalendarItem") saved in the folder; the checked response
// message, whose one item single_response_item names.
[[nodiscard]] std::expected<EwsElement, contracts::ProviderError> ews_create_item(
    const EwsSession& session, std::string_view folder_id, std::string_view kind, std::string_view content,
    bool send_invitations, const contracts::CancelToken& cancel);

// UpdateItem that never overwrites a newer version: a reference without change key is Conflict, unsent.
[[nodiscard]] std::expected<EwsElement, contracts::ProviderError> ews_update_item(
    const EwsSession& session, const contracts::RemoteRef& item, std::string_view updates, bool send,
    const contracts::CancelToken& cancel);

// DeleteItem into Deleted Items.
[[nodiscard]] std::expected<void, contracts::ProviderError> ews_delete_item(
    contracts::LocalId account, const EwsSession& session, std::string_view kind, const contracts::RemoteRef& item,
    bool send_cancellations, const contracts::CancelToken& cancel);

// What a move or copy did. The items before the failing one were moved or copied on the server: their new
// references come back with the error, so that a caller going on later starts after them instead of copying them
// a second time.
struct MoveCopyOutcome {
    std::vector<contracts::RemoteRef> done;  // the new reference of each item handled, in the order given
    std::optional<contracts::ProviderError> error;
};

// One request per item, each sent once. References of another account, or with empty ids, are refused before
// anything is sent.
[[nodiscard]] MoveCopyOutcome ews_move_copy_items(contracts::LocalId account, const EwsSession& session,
                                                  std::span<const contracts::RemoteRef> items,
                                                  const contracts::RemoteRef& destination, bool copy,
                                                  const contracts::CancelToken& cancel);

}  // namespace quillpost::ews
