/*
 * SQLite computes each answer here, so no account row is loaded and compared in C++. Statements
 * that select an expression or column from the account's own row fail with NoRow for an unknown
 * id, while those built on EXISTS answer false, or true where the test is negated. A caller that
 * must tell an unknown account from a plain no therefore needs one of the first sort.
 */
#include "lookups/accounts.hpp"

namespace quillpost::store {

using contracts::LocalId;

std::expected<bool, SqlError> account_is_remote(sqlite3& db, LocalId account_id) {
    return query_value<bool>(db, "SELECT kind<>'local' FROM accounts WHERE id=?1", {account_id});
}

// Both the kind and the stored capability must agree. A capability that is absent from the JSON
// extracts as NULL, and coalesce makes it 0 so that the result is a definite false.
std::expected<bool, SqlError> account_supports_scheduling(sqlite3& db, LocalId account_id) {
    return query_value<bool>(db,
                             "SELECT kind IN ('ruzuvir','ews','gmail') AND "
                             "coalesce(json_extract(capabilities_json,'$.scheduling'),0) FROM accounts WHERE id=?1",
                             {account_id});
}

std::expected<bool, SqlError> google_account_exists(sqlite3& db, std::string_view email) {
    return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM accounts WHERE kind='gmail' AND lower(email)=lower(?1))",
                             {email});
}

// Virtual folders and folders without a remote id are left out, so an account holding nothing else
// answers false. LIKE ignores ASCII case by default, so J1: counts as prefixed too.
std::expected<bool, SqlError> account_has_unprefixed_folder_ids(sqlite3& db, LocalId account_id) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM folders WHERE account_id=?1 AND is_virtual=0 AND remote_id "
                             "IS NOT NULL AND remote_id NOT LIKE 'j1:%')",
                             {account_id});
}

// A folder with a sync token counts as content even when no message was stored, so an account that
// synced and found nothing is not empty. An unknown account id answers true.
std::expected<bool, SqlError> account_mail_is_empty(sqlite3& db, LocalId account_id) {
    return query_value<bool>(db,
                             "SELECT NOT EXISTS(SELECT 1 FROM messages WHERE account_id=?1) AND NOT EXISTS(SELECT 1 "
                             "FROM folders WHERE account_id=?1 AND sync_token IS NOT NULL)",
                             {account_id});
}

std::expected<bool, SqlError> account_is_ews(sqlite3& db, LocalId account_id) {
    return query_value<bool>(db, "SELECT kind='ews' FROM accounts WHERE id=?1", {account_id});
}

// The join to accounts is there for the kind test: a local account answers false even when the
// address is among its identities.
std::expected<bool, SqlError> account_has_identity_email(sqlite3& db, LocalId account_id, std::string_view email) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM identities i JOIN accounts a ON a.id=i.account_id\n"
                             "                WHERE i.account_id=?1 AND a.kind<>'local' AND i.email=?2)",
                             {account_id, email});
}

// All the conditions must hold on one folder row; a shared inbox without can_submit and another
// folder with it do not add up to permission. The owner is compared without regard to ASCII case.
std::expected<bool, SqlError> account_can_submit_for_owner(sqlite3& db, LocalId account_id, std::string_view owner) {
    return query_value<bool>(db,
                             "SELECT EXISTS(SELECT 1 FROM folders WHERE account_id=?1 AND is_shared=1 AND "
                             "is_virtual=0 AND shared_role='inbox' AND owner=?2 COLLATE NOCASE AND can_submit=1)",
                             {account_id, owner});
}

// Both the id and the address have to match, unlike google_account_exists, which accepts any gmail
// account.
std::expected<bool, SqlError> gmail_account_matches_email(sqlite3& db, LocalId account_id, std::string_view email) {
    return query_value<bool>(
        db, "SELECT EXISTS(SELECT 1 FROM accounts WHERE id=?1 AND kind='gmail' AND lower(email)=lower(?2))",
        {account_id, email});
}

// An account without a policy row gives NoRow; no default number of days is filled in here.
std::expected<std::uint16_t, SqlError> load_mobile_mail_days(sqlite3& db, LocalId account_id) {
    return query_value<std::uint16_t>(db, "SELECT mail_days FROM mobile_account_policy WHERE account_id=?1",
                                      {account_id});
}

std::expected<std::int64_t, SqlError> find_local_account_id(sqlite3& db) {
    return query_value<std::int64_t>(db, "SELECT id FROM accounts WHERE kind='local'", {});
}

std::expected<std::string, SqlError> load_account_kind(sqlite3& db, LocalId account_id) {
    return query_value<std::string>(db, "SELECT kind FROM accounts WHERE id=?1", {account_id});
}

// Returns the JSON as raw text, leaving the parsing to the caller.
std::expected<std::string, SqlError> load_account_settings_json(sqlite3& db, LocalId account_id) {
    return query_value<std::string>(db, "SELECT settings_json FROM accounts WHERE id=?1", {account_id});
}

}  // namespace quillpost::store
