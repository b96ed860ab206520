#pragma once
// The agent access journal "agent-access.sqlite": grants with the hashes of their tokens, receipts of mutating tool
// calls, send approvals, agent submissions and the audit log. A database of its own beside the main store.
//
// Every operation here takes the one connection and must run while the caller holds the journal's lock (the
// semaphore of `AgentJournal::semaphore()`, acquired by the access layer); none of them locks anything itself. The
// lock guards the connection only: an agent's call holds it for its token check, its receipt and its audit entry,
// never while its tool runs, and what keeps a grant's change apart from its running calls is the handle's
// `calls()`.
// Every failure is the one journal error, whose cause is never shown.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillpost/agents/grants.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::contracts::runtime {
class FairSemaphore;
}

namespace quillpost::agents {

class GrantCalls;

inline constexpr std::string_view kJournalFileName = "agent-access.sqlite";
inline constexpr std::size_t kMaxGrants = 100;
inline constexpr std::int64_t kMaxReceiptsPerGrant = 10000;
inline constexpr std::int64_t kJournalSizeLimit = 201'326'592;  // 192 MiB of pages holding rows
inline constexpr std::int64_t kAuditRowsKept = 1000;
inline constexpr std::int64_t kAuditRowsListed = 200;

// Code "Protocol", "Agent journal unavailable. Access remains disabled until repaired.", not retryable.
[[nodiscard]] contracts::CoreError journal_unavailable_error();
// Code "Busy", retryable: another program (a backup, a checkpoint) kept the file locked past the connection's busy
// timeout. Access stays on; a call that met it before acting keeps no receipt, so its repeat runs afresh, and one
// that met it at its audit entry after acting is answered from its receipt when repeated.
[[nodiscard]] contracts::CoreError journal_busy_error();
[[nodiscard]] bool is_journal_busy(const contracts::CoreError& error) noexcept;
// The error of the connection's failed statement: the busy error when another program held its lock, the journal
// error otherwise. Only right after a statement of the connection failed.
[[nodiscard]] contracts::CoreError journal_error_of(sqlite3& db);

// The shared handle: the one connection, the first-come-first-served lock that guards it, and the running calls
// and changes of each grant. Thread-safe; the connection itself is used only by the lock's holder.
class AgentJournal {
  public:
    static std::shared_ptr<AgentJournal> create(store::ConnectionHandle connection);
    ~AgentJournal();
    AgentJournal(const AgentJournal&) = delete;
    AgentJournal& operator=(const AgentJournal&) = delete;

    // The lock: acquire it before any operation of this file and hold it until the last one is done.
    [[nodiscard]] contracts::runtime::FairSemaphore& semaphore() const noexcept { return *lock_; }
    // Only while holding the lock.
    [[nodiscard]] sqlite3& connection() const noexcept { return *connection_; }
    // Which grants have calls running or a change waiting or under way (`access/grant_calls.hpp`).
    [[nodiscard]] GrantCalls& calls() const noexcept { return *calls_; }
    // Ends the statement under way on the connection, from any thread: its transaction rolls back. For a program
    // that is quitting, which then waits for no journal work: the upkeep starts no turn after it.
    void interrupt() noexcept;
    [[nodiscard]] bool stopping() const noexcept { return stopping_.load(); }

