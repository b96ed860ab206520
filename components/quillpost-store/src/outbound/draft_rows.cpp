/*
 * Saves drafts and completes their uploads, each inside one write transaction. A save replaces or
 * inserts the message row, writes a sidecar holding the search document and revision and, for a
 * server account, queues an upload that pins that revision and its bytes. When the upload ends,
 * the completion settles the queued operation, maps the draft to its server copy and gives back
 * the reference the queue held. Blob reference counts and the draft revision link the two halves,
 * so a draft may be saved again while an older upload is still under way.
 */
#include <limits>

#include "accounts/removal_guards.hpp"
#include "local_ids.hpp"
#include "lookups/messages.hpp"
#include "outbound/outbound_changes.hpp"
#include "outbound/queued_submissions.hpp"
#include "quillpost/store/outbound/drafts.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/local_ops.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store {

using contracts::LocalId;
namespace {

// Rewrites the row in place and returns the next revision, which save_draft_rows then puts in the
// sidecar. All refusals that depend on the draft's state come before the first write.
[[nodiscard]] std::expected<std::uint32_t, StoreError> replace_existing_draft(sqlite3& db,
                                                                              const contracts::Folder& target,
                                                                              const DraftSave& save) {
    const DraftSave::Existing& existing = *save.existing;
    auto draft = read_managed_draft(db, existing.id);
    if (!draft) return std::unexpected(std::move(draft.error()));
    if (auto editable = ensure_draft_editable(db, existing.id); !editable) {
        return std::unexpected(std::move(editable.error()));
    }
    // The revision acts as an optimistic lock. If two editors both loaded revision 4, the first
    // save moves the draft to 5, and the second, still expecting 4, is refused instead of
    // overwriting it. The folder and account must match too, so a save cannot move a draft.
    if (draft->revision != existing.expected_revision || draft->id != existing.id ||
        draft->record.folder_id != target.id || draft->record.account_id != target.account_id) {
        return std::unexpected(StoreError::conflict(texts::kDraftChangedElsewhere));
    }
    // The revision is an unsigned 32-bit number, so adding one to 4294967295 would wrap to 0 and
    // make the newest draft look like the oldest.
    if (existing.expected_revision == std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(StoreError::conflict(texts::kDraftRevisionExhausted));
    }
    // The index entry is removed using the terms it was stored with, and these live in the old
    // sidecar. They must be read now, because save_draft_rows overwrites sidecar_json afterwards.
    auto sidecar = read_message_sidecar(db, existing.id);
    if (!sidecar) return std::unexpected(std::move(sidecar.error()));
    if (!sidecar->index) return std::unexpected(StoreError::conflict(texts::kDraftSearchTermsMissing));
    if (auto removed = remove_search_document(db, existing.id, *sidecar->index); !removed) {
        return std::unexpected(std::move(removed.error()));
    }
    if (auto updated = update_message_content(db, existing.id, save.blob_hash,
                                              StoredContent{save.snapshot.raw.size(), save.snapshot.received_at},
                                              save.message);
        !updated) {
        return std::unexpected(std::move(updated.error()));
    }
    if (auto indexed = insert_search_document(db, existing.id, save.document); !indexed) {
        return std::unexpected(std::move(indexed.error()));
    }
    // The draft was read before the update, so its blob_ref still names the previous bytes and not
    // the ones just saved. The refcount>0 condition keeps the count from going negative.
    auto released = run_statement(db, "UPDATE blobs SET refcount=refcount-1 WHERE hash=?1 AND refcount>0",
                                  {draft->record.blob_ref});
    if (!released) return std::unexpected(StoreError(std::move(released.error())));
    return existing.expected_revision + 1;
}

// Takes a draft id first and hands it to insert_message, so the row is created under an id from
// the draft range.
[[nodiscard]] std::expected<LocalId, StoreError> insert_new_draft(sqlite3& db, const contracts::Folder& target,
                                                                  const DraftSave& save, bool local_account) {
    auto id = next_local_id(db, LocalIdKind::Draft);
    if (!id) return std::unexpected(std::move(id.error()));
    // Copied so the fingerprint can be set to the stored blob's hash without touching the caller's
    // save.
    MessageProjection snapshot = save.snapshot;
    snapshot.fingerprint = save.blob_hash;
    auto inserted = insert_message(db, target.id, target.account_id, snapshot, save.message, save.document, *id);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    // A server account's draft has no server copy until its upload completes.
    if (!local_account) {
        auto unmapped = run_statement(db, "UPDATE messages SET remote_id=NULL WHERE id=?1", {*id});
        if (!unmapped) return std::unexpected(StoreError(std::move(unmapped.error())));
    }
    return *id;
}

}  // namespace

