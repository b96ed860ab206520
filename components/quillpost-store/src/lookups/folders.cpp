/*
 * Finds folders and answers yes-or-no questions about them, with the whole selection done in SQL.
 * Two look-ups read several columns through lookups::first_row, which fills a struct by position
 * from the fields its as_tuple overload names; the others read one value through query_value. The
 * yes-or-no checks wrap their test in SELECT EXISTS, so finding no matching row answers false,
 * while the finding and loading look-ups report it as NoRow.
 */
#include "lookups/folders.hpp"

#include <tuple>

#include "lookups/first_row.hpp"

namespace quillpost::store {

using contracts::LocalId;

// Found by first_row through argument-dependent lookup, hence in the store namespace itself.
static auto as_tuple(TrashDestination& v) {
    return std::tie(v.trash_id, v.full_path);
}
// The fields stand in the order of the SELECT list in load_server_folder_state; columns are read
// by number, so a change to one order needs the same change to the other.
static auto as_tuple(ServerFolderState& v) {
    return std::tie(v.account_id, v.remote_id, v.sync_token);
}
// Joins the account's trash folder to the folder being moved: with a trash path of "Trash" and a
// folder named "Old", full_path becomes "Trash/Old". NoRow can mean that the folder is unknown,
// that it belongs to another account, or that the account has no real trash folder free of a
// pending purge.
std::expected<TrashDestination, SqlError> find_trash_destination(sqlite3& db, LocalId folder_id, LocalId account_id) {
    return lookups::first_row<TrashDestination>(
        db,
        "SELECT t.id,t.full_path||'/'||f.name FROM folders t JOIN folders f ON f.id=?1 AND f.account_id=t.account_id "
        "WHERE t.account_id=?2 AND t.role='trash' AND t.is_virtual=0 AND t.pending_purge IS NULL",
        {folder_id, account_id});
}

// A virtual folder gives NoRow just as an unknown id does. sync_token is optional in the struct,
// so a folder without a token still loads.
std::expected<ServerFolderState, SqlError> load_server_folder_state(sqlite3& db, LocalId folder_id) {
    return lookups::first_row<ServerFolderState>(
        db, "SELECT account_id,remote_id,sync_token FROM folders WHERE id=?1 AND is_virtual=0", {folder_id});
}

std::expected<bool, SqlError> folder_is_purge_target(sqlite3& db, LocalId folder_id, LocalId account_id,
                                                     bool delete_root) {
    // ?3 picks which half of the OR can hold, so the two modes never accept the same folder: one
    // with the role 'sent' is refused in both, and the trash folder passes only when delete_root
    // is false.
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM folders WHERE id=?1 AND account_id=?2 AND is_virtual=0 AND "
                             "((?3 AND role IS NULL) OR (NOT ?3 AND role='trash')))",
                             {folder_id, account_id, delete_root});
}

// Walks from the folder up through parent_id: for folder 9 below 5 below trash folder 2 the rows
// are 9, 5 and 2, and the last one makes the answer true. The starting folder must have no role,
// so asking about the trash folder itself answers false.
std::expected<bool, SqlError> folder_is_under_trash(sqlite3& db, LocalId folder_id, LocalId account_id) {
    // UNION, unlike UNION ALL, drops rows already found, which ends the recursion even if parent
    // links form a loop.
    return query_value<bool>(
        db,
        "WITH RECURSIVE ancestors(id,parent_id,role) AS (SELECT id,parent_id,role FROM folders WHERE id=?1 AND "
        "account_id=?2 AND role IS NULL AND is_virtual=0 UNION SELECT f.id,f.parent_id,f.role FROM folders f JOIN "
        "ancestors a ON a.parent_id=f.id WHERE f.account_id=?2) SELECT EXISTS(SELECT 1 FROM ancestors WHERE "
        "role='trash')",
        {folder_id, account_id});
}

// Puts the same conditions on the trash folder as find_trash_destination; keep the two in step, or
// this check could promise a destination that the other does not find.
std::expected<bool, SqlError> trash_folder_available(sqlite3& db, LocalId account_id) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM folders WHERE account_id=?1 AND role='trash' AND "
                             "is_virtual=0 AND pending_purge IS NULL)",
                             {account_id});
}

