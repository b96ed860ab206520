/*
 * Moves a transfer job and its items between states in the database: queueing, pausing or
 * cancelling the job, settling single items, reviving failed ones, counting attempts and winding
 * up a cancelled job. Functions that take a Store open the frame or transaction themselves; those
 * that take a connection work inside the caller's. They meet in the jobs and job_items rows:
 * settling an item keeps its step in reason, and a retry reads it back from there. Cancelling
 * takes two calls, first control_transfer_job with Cancelled, then settle_cancelled_transfer.
 */
#include "quillpost/store/jobs/transfer_control.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "change_announcements.hpp"
#include "jobs/message_transfer_frame.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/store/mail/transfer_jobs.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/enum_columns.hpp"
#include "records/transfer_plans.hpp"
#include "sql_failure.hpp"

namespace quillpost::store {
namespace {

using contracts::JobState;
using contracts::LocalId;
[[nodiscard]] std::expected<std::string, StoreError> job_state(sqlite3& db, LocalId job_id) {
    auto state = query_value<std::string>(db, "SELECT state FROM jobs WHERE id=?1", {job_id});
    if (!state) return sql_failure(std::move(state.error()));
    return std::move(*state);
}

}  // namespace

std::expected<void, StoreError> control_transfer_job(Store& store, LocalId job_id, JobState requested) {
    // Queued, Paused and Cancelled are the accepted requests; another state is refused before the
    // database is touched.
    if (requested != JobState::Queued && requested != JobState::Paused && requested != JobState::Cancelled) {
        return std::unexpected(StoreError::invalid(texts::kInvalidTransferControl));
    }
    return message_transfer_frame(store, job_id, [&](sqlite3& db, const records::TransferPlan& plan) -> std::expected<void, StoreError> {
        auto state = job_state(db, job_id);
        if (!state) return std::unexpected(std::move(state.error()));
        // Cancelled is final, while a done job can still be cancelled but not queued or paused.
        // Done with Paused requested gives the conflict, done with Cancelled goes on to the
        // update, and a failed job accepts each of the three requests.
        if (*state == "cancelled" || (*state == "done" && requested != JobState::Cancelled)) {
            return std::unexpected(StoreError::conflict(texts::kTransferAlreadyFinished));
        }
        auto updated = run_statement(db, "UPDATE jobs SET state=?2,error=NULL,updated_at=unixepoch() WHERE id=?1",
                                     {job_id, records::bare_column_text(requested)});
        if (!updated) return sql_failure(std::move(updated.error()));
        // Queueing gives unsettled items a fresh attempt count; pausing and cancelling leave it.
        // An item at 3 attempts goes back to 0, and its next count_transfer_item_attempt returns
        // 1.
        if (requested == JobState::Queued) {
            auto reset = run_statement(
                db, "UPDATE job_items SET attempts=0 WHERE job_id=?1 AND state NOT IN('done','failed','skipped')",
                {job_id});
            if (!reset) return sql_failure(std::move(reset.error()));
        }
        return recount_job_sources(db, job_id, plan);
    });
}

// Settles one item but leaves the job's totals alone, so the caller follows with
// count_settled_items and recount_job_sources, as settle_transfer_item does.
std::expected<void, StoreError> settle_transfer_item_in(sqlite3& db, LocalId job_id, std::uint32_t seq,
                                                        TransferItemStep expected, const contracts::UserText& error,
                                                        bool skip) {
    // Done would otherwise match a finished item in the update below and turn it into a failed or
    // skipped one.
    if (expected == TransferItemStep::Done) {
        return std::unexpected(StoreError::invalid(texts::kCompletedTransferCannotFail));
    }
    // The state condition makes this a compare and set: the row changes only while it is still at
    // the expected step. That step also goes into reason, so an item failed at source_deleted ends
    // with state failed and reason source_deleted, and a retry can put it back where it stopped.
    auto settled = run_statement(db,
                                 "UPDATE job_items SET state=?4,reason=?3,last_error=?5 WHERE job_id=?1 AND seq=?2 "
                                 "AND state=?3",
                                 {job_id, seq, transfer_item_step_text(expected), skip ? "skipped" : "failed",
                                  contracts::text_column(error)});
    if (!settled) return sql_failure(std::move(settled.error()));
    // Zero rows means there is no such item or it has left the expected step. Returning here keeps
    // its messages from being released on the strength of an outdated step.
    if (*settled != 1) return std::unexpected(StoreError::conflict(texts::kTransferCheckpointChanged));
    // Settled either way: the message no longer waits on this job. A failed item keeps its staged bytes for a
    // retry, which holds the message again.
    return skip ? release_job_item_source(db, job_id, seq) : release_job_item_messages(db, job_id, seq);
}

// Counts the items anew instead of adding one, so the totals agree with job_items however many
// items were settled before the call.
std::expected<void, StoreError> count_settled_items(sqlite3& db, LocalId job_id) {
    auto counted = run_statement(db,
                                 "UPDATE jobs SET failed=(SELECT count(*) FROM job_items WHERE job_id=?1 AND "
                                 "state='failed'),skipped=(SELECT count(*) FROM job_items WHERE job_id=?1 AND "
                                 "state='skipped'),updated_at=unixepoch() WHERE id=?1",
                                 {job_id});
    if (!counted) return sql_failure(std::move(counted.error()));
    return {};
}

std::expected<void, StoreError> settle_transfer_item(Store& store, LocalId job_id, std::uint32_t seq,
                                                     TransferItemStep expected, const contracts::UserText& error,
                                                     bool skip) {
    return message_transfer_frame(store, job_id, [&](sqlite3& db, const records::TransferPlan& plan) -> std::expected<void, StoreError> {
        // The item has to be settled first because the totals are counted from item states.
        if (auto settled = settle_transfer_item_in(db, job_id, seq, expected, error, skip); !settled) return settled;
        if (auto counted = count_settled_items(db, job_id); !counted) return counted;
        return recount_job_sources(db, job_id, plan);
    });
}

std::expected<void, StoreError> retry_transfer_job(Store& store, LocalId job_id) {
    return message_transfer_frame(store, job_id, [&](sqlite3& db, const records::TransferPlan& plan) -> std::expected<void, StoreError> {
        auto state = job_state(db, job_id);
        if (!state) return std::unexpected(std::move(state.error()));
        // Done is accepted because a job in that state can still have failed items; one without
        // them is refused below, when no row is revived.
        if (*state != "failed" && *state != "paused" && *state != "done") {
            return std::unexpected(StoreError::conflict(texts::kTransferNotReadyToRetry));
        }
        // SQLite evaluates the right-hand sides against the old row, so state receives the step
        // saved in reason although the same statement clears reason. Skipped items are not
        // revived.
        auto revived = run_statement(db,
                                     "UPDATE job_items SET state=reason,reason=NULL,last_error=NULL,attempts=0 WHERE "
                                     "job_id=?1 AND state='failed'",
                                     {job_id});
        if (!revived) return sql_failure(std::move(revived.error()));
        if (*revived == 0) return std::unexpected(StoreError::invalid(texts::kTransferHasNoFailedItems));
        // The revived items hold their messages again, unless another client's change removed them meanwhile or
        // another live job holds them now.
        auto held = run_statement(db,
                                  "UPDATE messages SET in_flight_job_id=?1 WHERE in_flight_job_id IS NULL AND id IN "
                                  "(SELECT local_id FROM job_items WHERE job_id=?1 AND state NOT IN"
                                  "('done','failed','skipped') AND local_id IS NOT NULL)",
                                  {job_id});
        if (!held) return sql_failure(std::move(held.error()));
        // The failed total can be set to 0 without a count because the failed items of this job
        // were all revived above. The skipped total stays, as those items did not change.
        auto queued = run_statement(
            db, "UPDATE jobs SET state='queued',failed=0,error=NULL,updated_at=unixepoch() WHERE id=?1", {job_id});
        if (!queued) return sql_failure(std::move(queued.error()));
        return recount_job_sources(db, job_id, plan);
    });
}

// Adds one attempt to an unsettled item and returns the new number: a stored 2 becomes 3, and 3 is
// returned. The plan's content is not used; reading it makes a job without a readable message
// transfer plan fail before the count moves.
std::expected<std::uint32_t, StoreError> count_transfer_item_attempt(Store& store, LocalId job_id, std::uint32_t seq) {
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<std::uint32_t, StoreError> {
        auto plan = records::read_message_transfer_plan(db, job_id);
        if (!plan) return std::unexpected(std::move(plan.error()));
        auto attempts = query_optional_row(query_value<std::uint32_t>(
            db,
            "UPDATE job_items SET attempts=attempts+1 WHERE job_id=?1 AND seq=?2 AND state NOT "
            "IN('done','failed','skipped') RETURNING attempts",
            {job_id, seq}));
        if (!attempts) return sql_failure(std::move(attempts.error()));
        // An empty result means the update matched no row: the item is settled already, or the job
        // has none with this seq.
        if (!*attempts) return std::unexpected(StoreError::conflict(texts::kTransferItemAlreadySettled));
        return **attempts;
    });
}

