/*
 * Answers small questions about the mail database, each by handing one SQL statement and its bound
 * values to query_value and passing on the result or the SqlError unchanged. Nothing is cached or
 * written here, so an answer holds only as long as the caller's transaction keeps the rows still.
 * Questions in the EXISTS form answer false for an unknown id, while the plain SELECT lookups come
 * back without a row, which the caller has to tell apart from a real failure. At the end stand
 * runners for caller-supplied SQL and two helpers that build or rewrite SQL text.
 */
#include "existence_checks.hpp"

namespace quillpost::store {

// The flag ?3 picks one of two exclusive cases: with true the role must be NULL, with false it
// must be 'trash'. A folder with role 'inbox' therefore fails both ways, as does a folder of
// another account.
std::expected<bool, SqlError> folder_is_purge_target(sqlite3& db, LocalId folder_id, LocalId account_id,
                                                     bool delete_root) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM folders WHERE id=?1 AND account_id=?2 AND is_virtual=0 AND "
                             "((?3 AND role IS NULL) OR (NOT ?3 AND role='trash')))",
                             {folder_id, account_id, delete_root});
}

// Climbs from the folder through parent_id within the account and looks for a 'trash' role on the
// way. With trash 3, its child 7 and grandchild 9, asking for 9 collects 9, 7 and 3 and answers
// true. Asking for 3 itself answers false, because the starting row must have no role. UNION
// rather than UNION ALL drops repeated rows, so a loop in parent_id still ends.
std::expected<bool, SqlError> folder_is_under_trash(sqlite3& db, LocalId folder_id, LocalId account_id) {
    return query_value<bool>(
        db,
        "WITH RECURSIVE ancestors(id,parent_id,role) AS (SELECT id,parent_id,role FROM folders WHERE id=?1 AND "
        "account_id=?2 AND role IS NULL AND is_virtual=0 UNION SELECT f.id,f.parent_id,f.role FROM folders f JOIN "
        "ancestors a ON a.parent_id=f.id WHERE f.account_id=?2) SELECT EXISTS(SELECT 1 FROM ancestors WHERE "
        "role='trash')",
        {folder_id, account_id});
}

// A trash folder that is itself marked by pending_purge does not count as available.
std::expected<bool, SqlError> trash_folder_available(sqlite3& db, LocalId account_id) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM folders WHERE account_id=?1 AND role='trash' AND "
                             "is_virtual=0 AND pending_purge IS NULL)",
                             {account_id});
}

// A job counts when the account is its source or its target. Both sides are cast to TEXT so that
// an account_id stored in the JSON as 42 or as "42" matches the same account; SQLite would
// otherwise hold a number and a text to be different.
std::expected<bool, SqlError> account_has_unfinished_jobs(sqlite3& db, LocalId account_id) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM jobs WHERE state NOT IN ('done','cancelled') AND "
                             "(CAST(json_extract(source_json,'$.account_id') AS TEXT)=CAST(?1 AS TEXT) OR "
                             "CAST(json_extract(target_json,'$.account_id') AS TEXT)=CAST(?1 AS TEXT)))",
                             {account_id});
}

// The root id is bound as text, so it matches a payload whose root is a JSON string. Operations in
// a state other than pending or inflight do not count, which leaves room to queue the same purge
// again.
std::expected<bool, SqlError> purge_op_is_queued(sqlite3& db, LocalId account_id, std::string_view stored_kind,
                                                 LocalId root_folder_id) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND kind=?2 AND state IN "
                             "('pending','inflight') AND json_extract(payload_json,'$.root')=?3)",
                             {account_id, stored_kind, root_folder_id.to_string()});
}

// The root may have a role or be virtual, since emptying starts at the trash folder, but a folder
// below it may not. With root 5 as trash and child 8 as archive, 8 blocks. An earlier
// pending_purge blocks on the root as well. There is no account filter, so the scope is exactly
// what purge_tree holds, and an empty table answers false.
std::expected<bool, SqlError> purge_tree_has_blocked_folder(sqlite3& db, LocalId root_folder_id) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM folders WHERE id IN (SELECT id FROM purge_tree) AND "
                             "(pending_purge IS NOT NULL OR (id<>?1 AND (role IS NOT NULL OR is_virtual=1))))",
                             {root_folder_id});
}

// Counts pending and inflight alone, which is narrower than account_has_unfinished_local_ops,
// where every state except done counts.
std::expected<bool, SqlError> account_has_pending_local_ops(sqlite3& db, LocalId account_id) {
    return query_value<bool>(
        db, "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND state IN ('pending','inflight'))",
        {account_id});
}

