#include "startup_repairs.hpp"

#include <map>
#include <string>
#include <utility>

#include "connections.hpp"
#include "file_lock.hpp"
#include "mail/count_conditions.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

namespace {

// The counting statement, over the visible messages of the folders that `folders` keeps (a condition on `f`, the
// account's folder) and for the folders `targets` keeps. A message counts in its own folder unless it is queued for
// sending, when it counts in the virtual outbox only, and in every folder that files it; a message that is also a
// member of its own folder counts there once, its membership row being left out. Each folder's messages are read
// through the indexes of visible messages by folder and by id, so a count reads the folders' own messages and
// memberships, and the account's few outbox members once, not every message with a probe of the account's folders.
// A message a move is taking elsewhere (kNotLeavingByMoveCondition) is found among the messages the active moves
// hold, read once for the count through each unfinished job's hold.
std::string folder_count_statement(std::string_view prelude, std::string_view folders, std::string_view targets) {
    const std::string visible =
        std::string(kLiveMessageCondition) +
        " AND (messages.in_flight_job_id IS NULL OR messages.id NOT IN (SELECT id FROM leaving))";
    return std::string(prelude) +
           "leaving(id) AS MATERIALIZED (" + std::string(kCountHeldByMove) + "),"
           "outbox(id) AS MATERIALIZED (SELECT obm.message_id FROM folders obf JOIN message_folders obm ON "
           "obm.folder_id=obf.id WHERE obf.account_id=?1 AND obf.role='outbox' AND obf.is_virtual=1),"
           "homes AS (SELECT messages.folder_id,count(*) AS total,sum(messages.seen=0) AS unread FROM folders f JOIN "
           "messages INDEXED BY messages_visible_counts ON messages.folder_id=f.id WHERE f.account_id=?1 AND " +
           std::string(folders) + "messages.account_id=?1 AND " + visible +
           " AND messages.id NOT IN (SELECT id FROM outbox) GROUP BY messages.folder_id),"
           "filed AS (SELECT mf.folder_id,count(*) AS total,sum(messages.seen=0) AS unread FROM folders f JOIN "
           "message_folders mf ON mf.folder_id=f.id JOIN messages INDEXED BY messages_visible_by_id ON "
           "messages.id=mf.message_id WHERE f.account_id=?1 AND " +
           std::string(folders) + "messages.account_id=?1 AND " + visible +
           " AND NOT (mf.folder_id=messages.folder_id AND messages.id NOT IN (SELECT id FROM outbox)) GROUP BY "
           "mf.folder_id),"
           "totals AS MATERIALIZED (SELECT folder_id,sum(total) AS total,sum(unread) AS unread FROM (SELECT * FROM "
           "homes UNION ALL SELECT * FROM filed) GROUP BY folder_id) UPDATE folders SET "
           "total_count=coalesce((SELECT total FROM totals WHERE totals.folder_id=folders.id),0),"
           "unread_count=coalesce((SELECT unread FROM totals WHERE totals.folder_id=folders.id),0) WHERE account_id=?1 "
           "AND " +
           std::string(targets) +
           "(total_count IS NOT coalesce((SELECT total FROM totals WHERE totals.folder_id=folders.id),0) OR "
           "unread_count IS NOT coalesce((SELECT unread FROM totals WHERE totals.folder_id=folders.id),0))";
}

// The share statement: the counting statement's rules over the messages that ?2 (a JSON array) lists. Whether one is
// being taken elsewhere by a move is read from the job that holds it, by its key.
std::string folder_share_statement() {
    const std::string visible = std::string(kLiveMessageCondition) + " AND " + std::string(kNotLeavingByMoveCondition);
    return "WITH ids(id) AS MATERIALIZED (SELECT DISTINCT value FROM json_each(?2)),"
           "outbox(id) AS MATERIALIZED (SELECT obm.message_id FROM folders obf JOIN message_folders obm ON "
           "obm.folder_id=obf.id WHERE obf.account_id=?1 AND obf.role='outbox' AND obf.is_virtual=1),"
           "homes AS (SELECT messages.folder_id,count(*) AS total,sum(messages.seen=0) AS unread FROM ids JOIN "
           "messages ON messages.id=ids.id JOIN folders f ON f.id=messages.folder_id WHERE f.account_id=?1 AND "
           "messages.account_id=?1 AND " +
           visible +
           " AND messages.id NOT IN (SELECT id FROM outbox) GROUP BY messages.folder_id),"
           "filed AS (SELECT mf.folder_id,count(*) AS total,sum(messages.seen=0) AS unread FROM ids JOIN "
           "message_folders mf ON mf.message_id=ids.id JOIN folders f ON f.id=mf.folder_id JOIN messages ON "
           "messages.id=mf.message_id WHERE f.account_id=?1 AND messages.account_id=?1 AND " +
           visible +
           " AND NOT (mf.folder_id=messages.folder_id AND messages.id NOT IN (SELECT id FROM outbox)) GROUP BY "
           "mf.folder_id) "
           "SELECT folder_id,sum(total),sum(unread) FROM (SELECT * FROM homes UNION ALL SELECT * FROM filed) GROUP BY "
           "folder_id";
}

}  // namespace

