/*
 * Keeps the stored side of copying or moving calendar appointments as jobs: admitting the chosen
 * events, noting waits and failures, and finishing, controlling or retrying the job. Creation
 * checks the events and takes a blob reference for each of them in the same transaction that
 * writes the job row and its items. Later writes receive the plan from event_transfer_frame and
 * change it, or the jobs row, inside that callback. An event's position in plan.sources is also
 * its seq in job_items, so the two must stay aligned. A non-null fingerprint on an item marks a
 * held blob reference, which finishing gives back for failed or skipped items and a retry takes
 * again.
 */
#include "quillpost/store/jobs/event_transfers.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "accounts/removal_guards.hpp"
#include "jobs/event_transfer_frame.hpp"
#include "lookups/events.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/store/calendar/event_rows.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/mail/transfer_jobs.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/transfer_plans.hpp"
#include "sql_failure.hpp"

namespace quillpost::store {
namespace {

using contracts::JobKind;
using contracts::JobState;
using contracts::LocalId;
using records::EventTransferItem;
using records::EventTransferPlan;
using records::TransferStep;
// Counted in code points, not bytes, so a message in a non-Latin script may take more than 512
// bytes in the column.
constexpr std::size_t kMaxFailureCharacters = 512;

// Shared refusal for a calendar that may not be written, either as the destination or as the
// source of a move.
std::unexpected<StoreError> forbidden() {
    return std::unexpected(StoreError(store_error::Forbidden{}));
}

// An error settles an item whatever step it had reached, so a retry has to clear the error before
// the item counts as open again.
bool settled(const EventTransferItem& item) {
    return item.error || item.step == TransferStep::Done || item.step == TransferStep::Skipped;
}

// The first `limit` characters (code points) of the text.
std::string first_characters(std::string_view text, std::size_t limit) {
    // pos is a byte offset while taken counts characters. With limit 2 and the text "aéb", pos
    // goes 0, 1, 3, and the first three bytes are returned, so a two-byte character is not split.
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < limit && pos < text.size(); ++taken) {
        const std::size_t length = contracts::text::utf8_sequence_length(text, pos);
        pos += length ? length : 1;  // a stray byte counts as one character
    }
    return std::string(text.substr(0, pos));
}

// Reads the raw state text. The callers compare it with literals such as 'cancelled' and
// 'running', so those must match what is stored in the column.
[[nodiscard]] std::expected<std::string, StoreError> job_state(sqlite3& db, LocalId job_id) {
    auto state = query_value<std::string>(db, "SELECT state FROM jobs WHERE id=?1", {job_id});
    if (!state) return sql_failure(std::move(state.error()));
    return std::move(*state);
}

// One appointment checked and its content reference taken; the first refusal ends the creation.
[[nodiscard]] std::expected<EventTransferItem, StoreError> admit_appointment(sqlite3& db, LocalId id,
                                                                             const contracts::Calendar& target,
                                                                             bool move,
                                                                             std::optional<LocalId> first_account) {
    // The checks come before the blob reference is taken, so a refused appointment has not touched
    // any refcount.
    if (auto free = calendar::ensure_event_not_in_transfer(db, id); !free) return std::unexpected(free.error());
    auto event = load_event_row(db, id);
    if (!event) return sql_failure(std::move(event.error()));
    // Looked up for copies as well, but only a move needs write access to the source calendar,
    // because a copy leaves the source in place.
    auto writable = query_value<bool>(db, "SELECT can_write FROM calendars WHERE id=?1", {event->calendar_id});
    if (!writable) return sql_failure(std::move(writable.error()));
    if (move && !*writable) return forbidden();
    if (event->calendar_id == target.id) return std::unexpected(StoreError::invalid(texts::kChooseDifferentCalendar));
    // The first admitted event has no first_account and sets the account for the rest. Later code
    // relies on this when it reads the account from plan.sources.front() alone.
    if (first_account && event->remote.account_id != *first_account) {
        return std::unexpected(StoreError::invalid(texts::kOneAppointmentAccount));
    }
    if (auto whole = calendar::ensure_series_not_split(db, *event); !whole) return std::unexpected(whole.error());
    // Requiring refcount>0 keeps a blob that nobody holds from being brought back into use. A
    // missing blob and one with a zero count both change no row, and the row count below turns
    // either into a conflict.
    auto held = run_statement(db, "UPDATE blobs SET refcount=refcount+1 WHERE hash=?1 AND refcount>0",
                              {event->ical_blob_ref});
    if (!held) return sql_failure(std::move(held.error()));
    if (*held != 1) return std::unexpected(StoreError::conflict(texts::kAppointmentContentUnavailable));
    return records::new_event_transfer_item(std::move(*event));
}

// A failed item of a finished job gave its content back; a retry takes it again when the appointment is still
// free and its content still stored. False, with the reason as the item's error, when it cannot: the item then
// stays failed rather than run without the content it must verify against.
[[nodiscard]] std::expected<bool, StoreError> hold_failed_item_again(sqlite3& db, LocalId job_id, std::uint32_t seq,
                                                                     EventTransferItem& item) {
    // A null fingerprint means release_event_item_source has already given this item's reference
    // back.
    auto released = query_value<bool>(db, "SELECT fingerprint IS NULL FROM job_items WHERE job_id=?1 AND seq=?2",
                                       {job_id, seq});
    if (!released) return sql_failure(std::move(released.error()));
    // An item that still has its fingerprint keeps its reference, and taking another would leave
    // one too many after the single release. Done and Skipped items have no work left that needs
    // the content.
    if (!*released || item.step == TransferStep::Done || item.step == TransferStep::Skipped) return true;
    if (auto free = calendar::ensure_event_not_in_transfer(db, item.source.id); !free) {
        // Only a conflict is a property of this one item and becomes its error. Other errors end
        // the whole retry.
        if (free.error().kind() != StoreErrorKind::Conflict) return std::unexpected(free.error());
        item.error = contracts::text_column(free.error().text());
        return false;
    }
    auto held = run_statement(db, "UPDATE blobs SET refcount=refcount+1 WHERE hash=?1 AND refcount>0",
                              {item.source.ical_blob_ref});
    if (!held) return sql_failure(std::move(held.error()));
    if (*held != 1) {
        item.error = contracts::text_column(texts::kAppointmentContentUnavailable);
        return false;
    }
    // The hash is written back so that a later release finds the blob to decrement; without it the
    // reference just taken would never be returned.
    auto marked = run_statement(db, "UPDATE job_items SET fingerprint=?3 WHERE job_id=?1 AND seq=?2",
                                {job_id, seq, item.source.ical_blob_ref});
    if (!marked) return sql_failure(std::move(marked.error()));
    return true;
}

}  // namespace

