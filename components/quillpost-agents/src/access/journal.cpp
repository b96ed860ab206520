#include "quillpost/agents/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>

#include <sqlite3.h>

#include "access/grant_calls.hpp"
#include "quillpost/agents/files.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::agents {

namespace {

using contracts::CoreError;
using contracts::JsonValue;

constexpr std::string_view kSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;\n"
    "    CREATE TABLE IF NOT EXISTS grants(id TEXT PRIMARY KEY,token_hash TEXT NOT NULL,body TEXT NOT NULL);\n"
    "    CREATE TABLE IF NOT EXISTS receipts(grant_id TEXT NOT NULL,request_id TEXT NOT NULL,digest TEXT NOT "
    "NULL,result TEXT,error TEXT,PRIMARY KEY(grant_id,request_id));\n"
    "    CREATE TABLE IF NOT EXISTS approvals(id TEXT PRIMARY KEY,grant_id TEXT NOT NULL,body TEXT NOT NULL);\n"
    "    CREATE TABLE IF NOT EXISTS submissions(grant_id TEXT NOT NULL,request_id TEXT NOT NULL,day TEXT NOT "
    "NULL,draft_id TEXT NOT NULL,policy_hash TEXT NOT NULL,PRIMARY KEY(grant_id,request_id));\n"
    "    CREATE TABLE IF NOT EXISTS audit(id INTEGER PRIMARY KEY AUTOINCREMENT,grant_id TEXT NOT NULL,body TEXT NOT "
    "NULL,lasting INTEGER NOT NULL DEFAULT 1,kind TEXT NOT NULL DEFAULT 'write');\n"
    "    PRAGMA user_version=1;";

constexpr std::string_view kInvalidateApprovals =
    "UPDATE approvals SET body=json_remove(json_set(body,'$.status','invalidated'),'$.text','$.html','$.to','$.cc',"
    "'$.bcc','$.attachments') WHERE grant_id=?1 AND json_extract(body,'$.status')='pending'";

std::unexpected<CoreError> journal_failure() {
    return std::unexpected(journal_unavailable_error());
}
std::unexpected<CoreError> journal_failure(sqlite3& db) {
    return std::unexpected(journal_error_of(db));
}

// "BEGIN IMMEDIATE", the work, "COMMIT"; a failure, or a connection still inside a transaction afterwards, rolls
// back (a failing rollback is ignored) and is the journal error, or the busy error when another program kept the
// file locked past the busy timeout. The transaction takes the write lock at its start, where the busy timeout
// waits for another program's writer or checkpoint; a deferred one that read first would be refused at its first
// write at once, the wait being no use to a reader whose snapshot may be stale.
template <class Work>
[[nodiscard]] std::expected<void, CoreError> in_transaction(sqlite3& db, Work&& work) {
    if (!store::execute_batch(db, "BEGIN IMMEDIATE")) return journal_failure(db);
    const bool done = work() && store::execute_batch(db, "COMMIT").has_value() && store::in_autocommit(db);
    if (!done) {
        const CoreError error = journal_error_of(db);
        if (!store::in_autocommit(db)) (void)store::execute_batch(db, "ROLLBACK");
        return std::unexpected(error);
    }
    return {};
}

// The journal and the files SQLite keeps beside it: its log, its shared-memory index and a rollback journal.
constexpr std::array<std::string_view, 4> kJournalFileSuffixes{"", "-wal", "-shm", "-journal"};

// Creates the file owner-only and exclusively when it is missing, so that no moment exists in which SQLite's own
// creation mode applies; an existing file is left to the checks after opening.
[[nodiscard]] bool create_owner_only(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == EEXIST;
}

// A journal written before audit entries had shares gets the column, its read entries (no request id, a tool
// name rather than a grant action) marked as such. The version stays: a program of that time still reads and
// writes the table, its rows taking the lasting default.
[[nodiscard]] bool add_audit_share(sqlite3& db) {
    auto present = store::query_value<std::int64_t>(
        db, "SELECT count(*) FROM pragma_table_info('audit') WHERE name='lasting'", {});
    if (!present) return false;
    if (*present != 0) return true;
    return store::execute_batch(db,
                                "BEGIN IMMEDIATE; ALTER TABLE audit ADD COLUMN lasting INTEGER NOT NULL DEFAULT 1; "
                                "UPDATE audit SET lasting=0 WHERE json_extract(body,'$.request_id') IS NULL AND "
                                "instr(json_extract(body,'$.tool'),'.')=0; COMMIT;")
        .has_value();
}

// A journal written before each agent had shares of its own gets the kind of each entry: the owner's grant actions
// and reviews (never a refused call's, which counted as a read), reads with the refused calls, sends, and the other
// writes; then the index the pruning of one share and the filtered listings walk.
[[nodiscard]] bool add_audit_kind(sqlite3& db) {
    auto present =
        store::query_value<std::int64_t>(db, "SELECT count(*) FROM pragma_table_info('audit') WHERE name='kind'", {});
    if (!present) return false;
    if (*present == 0 &&
        !store::execute_batch(
            db, "BEGIN IMMEDIATE; ALTER TABLE audit ADD COLUMN kind TEXT NOT NULL DEFAULT 'write'; "
                "UPDATE audit SET kind=CASE WHEN lasting=0 THEN 'read' WHEN json_extract(body,'$.tool') IN "
                "('grant.create','grant.update','grant.rotate','grant.revoke','grant.delete','grant.connection',"
                "'send.review') THEN 'owner' WHEN json_extract(body,'$.tool')='mail_send' THEN 'send' ELSE 'write' "
                "END; COMMIT;")) {
        return false;
    }
    return store::execute_batch(db, "CREATE INDEX IF NOT EXISTS audit_share ON audit(kind,grant_id,id)").has_value();
}

// The owner's share spans every grant, so its oldest rows are found in id order only through an index of kind and
// id; a listing of one grant's entries walks the grant's in id order. Without them each prune of the owner's share
// and each such listing sorted every row of the share or of the table.
[[nodiscard]] bool add_audit_orders(sqlite3& db) {
    return store::execute_batch(db,
                                "CREATE INDEX IF NOT EXISTS audit_kind_order ON audit(kind,id); "
                                "CREATE INDEX IF NOT EXISTS audit_grant_order ON audit(grant_id,id);")
        .has_value();
}

// A journal whose shares are not counted yet gets the count of each share's rows (the owner's under no grant), taken
// from the rows as they stand, and the triggers that keep the counts exact through every insert, deletion and change of
// a row's share, whichever program writes the table: the version stays, and an older program's entries and its
// pruning go through the same triggers. Where the triggers are gone (the table was made anew) the counts are taken
// afresh. An append then finds whether its share is over its limit without walking the share's rows.
[[nodiscard]] bool add_audit_counts(sqlite3& db) {
    auto present = store::query_value<std::int64_t>(
        db,
        "SELECT count(*) FROM sqlite_master WHERE type='trigger' AND tbl_name='audit' AND name IN "
        "('audit_counted','audit_uncounted','audit_recounted')",
        {});
    if (!present) return false;
    if (*present == 3) return true;
    return store::execute_batch(
               db,
               "BEGIN IMMEDIATE; DROP TRIGGER IF EXISTS audit_counted; DROP TRIGGER IF EXISTS audit_uncounted; "
               "DROP TRIGGER IF EXISTS audit_recounted; CREATE TABLE IF NOT EXISTS audit_counts(kind TEXT NOT NULL,"
               "grant_id TEXT NOT NULL,rows INTEGER NOT NULL,PRIMARY KEY(kind,grant_id)) WITHOUT ROWID; "
               "DELETE FROM audit_counts; INSERT INTO audit_counts(kind,grant_id,rows) SELECT kind,CASE kind WHEN "
               "'owner' THEN '' ELSE grant_id END,count(*) FROM audit GROUP BY 1,2; "
               "CREATE TRIGGER audit_counted AFTER INSERT ON audit BEGIN INSERT INTO audit_counts(kind,grant_id,rows) "
               "VALUES(new.kind,CASE new.kind WHEN 'owner' THEN '' ELSE new.grant_id END,1) ON CONFLICT(kind,grant_id) "
               "DO UPDATE SET rows=rows+1; END; "
               "CREATE TRIGGER audit_uncounted AFTER DELETE ON audit BEGIN UPDATE audit_counts SET rows=rows-1 WHERE "
               "kind=old.kind AND grant_id=CASE old.kind WHEN 'owner' THEN '' ELSE old.grant_id END; END; "
               "CREATE TRIGGER audit_recounted AFTER UPDATE OF kind,grant_id ON audit BEGIN UPDATE audit_counts SET "
               "rows=rows-1 WHERE kind=old.kind AND grant_id=CASE old.kind WHEN 'owner' THEN '' ELSE old.grant_id "
               "END; INSERT INTO audit_counts(kind,grant_id,rows) VALUES(new.kind,CASE new.kind WHEN 'owner' THEN '' "
               "ELSE new.grant_id END,1) ON CONFLICT(kind,grant_id) DO UPDATE SET rows=rows+1; END; COMMIT;")
        .has_value();
}

// The journal's free pages can go back to the file system a few at a time (`compact_agent_journal`) only in SQLite's
// incremental vacuum mode. A new journal is made in it; one made before is rebuilt in it once, at an opening where the
// rows it holds are few enough for a rebuild to take a moment (a large one is rebuilt at a later start, once its upkeep
// pruned it): a rebuild rewrites every page in one statement, which nothing else may wait on for long.
constexpr std::int64_t kIncrementalVacuum = 2;
constexpr std::int64_t kRebuiltAtOpeningAtMost = 32LL * 1024 * 1024;

[[nodiscard]] bool allow_compaction(sqlite3& db) {
    auto mode = store::query_value<std::int64_t>(db, "PRAGMA auto_vacuum", {});
    auto pages = store::query_value<std::int64_t>(db, "PRAGMA page_count", {});
    auto free_pages = store::query_value<std::int64_t>(db, "PRAGMA freelist_count", {});
    auto page_size = store::query_value<std::int64_t>(db, "PRAGMA page_size", {});
    if (!mode || !pages || !free_pages || !page_size) return false;
    if (*mode == kIncrementalVacuum) return true;
    // A file with no table yet takes the mode as it is made.
    if (*pages == 0) return store::execute_batch(db, "PRAGMA auto_vacuum=INCREMENTAL").has_value();
    if ((*pages - *free_pages) > kRebuiltAtOpeningAtMost / std::max<std::int64_t>(*page_size, 512)) return true;
    return store::execute_batch(db, "PRAGMA auto_vacuum=INCREMENTAL; VACUUM").has_value();
}

// At most this many free pages go back to the file system in one step of `compact_agent_journal`: a MiB of the
// journal's 4 KiB pages moved and cut off, a few milliseconds under the journal's lock.
constexpr std::int64_t kPagesReturnedAtOnce = 256;

// At most this many receipts of a revoked grant go in one step of its deletion: some hundreds of KiB of stored answers
// at the sizes the tools write, a few milliseconds.
constexpr std::int64_t kReceiptsDeletedAtOnce = 32;

// At most this many rows of a share go in one statement: each of their table and index pages at most once in its undo
// journal, well within the megabyte the library keeps in memory.
constexpr std::int64_t kAuditRowsPrunedAtOnce = 32;
// An entry prunes at most this many batches of its share, a turn of `prune_agent_audit` this many of one share: each
// holds the journal's lock and the thread running it for a few milliseconds, whatever the share's size.
constexpr std::int64_t kAuditBatchesPerAppend = 4;
constexpr std::int64_t kAuditBatchesPerTurn = 8;

constexpr std::array<std::string_view, 5> kAuditKindNames{"owner", "read", "write", "send", "unknown"};

// The connection's commits without their own flush while it lives, the connection's level again after; a connection
// that flushes less already is left as it is.
class RelaxedSync {
  public:
    explicit RelaxedSync(sqlite3& db) : db_(db) {
        auto level = store::query_value<std::int64_t>(db, "PRAGMA synchronous", {});
        // Where the level cannot be read or set, the commit is simply flushed as the connection's others are.
        if (!level || *level <= kNormal) return;
        if (store::execute_batch(db, "PRAGMA synchronous=NORMAL")) restore_ = *level;
    }
    // The pragma does no I/O: it fails only where the connection can prepare no statement at all, when no receipt
    // can be committed either.
    ~RelaxedSync() {
        if (restore_) (void)store::execute_batch(db_, "PRAGMA synchronous=" + std::to_string(*restore_));
    }
    RelaxedSync(const RelaxedSync&) = delete;
    RelaxedSync& operator=(const RelaxedSync&) = delete;