std::expected<std::vector<FolderCountShare>, SqlError> folder_count_shares(
    sqlite3& db, contracts::LocalId account_id, std::span<const contracts::LocalId> messages) {
    if (messages.empty()) return std::vector<FolderCountShare>{};
    static const std::string statement = folder_share_statement();
    std::string ids = "[";
    for (const auto& message : messages) {
        if (ids.size() > 1) ids += ',';
        ids += std::to_string(message.value());
    }
    ids += ']';
    return query_rows(db, statement, {account_id, ids}, [](const Row& row) -> std::expected<FolderCountShare, SqlError> {
        auto folder = row.get<std::int64_t>(0);
        if (!folder) return std::unexpected(std::move(folder.error()));
        auto total = row.get<std::int64_t>(1);
        if (!total) return std::unexpected(std::move(total.error()));
        auto unread = row.get<std::int64_t>(2);
        if (!unread) return std::unexpected(std::move(unread.error()));
        return FolderCountShare{*folder, *total, *unread};
    });
}

std::expected<void, SqlError> shift_folder_counts(sqlite3& db, contracts::LocalId account_id,
                                                  std::span<const FolderCountShare> before,
                                                  std::span<const FolderCountShare> after) {
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> shifts;
    for (const auto& share : before) {
        auto& shift = shifts[share.folder_id];
        shift.first -= share.total;
        shift.second -= share.unread;
    }
    for (const auto& share : after) {
        auto& shift = shifts[share.folder_id];
        shift.first += share.total;
        shift.second += share.unread;
    }
    for (const auto& [folder, shift] : shifts) {
        if (shift.first == 0 && shift.second == 0) continue;
        auto shifted = run_statement(db,
                                     "UPDATE folders SET total_count=MAX(0,total_count+?3),"
                                     "unread_count=MAX(0,unread_count+?4) WHERE id=?1 AND account_id=?2",
                                     {folder, account_id, shift.first, shift.second});
        if (!shifted) return std::unexpected(std::move(shifted.error()));
    }
    return {};
}

std::expected<void, SqlError> recount_folder_counts(sqlite3& db, contracts::LocalId account_id) {
    static const std::string statement = folder_count_statement("WITH ", "", "");
    auto updated = run_statement(db, statement, {account_id});
    if (!updated) return std::unexpected(std::move(updated.error()));
    return {};
}

std::expected<void, SqlError> recount_folder_counts(sqlite3& db, contracts::LocalId account_id,
                                                    std::span<const contracts::LocalId> folders) {
    if (folders.empty()) return {};
    // Every message that counts in a target folder lives there or is a member there: only those folders are read.
    static const std::string statement =
        folder_count_statement("WITH targets(id) AS MATERIALIZED (SELECT DISTINCT value FROM json_each(?2)),",
                               "f.id IN (SELECT id FROM targets) AND ", "id IN (SELECT id FROM targets) AND ");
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
