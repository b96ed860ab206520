#pragma once
// Local Folders have no server: the store is their server. Their provider imports messages and changes keywords
// here, and a verified move out of a local account removes its source copy here.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/user_text.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/mail/message_store.hpp"

namespace quillpost::store {

class Store;

struct FolderImport {
    std::string remote_id;
    bool already_present = false;  // the folder held the same bytes already; nothing was stored
};

// Which message of the folder with the same bytes may stand for the import: none on a first attempt
// (`may_exist` false: the message is stored whatever the folder holds); otherwise the oldest one not marked deleted
// and not among `claimed`, the copies that already stand for other messages of the same transfer.
struct EarlierCopy {
    bool may_exist = true;
    std::span<const std::string> claimed;
};

// Stores the message in the folder unless a copy that may stand for it is already there; answers its remote
// identifier either way, so a retried import leaves one message and one blob reference, and two identical
// messages imported as two stay two.
[[nodiscard]] std::expected<FolderImport, StoreError> import_message_into_folder(
    Store& store, contracts::LocalId folder_id, const MessageProjection& projection, const MessageEnvelope& envelope,
    const records::SearchDocument& document, const EarlierCopy& earlier = {});

// One message of a batch import.
struct MessageImport {
    MessageProjection projection;
    MessageEnvelope envelope;
    records::SearchDocument document;
};

// Observation points of a batch import, for tests that stop the process between its stages.
struct MessageImportHooks {
    BlobBatchHooks files;
    // Called inside the transaction once every row is written, before the commit.
    std::function<void()> before_commit;
};

// import_message_into_folder for many messages in one transaction, answering their remote identifiers in order.
// The files of the batch are written and made durable together before the transaction that points at them
// begins; the statements are compiled once for the call. Nothing is stored when one message fails.
[[nodiscard]] std::expected<std::vector<std::string>, StoreError> import_messages_into_folder(
    Store& store, contracts::LocalId folder_id, std::span<const MessageImport> messages,
    const MessageImportHooks& hooks = {});

// As import_messages_into_folder, but each message becomes a new row, as a first import does, even where the
// folder (or the batch) already holds its bytes.
[[nodiscard]] std::expected<std::vector<std::string>, StoreError> import_new_messages_into_folder(
    Store& store, contracts::LocalId folder_id, std::span<const MessageImport> messages);

// One message file of an import job's batch: its item number in the job and the message it holds; `staged` names
// the reference an earlier version of the job runner took on the bytes before importing them, given back here.
struct JobFileImport {
    std::uint32_t seq = 0;
    MessageImport message;
    std::optional<contracts::Fingerprint> staged;
};

// import_messages_into_folder for the files of an import job, with each file's done item and the job's options
// (which already name the batch's files done or failed) written in the same transaction: a batch is either imported
// and recorded whole or not at all, so a stop loses at most the batch it interrupted and never stores a file twice.
// A file whose bytes the folder already holds is recorded as that message. The job's last batch gives the state the
// job ends in (`finish`, written as update_job_state writes it), so that the job ends with the batch's commit.
struct JobFinish {
    contracts::JobState state = contracts::JobState::Done;
    contracts::JobProgress progress;
    std::optional<contracts::UserText> error;
};
[[nodiscard]] std::expected<void, StoreError> import_job_messages(Store& store, contracts::LocalId job_id,
                                                                  contracts::LocalId folder_id,
                                                                  std::span<const JobFileImport> files,
                                                                  const contracts::JsonValue& options,
                                                                  const std::optional<JobFinish>& finish = {});

// One job's share of a batch that takes the files of several import jobs into the same folder: its files, its
// options as they stand once the batch is recorded, and the state it ends in.
struct JobImportPart {
    contracts::LocalId job_id;
    std::span<const JobFileImport> files;
    const contracts::JsonValue* options = nullptr;
    std::optional<JobFinish> finish;
};

// import_job_messages for the parts of several jobs in one transaction, so that the flushes of a commit are shared
// by the files of every part. The jobs after the first were queued and not yet started: the batch is refused whole
// (a conflict) when one of them is no longer queued at the commit (the user paused or cancelled it meanwhile).
[[nodiscard]] std::expected<void, StoreError> import_jobs_messages(Store& store, contracts::LocalId folder_id,
                                                                   std::span<const JobImportPart> parts);

// One item of a move or copy into a folder of Local Folders: its place in the job and the source's content as
// fetched.
struct LocalTransferPlacement {
    std::uint32_t seq = 0;
    std::span<const std::uint8_t> content;
};
// The items of a move or copy whose destination is a folder of Local Folders, each pending, taken through staging,
// import and verification in one transaction: every content stored as a new message of the job's destination
// folder (its file written with the batch's and flushed once, its digest taken as it is written and compared with
// the content's), its transfer metadata (importance, categories, follow-up) given to the new row, and the item
// recorded verified (a move, holding its staged reference until done) or done (a copy). The store is the
// destination, so nothing is read back: the digest of what was written is the check. All or none; answers the new
// messages' references in order, each with the digest of its content.
struct LocalTransferReceipt {
    contracts::RemoteRef remote;
    contracts::Fingerprint digest;
};
[[nodiscard]] std::expected<std::vector<LocalTransferReceipt>, StoreError> place_transfer_items_locally(
    Store& store, contracts::LocalId job_id, std::span<const LocalTransferPlacement> items);
// The same in two steps, so that a batch is parsed while the one before it is placed: the parse reads only the
// job's plan, and writes nothing. `parse_transfer_items_for_local_placing` answers the batch's messages as the
// placing imports them (refused whole, as the placing is, when one cannot be parsed);
// `place_parsed_transfer_items_locally` places them as place_transfer_items_locally does. With `write_files_ahead`,
// the parse begins the writing of the messages' files (BlobBatchStart::WrittenAhead): it goes on while the batch
// before it is placed, and only their names and their flush are left for the placing, or for a placing that takes
// the batch with others (one tried again writes them anew; the batch dropped unplaced removes what it wrote).
struct ParsedLocalPlacements {
    std::vector<std::uint32_t> seqs;
    std::vector<MessageImport> messages;
    contracts::LocalId target_account;
    // Over the contents of `messages`, which it must not outlive (hence declared after them, and the whole moved,
    // never copied: a copy's contents are elsewhere).
    std::unique_ptr<BlobBatchWrite> files;
};
[[nodiscard]] std::expected<ParsedLocalPlacements, StoreError> parse_transfer_items_for_local_placing(
    Store& store, contracts::LocalId job_id, std::span<const LocalTransferPlacement> items,
    bool write_files_ahead = false);
[[nodiscard]] std::expected<std::vector<LocalTransferReceipt>, StoreError> place_parsed_transfer_items_locally(
    Store& store, contracts::LocalId job_id, const ParsedLocalPlacements& parsed);
// The parsed batches of several jobs into the same folder, placed as place_parsed_transfer_items_locally places one,
// in one transaction: their files written together and flushed once, one commit. The placing sets each job running
// (a job whose run had not yet done so); a job after the first that is no longer queued or running (paused or
// cancelled while it waited) refuses the whole placing (a conflict). All or none; answers each part's receipts.
struct LocalPlacementPart {
    contracts::LocalId job_id;
    const ParsedLocalPlacements* parsed = nullptr;
};
[[nodiscard]] std::expected<std::vector<std::vector<LocalTransferReceipt>>, StoreError>
place_parsed_transfer_items_of_jobs_locally(Store& store, std::span<const LocalPlacementPart> parts);

// Keywords are a set kept sorted; a keyword both added and removed ends up absent.
[[nodiscard]] std::expected<void, StoreError> set_message_keywords(Store& store, contracts::LocalId message_id,
                                                                   std::span<const std::string> add,
                                                                   std::span<const std::string> remove);

// The item of a move job whose destination copy was verified.
struct VerifiedMove {
    contracts::LocalId job_id;
    std::uint32_t seq = 0;
};

// Removes the message for good with the index terms it was stored with. With a verified move, the message must be
// that item's source in an active move out of a local account; without one, no transfer may hold it.
[[nodiscard]] std::expected<void, StoreError> delete_moved_source_message(Store& store, contracts::LocalId message_id,
                                                                          const std::optional<VerifiedMove>& move);
// delete_moved_source_message without a move, for many messages, all in one transaction: a deletion the user asked
// for (a selection, or the whole of a folder emptied) is done whole or not at all, whatever stops it, and each
// message goes together with its index entry and blob reference. A refused message keeps every message.
// Repeated identifiers count once.
[[nodiscard]] std::expected<void, StoreError> delete_local_messages(Store& store,
                                                                    std::span<const contracts::LocalId> message_ids);
// The source of the journal item `seq` of the job.
[[nodiscard]] std::expected<void, StoreError> delete_transfer_source(Store& store, contracts::LocalId job_id,
                                                                     std::uint32_t seq);
// The sources of several journal items of the job in one transaction, the folders counted again once: all of them
// or, when one is refused, none.
[[nodiscard]] std::expected<void, StoreError> delete_transfer_sources(Store& store, contracts::LocalId job_id,
                                                                      std::span<const std::uint32_t> seqs);

}  // namespace quillpost::store
