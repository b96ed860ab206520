#pragma once
// The shared existence checks, counts, single values and identifier lookups of the store modules: one fixed
// statement each, column 0 of the first row. Statements of the SELECT EXISTS and count(*) forms always answer a row.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store {

using contracts::LocalId;

// `delete_root`: true to delete the folder itself (a real folder without a role), false to empty Deleted Items.
std::expected<bool, SqlError> folder_is_purge_target(sqlite3& db, LocalId folder_id, LocalId account_id,
                                                     bool delete_root);
std::expected<bool, SqlError> folder_is_under_trash(sqlite3& db, LocalId folder_id, LocalId account_id);
std::expected<bool, SqlError> trash_folder_available(sqlite3& db, LocalId account_id);
std::expected<bool, SqlError> account_has_unfinished_jobs(sqlite3& db, LocalId account_id);
// `stored_kind` is the kind as stored: the variant name as a JSON string, quotes included.
std::expected<bool, SqlError> purge_op_is_queued(sqlite3& db, LocalId account_id, std::string_view stored_kind,
                                                 LocalId root_folder_id);
// Reads the temporary table purge_tree that the caller filled on the same connection.
std::expected<bool, SqlError> purge_tree_has_blocked_folder(sqlite3& db, LocalId root_folder_id);
std::expected<bool, SqlError> account_has_pending_local_ops(sqlite3& db, LocalId account_id);
std::expected<bool, SqlError> purge_op_target_is_current(sqlite3& db, LocalId folder_id, LocalId account_id,
                                                         std::string_view remote_id, bool deletion,
                                                         LocalId operation_id);
std::expected<bool, SqlError> account_has_unfinished_local_ops(sqlite3& db, LocalId account_id);
std::expected<bool, SqlError> account_has_unprefixed_folder_ids(sqlite3& db, LocalId account_id);
std::expected<bool, SqlError> account_has_unfinished_ops_of_kinds(sqlite3& db, LocalId account_id,
                                                                  std::string_view first_kind,
                                                                  std::string_view second_kind);
std::expected<bool, SqlError> account_mail_is_empty(sqlite3& db, LocalId account_id);
std::expected<bool, SqlError> account_is_ews(sqlite3& db, LocalId account_id);
std::expected<bool, SqlError> message_is_discarded(sqlite3& db, LocalId message_id);
std::expected<bool, SqlError> remote_id_in_use(sqlite3& db, LocalId account_id, std::string_view remote_id,
                                               LocalId message_id);
std::expected<bool, SqlError> folder_is_remote_drafts(sqlite3& db, LocalId folder_id, LocalId account_id,
                                                      std::string_view remote_id);
std::expected<bool, SqlError> account_has_identity_email(sqlite3& db, LocalId account_id, std::string_view email);
std::expected<bool, SqlError> account_can_submit_for_owner(sqlite3& db, LocalId account_id, std::string_view owner);
std::expected<bool, SqlError> verified_move_item_is_active(sqlite3& db, LocalId job_id, std::uint32_t seq,
                                                           LocalId message_id, std::string_view stored_move_kind);
std::expected<bool, SqlError> event_series_is_split(sqlite3& db, LocalId event_id);
std::expected<bool, SqlError> event_uid_exists(sqlite3& db, LocalId calendar_id, std::string_view uid);
std::expected<bool, SqlError> gmail_account_matches_email(sqlite3& db, LocalId account_id, std::string_view email);
std::expected<bool, SqlError> profile_id_exists(sqlite3& db, LocalId profile_id);

std::expected<std::int64_t, SqlError> count_account_profiles(sqlite3& db);
std::expected<std::uint16_t, SqlError> count_assistant_sends_today(sqlite3& db);
std::expected<std::uint16_t, SqlError> load_mobile_mail_days(sqlite3& db, LocalId account_id);

std::expected<std::int64_t, SqlError> find_local_account_id(sqlite3& db);
std::expected<std::int64_t, SqlError> find_sent_folder_id(sqlite3& db, LocalId account_id);
std::expected<std::int64_t, SqlError> probe_account_profile(sqlite3& db, LocalId profile_id);
std::expected<std::int64_t, SqlError> find_calendar_id_by_remote_id(sqlite3& db, LocalId account_id,
                                                                    std::string_view remote_id);
std::expected<std::int64_t, SqlError> find_folder_id_by_remote_id(sqlite3& db, LocalId account_id,
                                                                  std::string_view remote_id);
std::expected<std::int64_t, SqlError> find_thread_id_by_remote_id(sqlite3& db, LocalId account_id,
                                                                  std::string_view remote_thread_id);
std::expected<std::int64_t, SqlError> find_message_id_by_remote_id(sqlite3& db, LocalId account_id,
                                                                   std::string_view remote_id);
std::expected<std::int64_t, SqlError> find_other_folder_with_path(sqlite3& db, LocalId account_id,
                                                                  std::string_view full_path, LocalId folder_id);

// Statements supplied by the caller.
std::expected<bool, SqlError> run_exists_query(sqlite3& db, std::string_view sql, std::int64_t value);
std::expected<std::uint32_t, SqlError> count_query_rows(sqlite3& db, std::string_view sql, SqlParams params);
std::expected<std::int64_t, SqlError> run_count_query(sqlite3& db, std::string_view sql, std::int64_t first,
                                                      std::int64_t second);

// The due-work statement of an account for run_exists_query: pending or in-flight operations, except a pending
// send whose not_before is still in the future.
std::string due_work_exists_statement();

// Every "messages." becomes "m.", for the shared fragments placed under the alias m.
std::string alias_messages_columns(std::string_view text);

}  // namespace quillpost::store
