#pragma once
// Folder look-ups: server identities, the trash and drafts folders, paths and the checks of a purge.
// Every look-up runs one fixed statement on the caller's connection, inside the caller's transaction when there is
// one, and neither begins nor ends a transaction. A missing row is the NoRow failure, which each caller passes on,
// turns into absence (query_optional_row) or into its own refusal; SELECT EXISTS and count(*) always answer a row.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store {

struct TrashDestination {
    std::int64_t trash_id = 0;
    std::string full_path;  // the trash folder's path, "/", the folder's name
};

[[nodiscard]] std::expected<TrashDestination, SqlError> find_trash_destination(sqlite3& db,
                                                                               contracts::LocalId folder_id,
                                                                               contracts::LocalId account_id);

struct ServerFolderState {
    std::int64_t account_id = 0;
    std::string remote_id;
    std::optional<std::string> sync_token;
};

[[nodiscard]] std::expected<ServerFolderState, SqlError> load_server_folder_state(sqlite3& db,
                                                                                  contracts::LocalId folder_id);

// `delete_root`: true to delete the folder itself (a real folder without a role), false to empty Deleted Items.
[[nodiscard]] std::expected<bool, SqlError> folder_is_purge_target(sqlite3& db, contracts::LocalId folder_id,
                                                                   contracts::LocalId account_id, bool delete_root);

[[nodiscard]] std::expected<bool, SqlError> folder_is_under_trash(sqlite3& db, contracts::LocalId folder_id,
                                                                  contracts::LocalId account_id);

[[nodiscard]] std::expected<bool, SqlError> trash_folder_available(sqlite3& db, contracts::LocalId account_id);

// Reads the temporary table purge_tree that the caller filled on the same connection.
[[nodiscard]] std::expected<bool, SqlError> purge_tree_has_blocked_folder(sqlite3& db,
                                                                          contracts::LocalId root_folder_id);

[[nodiscard]] std::expected<bool, SqlError> folder_is_remote_drafts(sqlite3& db, contracts::LocalId folder_id,
                                                                    contracts::LocalId account_id,
                                                                    std::string_view remote_id);

[[nodiscard]] std::expected<std::int64_t, SqlError> find_sent_folder_id(sqlite3& db, contracts::LocalId account_id);

[[nodiscard]] std::expected<std::int64_t, SqlError> find_folder_id_by_remote_id(sqlite3& db,
                                                                                contracts::LocalId account_id,
                                                                                std::string_view remote_id);

[[nodiscard]] std::expected<std::int64_t, SqlError> find_other_folder_with_path(sqlite3& db,
                                                                                contracts::LocalId account_id,
                                                                                std::string_view full_path,
                                                                                contracts::LocalId folder_id);

[[nodiscard]] std::expected<std::string, SqlError> load_drafts_folder_remote_id(sqlite3& db,
                                                                                contracts::LocalId folder_id,
                                                                                contracts::LocalId account_id);

[[nodiscard]] std::expected<std::string, SqlError> load_server_drafts_folder_remote_id(sqlite3& db,
                                                                                       contracts::LocalId folder_id,
                                                                                       contracts::LocalId account_id);

// The full path a folder gets when renamed to `new_name`: the name alone at the top, else below its parent's path.
[[nodiscard]] std::expected<std::string, SqlError> compute_renamed_folder_path(sqlite3& db,
                                                                               contracts::LocalId folder_id,
                                                                               std::string_view new_name);

}  // namespace quillpost::store
