// Emptying the Gmail Trash for good, and the complete state of one message.

#include <set>

#include "labels.hpp"
#include "gmail_provider.hpp"
#include "readers.hpp"
#include "texts.hpp"

namespace quillpost::gmail {

using contracts::ProviderError;
using contracts::ProviderResult;

// Each round deletes at most one page, so a call clears at most 1000 x 100 = 100,000 messages.
// Success also needs a round that lists nothing: a Trash of exactly 100,000 uses up every round
// and ends in the error after the loop.
inline constexpr std::uint32_t kGmailMaxTrashRounds = 1000;
// Must match the "maxResults" text in the listing query; raising only the query would make a full
// page fail as oversized.
inline constexpr std::size_t kGmailTrashPage = 100;

// Lists the first page afresh each round instead of following nextPageToken, because deleting a
// page brings the remaining messages forward. An error in a later round does not undo the
// deletions of earlier ones.
ProviderResult<void> GmailProvider::empty_trash_recursive(const contracts::RemoteRef& folder,
                                                          const contracts::CancelToken& cancel) {
    if (auto checked = check_google_ref(*this, folder); !checked) return std::unexpected(checked.error());
    if (folder.remote_id != "TRASH") return std::unexpected(ProviderError::Auth{contracts::AuthReason::PermissionDenied});
    // A token that cannot be renewed ends the call here, before anything is listed or deleted.
    if (auto renewed = google_renew_token(transport(), cancel); !renewed) return std::unexpected(renewed.error());
    // Ids of all rounds together, so an id repeated within one page is refused as well.
    std::set<std::string> seen;
    for (std::uint32_t round = 0; round < kGmailMaxTrashRounds; ++round) {
        auto page = google_send_request(transport(),
                                        {.api = GoogleApi::Gmail,
                                         .method = "GET",
                                         .path = {"messages"},
                                         .query = {{"labelIds", "TRASH"},
                                                   {"includeSpamTrash", "true"},
                                                   {"maxResults", "100"},
                                                   {"fields", "messages(id),nextPageToken"}}},
                                        cancel);
        if (!page) return std::unexpected(std::move(page.error()));
        const auto items = json_array_member(*page, "messages");
        if (items.empty()) {
            // No items but a further page means the listing is incomplete, so the Trash cannot be
            // reported as empty.
            if (!json_str_field(*page, "nextPageToken").empty()) {
                return std::unexpected(ProviderError::Protocol{texts::kIncompleteTrashInventory});
            }
            return {};
        }
        if (items.size() > kGmailTrashPage) {
            return std::unexpected(ProviderError::Protocol{texts::kOversizedTrashPage});
        }
        std::vector<contracts::RemoteRef> batch;
        for (const auto& item : items) {
            const auto id = json_str_field(item, "id");
            if (id.empty()) return std::unexpected(ProviderError::Protocol{texts::kIncompleteResponse});
            // Still listed after its deletion: deleting again would never end.
            if (!seen.insert(id).second) return std::unexpected(ProviderError::Conflict{});
            batch.push_back(gmail_remote_ref(*this, id));
        }
        // Runs only once the whole page has been read: a missing id in the 50th item leaves that
        // page's messages undeleted.
        if (auto deleted = delete_messages(batch, true, cancel); !deleted) return std::unexpected(deleted.error());
    }
    return std::unexpected(ProviderError::Protocol{texts::kTrashEmptyingExceeded});
}

// Joins two separate reads, the metadata for flags, keywords and date, then the raw bytes. If
// either fails there is no partial state, and a flag changed between the two reads is not noticed.
ProviderResult<contracts::MessageState> GmailProvider::fetch_message_states(const contracts::RemoteRef& message,
                                                                           const contracts::CancelToken& cancel) {
    if (auto checked = check_google_ref(*this, message); !checked) return std::unexpected(checked.error());
    auto resource = gmail_get_message(*this, message.remote_id, "metadata", cancel);
    if (!resource) return std::unexpected(std::move(resource.error()));
    auto summary = gmail_read_message(*this, *resource, gmail_remote_ref(*this, kGmailAllMail));
    if (!summary) return std::unexpected(std::move(summary.error()));
    auto raw = fetch_raw_message(message, cancel);
    if (!raw) return std::unexpected(std::move(raw.error()));
    return contracts::MessageState{.mime = std::move(*raw),
                                   .received_at = summary->received_at,
                                   .flags = summary->flags,
                                   .keywords = std::move(summary->keywords)};
}

}  // namespace quillpost::gmail