  private:
    static constexpr std::int64_t kNormal = 1;
    sqlite3& db_;
    std::optional<std::int64_t> restore_;
};

// Deletes up to one batch of the share's oldest rows past its count, walked in id order through the share's index
// (the owner's spans every grant: kind and id; an agent's: kind, grant and id); answers how many went.
[[nodiscard]] std::expected<std::int64_t, store::SqlError> prune_share_batch(sqlite3& db, AuditKind kind,
                                                                           const std::string& grant_id) {
    if (kind == AuditKind::Owner) {
        return store::run_statement(db,
                                    "DELETE FROM audit WHERE id IN (SELECT id FROM audit WHERE kind='owner' ORDER BY id "
                                    "LIMIT coalesce((SELECT max(min(rows-?1,?2),0) FROM audit_counts WHERE "
                                    "kind='owner' AND grant_id=''),0))",
                                    {kAuditRowsKept, kAuditRowsPrunedAtOnce});
    }
    return store::run_statement(db,
                                "DELETE FROM audit WHERE id IN (SELECT id FROM audit WHERE kind=?1 AND grant_id=?2 "
                                "ORDER BY id LIMIT coalesce((SELECT max(min(rows-?3,?4),0) FROM audit_counts WHERE "
                                "kind=?1 AND grant_id=?2),0))",
                                {audit_kind_name(kind), grant_id, kAuditRowsKept, kAuditRowsPrunedAtOnce});
}

}  // namespace

