/*
 * Decides whether a task fits what Google Tasks can store, and retires the waiting change of one
 * that does not. The correction checks the stored task, then its VTODO body, then the queued
 * operation, and writes only when all three agree. The writes mark the operation done and release
 * its blob reference, in the caller's transaction, so an error leaves it to the caller to roll
 * back.
 */
#include "tasks/rejected_google_task.hpp"

#include "lookups/blob_references.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/ical/task.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "records/trash_collaboration.hpp"

namespace quillpost::store::tasks {

namespace {

constexpr std::uint64_t kMaxTaskBytes = 4194304;

bool timed(const std::optional<contracts::TaskDate>& date) {
    return date && std::holds_alternative<contracts::TaskDateInstant>(*date);
}

}  // namespace

// For example, a due date without a time, NeedsAction, priority 0 and 0 percent fits. The same
// task with 50 percent, with priority 5 or with a due instant does not.
bool google_can_hold(const std::optional<contracts::TaskDate>& start, const std::optional<contracts::TaskDate>& due,
                     contracts::TaskStatus status, std::uint8_t priority, std::uint8_t percent_complete) noexcept {
    return !start && !timed(due) &&
           (status == contracts::TaskStatus::NeedsAction || status == contracts::TaskStatus::Completed) &&
           priority == 0 && (percent_complete == 0 || percent_complete == 100);
}

std::expected<void, StoreError> correct_rejected_google_task(const Store& store, sqlite3& db,
                                                             const contracts::Task& task,
                                                             std::string_view account_kind) {
    // A task that fits could be waiting for some other reason, so its queued change must not be
    // dropped here.
    if (account_kind != "gmail" ||
        google_can_hold(task.start, task.due, task.status, task.priority, task.percent_complete)) {
        return std::unexpected(StoreError::conflict(texts::kOnlyRejectedGoogleTask));
    }
    auto bytes = read_blob_limited(store, task.vtodo_blob_ref, kMaxTaskBytes);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!contracts::text::is_valid_utf8(text)) return std::unexpected(StoreError::invalid(texts::kInvalidTaskEncoding));
    auto parsed = ical::parse_task_ical(text);
    if (!parsed) return std::unexpected(StoreError::invalid(texts::kInvalidCanonicalTask));
    // The body is parsed and judged again because it is what the queued change refers to: if it
    // fits, the stored fields alone do not prove that the change will be refused.
    if (google_can_hold(parsed->start, parsed->due, parsed->status, parsed->priority, parsed->percent_complete)) {
        return std::unexpected(StoreError::conflict(texts::kCanonicalTaskNotRejected));
    }
    struct Waiting {
        std::int64_t id = 0;
        std::string state;
        std::string payload;
    };
    // Collects upserts and deletions in any state but done, so one that is in flight or was
    // refused counts as well. The item is compared as text, because the payload holds the id as a
    // string.
    auto waiting = query_rows(
        db,
        "SELECT id,state,payload_json FROM local_ops WHERE account_id=?1 AND kind IN "
        "('\"UpsertTask\"','\"DeleteTask\"') AND state<>'done' AND json_extract(payload_json,'$.item')=?2",
        {task.remote.account_id, task.id.to_string()}, [](const Row& row) -> std::expected<Waiting, SqlError> {
            auto id = row.get<std::int64_t>(0);
            if (!id) return std::unexpected(std::move(id.error()));
            auto state = row.get<std::string>(1);
            if (!state) return std::unexpected(std::move(state.error()));
            auto payload = row.get<std::string>(2);
            if (!payload) return std::unexpected(std::move(payload.error()));
            return Waiting{*id, std::move(*state), std::move(*payload)};
        });
    if (!waiting) return std::unexpected(StoreError(std::move(waiting.error())));
    // With no change there is nothing to retire, and with two or more it is unclear which one the
    // correction replaces.
    if (waiting->size() != 1) return std::unexpected(StoreError::conflict(texts::kPendingTaskChangeFirst));
    const Waiting& change = waiting->front();
    auto operation = records::deserialize_collaboration_operation(change.payload);
    if (!operation) return std::unexpected(std::move(operation.error()));
    // The operation must be a version 1 task upsert for this very task, account and body. A
    // deletion or a change that carries another body is refused, since retiring it would lose
    // something the user asked for.
    if (operation->version != 1 || !operation->tasks || operation->events || operation->is_delete ||
        operation->item != task.id || operation->collection.account_id != task.remote.account_id ||
        operation->blob != task.vtodo_blob_ref) {
        return std::unexpected(StoreError::conflict(texts::kPendingTaskChangeUnsafe));
    }
    // The row is kept as done, so the tests for unfinished changes no longer find it.
    auto retired = run_statement(db, "UPDATE local_ops SET state='done',last_error=?2 WHERE id=?1",
                                 {change.id, texts::kCorrectedGoogleTask});
    if (!retired) return std::unexpected(StoreError(std::move(retired.error())));
    // The queued operation holds a blob reference of its own. The one held by the task row is
    // separate, and save_task releases it when it replaces the body.
    auto released = release_blob_reference(db, operation->blob);
    if (!released) return std::unexpected(StoreError(std::move(released.error())));
    return {};
}

}  // namespace quillpost::store::tasks