// Checks that the folder still is what the operation was made for, including its remote id. For a
// deletion, pending_purge must equal this very operation, so a cleared or foreign mark answers
// false. For emptying the trash, operation_id plays no part.
std::expected<bool, SqlError> purge_op_target_is_current(sqlite3& db, LocalId folder_id, LocalId account_id,
                                                         std::string_view remote_id, bool deletion,
                                                         LocalId operation_id) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM folders WHERE id=?1 AND account_id=?2 AND remote_id=?3 AND "
                             "is_virtual=0 AND ((?4 AND role IS NULL AND pending_purge=?5) OR (NOT ?4 AND "
                             "role='trash')))",
                             {folder_id, account_id, remote_id, deletion, operation_id});
}

// Any state other than 'done' counts here, so an operation that is neither waiting nor running
// still keeps the answer true.
std::expected<bool, SqlError> account_has_unfinished_local_ops(sqlite3& db, LocalId account_id) {
    return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND state!='done')",
                             {account_id});
}

// Finds folders whose remote id lacks the "j1:" prefix. Virtual folders and folders without a
// remote id are left out. upgrade_jmap_ids in folder_tree.cpp selects its rows by the same
// condition, so the two must change together.
std::expected<bool, SqlError> account_has_unprefixed_folder_ids(sqlite3& db, LocalId account_id) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM folders WHERE account_id=?1 AND is_virtual=0 AND remote_id "
                             "IS NOT NULL AND remote_id NOT LIKE 'j1:%')",
                             {account_id});
}

// Both kinds are compared with the stored text, so they need the same form as the kind column.
// Passing one kind twice simply tests that kind.
std::expected<bool, SqlError> account_has_unfinished_ops_of_kinds(sqlite3& db, LocalId account_id,
                                                                  std::string_view first_kind,
                                                                  std::string_view second_kind) {
    return query_value<bool>(
        db, "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND kind IN (?2,?3) AND state<>'done')",
        {account_id, first_kind, second_kind});
}

// Needs both no messages and no folder with a sync token. An account that was synchronised and
// found to hold nothing is thus not empty, because its token remains. An unknown account answers
// true.
std::expected<bool, SqlError> account_mail_is_empty(sqlite3& db, LocalId account_id) {
    return query_value<bool>(db,
                             "SELECT NOT EXISTS(SELECT 1 FROM messages WHERE account_id=?1) AND NOT EXISTS(SELECT 1 "
                             "FROM folders WHERE account_id=?1 AND sync_token IS NOT NULL)",
                             {account_id});
}

// Without EXISTS around it, an unknown account gives no row instead of false.
std::expected<bool, SqlError> account_is_ews(sqlite3& db, LocalId account_id) {
    return query_value<bool>(db, "SELECT kind='ews' FROM accounts WHERE id=?1", {account_id});
}

// A sidecar that is NULL or has no discarded key makes json_extract return NULL, which COALESCE
// turns into 0, so such a message reads as not discarded. An unknown message gives no row.
std::expected<bool, SqlError> message_is_discarded(sqlite3& db, LocalId message_id) {
    return query_value<bool>(
        db, "SELECT COALESCE(json_extract(sidecar_json,'$.discarded'),0) FROM messages WHERE id=?1", {message_id});
}

// The message's own row is excluded by id<>?3, so a message that already carries this remote id
// does not collide with itself.
std::expected<bool, SqlError> remote_id_in_use(sqlite3& db, LocalId account_id, std::string_view remote_id,
                                               LocalId message_id) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM messages WHERE account_id=?1 AND remote_id=?2 AND id<>?3)",
                             {account_id, remote_id, message_id});
}

// The id, account and remote id must all still agree, so a folder whose remote id has changed
// since the caller read it answers false. The join is there to rule out drafts of the local
// account.
std::expected<bool, SqlError> folder_is_remote_drafts(sqlite3& db, LocalId folder_id, LocalId account_id,
                                                      std::string_view remote_id) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM folders f JOIN accounts a ON a.id=f.account_id\n"
                             "        WHERE f.id=?1 AND f.account_id=?2 AND f.remote_id=?3 AND f.role='drafts'\n"
                             "        AND f.is_virtual=0 AND a.kind<>'local')",
                             {folder_id, account_id, remote_id});
}

// An identity of the local account never matches. The statement folds no case itself, so the
// collation of the email column decides whether differently cased addresses are equal.
std::expected<bool, SqlError> account_has_identity_email(sqlite3& db, LocalId account_id, std::string_view email) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM identities i JOIN accounts a ON a.id=i.account_id\n"
                             "                WHERE i.account_id=?1 AND a.kind<>'local' AND i.email=?2)",
                             {account_id, email});
}

