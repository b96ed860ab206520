#include "quillpost/store/startup_repairs.hpp"

#include "file_lock.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

namespace {

// A message counts when it is not pending purge, not a discarded draft, and not on its way to the trash in an
// unfinished move job.
constexpr std::string_view visible =
    "m.pending_purge IS NULL AND COALESCE(json_extract(m.sidecar_json,'$.discarded'),0)=0"
    " AND NOT EXISTS(SELECT 1 FROM jobs j JOIN folders t"
    " ON t.id=CAST(json_extract(j.target_json,'$.folder_ids[0]') AS INTEGER)"
    " WHERE j.id=m.in_flight_job_id AND j.kind='\"MoveMessages\"' AND j.state IN ('queued','running','paused')"
    " AND t.role='trash')";

// Home folder unless the message sits in its account's virtual outbox, and every extra membership.
constexpr std::string_view member =
    "((m.folder_id=folders.id AND NOT EXISTS(SELECT 1 FROM message_folders mf JOIN folders o ON o.id=mf.folder_id"
    " WHERE mf.message_id=m.id AND o.account_id=m.account_id AND o.role='outbox' AND o.is_virtual=1))"
    " OR EXISTS(SELECT 1 FROM message_folders mf WHERE mf.message_id=m.id AND mf.folder_id=folders.id))";

}  // namespace

std::expected<void, SqlError> recount_folder_counts(sqlite3& db, contracts::LocalId account_id) {
    static const std::string statement =
        "UPDATE folders SET total_count=(SELECT count(*) FROM messages m WHERE m.account_id=folders.account_id AND " +
        std::string(visible) + " AND " + std::string(member) +
        "),unread_count=(SELECT count(*) FROM messages m WHERE m.account_id=folders.account_id AND m.seen=0 AND " +
        std::string(visible) + " AND " + std::string(member) + ") WHERE account_id=?1";
    auto updated = run_statement(db, statement, {account_id});
    if (!updated) return std::unexpected(std::move(updated.error()));
    return {};
}

std::expected<std::uint64_t, StoreError> reclaim_cache_staging(sqlite3& db, const std::filesystem::path& data_dir) {
    auto lock = detail::FileLock::acquire(data_dir / content_staging_lock_name, detail::FileLock::Wait::Try);
    if (!lock) {
        if (lock.error() == std::errc::resource_unavailable_try_again) return 0;
        return std::unexpected(StoreError(lock.error()));
    }
    if (auto begun = execute_batch(db, "BEGIN IMMEDIATE"); !begun) return std::unexpected(StoreError(begun.error()));
    auto body = [&]() -> std::expected<std::uint64_t, StoreError> {
        auto rows = query_value<std::int64_t>(db, "SELECT count(*) FROM cache_staging", {});
        if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
        if (*rows > 0) {
            if (auto released =
                    run_statement(db,
                                  "UPDATE blobs SET refcount=refcount-(SELECT count(*) FROM cache_staging "
                                  "s WHERE s.hash=blobs.hash) WHERE hash IN(SELECT hash FROM cache_staging)",
                                  {});
                !released) {
                return std::unexpected(StoreError(std::move(released.error())));
            }
            if (auto emptied = run_statement(db, "DELETE FROM cache_staging", {}); !emptied) {
                return std::unexpected(StoreError(std::move(emptied.error())));
            }
        }
        if (auto committed = commit_or_rollback(db); !committed) return std::unexpected(StoreError(committed.error()));
        return static_cast<std::uint64_t>(*rows);
    };
    auto released = body();
    if (!released && !in_autocommit(db)) (void)execute_batch(db, "ROLLBACK");
    return released;
}

}  // namespace quillpost::store
