#include "quillpost/store/sqlite.hpp"

#include "statement_cache.hpp"

#include <climits>
#include <string>

#include <sqlite3.h>

namespace quillpost::store {

void ConnectionCloser::operator()(sqlite3* db) const noexcept {
    detail::forget_cached_statements(db);
    sqlite3_close_v2(db);
}

void StatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_reset(statement);
    if (recycle && detail::return_cached_statement(statement)) return;
    sqlite3_finalize(statement);
}

SqlError connection_error(sqlite3& db, int code) {
    const char* message = sqlite3_errmsg(&db);
    return engine_error(code & 0xff, sqlite3_extended_errcode(&db),
                        message != nullptr ? std::optional<std::string>(message) : std::nullopt);
}

namespace {

// What a statement inside a transaction keeps in memory of the pages it changed, to undo itself alone, before that
// journal goes to a file: the library's 64 KiB is less than one stored message's statements change (its row, a dozen
// indexes, the totals), so each of them wrote its journal out. Larger statements still spill past this.
constexpr int kStatementJournalInMemory = 1 << 20;

// Before the library's first initialisation, once per process: no memory statistics (kept on, as some builds of the
// library ship, they make every allocation of every connection take one process-wide lock, which concurrent readers
// queue on; nothing reads them), and statement journals of kStatementJournalInMemory. A process whose library
// another component initialised first keeps the library's own.
bool configure_library() noexcept {
    static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK &&
                                   sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalInMemory) == SQLITE_OK;
    return configured;
}

// At start-up, before main, so that also a program or test that opens a database of its own before the store's first
// connection gets the setting; open_connection asks again for a process that opens one during start-up.
[[maybe_unused]] const bool kLibraryConfigured = configure_library();

}  // namespace

std::expected<ConnectionHandle, SqlError> open_connection(const std::filesystem::path& file) {
    (void)configure_library();
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    ConnectionHandle db(raw);
    if (rc != SQLITE_OK) {
        if (!db) return std::unexpected(engine_error(rc, rc, std::string(sqlite3_errstr(rc))));
        return std::unexpected(connection_error(*db, rc));
    }
    sqlite3_extended_result_codes(db.get(), 1);
    detail::track_connection(db.get());
    return db;
}

std::expected<void, SqlError> execute_batch(sqlite3& db, std::string_view sql) {
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(engine_error(SQLITE_TOOBIG, SQLITE_TOOBIG, std::string(sqlite3_errstr(SQLITE_TOOBIG))));
    }
    const std::string text(sql);
    const int rc = sqlite3_exec(&db, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(connection_error(db, rc));
    return {};
}

bool in_autocommit(sqlite3& db) noexcept {
    return sqlite3_get_autocommit(&db) != 0;
}

}  // namespace quillpost::store
