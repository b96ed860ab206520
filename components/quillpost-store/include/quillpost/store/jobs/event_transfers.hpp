#pragma once
// Copies and moves of appointments as durable jobs. Unlike a message job, the plan in the job row carries each
// item's progress (step, destination receipt, error, attempts); the `job_items` rows mirror it at every save, and
// each item holds one reference on its source's iCalendar body from creation until it is done or skipped.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/calendar.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/user_text.hpp"
#include "quillpost/store/calendar/event_rows.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

class Store;
namespace records {
struct EventTransferPlan;
// How far one appointment of a calendar transfer has come.
enum class TransferStep { Staged, Imported, Verified, SourceDeleted, Done, Skipped };
}  // namespace records

// The appointments a move still carries to another calendar, each with that calendar and its receipt: the item
// holds its content, has no error and is neither done nor skipped, and the move is queued, running or paused. The
// calendar views show such an appointment under its destination.
inline constexpr std::string_view kPendingMoveQuery =
    "SELECT items.local_id AS source_id,CAST(json_extract(jobs.options_json,'$.target.id') AS INTEGER) AS "
    "calendar_id,items.target_remote_id FROM job_items AS items JOIN jobs ON jobs.id=items.job_id JOIN events ON "
    "events.id=items.local_id JOIN calendars AS destination ON destination.id=CAST(json_extract(jobs.options_json,"
    "'$.target.id') AS INTEGER) WHERE jobs.kind='\"MoveEvents\"' AND jobs.state IN ('queued','running','paused') AND "
    "items.kind='event' AND items.fingerprint IS NOT NULL AND items.last_error IS NULL AND items.state NOT IN "
    "('done','skipped')";

// 1 to 256 ids (duplicates counted) of one account, none in the destination, held by a job or split across rows;
// the destination must be writable, and so must a moved appointment's calendar.
[[nodiscard]] std::expected<contracts::Job, StoreError> create_event_transfer(Store& store,
                                                                              std::span<const contracts::LocalId> ids,
                                                                              const contracts::Calendar& target,
                                                                              bool move);
[[nodiscard]] std::expected<std::pair<contracts::JobKind, records::EventTransferPlan>, StoreError>
load_event_transfer_plan(Store& store, contracts::LocalId job_id);
[[nodiscard]] std::expected<std::optional<contracts::LocalId>, StoreError> find_pending_move_calendar(
    Store& store, contracts::LocalId event_id);
// The job (kind jobs, for the destination account), then one events change per account involved, ascending.
void publish_event_transfer_change(Store& store, contracts::LocalId job_id, const records::EventTransferPlan& plan);
// Inside the caller's transaction; a reference already given back is not given back again.
[[nodiscard]] std::expected<void, StoreError> release_event_item_source(sqlite3& db, contracts::LocalId job_id,
                                                                        std::uint32_t seq);

// Queued becomes running; any other state stays. Announces the job either way.
[[nodiscard]] std::expected<void, StoreError> start_event_transfer(Store& store, contracts::LocalId job_id);
// Why a queued transfer has not started (its accounts' servers not answering yet), kept as the job's error so that
// the job says why it waits; with `waiting` false that reason alone is taken off again once it can go on. A job in
// another state, or with another error, is left as it is.
[[nodiscard]] std::expected<void, StoreError> note_event_transfer_wait(Store& store, contracts::LocalId job_id,
                                                                       const contracts::UserText& reason,
                                                                       bool waiting);
// The item keeps its step and carries the first 512 characters of `message`, one attempt more.
[[nodiscard]] std::expected<void, StoreError> record_event_transfer_failure(Store& store, contracts::LocalId job_id,
                                                                            std::uint32_t index,
                                                                            const contracts::UserText& message);
// Whether the worker is done with the job: a queued or running job with every item settled becomes done; a
// cancelled one has its unfinished items skipped and their content given back.
[[nodiscard]] std::expected<bool, StoreError> finish_event_transfer(Store& store, contracts::LocalId job_id);
// Pause, resume (Queued) or cancel; with `retry`, the items' errors are cleared first so they resume where they
// stopped.
[[nodiscard]] std::expected<void, StoreError> control_event_transfer(Store& store, contracts::LocalId job_id,
                                                                     contracts::JobState state, bool retry);

// Moves the item along staged, imported (with the receipt; again with a renewed revision of the same receipt),
// verified, source_deleted (moves) and done, one step per call and only while it carries no error. Done gives
// back the item's reference; after a move it first removes the local source row when it is still the one moved.
[[nodiscard]] std::expected<void, StoreError> record_event_transfer_receipt(
    Store& store, contracts::LocalId job_id, std::uint32_t index, records::TransferStep from, records::TransferStep to,
    const std::optional<contracts::RemoteRef>& receipt);
// Conflict when the source appointment is no longer the one the job was created with.
[[nodiscard]] std::expected<void, StoreError> check_event_transfer_source(Store& store, contracts::LocalId job_id,
                                                                          std::uint32_t index);
// Stores the destination copy as an appointment of the destination calendar, found again by its receipt, so
// repeating the import leaves one row. The item's step does not change.
[[nodiscard]] std::expected<void, StoreError> import_transferred_event(Store& store, contracts::LocalId job_id,
                                                                       std::uint32_t index,
                                                                       std::span<const std::uint8_t> content,
                                                                       const calendar::EventRowContent& event);

}  // namespace quillpost::store