// Announces one change for the job and one for the events of each account involved. The source
// account is taken from the first item, since creation admits events of a single account.
void publish_event_transfer_change(Store& store, LocalId job_id, const EventTransferPlan& plan) {
    publish_store_change(store, StoreChange{.folder_id = std::nullopt,
                                            .ids = {job_id},
                                            .account_id = plan.target.account_id,
                                            .action = ChangeAction::Changed,
                                            .kind = ChangeKind::Jobs});
    // The set merges equal accounts: a transfer within account 5 sends one Events change, one from
    // account 3 to account 5 sends two. An empty plan still announces the target.
    std::set<LocalId> accounts{plan.target.account_id};
    if (!plan.sources.empty()) accounts.insert(plan.sources.front().source.remote.account_id);
    for (LocalId account : accounts) {
        publish_store_change(store, StoreChange{.folder_id = std::nullopt,
                                                .ids = {},
                                                .account_id = account,
                                                .action = ChangeAction::Saved,
                                                .kind = ChangeKind::Events});
    }
}

// Gives back the blob reference an item holds. Calling it again is harmless: the fingerprint is
// then null, the hash comparison matches no row, and the count stays as it was.
std::expected<void, StoreError> release_event_item_source(sqlite3& db, LocalId job_id, std::uint32_t seq) {
    // The order matters: the decrement finds its blob through the fingerprint, which the second
    // statement clears.
    for (std::string_view statement :
         {"UPDATE blobs SET refcount=refcount-1 WHERE refcount>0 AND hash=(SELECT fingerprint FROM job_items WHERE "
          "job_id=?1 AND seq=?2)",
          "UPDATE job_items SET fingerprint=NULL WHERE job_id=?1 AND seq=?2"}) {
        auto done = run_statement(db, statement, {job_id, seq});
        if (!done) return sql_failure(std::move(done.error()));
    }
    return {};
}

