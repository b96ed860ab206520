/*
 * Ends the replay of a queued contact, appointment or task change that an OutboundGuard session
 * has claimed. complete_collaboration_replay takes the server's receipt, or none for a delete,
 * checks it and the target, writes the result to the item tables and marks the local_ops row done.
 * fail_collaboration_replay marks that row failed instead. Both need an active operation, work
 * inside one write_transaction, match the row by state and attempt number, and drop the session's
 * claim after the transaction has succeeded.
 */
#include "quillpost/store/collaboration/replay_completion.hpp"

#include <string>

#include "outbound/collaboration_target.hpp"
#include "json_columns.hpp"
#include "lookups/accounts.hpp"
#include "lookups/blob_references.hpp"
#include "quillpost/store/messages.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/task_record.hpp"

namespace quillpost::store::collaboration {

namespace {

using contracts::LocalId;
using contracts::RemoteRef;

// Holds a copy of what the claim recorded. The attempt number later proves that the local_ops row
// still belongs to this claim.
struct ClaimedChange {
    records::CollaborationOperation operation;
    std::uint32_t attempts = 0;
};

// The session's claimed change, as the claim recorded it.
std::expected<ClaimedChange, StoreError> claimed_change(const OutboundGuard& session) {
    // held() is dereferenced without a test here, so both callers check active_operation() before
    // they get this far.
    const auto& held = session.held();
    if (!held->collaboration) return std::unexpected(StoreError::invalid(messages::not_collaboration_change));
    return ClaimedChange{*held->collaboration, held->attempt};
}

// Decides whether the server's answer fits the change before anything is written. A delete must
// come without a receipt and any other change must bring one. The receipt must name this account
// and carry a revision and a non-empty id.
std::expected<void, StoreError> check_receipt(const records::CollaborationOperation& operation, LocalId account_id,
                                              std::string_view account_kind, const std::optional<RemoteRef>& receipt) {
    const auto invalid = [] { return std::unexpected(StoreError::invalid(messages::invalid_collaboration_receipt)); };
    // True on a mismatch in either direction: a receipt for a delete (true == true), or none for a
    // create or update (false == false).
    if (receipt.has_value() == operation.is_delete) return invalid();
    if (!receipt) return {};
    if (receipt->account_id != account_id || !receipt->remote_rev || receipt->remote_id.empty()) return invalid();
    // A server that addresses items by path keeps each item inside its collection's path.
    if (!operation.events && account_kind != "gmail" && account_kind != "ews") {
        // The trailing slash keeps sibling paths apart: without it, "/dav/work" would also be a
        // prefix of "/dav/workshop/a.vcf". With "/dav/work/", the id "/dav/work/a.vcf" passes,
        // while "/dav/work/" itself fails because it is no longer than the collection.
        // Appointments skip this test whatever the account kind.
        const std::string& collection = operation.collection.remote_id;
        if (collection.empty() || collection.back() != '/' || receipt->remote_id.size() <= collection.size() ||
            !receipt->remote_id.starts_with(collection)) {
            return invalid();
        }
    }
    // An update of an item the server already knew must come back under the same id; a new
    // revision is fine, a new id is refused.
    if (operation.existing && receipt->remote_id != operation.existing->remote_id) return invalid();
    return {};
}

// Tests events before tasks, the same precedence item_tables uses, so the announced kind agrees
// with the tables chosen there.
ChangeKind change_kind(const records::CollaborationOperation& operation) {
    if (operation.events) return ChangeKind::Events;
    if (operation.tasks) return ChangeKind::Tasks;
    return ChangeKind::Contacts;
}

// Stores the id and revision the server gave the item. The content column in the WHERE clause ties
// them to the exact content that was sent, so zero updated rows is not treated as an error.
std::expected<void, StoreError> record_server_identity(sqlite3& db, const records::CollaborationOperation& operation,
                                                       const RemoteRef& receipt) {
    const CollaborationTables tables = collaboration_tables(operation);
    const std::string sql = "UPDATE " + std::string(tables.items) + " SET remote_id=?1,remote_rev=?2 WHERE id=?3 AND " +
                            std::string(tables.content_column) + "=?4";
    auto updated = run_statement(db, sql, {receipt.remote_id, receipt.remote_rev, operation.item, operation.blob});
    if (!updated) return std::unexpected(StoreError(std::move(updated.error())));
    // A task keeps its whole record beside the columns; it follows the columns, so an item whose content moved on
    // meanwhile keeps both as they were.
    if (!operation.tasks || operation.events || *updated != 1) return {};
    // The remote reference is also part of the serialized task, so the JSON is read, changed in
    // that one field and written back. Skipping this would leave data_json with a different
    // revision from the remote_rev column.
    auto data = query_value<std::string>(db, "SELECT data_json FROM tasks WHERE id=?1", {operation.item});
    if (!data) return std::unexpected(StoreError(std::move(data.error())));
    auto task = records::deserialize_task(*data);
    if (!task) return std::unexpected(std::move(task.error()));
    task->remote = receipt;
    auto stored =
        run_statement(db, "UPDATE tasks SET data_json=?1 WHERE id=?2", {records::serialize_task(*task), operation.item});
    if (!stored) return std::unexpected(StoreError(std::move(stored.error())));
    return {};
}

}  // namespace

std::expected<void, StoreError> complete_collaboration_replay(OutboundGuard& session,
                                                              const std::optional<RemoteRef>& receipt) {
    if (!session.active_operation()) {
        return std::unexpected(StoreError::conflict(messages::no_active_collaboration_change));
    }
    const LocalId account_id = session.account_id();
    // Order matters inside the transaction: the claim, the receipt and the target are checked
    // first, then the item is written, and the queue row is settled last. Reading the target on
    // the same connection means the checks and the writes see the same database state.
    auto done = write_transaction(
        session.store(), [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            auto claimed = claimed_change(session);
            if (!claimed) return std::unexpected(std::move(claimed.error()));
            const records::CollaborationOperation& operation = claimed->operation;
            auto kind = load_account_kind(db, account_id);
            if (!kind) return std::unexpected(StoreError(std::move(kind.error())));
            if (auto checked = check_receipt(operation, account_id, *kind, receipt); !checked) return checked;
            if (auto target = read_collaboration_replay_target(db, account_id, operation); !target) {
                return std::unexpected(std::move(target.error()));
            }

            if (receipt) {
                if (auto recorded = record_server_identity(db, operation, *receipt); !recorded) return recorded;
            } else {
                // No receipt means a confirmed delete, as check_receipt has already established,
                // so the local row goes too.
                const std::string sql = "DELETE FROM " + std::string(collaboration_tables(operation).items) + " WHERE id=?1";
                auto deleted = run_statement(db, sql, {operation.item});
                if (!deleted) return std::unexpected(StoreError(std::move(deleted.error())));
                // A task row gives its reference back through the schema's deletion trigger.
                if (operation.events || !operation.tasks) {
                    auto released = release_blob_reference(db, operation.blob);
                    if (!released) return std::unexpected(StoreError(std::move(released.error())));
                }
            }
            // Runs for receipts and deletes alike, on behalf of the finished change. A deleted
            // contact or appointment therefore releases the blob twice in this function, once for
            // its row and once here; a deleted task releases it once here and once through the
            // trigger.
            auto released = release_blob_reference(db, operation.blob);
            if (!released) return std::unexpected(StoreError(std::move(released.error())));
            // Matches the row only while it is in flight under the claimed attempt. If the claim
            // recorded attempt 3 and the row now says 4, no row is updated and the conflict below
            // is returned.
            auto finished = run_statement(
                db,
                "UPDATE local_ops SET state='done',last_error=NULL WHERE id=?1 AND state='inflight' AND attempts=?2",
                {*session.active_operation(), claimed->attempts});
            if (!finished) return std::unexpected(StoreError(std::move(finished.error())));
            if (*finished != 1) return std::unexpected(StoreError::conflict(messages::collaboration_attempt_changed));
            // Reached after every check and write has succeeded. The same receipt test that chose
            // between update and delete chooses Changed or Removed, so the announcement agrees
            // with what happened to the row.
            changes.push_back(StoreChange{
                .folder_id = std::nullopt,
                .ids = {operation.item},
                .account_id = account_id,
                .action = static_cast<std::uint8_t>(receipt ? ChangeAction::Changed : ChangeAction::Removed),
                .kind = static_cast<std::uint8_t>(change_kind(operation))});
            return {};
        });
    if (!done) return done;
    // Comes after the transaction's result is known. On an error the early return leaves the claim
    // in the session, so a caller can still pass it to fail_collaboration_replay.
    session.held().reset();
    return {};
}

// Settles the claimed change as failed with the revision conflict text as its last error. The item
// row, its blob references and the change list are left alone; just the local_ops row is updated.
std::expected<void, StoreError> fail_collaboration_replay(OutboundGuard& session) {
    if (!session.active_operation()) {
        return std::unexpected(StoreError::conflict(messages::no_active_collaboration_change));
    }
    auto failed = write_transaction(
        session.store(), [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
            auto claimed = claimed_change(session);
            if (!claimed) return std::unexpected(std::move(claimed.error()));
            auto marked = run_statement(db,
                                        "UPDATE local_ops SET state='failed',last_error=?4 WHERE id=?1 AND "
                                        "account_id=?2 AND state='inflight' AND attempts=?3",
                                        {*session.active_operation(), session.account_id(), claimed->attempts,
                                         messages::collaboration_revision_conflict});
            if (!marked) return std::unexpected(StoreError(std::move(marked.error())));
            // Zero rows means the operation is no longer in flight under this attempt or account,
            // so the outcome of an outdated claim is not recorded over a newer one.
            if (*marked != 1) return std::unexpected(StoreError::conflict(messages::collaboration_attempt_changed));
            return {};
        });
    if (!failed) return failed;
    session.held().reset();
    return {};
}

}  // namespace quillpost::store::collaboration
