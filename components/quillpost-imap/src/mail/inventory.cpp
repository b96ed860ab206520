#include "mail/inventory.hpp"

#include <algorithm>

#include "mail/mailbox.hpp"
#include "protocol/fetch.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::imap {
namespace {

std::optional<std::uint32_t> u32_of(const contracts::JsonValue& value) {
    const auto* number = std::get_if<contracts::JsonNumber>(&value.storage());
    if (!number) return std::nullopt;
    const auto* unsigned_value = std::get_if<std::uint64_t>(&number->storage());
    if (!unsigned_value || *unsigned_value > 0xFFFFFFFFULL) return std::nullopt;
    return static_cast<std::uint32_t>(*unsigned_value);
}

}  // namespace

std::optional<InventoryCursor> read_inventory_cursor(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    if (!value) return std::nullopt;
    const auto* array = std::get_if<contracts::JsonValue::Array>(&value->storage());
    if (!array || array->size() != 3) return std::nullopt;
    const auto* mailbox = std::get_if<std::string>(&(*array)[0].storage());
    const auto validity = u32_of((*array)[1]);
    const auto last_uid = u32_of((*array)[2]);
    if (!mailbox || !validity || !last_uid) return std::nullopt;
    return InventoryCursor{*mailbox, *validity, *last_uid};
}

contracts::ProviderResult<contracts::InventoryPage> imap_migration_inventory(const ImapAccount& account,
                                                                            const contracts::RemoteRef& folder,
                                                                            const std::optional<std::string>& cursor,
                                                                            const contracts::CancelToken& cancel) {
    const auto conflict = [] { return std::unexpected(contracts::ProviderError(contracts::ProviderError::Conflict{})); };
    if (auto checked = check_folder_ref(account, folder); !checked) return std::unexpected(checked.error());
    std::optional<InventoryCursor> after;
    if (cursor) {
        after = read_inventory_cursor(*cursor);
        if (!after) return conflict();
    }
    auto selected = open_selected_folder(account, folder.remote_id, cancel);
    if (!selected) return std::unexpected(selected.error());
    std::uint32_t lower = 0;
    if (after) {
        if (after->mailbox != folder.remote_id || after->validity != selected->validity) return conflict();
        lower = after->last_uid;
    }
    auto found = search_all_uids(selected->session.client());
    if (!found) return std::unexpected(found.error());
    std::vector<std::uint32_t> uids = std::move(*found);
    std::erase_if(uids, [lower](std::uint32_t uid) { return uid <= lower; });

    contracts::InventoryPage page;
    if (uids.size() > kInventoryPageSize) {
        uids.resize(kInventoryPageSize);
        page.next = encode_imap_ref(folder.remote_id, selected->validity, uids.back());
    }
    page.items.reserve(uids.size());
    for (std::uint32_t uid : uids) page.items.push_back(message_ref(account, folder.remote_id, selected->validity, uid));
    return page;
}

}  // namespace quillpost::imap
