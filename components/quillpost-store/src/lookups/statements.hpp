#pragma once
// Runners of the caller's own fixed statements, and the shared statement fragments.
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

[[nodiscard]] std::expected<bool, SqlError> run_exists_query(sqlite3& db, std::string_view sql, std::int64_t value);

[[nodiscard]] std::expected<std::uint32_t, SqlError> count_query_rows(sqlite3& db, std::string_view sql,
                                                                      SqlParams params);

[[nodiscard]] std::expected<std::int64_t, SqlError> run_count_query(sqlite3& db, std::string_view sql,
                                                                    std::int64_t first, std::int64_t second);

// Every "messages." becomes "m.", for the shared fragments placed under the alias m.
std::string alias_messages_columns(std::string_view text);

// Runs one of the caller's fixed statements whose only parameter ?1 is a key.
[[nodiscard]] std::expected<std::int64_t, SqlError> execute_with_key(sqlite3& db, std::string_view sql,
                                                                     std::string_view key);

}  // namespace quillpost::store
