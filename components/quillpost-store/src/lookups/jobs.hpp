#pragma once
// Whether an account has queued local operations or unfinished jobs, and of which kinds.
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

// Changes of the account's appointments still on their way to the server; a change the server refused is not one.
[[nodiscard]] std::expected<bool, SqlError> account_has_pending_calendar_ops(sqlite3& db,
                                                                             contracts::LocalId account_id);

// Whether a job that is neither done nor cancelled names the account as its source or its target, with the account
// identifier spelt as text or as a number.
[[nodiscard]] std::expected<bool, SqlError> account_has_unfinished_jobs(sqlite3& db, contracts::LocalId account_id);

// `stored_kind` is the kind as stored: the variant name as a JSON string, quotes included.
[[nodiscard]] std::expected<bool, SqlError> purge_op_is_queued(sqlite3& db, contracts::LocalId account_id,
                                                               std::string_view stored_kind,
                                                               contracts::LocalId root_folder_id);

[[nodiscard]] std::expected<bool, SqlError> account_has_pending_local_ops(sqlite3& db, contracts::LocalId account_id);

[[nodiscard]] std::expected<bool, SqlError> purge_op_target_is_current(sqlite3& db, contracts::LocalId folder_id,
                                                                       contracts::LocalId account_id,
                                                                       std::string_view remote_id, bool deletion,
                                                                       contracts::LocalId operation_id);

[[nodiscard]] std::expected<bool, SqlError> account_has_unfinished_local_ops(sqlite3& db,
                                                                             contracts::LocalId account_id);

[[nodiscard]] std::expected<bool, SqlError> account_has_unfinished_ops_of_kinds(sqlite3& db,
                                                                                contracts::LocalId account_id,
                                                                                std::string_view first_kind,
                                                                                std::string_view second_kind);

// The due-work statement of an account for run_exists_query: pending or in-flight operations, except a pending
// send whose not_before is still in the future.
std::string due_work_exists_statement();

}  // namespace quillpost::store