// The right to submit is read from the owner's shared inbox, found by shared_role and not by role.
// NOCASE ignores case for ASCII letters only.
std::expected<bool, SqlError> account_can_submit_for_owner(sqlite3& db, LocalId account_id, std::string_view owner) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM folders WHERE account_id=?1 AND is_shared=1 AND "
                             "is_virtual=0 AND shared_role='inbox' AND owner=?2 COLLATE NOCASE AND can_submit=1)",
                             {account_id, owner});
}

// Every link between the job, its item and the message must hold at once. The item's fingerprint
// must equal the current blob_hash, so a message whose content changed after verification fails,
// and in_flight_job_id must name this same job. A NULL in either comparison also gives false. The
// message must lie in a local account, and the job must be queued or running.
std::expected<bool, SqlError> verified_move_item_is_active(sqlite3& db, LocalId job_id, std::uint32_t seq,
                                                           LocalId message_id, std::string_view stored_move_kind) {
    return query_value<bool>(
        db,
        "SELECT EXISTS(SELECT 1 FROM job_items i JOIN jobs j ON j.id=i.job_id JOIN messages m ON m.id=i.local_id "
        "JOIN accounts a ON a.id=m.account_id WHERE i.job_id=?1 AND i.seq=?2 AND i.local_id=?3 AND "
        "i.state='verified' AND i.fingerprint=m.blob_hash AND m.in_flight_job_id=j.id AND a.kind='local' AND "
        "j.kind=?4 AND j.state IN('queued','running'))",
        {job_id, seq, message_id, stored_move_kind});
}

// A series counts as split as soon as one event names it in master_id.
std::expected<bool, SqlError> event_series_is_split(sqlite3& db, LocalId event_id) {
    return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM events WHERE master_id=?1)", {event_id});
}

// A uid is looked up per calendar; the same uid in another calendar does not count.
std::expected<bool, SqlError> event_uid_exists(sqlite3& db, LocalId calendar_id, std::string_view uid) {
    return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM events WHERE calendar_id=?1 AND uid=?2)",
                             {calendar_id, uid});
}

// Both sides pass through lower(), which by default folds only ASCII letters, so the case in which
// the address was typed does not matter.
std::expected<bool, SqlError> gmail_account_matches_email(sqlite3& db, LocalId account_id, std::string_view email) {
    return query_value<bool>(
        db, "SELECT EXISTS(SELECT 1 FROM accounts WHERE id=?1 AND kind='gmail' AND lower(email)=lower(?2))",
        {account_id, email});
}

// Answers false for a missing profile, whereas probe_account_profile gives no row for it.
std::expected<bool, SqlError> profile_id_exists(sqlite3& db, LocalId profile_id) {
    return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM account_profiles WHERE id=?1)", {profile_id});
}

std::expected<std::int64_t, SqlError> count_account_profiles(sqlite3& db) {
    return query_value<std::int64_t>(db, "SELECT count(*) FROM account_profiles", {});
}

// The day is the UTC day, since date('now') is in UTC. The range is half open: a claim at midnight
// belongs to the day that begins, and one at the next midnight is not counted.
std::expected<std::uint16_t, SqlError> count_assistant_sends_today(sqlite3& db) {
    return query_value<std::uint16_t>(db,
                                      "SELECT count(*) FROM assistant_action_receipts WHERE action_kind='send_mail' "
                                      "AND claimed_at>=date('now') AND claimed_at<date('now','+1 day')",
                                      {});
}

// No default is applied here; an account without a policy row gives no row.
std::expected<std::uint16_t, SqlError> load_mobile_mail_days(sqlite3& db, LocalId account_id) {
    return query_value<std::uint16_t>(db, "SELECT mail_days FROM mobile_account_policy WHERE account_id=?1",
                                      {account_id});
}

// Takes the first row without an ORDER BY, so the answer is definite only while there is one local
// account.
std::expected<std::int64_t, SqlError> find_local_account_id(sqlite3& db) {
    return query_value<std::int64_t>(db, "SELECT id FROM accounts WHERE kind='local'", {});
}

// With several sent folders the lowest id wins, which keeps the choice the same from call to call.
std::expected<std::int64_t, SqlError> find_sent_folder_id(sqlite3& db, LocalId account_id) {
    return query_value<std::int64_t>(
        db, "SELECT id FROM folders WHERE account_id=?1 AND role='sent' AND is_virtual=0 ORDER BY id LIMIT 1",
        {account_id});
}