std::string_view audit_kind_name(AuditKind kind) noexcept {
    return kAuditKindNames[static_cast<std::size_t>(kind)];
}

std::optional<AuditKind> audit_kind_named(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kAuditKindNames.size(); ++i) {
        if (kAuditKindNames[i] == name) return static_cast<AuditKind>(i);
    }
    return std::nullopt;
}

CoreError journal_unavailable_error() {
    return contracts::protocol_core_error(texts::kJournalUnavailable);
}

CoreError journal_busy_error() {
    return CoreError{"Busy", texts::kJournalBusy, true};
}

bool is_journal_busy(const CoreError& error) noexcept {
    return error == journal_busy_error();
}

CoreError journal_error_of(sqlite3& db) {
    return (sqlite3_errcode(&db) & 0xFF) == SQLITE_BUSY ? journal_busy_error() : journal_unavailable_error();
}

std::shared_ptr<AgentJournal> AgentJournal::create(store::ConnectionHandle connection) {
    return std::shared_ptr<AgentJournal>(new AgentJournal(std::move(connection)));
}

AgentJournal::AgentJournal(store::ConnectionHandle connection)
    : connection_(std::move(connection)),
      lock_(contracts::runtime::FairSemaphore::create(1)),
      calls_(GrantCalls::create()) {}

AgentJournal::~AgentJournal() = default;

void AgentJournal::interrupt() noexcept {
    stopping_.store(true);
    sqlite3_interrupt(connection_.get());
}

