#include "quillpost/store/sqlite.hpp"

#include "statement_cache.hpp"

#include <climits>
#include <string>

#include <sqlite3.h>
#include <sys/stat.h>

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

// The library's own file layer for Unix writes at most 128 KiB - 1 bytes a call: of a larger count it keeps the low 17
// bits, writes that much, then nothing of the rest (a multiple of 128 KiB), and answers the shortfall as a full disk
// (SQLITE_FULL). Its pages (64 KiB at most) and log frames never come near that, but a journal kept in memory goes to
// its file in one write of all it held, so without this layer every statement whose journal outgrows
// kStatementJournalInMemory inside a transaction fails with SQLITE_FULL, its changes undone. The journals that spill
// so (a statement's, and a temporary database's) are opened through a layer that hands the library's one a write of
// at most kLargestWrite at a time; every other file is the library's own, untouched.
constexpr int kLargestWrite = 64 * 1024;
constexpr int kSpilledJournals = SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TEMP_JOURNAL;

// A spilled journal: its methods here, the library's file after it in the same allocation.
struct SplitFile {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* real_file(sqlite3_file* file) noexcept {
    return reinterpret_cast<SplitFile*>(file)->real;
}

int split_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = real_file(file);
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (amount > 0) {
        const int piece = amount < kLargestWrite ? amount : kLargestWrite;
        if (const int rc = real->pMethods->xWrite(real, bytes, piece, offset); rc != SQLITE_OK) return rc;
        bytes += piece;
        offset += piece;
        amount -= piece;
    }
    return SQLITE_OK;
}

int split_close(sqlite3_file* file) {
    sqlite3_file* real = real_file(file);
    const int rc = real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
    file->pMethods = nullptr;
    return rc;
}

// Every other call goes to the library's file as it is. A journal shares no memory and is not mapped: the methods of
// the first version. (The sorter's temporary files, opened as such journals too, would be read rather than mapped on a
// connection that maps its files; the store's map none.)
const sqlite3_io_methods kSplitMethods = {
    .iVersion = 1,
    .xClose = split_close,
    .xRead = [](sqlite3_file* f, void* data, int amount,
                sqlite3_int64 offset) { return real_file(f)->pMethods->xRead(real_file(f), data, amount, offset); },
    .xWrite = split_write,
    .xTruncate = [](sqlite3_file* f,
                    sqlite3_int64 size) { return real_file(f)->pMethods->xTruncate(real_file(f), size); },
    .xSync = [](sqlite3_file* f, int flags) { return real_file(f)->pMethods->xSync(real_file(f), flags); },
    .xFileSize = [](sqlite3_file* f,
                    sqlite3_int64* size) { return real_file(f)->pMethods->xFileSize(real_file(f), size); },
    .xLock = [](sqlite3_file* f, int level) { return real_file(f)->pMethods->xLock(real_file(f), level); },
    .xUnlock = [](sqlite3_file* f, int level) { return real_file(f)->pMethods->xUnlock(real_file(f), level); },
    .xCheckReservedLock = [](sqlite3_file* f,
                             int* out) { return real_file(f)->pMethods->xCheckReservedLock(real_file(f), out); },
    .xFileControl = [](sqlite3_file* f, int op,
                       void* arg) { return real_file(f)->pMethods->xFileControl(real_file(f), op, arg); },
    .xSectorSize = [](sqlite3_file* f) { return real_file(f)->pMethods->xSectorSize(real_file(f)); },
    .xDeviceCharacteristics =
        [](sqlite3_file* f) { return real_file(f)->pMethods->xDeviceCharacteristics(real_file(f)); },
    .xShmMap = nullptr,
    .xShmLock = nullptr,
    .xShmBarrier = nullptr,
    .xShmUnmap = nullptr,
    .xFetch = nullptr,
    .xUnfetch = nullptr,
};

sqlite3_vfs* real_vfs(sqlite3_vfs* vfs) noexcept {
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

constexpr int kSplitFileHeader = static_cast<int>(sizeof(SplitFile));

// Whether something other than a regular file stands at `name`. The library's own layer opens a FIFO there without
// complaint and then waits in its first read for a writer that never comes; a folder or socket fails later with a
// misleading error; and it follows a link, dangling or not, making or changing a file elsewhere.
bool planted_at(const char* name) noexcept {
    struct stat info {};
    return name != nullptr && ::lstat(name, &info) == 0 && !S_ISREG(info.st_mode);
}

constexpr int kNamedFiles =
    SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_SUPER_JOURNAL;

int split_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    sqlite3_vfs* real = real_vfs(vfs);
    // Every database, journal and log the process opens by name comes through here, the agents' journal too.
    if ((flags & kNamedFiles) != 0 && planted_at(name)) return SQLITE_CANTOPEN;
    if ((flags & kSpilledJournals) == 0) return real->xOpen(real, name, file, flags, out_flags);
    auto* split = reinterpret_cast<SplitFile*>(file);
    split->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<unsigned char*>(file) + kSplitFileHeader);
    split->real->pMethods = nullptr;
    const int rc = real->xOpen(real, name, split->real, flags, out_flags);
    // A file whose opening set its methods is closed by the library even when the opening failed.
    file->pMethods = split->real->pMethods != nullptr ? &kSplitMethods : nullptr;
    return rc;
}

