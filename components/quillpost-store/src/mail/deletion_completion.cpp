/*
 * Records the outcome of a server-side deletion, Trash emptying, folder move or folder rename in
 * the local database. The rows concerned already carry the operation's id in pending_purge, and
 * that mark links the operation to its messages and folders until it is finished. Both completion
 * functions follow one path: check that the guard holds the right sort of operation, settle it,
 * then purge the marked rows, relocate them or show them again, and recount the folders, in one
 * write transaction. Only after that succeeds do they clear the guard and publish the change.
 */
#include "quillpost/store/mail/deletion_completion.hpp"

#include <set>
#include <string>
#include <string_view>

#include "change_announcements.hpp"
#include "local_ids.hpp"
#include "mail/message_removal.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/managed_drafts.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "sql_failure.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store {
namespace {

using contracts::LocalId;
using contracts::RemoteRef;

// Settles the held operation only while it is still in flight with the claimed attempt.
[[nodiscard]] std::expected<void, StoreError> settle_operation(sqlite3& db, const HeldOperation& held,
                                                               LocalId account_id,
                                                               std::optional<std::string_view> error,
                                                               StaticText changed) {
    // The WHERE clause does the checking and the writing in one step, so no separate read can go
    // stale. A result that arrives for attempt 2 when the row already stands at attempts=3 matches
    // nothing, and the caller gets a conflict carrying its own text. Without an error the state
    // becomes done and last_error is set to NULL.
    auto settled = run_statement(db,
                                 "UPDATE local_ops SET state=?4,last_error=?5 WHERE id=?1 AND account_id=?2 AND "
                                 "state='inflight' AND attempts=?3",
                                 {held.operation_id, account_id, held.attempt, error ? "failed" : "done", error});
    if (!settled) return sql_failure(std::move(settled.error()));
    if (*settled != 1) return std::unexpected(StoreError::conflict(changed));
    return {};
}

// Takes the operation's mark off messages and folders alike, for a refused action as well as for a
// finished move or rename, where the rows stay. It finds rows by the mark alone, so anything that
// still selects by pending_purge has to run before it. Having no marked rows is not an error.
[[nodiscard]] std::expected<void, StoreError> show_marked_rows_again(sqlite3& db, LocalId operation_id) {
    for (std::string_view statement : {"UPDATE messages SET pending_purge=NULL WHERE pending_purge=?1",
                                       "UPDATE folders SET pending_purge=NULL WHERE pending_purge=?1"}) {
        auto done = run_statement(db, statement, {operation_id});
        if (!done) return sql_failure(std::move(done.error()));
    }
    return {};
}

// Picks the table for apply_relocation, whose checks and updates are the same for folders and
// messages.
enum class RelocatedTable { Folders, Messages };

// Writes the new remote ids and revisions from a receipt onto the marked rows of one table. The
// receipt has to cover the marked rows exactly: the counts must agree, no old id may appear twice,
// and each old id must match one marked row. With three marked rows, a receipt of two entries is
// refused before anything is changed, since the third row would keep an id the server has moved
// away from.
[[nodiscard]] std::expected<void, StoreError> apply_relocation(sqlite3& db, LocalId account_id, LocalId operation_id,
                                                               RelocatedTable table,
                                                               const std::vector<contracts::RelocatedRef>& refs) {
    const bool folders = table == RelocatedTable::Folders;
    auto marked = query_value<std::int64_t>(
        db,
        folders ? "SELECT count(*) FROM folders WHERE account_id=?1 AND pending_purge=?2"
                : "SELECT count(*) FROM messages WHERE account_id=?1 AND pending_purge=?2",
        {account_id, operation_id});
    if (!marked) return sql_failure(std::move(marked.error()));
    if (static_cast<std::size_t>(*marked) != refs.size()) {
        return std::unexpected(StoreError::conflict(texts::kIncompleteRelocationReceipt));
    }
    // The views point into refs, which outlives the set, so no strings are copied.
    std::set<std::string_view> seen;
    for (const auto& ref : refs) {
        // Both ends must belong to this account, and an empty new id is refused because the row
        // could not be found by it later. The insert doubles as the duplicate test: it reports
        // false when the old id was already seen.
        if (ref.before.account_id != account_id || ref.after.account_id != account_id || ref.after.remote_id.empty() ||
            !seen.insert(ref.before.remote_id).second) {
            return std::unexpected(StoreError::invalid(texts::kInvalidRelocationReference));
        }
        auto renamed = run_statement(
            db,
            folders ? "UPDATE folders SET remote_id=?4,remote_rev=?5 WHERE account_id=?1 AND pending_purge=?2 AND remote_id=?3"
                    : "UPDATE messages SET remote_id=?4,remote_rev=?5 WHERE account_id=?1 AND pending_purge=?2 AND "
                      "remote_id=?3",
            {account_id, operation_id, ref.before.remote_id, ref.after.remote_id, ref.after.remote_rev});
        if (!renamed) return sql_failure(std::move(renamed.error()));
        // Zero rows means that no marked row has this old id, more than one that it is ambiguous.
        // Either way the error ends the transaction's work, including the entries already renamed
        // in this loop.
        if (*renamed != 1) return std::unexpected(StoreError::conflict(texts::kRelocationIdentityChanged));
    }
    return {};
}

// The kept root moves under Trash or takes its new name; it and its marked descendants get their new paths and
// read again from the start.
[[nodiscard]] std::expected<void, StoreError> relocate_root(sqlite3& db, LocalId account_id, LocalId operation_id,
                                                            const records::TrashOperation& action) {
    std::string path;
    // A rename keeps the parent and changes only the last part of the path. With the new name
    // Bills, a root under Work becomes Work/Bills, while a root without a parent becomes just
    // Bills.
    if (action.rename_to) {
        auto computed = query_value<std::string>(
            db,
            "SELECT CASE WHEN parent_id IS NULL THEN ?2 ELSE (SELECT full_path FROM folders parent WHERE "
            "parent.id=f.parent_id)||'/'||?2 END FROM folders f WHERE f.id=?1",
            {action.root, *action.rename_to});
        if (!computed) return sql_failure(std::move(computed.error()));
        path = std::move(*computed);
        auto renamed = run_statement(db, "UPDATE folders SET name=?2 WHERE id=?1", {action.root, *action.rename_to});
        if (!renamed) return sql_failure(std::move(renamed.error()));
    } else {
        // A move keeps the name and changes the parent, so the new path is the Trash path, a slash
        // and the folder's own name. The Trash must belong to the same account, be a real folder
        // and not be marked for purging itself.
        auto trash = query_first_row(
            db,
            "SELECT t.id,t.full_path||'/'||f.name FROM folders t JOIN folders f ON f.id=?1 AND "
            "f.account_id=t.account_id WHERE t.account_id=?2 AND t.role='trash' AND t.is_virtual=0 AND "
            "t.pending_purge IS NULL",
            {action.root, account_id}, [](const Row& r) -> std::expected<std::pair<std::int64_t, std::string>, SqlError> {
                auto id = r.get<std::int64_t>(0);
                auto full = r.get<std::string>(1);
                if (!id) return std::unexpected(std::move(id.error()));
                if (!full) return std::unexpected(std::move(full.error()));
                return std::pair{*id, std::move(*full)};
            });
        if (!trash) return sql_failure(std::move(trash.error()));
        path = std::move(trash->second);
        // Requires the root to still carry this operation's mark, so a root that is no longer part
        // of the operation is not given a new parent.
        auto moved = run_statement(db, "UPDATE folders SET parent_id=?2 WHERE id=?1 AND pending_purge=?3",
                                   {action.root, trash->first, operation_id});
        if (!moved) return sql_failure(std::move(moved.error()));
    }
    // Starts from the root with its new path and walks down parent_id, adding a slash and the name
    // at each step: a root now at Trash/Old gives its child 2023 the path Trash/Old/2023. Only
    // children with this operation's mark are followed, so the marks must still be set here. The
    // same statement clears sync_token for each folder it reaches.
    auto rebuilt = run_statement(
        db,
        "WITH RECURSIVE paths(id,path) AS (SELECT ?1,?2 UNION ALL SELECT f.id,p.path||'/'||f.name FROM folders f JOIN "
        "paths p ON f.parent_id=p.id WHERE f.pending_purge=?3) UPDATE folders SET full_path=(SELECT path FROM paths "
        "WHERE paths.id=folders.id),sync_token=NULL WHERE id IN (SELECT id FROM paths)",
        {action.root, path, operation_id});
    if (!rebuilt) return sql_failure(std::move(rebuilt.error()));
    return {};
}

}  // namespace

