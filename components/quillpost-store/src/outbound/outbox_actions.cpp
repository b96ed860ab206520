// What the user does with a message waiting in the Outbox: take it back as an editable draft, or send it again.
// Each holds the account's outbound lock, so a send the replay is working on is never touched; a send left in
// flight between two rounds (its submission never began) is the user's to change.

#include "lookups/blob_references.hpp"
#include "outbound/outbound_changes.hpp"
#include "outbound/queued_submissions.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/send_payload.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store {

using contracts::LocalId;
using contracts::LocalOpState;
namespace {

// Looks up the draft's Send without following the sent link, so a message already delivered counts
// as not waiting. A draft with no link and one whose operation is Done give the same conflict;
// Pending, InFlight and Failed sends come back, and each caller narrows that set itself.
[[nodiscard]] std::expected<QueuedSubmission, StoreError> waiting_send(sqlite3& db, LocalId draft_id) {
    auto queued = read_queued_submission(db, draft_id, false);
    if (!queued) return std::unexpected(std::move(queued.error()));
    if (!*queued || (*queued)->state == LocalOpState::Done) {
        return std::unexpected(StoreError::conflict(texts::kNotInOutbox));
    }
    return std::move(**queued);
}

// Runs `change` in one writer transaction under the outbound lock of the draft's account.
template <typename Change>
[[nodiscard]] std::expected<LocalId, StoreError> with_outbound_lock(Store& store, LocalId draft_id, Change change) {
    // The lock belongs to an account, so the account has to be known first. This read ends before
    // the lock is taken, which is why both changes look the send up again through waiting_send
    // once they run under it.
    auto account = read_with(store, [&](sqlite3& db) -> std::expected<LocalId, StoreError> {
        auto id = query_optional_row(
            query_value<std::int64_t>(db, "SELECT account_id FROM messages WHERE id=?1", {draft_id}));
        if (!id) return std::unexpected(StoreError(std::move(id.error())));
        if (!*id) return std::unexpected(StoreError(store_error::NotFound{}));
        return LocalId(**id);
    });
    if (!account) return std::unexpected(std::move(account.error()));
    // The pointer carries a deleter that does nothing, since the caller owns the store. The guard
    // is a local that lives until the transaction below has returned, so the lock covers the whole
    // change.
    auto guard = lock_account_outbound(std::shared_ptr<Store>(&store, [](Store*) {}), *account);
    if (!guard) {
        if (guard.error().kind() == StoreErrorKind::Busy) {
            return std::unexpected(StoreError::conflict(texts::kSendStillRunning));
        }
        return std::unexpected(std::move(guard.error()));
    }
    return write_transaction(store,
                             [&](sqlite3& db, std::vector<StoreChange>& changes) { return change(db, changes); });
}

// Drops the changed-row count, so it suits statements for which zero rows is a fine result. The
// operation updates call run_statement directly because they must see exactly one row.
[[nodiscard]] std::expected<void, StoreError> run(sqlite3& db, std::string_view sql,
                                                  std::initializer_list<SqlParam> params) {
    auto done = run_statement(db, sql, params);
    if (!done) return std::unexpected(StoreError(std::move(done.error())));
    return {};
}

}  // namespace