  private:
    explicit AgentJournal(store::ConnectionHandle connection);
    store::ConnectionHandle connection_;
    std::shared_ptr<contracts::runtime::FairSemaphore> lock_;
    std::shared_ptr<GrantCalls> calls_;
    std::atomic<bool> stopping_{false};
};

// Opens (creating when missing) the journal in the agent directory: the directory and file are refused when they
// are links and made owner-only, -wal, -shm and -journal too, all before SQLite opens them, and no descriptor of
// them is opened after; the schema is brought to version 1; a file of any other version is refused and left
// unchanged.
[[nodiscard]] std::expected<store::ConnectionHandle, contracts::CoreError> open_agent_journal(
    const std::filesystem::path& agent_directory);

// Why the journal could not be opened, looked for once open_agent_journal failed: the file (or folder) at fault and
// what is wrong with it, so that the owner is told what to repair. Reads only; changes nothing.
enum class JournalOpenCause : std::uint8_t {
    WrongKind,     // a link, or a file or folder of the wrong kind, at the folder or one of the journal's files
    NotYours,      // owned by another user, or not readable and writable by this one
    DiskFull,      // no room to create or grow it
    LaterVersion,  // written by a later version (its user_version)
    Damaged,       // not an SQLite database, or damaged
    Other,         // none of these: the journal error alone
};
struct JournalOpenFailure {
    JournalOpenCause cause = JournalOpenCause::Other;
    std::filesystem::path path;
};
[[nodiscard]] JournalOpenFailure diagnose_agent_journal(const std::filesystem::path& agent_directory);
// The cause as the program log writes it: "wrong-kind", "not-yours", ...
[[nodiscard]] std::string_view journal_open_cause_name(JournalOpenCause cause) noexcept;

// SHA-256 of the text as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view text);

// Grant rows.
// With a hash: inserts the row. Without: rewrites the body of an existing row (no row, no effect).
[[nodiscard]] std::expected<void, contracts::CoreError> save_grant_row(sqlite3& db, const Grant& grant,
                                                                       std::optional<std::string_view> token_hash);
[[nodiscard]] std::expected<std::string, contracts::CoreError> load_grant_token_hash(sqlite3& db,
                                                                                     std::string_view grant_id);
// The grant whose stored hash matches the token's; every row is compared in full, in constant time. Malformed,
// unknown and revoked tokens are Forbidden.
[[nodiscard]] std::expected<Grant, contracts::CoreError> match_grant_token(sqlite3& db, std::string_view token);
// New hash and body, and the grant's pending approvals invalidated, in one transaction.
[[nodiscard]] std::expected<void, contracts::CoreError> rotate_grant_token(sqlite3& db, const Grant& grant,
                                                                           std::string_view token_hash);
// A changed or revoked grant's body and the invalidation of its pending approvals, in one transaction, so that a
// failure between them cannot leave approvals pending under a grant that no longer allows them.
[[nodiscard]] std::expected<void, contracts::CoreError> update_grant_row(sqlite3& db, const Grant& grant);
[[nodiscard]] std::expected<std::vector<Grant>, contracts::CoreError> list_grants(sqlite3& db);
[[nodiscard]] std::expected<Grant, contracts::CoreError> find_grant(sqlite3& db, std::string_view grant_id);

// The grants the settings list at once: a journal another program wrote may hold far more than this program makes.
inline constexpr std::size_t kGrantsListed = 100;
// One page of the grants in insertion order, those after the row `after` (0 for the first page); `next` is the row
// to ask after for the page behind it, none at the end.
struct GrantPage {
    std::vector<Grant> grants;
    std::optional<std::int64_t> next;
};
[[nodiscard]] std::expected<GrantPage, contracts::CoreError> list_grants_page(sqlite3& db, std::int64_t after,
                                                                              std::size_t limit = kGrantsListed);
[[nodiscard]] std::expected<std::int64_t, contracts::CoreError> count_grants(sqlite3& db);
[[nodiscard]] std::expected<void, contracts::CoreError> invalidate_pending_approvals(sqlite3& db,
                                                                                     std::string_view grant_id);
// One step of a revoked grant's deletion before `delete_revoked_grant`: at most a few dozen of its receipts (stored
// answers, thousands of them some MiB in all), so that the lock and the thread are given back between steps. True
// while more are left. Refuses as `delete_revoked_grant` does.
[[nodiscard]] std::expected<bool, contracts::CoreError> delete_revoked_grant_receipts(sqlite3& db,
                                                                                    std::string_view grant_id);
// Deletes a revoked grant with its receipts, approvals and submissions in one transaction, so that the grant stops
// counting towards the limit; the pages it freed, with the mail content its rows kept, leave the file through
// `compact_agent_journal`. A grant that is not revoked is refused; an unknown one is Forbidden.
[[nodiscard]] std::expected<void, contracts::CoreError> delete_revoked_grant(sqlite3& db, std::string_view grant_id);
// One step of giving the journal's free pages back to the file system: at most a MiB of them, so that the lock and
// the thread are given back between steps. True while free pages are left. A journal made before the mode that allows
// this keeps them for new rows until a start rebuilds it.
[[nodiscard]] std::expected<bool, contracts::CoreError> compact_agent_journal(sqlite3& db);

// Send approvals whose status is "pending", newest first, at most 100, each as stored.
[[nodiscard]] std::expected<std::vector<contracts::JsonValue>, contracts::CoreError> list_pending_approvals(
    sqlite3& db);

// Receipts.
struct StoredResult {
    contracts::JsonValue value;
};
// A finished call's outcome: its result value, or its error.
using StoredOutcome = std::variant<StoredResult, contracts::CoreError>;

// None when the request id was never used by the grant; Conflict for another digest, Uncertain for a call begun and
// never finished.
[[nodiscard]] std::expected<std::optional<StoredOutcome>, contracts::CoreError> load_receipt(
    sqlite3& db, std::string_view grant_id, std::string_view request_id, std::string_view digest);
// Admits a call within the storage and per-grant history limits.
[[nodiscard]] std::expected<void, contracts::CoreError> begin_receipt(sqlite3& db, std::string_view grant_id,
                                                                      std::string_view request_id,
                                                                      std::string_view digest);
[[nodiscard]] std::expected<void, contracts::CoreError> finish_receipt(sqlite3& db, std::string_view grant_id,
                                                                       std::string_view request_id,
                                                                       const StoredOutcome& outcome);
// Drops the receipt of a call that did nothing (it met a busy journal), so that a repeat of its request id runs
// afresh rather than being answered with the refusal.
[[nodiscard]] std::expected<void, contracts::CoreError> forget_receipt(sqlite3& db, std::string_view grant_id,
                                                                       std::string_view request_id);
[[nodiscard]] std::expected<void, contracts::CoreError> reset_receipt(sqlite3& db, std::string_view grant_id,
                                                                      std::string_view request_id);

// Audit.
// Which rows an entry competes with for room. The owner's entries (grant actions, connection reads, send reviews)
// keep a share of their own that no agent's call reaches; each agent keeps a share of its own for each kind of call,
// so that an agent's calls push out only its own older entries of the same kind. A refused or failed call counts as
// the kind of call it tried to make; a call naming no tool is of the unknown kind. Each share keeps its newest
// kAuditRowsKept entries.
enum class AuditKind : std::uint8_t { Owner, Read, Write, Send, Unknown };
// "owner", "read", "write", "send", "unknown": the kind as the journal stores and lists it.
[[nodiscard]] std::string_view audit_kind_name(AuditKind kind) noexcept;
[[nodiscard]] std::optional<AuditKind> audit_kind_named(std::string_view name) noexcept;
struct AuditEntry {
    std::string tool;
    std::string status;
    std::optional<std::string> request_id;
    std::vector<std::string> target_ids;
    AuditKind kind = AuditKind::Owner;
    // A call that names no tool of the catalogue is recorded as `kUnknownToolEntry`; the name it gave is kept here
    // as quoted data (`quoted_tool_name`), stored under "called_as".
    std::optional<std::string> called_as;
};
// The tool of every entry of a call whose name no tool has: an agent cannot make its entry read as another tool or
// as one of the owner's grant actions.
inline constexpr std::string_view kUnknownToolEntry = "unknown tool";
// The name in double quotes, with quotes and backslashes escaped and every control, line-separating, invisible or
// direction-changing character written as \uXXXX, so that it shows as what it is: data from the agent.
[[nodiscard]] std::string quoted_tool_name(std::string_view name);
// Appends and prunes the entry's share towards its newest kAuditRowsKept rows in one transaction: a few batches at
// most, the rest of a share that grew elsewhere left to `prune_agent_audit`.
[[nodiscard]] std::expected<void, contracts::CoreError> append_agent_audit(
    sqlite3& db, const Grant& grant, const AuditEntry& entry, std::chrono::system_clock::time_point now);
// One turn of the audit's upkeep: a few batches of the oldest rows of one share past its count (another program's
// entries, a restored backup), in one transaction. True while a share may still be over its count.
[[nodiscard]] std::expected<bool, contracts::CoreError> prune_agent_audit(sqlite3& db);
// Which entries a listing shows: those older than a row id (the next page), of one kind, of one grant.
struct AuditQuery {
    std::optional<std::int64_t> before;
    std::optional<AuditKind> kind;
    std::optional<std::string> grant_id;
};
// The newest kAuditRowsListed entries the query admits, newest first, each with its row id as text under "id" and
// its kind under "kind".
[[nodiscard]] std::expected<std::vector<contracts::JsonValue>, contracts::CoreError> list_agent_audit(
    sqlite3& db, const AuditQuery& query = {});

// RFC 3339 with a "+00:00" offset; a fraction of 3, 6 or 9 digits only when the time has one.
[[nodiscard]] std::string format_agent_time(std::chrono::system_clock::time_point time);

// A CoreError as its stored JSON text: "code", "message", "retryable", in that order.
[[nodiscard]] std::string encode_core_error(const contracts::CoreError& error);

}  // namespace quillpost::agents
