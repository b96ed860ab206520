#pragma once
// The second phase of work whose local result waited for the server: permanent message deletions, draft discards
// and folder actions (delete, empty, move into Trash, rename). Each completion settles its operation only while it
// is still in flight with the attempt the guard claimed, so a late or repeated completion changes nothing.

#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

class OutboundGuard;

// `failed`: the server refused. Success removes the rows (or the discarded draft) for good; failure shows them
// again. Either way the account's folders read again from the start (Exchange folders keep theirs on success).
// Clears the guard's held operation after the commit.
[[nodiscard]] std::expected<void, StoreError> complete_deletion_op(OutboundGuard& guard, bool failed);

// The server objects the held folder action marked: folders, then messages; rows the server never had are left out.
[[nodiscard]] std::expected<std::pair<std::vector<contracts::RemoteRef>, std::vector<contracts::RemoteRef>>, StoreError>
list_folder_action_targets(OutboundGuard& guard);

// Makes the held folder action's local result permanent, or restores the view when the server refused. A kept
// folder of an IMAP account needs the server's relocation receipt (its folders and messages get new identities).
[[nodiscard]] std::expected<void, StoreError> complete_trash_emptying(OutboundGuard& guard, bool failed,
                                                                      const std::optional<contracts::FolderRelocation>& receipt);

// Inside the caller's transaction: removes every message and folder marked with `operation_id`, with their index
// terms, emptied threads and blob references. Folder ids are sealed first so none is handed out again.
[[nodiscard]] std::expected<void, StoreError> purge_pending_messages(sqlite3& db, contracts::LocalId operation_id);

}  // namespace quillpost::store