// Does everything in one transaction, so the row, its sidecar, the queued upload and the blob
// reference stand or fall together. A new draft starts at revision 1.
std::expected<ManagedDraft, StoreError> save_draft_rows(Store& store, const contracts::Folder& target,
                                                        const DraftSave& save) {
    return write_transaction(store, [&](sqlite3& db,
                                        std::vector<StoreChange>& changes) -> std::expected<ManagedDraft, StoreError> {
        // The target must be a real, non-virtual folder of the given account with the drafts role,
        // its own or shared. The outer optional says whether such a folder exists, the inner bool
        // whether its account is local, hence the double dereference below.
        auto local = query_optional_row(query_value<bool>(
            db,
            "SELECT a.kind='local' FROM folders f JOIN accounts a ON a.id=f.account_id\n"
            "                 WHERE f.id=?1 AND f.account_id=?2 AND (f.role='drafts' OR f.shared_role='drafts') AND "
            "f.is_virtual=0",
            {target.id, target.account_id}));
        if (!local) return std::unexpected(StoreError(std::move(local.error())));
        if (!*local) return std::unexpected(StoreError(store_error::NotFound{}));
        const bool local_account = **local;

        LocalId draft_id;
        std::uint32_t revision = 1;
        if (save.existing) {
            auto next = replace_existing_draft(db, target, save);
            if (!next) return std::unexpected(std::move(next.error()));
            draft_id = save.existing->id;
            revision = *next;
        } else {
            auto inserted = insert_new_draft(db, target, save, local_account);
            if (!inserted) return std::unexpected(std::move(inserted.error()));
            draft_id = *inserted;
        }
        // The search document is kept with the revision because the next save needs exactly these
        // terms to take the old entry out of the index.
        const std::string sidecar = records::serialize_draft_sidecar(
            save.snapshot.received_at, save.document, records::DraftState{records::kDraftStateVersion, revision});
        auto written = run_statement(
            db, "UPDATE messages SET sidecar_json=?2,os_index_state='stale',os_index_at=NULL WHERE id=?1",
            {draft_id, sidecar});
        if (!written) return std::unexpected(StoreError(std::move(written.error())));
        // Read back after the sidecar is written, so the caller gets the new revision and can pass
        // it as expected_revision next time.
        auto draft = read_managed_draft(db, draft_id);
        if (!draft) return std::unexpected(std::move(draft.error()));

        if (!local_account) {
            // The payload fixes the revision and blob hash of this save. A later save queues its
            // own operation and does not alter what this one sends. Local accounts have no server
            // and queue nothing.
            records::DraftPayload payload{
                records::kDraftPayloadVersion, draft_id, revision, save.blob_hash, target.remote, save.snapshot.flags};
            auto queued = records::insert_draft_op(
                db, records::LocalOpInsertSteps{&ensure_account_not_removing}, target.account_id,
                save.existing ? contracts::LocalOpKind::UpdateDraft : contracts::LocalOpKind::CreateDraft, payload);
            if (!queued) return std::unexpected(std::move(queued.error()));
            // The queue holds its own reference, so the bytes outlive later edits. With one
            // reference for the row, this makes two; another save drops the row's and leaves one,
            // and complete_draft_upload releases the last.
            auto held = run_statement(db, "UPDATE blobs SET refcount=refcount+1 WHERE hash=?1", {save.blob_hash});
            if (!held) return std::unexpected(StoreError(std::move(held.error())));
        }
        // The same count every other writer keeps: visible messages, memberships included.
        if (auto counted = recount_folder_counts(db, target.account_id); !counted) {
            return std::unexpected(StoreError(std::move(counted.error())));
        }
        changes.push_back(
            StoreChange{target.id, {draft_id}, target.account_id, ChangeAction::Saved, ChangeKind::Messages});
        return std::move(*draft);
    });
}