std::expected<store::ConnectionHandle, CoreError> open_agent_journal(const std::filesystem::path& agent_directory) {
    if (!refuse_agent_directory_link(agent_directory)) return journal_failure();
    const auto path = agent_directory / kJournalFileName;
    // Every file of the journal is checked and made owner-only before SQLite opens any, and by name alone: the files
    // it makes later take the journal's mode, and a descriptor of ours on one of them, once closed, would drop every
    // lock SQLite holds on it, after which another program's reader rebuilds the index under this one's mapping.
    for (const std::string_view suffix : kJournalFileSuffixes) {
        const auto file = path.string() + std::string(suffix);
        struct stat status {};
        if (::lstat(file.c_str(), &status) != 0) {
            if (errno == ENOENT) continue;
            return journal_failure();
        }
        if (!refuse_agent_file_link(file)) return journal_failure();
    }
    if (!create_owner_only(path)) return journal_failure();

    auto opened = store::open_connection(path);
    if (!opened) return journal_failure();
    store::ConnectionHandle db = std::move(*opened);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return journal_failure();
    if (sqlite3_busy_timeout(db.get(), 5000) != 0) return journal_failure();
    auto version = store::query_value<std::int64_t>(*db, "PRAGMA user_version", {});
    if (!version) return journal_failure();
    const auto as_unsigned = static_cast<std::uint32_t>(static_cast<std::int32_t>(*version));
    if (as_unsigned >= 2) return journal_failure();
    if (!allow_compaction(*db)) return journal_failure();
    if (!store::execute_batch(*db, kSchema)) return journal_failure();
    if (!add_audit_share(*db) || !add_audit_kind(*db) || !add_audit_counts(*db) || !add_audit_orders(*db)) {
        return journal_failure();
    }
    return db;
}

JournalOpenFailure diagnose_agent_journal(const std::filesystem::path& agent_directory) {
    const auto mine = [](const struct stat& status) { return status.st_uid == ::geteuid(); };
    const auto full = [](const std::filesystem::path& folder) {
        struct statvfs space {};
        return ::statvfs(folder.c_str(), &space) == 0 && space.f_bavail == 0;
    };
    struct stat folder {};
    if (::lstat(agent_directory.c_str(), &folder) != 0) {
        if (errno == ENOSPC || full(agent_directory.parent_path())) return {JournalOpenCause::DiskFull, agent_directory};
        return {JournalOpenCause::NotYours, agent_directory};
    }
    if (!S_ISDIR(folder.st_mode)) return {JournalOpenCause::WrongKind, agent_directory};
    if (!mine(folder) || ::access(agent_directory.c_str(), R_OK | W_OK | X_OK) != 0) {
        return {JournalOpenCause::NotYours, agent_directory};
    }
    const auto path = agent_directory / kJournalFileName;
    for (const std::string_view suffix : kJournalFileSuffixes) {
        const std::filesystem::path file = path.string() + std::string(suffix);
        struct stat status {};
        if (::lstat(file.c_str(), &status) != 0) {
            if (errno == ENOENT) continue;
            return {JournalOpenCause::NotYours, file};
        }
        if (!S_ISREG(status.st_mode)) return {JournalOpenCause::WrongKind, file};
        if (!mine(status) || ::access(file.c_str(), R_OK | W_OK) != 0) return {JournalOpenCause::NotYours, file};
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return {full(agent_directory) ? JournalOpenCause::DiskFull : JournalOpenCause::Other, path};
    }
    // What the file holds, read without changing it (no log or shared memory made beside it).
    sqlite3* raw = nullptr;
    const std::string uri = "file:" + path.string() + "?mode=ro&immutable=1";
    const int opened = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    if (opened != SQLITE_OK) return {JournalOpenCause::Other, path};
    auto version = store::query_value<std::int64_t>(*db, "PRAGMA user_version", {});
    const bool readable = version && store::query_value<std::int64_t>(*db, "SELECT count(*) FROM sqlite_schema", {});
    if (!readable) {
        const int code = sqlite3_errcode(db.get()) & 0xFF;
        if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) return {JournalOpenCause::Damaged, path};
        return {JournalOpenCause::Other, path};
    }
    if (static_cast<std::uint32_t>(static_cast<std::int32_t>(*version)) >= 2) return {JournalOpenCause::LaterVersion, path};
    if (full(agent_directory)) return {JournalOpenCause::DiskFull, path};
    return {JournalOpenCause::Other, path};
}

std::string_view journal_open_cause_name(JournalOpenCause cause) noexcept {
    switch (cause) {
        case JournalOpenCause::WrongKind:
            return "wrong-kind";
        case JournalOpenCause::NotYours:
            return "not-yours";
        case JournalOpenCause::DiskFull:
            return "disk-full";
        case JournalOpenCause::LaterVersion:
            return "later-version";
        case JournalOpenCause::Damaged:
            return "damaged";
        case JournalOpenCause::Other:
            break;
    }
    return "other";
}

std::expected<void, CoreError> save_grant_row(sqlite3& db, const Grant& grant,
                                              std::optional<std::string_view> token_hash) {
    const std::string body = encode_grant(grant);
    auto ran = token_hash ? store::run_statement(db, "INSERT INTO grants VALUES(?1,?2,?3)", {grant.id, *token_hash, body})
                          : store::run_statement(db, "UPDATE grants SET body=?2 WHERE id=?1", {grant.id, body});
    if (!ran) return journal_failure();
    return {};
}

