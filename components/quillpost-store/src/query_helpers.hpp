#pragma once
// The point reads and single statements that several store modules share. Each takes the connection its caller
// holds and neither begins nor ends a transaction; a missing row is the NoRow failure, which the callers pass on
// or turn into absence with query_optional_row, as each caller decides.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store {

using contracts::LocalId;

// The content address of a message's stored body, absent while the body is not stored.
std::expected<std::optional<Bytes>, SqlError> load_message_blob_hash(sqlite3& db, LocalId message_id);
// The same column for a message whose body is known to be stored: NULL is a ColumnType failure.
std::expected<Bytes, SqlError> load_cached_message_blob_hash(sqlite3& db, LocalId message_id);
std::expected<std::optional<std::string>, SqlError> load_message_remote_id(sqlite3& db, LocalId message_id);
// The stored kind value of an account ("imap", "ews", "local", ...).
std::expected<std::string, SqlError> load_account_kind(sqlite3& db, LocalId account_id);
std::expected<std::string, SqlError> load_task_data(sqlite3& db, LocalId task_id);
std::expected<std::string, SqlError> load_account_settings_json(sqlite3& db, LocalId account_id);
// The local account of a shared-configuration account; NULL once that account is gone.
std::expected<std::optional<std::int64_t>, SqlError> load_configuration_account_id(sqlite3& db, std::string_view uuid);
std::expected<std::string, SqlError> load_configuration_record(sqlite3& db, std::string_view key);
std::expected<std::string, SqlError> load_drafts_folder_remote_id(sqlite3& db, LocalId folder_id, LocalId account_id);
std::expected<std::string, SqlError> load_server_drafts_folder_remote_id(sqlite3& db, LocalId folder_id,
                                                                         LocalId account_id);
// The full path a folder gets when renamed to `new_name`: the name alone at the top, else below its parent's path.
std::expected<std::string, SqlError> compute_renamed_folder_path(sqlite3& db, LocalId folder_id,
                                                                 std::string_view new_name);
// Gives back one reference on a blob; a count already at 0 stays 0. The number of changed rows, 0 or 1.
std::expected<std::int64_t, SqlError> release_blob_reference(sqlite3& db, const contracts::Fingerprint& hash);
std::expected<std::int64_t, SqlError> release_blob_reference(sqlite3& db, std::span<const std::uint8_t> hash);
// Runs one of the caller's fixed statements whose only parameter ?1 is a key.
std::expected<std::int64_t, SqlError> execute_with_key(sqlite3& db, std::string_view sql, std::string_view key);

}  // namespace quillpost::store
