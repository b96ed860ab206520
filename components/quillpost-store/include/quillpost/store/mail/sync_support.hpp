#pragma once
// The store's answers to the sync engine: whether local work is due or under way, a snapshot of the server
// identities of an account's messages, the removal of folders the server no longer lists, and server flags.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/user_text.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

// Whether a `local_ops` row (unaliased) is ready for replay: pending or in flight, and not a Send whose integer
// `not_before` lies in the future (unless it is already in flight).
inline constexpr std::string_view kDueLocalOpCondition =
    "local_ops.state IN ('pending','inflight') AND (local_ops.kind<>'\"Send\"' OR local_ops.state='inflight' "
    "OR json_type(local_ops.payload_json,'$.not_before') IS NOT 'integer' "
    "OR json_extract(local_ops.payload_json,'$.not_before')<=unixepoch())";

// The most targets one claim of queued flag changes hands the server at once: a folder marked read (10,000 messages)
// or a large selection flagged, queued 256 at a time, goes out as one change.
inline constexpr std::size_t kMaxClaimedFlagTargets = 50'000;

struct MessageSnapshotEntry {
    contracts::LocalId folder_id;
    contracts::RemoteRef remote;
    contracts::DateTime received_at;
    friend bool operator==(const MessageSnapshotEntry&, const MessageSnapshotEntry&) = default;
};

[[nodiscard]] std::expected<bool, StoreError> has_due_local_ops(Store& store, contracts::LocalId account_id);
// The same on the caller's connection, inside its transaction where it has one.
[[nodiscard]] std::expected<bool, StoreError> has_due_local_ops_on(sqlite3& db, contracts::LocalId account_id);
// Whether a local change of the account due for the server must reach it before the given transfer jobs go on:
// one that names a message the jobs carry (a flag change or a deletion, which has to meet it where it was made,
// never at its new place nor not at all), a change of a folder tree the jobs take messages from or into (a rename,
// a removal, an "Empty"), and a change of a managed draft while the jobs touch a Drafts folder. A send, a change of
// appointments, contacts, tasks or automatic replies, and a change of other messages or folders, however long it
// waits for the server, holds up no transfer; a change of a kind not named here holds up every one.
[[nodiscard]] std::expected<bool, StoreError> has_local_ops_before_transfers(Store& store, contracts::LocalId account_id,
                                                                            std::span<const contracts::LocalId> jobs);
// The id of the latest queued local change of any account (0 when none is kept): the changes queued after this
// read have larger ids.
[[nodiscard]] std::expected<contracts::LocalId, StoreError> latest_local_op_id(Store& store);
// Whether a flag change of the account queued after `after` is still waiting for the server or being sent (one the
// server refused for good, or that was sent, is not).
[[nodiscard]] std::expected<bool, StoreError> has_unsent_flag_changes(Store& store, contracts::LocalId account_id,
                                                                      contracts::LocalId after);
// The same for an emptying of the account's Trash on the server.
[[nodiscard]] std::expected<bool, StoreError> has_unsent_trash_emptying(Store& store, contracts::LocalId account_id,
                                                                        contracts::LocalId after);
// The same for a permanent deletion of the account's messages on the server.
[[nodiscard]] std::expected<bool, StoreError> has_unsent_deletions(Store& store, contracts::LocalId account_id,
                                                                   contracts::LocalId after);
// The removals for good of the folder's messages that are still on their way to the server, which keep those
// messages out of every view until it has them: an emptying of the folder (its subfolders' messages included) and
// permanent deletions of messages filed in it. The lowest and highest numbers of those operations and the messages
// they hold, ascending; none when no such removal holds any.
struct UnsentFolderRemovals {
    contracts::LocalId first;
    contracts::LocalId last;
    std::vector<contracts::LocalId> messages;
    friend bool operator==(const UnsentFolderRemovals&, const UnsentFolderRemovals&) = default;
};
[[nodiscard]] std::expected<std::optional<UnsentFolderRemovals>, StoreError> unsent_folder_removals(
    Store& store, contracts::LocalId folder_id);
