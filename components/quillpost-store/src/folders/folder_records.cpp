/*
 * Reads folder rows into Folder values and turns SQL errors into store errors. The functions that
 * take a sqlite3 work on the caller's connection and so can join its transaction, while those that
 * take a Store open a read and mostly delegate to them. Single lookups return a folder in any
 * state; the list leaves out folders marked for purge and accounts being removed.
 */
#include "quillpost/store/folders/folder_records.hpp"

#include <string>
#include <utility>

#include "quillpost/store/accounts/removal_marker.hpp"
#include "record_readers.hpp"
#include "row_mapping.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store {
namespace {

using contracts::Folder;

// Only a missing row becomes NotFound. Other SQL errors stay wrapped, so a broken read is not
// mistaken for an absent folder.
[[nodiscard]] std::expected<Folder, StoreError> one_folder(std::expected<Folder, SqlError> row) {
    if (row) return std::move(*row);
    if (row.error().is<sql::NoRow>()) return std::unexpected(StoreError(store_error::NotFound{}));
    return std::unexpected(StoreError(std::move(row.error())));
}

// Built once on first use, after which callers share the same string. A NULL ?1 switches the
// account filter off. Within an account, own folders come before shared ones, then roles by rank,
// then names: inbox ranks 0, sent 2, and a folder without a role 7.
const std::string& folder_list_statement() {
    static const std::string sql =
        "SELECT folders.* FROM folders JOIN accounts ON accounts.id=folders.account_id WHERE " +
        std::string(kAccountNotBeingRemovedCondition) +
        " AND folders.pending_purge IS NULL AND (?1 IS NULL OR account_id=?1) ORDER BY " +
        std::string(kAccountOrderExpression) +
        ",folders.is_shared,CASE role WHEN 'inbox' THEN 0 WHEN 'drafts' THEN 1 WHEN 'sent' THEN 2 WHEN 'trash' THEN 3 "
        "WHEN 'junk' THEN 4 WHEN 'archive' THEN 5 WHEN 'outbox' THEN 6 ELSE 7 END,name COLLATE NOCASE";
    return sql;
}

}  // namespace

std::expected<Folder, StoreError> get_folder_record_on(sqlite3& db, contracts::LocalId folder_id) {
    return one_folder(query_first_row(db, "SELECT * FROM folders WHERE id=?1", {folder_id}, map_folder_row));
}

std::expected<Folder, StoreError> get_folder_record(Store& store, contracts::LocalId folder_id) {
    return read_with(store, [&](sqlite3& db) { return get_folder_record_on(db, folder_id); });
}

std::expected<Folder, StoreError> get_folder_by_remote_id(Store& store, const contracts::RemoteRef& ref) {
    return read_with(store, [&](sqlite3& db) {
        return one_folder(query_first_row(db, "SELECT * FROM folders WHERE account_id=?1 AND remote_id=?2",
                                          {ref.account_id, ref.remote_id}, map_folder_row));
    });
}

std::expected<std::vector<Folder>, StoreError> list_folder_records_on(sqlite3& db,
                                                                      std::optional<contracts::LocalId> account_id) {
    // An empty account_id is bound as NULL and lists all accounts.
    auto rows = query_rows(db, folder_list_statement(), {account_id}, map_folder_row);
    if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
    return std::move(*rows);
}

std::expected<std::vector<Folder>, StoreError> list_folder_records(Store& store,
                                                                   std::optional<contracts::LocalId> account_id) {
    return read_with(store, [&](sqlite3& db) { return list_folder_records_on(db, account_id); });
}

// Lists what the given purge operation has marked in one of the two tables. The table is chosen
// between two fixed statements, because SQL cannot bind a table name as a parameter.
std::expected<std::vector<contracts::RemoteRef>, StoreError> list_pending_purge_remote_refs(
    sqlite3& db, contracts::LocalId account_id, contracts::LocalId operation_id, PurgeTable table) {
    const std::string_view sql =
        table == PurgeTable::Folders
            ? "SELECT remote_id,remote_rev FROM folders WHERE account_id=?1 AND pending_purge=?2"
            : "SELECT remote_id,remote_rev FROM messages WHERE account_id=?1 AND pending_purge=?2";
    auto rows = query_rows(db, sql, {account_id, operation_id},
                           [](const Row& row) -> std::expected<std::optional<contracts::RemoteRef>, SqlError> {
                               auto id = row.get<std::optional<std::string>>(0);
                               if (!id) return std::unexpected(std::move(id.error()));
                               auto rev = row.get<std::optional<std::string>>(1);
                               if (!rev) return std::unexpected(std::move(rev.error()));
                               // A row without a remote id gives an empty entry, not an error, and
                               // the loop below drops it.
                               if (!*id) return std::optional<contracts::RemoteRef>();
                               return contracts::RemoteRef{{}, std::move(**id), std::move(*rev)};
                           });
    if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
    std::vector<contracts::RemoteRef> refs;
    for (auto& ref : *rows) {
        if (!ref) continue;
        // The mapper leaves the account empty because the statement does not select it; it is
        // filled in here from the argument that filtered the rows.
        ref->account_id = account_id;
        refs.push_back(std::move(*ref));
    }
    return refs;
}

}  // namespace quillpost::store
