/*
 * Queues the emptying of the Trash and the deletion, move or rename of a folder. A request is
 * first checked against the folder record, then again inside one write transaction, where the
 * folder tree is collected, its messages are checked, an operation is inserted and the rows are
 * marked with its id in pending_purge. Marked rows stay until deletion_completion.cpp finishes the
 * operation. Local accounts are the exception: their rows are purged and the operation is done in
 * the same transaction.
 */
#include "quillpost/store/mail/folder_purge.hpp"
#include "quillpost/contracts/texts.hpp"

#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "accounts/removal_guards.hpp"
#include "mail/totals_mover.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/deletion_completion.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/enum_columns.hpp"
#include "records/local_ops.hpp"
#include "records/trash_collaboration.hpp"
#include "sql_failure.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store {
namespace {

using contracts::LocalId;
using contracts::LocalOpKind;

std::unexpected<StoreError> forbidden() {
    return std::unexpected(StoreError(store_error::Forbidden{}));
}

// Runs a query for a single value and turns an SQL error into a StoreError. The default of bool
// suits the SELECT EXISTS questions below, which yield one row whatever the tables hold.
template <class T = bool>
[[nodiscard]] std::expected<T, StoreError> ask(sqlite3& db, std::string_view sql,
                                               std::initializer_list<SqlParam> params) {
    auto answer = query_value<T>(db, sql, params);
    if (!answer) return sql_failure(std::move(answer.error()));
    return *answer;
}

// Which purges each account kind's server carries out.
bool kind_allows(std::string_view kind, const FolderPurgeRequest& request) {
    // Gmail accepts only the emptying of the Trash, where the root is kept, and local only the
    // removal of a folder without a stop in the Trash. A kind not named here is refused.
    if (kind == "imap" || kind == "ews") return true;
    if (kind == "local") return request.delete_root && !request.move_to_trash;
    if (kind == "gmail") return !request.delete_root && !request.move_to_trash && !request.rename_to;
    return false;
}

// Whether a permanent deletion may start outside the Trash: Local Folders has no server, and the IMAP provider moves
// the folder into the Trash by a plan before it removes it there; Exchange removes for good only inside Deleted
// Items.
bool deletes_for_good_anywhere(std::string_view kind) { return kind == "imap" || kind == "local"; }

LocalOpKind operation_kind(const FolderPurgeRequest& request) {
    // The rename is tested first because queue_folder_rename also sets delete_root; in the other
    // order a rename would be queued as a deletion.
    if (request.rename_to) return LocalOpKind::RenameFolder;
    return request.delete_root ? LocalOpKind::DeleteFolder : LocalOpKind::EmptyTrash;
}

// What the tree's messages, once marked, move in the totals: every one was counted live (the checks refuse a
// discarded or already marked message), and goes from its folder's group and from the accounts' live group to the
// hidden one. Gathered from the rows the checks read.
struct TreeMessages {
    std::uint32_t count = 0;
    TotalsMover totals;
};

// Every message of the tree may go: none held by a send, a discard, another purge or a transfer, none an open draft.
// Read in one statement, in id order, with what marking them moves in the totals, where three statements a message
// took longer than marking them all; a message is refused as the first of those checks it fails says (a queued send
// or discard, a transfer, an open draft). Only a sidecar that names a submission or a draft at all is read for it.
[[nodiscard]] std::expected<TreeMessages, StoreError> check_tree_messages(sqlite3& db, LocalId account_id) {
    struct Checked {
        bool locked = false;  // queued for sending, discarded or marked by another purge
        bool held = false;    // taken by a transfer or marked by another purge
        bool draft = false;   // a draft open for editing
        std::array<std::int64_t, 8> counted{};  // folder, account, seen, flagged, attachments, set aside, cached, size
    };
    // A message counts as part of the tree if it lies in one of the folders or is linked to one
    // through message_folders, even when its own folder is elsewhere. The two sidecar tests differ
    // on a JSON null: json_extract turns it into SQL NULL, so a null submission does not lock,
    // while json_type reports the text null, so a null draft still counts as a draft.
    auto rows = query_rows(
        db,
        "SELECT CASE WHEN instr(sidecar_json,'\"submission\"') THEN json_extract(sidecar_json,'$.submission') IS NOT "
        "NULL ELSE 0 END OR discarded<>0 OR pending_purge IS NOT NULL,in_flight_job_id IS NOT NULL OR pending_purge IS "
        "NOT NULL,CASE WHEN instr(sidecar_json,'\"draft\"') THEN json_type(sidecar_json,'$.draft') IS NOT NULL ELSE 0 "
        "END,folder_id,account_id,seen,flagged,has_attachments,deleted<>0 OR junk<>0 OR draft<>0,body_cached,"
        "coalesce(size,0) FROM messages WHERE account_id=?1 AND (folder_id IN (SELECT id FROM purge_tree) OR id IN "
        "(SELECT message_id FROM message_folders WHERE folder_id IN (SELECT id FROM purge_tree))) ORDER BY id",
        {account_id}, [](const Row& r) -> std::expected<Checked, SqlError> {
            Checked row;
            // Follows the first three columns of the SELECT, as the counted array follows the
            // remaining eight: counted[0] is column 3 and counted[7] is column 10. A change to the
            // column list has to be made here too.
            bool* const checks[] = {&row.locked, &row.held, &row.draft};
            for (int i = 0; i < 3; ++i) {
                auto value = r.get<bool>(i);
                if (!value) return std::unexpected(std::move(value.error()));
                *checks[i] = *value;
            }
            for (std::size_t i = 0; i < row.counted.size(); ++i) {
                auto value = r.get<std::int64_t>(static_cast<int>(3 + i));
                if (!value) return std::unexpected(std::move(value.error()));
                row.counted[i] = *value;
            }
            return row;
        });
    if (!rows) return sql_failure(std::move(rows.error()));
    TreeMessages tree;
    for (const Checked& row : *rows) {
        // A row marked by another purge sets both locked and held, so the order of these tests
        // decides which message the caller sees.
        if (row.locked) return std::unexpected(StoreError::conflict(texts::kDraftQueuedOrDiscarded));
        if (row.held) return std::unexpected(StoreError::conflict(texts::kMessageInTransfer));
        if (row.draft) return std::unexpected(StoreError::conflict(texts::kDiscardOpenDraft));
        const auto& [folder, account, seen, flagged, attachments, set_aside, cached, size] = row.counted;
        // The folder loses the message, while the account only shifts it between groups. A cached
        // message of 2048 bytes takes one message and one cached body from its folder, takes 1 and
        // 2048 from account group 0 and adds the same to group 1, so the account's sum is
        // unchanged.
        tree.totals.move_folder(folder, account, seen, flagged, attachments, set_aside, -1, cached != 0 ? -1 : 0);
        tree.totals.move_account(account, 0, cached, seen, -1, -size);
        tree.totals.move_account(account, 1, cached, seen, 1, size);
    }
    // Checked before anything is marked, so that a count the caller cannot be told never leaves a commit behind.
    if (rows->size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(StoreError::invalid(texts::kMessageCountOverflow));
    }
    tree.count = static_cast<std::uint32_t>(rows->size());
    return tree;
}

// The result of one transaction. With written false, no operation was inserted because an equal
// one was already waiting, and the caller then reports zero messages and publishes nothing.
struct Queued {
    std::uint32_t marked = 0;
    bool written = false;
};

// Does the whole queueing inside the caller's write transaction. The refusals come before the
// insert and the marking, apart from what the insert itself may report.
[[nodiscard]] std::expected<Queued, StoreError> queue_in_transaction(sqlite3& db, const contracts::Folder& folder,
                                                                     const FolderPurgeRequest& request) {
    const LocalId account_id = folder.account_id;
    auto kind = query_optional_row(query_value<std::string>(db, "SELECT kind FROM accounts WHERE id=?1", {account_id}));
    if (!kind) return sql_failure(std::move(kind.error()));
    // Two layers are unpacked here: the outer one holds an SQL error, the inner one is empty when
    // the account does not exist.
    if (!*kind) return std::unexpected(StoreError(store_error::NotFound{}));
    const std::string& account_kind = **kind;
    if (!kind_allows(account_kind, request)) {
        return std::unexpected(StoreError::unsupported(texts::kRecursiveTrashDeletion));
    }
    // The caller may pass its own reference to the root, for example with a newer remote_rev, but
    // it must name the same account and remote id as the stored folder.
    const contracts::RemoteRef root = request.root.value_or(folder.remote);
    if (root.account_id != account_id || root.remote_id != folder.remote.remote_id) {
        return std::unexpected(StoreError::invalid(texts::kPrepareImapFolderMove));
    }
    // An imap move or rename needs a root reference with a remote_rev. For the other kinds a
    // rename is refused here outright, even where kind_allows let it through.
    const bool prepared_move_needed =
        account_kind == "imap" ? (request.move_to_trash || request.rename_to) && !root.remote_rev
                               : request.rename_to.has_value();
    if (prepared_move_needed) return std::unexpected(StoreError::invalid(texts::kPrepareImapFolderMove));

    // Repeats the test made by queue_folder_purge, because the folder was read before this
    // transaction began and may have changed. A root to be deleted must have no role, and a root
    // to be kept must be the Trash.
    auto shape = ask(db,
                     "SELECT EXISTS(SELECT 1 FROM folders WHERE id=?1 AND account_id=?2 AND is_virtual=0 AND ((?3 AND "
                     "role IS NULL) OR (NOT ?3 AND role='trash')))",
                     {folder.id, account_id, request.delete_root});
    if (!shape) return std::unexpected(shape.error());
    if (!*shape) return forbidden();
    if (request.delete_root && !request.rename_to) {
        // Climbs from the folder through its parents and asks whether one of them is the Trash.
        // UNION drops rows already found, so the climb ends even if parents form a loop. A folder
        // already in the Trash cannot be moved there again, and one outside it can be deleted for
        // good only where deletes_for_good_anywhere agrees.
        auto in_trash = ask(db,
                            "WITH RECURSIVE ancestors(id,parent_id,role) AS (SELECT id,parent_id,role FROM folders "
                            "WHERE id=?1 AND account_id=?2 AND role IS NULL AND is_virtual=0 UNION SELECT "
                            "f.id,f.parent_id,f.role FROM folders f JOIN ancestors a ON a.parent_id=f.id WHERE "
                            "f.account_id=?2) SELECT EXISTS(SELECT 1 FROM ancestors WHERE role='trash')",
                            {folder.id, account_id});
        if (!in_trash) return std::unexpected(in_trash.error());
        if (*in_trash && request.move_to_trash) return forbidden();
        if (!*in_trash && !request.move_to_trash && !deletes_for_good_anywhere(account_kind)) return forbidden();
    }
    if (request.move_to_trash) {
        // The move needs a usable Trash as its target; relocate_root looks for it under the same
        // conditions when the operation completes.
        auto trash = ask(db,
                         "SELECT EXISTS(SELECT 1 FROM folders WHERE account_id=?1 AND role='trash' AND is_virtual=0 AND "
                         "pending_purge IS NULL)",
                         {account_id});
        if (!trash) return std::unexpected(trash.error());
        if (!*trash) return std::unexpected(StoreError::conflict(texts::kSynchronizeDeletedItems));
    }
    // The version follows the sort of action: 1 for a plain deletion or emptying, 2 for a move to
    // the Trash, 3 for a rename, whatever the other flags say.
    records::TrashOperation operation{
        .version = static_cast<std::uint8_t>(request.rename_to ? 3 : 1 + (request.move_to_trash ? 1 : 0)),
        .root = folder.id,
        .folder = root,
        .delete_root = request.delete_root,
        .move_to_trash = request.move_to_trash,
        .rename_to = request.rename_to};
    const LocalOpKind op_kind = operation_kind(request);

    // A job blocks the purge if the account is its source or its target, in any state but done or
    // cancelled. Both sides are cast to text so that an id stored in the JSON as a number compares
    // equal to one stored as a string.
    auto transfers = ask(db,
                         "SELECT EXISTS(SELECT 1 FROM jobs WHERE state NOT IN ('done','cancelled') AND "
                         "(CAST(json_extract(source_json,'$.account_id') AS TEXT)=CAST(?1 AS TEXT) OR "
                         "CAST(json_extract(target_json,'$.account_id') AS TEXT)=CAST(?1 AS TEXT)))",
                         {account_id});
    if (!transfers) return std::unexpected(transfers.error());
    if (*transfers) return std::unexpected(StoreError::conflict(texts::kWaitForTransferJobs));
    // A repeated request for the same kind and root succeeds without doing anything. This has to
    // come before the tree checks, which would answer with a conflict on the marks left by the
    // first request.
    auto waiting = ask(db,
                       "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND kind=?2 AND state IN "
                       "('pending','inflight') AND json_extract(payload_json,'$.root')=?3)",
                       {account_id, records::serialize_local_op_kind(op_kind), folder.id.to_string()});
    if (!waiting) return std::unexpected(waiting.error());
    if (*waiting) return Queued{};

    // Keeps the tree's folder ids for the checks and both marking statements, so they work on the
    // same set. Creating a temporary table is transactional in SQLite, so a rollback removes it;
    // on success it is dropped below, or the next purge on this connection could not create it.
    auto tree = execute_batch(db, "CREATE TEMP TABLE purge_tree(id INTEGER PRIMARY KEY);");
    if (!tree) return sql_failure(std::move(tree.error()));
    auto filled = run_statement(db,
                                "INSERT INTO purge_tree WITH RECURSIVE tree(id) AS (SELECT id FROM folders WHERE id=?1 "
                                "UNION SELECT f.id FROM folders f JOIN tree ON f.parent_id=tree.id WHERE "
                                "f.account_id=?2) SELECT id FROM tree",
                                {folder.id, account_id});
    if (!filled) return sql_failure(std::move(filled.error()));
    // Refuses the whole tree if one folder is already marked, or if a folder below the root has a
    // role or is virtual. The root is exempt from the role test because the Trash being emptied
    // has one.
    auto protected_tree = ask(db,
                              "SELECT EXISTS(SELECT 1 FROM folders WHERE id IN (SELECT id FROM purge_tree) AND "
                              "(pending_purge IS NOT NULL OR (id<>?1 AND (role IS NOT NULL OR is_virtual=1))))",
                              {folder.id});
    if (!protected_tree) return std::unexpected(protected_tree.error());
    if (*protected_tree) return std::unexpected(StoreError::conflict(texts::kFolderProtectedOrPending));
    auto marked = check_tree_messages(db, account_id);
    if (!marked) return std::unexpected(marked.error());
    // These two kinds also wait until no other operation of the account is pending or in flight,
    // whatever folder it concerns.
    if (account_kind == "imap" || account_kind == "gmail") {
        auto pending = ask(db,
                           "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND state IN "
                           "('pending','inflight'))",
                           {account_id});
        if (!pending) return std::unexpected(pending.error());
        if (*pending) return std::unexpected(StoreError::conflict(texts::kWaitForPendingActions));
    }

    // Inserted before the marking because the new operation's id is the mark itself.
    auto op = records::insert_trash_op(db, records::LocalOpInsertSteps{&ensure_account_not_removing}, account_id,
                                       op_kind, operation);
    if (!op) return std::unexpected(std::move(op.error()));
    // The WHERE clause has to select the same messages as check_tree_messages did; otherwise the
    // collected totals would be moved for other rows than the ones marked.
    auto messages_marked = marked->totals.move_around(db, [&]() -> std::expected<void, StoreError> {
        auto ran = run_statement(db,
                                 "UPDATE messages SET pending_purge=?1 WHERE account_id=?2 AND (folder_id IN (SELECT id "
                                 "FROM purge_tree) OR id IN (SELECT message_id FROM message_folders WHERE folder_id IN "
                                 "(SELECT id FROM purge_tree)))",
                                 {*op, account_id});
        if (!ran) return sql_failure(std::move(ran.error()));
        return {};
    });
    if (!messages_marked) return std::unexpected(std::move(messages_marked.error()));
    // The root is marked only if it is to be deleted, moved or renamed, which the delete_root flag
    // covers. When the Trash is emptied, its own row stays unmarked and so survives the purge.
    auto folders_marked = run_statement(
        db, "UPDATE folders SET pending_purge=?1 WHERE id IN (SELECT id FROM purge_tree) AND (id<>?2 OR ?3)",
        {*op, folder.id, request.delete_root});
    if (!folders_marked) return sql_failure(std::move(folders_marked.error()));
    auto dropped = execute_batch(db, "DROP TABLE purge_tree;");
    if (!dropped) return sql_failure(std::move(dropped.error()));

    // No server has to confirm anything for a local account, so the marked rows are removed at
    // once and the operation goes straight to done.
    if (account_kind == "local") {
        if (auto purged = purge_pending_messages(db, *op); !purged) return std::unexpected(purged.error());
        auto done = run_statement(db, "UPDATE local_ops SET state='done' WHERE id=?1", {*op});
        if (!done) return sql_failure(std::move(done.error()));
    }
    // Comes after the marking and the local purge, so the counts reflect either outcome.
    if (auto counted = recount_folder_counts(db, account_id); !counted) return sql_failure(std::move(counted.error()));
    return Queued{marked->count, true};
}

// Not empty, and no control character, "/" or "\": the server would read either as a hierarchy separator.
bool is_valid_server_folder_name(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t pos = 0; pos < name.size();) {
        // decode_utf8 moves pos past the character it read, which is why the loop has no step of
        // its own. Malformed UTF-8 makes the name invalid, as does the slash in a/b.
        auto cp = contracts::text::decode_utf8(name, pos);
        if (!cp || contracts::text::is_control(*cp) || *cp == U'/' || *cp == U'\\') return false;
    }
    return true;
}

}  // namespace