// Needs a held operation that is a draft upload, and checks the server's reference before opening
// the transaction. Every test inside compares the store with what the upload was claimed with,
// since the draft may have changed while the request was running.
std::expected<void, StoreError> complete_draft_upload(OutboundGuard& session, const contracts::RemoteRef& server_draft) {
    if (!session.held()) return std::unexpected(StoreError::conflict(texts::kNoActiveReplay));
    if (!session.held()->draft_upload) return std::unexpected(StoreError::conflict(texts::kNotDraftUpload));
    // Both are references into the operation the session holds, so they must not be used after the
    // reset at the end.
    const HeldOperation& held = *session.held();
    const DraftUploadContext& upload = *held.draft_upload;
    const LocalId account_id = session.account_id();
    if (auto valid = validate_draft_server_mapping(upload.account_id, server_draft); !valid) return valid;
    auto done = write_transaction(
        session.store(), [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            auto draft = read_managed_draft(db, upload.draft_id);
            if (!draft) return std::unexpected(std::move(draft.error()));
            auto folder = query_optional_row(query_value<std::string>(
                db, "SELECT remote_id FROM folders WHERE id=?1 AND account_id=?2 AND role='drafts'",
                {draft->record.folder_id, account_id}));
            if (!folder) return std::unexpected(StoreError(std::move(folder.error())));
            // A draft newer than the upload is accepted: an upload of revision 3 may finish while
            // the draft is at 5. A draft at 2 is refused, as is one whose folder is gone, has lost
            // the drafts role or carries another remote id.
            if (draft->record.account_id != account_id || !*folder || draft->revision < upload.revision ||
                **folder != upload.folder.remote_id) {
                return std::unexpected(StoreError::conflict(texts::kDraftChangedScope));
            }
            // The server id must still be the one known at the claim, which is empty for a draft
            // never uploaded before.
            auto current = load_message_remote_id(db, upload.draft_id);
            if (!current) return std::unexpected(StoreError(std::move(current.error())));
            if (*current != upload.remote_id) return std::unexpected(StoreError::conflict(texts::kDraftMappingChanged));
            // The draft itself is left out of the search, so a server that keeps the same id on
            // update causes no clash.
            auto taken = remote_id_in_use(db, account_id, server_draft.remote_id, upload.draft_id);
            if (!taken) return std::unexpected(StoreError(std::move(taken.error())));
            if (*taken) return std::unexpected(StoreError::conflict(texts::kServerDraftTaken));
            // Matching on state and attempt number means only the claim that made this upload can
            // settle it. If the operation was claimed again meanwhile, no row changes and the
            // completion is refused.
            auto settled = run_statement(db,
                                         "UPDATE local_ops SET state='done',last_error=NULL WHERE id=?1 AND "
                                         "account_id=?2 AND state='inflight' AND attempts=?3",
                                         {held.operation_id, account_id, held.attempt});
            if (!settled) return std::unexpected(StoreError(std::move(settled.error())));
            if (*settled != 1) return std::unexpected(StoreError::conflict(texts::kReplayAttemptChanged));
            auto mapped = run_statement(db, "UPDATE messages SET remote_id=?2,remote_rev=?3 WHERE id=?1",
                                        {upload.draft_id, server_draft.remote_id, server_draft.remote_rev});
            if (!mapped) return std::unexpected(StoreError(std::move(mapped.error())));
            // Clears the sync tokens of all the account's folders, so that the next sync cannot
            // resume from them. For an ews account the EXISTS is false, no row matches and the
            // tokens stay.
            auto reset = run_statement(db,
                                       "UPDATE folders SET sync_token=NULL WHERE account_id=?1 AND EXISTS(SELECT 1 "
                                       "FROM accounts WHERE id=?1 AND kind<>'ews')",
                                       {account_id});
            if (!reset) return std::unexpected(StoreError(std::move(reset.error())));
            // Gives back the reference save_draft_rows took for the queue. Exactly one row must
            // change; zero means the blob is missing or its count was already 0, and the
            // completion is refused.
            auto released = run_statement(db, "UPDATE blobs SET refcount=refcount-1 WHERE hash=?1 AND refcount>0",
                                          {upload.blob_ref});
            if (!released) return std::unexpected(StoreError(std::move(released.error())));
            if (*released != 1) return std::unexpected(StoreError::conflict(texts::kDraftBytesNotRetained));
            changes.push_back(StoreChange{
                draft->record.folder_id, {upload.draft_id}, account_id, ChangeAction::Changed, ChangeKind::Messages});
            return {};
        });
    if (!done) return done;
    // Let go only after the transaction succeeded. On an error the session still holds the
    // operation.
    session.held().reset();
    return {};
}

}  // namespace quillpost::store
