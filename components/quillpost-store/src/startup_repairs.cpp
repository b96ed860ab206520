#include "startup_repairs.hpp"

#include "connections.hpp"
#include "file_lock.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

namespace {

// The counting statement, over the visible messages that `source` selects (by id) and the folders `targets` keeps.
// A message queued for sending counts in the virtual outbox only. A message that is also a member of its own folder
// counts there once: its membership row is left out instead of deduplicating every row.
std::string folder_count_statement(std::string_view prelude, std::string_view source, std::string_view targets) {
    return std::string(prelude) + "visible AS MATERIALIZED (SELECT id,folder_id,seen," +
           std::string(kNotQueuedInOutboxCondition) + " AS at_home FROM messages WHERE account_id=?1 AND " +
           std::string(source) + std::string(kLiveMessageCondition) + " AND " +
           std::string(kNotLeavingForTrashCondition) +
           "),memberships AS (SELECT folder_id,seen FROM visible WHERE at_home UNION ALL SELECT mf.folder_id,v.seen "
           "FROM visible v JOIN message_folders mf ON mf.message_id=v.id WHERE NOT (v.at_home AND "
           "mf.folder_id=v.folder_id)),totals AS MATERIALIZED (SELECT folder_id,"
           "count(*) AS total,sum(seen=0) AS unread FROM memberships GROUP BY folder_id) UPDATE folders SET "
           "total_count=coalesce((SELECT total FROM totals WHERE totals.folder_id=folders.id),0),"
           "unread_count=coalesce((SELECT unread FROM totals WHERE totals.folder_id=folders.id),0) WHERE account_id=?1 "
           "AND " +
           std::string(targets) +
           "(total_count IS NOT coalesce((SELECT total FROM totals WHERE totals.folder_id=folders.id),0) OR "
           "unread_count IS NOT coalesce((SELECT unread FROM totals WHERE totals.folder_id=folders.id),0))";
}

}  // namespace

std::expected<void, SqlError> recount_folder_counts(sqlite3& db, contracts::LocalId account_id) {
    static const std::string statement = folder_count_statement("WITH ", "", "");
    auto updated = run_statement(db, statement, {account_id});
    if (!updated) return std::unexpected(std::move(updated.error()));
    return {};
}

std::expected<void, SqlError> recount_folder_counts(sqlite3& db, contracts::LocalId account_id,
                                                    std::span<const contracts::LocalId> folders) {
    if (folders.empty()) return {};
    // Every message that counts in a target folder lives there or is a member there; both are found by index.
    static const std::string statement = folder_count_statement(
        "WITH targets(id) AS MATERIALIZED (SELECT DISTINCT value FROM json_each(?2)),"
        "candidates(id) AS MATERIALIZED (SELECT m.id FROM targets t JOIN messages m ON m.folder_id=t.id UNION "
        "SELECT mf.message_id FROM targets t JOIN message_folders mf ON mf.folder_id=t.id),",
        "id IN (SELECT id FROM candidates) AND ", "id IN (SELECT id FROM targets) AND ");
    std::string ids = "[";
    for (const auto& folder : folders) {
        if (ids.size() > 1) ids += ',';
        ids += std::to_string(folder.value());
    }
    ids += ']';
    auto updated = run_statement(db, statement, {account_id, ids});
    if (!updated) return std::unexpected(std::move(updated.error()));
    return {};
}

std::expected<std::uint64_t, StoreError> reclaim_cache_staging(sqlite3& db, const std::filesystem::path& data_dir) {
    auto lock = detail::FileLock::acquire(data_dir / kContentStagingLockName, detail::FileLock::Wait::Try);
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
