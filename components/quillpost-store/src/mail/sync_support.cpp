/*
 * Reads and changes the stored rows that a mail sync shares with the user's queued work:
 * operations in local_ops, transfers in jobs, and the messages and folders both refer to. Most
 * questions open a read connection of their own, while the functions that take a sqlite3& run on
 * the caller's connection and so see what its transaction has already written. Operations are
 * ordered by id, so a caller can take latest_local_op_id as a mark and later ask only about what
 * was queued after it. Hiding messages and pruning folders each check for unfinished work on the
 * account inside their own write transaction, and report success without a change when they find
 * some.
 */
#include "quillpost/store/mail/sync_support.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "connections.hpp"
#include "json_columns.hpp"
#include "local_ids.hpp"
#include "lookups/accounts.hpp"
#include "mail/projection_readers.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "row_mapping.hpp"
#include "startup_repairs.hpp"
#include "writer_tickets.hpp"

namespace quillpost::store {

namespace {

using contracts::LocalId;

// The account named by a job's source or target, compared as text so that a number and a decimal string match.
std::string job_touches_account(std::string_view job, std::string_view account) {
    // Both arguments are pasted into the SQL as they stand, so they must be a table alias and an
    // expression from this code, such as "j" with "m.account_id" or "jobs" with "?1", never stored
    // or typed text. With account 7, a source_json of {"account_id":7} and one of
    // {"account_id":"7"} both match. A side without an account_id gives NULL and does not match by
    // itself.
    const std::string j(job), a(account);
    return "(CAST(json_extract(" + j + ".source_json,'$.account_id') AS TEXT)=CAST(" + a +
           " AS TEXT) OR CAST(json_extract(" + j + ".target_json,'$.account_id') AS TEXT)=CAST(" + a + " AS TEXT))";
}

// Runs a query for a single value on a read connection opened for this call alone. Two calls in a
// row are two separate reads: a writer may commit between them, so answers that must agree with
// each other have to come from one statement.
template <class T>
[[nodiscard]] std::expected<T, StoreError> read_on_reader(Store& store, std::string_view sql,
                                                          std::initializer_list<SqlParam> params) {
    // The connection has to outlive the query, so it is held in a local until the value has been
    // copied out.
    auto connection = open_read_connection(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto value = query_value<T>(**connection, sql, SqlParams(params.begin(), params.size()));
    if (!value) return std::unexpected(StoreError(std::move(value.error())));
    return *value;
}

}  // namespace

// Takes the connection from the caller, so that the answer can belong to a transaction already
// open on it. The condition is the shared kDueLocalOpCondition, the same one the hiding and the
// pinned-work check use, so that they agree on which operations are due.
std::expected<bool, StoreError> has_due_local_ops_on(sqlite3& db, LocalId account_id) {
    static const std::string sql =
        "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND " + std::string(kDueLocalOpCondition) + ")";
    auto due = query_value<bool>(db, sql, {account_id});
    if (!due) return std::unexpected(StoreError(std::move(due.error())));
    return *due;
}

// The same question for a caller without a connection: it opens a reader and passes it on, so that
// the SQL exists once.
std::expected<bool, StoreError> has_due_local_ops(Store& store, LocalId account_id) {
    auto connection = open_read_connection(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    return has_due_local_ops_on(**connection, account_id);
}

// Tells whether a due operation of the account concerns the same folders or messages as the given
// jobs. The statement first gathers the jobs' folders and their ancestors as touched, then decides
// operation by operation, according to its kind, what counts as an overlap. The UNION in the
// recursion drops ids already found, so a parent shared by two folders is followed once and the
// walk ends.
std::expected<bool, StoreError> has_local_ops_before_transfers(Store& store, LocalId account_id,
                                                              std::span<const LocalId> jobs) {
    // The folders the jobs take messages from or into, with every folder above them: a change of a tree reaches
    // the jobs of any folder in it. A source message carries its job's id until the job lets it go.
    static const std::string touched =
        "WITH RECURSIVE touched(id) AS (SELECT source_folder_id FROM job_items WHERE job_id IN (SELECT value FROM "
        "json_each(?2)) UNION SELECT target_folder_id FROM job_items WHERE job_id IN (SELECT value FROM json_each(?2)) "
        "UNION SELECT f.parent_id FROM folders f JOIN touched t ON f.id=t.id WHERE f.parent_id IS NOT NULL) ";
    // Builds the test for operations that list messages: path must lead to an array of objects
    // with a remote_id. With jobs [12] and a payload of {"messages":[{"remote_id":"a1"}]}, it
    // holds when the account's message a1 has in_flight_job_id 12. A message no longer carried by
    // one of these jobs does not match, even if its folder is touched.
    const auto names_carried = [](std::string_view path) {
        return "EXISTS(SELECT 1 FROM json_each(local_ops.payload_json,'" + std::string(path) +
               "') t JOIN messages m ON m.account_id=?1 AND m.remote_id=json_extract(t.value,'$.remote_id') WHERE "
               "m.in_flight_job_id IN (SELECT value FROM json_each(?2)))";
    };
    // For operations on drafts the folder decides: a touched folder has the drafts role, or has
    // the remote id the payload names under folder. A payload without that field leaves only the
    // role test, as a comparison with NULL is not true. The text refers to touched and works only
    // in a statement that starts with that WITH clause.
    static const std::string drafts_touched =
        "EXISTS(SELECT 1 FROM touched t JOIN folders f ON f.id=t.id WHERE f.role='drafts' OR "
        "f.remote_id=json_extract(local_ops.payload_json,'$.folder.remote_id'))";
    // The kind column holds JSON text, which is why the names are compared with their quotes.
    // Sending, out-of-office, calendar, contact and task changes never overlap a transfer. Delete
    // has two shapes, and the order of the branches matters: an array is a list of messages and is
    // tested first, any other Delete falls through to the drafts test. Folder operations overlap
    // when their root is touched, so renaming folder 3 counts for a job in its subfolder 8. A kind
    // not named here gives 1, so a new kind counts as overlapping until it is given a branch.
    static const std::string sql =
        touched + "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND " + std::string(kDueLocalOpCondition) +
        " AND CASE WHEN kind IN ('\"Send\"','\"UpsertEvent\"','\"DeleteEvent\"','\"UpsertContact\"',"
        "'\"DeleteContact\"','\"UpsertTask\"','\"DeleteTask\"','\"SetOof\"') THEN 0 "
        "WHEN kind='\"SetFlags\"' THEN " + names_carried("$.messages") +
        " OR (json_array_length(payload_json,'$.drafts')>0 AND " + drafts_touched + ") "
        "WHEN kind='\"Delete\"' AND json_type(payload_json)='array' THEN " + names_carried("$") +
        " WHEN kind IN ('\"Delete\"','\"CreateDraft\"','\"UpdateDraft\"') THEN " + drafts_touched +
        " WHEN kind IN ('\"RenameFolder\"','\"DeleteFolder\"','\"EmptyTrash\"') THEN "
        "CAST(json_extract(payload_json,'$.root') AS INTEGER) IN (SELECT id FROM touched) ELSE 1 END)";
    // Writes the job ids as a JSON array for json_each, so that one bound parameter carries a list
    // of any length: jobs 4 and 9 become [4,9]. The size is above 1 once an id follows the
    // bracket, which places the commas. No jobs give [], which is still valid JSON; touched is
    // then empty, and only a kind that reaches the ELSE branch can answer true.
    std::string ids = "[";
    for (LocalId job : jobs) {
        if (ids.size() > 1) ids += ',';
        ids += std::to_string(job.value());
    }
    ids += ']';
    return read_on_reader<bool>(store, sql, {account_id, ids});
}

// Gives the mark that the functions with an after parameter compare against. It covers the
// operations of all accounts, since they share one sequence of ids. An empty table gives 0, and
// id>0 then takes in each operation queued later.
std::expected<LocalId, StoreError> latest_local_op_id(Store& store) {
    auto latest = read_on_reader<std::int64_t>(store, "SELECT COALESCE(MAX(id),0) FROM local_ops", {});
    if (!latest) return std::unexpected(std::move(latest.error()));
    return LocalId(*latest);
}

// Looks strictly past the mark: with after 20, operation 20 is left out and 21 counts. Both
// pending and inflight are unsent here, whether or not the operation is due yet, so one that waits
// for a later attempt is still reported. A failed one is not.
std::expected<bool, StoreError> has_unsent_flag_changes(Store& store, LocalId account_id, LocalId after) {
    return read_on_reader<bool>(store,
                                "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND id>?2 AND "
                                "kind='\"SetFlags\"' AND state IN('pending','inflight'))",
                                {account_id, after});
}

// Reports only emptyings that may still reach the server; once one has failed,
// trash_emptying_refused answers for it instead. Asking both with the same mark tells waiting from
// refused.
std::expected<bool, StoreError> has_unsent_trash_emptying(Store& store, LocalId account_id, LocalId after) {
    return read_on_reader<bool>(store,
                                "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND id>?2 AND "
                                "kind='\"EmptyTrash\"' AND state IN('pending','inflight'))",
                                {account_id, after});
}

// Covers both shapes of a Delete, the list of messages and the draft, since the payload is not
// looked at.
std::expected<bool, StoreError> has_unsent_deletions(Store& store, LocalId account_id, LocalId after) {
    return read_on_reader<bool>(store,
                                "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND id>?2 AND "
                                "kind='\"Delete\"' AND state IN('pending','inflight'))",
                                {account_id, after});
}

// Finds the messages of a folder that an unsent emptying or deletion holds through pending_purge,
// together with the range of those operations. An emptying counts when the folder is its root, and
// then brings the messages it holds; a deletion counts message by message, when the message lies
// in the folder directly or through message_folders. The account is taken from the folder's own
// row, so an unknown folder matches nothing and gives an empty optional.
std::expected<std::optional<UnsentFolderRemovals>, StoreError> unsent_folder_removals(Store& store,
                                                                                     LocalId folder_id) {
    // One held message with the operation that holds it. pending_purge has room for a single
    // operation, so a message appears once in the result.
    struct Held {
        LocalId message;
        LocalId operation;
    };
    auto connection = open_read_connection(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    // From the account's unsent operations to the messages they hold (through the index of held messages), so that
    // the read costs what those operations hold, not the size of the store.
    auto held = query_rows(
        **connection,
        "SELECT m.id,o.id FROM local_ops o JOIN messages m ON m.pending_purge=o.id AND m.account_id=o.account_id WHERE "
        "o.account_id=(SELECT account_id FROM folders WHERE id=?1) AND o.state IN('pending','inflight') AND "
        "((o.kind='\"EmptyTrash\"' AND json_extract(o.payload_json,'$.root')=CAST(?1 AS TEXT)) OR "
        "(o.kind='\"Delete\"' AND (m.folder_id=?1 OR EXISTS(SELECT 1 FROM message_folders mf WHERE "
        "mf.message_id=m.id AND mf.folder_id=?1)))) ORDER BY m.id",
        {folder_id}, [](const Row& r) -> std::expected<Held, SqlError> {
            auto message = r.get<std::int64_t>(0);
            auto operation = r.get<std::int64_t>(1);
            if (!message) return std::unexpected(std::move(message.error()));
            if (!operation) return std::unexpected(std::move(operation.error()));
            return Held{LocalId(*message), LocalId(*operation)};
        });
    if (!held) return std::unexpected(StoreError(std::move(held.error())));
    // No held message means no range to report, and front() below needs at least one row.
    if (held->empty()) return std::optional<UnsentFolderRemovals>();
    // Both ends start from the first row and widen from there, as the rows are ordered by message
    // and not by operation. Operations 6, 4 and 9 give first 4 and last 9. The range may also span
    // operations that have nothing to do with this folder, such as 5, so it bounds the ids and
    // does not list them.
    UnsentFolderRemovals removals{held->front().operation, held->front().operation, {}};
    removals.messages.reserve(held->size());
    for (const Held& each : *held) {
        removals.first = std::min(removals.first, each.operation);
        removals.last = std::max(removals.last, each.operation);
        removals.messages.push_back(each.message);
    }
    return removals;
}

// Looks for failed emptyings after the mark. A later emptying that is still waiting does not
// change the answer: has_unsent_trash_emptying can be true at the same time.
std::expected<bool, StoreError> trash_emptying_refused(Store& store, LocalId account_id, LocalId after) {
    return read_on_reader<bool>(store,
                                "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND id>?2 AND "
                                "kind='\"EmptyTrash\"' AND state='failed')",
                                {account_id, after});
}

// Sums up the flag changes, emptyings and deletions with ids from first to last, both ends
// included: whether some are still unsent, and the reason to show if one was refused. Both parts
// can be set together, as when operation 4 failed and 5 is still pending.
std::expected<ServerChangesState, StoreError> server_changes_state(Store& store, LocalId account_id, LocalId first,
                                                                   LocalId last) {
    static constexpr std::string_view kinds = "kind IN ('\"SetFlags\"','\"EmptyTrash\"','\"Delete\"')";
    ServerChangesState state;
    // The unsent question comes before the refused one, and the two are separate reads. An
    // operation that fails between them is then seen as unsent, refused, or both. In the other
    // order it could be missed by each read and look as if it had succeeded.
    const std::string unsent_sql =
        "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND id BETWEEN ?2 AND ?3 AND " + std::string(kinds) +
        " AND state IN('pending','inflight'))";
    auto unsent = read_on_reader<bool>(store, unsent_sql, {account_id, first, last});
    if (!unsent) return std::unexpected(std::move(unsent.error()));
    state.unsent = *unsent;
    auto connection = open_read_connection(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    // Only the failure with the lowest id is reported, so the text stays the same when later
    // operations in the range fail too.
    const std::string refused_sql =
        "SELECT kind, last_error FROM local_ops WHERE account_id=?1 AND id BETWEEN ?2 AND ?3 AND " +
        std::string(kinds) + " AND state='failed' ORDER BY id LIMIT 1";
    auto refused =
        query_rows(**connection, refused_sql, {account_id, first, last},
                   [](const Row& row) -> std::expected<std::pair<std::string, std::optional<std::string>>, SqlError> {
                       auto kind = row.get<std::string>(0);
                       if (!kind) return std::unexpected(std::move(kind.error()));
                       auto reason = row.get<std::optional<std::string>>(1);
                       if (!reason) return std::unexpected(std::move(reason.error()));
                       return std::pair{std::move(*kind), std::move(*reason)};
                   });
    if (!refused) return std::unexpected(StoreError(std::move(refused.error())));
    if (!refused->empty()) {
        auto& [kind, reason] = refused->front();
        // Only a flag change shows the error stored with it; a missing or empty one is replaced by
        // a fixed text. For a deletion or an emptying the stored error is ignored and the text
        // depends on the kind alone, so a Delete that failed with some server message still gives
        // kServerRejectedDeletion.
        if (kind == "\"SetFlags\"" && reason && !reason->empty())
            state.refusal = contracts::text_from_column(std::move(*reason));
        else if (kind == "\"SetFlags\"")
            state.refusal = contracts::UserText(texts::kFlagUnsupported);
        else if (kind == "\"Delete\"")
            state.refusal = contracts::UserText(texts::kServerRejectedDeletion);
        else
            state.refusal = contracts::UserText(texts::kServerRejectedFolderAction);
    }
    return state;
}

// Counts message copies and moves that are queued or running, with the account at either end, so a
// move from account 2 to account 5 is active for both. A failed job does not count here, nor does
// a job in any state other than those two.
std::expected<bool, StoreError> has_active_message_transfers(Store& store, LocalId account_id) {
    static const std::string sql =
        "SELECT EXISTS(SELECT 1 FROM jobs WHERE state IN ('queued','running') "
        "AND kind IN ('\"CopyMessages\"','\"MoveMessages\"') AND " +
        job_touches_account("jobs", "?1") + ")";
    return read_on_reader<bool>(store, sql, {account_id});
}

namespace {

// A reader's scan of every row of a folder: its pages pass through a cache of 1 MiB and none stay behind, where a
// folder of 200,000 filled the reader's 16 MiB (kept for the searches that page through their matches) while it
// ran and held it after. The reader's own size comes back with the connection.
class FolderScanCache {
  public:
    [[nodiscard]] static std::expected<FolderScanCache, StoreError> begin(sqlite3& db) {
        auto kept = query_value<std::int64_t>(db, "PRAGMA cache_size", {});
        if (!kept) return std::unexpected(StoreError(std::move(kept.error())));
        if (auto small = execute_batch(db, "PRAGMA cache_size=-1024"); !small) {
            return std::unexpected(StoreError(std::move(small.error())));
        }
        return FolderScanCache(db, *kept);
    }
    // begin returns the object inside an expected, which moves it. The source is left with a null
    // connection, so its destructor does nothing; otherwise the old size would come back before
    // the scan had started.
    FolderScanCache(FolderScanCache&& other) noexcept : db_(std::exchange(other.db_, nullptr)), kept_(other.kept_) {}
    FolderScanCache(const FolderScanCache&) = delete;
    FolderScanCache& operator=(const FolderScanCache&) = delete;
    FolderScanCache& operator=(FolderScanCache&&) = delete;
    ~FolderScanCache() {
        // A moved-from object has nothing to restore. For the others the cached pages are released
        // first and the size is set after. Both results are dropped, since a destructor cannot
        // report them.
        if (db_ == nullptr) return;
        (void)sqlite3_db_release_memory(db_);
        (void)execute_batch(*db_, "PRAGMA cache_size=" + std::to_string(kept_));
    }

  private:
    // Private, so that an object exists only after begin has lowered the cache size, and the
    // destructor has a real value to restore.
    FolderScanCache(sqlite3& db, std::int64_t kept) : db_(&db), kept_(kept) {}
    sqlite3* db_;
    std::int64_t kept_;
};

}  // namespace

// Adds the messages stored in the folder itself to those linked to it through message_folders.
// Rows without a remote_id are unknown to the server and left out; hidden rows are counted, as
// discarded is not tested. It is a count of rows and not of distinct remote ids.
std::expected<std::uint64_t, StoreError> count_folder_server_messages(Store& store, LocalId folder_id) {
    static constexpr std::string_view kSql =
        "SELECT (SELECT count(*) FROM messages WHERE folder_id=?1 AND remote_id IS NOT NULL)+"
        "(SELECT count(*) FROM message_folders mf JOIN messages m ON m.id=mf.message_id WHERE mf.folder_id=?1 "
        "AND m.remote_id IS NOT NULL)";
    auto count = read_with(store, [&](sqlite3& db) -> std::expected<std::int64_t, StoreError> {
        // scan has to stay a named local: it keeps the small cache until the lambda returns, after
        // the count has run.
        auto scan = FolderScanCache::begin(db);
        if (!scan) return std::unexpected(std::move(scan.error()));
        auto counted = query_value<std::int64_t>(db, kSql, {folder_id});
        if (!counted) return std::unexpected(StoreError(std::move(counted.error())));
        return *counted;
    });
    if (!count) return std::unexpected(std::move(count.error()));
    return static_cast<std::uint64_t>(*count);
}

// Returns the remote ids stored for the folder that listed does not accept, sorted and each once.
// listed is called while the rows are being read, once per row, so it can see the same id twice
// and should be quick and free of side effects. A listed that accepts nothing makes the result
// hold all the folder's server ids.
std::expected<std::vector<std::string>, StoreError> folder_server_ids_not_listed(
    Store& store, LocalId folder_id, const std::function<bool(std::string_view)>& listed) {
    // UNION ALL, not UNION: a UNION keeps every id of the folder in a temporary index to drop repeats, where the few
    // left out are made unique here.
    static constexpr std::string_view kSql =
        "SELECT remote_id FROM messages WHERE folder_id=?1 AND remote_id IS NOT NULL UNION ALL "
        "SELECT m.remote_id FROM message_folders mf JOIN messages m ON m.id=mf.message_id WHERE mf.folder_id=?1 "
        "AND m.remote_id IS NOT NULL";
    auto left_out = read_with(store, [&](sqlite3& db) -> std::expected<std::vector<std::string>, StoreError> {
        auto scan = FolderScanCache::begin(db);
        if (!scan) return std::unexpected(std::move(scan.error()));
        std::vector<std::string> ids;
        auto read = visit_rows(db, kSql, {folder_id}, [&](const Row& row) -> std::expected<bool, StoreError> {
            auto id = row.get<std::string>(0);
            if (!id) return std::unexpected(StoreError(std::move(id.error())));
            // Only the ids left out are kept, so memory grows with the difference and not with the
            // folder. The test reads the id before it is moved into the vector.
            if (!listed(*id)) ids.push_back(std::move(*id));
            return true;
        });
        if (!read) return std::unexpected(std::move(read.error()));
        return ids;
    });
    if (!left_out) return left_out;
    // unique drops only neighbours that are equal, so the sort must come first: b, a, b becomes a,
    // b, b and then a, b.
    std::ranges::sort(*left_out);
    left_out->erase(std::ranges::unique(*left_out).begin(), left_out->end());
    return left_out;
}

// How many rows a hiding looks at between two looks for a change of the user's waiting for the writer.
constexpr std::size_t kHideGiveWayStep = 64;

// Marks the rows as gone from the server instead of deleting them. Success does not mean that each
// id was hidden: busy accounts, held rows and a waiting user change leave some for a later call,
// which can pass the same ids again.
std::expected<void, StoreError> hide_rows_gone_from_server(Store& store, LocalId account_id, LocalId folder_id,
                                                           std::span<const std::string> remote_ids) {
    // Returns before write_transaction, so that an empty list does not occupy the writer.
    if (remote_ids.empty()) return {};
    return write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            // A job that failed as a whole acts no more until the user retries it, as one that ended with failed
            // items: its own messages are held (the row a job holds is not hidden), the account's others are not.
            static const std::string busy_sql =
                "SELECT EXISTS(SELECT 1 FROM jobs j WHERE j.state NOT IN ('done','cancelled') AND j.state<>'failed' AND " +
                job_touches_account("j", "?1") + ") OR EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND " +
                std::string(kDueLocalOpCondition) + ")";
            auto busy = query_value<bool>(db, busy_sql, {account_id});
            if (!busy) return std::unexpected(StoreError(std::move(busy.error())));
            if (*busy) return {};
            // A row is hidden only if nothing else still needs it: it is not discarded already,
            // not held by a purge or a job, not a draft or submission of this client, and not
            // linked to another folder. discarded=0 also makes a repeated id harmless, as the
            // second update finds no row. RETURNING gives the ids that really changed, and only
            // those are announced.
            static const std::string hide_sql =
                "UPDATE messages SET discarded=" + std::to_string(kGoneFromServer) +
                " WHERE account_id=?1 AND folder_id=?2 AND remote_id=?3 AND discarded=0 AND pending_purge IS NULL "
                "AND in_flight_job_id IS NULL AND json_extract(sidecar_json,'$.draft') IS NULL AND "
                "json_extract(sidecar_json,'$.submission') IS NULL AND NOT EXISTS(SELECT 1 FROM message_folders mf "
                "WHERE mf.message_id=messages.id) RETURNING id";
            std::vector<LocalId> hidden;
            const WriterQueue& queue = *store.writer_queue();
            // Counts ids looked at, not rows hidden, so that a long run of ids that match nothing
            // still gives way. The test comes before the update: with 200 ids it is made ahead of
            // the 64th, 128th and 192nd, and stopping at the first leaves 63 handled.
            std::size_t looked = 0;
            for (const std::string& remote_id : remote_ids) {
                // A change of the user's waiting for the writer takes it after the rows hidden so far (the folder
                // shows fewer of those the server no longer holds, never more), where it waited for all of them
                // (0.2 s for 10,000 another client moved away); the round then meets the change as due and gives
                // way, and the next round hides the rest.
                if (++looked % kHideGiveWayStep == 0 && queue.user_change_waiting()) break;
                auto rows = query_rows(db, hide_sql, {account_id, folder_id, remote_id},
                                       [](const Row& row) { return read_local_id(row, 0); });
                if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
                hidden.insert(hidden.end(), rows->begin(), rows->end());
            }
            // Without a hidden row the counts are unchanged, so neither a recount nor an
            // announcement is needed.
            if (hidden.empty()) return {};
            const LocalId folders[] = {folder_id};
            // The stored counts are brought up to date in the transaction that hides the rows,
            // before the folder is announced as changed, so that whoever reads it next finds
            // counts that fit its messages.
            if (auto counted = recount_folder_counts(db, account_id, folders); !counted)
                return std::unexpected(StoreError(std::move(counted.error())));
            // Two changes are announced: the messages that left the folder's list, and the folder
            // itself because its counts moved. The second has no folder_id of its own and names
            // the folder in ids.
            changes.push_back(StoreChange{.folder_id = folder_id,
                                          .ids = std::move(hidden),
                                          .account_id = account_id,
                                          .action = ChangeAction::Removed,
                                          .kind = ChangeKind::Messages});
            changes.push_back(StoreChange{.folder_id = std::nullopt,
                                          .ids = {folder_id},
                                          .account_id = account_id,
                                          .action = ChangeAction::Changed,
                                          .kind = ChangeKind::Folders});
            return {};
        });
}

// Tells whether a message must stay although the server no longer has it. It does when an
// unfinished job carries it, when it is a local draft, when its account has due operations, when
// an unfinished job lists it by id or by fingerprint, or when a job that may still act touches its
// account. The fingerprint test also holds another stored copy of the same message.
std::expected<bool, StoreError> message_has_pinned_work(sqlite3& db, LocalId message_id) {
    // Run for every message a server removed: the jobs are looked at through jobs_unfinished alone (the CROSS JOIN
    // keeps the unfinished jobs the outer loop, their items read by job), never row by row through every job stored.
    // A job that may still act holds every message of its accounts; one that failed as a whole (inert until the
    // user retries it) holds its own items alone, so that it does not refuse every removal of the account while
    // it stays in the list.
    static const std::string sql =
        "SELECT (EXISTS(SELECT 1 FROM jobs hj WHERE hj.id=m.in_flight_job_id AND hj.state NOT IN ('done','cancelled')) "
        "OR json_extract(m.sidecar_json,'$.draft') IS NOT NULL "
        "OR EXISTS(SELECT 1 FROM local_ops WHERE local_ops.account_id=m.account_id AND " +
        std::string(kDueLocalOpCondition) +
        ") OR EXISTS(SELECT 1 FROM jobs j CROSS JOIN job_items ji ON ji.job_id=j.id WHERE j.state NOT IN "
        "('done','cancelled') AND (ji.local_id=m.id OR ji.fingerprint=m.fingerprint)) "
        "OR EXISTS(SELECT 1 FROM jobs j WHERE j.state NOT IN ('done','cancelled') AND j.state<>'failed' AND " +
        job_touches_account("j", "m.account_id") + ")) FROM messages m WHERE m.id=?1";
    auto pinned = query_value<bool>(db, sql, {message_id});
    if (!pinned) return std::unexpected(StoreError(std::move(pinned.error())));
    return *pinned;
}

// Reads the columns by position, so a query that uses it must select folder, remote id, remote
// revision, received_at, the sidecar's received_at and account in this order. The remote id may
// not be NULL, which is why the snapshot query filters those rows; the revision may be.
std::expected<MessageSnapshotEntry, SqlError> map_snapshot_row(const Row& row) {
    auto folder = read_local_id(row, 0);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto remote_id = row.get<std::string>(1);
    if (!remote_id) return std::unexpected(std::move(remote_id.error()));
    auto remote_rev = row.get<std::optional<std::string>>(2);
    if (!remote_rev) return std::unexpected(std::move(remote_rev.error()));
    auto precise = row.get<std::optional<std::string>>(4);
    if (!precise) return std::unexpected(std::move(precise.error()));
    auto account = read_local_id(row, 5);
    if (!account) return std::unexpected(std::move(account.error()));
    contracts::DateTime received;
    // The sidecar's RFC 3339 text is preferred, and the column is used only when that text is
    // absent. Text that is present but cannot be parsed is an error instead of a fallback, so that
    // a damaged time is not replaced by another value unnoticed.
    if (*precise) {
        auto parsed = contracts::parse_rfc3339(**precise);
        if (!parsed) return std::unexpected(SqlError{sql::InvalidQuery{"unreadable sidecar received_at"}});
        received = *parsed;
    } else {
        auto seconds = read_instant(row, 3);
        if (!seconds) return std::unexpected(SqlError{sql::InvalidQuery{"received_at out of range"}});
        received = *seconds;
    }
    return MessageSnapshotEntry{*folder, contracts::RemoteRef{*account, std::move(*remote_id), std::move(*remote_rev)},
                                received};
}

// Gives one entry per place of a message, not per message: one stored in folder 3 and linked to 5
// and 8 appears three times with the same remote id. Virtual folders and messages without a remote
// id are left out. Both halves must select the same columns in the order map_snapshot_row reads.
// The rows come in no promised order.
std::expected<std::vector<MessageSnapshotEntry>, StoreError> load_folder_message_snapshot(Store& store,
                                                                                          LocalId account_id) {
    static constexpr std::string_view kSql =
        "SELECT m.folder_id,m.remote_id,m.remote_rev,m.received_at,json_extract(m.sidecar_json,'$.received_at'),"
        "m.account_id FROM messages m JOIN folders f ON f.id=m.folder_id WHERE m.account_id=?1 "
        "AND m.remote_id IS NOT NULL AND f.is_virtual=0 UNION ALL "
        "SELECT mf.folder_id,m.remote_id,m.remote_rev,m.received_at,json_extract(m.sidecar_json,'$.received_at'),"
        "m.account_id FROM messages m JOIN message_folders mf ON mf.message_id=m.id JOIN folders f "
        "ON f.id=mf.folder_id WHERE m.account_id=?1 AND m.remote_id IS NOT NULL AND f.is_virtual=0";
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<MessageSnapshotEntry>, StoreError> {
        auto rows = query_rows(db, kSql, {account_id}, map_snapshot_row);
        if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
        return std::move(*rows);
    });
}

// Deletes the account's folders that the server's list does not name, provided that they are
// empty. The list must be complete, since a folder missing from it is taken as gone; an empty list
// makes each empty folder that is not virtual a candidate.
std::expected<void, StoreError> prune_missing_server_folders(Store& store, LocalId account_id,
                                                             std::span<const std::string> listed_remote_ids) {
    return write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            auto kind = load_account_kind(db, account_id);
            if (!kind) return std::unexpected(StoreError(std::move(kind.error())));
            // A local account has no server list to compare with, so the call is refused before
            // anything is read as missing.
            if (*kind == "local") return std::unexpected(StoreError::invalid(texts::kCannotPruneLocal));
            // A job that failed as a whole acts no more until the user retries it, as one that ended with failed
            // items: its own messages are held (the row a job holds is not hidden), the account's others are not.
            static const std::string busy_sql =
                "SELECT EXISTS(SELECT 1 FROM jobs j WHERE j.state NOT IN ('done','cancelled') AND j.state<>'failed' AND " +
                job_touches_account("j", "?1") +
                ") OR EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND state IN ('pending','inflight'))";
            auto busy = query_value<bool>(db, busy_sql, {account_id});
            if (!busy) return std::unexpected(StoreError(std::move(busy.error())));
            // A busy account is left as it is and the call still succeeds. Pending operations
            // count here even when they are not due, as they may name a folder that would be
            // deleted.
            if (*busy) return {};

            const std::set<std::string> listed(listed_remote_ids.begin(), listed_remote_ids.end());
            // Asks for no ids; the result is used for its error alone, which ends the prune before
            // a folder is deleted.
            if (auto sealed = allocate_local_ids(db, LocalIdKind::Folder, 0); !sealed) {
                return std::unexpected(std::move(sealed.error()));
            }
            auto folders = query_rows(db, "SELECT id,remote_id FROM folders WHERE account_id=?1 AND is_virtual=0",
                                      {account_id}, map_remote_id_row);
            if (!folders) return std::unexpected(StoreError(std::move(folders.error())));

            std::vector<LocalId> removed;
            // A folder can go only after its children, and the rows come in no set order, so the
            // passes repeat until one deletes nothing. With 10 above 11 above 12, read in that
            // order, the first pass deletes 12, the second 11, the third 10, and the fourth ends
            // the loop. Folders already deleted are tried again and match no row. Each further
            // pass needs a deletion in the one before, so the loop ends.
            for (bool productive = true; productive;) {
                productive = false;
                for (const auto& folder : *folders) {
                    if (listed.contains(folder.remote_id)) continue;
                    // The conditions sit in the DELETE itself, so each attempt sees the deletions
                    // made before it. A folder that still has a message, a link or a child stays,
                    // and so do the folders above it, even if the server lists none of them.
                    auto deleted = run_statement(
                        db,
                        "DELETE FROM folders WHERE id=?1 AND account_id=?2 AND NOT EXISTS(SELECT 1 FROM folders c "
                        "WHERE c.parent_id=?1) AND NOT EXISTS(SELECT 1 FROM messages WHERE folder_id=?1) "
                        "AND NOT EXISTS(SELECT 1 FROM message_folders WHERE folder_id=?1)",
                        {folder.id, account_id});
                    if (!deleted) return std::unexpected(StoreError(std::move(deleted.error())));
                    // Only a row that was really deleted is announced and earns another pass;
                    // counting mere attempts would keep the loop running for a folder that has to
                    // stay.
                    if (*deleted == 1) {
                        if (folder.id < 1) return std::unexpected(positive_id_error());
                        removed.emplace_back(folder.id);
                        productive = true;
                    }
                }
            }
            // One change names the removed folders, children before their parents, and nothing is
            // announced when none went.
            if (!removed.empty()) {
                changes.push_back(StoreChange{std::nullopt, std::move(removed), account_id, ChangeAction::Removed,
                                              ChangeKind::Folders});
            }
            return {};
        });
}

