/*
 * Stores and reads the rows of the jobs table for job kinds in general. Inserts check in their own
 * transaction that neither account is being removed, then read the new rows back. Updates leave
 * the final say on the state to the SQL and add a Jobs change to the transaction's list when a row
 * was written. Reads share map_job_row, with summary forms that put an empty object in place of
 * the options, and single-job lookups report a missing row as NotFound.
 */
#include "quillpost/store/jobs/job_records.hpp"

#include <algorithm>
#include <utility>

#include "accounts/removal_guards.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "json_columns.hpp"
#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "record_readers.hpp"
#include "records/enum_columns.hpp"
#include "records/transfer_plans.hpp"
#include "sql_failure.hpp"

namespace quillpost::store {
namespace {

using contracts::JobState;
using contracts::LocalId;

// The user's pause and cancel are decisions a worker's progress write must not undo: a cancelled job keeps its
// state whatever is written, and a paused one is not set running (a resume queues it first).
constexpr std::string_view kUpdateJobState =
    "UPDATE jobs SET state=CASE WHEN state='cancelled' OR (state='paused' AND ?1='running') THEN state ELSE ?1 END,"
    "total=?2,done=?3,failed=?4,skipped=?5,error=?6,updated_at=unixepoch() WHERE id=?7 "
    "RETURNING state,CAST(json_extract(target_json,'$.account_id') AS INTEGER)";

}  // namespace

// Both accounts are checked in the transaction that inserts the row, so the check and the insert
// see the same data. The job is read back afterwards, which gives the caller the values as stored.
std::expected<contracts::Job, StoreError> insert_job(Store& store, contracts::JobKind kind,
                                                     const contracts::Scope& source, const contracts::Scope& target,
                                                     const contracts::JsonValue& options, std::uint32_t total) {
    const std::string options_text = encode_json_column(options);
    auto id = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<LocalId, StoreError> {
        if (auto free = ensure_account_not_removing(db, source.account_id); !free) return std::unexpected(free.error());
        if (auto free = ensure_account_not_removing(db, target.account_id); !free) return std::unexpected(free.error());
        return records::insert_job_row(db, kind, source, target, options_text, total);
    });
    if (!id) return std::unexpected(std::move(id.error()));
    return get_job_record(store, *id);
}

// Inserts one job per part, all with the same kind and scopes, in a single transaction: a part
// that fails ends the insert with an error. The result follows the order of parts, and no parts
// give an empty list once the accounts have passed their checks.
std::expected<std::vector<contracts::Job>, StoreError> insert_jobs(Store& store, contracts::JobKind kind,
                                                                  const contracts::Scope& source,
                                                                  const contracts::Scope& target,
                                                                  std::span<const JobPart> parts) {
    // Encoded before the transaction starts, so that work is not done while writing. options[i]
    // belongs to parts[i], which the insert loop relies on.
    std::vector<std::string> options;
    options.reserve(parts.size());
    for (const auto& part : parts) options.push_back(encode_json_column(part.options));
    auto ids = write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<std::vector<LocalId>, StoreError> {
            if (auto free = ensure_account_not_removing(db, source.account_id); !free) return std::unexpected(free.error());
            if (auto free = ensure_account_not_removing(db, target.account_id); !free) return std::unexpected(free.error());
            std::vector<LocalId> inserted;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                auto id = records::insert_job_row(db, kind, source, target, options[i], parts[i].total);
                if (!id) return std::unexpected(std::move(id.error()));
                inserted.push_back(*id);
            }
            return inserted;
        });
    if (!ids) return std::unexpected(std::move(ids.error()));
    std::vector<contracts::Job> jobs;
    // These reads come after the insert transaction, so an error here does not undo the new rows.
    for (const LocalId id : *ids) {
        auto job = get_job_record(store, id);
        if (!job) return std::unexpected(std::move(job.error()));
        jobs.push_back(std::move(*job));
    }
    return jobs;
}