// Deletes for good the messages and folders marked with the operation. It opens no transaction of
// its own and does not settle the operation, so the caller has to do both; folder_purge.cpp calls
// it straight after marking for local accounts.
std::expected<void, StoreError> purge_pending_messages(sqlite3& db, LocalId operation_id) {
    // Runs before any row is deleted, with a count of zero, and its failure stops the purge while
    // the marked rows are still there.
    if (auto sealed = allocate_local_ids(db, LocalIdKind::Folder, 0); !sealed) {
        return std::unexpected(std::move(sealed.error()));
    }
    auto marked = query_rows(db, "SELECT id FROM messages WHERE pending_purge=?1 ORDER BY id", {operation_id},
                             [](const Row& r) -> std::expected<LocalId, SqlError> {
                                 auto id = r.get<std::int64_t>(0);
                                 if (!id) return std::unexpected(std::move(id.error()));
                                 return LocalId(*id);
                             });
    if (!marked) return sql_failure(std::move(marked.error()));
    // Each message goes through purge_message_row instead of one bulk DELETE, and the first
    // failure ends the loop. The ids were read into memory beforehand, so deleting rows does not
    // disturb a running query. Folders follow once the marked messages are gone.
    for (LocalId id : *marked) {
        if (auto purged = purge_message_row(db, id, texts::kPurgeTermsMissing); !purged) return purged;
    }
    auto folders = run_statement(db, "DELETE FROM folders WHERE pending_purge=?1", {operation_id});
    if (!folders) return sql_failure(std::move(folders.error()));
    return {};
}

