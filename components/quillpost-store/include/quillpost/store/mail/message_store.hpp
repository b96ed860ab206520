#pragma once
// The lowest layer of single messages: insertion with a thread and a full-text entry, the index entry itself, the
// full record and sidecar readers, the folder recount and the check of a server's reference. Every call runs on
// the connection (inside the transaction) its caller holds and never begins, ends or announces anything.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/attachment.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/model/importance.hpp"
#include "quillpost/contracts/model/message.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/records/message_sidecar.hpp"

namespace quillpost::store {


// The conditions on `messages` (unaliased) that decide what a view may show.
// Live: not waiting for purge and not a discarded draft.
inline constexpr std::string_view kLiveMessageCondition = "messages.pending_purge IS NULL AND messages.discarded=0";
// Not being taken elsewhere by a move job that is still active: queued or running (an error then only says what it
// waits for, its server or another transfer of its account), or paused without an error (a job paused for an
// account problem shows its messages where they are), the message's item not failed, skipped or done. A message the
// user moved leaves its folder at once, whatever the target and across a restart, until its item fails or its job
// is cancelled. The job is read by its key and its settled items by job_items_state, so that a queued job's
// thousands of messages cost a look-up each. folder_count_shares and the counts write the same condition in forms
// of their own, which read the active moves once.
inline constexpr std::string_view kNotLeavingByMoveCondition =
    "(messages.in_flight_job_id IS NULL OR NOT EXISTS(SELECT 1 FROM jobs j WHERE j.id=messages.in_flight_job_id "
    "AND j.kind='\"MoveMessages\"' AND j.state IN ('queued','running','paused') "
    "AND (j.error IS NULL OR j.state<>'paused') AND NOT EXISTS(SELECT 1 FROM job_items ji INDEXED BY job_items_state "
    "WHERE ji.job_id=j.id AND ji.state IN ('failed','skipped','done') AND ji.local_id=messages.id)))";
inline constexpr std::string_view kAccountNotRemovedCondition =
    "NOT EXISTS(SELECT 1 FROM settings WHERE key='internal.account_removal.'||messages.account_id)";
// A message queued for sending shows only in the virtual outbox, not in the folder it lives in.
inline constexpr std::string_view kNotQueuedInOutboxCondition =
    "NOT EXISTS(SELECT 1 FROM message_folders obm JOIN folders obf ON obf.id=obm.folder_id "
    "WHERE obm.message_id=messages.id AND obf.account_id=messages.account_id AND obf.role='outbox' "
    "AND obf.is_virtual=1)";
// The folder a view reports: the virtual outbox, else a Gmail trash label, else the message's own folder. Both
// look-ups need a membership of the message, which most messages lack: one probe of the memberships by message
// passes over the folders of the account that each look-up would otherwise read for every row.
inline constexpr std::string_view kDisplayFolderExpression =
    "CASE WHEN EXISTS(SELECT 1 FROM message_folders em WHERE em.message_id=messages.id) THEN "
    "COALESCE((SELECT dm.folder_id FROM message_folders dm JOIN folders df ON df.id=dm.folder_id "
    "WHERE dm.message_id=messages.id AND df.account_id=messages.account_id AND df.role='outbox' AND df.is_virtual=1 "
    "LIMIT 1),(SELECT dm.folder_id FROM message_folders dm JOIN folders df ON df.id=dm.folder_id "
    "JOIN accounts da ON da.id=messages.account_id WHERE dm.message_id=messages.id AND da.kind='gmail' "
    "AND df.account_id=messages.account_id AND df.role='trash' AND df.is_virtual=0 LIMIT 1),messages.folder_id) "
    "ELSE messages.folder_id END AS display_folder_id";

// The parsed form of a message as it is stored.
struct MessageProjection {
    std::vector<std::string> keywords;
    contracts::DateTime received_at;  // with its sub-second part
    contracts::Flags flags;
    Bytes raw;  // the raw MIME; its length is the message's size
    contracts::Fingerprint fingerprint;
};

struct MessageEnvelope {
    std::vector<contracts::Address> from;
    std::vector<contracts::Address> to;
    std::vector<contracts::Address> cc;
    std::vector<contracts::Address> bcc;
    std::vector<contracts::Address> reply_to;
    std::string subject;
    std::string snippet;
    std::vector<contracts::AttachmentMeta> attachments;
    std::optional<std::string> message_id;
    std::optional<contracts::DateTime> sent_at;
    bool has_attachments = false;
    contracts::Importance importance = contracts::Importance::Normal;
};

// Inserts the message (its raw MIME already in the blob store under `projection.fingerprint`, whose reference the
// row takes over) with a new thread of its own and its full-text entry. The sidecar always keeps the indexed
// terms, which every later removal of the entry needs. Without a remote id the message names itself by its id.
[[nodiscard]] std::expected<contracts::LocalId, StoreError> insert_message(
    sqlite3& db, contracts::LocalId folder_id, contracts::LocalId account_id, const MessageProjection& projection,
    const MessageEnvelope& envelope, const records::SearchDocument& document,
    std::optional<contracts::LocalId> explicit_id = std::nullopt,
    std::optional<std::string_view> remote_id = std::nullopt);

// Counts a message row just inserted by the caller's own statement in its account's and its folder's totals, in the
// caller's transaction: no trigger counts insertions (insert_message counts its own).
[[nodiscard]] std::expected<void, StoreError> count_stored_message(sqlite3& db, contracts::LocalId message_id);

// Fails when the message already has an entry: remove the old one first.
[[nodiscard]] std::expected<void, StoreError> insert_search_document(sqlite3& db, contracts::LocalId message_id,
                                                                     const records::SearchDocument& document);
// `document` must be exactly the terms the entry was made with (the sidecar's `index`): the contentless index
// cannot check them.
[[nodiscard]] std::expected<void, StoreError> remove_search_document(sqlite3& db, contracts::LocalId message_id,
                                                                     const records::SearchDocument& document);

// A whole `messages` row (columns by name; `display_folder_id` when selected) as the shared Message.
[[nodiscard]] std::expected<contracts::Message, SqlError> map_message_record_row(const Row& row);

// A missing message is the NoRow failure.
[[nodiscard]] std::expected<records::MessageSidecar, StoreError> read_message_sidecar(sqlite3& db,
                                                                                      contracts::LocalId message_id);

// The account must be the given one and the remote id 1 to 4096 bytes of characters outside the control ranges.
[[nodiscard]] std::expected<void, StoreError> check_remote_ref(const contracts::RemoteRef& ref,
                                                               contracts::LocalId account_id);

// The full Unicode lower-case mapping of a subject, nothing stripped.
std::string normalize_thread_subject(std::string_view subject);

}  // namespace quillpost::store
