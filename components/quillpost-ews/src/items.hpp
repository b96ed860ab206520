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
#include "session.hpp"
#include "xml.hpp"

namespace quillpost::ews {

// The GetItemResponseMessage of each id, in the order of the ids; at most 32 ids.
[[nodiscard]] std::expected<std::vector<EwsElement>, contracts::ProviderError> ews_get_items(
    const EwsSession& session, std::string_view shape, std::span<const std::string> ids,
    const contracts::CancelToken& cancel);

// One entry per id in request order: the item, or none when the server no longer has it.
[[nodiscard]] std::expected<std::vector<std::optional<EwsElement>>, contracts::ProviderError> ews_get_item_list(
    const EwsSession& session, std::string_view shape, std::span<const std::string> ids,
    const contracts::CancelToken& cancel);

struct FindItemsPage {
    std::vector<EwsElement> items;
    std::uint32_t next_offset = 0;
    bool includes_last_item = false;
};

// One page of a folder's items from `offset`; the page size is held between 1 and 512.
[[nodiscard]] std::expected<FindItemsPage, contracts::ProviderError> ews_find_items(
    const EwsSession& session, std::string_view folder_id, std::string_view restriction, std::uint32_t offset,
    std::uint32_t page_size, const contracts::CancelToken& cancel);

// Every item of the folder whose property (an ExtendedFieldURI element) equals the value, all pages.
[[nodiscard]] std::expected<std::vector<EwsElement>, contracts::ProviderError> ews_find_item_by_property(
    const EwsSession& session, std::string_view folder_id, std::string_view property_uri, std::string_view value,
    const contracts::CancelToken& cancel);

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
