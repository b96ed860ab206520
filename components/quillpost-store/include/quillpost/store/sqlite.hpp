#pragma once
// Owning handles of SQLite connections and statements. sqlite3.h stays out of this header: callers see the engine's
// types only by name.

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "quillpost/store/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quillpost::store {

struct ConnectionCloser {
    void operator()(sqlite3* db) const noexcept;
};
// An open connection. Closing waits for nothing: every statement of the store is finalized before its call returns.
using ConnectionHandle = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
    // A statement taken from its connection's cache goes back there, reset and unbound, instead of being finalized.
    bool recycle = false;
    void operator()(sqlite3_stmt* statement) const noexcept;  // resets, then finalizes or returns it to the cache
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Opens a connection the way every connection of the store is opened: read-write, created when missing, URI file
// names accepted, without SQLite's per-connection mutex (a connection is used by one thread at a time).
[[nodiscard]] std::expected<ConnectionHandle, SqlError> open_connection(const std::filesystem::path& file);

// Runs a batch of statements, discarding any rows they answer.
[[nodiscard]] std::expected<void, SqlError> execute_batch(sqlite3& db, std::string_view sql);

// The engine failure of the connection's last call that returned `code`.
SqlError connection_error(sqlite3& db, int code);

bool in_autocommit(sqlite3& db) noexcept;

}  // namespace quillpost::store
