#pragma once
// Taking messages out of a folder or off an account at the user's request: the immediate move inside Local
// Folders, the message list of a folder-wide action, and permanent deletion of server messages in two phases (the
// rows are hidden at once under a queued Delete operation and removed only when the server has done it).

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

class Store;

// The most messages one server call of a deletion carries: a larger deletion is queued as operations of this size.
inline constexpr std::size_t kMaxMessageBatch = 256;
// The most messages one action of the user's takes (a whole selection, a whole folder), stored in one transaction.
inline constexpr std::size_t kMaxSelectionMessages = 100'000;
inline constexpr std::size_t kMaxFolderActionMessages = kMaxSelectionMessages;

// 1 to kMaxSelectionMessages messages, only for folders of the local account; announces the moved ids once,
// ascending.
[[nodiscard]] std::expected<void, StoreError> move_local_messages(Store& store,
                                                                  std::span<const contracts::LocalId> message_ids,
                                                                  contracts::LocalId target_folder_id);

// The folder's messages, its labelled members included, ascending; with `unread_only` the unseen ones. A message
// already on its way out (held by a transfer job, or waiting for its removal to reach the server) is left out: the
// folder action leaves it to the work that holds it, where refusing it would refuse the whole folder.
[[nodiscard]] std::expected<std::vector<contracts::LocalId>, StoreError> list_folder_action_messages(
    Store& store, contracts::LocalId folder_id, bool unread_only);

// 1 to kMaxSelectionMessages messages, in one transaction: queues Delete operations of up to kMaxMessageBatch
// messages for each account and hides every local row carrying the same server identifier. Answers the accounts
// that received an operation, ascending, whose sync the caller wakes.
[[nodiscard]] std::expected<std::vector<contracts::LocalId>, StoreError> delete_messages(
    Store& store, std::span<const contracts::LocalId> message_ids);

// The messages of a selection that are not already on their way out, in the order given: a message a transfer job
// holds or whose removal waits for the server is left to that work, and one already gone (its move or deletion
// done) is left out too. When none is left: Conflict "Message is being transferred; cancel its job or wait for
// completion" if one is still on its way, else NotFound. For an action on a selection the window may have read
// before an earlier action on some of it, which then acts on the rest rather than refusing all of it.
[[nodiscard]] std::expected<std::vector<contracts::LocalId>, StoreError> leave_out_departing_messages(
    Store& store, std::span<const contracts::LocalId> message_ids);

// Conflict while a transfer job holds the message or a purge waits for it; NotFound for a missing message. On the
// caller's connection.
[[nodiscard]] std::expected<void, StoreError> ensure_message_not_in_transfer(sqlite3& db, contracts::LocalId message_id);

// A folders change then a messages change for the account, no ids: its lists must be read again.
void publish_account_mail_change(Store& store, contracts::LocalId account_id);
// The result of the account's local Send operation `operation_id` changed: the bridge reads it again by that id.
void publish_send_result_change(Store& store, contracts::LocalId account_id, contracts::LocalId operation_id);

}  // namespace quillpost::store