std::expected<void, StoreError> settle_cancelled_transfer_in(sqlite3& db, LocalId job_id,
                                                             const records::TransferPlan& plan) {
    auto cancelled = query_value<bool>(db, "SELECT state='cancelled' FROM jobs WHERE id=?1", {job_id});
    if (!cancelled) return sql_failure(std::move(cancelled.error()));
    if (!*cancelled) return std::unexpected(StoreError::conflict(texts::kTransferNotCancelled));
    // One item still at source_deleted holds back the whole job. The check comes before the first
    // write, so a refusal has changed nothing.
    auto deleting = query_value<bool>(
        db, "SELECT EXISTS(SELECT 1 FROM job_items WHERE job_id=?1 AND state='source_deleted')", {job_id});
    if (!deleting) return sql_failure(std::move(deleting.error()));
    if (*deleting) return std::unexpected(StoreError::conflict(texts::kFinishSourceCleanupFirst));
    // Items are addressed by their position in the plan: three sources give seq 0, 1 and 2.
    for (std::uint32_t seq = 0; seq < plan.sources.size(); ++seq) {
        if (auto released = release_job_item_source(db, job_id, seq); !released) return released;
    }
    // Here too reason receives the old state, the step at which the cancellation caught the item.
    // Items already done, failed or skipped keep their outcome.
    auto skipped = run_statement(db,
                                 "UPDATE job_items SET reason=state,state='skipped',last_error=?2 WHERE job_id=?1 "
                                 "AND state NOT IN('done','failed','skipped')",
                                 {job_id, contracts::text_column(texts::kTransferCancelled)});
    if (!skipped) return sql_failure(std::move(skipped.error()));
    // The failed total needs no new count, since the statement above turns no item into a failed
    // one.
    auto counted = run_statement(
        db, "UPDATE jobs SET skipped=(SELECT count(*) FROM job_items WHERE job_id=?1 AND state='skipped') WHERE id=?1",
        {job_id});
    if (!counted) return sql_failure(std::move(counted.error()));
    return recount_job_sources(db, job_id, plan);
}

std::expected<void, StoreError> settle_cancelled_transfer(Store& store, LocalId job_id) {
    return message_transfer_frame(store, job_id, [&](sqlite3& db, const records::TransferPlan& plan) {
        return settle_cancelled_transfer_in(db, job_id, plan);
    });
}

}  // namespace quillpost::store