std::expected<std::string, CoreError> load_grant_token_hash(sqlite3& db, std::string_view grant_id) {
    auto hash = store::query_value<std::string>(db, "SELECT token_hash FROM grants WHERE id=?1", {grant_id});
    if (!hash) return journal_failure();
    return std::move(*hash);
}

std::expected<Grant, CoreError> match_grant_token(sqlite3& db, std::string_view token) {
    if (!is_hex_key(token)) return std::unexpected(agent_forbidden_error());
    const std::string presented = sha256_hex(token);
    std::optional<Grant> matched;
    bool unreadable = false;
    auto rows = store::query_rows(db, "SELECT token_hash,body FROM grants", {}, [&](const store::Row& row)
                                      -> std::expected<bool, store::SqlError> {
        auto stored = row.get<std::string>(0);
        if (!stored) return std::unexpected(std::move(stored.error()));
        // Every row is compared, and in full: the time taken tells nothing about which hash came close.
        if (!equal_in_constant_time(*stored, presented)) return false;
        auto body = row.get<std::string>(1);
        if (!body) return std::unexpected(std::move(body.error()));
        auto grant = decode_grant(*body);
        if (!grant) {
            unreadable = true;
            return false;
        }
        matched = std::move(*grant);
        return true;
    });
    if (!rows || unreadable) return journal_failure();
    if (!matched || matched->revoked) return std::unexpected(agent_forbidden_error());
    return std::move(*matched);
}

std::expected<void, CoreError> rotate_grant_token(sqlite3& db, const Grant& grant, std::string_view token_hash) {
    const std::string body = encode_grant(grant);
    return in_transaction(db, [&] {
        return store::run_statement(db, "UPDATE grants SET token_hash=?2,body=?3 WHERE id=?1",
                                    {grant.id, token_hash, body})
                   .has_value() &&
               store::run_statement(db, kInvalidateApprovals, {grant.id}).has_value();
    });
}

std::expected<void, CoreError> update_grant_row(sqlite3& db, const Grant& grant) {
    const std::string body = encode_grant(grant);
    return in_transaction(db, [&] {
        return store::run_statement(db, "UPDATE grants SET body=?2 WHERE id=?1", {grant.id, body}).has_value() &&
               store::run_statement(db, kInvalidateApprovals, {grant.id}).has_value();
    });
}

std::expected<std::vector<Grant>, CoreError> list_grants(sqlite3& db) {
    auto rows = store::query_rows(db, "SELECT body FROM grants ORDER BY rowid", {},
                                  [](const store::Row& row) { return row.get<std::string>(0); });
    if (!rows) return journal_failure();
    std::vector<Grant> grants;
    grants.reserve(rows->size());
    for (const auto& body : *rows) {
        auto grant = decode_grant(body);
        if (!grant) return journal_failure();
        grants.push_back(std::move(*grant));
    }
    return grants;
}

// The one row of the id, its body's id checked too: a lookup that reads no other grant, however many the journal holds.
std::expected<Grant, CoreError> find_grant(sqlite3& db, std::string_view grant_id) {
    auto row = store::query_optional_row(store::query_first_row(
        db, "SELECT body FROM grants WHERE id=?1", {grant_id},
        [](const store::Row& row) { return row.get<std::string>(0); }));
    if (!row) return journal_failure();
    if (!*row) return std::unexpected(agent_forbidden_error());
    auto grant = decode_grant(**row);
    if (!grant) return journal_failure();
    if (grant->id != grant_id) return std::unexpected(agent_forbidden_error());
    return std::move(*grant);
}

std::expected<GrantPage, CoreError> list_grants_page(sqlite3& db, std::int64_t after, std::size_t limit) {
    struct Row {
        std::int64_t rowid;
        std::string body;
    };
    // One more than the page, to know whether another follows.
    auto rows = store::query_rows(
        db, "SELECT rowid,body FROM grants WHERE rowid>?1 ORDER BY rowid LIMIT ?2",
        {after, static_cast<std::int64_t>(limit) + 1}, [](const store::Row& row) -> std::expected<Row, store::SqlError> {
            auto rowid = row.get<std::int64_t>(0);
            auto body = row.get<std::string>(1);
            if (!rowid) return std::unexpected(std::move(rowid.error()));
            if (!body) return std::unexpected(std::move(body.error()));
            return Row{*rowid, std::move(*body)};
        });
    if (!rows) return journal_failure();
    GrantPage page;
    for (std::size_t i = 0; i < rows->size() && i < limit; ++i) {
        auto grant = decode_grant((*rows)[i].body);
        if (!grant) return journal_failure();
        page.grants.push_back(std::move(*grant));
    }
    if (rows->size() > limit) page.next = (*rows)[limit - 1].rowid;
    return page;
}

std::expected<std::int64_t, CoreError> count_grants(sqlite3& db) {
    auto count = store::query_value<std::int64_t>(db, "SELECT count(*) FROM grants", {});
    if (!count) return journal_failure();
    return *count;
}

std::expected<void, CoreError> invalidate_pending_approvals(sqlite3& db, std::string_view grant_id) {
    if (!store::run_statement(db, kInvalidateApprovals, {grant_id})) return journal_failure();
    return {};
}