// Whether an emptying of the account's Trash queued after operation `after` was refused by the server for good (its
// messages were shown again).
[[nodiscard]] std::expected<bool, StoreError> trash_emptying_refused(Store& store, contracts::LocalId account_id,
                                                                     contracts::LocalId after);
// Where the account's flag changes, Trash emptyings and permanent deletions numbered `first` to `last` stand at the
// server: whether one is still waiting for it or being sent, and why the first one it refused for good was refused
// (a flag change's stored reason; an emptying, whose messages were shown again, as a refused folder action; a
// deletion, whose messages were kept, as a refused deletion).
struct ServerChangesState {
    bool unsent = false;
    std::optional<contracts::UserText> refusal;
};
[[nodiscard]] std::expected<ServerChangesState, StoreError> server_changes_state(Store& store,
                                                                                 contracts::LocalId account_id,
                                                                                 contracts::LocalId first,
                                                                                 contracts::LocalId last);
// Queued or running copy and move jobs with the account as source or target.
[[nodiscard]] std::expected<bool, StoreError> has_active_message_transfers(Store& store, contracts::LocalId account_id);
// How many messages with a server id the folder holds (its own and those filed in it from another folder).
[[nodiscard]] std::expected<std::uint64_t, StoreError> count_folder_server_messages(Store& store,
                                                                                   contracts::LocalId folder_id);
// The server ids of the messages the folder holds (its own and those filed in it from another folder) that
// `listed` does not accept, sorted, each once: what a complete listing of the folder left out. The folder's ids are
// read one at a time and only those left out are kept, so that a folder of 200,000 costs its removals and not a
// copy of every id; the reader's page cache is handed back after the scan, which is no search's to keep. `listed`
// runs on the calling thread.
[[nodiscard]] std::expected<std::vector<std::string>, StoreError> folder_server_ids_not_listed(
    Store& store, contracts::LocalId folder_id, const std::function<bool(std::string_view)>& listed);
// The value of `messages.discarded` for a row a mail round has learnt is gone from its folder on the server before
// the round's last write takes it out: hidden from every view and count as a discarded draft is, so that the folder
// never lists or counts more than the server holds while the round reads on. That write takes the row out, or shows
// it again where the round found it after all (a message named gone in one step and found again in another).
inline constexpr std::int64_t kGoneFromServer = 2;
// Hides the folder's own rows of these server ids (kGoneFromServer) and counts the folder again, in one write that
// publishes them as removed. Rows a job, a draft or a submission holds, those filed in other folders too, and all of
// them while a job of the account may still act (any not ended, but one that failed as a whole) or a local change
// of the account is pending, stay as they are. A flag change of the user's waiting for the writer meanwhile
// (queue_message_flags) ends the hiding early: the rows hidden by then are written, the others stay as they are.
[[nodiscard]] std::expected<void, StoreError> hide_rows_gone_from_server(Store& store, contracts::LocalId account_id,
                                                                         contracts::LocalId folder_id,
                                                                         std::span<const std::string> remote_ids);
// Whether local work holds the message (inside the caller's transaction). A missing message is NoRow.
[[nodiscard]] std::expected<bool, StoreError> message_has_pinned_work(sqlite3& db, contracts::LocalId message_id);
// One entry per non-virtual folder holding a message with a server id, in the database's order.
[[nodiscard]] std::expected<std::vector<MessageSnapshotEntry>, StoreError> load_folder_message_snapshot(
    Store& store, contracts::LocalId account_id);
[[nodiscard]] std::expected<MessageSnapshotEntry, SqlError> map_snapshot_row(const Row& row);
// Removes the empty non-virtual folders whose server id is not listed, children before parents; nothing while
// jobs or local changes of the account are pending. Publishes one folder removal change.
[[nodiscard]] std::expected<void, StoreError> prune_missing_server_folders(
    Store& store, contracts::LocalId account_id, std::span<const std::string> listed_remote_ids);
// Writes server flags and keywords unless the message carries a queued submission (then nothing changes); answers
// whether the row changed. Unchanged state writes nothing.
[[nodiscard]] std::expected<bool, StoreError> apply_server_message_flags(sqlite3& db, contracts::LocalId message_id,
                                                           const contracts::Flags& flags,
                                                           std::span<const std::string> keywords);

}  // namespace quillpost::store