// Entry point for emptying, deleting and moving, and used by queue_folder_rename as well. The
// checks here turn away a plainly unsuitable folder without opening a write transaction. The
// returned count is the number of messages marked, which is zero for an empty tree and for a
// repeated request.
std::expected<FolderPurgeQueued, StoreError> queue_folder_purge(Store& store, const FolderPurgeRequest& request) {
    auto folder = get_folder_record(store, request.folder_id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (folder->is_virtual) return forbidden();
    const bool kept_root_is_trash = !request.delete_root && folder->role == contracts::FolderRole::Trash;
    const bool deleted_root_has_no_role = request.delete_root && !folder->role;
    if (!kept_root_is_trash && !deleted_root_has_no_role) return forbidden();
    auto queued = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) {
        return queue_in_transaction(db, *folder, request);
    });
    if (!queued) return std::unexpected(std::move(queued.error()));
    // Published after the transaction has succeeded, and only if it wrote something.
    if (queued->written) publish_account_mail_change(store, folder->account_id);
    return FolderPurgeQueued{folder->account_id, queued->marked};
}

// Checks the new name and then queues the rename as a purge request. With delete_root set, the
// root must be a folder without a role and is marked along with its tree, which the completion
// relies on when it gives the rows their new paths.
std::expected<FolderPurgeQueued, StoreError> queue_folder_rename(Store& store, LocalId folder_id,
                                                                 std::string_view new_name,
                                                                 const contracts::RemoteRef& root) {
    if (!is_valid_server_folder_name(new_name))
        return std::unexpected(StoreError::invalid(contracts::kInvalidFolderName));
    return queue_folder_purge(store, FolderPurgeRequest{.folder_id = folder_id,
                                                        .delete_root = true,
                                                        .move_to_trash = false,
                                                        .root = root,
                                                        .rename_to = std::string(new_name)});
}

}  // namespace quillpost::store
