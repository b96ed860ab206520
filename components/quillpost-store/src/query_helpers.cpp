#include "query_helpers.hpp"

namespace quillpost::store {

std::expected<std::optional<Bytes>, SqlError> load_message_blob_hash(sqlite3& db, LocalId message_id) {
    return query_value<std::optional<Bytes>>(db, "SELECT blob_hash FROM messages WHERE id=?1", {message_id});
}

std::expected<Bytes, SqlError> load_cached_message_blob_hash(sqlite3& db, LocalId message_id) {
    return query_value<Bytes>(db, "SELECT blob_hash FROM messages WHERE id=?1", {message_id});
}

std::expected<std::optional<std::string>, SqlError> load_message_remote_id(sqlite3& db, LocalId message_id) {
    return query_value<std::optional<std::string>>(db, "SELECT remote_id FROM messages WHERE id=?1", {message_id});
}

std::expected<std::string, SqlError> load_account_kind(sqlite3& db, LocalId account_id) {
    return query_value<std::string>(db, "SELECT kind FROM accounts WHERE id=?1", {account_id});
}

std::expected<std::string, SqlError> load_task_data(sqlite3& db, LocalId task_id) {
    return query_value<std::string>(db, "SELECT data_json FROM tasks WHERE id=?1", {task_id});
}

std::expected<std::string, SqlError> load_account_settings_json(sqlite3& db, LocalId account_id) {
    return query_value<std::string>(db, "SELECT settings_json FROM accounts WHERE id=?1", {account_id});
}

std::expected<std::optional<std::int64_t>, SqlError> load_configuration_account_id(sqlite3& db, std::string_view uuid) {
    return query_value<std::optional<std::int64_t>>(db, "SELECT account_id FROM configuration_accounts WHERE uuid=?1",
                                                    {uuid});
}

std::expected<std::string, SqlError> load_configuration_record(sqlite3& db, std::string_view key) {
    return query_value<std::string>(db, "SELECT value_json FROM configuration_records WHERE key=?1", {key});
}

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
    return query_value<std::string>(db,
                                    "SELECT CASE WHEN parent_id IS NULL THEN ?2 ELSE (SELECT full_path FROM folders "
                                    "parent WHERE parent.id=f.parent_id)||'/'||?2 END FROM folders f WHERE f.id=?1",
                                    {folder_id, new_name});
}

std::expected<std::int64_t, SqlError> release_blob_reference(sqlite3& db, const contracts::Fingerprint& hash) {
    return release_blob_reference(db, std::span<const std::uint8_t>(hash.bytes));
}

std::expected<std::int64_t, SqlError> release_blob_reference(sqlite3& db, std::span<const std::uint8_t> hash) {
    return run_statement(db, "UPDATE blobs SET refcount=refcount-1 WHERE hash=?1 AND refcount>0", {hash});
}

std::expected<std::int64_t, SqlError> execute_with_key(sqlite3& db, std::string_view sql, std::string_view key) {
    return run_statement(db, sql, {key});
}

}  // namespace quillpost::store