std::expected<std::vector<JsonValue>, CoreError> list_pending_approvals(sqlite3& db) {
    auto rows = store::query_rows(db,
                                  "SELECT body FROM approvals WHERE json_extract(body,'$.status')='pending' "
                                  "ORDER BY rowid DESC LIMIT 100",
                                  {}, [](const store::Row& row) { return row.get<std::string>(0); });
    if (!rows) return journal_failure();
    std::vector<JsonValue> approvals;
    approvals.reserve(rows->size());
    for (const auto& body : *rows) {
        auto value = contracts::json::parse_json_value(body);
        if (!value || value->if_object() == nullptr) return journal_failure();
        approvals.push_back(std::move(*value));
    }
    return approvals;
}

std::expected<bool, CoreError> delete_revoked_grant_receipts(sqlite3& db, std::string_view grant_id) {
    auto grant = find_grant(db, grant_id);
    if (!grant) return std::unexpected(std::move(grant.error()));
    if (!grant->revoked) return std::unexpected(agent_conflict_error(texts::kGrantNotRevoked));
    // Walked by the receipts' key, whose first column is the grant.
    auto deleted = store::run_statement(
        db, "DELETE FROM receipts WHERE rowid IN (SELECT rowid FROM receipts WHERE grant_id=?1 LIMIT ?2)",
        {grant_id, kReceiptsDeletedAtOnce});
    if (!deleted) return journal_failure();
    return *deleted == kReceiptsDeletedAtOnce;
}

std::expected<void, CoreError> delete_revoked_grant(sqlite3& db, std::string_view grant_id) {
    auto grant = find_grant(db, grant_id);
    if (!grant) return std::unexpected(std::move(grant.error()));
    if (!grant->revoked) return std::unexpected(agent_conflict_error(texts::kGrantNotRevoked));
    auto deleted = in_transaction(db, [&] {
        return store::run_statement(db, "DELETE FROM receipts WHERE grant_id=?1", {grant_id}).has_value() &&
               store::run_statement(db, "DELETE FROM approvals WHERE grant_id=?1", {grant_id}).has_value() &&
               store::run_statement(db, "DELETE FROM submissions WHERE grant_id=?1", {grant_id}).has_value() &&
               store::run_statement(db, "DELETE FROM grants WHERE id=?1", {grant_id}).has_value();
    });
    // The pages it freed, and the content they kept, leave the file in the short steps of `compact_agent_journal`
    // that follow, never in one rewrite of the whole file under the journal's lock.
    return deleted;
}

std::expected<bool, CoreError> compact_agent_journal(sqlite3& db) {
    auto mode = store::query_value<std::int64_t>(db, "PRAGMA auto_vacuum", {});
    auto free_pages = store::query_value<std::int64_t>(db, "PRAGMA freelist_count", {});
    if (!mode || !free_pages) return journal_failure();
    // A journal still to be rebuilt in the mode keeps its free pages for new rows, which take them before the file
    // grows.
    if (*mode != kIncrementalVacuum || *free_pages <= 0) return false;
    // Pages that only leave the file: a crash brings them back as free pages, to be returned anew.
    RelaxedSync relaxed(db);
    if (!store::execute_batch(db, "PRAGMA incremental_vacuum(" + std::to_string(kPagesReturnedAtOnce) + ")")) {
        return journal_failure();
    }
    auto left = store::query_value<std::int64_t>(db, "PRAGMA freelist_count", {});
    if (!left) return journal_failure();
    return *left > 0;
}

std::expected<std::optional<StoredOutcome>, CoreError> load_receipt(sqlite3& db, std::string_view grant_id,
                                                                    std::string_view request_id,
                                                                    std::string_view digest) {
    struct Stored {
        std::string digest;
        std::optional<std::string> result;
        std::optional<std::string> error;
    };
    auto row = store::query_optional_row(store::query_first_row(
        db, "SELECT digest,result,error FROM receipts WHERE grant_id=?1 AND request_id=?2", {grant_id, request_id},
        [](const store::Row& r) -> std::expected<Stored, store::SqlError> {
            auto d = r.get<std::string>(0);
            auto result = r.get<std::optional<std::string>>(1);
            auto error = r.get<std::optional<std::string>>(2);
            if (!d || !result || !error) return std::unexpected(store::SqlError{store::sql::NoRow{}});
            return Stored{std::move(*d), std::move(*result), std::move(*error)};
        }));
    if (!row) return journal_failure();
    if (!*row) return std::optional<StoredOutcome>();
    const Stored& stored = **row;
    if (!equal_in_constant_time(stored.digest, digest)) {
        return std::unexpected(agent_conflict_error(texts::kRequestIdReused));
    }
    if (stored.result) {
        auto value = contracts::json::parse_json_value(*stored.result);
        if (!value) return journal_failure();
        return std::optional<StoredOutcome>(StoredResult{std::move(*value)});
    }
    if (stored.error) {
        auto error = contracts::json::read_json_text<CoreError>(*stored.error);
        if (!error) return journal_failure();
        return std::optional<StoredOutcome>(std::move(*error));
    }
    return std::unexpected(CoreError{std::string(texts::kUncertainCode), texts::kOperationUncertain, false});
}

