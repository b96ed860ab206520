/*
 * Saves composer drafts, opens them for editing and discards them. A save validates the snapshot
 * and its target folder before it writes, then stores the raw bytes as a blob and the rows that
 * refer to it. A discard does its work in one write transaction: a draft of a local account is
 * purged at once, while one with a server copy is hidden and a delete operation is queued for it.
 * Repeating a queued discard is harmless, because both the hidden mark and the finished operation
 * are recognised.
 */
#include "quillpost/store/mail/composer_drafts.hpp"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "accounts/removal_guards.hpp"
#include "lookups/messages.hpp"
#include "mail/message_removal.hpp"
#include "outbound/outbound_changes.hpp"
#include "outbound/queued_submissions.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "read_snapshot.hpp"
#include "records/enum_columns.hpp"
#include "records/local_ops.hpp"
#include "sql_failure.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store {
namespace {

using contracts::LocalId;

// Handed to each queued discard and compared with `$.version` when a missing draft is looked up.
// After a change of this number, finished operations that carry the old one no longer match, and
// repeating their discard reports NotFound.
constexpr std::uint8_t kDraftDiscardVersion = 2;
// Whether a draft of the account can be discarded: its server deletes it, or (Local Folders) the store alone holds it.
constexpr std::string_view kDiscardsDraftsSql =
    "SELECT kind IN ('ews','gmail','graph','ruzuvir','imap','local') FROM accounts WHERE id=?1";

// Accepts a snapshot only when its flags are those of a draft at rest, its composition is
// complete, and its size and fingerprint agree with the raw bytes. Those same bytes become the
// blob, so a mismatch has to stop the save here.
bool is_canonical(const DraftSnapshot& snapshot) {
    const MessageProjection& projection = snapshot.projection;
    const contracts::Flags& flags = projection.flags;
    if (!flags.seen || !flags.draft || flags.deleted || !snapshot.composed.complete) return false;
    // The size is checked first: bytes past the limit are never hashed.
    if (projection.raw.size() > kMaxDraftSnapshotBytes || projection.raw.size() != snapshot.composed.summary.size) {
        return false;
    }
    return contracts::Fingerprint::of(std::as_bytes(std::span(projection.raw))) == projection.fingerprint;
}

// Besides being a real drafts folder, the target must be the very folder the message was composed
// for: another account's drafts folder fails on the account, a second one of the same account on
// the remote id.
bool is_drafts_target(const contracts::Folder& folder, const contracts::RemoteRef& composed_for) {
    const bool drafts =
        folder.role == contracts::FolderRole::Drafts || folder.shared_role == contracts::FolderRole::Drafts;
    return drafts && !folder.is_virtual && folder.account_id == composed_for.account_id &&
           folder.remote.remote_id == composed_for.remote_id;
}

// What discard_draft found and did, for its announcement.
struct Discarded {
    // Empty when the message row is already gone, as there is then no draft to read the account
    // from.
    std::optional<LocalId> account_id;
    // Empty when an earlier discard did the work, so that a repeat announces nothing.
    std::optional<StoreChange> change;
};

// Makes all its own checks before the first write.
[[nodiscard]] std::expected<Discarded, StoreError> discard_in_transaction(sqlite3& db, LocalId draft_id,
                                                                          std::uint32_t expected_revision) {
    auto exists = query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM messages WHERE id=?1)", {draft_id});
    if (!exists) return sql_failure(std::move(exists.error()));
    if (!*exists) {
        // A missing row alone does not prove a discard. Only a finished delete operation for this
        // draft id makes the repeat a success; otherwise the id is reported as not found.
        auto completed = query_value<bool>(
            db,
            "SELECT EXISTS(SELECT 1 FROM local_ops WHERE kind=?1 AND state='done' AND "
            "json_extract(payload_json,'$.version')=?2 AND CAST(json_extract(payload_json,'$.draft_id') AS INTEGER)=?3)",
            {records::serialize_local_op_kind(contracts::LocalOpKind::Delete),
             static_cast<std::int64_t>(kDraftDiscardVersion), draft_id});
        if (!completed) return sql_failure(std::move(completed.error()));
        if (!*completed) return std::unexpected(StoreError(store_error::NotFound{}));
        return Discarded{};
    }
    auto draft = read_managed_draft(db, draft_id);
    if (!draft) return std::unexpected(std::move(draft.error()));
    // Keeps an edit the caller has not seen from being thrown away: a draft at revision 4
    // discarded with an expected 3 is a conflict.
    if (draft->revision != expected_revision) {
        return std::unexpected(StoreError::conflict(texts::kDraftChangedBeforeDiscard));
    }
    const LocalId account_id = draft->record.account_id;
    auto accepts = query_value<bool>(db, kDiscardsDraftsSql, {account_id});
    if (!accepts) return sql_failure(std::move(accepts.error()));
    if (!*accepts) return std::unexpected(StoreError::unsupported(texts::kDraftDiscardProvider));
    auto discarded = message_is_discarded(db, draft_id);
    if (!discarded) return sql_failure(std::move(discarded.error()));
    // Already hidden, so the call succeeds without queueing a second operation. This comes before
    // the checks on editing and transfer, which therefore cannot fail a repeat.
    if (*discarded) return Discarded{account_id, std::nullopt};