// Writes state, counters and error inside the caller's transaction and returns the state the row
// really has, which may differ from the one asked for. Asking for running on a paused job stores
// the new counters but returns paused, while asking for queued goes through. Callers should act on
// the returned state.
std::expected<JobState, StoreError> update_job_state_on(sqlite3& db, LocalId job_id, JobState state,
                                                        const contracts::JobProgress& progress,
                                                        const std::optional<contracts::UserText>& error,
                                                        std::vector<StoreChange>& changes) {
    const std::string state_text = records::bare_column_text(state);
    // No error is bound as NULL, so an update without one clears whatever message the row had.
    const std::optional<std::string> error_column =
        error ? std::optional<std::string>(contracts::text_column(*error)) : std::nullopt;
    // What the RETURNING clause hands back: the state after the CASE was applied, and the target
    // account for the change notice, which saves a second query.
    struct Written {
        std::string state;
        std::int64_t account;
    };
    auto row = query_optional_row(query_first_row(
        db, kUpdateJobState,
        {state_text, progress.total, progress.done, progress.failed, progress.skipped, error_column, job_id},
        [](const Row& r) -> std::expected<Written, SqlError> {
            auto stored = r.get<std::string>(0);
            if (!stored) return std::unexpected(std::move(stored.error()));
            auto account = r.get<std::optional<std::int64_t>>(1);
            if (!account) return std::unexpected(std::move(account.error()));
            return Written{std::move(*stored), account->value_or(0)};
        }));
    if (!row) return sql_failure(std::move(row.error()));
    // An unknown id matches no row, so NotFound is returned before any change is added to the
    // list.
    if (!*row) return std::unexpected(StoreError(store_error::NotFound{}));
    changes.push_back(StoreChange{.folder_id = std::nullopt,
                                  .ids = {job_id},
                                  .account_id = LocalId((*row)->account),
                                  .action = ChangeAction::Changed,
                                  .kind = ChangeKind::Jobs});
    auto stored = records::parse_job_state_text((*row)->state);
    if (!stored) return sql_failure(std::move(stored.error()));
    return *stored;
}

// Runs the same update in a transaction of its own, for callers that have nothing else to write
// with it.
std::expected<JobState, StoreError> update_job_state(Store& store, LocalId job_id, JobState state,
                                                     const contracts::JobProgress& progress,
                                                     const std::optional<contracts::UserText>& error) {
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>& changes) {
        return update_job_state_on(db, job_id, state, progress, error, changes);
    });
}

// Sets or clears a waiting reason and tells whether the row changed. Unlike the event transfer
// variant, it accepts running jobs as well as queued ones.
std::expected<bool, StoreError> note_job_wait(Store& store, LocalId job_id, const contracts::UserText& reason,
                                             bool waiting) {
    const std::string text = contracts::text_column(reason);
    return write_transaction(store, [&](sqlite3& db,
                                        std::vector<StoreChange>& changes) -> std::expected<bool, StoreError> {
        // Setting needs an empty error column, so a real failure message is not replaced. Clearing
        // needs the exact text: if "A" was noted, a call to clear "B" changes nothing and returns
        // false.
        const std::string_view statement =
            waiting ? "UPDATE jobs SET error=?2,updated_at=unixepoch() WHERE id=?1 AND state IN('queued','running') "
                      "AND error IS NULL RETURNING CAST(json_extract(target_json,'$.account_id') AS INTEGER)"
                    : "UPDATE jobs SET error=NULL,updated_at=unixepoch() WHERE id=?1 AND error=?2 "
                      "RETURNING CAST(json_extract(target_json,'$.account_id') AS INTEGER)";
        auto row = query_optional_row(query_first_row(db, statement, {job_id, text}, [](const Row& r) {
            return r.get<std::optional<std::int64_t>>(0);
        }));
        if (!row) return sql_failure(std::move(row.error()));
        // No row means the job is missing, in another state, or already has or lacks the note;
        // none of these is treated as an error and no change is announced.
        if (!*row) return false;
        changes.push_back(StoreChange{.folder_id = std::nullopt,
                                      .ids = {job_id},
                                      .account_id = LocalId((*row)->value_or(0)),
                                      .action = ChangeAction::Changed,
                                      .kind = ChangeKind::Jobs});
        return true;
    });
}

// Takes an open connection, so it can be used inside a transaction that is already running. Only
// an absent row becomes NotFound; other SQL errors keep their own cause.
std::expected<contracts::Job, StoreError> get_job_record_on(sqlite3& db, LocalId job_id) {
    auto job = query_first_row(db, "SELECT * FROM jobs WHERE id=?1", {job_id}, map_job_row);
    if (!job) {
        if (job.error().is<sql::NoRow>()) return std::unexpected(StoreError(store_error::NotFound{}));
        return sql_failure(std::move(job.error()));
    }
    return std::move(*job);
}