std::expected<void, CoreError> begin_receipt(sqlite3& db, std::string_view grant_id, std::string_view request_id,
                                             std::string_view digest) {
    auto pages = store::query_value<std::int64_t>(db, "PRAGMA page_count", {});
    auto free_pages = store::query_value<std::int64_t>(db, "PRAGMA freelist_count", {});
    auto page_size = store::query_value<std::int64_t>(db, "PRAGMA page_size", {});
    if (!pages || !free_pages || !page_size) return journal_failure(db);
    // The pages that hold rows: those the audit's pruning freed are written again before the file grows, so a
    // journal brought back under the limit by its pruning admits calls again, and the file still never grows past
    // the limit by more than one call's rows.
    const std::int64_t used = *pages - std::clamp<std::int64_t>(*free_pages, 0, *pages);
    std::int64_t size = std::numeric_limits<std::int64_t>::max();
    if (__builtin_mul_overflow(used, *page_size, &size)) size = std::numeric_limits<std::int64_t>::max();
    if (size >= kJournalSizeLimit) return std::unexpected(contracts::protocol_core_error(texts::kStorageLimit));
    auto count = store::query_value<std::int64_t>(db, "SELECT count(*) FROM receipts WHERE grant_id=?1", {grant_id});
    if (!count) return journal_failure(db);
    if (*count >= kMaxReceiptsPerGrant) return std::unexpected(contracts::protocol_core_error(texts::kHistoryLimit));
    if (!store::run_statement(db, "INSERT INTO receipts(grant_id,request_id,digest) VALUES(?1,?2,?3)",
                              {grant_id, request_id, digest})) {
        return journal_failure(db);
    }
    return {};
}

std::expected<void, CoreError> finish_receipt(sqlite3& db, std::string_view grant_id, std::string_view request_id,
                                              const StoredOutcome& outcome) {
    std::optional<std::string> result;
    std::optional<std::string> error;
    if (const auto* value = std::get_if<StoredResult>(&outcome)) {
        result = contracts::json::write_json(value->value);
    } else {
        error = encode_core_error(std::get<CoreError>(outcome));
    }
    if (!store::run_statement(db, "UPDATE receipts SET result=?3,error=?4 WHERE grant_id=?1 AND request_id=?2",
                              {grant_id, request_id, result, error})) {
        return journal_failure(db);
    }
    return {};
}

std::expected<void, CoreError> forget_receipt(sqlite3& db, std::string_view grant_id, std::string_view request_id) {
    if (!store::run_statement(db, "DELETE FROM receipts WHERE grant_id=?1 AND request_id=?2", {grant_id, request_id})) {
        return journal_failure(db);
    }
    return {};
}

std::expected<void, CoreError> reset_receipt(sqlite3& db, std::string_view grant_id, std::string_view request_id) {
    if (!store::run_statement(db, "UPDATE receipts SET result=NULL,error=NULL WHERE grant_id=?1 AND request_id=?2",
                              {grant_id, request_id})) {
        return journal_failure(db);
    }
    return {};
}

std::expected<void, CoreError> append_agent_audit(sqlite3& db, const Grant& grant, const AuditEntry& entry,
                                                  std::chrono::system_clock::time_point now) {
    JsonValue::Array targets;
    targets.reserve(entry.target_ids.size());
    for (const auto& target : entry.target_ids) targets.emplace_back(target);
    JsonValue body(JsonValue::Object{
        {"agent_name", JsonValue(grant.name)},
        {"grant_id", JsonValue(grant.id)},
        {"request_id", entry.request_id ? JsonValue(*entry.request_id) : JsonValue(nullptr)},
        {"status", JsonValue(entry.status)},
        {"target_ids", JsonValue(std::move(targets))},
        {"time", JsonValue(format_agent_time(now))},
        {"tool", JsonValue(entry.tool)},
    });
    if (entry.called_as) body.if_object()->emplace("called_as", JsonValue(*entry.called_as));
    const std::string text = contracts::json::write_json(body);
    const std::string_view kind = audit_kind_name(entry.kind);
    // The column an older program prunes by: its reads apart from the rest.
    const std::int64_t lasting = entry.kind == AuditKind::Read || entry.kind == AuditKind::Unknown ? 0 : 1;
    // A call that changed nothing is recorded before its answer leaves, in the journal file's write-ahead log,
    // which a crash of the program keeps; it reaches the disk with the next commit that changes something or the
    // next checkpoint, rather than waiting for a flush of its own on every read. Grant actions, receipts and the
    // entries of changes keep their full flush.
    std::optional<RelaxedSync> relaxed;
    if (lasting == 0) relaxed.emplace(db);
    return in_transaction(db, [&] {
        if (!store::run_statement(db, "INSERT INTO audit(grant_id,body,lasting,kind) VALUES(?1,?2,?3,?4)",
                                  {grant.id, text, lasting, kind})) {
            return false;
        }
        // The rows over the share's count go, oldest first, found from the oldest end in index order: none while
        // it has room, one once it is full. A share that another program let grow goes down a few batches with each
        // entry and the rest through `prune_agent_audit`, so that no entry waits on the whole share.
        for (std::int64_t batch = 0; batch < kAuditBatchesPerAppend; ++batch) {
            auto deleted = prune_share_batch(db, entry.kind, grant.id);
            if (!deleted) return false;
            if (*deleted < kAuditRowsPrunedAtOnce) return true;
        }
        return true;
    });
}