// Finishes a message deletion, either of one discarded draft or of the messages marked with the
// operation. The failed flag stands for a refusal by the server: the operation is then stored as
// failed and the messages become visible again, yet the function itself still succeeds.
std::expected<void, StoreError> complete_deletion_op(OutboundGuard& guard, bool failed) {
    if (!guard.held() || !guard.held()->deletion)
        return std::unexpected(StoreError::conflict(texts::kNoDeletionActive));
    // A copy, because the guard's own value is reset further down.
    const HeldOperation held = *guard.held();
    const LocalId account_id = guard.account_id();
    std::optional<StoreChange> draft_change;
    auto written = write_transaction(
        guard.store(), [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
            const std::optional<std::string_view> error =
                failed ? std::optional<std::string_view>(texts::kServerRejectedDeletion) : std::nullopt;
            // Settling comes first, so a result for an outdated attempt is turned away before it
            // can purge or reveal a message.
            if (auto settled = settle_operation(db, held, account_id, error, texts::kDeletionAttemptChanged);
                !settled) {
                return settled;
            }
            // A discarded draft is hidden by its discarded flag and not by pending_purge, so it is
            // found through the managed draft record. The owner is compared again because the
            // draft is looked up by its own id, without the account.
            if (held.discarded_draft) {
                auto draft = read_managed_draft(db, *held.discarded_draft);
                if (!draft) return std::unexpected(std::move(draft.error()));
                if (draft->record.account_id != account_id) {
                    return std::unexpected(StoreError::conflict(texts::kDiscardedDraftChangedOwner));
                }
                if (failed) {
                    auto shown = run_statement(db, "UPDATE messages SET discarded=0 WHERE id=?1", {draft->id});
                    if (!shown) return sql_failure(std::move(shown.error()));
                } else if (auto purged = purge_message_row(db, draft->id, texts::kDraftSearchTermsMissing); !purged) {
                    return purged;
                }
                // Only prepared here and published after the write has succeeded, so listeners do
                // not hear of a change that was not stored. A refused deletion reports the draft
                // as changed, a completed one as removed.
                draft_change = folder_messages_change(account_id, draft->record.folder_id, {draft->id},
                                                      failed ? ChangeAction::Changed : ChangeAction::Removed);
            } else if (failed) {
                auto shown = run_statement(db, "UPDATE messages SET pending_purge=NULL WHERE pending_purge=?1",
                                           {held.operation_id});
                if (!shown) return sql_failure(std::move(shown.error()));
            } else if (auto purged = purge_pending_messages(db, held.operation_id); !purged) {
                return purged;
            }
            // Has to follow the branches above, since they decide which messages are visible or
            // gone.
            if (auto counted = recount_folder_counts(db, account_id); !counted)
                return sql_failure(std::move(counted.error()));
            // Clearing sync_token makes folders read again from the start. After a failure this
            // happens for any account kind, because the local state may no longer match the
            // server. After a success an ews account keeps its tokens, while the other kinds lose
            // theirs across the whole account.
            auto reset =
                run_statement(db,
                              "UPDATE folders SET sync_token=NULL WHERE account_id=?1 AND (?2 OR EXISTS(SELECT 1 "
                              "FROM accounts WHERE id=?1 AND kind<>'ews'))",
                              {account_id, failed});
            if (!reset) return sql_failure(std::move(reset.error()));
            return {};
        });
    if (!written) return written;
    // Reached only when the write succeeded. After an error the guard still holds the operation,
    // so the caller can report the outcome again.
    guard.held().reset();
    publish_account_mail_change(guard.store(), account_id);
    if (draft_change) publish_store_change(guard.store(), std::move(*draft_change));
    return {};
}

