#pragma once
// Each connection keeps the statements it prepared for the store's one-shot queries, so that a statement run again
// is not parsed and planned again: on a batch of message bodies the parsing took as long as the work itself.

#include <string_view>

#include "quillpost/store/sqlite.hpp"

namespace quillpost::store::detail {

// A statement for `sql` on `db`: a kept one when the connection has it, else a new one that goes back to the cache
// when its handle ends. Null when nothing is kept for it; the caller then prepares one itself.
[[nodiscard]] StatementHandle take_cached_statement(sqlite3& db, std::string_view sql) noexcept;

// Marks a statement prepared from `sql` as one to keep once its handle ends.
[[nodiscard]] StatementHandle keep_when_done(StatementHandle statement, std::string_view sql) noexcept;

// Called with a reset statement whose handle ended; false when it is not kept (the caller finalizes it).
[[nodiscard]] bool return_cached_statement(sqlite3_stmt* statement) noexcept;

// Lets a newly opened connection keep statements.
void track_connection(sqlite3* db) noexcept;

// Finalizes what the connection kept; called just before it closes.
void forget_cached_statements(sqlite3* db) noexcept;

}  // namespace quillpost::store::detail