std::expected<contracts::Job, StoreError> get_job_record(Store& store, LocalId job_id) {
    return read_with(store, [&](sqlite3& db) { return get_job_record_on(db, job_id); });
}

// A job's columns with an empty object for its options.
#define QUILLPOST_JOB_SUMMARY_COLUMNS                                                                                 \
    "id,kind,source_json,target_json,'{}' AS options_json,state,total,done,failed,skipped,error,created_at,updated_at"

// Spares the caller the options, which for an event transfer hold the whole plan. The constant is
// selected under the name options_json, so the same row mapper serves both forms.
std::expected<contracts::Job, StoreError> get_job_summary(Store& store, LocalId job_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<contracts::Job, StoreError> {
        auto job = query_first_row(db, "SELECT " QUILLPOST_JOB_SUMMARY_COLUMNS " FROM jobs WHERE id=?1", {job_id},
                                   map_job_row);
        if (!job) {
            if (job.error().is<sql::NoRow>()) return std::unexpected(StoreError(store_error::NotFound{}));
            return sql_failure(std::move(job.error()));
        }
        return std::move(*job);
    });
}

// Reads just the state column, which avoids decoding the scopes and options. A text that does not
// parse as a state is an error and not replaced by a default.
std::expected<JobState, StoreError> get_job_state(Store& store, LocalId job_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<JobState, StoreError> {
        auto state = query_first_row(db, "SELECT state FROM jobs WHERE id=?1", {job_id},
                                     [](const Row& r) { return r.get<std::string>(0); });
        if (!state) {
            if (state.error().is<sql::NoRow>()) return std::unexpected(StoreError(store_error::NotFound{}));
            return sql_failure(std::move(state.error()));
        }
        auto parsed = records::parse_job_state_text(*state);
        if (!parsed) return sql_failure(std::move(parsed.error()));
        return *parsed;
    });
}

// Newest id first, with the limit capped at kMaxJobPage. Offset 20 and limit 10 give the 21st to
// 30th newest jobs, if the cap allows ten. An offset past the end gives an empty list.
std::expected<std::vector<contracts::Job>, StoreError> page_jobs(Store& store, std::uint32_t offset,
                                                                std::uint32_t limit) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<contracts::Job>, StoreError> {
        auto jobs = query_rows(db, "SELECT * FROM jobs ORDER BY id DESC LIMIT ?1 OFFSET ?2",
                               {std::min(limit, kMaxJobPage), offset}, map_job_row);
        if (!jobs) return sql_failure(std::move(jobs.error()));
        return std::move(*jobs);
    });
}

// Uses the same order and cap as page_jobs, so equal offsets and limits cover the same rows.
std::expected<std::vector<contracts::Job>, StoreError> page_job_summaries(Store& store, std::uint32_t offset,
                                                                        std::uint32_t limit) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<contracts::Job>, StoreError> {
        auto jobs = query_rows(db, "SELECT " QUILLPOST_JOB_SUMMARY_COLUMNS " FROM jobs ORDER BY id DESC LIMIT ?1 OFFSET ?2",
                               {std::min(limit, kMaxJobPage), offset}, map_job_row);
        if (!jobs) return sql_failure(std::move(jobs.error()));
        return std::move(*jobs);
    });
}

// Lists, lowest id first, the jobs that touch the account as source or target and still have
// something open. Paused and cancelled jobs are included, so a returned id does not mean the job
// may run.
std::expected<std::vector<LocalId>, StoreError> list_resumable_jobs(Store& store, LocalId account_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<LocalId>, StoreError> {
        // A done job still counts while one of its items has a fingerprint, that is, while it
        // holds content that has not been given back. The cast lets an account id stored in the
        // JSON as the text "7" match the number 7.
        auto ids = query_rows(
            db,
            "SELECT id FROM jobs WHERE (CAST(json_extract(source_json,'$.account_id') AS INTEGER)=?1 OR "
            "CAST(json_extract(target_json,'$.account_id') AS INTEGER)=?1) AND (state<>'done' OR EXISTS(SELECT 1 FROM "
            "job_items WHERE job_id=jobs.id AND fingerprint IS NOT NULL)) ORDER BY id",
            {account_id}, [](const Row& row) -> std::expected<LocalId, SqlError> {
                auto id = row.get<std::int64_t>(0);
                if (!id) return std::unexpected(std::move(id.error()));
                return LocalId(*id);
            });
        if (!ids) return sql_failure(std::move(ids.error()));
        return std::move(*ids);
    });
}

}  // namespace quillpost::store