// Writes the server's flags and keywords and tells whether the row changed. The WHERE clause skips
// a row that already has these values, so false means equal values, no such message, or a
// submission of this client, whose flags are not taken from the server. IS NOT is used because it
// also sees a difference when the stored value is NULL, where <> would not.
std::expected<bool, StoreError> apply_server_message_flags(sqlite3& db, LocalId message_id,
                                                           const contracts::Flags& flags,
                                                           std::span<const std::string> keywords) {
    // Keywords are compared in this encoded form, so the same words in another order count as a
    // change. A row whose flags or keywords change and whose body is cached is marked stale for
    // the index; without a cached body its index state stays as it was.
    const std::string keywords_json = encode_json_column(std::vector<std::string>(keywords.begin(), keywords.end()));
    auto updated =
        run_statement(db,
                      "UPDATE messages SET seen=?2,flagged=?3,answered=?4,forwarded=?5,draft=?6,deleted=?7,junk=?8,"
                      "keywords_json=?9,os_index_state=CASE WHEN body_cached=1 THEN 'stale' ELSE os_index_state END "
                      "WHERE id=?1 AND json_extract(sidecar_json,'$.submission') IS NULL AND (seen IS NOT ?2 OR "
                      "flagged IS NOT ?3 OR answered IS NOT ?4 OR forwarded IS NOT ?5 OR draft IS NOT ?6 OR "
                      "deleted IS NOT ?7 OR junk IS NOT ?8 OR keywords_json IS NOT ?9)",
                      {message_id, flags.seen, flags.flagged, flags.answered, flags.forwarded, flags.draft,
                       flags.deleted, flags.junk, keywords_json});
    if (!updated) return std::unexpected(StoreError(std::move(updated.error())));
    return *updated > 0;
}

}  // namespace quillpost::store