// Creates the job in one write transaction, then announces it and reads it back. Nothing is
// published when the transaction fails.
std::expected<contracts::Job, StoreError> create_event_transfer(Store& store, std::span<const LocalId> ids,
                                                                const contracts::Calendar& target, bool move) {
    // The size limit applies to the ids as passed, before duplicates are dropped.
    if (ids.empty() || ids.size() > records::kMaxTransferSources) {
        return std::unexpected(StoreError::invalid(texts::kAppointmentSelectionSize));
    }
    // Sorting and dropping duplicates keeps an event from being admitted twice, which would take
    // two references for it. The ids 7, 3, 7 become 3, 7, and event 3 then decides the source
    // account.
    std::vector<LocalId> ordered(ids.begin(), ids.end());
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    EventTransferPlan plan{records::kTransferPlanVersion, target, {}};
    auto created = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<LocalId, StoreError> {
        // The passed calendar must match the stored row by id, account and remote id and be
        // writable, so a target that has since changed is refused before any source is read.
        auto destination = query_value<bool>(db,
                                             "SELECT EXISTS(SELECT 1 FROM calendars WHERE id=?1 AND account_id=?2 AND "
                                             "remote_id=?3 AND can_write=1)",
                                             {target.id, target.account_id, target.remote.remote_id});
        if (!destination) return sql_failure(std::move(destination.error()));
        if (!*destination) return forbidden();
        for (LocalId id : ordered) {
            std::optional<LocalId> first;
            if (!plan.sources.empty()) first = plan.sources.front().source.remote.account_id;
            auto item = admit_appointment(db, id, target, move, first);
            if (!item) return std::unexpected(std::move(item.error()));
            plan.sources.push_back(std::move(*item));
        }
        // The list cannot be empty here: an empty selection was refused above and each admitted id
        // added one item.
        const LocalId source_account = plan.sources.front().source.remote.account_id;
        // Collects each source calendar once for the scope: events in calendars 4, 4 and 9 give 4
        // and 9.
        std::set<LocalId> calendars;
        for (const auto& item : plan.sources) calendars.insert(item.source.calendar_id);
        const contracts::Scope source_scope{source_account, {}, {calendars.begin(), calendars.end()}, {}, false};
        const contracts::Scope target_scope{target.account_id, {}, {target.id}, {}, false};
        // The source account is known only after the events are loaded, so the removal checks
        // stand here, still in the same transaction and ahead of the job row.
        if (auto free = ensure_account_not_removing(db, source_account); !free) return std::unexpected(free.error());
        if (auto free = ensure_account_not_removing(db, target.account_id); !free) return std::unexpected(free.error());
        auto job_id = records::insert_job_row(db, move ? JobKind::MoveEvents : JobKind::CopyEvents, source_scope,
                                              target_scope, records::serialize_event_transfer_plan(plan),
                                              static_cast<std::uint32_t>(plan.sources.size()));
        if (!job_id) return std::unexpected(std::move(job_id.error()));
        // The vector index becomes the item's seq. Failure recording, release and retry address
        // items by that number, so plan.sources must not be reordered afterwards.
        for (std::size_t seq = 0; seq < plan.sources.size(); ++seq) {
            auto item = records::insert_event_job_item(db, *job_id, static_cast<std::uint32_t>(seq), plan.sources[seq]);
            if (!item) return sql_failure(std::move(item.error()));
        }
        return *job_id;
    });
    if (!created) return std::unexpected(std::move(created.error()));
    publish_event_transfer_change(store, *created, plan);
    return get_job_record(store, *created);
}

std::expected<std::pair<JobKind, EventTransferPlan>, StoreError> load_event_transfer_plan(Store& store, LocalId job_id) {
    return read_with(store, [&](sqlite3& db) { return records::read_event_transfer_plan(db, job_id); });
}