std::expected<bool, SqlError> purge_tree_has_blocked_folder(sqlite3& db, LocalId root_folder_id) {
    // The root is exempt from the role and virtual tests because emptying the trash starts at a
    // folder that has a role; folder_is_purge_target judges the root instead. A pending purge
    // blocks on any folder in the tree, the root included. An empty purge_tree answers false.
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM folders WHERE id IN (SELECT id FROM purge_tree) AND "
                             "(pending_purge IS NOT NULL OR (id<>?1 AND (role IS NOT NULL OR is_virtual=1))))",
                             {root_folder_id});
}

std::expected<bool, SqlError> folder_is_remote_drafts(sqlite3& db, LocalId folder_id, LocalId account_id,
                                                      std::string_view remote_id) {
    // The join is needed for the account's kind, which folders does not hold. The remote id must
    // equal the one stored now, so a caller holding an outdated id gets false.
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM folders f JOIN accounts a ON a.id=f.account_id\n"
                             "        WHERE f.id=?1 AND f.account_id=?2 AND f.remote_id=?3 AND f.role='drafts'\n"
                             "        AND f.is_virtual=0 AND a.kind<>'local')",
                             {folder_id, account_id, remote_id});
}

// If several folders have the role, the lowest id wins, which keeps the choice the same from call
// to call.
std::expected<std::int64_t, SqlError> find_sent_folder_id(sqlite3& db, LocalId account_id) {
    return query_value<std::int64_t>(
        db, "SELECT id FROM folders WHERE account_id=?1 AND role='sent' AND is_virtual=0 ORDER BY id LIMIT 1",
        {account_id});
}

std::expected<std::int64_t, SqlError> find_folder_id_by_remote_id(sqlite3& db, LocalId account_id,
                                                                  std::string_view remote_id) {
    return query_value<std::int64_t>(db, "SELECT id FROM folders WHERE account_id=?1 AND remote_id=?2",
                                     {account_id, remote_id});
}

// NoRow means that the path is free. Leaving out folder_id keeps a folder from clashing with
// itself when its path stays the same.
std::expected<std::int64_t, SqlError> find_other_folder_with_path(sqlite3& db, LocalId account_id,
                                                                  std::string_view full_path, LocalId folder_id) {
    return query_value<std::int64_t>(db, "SELECT id FROM folders WHERE account_id=?1 AND full_path=?2 AND id<>?3",
                                     {account_id, full_path, folder_id});
}

// Accepts a virtual drafts folder too, which load_server_drafts_folder_remote_id turns into NoRow.
std::expected<std::string, SqlError> load_drafts_folder_remote_id(sqlite3& db, LocalId folder_id, LocalId account_id) {
    return query_value<std::string>(db, "SELECT remote_id FROM folders WHERE id=?1 AND account_id=?2 AND role='drafts'",
                                    {folder_id, account_id});
}

std::expected<std::string, SqlError> load_server_drafts_folder_remote_id(sqlite3& db, LocalId folder_id,
                                                                         LocalId account_id) {
    return query_value<std::string>(
        db, "SELECT remote_id FROM folders WHERE id=?1 AND account_id=?2 AND role='drafts' AND is_virtual=0",
        {folder_id, account_id});
}

std::expected<std::string, SqlError> compute_renamed_folder_path(sqlite3& db, LocalId folder_id,
                                                                 std::string_view new_name) {
    // For new_name "Old", a folder below "Work" gives "Work/Old" and one without a parent gives
    // "Old". The parent's stored path is used as it is, so it must already be up to date. Nothing
    // is written, and the paths of folders further down are not worked out here.
    return query_value<std::string>(db,
                                    "SELECT CASE WHEN parent_id IS NULL THEN ?2 ELSE (SELECT full_path FROM folders "
                                    "parent WHERE parent.id=f.parent_id)||'/'||?2 END FROM folders f WHERE f.id=?1",
                                    {folder_id, new_name});
}

}  // namespace quillpost::store
