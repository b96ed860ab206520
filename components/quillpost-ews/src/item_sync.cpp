/*
 * Repeats SyncFolderItems requests, each carrying the state returned by the one before, until the
 * server reports that the last change is included. The changes of each page go into one SyncFold,
 * which yields the result together with a new checkpoint. An error on any page drops what was
 * folded so far, so the caller gets no partial changes and still has its old checkpoint to start
 * from.
 */
#include "item_sync.hpp"

#include <utility>

#include "quillpost/contracts/text/fill.hpp"
#include "requests.hpp"
#include "response.hpp"
#include "texts.hpp"

namespace quillpost::ews {

using contracts::ProviderError;
using contracts::protocol_error;

std::expected<EwsItemChanges, ProviderError> ews_sync_folder_items(contracts::LocalId account,
                                                                   const EwsConnection& connection,
                                                                   const contracts::RemoteRef& folder,
                                                                   const std::optional<std::string>& checkpoint,
                                                                   const std::optional<std::string>& shape,
                                                                   const contracts::CancelToken& cancel) {
    if (folder.account_id != account || folder.remote_id.empty())
        return std::unexpected(ProviderError::Auth{contracts::AuthReason::PermissionDenied});
    std::string state;
    if (checkpoint) {
        auto decoded = decode_checkpoint(*checkpoint);
        if (!decoded) return std::unexpected(protocol_error(texts::kInvalidCheckpoint));
        // A checkpoint that names a folder is accepted for that folder only; one that decodes
        // without a folder name is accepted for any.
        if (!decoded->folder.empty() && decoded->folder != folder.remote_id)
            return std::unexpected(protocol_error(texts::kCheckpointOtherFolder));
        state = std::move(decoded->state);
    }
    // The view points into the caller's string, which outlives the loop.
    const std::string_view item_shape = shape ? std::string_view(*shape) : kIdOnlyShape;
    SyncFold fold;
    for (std::uint32_t request = 0; request < kMaxSyncRequests; ++request) {
        if (cancel.stop_requested()) return std::unexpected(ProviderError::Network{texts::kCancelled});
        auto answer = ews_soap_call(connection.transport,
                                    ews_sync_folder_items_request(folder.remote_id, state, item_shape), cancel);
        if (!answer) return std::unexpected(answer.error());
        auto envelope = parse_soap_response(std::move(*answer));
        if (!envelope) return std::unexpected(envelope.error());
        auto messages = xml_find_descendants(*envelope, "SyncFolderItemsResponseMessage");
        if (messages.size() != 1)
            return std::unexpected(protocol_error(contracts::text::fill(texts::kExpectedOne, "SyncFolderItems")));
        if (auto code = ews_response_code(*messages.front()); !code) return std::unexpected(code.error());
        if (shape) fold.add_items(*envelope);
        auto page = ews_parse_sync_changes(*envelope);
        if (!page) return std::unexpected(page.error());
        // An unchanged state is normal on the last page, when nothing is new. With more changes
        // announced it would make the next request identical to this one, so state "A" answered by
        // "A" and no last-item flag ends here instead of looping up to the request limit.
        if (page->sync_state == state && !page->includes_last_item_in_range)
            return std::unexpected(protocol_error(texts::kCheckpointStuck));
        fold.add_changes(page->changes);
        state = std::move(page->sync_state);
        // The checkpoint is built after state has taken this page's value, so the next run
        // continues behind the changes returned here.
        if (page->includes_last_item_in_range)
            return std::move(fold).finish(encode_checkpoint({folder.remote_id, state}));
    }
    return std::unexpected(protocol_error(texts::kSyncLimits));
}

}  // namespace quillpost::ews