// Finds the calendar a pending move is taking this event to or from, as kPendingMoveQuery reports
// it. An event without a pending move gives an empty optional, which is not an error.
std::expected<std::optional<LocalId>, StoreError> find_pending_move_calendar(Store& store, LocalId event_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::optional<LocalId>, StoreError> {
        auto found = query_optional_row(query_value<std::int64_t>(
            db, "SELECT calendar_id FROM (" + std::string(kPendingMoveQuery) + ") WHERE source_id=?1", {event_id}));
        if (!found) return sql_failure(std::move(found.error()));
        if (!*found) return std::optional<LocalId>();
        // A stored value below 1 is reported as invalid before it can be turned into a LocalId.
        if (**found < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
        return std::optional<LocalId>(LocalId(**found));
    });
}

// Only a queued job is set running. A paused, cancelled or finished one keeps its state, because
// the WHERE clause then matches no row.
std::expected<void, StoreError> start_event_transfer(Store& store, LocalId job_id) {
    return event_transfer_frame(store, job_id, [&](sqlite3& db, JobKind, EventTransferPlan&) -> std::expected<bool, StoreError> {
        auto started =
            run_statement(db, "UPDATE jobs SET state='running',updated_at=unixepoch() WHERE id=?1 AND state='queued'",
                          {job_id});
        if (!started) return sql_failure(std::move(started.error()));
        return true;
    });
}

// Shows or clears the reason a queued job is waiting. The text is also the key for clearing, so
// both calls must pass the same reason: clearing with another one leaves the column alone. A
// message already in the column is not overwritten.
std::expected<void, StoreError> note_event_transfer_wait(Store& store, LocalId job_id,
                                                         const contracts::UserText& reason, bool waiting) {
    const std::string text = contracts::text_column(reason);
    return event_transfer_frame(store, job_id, [&](sqlite3& db, JobKind, EventTransferPlan&) -> std::expected<bool, StoreError> {
        auto noted =
            waiting ? run_statement(db,
                                    "UPDATE jobs SET error=?2,updated_at=unixepoch() WHERE id=?1 AND state='queued' "
                                    "AND error IS NULL",
                                    {job_id, text})
                    : run_statement(db, "UPDATE jobs SET error=NULL,updated_at=unixepoch() WHERE id=?1 AND error=?2",
                                    {job_id, text});
        if (!noted) return sql_failure(std::move(noted.error()));
        // Reports a change only when a row was touched, so repeating the same note counts as no
        // change.
        return *noted > 0;
    });
}

// Marks one item failed and counts the attempt. The error settles the item, so
// finish_event_transfer can close the job around it, and the step is kept for a later retry.
std::expected<void, StoreError> record_event_transfer_failure(Store& store, LocalId job_id, std::uint32_t index,
                                                              const contracts::UserText& message) {
    return event_transfer_frame(store, job_id, [&](sqlite3& db, JobKind, EventTransferPlan& plan) -> std::expected<bool, StoreError> {
        if (index >= plan.sources.size()) return std::unexpected(StoreError(store_error::NotFound{}));
        EventTransferItem& item = plan.sources[index];
        // A catalogued text keeps its id (contracts::text_column); other words are cut to the length kept.
        item.error = message.id().empty() ? first_characters(message.english(), kMaxFailureCharacters)
                                          : contracts::text_column(message);
        ++item.attempts;
        if (auto saved = save_job_progress(db, job_id, plan); !saved) return std::unexpected(saved.error());
        return true;
    });
}

