#pragma once
// The plain record keeping of background jobs: create one, write its state and counts, read one or a page, and
// find the jobs that still involve an account. Transfer-specific moves of jobs and items live beside this.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/user_text.hpp"
#include <span>
#include <vector>

#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

class Store;

inline constexpr std::uint32_t kMaxJobPage = 500;

// Queued, with no counts but the total; refused while the source or target account is being removed.
[[nodiscard]] std::expected<contracts::Job, StoreError> insert_job(Store& store, contracts::JobKind kind,
                                                                   const contracts::Scope& source,
                                                                   const contracts::Scope& target,
                                                                   const contracts::JsonValue& options,
                                                                   std::uint32_t total);

// One job of several that insert_jobs stores together: its options and its total.
struct JobPart {
    contracts::JsonValue options;
    std::uint32_t total = 0;
};

// The jobs of one request of the user's (a pick of many files), each queued like insert_job's, all in one
// transaction, so that a stop leaves either all of them or none; their ids follow each other in the order given.
[[nodiscard]] std::expected<std::vector<contracts::Job>, StoreError> insert_jobs(Store& store, contracts::JobKind kind,
                                                                                const contracts::Scope& source,
                                                                                const contracts::Scope& target,
                                                                                std::span<const JobPart> parts);

// Writes the counts and the error and moves the job to `state`, in one statement, so that a pause or a cancel
// committed meanwhile is never overwritten by a worker's progress: a cancelled job stays cancelled, and a paused
// one is not set running. Answers the state the job holds afterwards, which tells a worker to stop. The error keeps
// its text's id and values beside its English.
[[nodiscard]] std::expected<contracts::JobState, StoreError> update_job_state(
    Store& store, contracts::LocalId job_id, contracts::JobState state, const contracts::JobProgress& progress,
    const std::optional<contracts::UserText>& error);

// What a queued or running job waits for, kept as its error while it has none (`waiting`), or taken away again
// when it is still that text; the job's change is announced when it was written. True when it was.
[[nodiscard]] std::expected<bool, StoreError> note_job_wait(Store& store, contracts::LocalId job_id,
                                                           const contracts::UserText& reason, bool waiting);

// update_job_state inside the caller's transaction; the job's change goes into `changes`, announced after the commit.
[[nodiscard]] std::expected<contracts::JobState, StoreError> update_job_state_on(
    sqlite3& db, contracts::LocalId job_id, contracts::JobState state, const contracts::JobProgress& progress,
    const std::optional<contracts::UserText>& error, std::vector<StoreChange>& changes);

[[nodiscard]] std::expected<contracts::Job, StoreError> get_job_record(Store& store, contracts::LocalId job_id);
// The job without its options (an empty object in their place), for a worker that looks at its state, accounts,
// counts and error without parsing a plan of hundreds of messages each time.
[[nodiscard]] std::expected<contracts::Job, StoreError> get_job_summary(Store& store, contracts::LocalId job_id);
// The job's state alone, for a worker that looks at it between its steps without reading the job's options again.
[[nodiscard]] std::expected<contracts::JobState, StoreError> get_job_state(Store& store, contracts::LocalId job_id);
// Inside the caller's transaction.
[[nodiscard]] std::expected<contracts::Job, StoreError> get_job_record_on(sqlite3& db, contracts::LocalId job_id);

// Newest first; at most kMaxJobPage jobs whatever the limit asked.
[[nodiscard]] std::expected<std::vector<contracts::Job>, StoreError> page_jobs(Store& store, std::uint32_t offset,
                                                                              std::uint32_t limit);
// The same without their options, as get_job_summary reads one.
[[nodiscard]] std::expected<std::vector<contracts::Job>, StoreError> page_job_summaries(Store& store,
                                                                                      std::uint32_t offset,
                                                                                      std::uint32_t limit);

// Ascending ids of the account's jobs (as source or target) that are not done, or still hold staged content.
[[nodiscard]] std::expected<std::vector<contracts::LocalId>, StoreError> list_resumable_jobs(
    Store& store, contracts::LocalId account_id);

}  // namespace quillpost::store
