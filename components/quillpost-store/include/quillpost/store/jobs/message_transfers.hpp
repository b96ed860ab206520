#pragma once
// Copies and moves of messages as durable jobs: the creation of a job with one item per message and the plan that
// freezes each source, the checkpoints an item passes on its way to done (the destination receipt is written once,
// on the step after staging), and the clean-up of a moved source's local row.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/model/mail_transfer.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/contracts/user_text.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/jobs/transfer_control.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/records/message_sidecar.hpp"

namespace quillpost::store {

class Store;

// The most messages one copy or move of a whole selection takes.
inline constexpr std::size_t kMaxTransferSelection = kMaxSelectionMessages;

// Where the user took the messages of a move from, which a message that the server files in several folders (a
// Gmail label, a JMAP mailbox) leaves instead of the folder its row belongs to (whichever folder's sync stored it
// first): `folder`, the folder shown, where the message is filed there; or, for a view of one role across accounts
// (a unified folder) or of one account's folder of a role, `role`: the folder of that role of the message's own
// account that it is filed in. A message filed in neither leaves its own folder, as does every message of an
// origin naming nothing.
struct TransferOrigin {
    std::optional<contracts::LocalId> folder;
    std::optional<contracts::FolderRole> role;
};

// For each of `ids` whose own folder does not have `role` but that is filed in a folder of that role of its own
// account (not virtual): that folder (the lowest id where there are several). The others are absent.
[[nodiscard]] std::expected<std::map<contracts::LocalId, contracts::LocalId>, StoreError> read_role_filings(
    Store& store, std::span<const contracts::LocalId> ids, contracts::FolderRole role);

// A whole selection of 1 to kMaxTransferSelection ids (duplicates counted), all of one account, none already in the
// destination, carried by another job, or an open draft: jobs of up to 256 messages each (in ascending id order),
// all stored in one transaction, so that a quit or a crash leaves the whole action queued or none of it; the
// messages are marked as carried by their jobs. The jobs in the order of their ids, which follow each other, each
// without its plan (an empty object for its options, as get_job_summary answers). Each message of a move leaves the
// folder `origin` names for it (its own folder otherwise).
[[nodiscard]] std::expected<std::vector<contracts::Job>, StoreError> create_message_transfers(
    Store& store, std::span<const contracts::LocalId> ids, contracts::LocalId target_folder_id, bool move,
    TransferOrigin origin = {});
// One action that changes the flags of `flag_ids` (queued for the server) and moves `move_ids` (none: no move) into
// the folder, all in one transaction: a quit, a crash or a refusal of either part leaves the whole action stored or
// none of it. Answers the accounts whose flags changed (ascending) and the move's jobs, as the two parts do. The
// moved messages leave the folder `origin` names for each, as in create_message_transfers.
struct FlaggedMoves {
    std::vector<contracts::LocalId> flagged_accounts;
    std::vector<contracts::Job> jobs;
};
[[nodiscard]] std::expected<FlaggedMoves, StoreError> set_flags_and_move_messages(
    Store& store, std::span<const contracts::LocalId> flag_ids, const contracts::FlagsPatch& patch,
    std::span<const contracts::LocalId> move_ids, contracts::LocalId target_folder_id, TransferOrigin origin = {});
// One job of 1 to 256 ids, as create_message_transfers makes them.
[[nodiscard]] std::expected<contracts::Job, StoreError> create_message_transfer(Store& store,
                                                                                std::span<const contracts::LocalId> ids,
                                                                                contracts::LocalId target_folder_id,
                                                                                bool move);

// Moves the item from `from` to `to` when it is still at `from`: staged to imported with the receipt (required and
// of the destination account), imported to verified, verified to source_deleted (moves) or done (copies),
// source_deleted to done. Done gives back the staged content and frees the source message. A repeat of a step that
// already happened is refused with "Transfer checkpoint changed", so a replayed receipt never advances an item
// twice.
[[nodiscard]] std::expected<void, StoreError> record_destination_receipt(Store& store, contracts::LocalId job_id,
                                                                         std::uint32_t seq, TransferItemStep from,
                                                                         TransferItemStep to,
                                                                         const std::optional<contracts::RemoteRef>& receipt);

// One item's step for record_destination_receipts.
struct TransferReceiptStep {
    std::uint32_t seq = 0;
    TransferItemStep from = TransferItemStep::Pending;
    TransferItemStep to = TransferItemStep::Pending;
    std::optional<contracts::RemoteRef> receipt;
};
// The steps of several items of one job, each as record_destination_receipt takes it, in one transaction: all are
// recorded or, when any is refused, none (the refusal is the call's).
[[nodiscard]] std::expected<void, StoreError> record_destination_receipts(Store& store, contracts::LocalId job_id,
                                                                          std::span<const TransferReceiptStep> steps);

// The destination copy as fetched from its server: the bytes, the digest the fetch computed over them, and the
// message as the destination lists it.
struct FetchedDestination {
    std::span<const std::uint8_t> bytes;
    contracts::Fingerprint fingerprint;
    contracts::MessageSummary listing;
};

// Checks that the destination holds exactly the staged source (a Gmail import may put one Received header in
// front) in the job's destination folder, then records it as a message of the destination account. Answers that
// row; repeating it leaves the same row and no extra blob reference.
[[nodiscard]] std::expected<contracts::LocalId, StoreError> verify_transfer_destination(
    Store& store, contracts::LocalId job_id, std::uint32_t seq, const FetchedDestination& fetched,
    const records::SearchDocument& document);
// One copy of a batch for verify_transfer_destinations.
struct DestinationToVerify {
    std::uint32_t seq = 0;
    FetchedDestination fetched;
    records::SearchDocument document;
};
// verify_transfer_destination for several items of one job, the job and its journal read once: each item's answer
// in the order given.
[[nodiscard]] std::vector<std::expected<contracts::LocalId, StoreError>> verify_transfer_destinations(
    Store& store, contracts::LocalId job_id, std::span<const DestinationToVerify> copies);

// What a move or copy that the server carries out itself needs of each item before the server call: one attempt more is
// counted (from then on the server may have placed it, whatever the journal says), and the Message-ID its source
// row has (without angle brackets; empty when it has none or the row is gone). The target's mark (the provider's
// placement_mark, none when it keeps none) is kept with an item the first time it is begun, and that first one is
// answered ever after, through pauses and retries: what an earlier attempt placed came into the target after it. In
// the order asked; Conflict when an item is settled or past the pending step.
struct ServerPlacementStart {
    std::uint32_t attempts = 0;
    std::string message_id;
    // Begun before (by this call's predecessors, or a build before marks that counted an attempt): the server may
    // have placed it already, whatever the attempts count says after a pause or retry reset it.
    bool placed_before = false;
    std::optional<std::string> target_mark;  // none: none kept, anything in the target may be its copy
};
[[nodiscard]] std::expected<std::vector<ServerPlacementStart>, StoreError> begin_server_placement(
    Store& store, contracts::LocalId job_id, std::span<const std::uint32_t> seqs,
    const std::optional<std::string>& target_mark);

// The jobs whose items may go to the server in the same call as `job_id`'s, at most `at_most` of them, ascending:
// other jobs of the same kind still queued, every item pending and never tried, from the same account into the same
// destination as `job_id`'s plan. One action's jobs of 256 then cost the server one selection of each folder and one
// read-back for several jobs, where each job cost its own.
[[nodiscard]] std::expected<std::vector<contracts::LocalId>, StoreError> joinable_server_placements(
    Store& store, contracts::LocalId job_id, std::size_t at_most);

// The items of one job that one server call is to place.
struct ServerPlacementPart {
    contracts::LocalId job_id;
    std::vector<std::uint32_t> seqs;
};
// begin_server_placement for the parts of one call, in one transaction, with the mark of their one target. The first
// part is the running job's and is refused as begin_server_placement refuses; with `first_running` false (a call
// that carries other jobs alone) it joins as the later parts do. A later part joins only while its job is still queued and each of its
// items pending and never tried: its job is set running, and it is answered; one that no longer is (cancelled,
// paused, or taken up meanwhile) is answered none, and nothing of it is written. With `mark_first` the first part's
// job is set running in the same write, as mark_job_running sets it (a run whose first write this is).
[[nodiscard]] std::expected<std::vector<std::optional<std::vector<ServerPlacementStart>>>, StoreError>
begin_server_placements(Store& store, std::span<const ServerPlacementPart> parts,
                        const std::optional<std::string>& target_mark, bool first_running = true,
                        bool mark_first = false);

// A move within one account that its server places itself, keeping no mark of the target, stored already begun: the
// jobs as create_message_transfers writes them, but each set running and each item's first attempt counted (with no
// mark kept) by the same transaction, so that nothing is written between it and the server call. A quit or crash
// after it leaves them as a begin would have: their runs look for each message at the server before asking again.
//
// With `ahead`, the call may go to the server beside the rest of the write: `ahead` is called once inside it, when
// every job's part is built and checked (nothing left can refuse the move) and no local change of the source account
// is due, before any job is stored, with each part's sources in order and their Message-IDs, and the time the jobs
// are stored as queued at (by the database's clock, as their rows). What it starts is the caller's to settle once the
// write has ended; a write that then fails stores nothing of the move.
struct BegunMovePart {
    std::span<const contracts::TransferSource> sources;
    std::vector<std::string> message_ids;  // one a source; empty where it has none
};
using BegunMovesAhead = std::function<void(std::span<const BegunMovePart>, contracts::DateTime queued_at)>;
[[nodiscard]] std::expected<std::vector<contracts::Job>, StoreError> create_begun_server_moves(
    Store& store, std::span<const contracts::LocalId> ids, contracts::LocalId target_folder_id,
    TransferOrigin origin = {}, const BegunMovesAhead& ahead = {});

// For each of `job_ids` that stands as create_begun_server_moves left it (running, every item pending with the one
// attempt its write counted), its items' starts in order, as begin_server_placements answers a first attempt
// without a mark; none for one paused, cancelled, retried or taken up meanwhile.
[[nodiscard]] std::expected<std::vector<std::optional<std::vector<ServerPlacementStart>>>, StoreError>
read_begun_server_moves(Store& store, std::span<const contracts::LocalId> job_ids);

// One item of a move or copy that the server carried out, checked at the destination: its message as the
// destination folder lists it now.
struct ServerPlacedItem {
    std::uint32_t seq = 0;
    contracts::RemoteRef placed;
    // The size the destination gives the message, where it measures it otherwise than the source did; none keeps
    // the source's.
    std::optional<std::uint64_t> size;
};

// In one transaction, each pending item of the job becomes done with `placed` as its receipt. For a move its source
// row becomes the message at the destination (its body, flags and search entry kept) unless a round already listed
// it there, when the source row goes; for a copy a new row of the destination stands for the copy, with the
// source's envelope, flags, categories and search entry, and its body shared with the source. A source row that is
// gone, or no longer that message, is left to the rounds. The folders' counts move by what the items' rows counted
// for before and after. Conflict when an item is not pending; nothing is recorded then.
[[nodiscard]] std::expected<void, StoreError> record_server_placements(Store& store, contracts::LocalId job_id,
                                                                       std::span<const ServerPlacedItem> items);

// One job's share of the settling of one server call: the items the server placed, as record_server_placements
// takes them; the items it did not place, each failed at the pending step with its reason; and for a job whose every
// item is now settled, its close: finished, or its cancellation settled, as its own run would.
struct ServerPlacementSettlement {
    contracts::LocalId job_id;
    std::vector<ServerPlacedItem> placed;
    std::vector<std::pair<std::uint32_t, contracts::UserText>> failed;
    bool close = false;
};
// Every part of one server call settled in one transaction, and announced once. A part whose job was changed
// meanwhile (an item no longer pending) is refused alone, nothing of it written, and left to its own run; the others
// are kept. Answers, part by part, whether it was settled.
[[nodiscard]] std::expected<std::vector<bool>, StoreError> settle_server_placement_call(
    Store& store, std::span<const ServerPlacementSettlement> parts);

// After a move deleted the source at its server: the local source row is removed, or, when the receipt names the
// very same server message, moved into the destination folder. A source row already gone is success.
[[nodiscard]] std::expected<void, StoreError> cleanup_transfer_source(Store& store, contracts::LocalId job_id,
                                                                      std::uint32_t seq);
// The clean-up of several items of one job in one transaction: all or, when any is refused, none.
[[nodiscard]] std::expected<void, StoreError> cleanup_transfer_sources(Store& store, contracts::LocalId job_id,
                                                                       std::span<const std::uint32_t> seqs);

// After a move's sources were removed at their server (or found gone there), the items verified before: each one's
// step to source_deleted, its local source row cleaned up as cleanup_transfer_source does, and its step to done, in
// one transaction for all of them, where those were three. All or, when any is refused, none; a run cut short before
// the commit finds the items verified, and their sources gone.
[[nodiscard]] std::expected<void, StoreError> finish_removed_transfer_sources(Store& store, contracts::LocalId job_id,
                                                                              std::span<const std::uint32_t> seqs);

// The items of one job whose sources were removed together with those of other jobs.
struct RemovedTransferSources {
    contracts::LocalId job_id;
    std::vector<std::uint32_t> seqs;
};
// finish_removed_transfer_sources for the items of several jobs in one transaction, each job's items recorded as
// that job's own call records them: all of every job or, when any item is refused, none, for each job to finish on
// its own.
[[nodiscard]] std::expected<void, StoreError> finish_removed_transfer_sources_of_jobs(
    Store& store, std::span<const RemovedTransferSources> jobs);

}  // namespace quillpost::store
