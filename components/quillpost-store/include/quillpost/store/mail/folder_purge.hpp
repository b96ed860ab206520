#pragma once
// Queueing the folder actions a server carries out on a whole subtree: emptying the Trash, deleting a folder (into
// the Trash, or for good when it already lies inside the Trash) and the prepared rename of an IMAP folder. The
// subtree's folders and messages are marked with the queued operation at once, which takes them out of every view
// and every other write path until the completion (deletion_completion.hpp) removes or relocates them, or shows
// them again. Local Folders have no server: there the marked rows go in the same transaction.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

class Store;

struct FolderPurgeRequest {
    contracts::LocalId folder_id;
    // True: the folder itself goes (or is renamed); false: only what it holds (the folder must be the Trash).
    bool delete_root = false;
    bool move_to_trash = false;
    // None: the folder's stored reference. For an IMAP move or rename its revision carries the prepared move.
    std::optional<contracts::RemoteRef> root;
    std::optional<std::string> rename_to;
};

struct FolderPurgeQueued {
    contracts::LocalId account_id;
    std::uint32_t marked = 0;  // messages marked; 0 when the same request was already waiting
    friend bool operator==(const FolderPurgeQueued&, const FolderPurgeQueued&) = default;
};

// Refuses (Forbidden) a virtual folder, a kept root that is not the Trash, a deleted root with a role, a deletion
// into the Trash of a folder already inside it and a permanent deletion of one outside it; refuses (Conflict)
// while the account has unfinished transfers, a folder of the tree is protected or already marked, a message of
// it is held by other work or is an open draft, or (IMAP and Gmail) any local change waits for the server. A
// request identical to one still waiting succeeds with a count of 0 and writes nothing.
[[nodiscard]] std::expected<FolderPurgeQueued, StoreError> queue_folder_purge(Store& store,
                                                                              const FolderPurgeRequest& request);

// A new name for a folder of an IMAP account (Invalid "Invalid folder name" when empty or holding a control
// character, "/" or "\"), queued as the purge of the folder with that name.
[[nodiscard]] std::expected<FolderPurgeQueued, StoreError> queue_folder_rename(Store& store,
                                                                               contracts::LocalId folder_id,
                                                                               std::string_view new_name,
                                                                               const contracts::RemoteRef& root);

}  // namespace quillpost::store