// Returns the remote references of the marked folders first and of the marked messages second, the
// same order in which complete_trash_emptying takes its receipt. Both lists come from one
// read_with call. Nothing is changed and the guard keeps its operation, so this can be called
// before the action is completed.
std::expected<std::pair<std::vector<RemoteRef>, std::vector<RemoteRef>>, StoreError> list_folder_action_targets(
    OutboundGuard& guard) {
    if (!guard.held() || !guard.held()->trash)
        return std::unexpected(StoreError::conflict(texts::kNoFolderActionActive));
    const LocalId operation_id = guard.held()->operation_id;
    const LocalId account_id = guard.account_id();
    return read_with(guard.store(), [&](sqlite3& db)
                                        -> std::expected<std::pair<std::vector<RemoteRef>, std::vector<RemoteRef>>, StoreError> {
        auto folders = list_pending_purge_remote_refs(db, account_id, operation_id, PurgeTable::Folders);
        if (!folders) return std::unexpected(std::move(folders.error()));
        auto messages_marked = list_pending_purge_remote_refs(db, account_id, operation_id, PurgeTable::Messages);
        if (!messages_marked) return std::unexpected(std::move(messages_marked.error()));
        return std::pair{std::move(*folders), std::move(*messages_marked)};
    });
}

// Finishes any folder action held as a trash operation: emptying the Trash, deleting a folder for
// good, moving it there or renaming it. The receipt matters only for a successful move or rename;
// the failure and permanent deletion branches do not look at it.
std::expected<void, StoreError> complete_trash_emptying(OutboundGuard& guard, bool failed,
                                                        const std::optional<contracts::FolderRelocation>& receipt) {
    if (!guard.held() || !guard.held()->trash)
        return std::unexpected(StoreError::conflict(texts::kNoTrashEmptyingActive));
    const HeldOperation held = *guard.held();
    // Refers into the local copy, not into the guard, so it stays valid when the guard is reset.
    const records::TrashOperation& action = *held.trash;
    const LocalId account_id = guard.account_id();
    auto written = write_transaction(
        guard.store(), [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
            const std::optional<std::string_view> error =
                failed ? std::optional<std::string_view>(texts::kServerRejectedFolderAction) : std::nullopt;
            if (auto settled = settle_operation(db, held, account_id, error, texts::kTrashAttemptChanged); !settled) {
                return settled;
            }
            if (failed) {
                if (auto shown = show_marked_rows_again(db, held.operation_id); !shown) return shown;
            } else if (!action.rename_to && !action.move_to_trash) {
                if (auto purged = purge_pending_messages(db, held.operation_id); !purged) return purged;
            } else {
                auto kind = query_value<std::string>(db, "SELECT kind FROM accounts WHERE id=?1", {account_id});
                if (!kind) return sql_failure(std::move(kind.error()));
                // For imap the new remote ids come from the receipt, so completing without one
                // would leave the rows under their old ids. Other kinds may leave it out, but a
                // receipt they do pass is checked and applied in the same way.
                if (*kind == "imap" && !receipt)
                    return std::unexpected(StoreError::conflict(texts::kMissingRelocationReceipt));
                if (receipt) {
                    if (auto applied = apply_relocation(db, account_id, held.operation_id, RelocatedTable::Folders,
                                                        receipt->first);
                        !applied) {
                        return applied;
                    }
                    if (auto applied = apply_relocation(db, account_id, held.operation_id, RelocatedTable::Messages,
                                                        receipt->second);
                        !applied) {
                        return applied;
                    }
                }
                // The order is fixed: apply_relocation and relocate_root both select by
                // pending_purge, so the marks may be cleared only after them.
                if (auto relocated = relocate_root(db, account_id, held.operation_id, action); !relocated)
                    return relocated;
                if (auto shown = show_marked_rows_again(db, held.operation_id); !shown) return shown;
            }
            // Applies to each outcome, so the root is read again even after a refusal. An emptied
            // Trash still exists and is reset here. A root deleted for good has no row left, and
            // updating zero rows is accepted.
            auto root = run_statement(db, "UPDATE folders SET sync_token=NULL WHERE id=?1 AND account_id=?2",
                                      {action.root, account_id});
            if (!root) return sql_failure(std::move(root.error()));
            if (auto counted = recount_folder_counts(db, account_id); !counted)
                return sql_failure(std::move(counted.error()));
            return {};
        });
    if (!written) return written;
    guard.held().reset();
    publish_account_mail_change(guard.store(), account_id);
    return {};
}

}  // namespace quillpost::store
