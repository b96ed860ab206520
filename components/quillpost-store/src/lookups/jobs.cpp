/*
 * Tells whether an account still has work outstanding in local_ops or jobs, with SELECT EXISTS so
 * that no matching row answers false. Two measures are used for operations: the pending ones are
 * 'pending' or 'inflight', while the unfinished ones are in any state but 'done' and so include
 * refused operations. The last function only supplies statement text, which the caller runs.
 */
#include "lookups/jobs.hpp"

namespace quillpost::store {

using contracts::LocalId;

std::expected<bool, SqlError> account_has_pending_calendar_ops(sqlite3& db, LocalId account_id) {
    // kind is stored as a JSON string, quotes included; json_extract strips them, so the names in
    // the list are bare.
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND json_extract(kind,'$') IN "
                             "('UpsertEvent','DeleteEvent') AND state IN ('pending','inflight'))",
                             {account_id});
}

// An account_id of "7" and one of 7 both compare as '7'. A record without the member yields NULL
// on its side, and the other side of the OR can still match.
std::expected<bool, SqlError> account_has_unfinished_jobs(sqlite3& db, LocalId account_id) {
    // Compared as text on both sides: older job records spell account identifiers as decimal strings, newer ones
    // as numbers.
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM jobs WHERE state NOT IN ('done','cancelled') AND "
                             "(CAST(json_extract(source_json,'$.account_id') AS TEXT)=CAST(?1 AS TEXT) OR "
                             "CAST(json_extract(target_json,'$.account_id') AS TEXT)=CAST(?1 AS TEXT)))",
                             {account_id});
}

std::expected<bool, SqlError> purge_op_is_queued(sqlite3& db, LocalId account_id, std::string_view stored_kind,
                                                 LocalId root_folder_id) {
    // The root is bound as text and matches only a payload that holds it as a JSON string, since
    // SQLite never treats an extracted integer as equal to text.
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND kind=?2 AND state IN "
                             "('pending','inflight') AND json_extract(payload_json,'$.root')=?3)",
                             {account_id, stored_kind, root_folder_id.to_string()});
}

// Counts a send that is waiting for a later time as well, which due_work_exists_statement leaves
// out.
std::expected<bool, SqlError> account_has_pending_local_ops(sqlite3& db, LocalId account_id) {
    return query_value<bool>(
        db, "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND state IN ('pending','inflight'))",
        {account_id});
}

// For a deletion the folder's pending_purge must name this very operation, so a mark that was
// cleared or set by another operation answers false. When emptying the trash, operation_id plays
// no part. In both cases a changed remote_id makes the target outdated.
std::expected<bool, SqlError> purge_op_target_is_current(sqlite3& db, LocalId folder_id, LocalId account_id,
                                                         std::string_view remote_id, bool deletion,
                                                         LocalId operation_id) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM folders WHERE id=?1 AND account_id=?2 AND remote_id=?3 AND "
                             "is_virtual=0 AND ((?4 AND role IS NULL AND pending_purge=?5) OR (NOT ?4 AND "
                             "role='trash')))",
                             {folder_id, account_id, remote_id, deletion, operation_id});
}

std::expected<bool, SqlError> account_has_unfinished_local_ops(sqlite3& db, LocalId account_id) {
    return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND state!='done')",
                             {account_id});
}

// The kinds are compared as stored, so both must be passed with their JSON quotes.
std::expected<bool, SqlError> account_has_unfinished_ops_of_kinds(sqlite3& db, LocalId account_id,
                                                                  std::string_view first_kind,
                                                                  std::string_view second_kind) {
    return query_value<bool>(
        db, "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND kind IN (?2,?3) AND state<>'done')",
        {account_id, first_kind, second_kind});
}

std::string due_work_exists_statement() {
    // With a not_before of 1000, a pending send is left out at 999 and counted from 1000 on. One
    // already in flight counts whatever its time, because the exception asks for 'pending'.
    return "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND state IN ('pending','inflight') AND NOT "
           "(state='pending' AND kind='\"Send\"' AND json_type(payload_json,'$.not_before')='integer' AND "
           "json_extract(payload_json,'$.not_before')>unixepoch()))";
}

}  // namespace quillpost::store