// The library's default file layer under the name below, with its files' room for the header before them.
sqlite3_vfs make_split_vfs(sqlite3_vfs& real) noexcept {
    sqlite3_vfs vfs{};
    vfs.iVersion = real.iVersion < 2 ? real.iVersion : 2;
    vfs.szOsFile = kSplitFileHeader + real.szOsFile;
    vfs.mxPathname = real.mxPathname;
    vfs.zName = "quillpost";
    vfs.pAppData = &real;
    vfs.xOpen = split_open;
    vfs.xDelete = [](sqlite3_vfs* v, const char* name, int sync) {
        return real_vfs(v)->xDelete(real_vfs(v), name, sync);
    };
    vfs.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
        return real_vfs(v)->xAccess(real_vfs(v), name, flags, out);
    };
    vfs.xFullPathname = [](sqlite3_vfs* v, const char* name, int size, char* out) {
        return real_vfs(v)->xFullPathname(real_vfs(v), name, size, out);
    };
    vfs.xDlOpen = [](sqlite3_vfs* v, const char* name) { return real_vfs(v)->xDlOpen(real_vfs(v), name); };
    vfs.xDlError = [](sqlite3_vfs* v, int size, char* out) { real_vfs(v)->xDlError(real_vfs(v), size, out); };
    vfs.xDlSym = [](sqlite3_vfs* v, void* handle, const char* symbol) {
        return real_vfs(v)->xDlSym(real_vfs(v), handle, symbol);
    };
    vfs.xDlClose = [](sqlite3_vfs* v, void* handle) { real_vfs(v)->xDlClose(real_vfs(v), handle); };
    vfs.xRandomness = [](sqlite3_vfs* v, int size, char* out) {
        return real_vfs(v)->xRandomness(real_vfs(v), size, out);
    };
    vfs.xSleep = [](sqlite3_vfs* v, int micros) { return real_vfs(v)->xSleep(real_vfs(v), micros); };
    vfs.xCurrentTime = [](sqlite3_vfs* v, double* out) { return real_vfs(v)->xCurrentTime(real_vfs(v), out); };
    vfs.xGetLastError = [](sqlite3_vfs* v, int size, char* out) {
        return real_vfs(v)->xGetLastError(real_vfs(v), size, out);
    };
    if (vfs.iVersion >= 2) {
        vfs.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* out) {
            return real_vfs(v)->xCurrentTimeInt64(real_vfs(v), out);
        };
    }
    return vfs;
}

// Made the default of the process, so that every connection the statement journal's size applies to writes its
// spilled journals through it; the library's own stays registered under its name.
bool register_split_vfs() noexcept {
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    if (real == nullptr) return false;
    static sqlite3_vfs split = make_split_vfs(*real);
    return sqlite3_vfs_register(&split, 1) == SQLITE_OK;
}

// Before the library's first initialisation, once per process: no memory statistics (kept on, as some builds of the
// library ship, they make every allocation of every connection take one process-wide lock, which concurrent readers
// queue on; nothing reads them), and statement journals of kStatementJournalInMemory, their spills written through
// the layer above. A process whose library another component initialised first keeps the library's own sizes.
bool configure_library() noexcept {
    static const bool configured =
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK &&
        sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalInMemory) == SQLITE_OK && register_split_vfs();
    return configured;
}

// At start-up, before main, so that also a program or test that opens a database of its own before the store's first
// connection gets the setting; open_connection asks again for a process that opens one during start-up.
[[maybe_unused]] const bool kLibraryConfigured = configure_library();

}  // namespace

std::expected<ConnectionHandle, SqlError> open_connection(const std::filesystem::path& file) {
    (void)configure_library();
    // Checked here too, for the error to name the file; the shared memory file is opened outside the file layer.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        auto name = file;
        name += suffix;
        if (planted_at(name.c_str())) {
            return std::unexpected(engine_error(SQLITE_CANTOPEN, SQLITE_CANTOPEN,
                                                name.string() + " is not a regular file (a link, FIFO, socket or "
                                                                "folder stands at its name)"));
        }
    }
    sqlite3* raw = nullptr;
    // Not SQLITE_OPEN_NOFOLLOW: it refuses a link anywhere in the path, and a data folder may well lie under one
    // (a home folder on another disk); a link at a file's own name was refused above.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    ConnectionHandle db(raw);
    if (rc != SQLITE_OK) {
        if (!db) return std::unexpected(engine_error(rc, rc, std::string(sqlite3_errstr(rc))));
        return std::unexpected(connection_error(*db, rc));
    }
    // A file this user may only read is opened for reading without a word, and every write to it fails later as
    // "attempt to write a readonly database": said here, with the file's name.
    if (sqlite3_db_readonly(db.get(), "main") == 1) {
        return std::unexpected(
            engine_error(SQLITE_READONLY, SQLITE_READONLY, file.string() + " may only be read, not written"));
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