// Closes the job if nothing is left to do. It gives true for settled or cancelled work and also
// for a job that is neither queued nor running, such as a paused one with open items. False means
// a queued or running job still has items to work on.
std::expected<bool, StoreError> finish_event_transfer(Store& store, LocalId job_id) {
    bool finished = false;
    auto written = event_transfer_frame(store, job_id, [&](sqlite3& db, JobKind, EventTransferPlan& plan) -> std::expected<bool, StoreError> {
        auto state = job_state(db, job_id);
        if (!state) return std::unexpected(std::move(state.error()));
        if (*state == "cancelled") {
            for (std::uint32_t seq = 0; seq < plan.sources.size(); ++seq) {
                EventTransferItem& item = plan.sources[seq];
                // Finished items keep their result even when the rest of the job is cancelled.
                if (item.step == TransferStep::Done) continue;
                // Such an item is past its source deletion but not yet Done. Marking it Skipped
                // would hide that step, so the cancellation cannot be closed until the item has
                // moved on.
                if (item.step == TransferStep::SourceDeleted && !item.error) {
                    return std::unexpected(StoreError::conflict(texts::kFinishConfirmedDeletion));
                }
                item.step = TransferStep::Skipped;
                item.error.reset();
                if (auto released = release_event_item_source(db, job_id, seq); !released) {
                    return std::unexpected(released.error());
                }
            }
            if (auto saved = save_job_progress(db, job_id, plan); !saved) return std::unexpected(saved.error());
        }
        // Computed after the cancel pass, which leaves its items Done or Skipped, so a cancelled
        // job counts as settled here. It still keeps its state, since only running or queued jobs
        // become done below.
        const bool all_settled = std::all_of(plan.sources.begin(), plan.sources.end(), settled);
        if (all_settled && (*state == "running" || *state == "queued")) {
            // A finished job no longer holds the appointments it failed on: they can be edited, copied or moved
            // again at once. A retry takes their content back first (see `control_event_transfer`).
            for (std::uint32_t seq = 0; seq < plan.sources.size(); ++seq) {
                if (!plan.sources[seq].error) continue;
                if (auto released = release_event_item_source(db, job_id, seq); !released) {
                    return std::unexpected(released.error());
                }
            }
            // The message depends on the row's failed counter, not on the items just examined, so
            // the item errors must already be counted there.
            auto done = run_statement(db,
                                      "UPDATE jobs SET state='done',error=CASE WHEN failed>0 THEN ?2 ELSE NULL END,"
                                      "updated_at=unixepoch() WHERE id=?1",
                                      {job_id, contracts::text_column(texts::kAppointmentsNotTransferred)});
            if (!done) return sql_failure(std::move(done.error()));
        }
        if (all_settled || *state == "cancelled") {
            finished = true;
            return true;
        }
        finished = *state != "queued" && *state != "running";
        return false;
    });
    if (!written) return std::unexpected(std::move(written.error()));
    return finished;
}

// Queues, pauses or cancels a job, and with retry first reopens its failed items. Other target
// states are refused, since running and done are set by start_event_transfer and
// finish_event_transfer.
std::expected<void, StoreError> control_event_transfer(Store& store, LocalId job_id, JobState state, bool retry) {
    if (state != JobState::Queued && state != JobState::Paused && state != JobState::Cancelled) {
        return std::unexpected(StoreError::invalid(texts::kInvalidJobControl));
    }
    return event_transfer_frame(store, job_id, [&](sqlite3& db, JobKind, EventTransferPlan& plan) -> std::expected<bool, StoreError> {
        auto current = job_state(db, job_id);
        if (!current) return std::unexpected(std::move(current.error()));
        // Cancelled is final. A done job can only be retried or cancelled: queueing it without
        // retry is a conflict, with retry it goes on.
        if (*current == "cancelled" || (*current == "done" && !retry && state != JobState::Cancelled)) {
            return std::unexpected(StoreError::conflict(texts::kCalendarTransferFinished));
        }
        if (retry) {
            // Only items with an error are touched. Their step is not reset, so a reopened item
            // keeps the progress it had made.
            for (std::uint32_t seq = 0; seq < plan.sources.size(); ++seq) {
                EventTransferItem& item = plan.sources[seq];
                if (!item.error) continue;
                auto held = hold_failed_item_again(db, job_id, seq, item);
                if (!held) return std::unexpected(std::move(held.error()));
                if (*held) {
                    item.error.reset();
                } else {
                    // The item could not get its content back. It keeps the new reason as its
                    // error, stays settled, and the try counts as an attempt.
                    ++item.attempts;
                }
            }
            if (auto saved = save_job_progress(db, job_id, plan); !saved) return std::unexpected(saved.error());
        }
        // Clearing the error also removes a waiting note or the summary message left by an earlier
        // finish.
        auto updated = run_statement(db, "UPDATE jobs SET state=?2,error=NULL,updated_at=unixepoch() WHERE id=?1",
                                     {job_id, std::string(contracts::json::enum_store_name(state))});
        if (!updated) return sql_failure(std::move(updated.error()));
        return true;
    });
}

}  // namespace quillpost::store