// Undoes the queuing in one transaction: the operation is failed, the link cut, the message moved
// from the Outbox back to its own folder and the frozen bytes released. Returns the account id.
std::expected<LocalId, StoreError> reopen_queued_send(Store& store, LocalId draft_id) {
    return with_outbound_lock(
        store, draft_id, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<LocalId, StoreError> {
            auto send = waiting_send(db, draft_id);
            if (!send) return std::unexpected(std::move(send.error()));
            const LocalId account_id = send->account_id;
            const LocalId operation_id = send->operation_id;
            // The stored text also tells account removal that the frozen bytes were given back; the result the
            // page reads stays what it was for a send that had already failed.
            auto cancelled = run_statement(db,
                                           "UPDATE local_ops SET state='failed',last_error=?2 WHERE id=?1 AND "
                                           "state<>'done'",
                                           {operation_id, contracts::text_column(texts::kSendCancelled)});
            if (!cancelled) return std::unexpected(StoreError(std::move(cancelled.error())));
            // The filter also matches a send that had already failed, so reopening one still
            // changes one row; zero means the row is done or gone.
            if (*cancelled != 1) return std::unexpected(StoreError::conflict(texts::kSendStillRunning));
            // This link is what ensure_draft_editable tests. Left in place, it would keep the
            // draft locked although its send was cancelled.
            if (auto unlinked = run(db,
                                    "UPDATE messages SET sidecar_json=json_remove(sidecar_json,'$.submission') "
                                    "WHERE id=?1",
                                    {draft_id});
                !unlinked) {
                return std::unexpected(unlinked.error());
            }
            if (auto out = run(db,
                               "DELETE FROM message_folders WHERE message_id=?1 AND folder_id IN (SELECT id FROM "
                               "folders WHERE account_id=?2 AND role='outbox')",
                               {draft_id, account_id});
                !out) {
                return std::unexpected(out.error());
            }
            // messages.folder_id still names the folder the draft belongs to. OR IGNORE covers a
            // draft that already has that membership row.
            if (auto home = run(db,
                                "INSERT OR IGNORE INTO message_folders(message_id,folder_id) SELECT ?1,folder_id FROM "
                                "messages WHERE id=?1 AND account_id=?2",
                                {draft_id, account_id});
                !home) {
                return std::unexpected(home.error());
            }
            // A send set aside because its bytes were already gone has nothing to give back.
            auto released = release_blob_reference(db, send->blob_ref);
            if (!released) return std::unexpected(StoreError(std::move(released.error())));
            auto counted = recount_folder_counts(db, account_id);
            if (!counted) return std::unexpected(StoreError(std::move(counted.error())));
            changes.push_back(message_change(account_id, draft_id));
            // send->state is the value read before the update above, so a Pending or InFlight send
            // announces its result here and a Failed one does not.
            if (send->state != LocalOpState::Failed) changes.push_back(send_result_change(account_id, operation_id));
            return account_id;
        });
}

// Puts the same operation row back in the queue: the link, the frozen bytes and the Outbox
// membership stay as they are. An in-flight row is accepted because the outbound lock is held, so
// no replay is working on it.
std::expected<LocalId, StoreError> retry_queued_send(Store& store, LocalId draft_id) {
    return with_outbound_lock(
        store, draft_id, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<LocalId, StoreError> {
            auto send = waiting_send(db, draft_id);
            if (!send) return std::unexpected(std::move(send.error()));
            if (send->state == LocalOpState::Pending)
                return std::unexpected(StoreError::conflict(texts::kSendNotFailed));
            // QueuedSubmission carries no progress, so the payload is read again in full to be
            // edited and written back.
            auto text =
                query_value<std::string>(db, "SELECT payload_json FROM local_ops WHERE id=?1", {send->operation_id});
            if (!text) return std::unexpected(StoreError(std::move(text.error())));
            auto payload = records::deserialize_send_payload(*text);
            if (!payload) return std::unexpected(std::move(payload.error()));
            // A send that failed unconfirmed still says Submitting. Without this reset,
            // map_send_result_row would report its delivery as unconfirmed even if the retried
            // send were then cancelled before it began.
            payload->progress = records::SendProgress{records::SendProgressState::Preparing, std::nullopt};
            // attempts goes back to 0 so that return_unsent_submission has its full allowance
            // again, and last_error is cleared so the old reason does not linger beside a pending
            // send.
            auto queued =
                run_statement(db,
                              "UPDATE local_ops SET state='pending',attempts=0,last_error=NULL,payload_json=?2 "
                              "WHERE id=?1 AND state IN ('failed','inflight')",
                              {send->operation_id, records::serialize_send_payload(*payload)});
            if (!queued) return std::unexpected(StoreError(std::move(queued.error())));
            if (*queued != 1) return std::unexpected(StoreError::conflict(texts::kSendNotFailed));
            changes.push_back(message_change(send->account_id, draft_id));
            return send->account_id;
        });
}

}  // namespace quillpost::store