std::expected<std::int64_t, SqlError> probe_account_profile(sqlite3& db, LocalId profile_id) {
    return query_value<std::int64_t>(db, "SELECT 1 FROM account_profiles WHERE id=?1", {profile_id});
}

std::expected<std::int64_t, SqlError> find_calendar_id_by_remote_id(sqlite3& db, LocalId account_id,
                                                                    std::string_view remote_id) {
    return query_value<std::int64_t>(db, "SELECT id FROM calendars WHERE account_id=?1 AND remote_id=?2",
                                     {account_id, remote_id});
}

// At most one row can match, because the upsert in folder_tree.cpp relies on (account_id,
// remote_id) being unique. Virtual folders and folders marked for purge are found too.
std::expected<std::int64_t, SqlError> find_folder_id_by_remote_id(sqlite3& db, LocalId account_id,
                                                                  std::string_view remote_id) {
    return query_value<std::int64_t>(db, "SELECT id FROM folders WHERE account_id=?1 AND remote_id=?2",
                                     {account_id, remote_id});
}

// Several threads may share a remote id; the one with the lowest id is taken.
std::expected<std::int64_t, SqlError> find_thread_id_by_remote_id(sqlite3& db, LocalId account_id,
                                                                  std::string_view remote_thread_id) {
    return query_value<std::int64_t>(
        db, "SELECT id FROM threads WHERE account_id=?1 AND remote_thread_id=?2 ORDER BY id LIMIT 1",
        {account_id, remote_thread_id});
}

std::expected<std::int64_t, SqlError> find_message_id_by_remote_id(sqlite3& db, LocalId account_id,
                                                                   std::string_view remote_id) {
    return query_value<std::int64_t>(db, "SELECT id FROM messages WHERE account_id=?1 AND remote_id=?2",
                                     {account_id, remote_id});
}

// Here the absence of a row is the answer that the path is free. The folder's own row is left out,
// so keeping its present path is no clash.
std::expected<std::int64_t, SqlError> find_other_folder_with_path(sqlite3& db, LocalId account_id,
                                                                  std::string_view full_path, LocalId folder_id) {
    return query_value<std::int64_t>(db, "SELECT id FROM folders WHERE account_id=?1 AND full_path=?2 AND id<>?3",
                                     {account_id, full_path, folder_id});
}

// The value is bound as ?1. For due_work_exists_statement that is the account id.
std::expected<bool, SqlError> run_exists_query(sqlite3& db, std::string_view sql, std::int64_t value) {
    return query_value<bool>(db, sql, {value});
}

// Does not count rows itself: it reads column 0 of the first row, so the statement must do the
// count. A statement that selects ids would hand back the first id as if it were a count.
std::expected<std::uint32_t, SqlError> count_query_rows(sqlite3& db, std::string_view sql, SqlParams params) {
    return query_value<std::uint32_t>(db, sql, params);
}

// The two values are bound as ?1 and ?2, in that order.
std::expected<std::int64_t, SqlError> run_count_query(sqlite3& db, std::string_view sql, std::int64_t first,
                                                      std::int64_t second) {
    return query_value<std::int64_t>(db, sql, {first, second});
}

// The exception needs a pending state, the kind "Send" with its stored quotes, and an integer
// not_before later than now. A not_before of 1000 is held back at clock 999 and due at 1000, since
// the comparison is strict. A JSON null has the type 'null', so that send is due at once. An
// inflight send counts whatever its time.
std::string due_work_exists_statement() {
    return "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND state IN ('pending','inflight') AND NOT "
           "(state='pending' AND kind='\"Send\"' AND json_type(payload_json,'$.not_before')='integer' AND "
           "json_extract(payload_json,'$.not_before')>unixepoch()))";
}

// Copies the text between matches and writes "m." for each match, so "messages.id=messages.uid"
// becomes "m.id=m.uid". The match is purely textual and knows no word boundaries, so fragments
// must not contain "messages." in a longer name or a string literal.
std::string alias_messages_columns(std::string_view text) {
    static constexpr std::string_view from = "messages.";
    std::string result;
    std::size_t position = 0;
    for (;;) {
        const auto found = text.find(from, position);
        if (found == std::string_view::npos) {
            result.append(text.substr(position));
            return result;
        }
        result.append(text.substr(position, found - position));
        result.append("m.");
        // Continues behind the match in the source text, so replaced text is not scanned again and
        // the loop ends.
        position = found + from.size();
    }
}

}  // namespace quillpost::store