    if (auto editable = ensure_draft_editable(db, draft_id); !editable) return std::unexpected(editable.error());
    if (auto free = ensure_message_not_in_transfer(db, draft_id); !free) return std::unexpected(free.error());
    auto local = query_value<bool>(db, "SELECT kind='local' FROM accounts WHERE id=?1", {account_id});
    if (!local) return sql_failure(std::move(local.error()));
    if (*local) {
        // No server holds a copy: the draft goes at once.
        if (auto purged = purge_message_row(db, draft_id, texts::kDraftSearchTermsMissing); !purged) {
            return std::unexpected(std::move(purged.error()));
        }
        // The recount has to follow the purge, or the folder would still count the draft.
        if (auto counted = recount_folder_counts(db, account_id); !counted) {
            return sql_failure(std::move(counted.error()));
        }
        return Discarded{
            account_id,
            StoreChange{draft->record.folder_id, {draft_id}, account_id, ChangeAction::Removed, ChangeKind::Messages}};
    }
    // The row is marked, not deleted. Mark and operation belong in the same transaction: a draft
    // marked without an operation would return early on each later call, and its server copy would
    // never be queued for deletion.
    auto hidden = run_statement(db, "UPDATE messages SET discarded=1,os_index_state='stale' WHERE id=?1", {draft_id});
    if (!hidden) return sql_failure(std::move(hidden.error()));
    auto queued = records::insert_draft_discard_op(db, records::LocalOpInsertSteps{&ensure_account_not_removing},
                                                   account_id, draft_id, kDraftDiscardVersion);
    if (!queued) return std::unexpected(std::move(queued.error()));
    if (auto counted = recount_folder_counts(db, account_id); !counted) return sql_failure(std::move(counted.error()));
    return Discarded{
        account_id,
        StoreChange{draft->record.folder_id, {draft_id}, account_id, ChangeAction::Removed, ChangeKind::Messages}};
}

}  // namespace

// An account that does not exist gives no row and so answers false, not an error.
std::expected<bool, StoreError> account_discards_drafts(Store& store, LocalId account_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<bool, StoreError> {
        auto accepts = query_optional_row(query_value<bool>(db, kDiscardsDraftsSql, {account_id}));
        if (!accepts) return sql_failure(std::move(accepts.error()));
        return accepts->value_or(false);
    });
}

// Both reads share a snapshot, so the check on editing holds for exactly the draft that is
// returned.
std::expected<ManagedDraft, StoreError> get_editable_draft(Store& store, LocalId draft_id) {
    return read_in_snapshot(store, [&](sqlite3& db) -> std::expected<ManagedDraft, StoreError> {
        auto draft = read_managed_draft(db, draft_id);
        if (!draft) return draft;
        if (auto editable = ensure_draft_editable(db, draft_id); !editable) return std::unexpected(editable.error());
        return draft;
    });
}

std::expected<ManagedDraft, StoreError> save_draft_snapshot(Store& store, DraftSnapshot snapshot) {
    if (!is_canonical(snapshot)) return std::unexpected(StoreError::invalid(texts::kInvalidDraftSnapshot));
    auto target = get_folder_record(store, snapshot.target_folder_id);
    if (!target) return std::unexpected(std::move(target.error()));
    if (!is_drafts_target(*target, snapshot.composed.summary.folder)) {
        return std::unexpected(StoreError::invalid(texts::kDraftTargetNotDrafts));
    }
    // The blob comes first because the draft's rows need its address. By now the snapshot and the
    // folder have passed, so a refused save leaves no blob behind.
    auto address = store_blob(store, std::span<const std::uint8_t>(snapshot.projection.raw));
    if (!address) return std::unexpected(std::move(address.error()));
    // The projection is moved out only here, after store_blob has read its raw bytes; nothing
    // below may use it through `snapshot` again.
    DraftSave save{.existing = snapshot.existing,
                   .blob_hash = *address,
                   .snapshot = std::move(snapshot.projection),
                   .message = envelope_headers(snapshot.composed.summary),
                   .document = std::move(snapshot.document)};
    auto saved = save_draft_rows(store, *target, save);
    // A saved draft holds the reference store_blob gave; only a failed save has one to give back. Its own failure
    // cannot undo the failed save, whose error is the one the composer must see.
    if (!saved) (void)release_blob(store, *address);
    return saved;
}

// Returns the draft's account, or none when an earlier discard has already removed the row.
std::expected<std::optional<LocalId>, StoreError> discard_draft(Store& store, LocalId draft_id,
                                                                std::uint32_t expected_revision) {
    auto discarded = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>& changes)
                                                  -> std::expected<Discarded, StoreError> {
        auto outcome = discard_in_transaction(db, draft_id, expected_revision);
        // The change is copied into the transaction's list, so the outcome can still be returned
        // whole. A failure or a repeat adds nothing.
        if (outcome && outcome->change) changes.push_back(*outcome->change);
        return outcome;
    });
    if (!discarded) return std::unexpected(std::move(discarded.error()));
    return discarded->account_id;
}

}  // namespace quillpost::store
