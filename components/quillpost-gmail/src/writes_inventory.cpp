/*
 * Lists one page of a folder's message ids per call and turns Gmail's page token into a cursor
 * tied to that folder. No state is kept between calls: the caller passes the returned cursor back
 * with the same folder until a page comes without one. The cursor is checked before the request is
 * sent, and the answer is checked before any reference is handed out.
 */
#include "writes_inventory.hpp"

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/contracts/texts.hpp"
#include "readers.hpp"
#include "texts.hpp"
#include "transport.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

// The page token of a cursor made for this folder.
[[nodiscard]] ProviderResult<std::string> inventory_page_token(std::string_view cursor, std::string_view folder_id) {
    // For the folder "INBOX", the cursor ["INBOX","abc"] yields "abc"; with the folder "TRASH" the
    // same cursor is a Conflict. Text that does not parse leaves the pair null and ends the same
    // way.
    auto value = contracts::json::parse_json_value(cursor);
    const auto* pair = value ? value->if_array() : nullptr;
    if (pair == nullptr || pair->size() != 2 || (*pair)[0].if_string() == nullptr ||
        (*pair)[1].if_string() == nullptr || *(*pair)[0].if_string() != folder_id) {
        return std::unexpected(ProviderError::Conflict{});
    }
    return *(*pair)[1].if_string();
}

}  // namespace

ProviderResult<contracts::InventoryPage> gmail_migration_inventory(GmailProvider& provider,
                                                                   const contracts::RemoteRef& folder,
                                                                   const std::optional<std::string>& cursor,
                                                                   const contracts::CancelToken& cancel) {
    if (!check_google_ref(provider, folder)) {
        return std::unexpected(contracts::protocol_error(texts::kInvalidResourceReference));
    }
    GoogleRequest request;
    request.path = {"messages"};
    request.query = {{"maxResults", std::to_string(kGmailInventoryPageSize)}, {"includeSpamTrash", "true"}};
    // This id stands for the whole mailbox and is no Gmail label, so the listing goes out without
    // a label filter.
    if (folder.remote_id != "quillpost:all") request.query.emplace_back("labelIds", folder.remote_id);
    if (cursor) {
        auto token = inventory_page_token(*cursor, folder.remote_id);
        if (!token) return std::unexpected(token.error());
        request.query.emplace_back("pageToken", std::move(*token));
    }
    auto answer = google_send_request(provider.transport(), request, cancel);
    if (!answer) return std::unexpected(answer.error());
    contracts::InventoryPage page;
    // A missing or non-array "messages" gives a page without items, not an error. Such a page can
    // still carry a cursor, so the end is told by `next`, not by the item count.
    const auto* messages = answer->find("messages");
    if (messages != nullptr && messages->if_array() != nullptr) {
        if (messages->if_array()->size() > kGmailInventoryPageSize) {
            return std::unexpected(contracts::protocol_error(contracts::kMigrationPageSize));
        }
        for (const auto& item : *messages->if_array()) {
            const auto* id = item.find("id");
            // One item without a usable id fails the whole page, since skipping it would silently
            // leave a message out of the migration.
            if (id == nullptr || id->if_string() == nullptr || id->if_string()->empty()) {
                return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
            }
            page.items.push_back(gmail_remote_ref(provider, *id->if_string()));
        }
    }
    const auto* next = answer->find("nextPageToken");
    if (next != nullptr && next->if_string() != nullptr && !next->if_string()->empty()) {
        // Same order as inventory_page_token reads: folder id first, token second.
        page.next = json_string_pair(folder.remote_id, *next->if_string());
    }
    return page;
}

ProviderError gmail_push_refusal() {
    return contracts::unsupported(texts::kPushNeedsSubscription);
}

}  // namespace quillpost::gmail
