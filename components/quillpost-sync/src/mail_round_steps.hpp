#pragma once
// The storage steps of an account's mail round, in the order a round meets them: the gate that opens the round
// under the account's outbound lock, the pruning of mail older than the device mail period, the server's folder
// list, the inbox preview of an account without mail, the outbound check before each folder, the way a folder's
// delta enters the store (at once, in staging slices, or deferred to the round's last transaction), the snapshot
// of the account's server identities, and that last transaction. Every step runs in the storage-step frame and
// answers a store failure as SyncError::Store unchanged. Steps that take a clock need it to outlive them.
// Brings in Boost.Asio.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/content_cache/cache_policy.hpp"
#include "quillpost/store/content_cache/device_mail_cache.hpp"
#include "quillpost/store/mail/mail_delta.hpp"
#include "quillpost/store/mail/sync_support.hpp"
#include "quillpost/store/storage_worker.hpp"
#include "quillpost/sync/sync_error.hpp"

namespace quillpost::sync {

// Messages a round asks the provider for in the inbox preview of an account that holds no mail yet.
inline constexpr std::size_t kInboxPreviewSize = 50;

// What a round knows and has done for one folder. The steps hand it back whole.
struct MailFolderRecord {
    contracts::LocalId folder_id;
    contracts::RemoteRef remote;  // the folder's server identity
    // The folder's checkpoint as the round read it; none for a folder never synchronised.
    std::optional<std::string> expected_token;
    contracts::MailDelta delta;
    // Set once the delta is stored with its checkpoint; a round that merges more into the delta clears it again.
    bool applied = false;
    friend bool operator==(const MailFolderRecord&, const MailFolderRecord&) = default;
};

struct OpenedMailRound {
    store::OutboundGuard session;  // held for the whole round: the account's outbound work waits meanwhile
    contracts::AccountSettings settings;
};

// The first step of every round: takes the account's outbound lock (Busy while another holder has it), refuses
// Local Folders (Provider Unsupported "Network sync for Local Folders", before any outbound check) and, with Busy,
// an account whose local changes are due or whose messages a transfer is copying or moving; then makes the
// account's one-time full resynchronisation. On every failure the lock is free again when the step ends.
contracts::runtime::Awaitable<SyncResult<OpenedMailRound>> guard_local_folders_sync(const store::StorageWorker& worker,
                                                                                    contracts::LocalId account);

// One batch of at most 500 messages received before the plan's cutoff, after `resume_after`. The result's resume
// point is present exactly when the batch was full.
contracts::runtime::Awaitable<SyncResult<store::CachePruneResult>> prune_device_mail_batch(
    const store::StorageWorker& worker, store::MobileMailPlan plan, std::optional<contracts::LocalId> resume_after);
// Batch after batch until one comes back without a resume point; answers the messages removed in all.
contracts::runtime::Awaitable<SyncResult<std::uint64_t>> prune_device_mail(const store::StorageWorker& worker,
                                                                           store::MobileMailPlan plan);

// Applies the provider's folder list; answers the account's stored folders, from which the round plans.
contracts::runtime::Awaitable<SyncResult<std::vector<contracts::Folder>>> store_server_folders(
    const store::StorageWorker& worker, contracts::LocalId account, std::vector<contracts::RemoteFolder> folders);

// True when the account holds no message and no folder checkpoint: the round may then show an inbox preview.
contracts::runtime::Awaitable<SyncResult<bool>> check_mail_state_empty(const store::StorageWorker& worker,
                                                                       contracts::LocalId account);
contracts::runtime::Awaitable<SyncResult<void>> store_inbox_preview(const store::StorageWorker& worker,
                                                                    const contracts::Clock& clock,
                                                                    contracts::LocalId inbox_id,
                                                                    std::vector<contracts::MessageSummary> messages);

// True when local changes of the account are due or a transfer involving it is queued or running: the round then
// ends with Busy before its next folder.
contracts::runtime::Awaitable<SyncResult<bool>> check_pending_outbound_work(const store::StorageWorker& worker,
                                                                            contracts::LocalId account);

// Slices of a large delta without removals, in order and in one transaction (Invalid "Header staging requires at
// most 200 non-destructive envelopes" when one is not such a slice, nothing touched); the folder's checkpoint stays
// where it was.
contracts::runtime::Awaitable<SyncResult<void>> stage_message_headers(
    const store::StorageWorker& worker, const contracts::Clock& clock, contracts::LocalId account,
    std::optional<store::MobileMailPlan> plan, std::vector<contracts::MailDelta> slices, contracts::LocalId folder_id,
    std::optional<std::string> expected_token);

// Commits the record's delta with its checkpoint (with `staged`, only the checkpoint: its slices are stored) and
// hands the record back with its expected token advanced and applied set. Applied to the plan's account when a
// plan is given.
contracts::runtime::Awaitable<SyncResult<MailFolderRecord>> apply_folder_delta(
    const store::StorageWorker& worker, const contracts::Clock& clock, contracts::LocalId account,
    std::optional<store::MobileMailPlan> plan, MailFolderRecord record, bool staged);

// How a folder's delta enters the store when the round reaches its folder: a delta with removals is handed back
// unapplied for the round's last transaction; one of at most 200 envelopes and changes is applied at once; a
// larger one goes in staging slices of 200 (envelopes first, then changes), a few slices to a transaction (at most
// eight transactions of at most 16 slices each, store::slices_per_write), then its checkpoint is committed.
// A staged delta's headers move into its slices rather than being held twice (a step of a large folder's first
// read holds thousands): the record handed back then holds none of them, as the stored rows stand for them (the
// round's look-up of vanished messages reads the store after every folder's steps).
contracts::runtime::Awaitable<SyncResult<MailFolderRecord>> settle_folder_delta(
    const store::StorageWorker& worker, const contracts::Clock& clock, contracts::LocalId account,
    std::optional<store::MobileMailPlan> plan, MailFolderRecord record);

// A fault point for tests that end a round at an exact point of a folder step's writing, as a process killed there
// would: while set, it is called after each staging transaction is stored with the number of slices stored so far, and
// an error it answers ends the step there, its slices stored and its checkpoint unmoved.
using StepWriterFault = std::function<std::optional<SyncError>(std::size_t slices_stored)>;
void set_step_writer_fault(StepWriterFault fault);

// Hides the folder's rows of these server ids, which the round has learnt are gone from it, until its last write.
contracts::runtime::Awaitable<SyncResult<void>> hide_gone_rows(const store::StorageWorker& worker,
                                                               contracts::LocalId account, contracts::LocalId folder_id,
                                                               std::vector<std::string> remote_ids);

// How many messages with a server id the folder holds.
contracts::runtime::Awaitable<SyncResult<std::uint64_t>> count_folder_messages(const store::StorageWorker& worker,
                                                                              contracts::LocalId folder_id);

// What a complete listing of a folder named: ids in two sorted lists (a message may be in both), and those it named
// gone, sorted. Moved into the step that compares it with the store, so that no list of the folder is held twice.
struct FolderListing {
    std::vector<std::string> named;
    std::vector<std::string> also_named;
    std::vector<std::string> gone;
};

// The server ids of the messages the folder holds that the listing did not name or named gone, sorted, each once.
contracts::runtime::Awaitable<SyncResult<std::vector<std::string>>> unlisted_folder_server_ids(
    const store::StorageWorker& worker, contracts::LocalId folder_id, FolderListing listing);

// The server identities of the account's messages, per folder; a round loads it at most once.
contracts::runtime::Awaitable<SyncResult<std::vector<store::MessageSnapshotEntry>>> load_message_snapshot(
    const store::StorageWorker& worker, contracts::LocalId account);

// The round's last store work: every record not yet applied, in list order, in one transaction (nothing when none
// is left); only then the account's empty folders that the server no longer lists are removed, in a transaction
// of their own whose failure leaves the deltas applied. `removal_progress` is told how the removals go (on the
// storage worker's thread).
contracts::runtime::Awaitable<SyncResult<void>> apply_deferred_folder_deltas(
    const store::StorageWorker& worker, const contracts::Clock& clock, contracts::LocalId account,
    std::optional<store::MobileMailPlan> plan, std::vector<MailFolderRecord> records,
    std::vector<std::string> listed_remote_ids, store::RemovalProgress removal_progress = {});

}  // namespace quillpost::sync
