/*
 * Settles the collaboration change that an OutboundGuard holds after its replay. Completing it
 * checks the server's receipt, writes the new identity to the local item or deletes the item,
 * gives back blob references and marks the queue row done, all in one write transaction. Failing
 * it just records the conflict on the row. Both find the row by its id, its in-flight state and
 * the claimed attempt number, and both clear the guard only after the transaction has succeeded.
 */
#include "lookups/accounts.hpp"
#include "outbound/collaboration_target.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/store/outbound/replay_queue.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/task_record.hpp"
#include "row_mapping.hpp"

namespace quillpost::store {

using contracts::LocalId;
using contracts::RemoteRef;
namespace {

// Tells an empty guard (a conflict) from one holding another sort of operation (invalid input).
// The returned pointer points into the guard, so it must not be used after the guard is reset.
[[nodiscard]] std::expected<const records::CollaborationOperation*, StoreError> held_collaboration(
    const OutboundGuard& session) {
    if (!session.held()) return std::unexpected(StoreError::conflict(texts::kNoActiveCollaboration));
    if (!session.held()->collaboration) return std::unexpected(StoreError::invalid(texts::kNotCollaboration));
    return &*session.held()->collaboration;
}

bool receipt_fits(const records::CollaborationOperation& operation, const std::optional<RemoteRef>& receipt,
                  LocalId account_id, contracts::AccountKind kind) {
    // A receipt must be present exactly when the operation is not a deletion. A deletion with a
    // receipt compares true with true, an edit without one false with false, and both are turned
    // down.
    if (receipt.has_value() == operation.is_delete) return false;
    if (!receipt) return true;
    // The revision is required as well as the id, because both are stored on the item.
    if (receipt->account_id != account_id || !receipt->remote_rev || receipt->remote_id.empty()) return false;
    // Path-addressed servers put an item inside its collection's path.
    const bool path_free = operation.events || kind == contracts::AccountKind::Gmail ||
                           kind == contracts::AccountKind::ExchangeEws;
    if (!path_free) {
        const std::string& collection = operation.collection.remote_id;
        // The trailing slash keeps a sibling from passing as a child. With the collection
        // "/cards/home/", "/cards/home/a.vcf" fits, "/cards/homework/a.vcf" lacks the prefix, and
        // "/cards/home/" itself is refused because its 12 characters are not more than the
        // collection's 12.
        if (collection.empty() || collection.back() != '/' || !receipt->remote_id.starts_with(collection) ||
            receipt->remote_id.size() <= collection.size()) {
            return false;
        }
    }
    // An item the server already knew must keep its id; a new one may get any id that passed the
    // checks above.
    return !operation.existing || receipt->remote_id == operation.existing->remote_id;
}

// Contacts are what remains when neither flag is set; events are tested first, so that flag wins.
ChangeKind change_kind(const records::CollaborationOperation& operation) {
    if (operation.events) return ChangeKind::Events;
    if (operation.tasks) return ChangeKind::Tasks;
    return ChangeKind::Contacts;
}

// Stores the server's id and revision on the item, provided its content is still the blob that was
// sent. The table and column names come from collaboration_tables; the values are bound.
[[nodiscard]] std::expected<void, StoreError> record_server_identity(sqlite3& db,
                                                                     const records::CollaborationOperation& operation,
                                                                     const RemoteRef& receipt) {
    const CollaborationTables tables = collaboration_tables(operation);
    // An item edited since the change was queued keeps waiting for its own change; nothing is recorded on it.
    const std::string sql = "UPDATE " + std::string(tables.items) + " SET remote_id=?2,remote_rev=?3 WHERE id=?1 AND " +
                            std::string(tables.content_column) + "=?4";
    auto updated = run_statement(db, sql, {operation.item, receipt.remote_id, receipt.remote_rev, operation.blob});
    if (!updated) return std::unexpected(StoreError(std::move(updated.error())));
    // Zero updated rows means the item was edited meanwhile, which is a success with nothing to
    // record. Only tasks go on, because they also keep the reference inside their JSON.
    if (!operation.tasks || *updated == 0) return {};
    auto data = query_value<std::string>(db, "SELECT data_json FROM tasks WHERE id=?1", {operation.item});
    if (!data) return std::unexpected(StoreError(std::move(data.error())));
    auto task = records::deserialize_task(*data);
    if (!task) return std::unexpected(std::move(task.error()));
    // Keeps the JSON copy of the reference in step with the two columns updated above.
    task->remote = receipt;
    auto stored = run_statement(db, "UPDATE tasks SET data_json=?1 WHERE id=?2",
                                {records::serialize_task(*task), operation.item});
    if (!stored) return std::unexpected(StoreError(std::move(stored.error())));
    return {};
}

// Gives back one reference. The refcount>0 condition keeps the count from going below zero, and a
// blob that matches no row is not an error.
[[nodiscard]] std::expected<void, StoreError> release(sqlite3& db, const contracts::Fingerprint& blob) {
    auto released = run_statement(db, "UPDATE blobs SET refcount=refcount-1 WHERE hash=?1 AND refcount>0", {blob});
    if (!released) return std::unexpected(StoreError(std::move(released.error())));
    return {};
}

}  // namespace

std::expected<void, StoreError> complete_collaboration_replay(OutboundGuard& session,
                                                              const std::optional<RemoteRef>& receipt) {
    auto held = held_collaboration(session);
    if (!held) return std::unexpected(std::move(held.error()));
    const records::CollaborationOperation& operation = **held;
    const LocalId account_id = session.account_id();
    // Like `operation`, this refers into the guard, so the guard may be reset only after the
    // transaction is over.
    const HeldOperation& claim = *session.held();
    auto done = write_transaction(
        session.store(), [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            auto kind_text = load_account_kind(db, account_id);
            if (!kind_text) return std::unexpected(StoreError(std::move(kind_text.error())));
            auto kind = decode_store_enum<contracts::AccountKind>(*kind_text);
            if (!kind) return std::unexpected(StoreError(std::move(kind.error())));
            // Checked before the first write, so an unfitting receipt changes nothing.
            if (!receipt_fits(operation, receipt, account_id, *kind)) {
                return std::unexpected(StoreError::invalid(texts::kInvalidCollaborationReceipt));
            }
            // The result is not used further; the read is repeated because the local state may
            // have changed between the claim and the server's answer.
            auto target = read_collaboration_replay_target(db, account_id, operation);
            if (!target) return std::unexpected(std::move(target.error()));
            if (receipt) {
                if (auto recorded = record_server_identity(db, operation, *receipt); !recorded) return recorded;
            } else {
                const std::string sql =
                    "DELETE FROM " + std::string(collaboration_tables(operation).items) + " WHERE id=?1";
                auto deleted = run_statement(db, sql, {operation.item});
                if (!deleted) return std::unexpected(StoreError(std::move(deleted.error())));
                // A deleted task gives its row's reference back through its trigger; the others here.
                if (!operation.tasks) {
                    if (auto released = release(db, operation.blob); !released) return released;
                }
            }
            // Runs for every outcome, apart from the item row's own reference. With a refcount of
            // 2, a deleted contact's blob ends at 0 after both releases, while an edited one's
            // goes to 1.
            if (auto released = release(db, operation.blob); !released) return released;
            auto settled = run_statement(
                db, "UPDATE local_ops SET state='done',last_error=NULL WHERE id=?1 AND state='inflight' AND attempts=?2",
                {claim.operation_id, claim.attempt});
            if (!settled) return std::unexpected(StoreError(std::move(settled.error())));
            // Any count but one means the row is no longer in the state this claim left it in. The
            // error makes the whole transaction fail, including the item's changes above.
            if (*settled != 1) return std::unexpected(StoreError::conflict(texts::kCollaborationAttemptChanged));
            changes.push_back(StoreChange{std::nullopt,
                                          {operation.item},
                                          account_id,
                                          receipt ? ChangeAction::Changed : ChangeAction::Removed,
                                          change_kind(operation)});
            return {};
        });
    if (!done) return done;
    // Skipped when the transaction failed, so the claim is still held and can be settled by
    // another call.
    session.held().reset();
    return {};
}

// Leaves the local item and its blob references untouched and announces no store change; just the
// queue row moves to failed, with the conflict text for the user.
std::expected<void, StoreError> fail_collaboration_replay(OutboundGuard& session) {
    auto held = held_collaboration(session);
    if (!held) return std::unexpected(std::move(held.error()));
    const HeldOperation& claim = *session.held();
    const LocalId account_id = session.account_id();
    auto failed = write_transaction(
        session.store(), [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
            auto settled = run_statement(
                db,
                "UPDATE local_ops SET state='failed',last_error=?4 WHERE id=?1 AND "
                "account_id=?2 AND state='inflight' AND attempts=?3",
                {claim.operation_id, account_id, claim.attempt, contracts::text_column(texts::kCollaborationConflict)});
            if (!settled) return std::unexpected(StoreError(std::move(settled.error())));
            // The same test as on completion: a row claimed again under a newer attempt must not
            // be failed by the older claim.
            if (*settled != 1) return std::unexpected(StoreError::conflict(texts::kCollaborationAttemptChanged));
            return {};
        });
    if (!failed) return failed;
    session.held().reset();
    return {};
}

}  // namespace quillpost::store