std::expected<bool, CoreError> prune_agent_audit(sqlite3& db) {
    struct Share {
        std::string kind;
        std::string grant_id;
    };
    // Only the shares of the kinds this program writes: another program's kind (an older or newer build's) is its
    // own to prune, and taking it here would end every turn before the shares behind it.
    static const std::string over_kept = [] {
        std::string sql = "SELECT kind,grant_id FROM audit_counts WHERE rows>?1 AND kind IN (";
        for (std::size_t i = 0; i < kAuditKindNames.size(); ++i) {
            sql += (i == 0 ? "'" : ",'") + std::string(kAuditKindNames[i]) + "'";
        }
        return sql + ") LIMIT 1";
    }();
    auto over = store::query_optional_row(store::query_first_row(
        db, over_kept, {kAuditRowsKept},
        [](const store::Row& row) -> std::expected<Share, store::SqlError> {
            auto kind = row.get<std::string>(0);
            auto grant_id = row.get<std::string>(1);
            if (!kind) return std::unexpected(std::move(kind.error()));
            if (!grant_id) return std::unexpected(std::move(grant_id.error()));
            return Share{std::move(*kind), std::move(*grant_id)};
        }));
    if (!over) return journal_failure();
    if (!*over) return false;
    const auto kind = audit_kind_named((*over)->kind);
    if (!kind) return journal_failure();
    // Rows that only leave again: they need no flush of their own, and a crash brings them back to be pruned anew.
    RelaxedSync relaxed(db);
    auto pruned = in_transaction(db, [&] {
        for (std::int64_t batch = 0; batch < kAuditBatchesPerTurn; ++batch) {
            auto deleted = prune_share_batch(db, *kind, (*over)->grant_id);
            if (!deleted) return false;
            if (*deleted < kAuditRowsPrunedAtOnce) return true;
        }
        return true;
    });
    if (!pruned) return std::unexpected(std::move(pruned.error()));
    return true;
}

std::expected<std::vector<JsonValue>, CoreError> list_agent_audit(sqlite3& db, const AuditQuery& query) {
    struct AuditRow {
        std::int64_t id;
        std::string body;
        std::string kind;
    };
    const std::optional<std::string_view> kind =
        query.kind ? std::optional<std::string_view>(audit_kind_name(*query.kind)) : std::nullopt;
    // Only the filters asked for are written, each a fixed text with its value bound, so that the statement walks the
    // index of what it filters by in id order and stops at the page's end rather than sorting what it admits.
    std::string sql = "SELECT id,body,kind FROM audit WHERE id<?1";
    if (kind) sql += " AND kind=?2";
    if (query.grant_id) sql += " AND grant_id=?3";
    sql += " ORDER BY id DESC LIMIT ?4";
    auto rows = store::query_rows(
        db, sql,
        {query.before.value_or(std::numeric_limits<std::int64_t>::max()), kind, query.grant_id, kAuditRowsListed},
        [](const store::Row& row) -> std::expected<AuditRow, store::SqlError> {
            auto id = row.get<std::int64_t>(0);
            auto body = row.get<std::string>(1);
            auto kind = row.get<std::string>(2);
            if (!id) return std::unexpected(std::move(id.error()));
            if (!body) return std::unexpected(std::move(body.error()));
            if (!kind) return std::unexpected(std::move(kind.error()));
            return AuditRow{*id, std::move(*body), std::move(*kind)};
        });
    if (!rows) return journal_failure();
    std::vector<JsonValue> entries;
    entries.reserve(rows->size());
    for (auto& row : *rows) {
        auto value = contracts::json::parse_json_value(row.body);
        // A body that is no object cannot take its id: the listing refuses it like unreadable text.
        if (!value || value->if_object() == nullptr) return journal_failure();
        value->if_object()->insert_or_assign("id", JsonValue(std::to_string(row.id)));
        value->if_object()->insert_or_assign("kind", JsonValue(row.kind));
        entries.push_back(std::move(*value));
    }
    return entries;
}

std::string quoted_tool_name(std::string_view name) {
    std::string out = "\"";
    std::size_t at = 0;
    while (at < name.size()) {
        const auto lead = static_cast<unsigned char>(name[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (at + length > name.size()) break;  // the name came from JSON text, so this never cuts a character
        std::uint32_t code = length == 1 ? lead : lead & (0xFFU >> (length + 1));
        for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(name[at + i]) & 0x3FU);
        const bool hidden = code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0xAD || code == 0x061C ||
                            (code >= 0x200B && code <= 0x200F) || (code >= 0x2028 && code <= 0x202E) ||
                            (code >= 0x2060 && code <= 0x2069) || code == 0xFEFF;
        if (code == '"' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (hidden) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xFU];
        } else {
            out.append(name.substr(at, length));
        }
        at += length;
    }
    out += '"';
    return out;
}

std::string format_agent_time(std::chrono::system_clock::time_point time) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    std::int64_t seconds = since / 1'000'000'000;
    std::int64_t nanos = since % 1'000'000'000;
    if (nanos < 0) {
        nanos += 1'000'000'000;
        --seconds;
    }
    std::string text = contracts::format_rfc3339(contracts::DateTime::from_unix(seconds, static_cast<std::uint32_t>(nanos)));
    if (!text.empty() && text.back() == 'Z') text.pop_back();
    text += "+00:00";
    return text;
}

std::string encode_core_error(const CoreError& error) {
    return contracts::json::write_json(error);
}

}  // namespace quillpost::agents
