/*
 * Reads, lists, saves and deletes tasks and their lists, and queues the changes a server must
 * learn of. A task lives as JSON in data_json, with some fields copied into columns for search and
 * order, and its VTODO body lies in the blob store under a counted reference. A save stores the
 * body first and then, in one write transaction, checks the list and the revision, writes the row
 * and queues the change. Whether a change is still unfinished is read from local_ops each time,
 * and this gives the sync state that callers see. The fingerprint of the body serves as the
 * revision that guards saves and deletions against stale edits.
 */
#include "quillpost/contracts/program_log.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/tasks/task_records.hpp"

#include <memory>
#include <string>
#include <utility>

#include "../calendar/collaboration_writes.hpp"
#include "json_columns.hpp"
#include "local_ids.hpp"
#include "lookups/blob_references.hpp"
#include "mail/projection_readers.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "record_readers.hpp"
#include "records/local_ops.hpp"
#include "records/task_record.hpp"
#include "row_mapping.hpp"
#include "usable_page.hpp"
#include "tasks/rejected_google_task.hpp"

namespace quillpost::store::tasks {

namespace {

using contracts::Fingerprint;
using contracts::LocalId;
using contracts::Task;
using contracts::TaskDetail;

// A larger limit is cut to this without an error, so a caller that asks for 500 gets at most 200
// tasks and has to page on.
constexpr std::uint32_t kMaxTaskPage = 200;
constexpr std::size_t kMaxDueTasks = 2000;

// A change of the task that is not done: on its way, or refused by the server and kept until the user acts on the
// task again. Either way the task is not what the server holds.
constexpr std::string_view kChangeNotDone =
    "EXISTS(SELECT 1 FROM local_ops o WHERE o.kind IN ('\"UpsertTask\"','\"DeleteTask\"') AND o.state<>'done' AND "
    "json_extract(o.payload_json,'$.item')=CAST(tasks.id AS TEXT))";
// A deletion still on its way hides the task; a refused one shows it again, so that the user can act on it.
constexpr std::string_view kNoDeletionOnItsWay =
    "NOT EXISTS(SELECT 1 FROM local_ops o WHERE o.kind='\"DeleteTask\"' AND o.state IN ('pending','inflight') AND "
    "json_extract(o.payload_json,'$.item')=CAST(tasks.id AS TEXT))";
// The key ends in the account id: for a list of account 7 the setting is
// internal.account_removal.7. While that setting exists, the tasks of the account are left out of
// the listings.
constexpr std::string_view kAccountNotLeaving =
    "NOT EXISTS(SELECT 1 FROM task_lists l JOIN settings s ON s.key='internal.account_removal.'||l.account_id WHERE "
    "l.id=tasks.list_id)";

StoreError sql_failure(SqlError error) { return StoreError(std::move(error)); }

bool google_can_hold_task(const Task& task) {
    return google_can_hold(task.start, task.due, task.status, task.priority, task.percent_complete);
}

// Derives the sync state. Without an unfinished change it is "synced" if the server has given a
// revision, else "local". With one it is "pending", except for a gmail task that Google cannot
// hold, which is "rejected"; save_task relies on that word to start a correction.
[[nodiscard]] std::expected<TaskDetail, StoreError> build_task_detail(sqlite3& db, std::string_view data_json,
                                                                      bool pending) {
    auto task = records::read_stored_task(data_json);
    if (!task) return std::unexpected(std::move(task.error()));
    std::string state;
    if (!pending) {
        state = task->remote.remote_rev ? "synced" : "local";
    } else if (google_can_hold_task(*task)) {
        state = "pending";
    } else {
        // The account is looked up only for the rare task that does not fit, which spares a
        // listing one query per row. A missing account row counts as not gmail.
        auto gmail = query_optional_row(
            query_value<bool>(db, "SELECT kind='gmail' FROM accounts WHERE id=?1", {task->remote.account_id}));
        if (!gmail) return std::unexpected(sql_failure(std::move(gmail.error())));
        state = gmail->value_or(false) ? "rejected" : "pending";
    }
    // Copied before the task is moved into the result: the initializers run from left to right, so
    // reading it there would read a moved-from task.
    Fingerprint revision = task->vtodo_blob_ref;
    return TaskDetail{std::move(*task), revision, std::move(state)};
}

[[nodiscard]] std::expected<std::pair<std::string, bool>, SqlError> read_data_and_pending(const Row& row) {
    auto data = row.get<std::string>(0);
    if (!data) return std::unexpected(std::move(data.error()));
    auto pending = row.get<bool>(1);
    if (!pending) return std::unexpected(std::move(pending.error()));
    return std::pair{std::move(*data), *pending};
}

// The data text of a listed row, absent when the row holds something else there (a number, bytes): a row an older
// build, another program or a torn copy left, which the listing leaves out like a text it cannot decode.
struct ListedRow {
    std::int64_t id = 0;
    std::optional<std::string> data;
};

// Drops read errors on purpose: a column of the wrong type leaves its field at the default, and
// the caller logs the row and goes on. An unreadable id is therefore logged as 0.
ListedRow read_listed_row(const Row& row) {
    ListedRow listed;
    if (auto id = row.get<std::int64_t>(0)) listed.id = *id;
    if (auto data = row.get<std::string>(1)) listed.data = std::move(*data);
    return listed;
}

void log_left_out(std::int64_t id) {
    contracts::log_event("tasks", "stored task " + std::to_string(id) + " cannot be read; left out");
}

// Applies neither of the listing filters, so a task whose deletion is on its way can still be
// loaded by its id.
[[nodiscard]] std::expected<TaskDetail, StoreError> load_task_detail(sqlite3& db, LocalId id) {
    auto row = query_first_row(db, "SELECT data_json," + std::string(kChangeNotDone) + " FROM tasks WHERE id=?1",
                               {id}, read_data_and_pending);
    if (!row) {
        // Only a missing row becomes NotFound; other database errors keep their own kind.
        if (row.error().is<sql::NoRow>()) return std::unexpected(StoreError(store_error::NotFound{}));
        return std::unexpected(sql_failure(std::move(row.error())));
    }
    return build_task_detail(db, row->first, row->second);
}

// What a write needs to know of the list it goes to: whether it may be changed, which provider
// rules apply, and how the server names it.
struct TargetList {
    std::int64_t account = 0;
    std::string kind;
    bool can_write = false;
    std::string remote_id;
    std::optional<std::string> remote_rev;
};

// The inner join needs both the list and its account, so a list id without either gives no row,
// which comes back as a database error and not as NotFound.
[[nodiscard]] std::expected<TargetList, StoreError> load_target_list(sqlite3& db, LocalId list_id) {
    auto list = query_first_row(
        db,
        "SELECT l.account_id,a.kind,l.can_write,l.remote_id,l.remote_rev FROM task_lists l JOIN accounts a ON "
        "a.id=l.account_id WHERE l.id=?1",
        {list_id}, [](const Row& row) -> std::expected<TargetList, SqlError> {
            TargetList found;
            auto account = row.get<std::int64_t>(0);
            if (!account) return std::unexpected(std::move(account.error()));
            auto kind = row.get<std::string>(1);
            if (!kind) return std::unexpected(std::move(kind.error()));
            auto can_write = row.get<bool>(2);
            if (!can_write) return std::unexpected(std::move(can_write.error()));
            auto remote_id = row.get<std::string>(3);
            if (!remote_id) return std::unexpected(std::move(remote_id.error()));
            auto remote_rev = row.get<std::optional<std::string>>(4);
            if (!remote_rev) return std::unexpected(std::move(remote_rev.error()));
            return TargetList{*account, std::move(*kind), *can_write, std::move(*remote_id), std::move(*remote_rev)};
        });
    if (!list) return std::unexpected(sql_failure(std::move(list.error())));
    return std::move(*list);
}

// The account kinds whose tasks can be changed. save_task tests gmail before it gets here, because
// that kind has limits on content too; delete_task needs only this test.
bool writable_kind(std::string_view kind) {
    return kind == "local" || kind == "gmail" || kind == "ews" || kind == "ruzuvir";
}

// Adds the upsert or deletion to the replay queue inside the caller's transaction, so the row and
// its queued change are committed together or not at all.
[[nodiscard]] std::expected<void, StoreError> queue_task_change(sqlite3& db, const TargetList& list, const Task& task,
                                                                const Fingerprint& body, bool is_delete) {
    // A task the server has not confirmed carries its own local id as remote id: task 42 has "42"
    // and no revision. That id means nothing to the server, so it is passed on only once a
    // revision exists.
    std::optional<std::string> item_remote_id;
    if (task.remote.remote_rev) item_remote_id = task.remote.remote_id;
    records::CollaborationChange change{.item = task.id,
                                        .tasks = true,
                                        .events = false,
                                        .send_scheduling_messages = false,
                                        .is_delete = is_delete,
                                        .collection = contracts::RemoteRef{LocalId(list.account), list.remote_id,
                                                                           std::nullopt},
                                        .item_remote_id = item_remote_id,
                                        .item_remote_rev = task.remote.remote_rev,
                                        .blob = body};
    auto queued = records::build_collaboration_replay(db, calendar::collaboration_insert_steps(), change);
    if (!queued) return std::unexpected(std::move(queued.error()));
    return {};
}

// List 3 and uid abc give internal.task_creation.3:abc. The key lies in settings and not in the
// task row, so it can outlast the task.
std::string creation_key(LocalId list, std::string_view uid) {
    return "internal.task_creation." + list.to_string() + ":" + std::string(uid);
}

// row_took_body says who owns the blob reference that save_task took before its transaction: the
// task row if true, otherwise save_task, which must give it back.
struct SaveOutcome {
    TaskDetail detail;
    bool row_took_body = false;
};

}  // namespace

// Runs as a write although it lists, because it first gives local accounts their own task list. OR
// IGNORE passes over an insert that a constraint of the table refuses, and lists of accounts being
// removed are not returned.
std::expected<std::vector<contracts::TaskList>, StoreError> list_task_list_records(Store& store) {
    return write_transaction(store, [](sqlite3& db, std::vector<StoreChange>&)
                                        -> std::expected<std::vector<contracts::TaskList>, StoreError> {
        auto ensured = run_statement(db,
                                     "INSERT OR IGNORE INTO task_lists(account_id,remote_id,name,can_write) SELECT "
                                     "id,'local-tasks','My tasks',1 FROM accounts WHERE kind='local'");
        if (!ensured) return std::unexpected(sql_failure(std::move(ensured.error())));
        auto lists = query_rows(
            db,
            "SELECT id,account_id,remote_id,remote_rev,name,colour,can_write,sync_token FROM task_lists l WHERE NOT "
            "EXISTS(SELECT 1 FROM settings WHERE key='internal.account_removal.'||l.account_id) ORDER BY "
            "account_id,id",
            {}, map_task_list_row);
        if (!lists) return std::unexpected(sql_failure(std::move(lists.error())));
        return std::move(*lists);
    });
}

std::expected<TaskDetail, StoreError> get_task_record(Store& store, LocalId id) {
    return read_with(store, [&](sqlite3& db) { return load_task_detail(db, id); });
}

// An absent list_ids or status is bound as NULL, which switches that filter off. The search looks
// for the text anywhere in the title; SQLite's built-in lower() folds only ASCII letters, so other
// letters must match in case.
std::expected<std::vector<TaskDetail>, StoreError> list_task_records(Store& store,
                                                                     const std::optional<std::vector<LocalId>>& list_ids,
                                                                     const std::optional<contracts::TaskStatus>& status,
                                                                     std::string_view search, std::uint32_t offset,
                                                                     std::uint32_t limit) {
    std::optional<std::string> lists;
    if (list_ids) lists = encode_json_column(*list_ids);
    std::optional<std::string> status_text;
    if (status) status_text = records::task_status_column_text(*status);
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<TaskDetail>, StoreError> {
        std::vector<TaskDetail> details;
        // Offset and limit are counted here and not in SQL, because unreadable rows are found only
        // after decoding. With limit 2 and the rows A, broken, C the page holds A and C, where
        // LIMIT 2 would have returned A alone.
        UsablePage page(offset, std::min(limit, kMaxTaskPage));
        if (page.full()) return details;
        // "due_sort IS NULL" is 0 for tasks with a due date and 1 for the others, so those without
        // one come last. The id breaks ties, which keeps the pages stable between calls.
        auto read = visit_rows(
            db,
            "SELECT id,data_json," + std::string(kChangeNotDone) + " FROM tasks WHERE " +
                std::string(kAccountNotLeaving) + " AND " + std::string(kNoDeletionOnItsWay) +
                " AND (?1 IS NULL OR list_id IN (SELECT value FROM json_each(?1))) AND (?2 IS NULL OR status=?2) AND "
                "(?3='' OR instr(lower(title),lower(?3))>0) ORDER BY due_sort IS NULL,due_sort,id",
            {lists, status_text, search}, [&](const Row& row) -> std::expected<bool, StoreError> {
                ListedRow listed = read_listed_row(row);
                auto pending = row.get<bool>(2);
                if (!pending) return std::unexpected(sql_failure(std::move(pending.error())));
                std::optional<TaskDetail> detail;
                if (listed.data) {
                    auto built = build_task_detail(db, *listed.data, *pending);
                    // Only data that cannot be decoded is left out. Any other failure, such as
                    // that of the account lookup, ends the listing, since it says nothing about
                    // this row.
                    if (!built && built.error().kind() != StoreErrorKind::Json) {
                        return std::unexpected(std::move(built.error()));
                    }
                    if (built) detail = std::move(*built);
                }
                if (!detail) {
                    log_left_out(listed.id);
                    // Goes on to the next row without page.take(), so a row left out uses up
                    // neither the offset nor the limit.
                    return true;
                }
                // take() is false for rows that still fall within the offset. They are decoded all
                // the same, since only readable rows may count towards it.
                if (page.take()) details.push_back(std::move(*detail));
                // False ends the scan as soon as the page is full, so the remaining rows are not
                // decoded.
                return !page.full();
            });
        if (!read) return std::unexpected(std::move(read.error()));
        return details;
    });
}

// Both bounds are inclusive and compared as text with due_sort, so they must have the form that
// column uses. Tasks without a due date do not appear, and completed ones are not filtered out.
std::expected<std::vector<Task>, StoreError> list_tasks_due_between(Store& store, std::string_view lower,
                                                                    std::string_view upper) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<Task>, StoreError> {
        std::vector<Task> tasks;
        auto read = visit_rows(db,
                               "SELECT id,data_json FROM tasks WHERE " + std::string(kAccountNotLeaving) + " AND " +
                                   std::string(kNoDeletionOnItsWay) +
                                   " AND due_sort IS NOT NULL AND due_sort>=?1 AND due_sort<=?2 ORDER BY due_sort,id",
                               {lower, upper}, [&](const Row& row) -> std::expected<bool, StoreError> {
                                   ListedRow listed = read_listed_row(row);
                                   // Starts as an error, so a row without readable text takes the
                                   // same way out as one that fails to decode.
                                   std::expected<Task, StoreError> task =
                                       std::unexpected(StoreError::json("task data"));
                                   if (listed.data) task = records::read_stored_task(*listed.data);
                                   if (!task) {
                                       log_left_out(listed.id);
                                       return true;
                                   }
                                   tasks.push_back(std::move(*task));
                                   // Ends the scan at 2000 tasks. As the order is by due date, the
                                   // ones dropped are the latest of the range.
                                   return tasks.size() < kMaxDueTasks;
                               });
        if (!read) return std::unexpected(std::move(read.error()));
        return tasks;
    });
}

// Creates a task when the draft has no id and replaces one when it has. A creation may be repeated
// with the same uid and answers with the task already made; a replacement must name the revision
// it was based on.
std::expected<TaskDetail, StoreError> save_task(Store& store, const contracts::TaskDraft& draft, std::string_view uid,
                                                std::string_view vtodo,
                                                const std::optional<contracts::DateTime>& completed_at) {
    // A task whose queued change Google Tasks will refuse is corrected while the outbound replay of its account is
    // held off. The guard lives only inside this call, so it may borrow the store.
    std::optional<OutboundGuard> held;
    if (draft.id) {
        auto current = get_task_record(store, *draft.id);
        if (!current) return std::unexpected(std::move(current.error()));
        // The state is read before the transaction, because the outbound lock has to be held
        // before the write begins. The transaction checks the task again, so a change made in
        // between is still noticed.
        if (current->sync_state == "rejected") {
            auto guard = lock_account_outbound(std::shared_ptr<Store>(&store, [](Store*) {}),
                                               current->task.remote.account_id);
            if (!guard) return std::unexpected(std::move(guard.error()));
            held.emplace(std::move(*guard));
        }
    }
    // Takes a blob reference outside the transaction, which a rollback does not undo. From here on
    // each way out must either hand it to the row or release it.
    auto stored = store_blob(store, vtodo);
    if (!stored) return std::unexpected(std::move(stored.error()));
    const Fingerprint address = *stored;

    auto outcome = write_transaction(store, [&](sqlite3& db,
                                                std::vector<StoreChange>& changes) -> std::expected<SaveOutcome, StoreError> {
        auto list = load_target_list(db, draft.list_id);
        if (!list) return std::unexpected(std::move(list.error()));
        if (!list->can_write) return std::unexpected(StoreError(store_error::Forbidden{}));
        // Checks the new draft and not the stored task, so a rejected task can be saved only with
        // content that Google can hold.
        if (list->kind == "gmail") {
            if (!google_can_hold(draft.start, draft.due, draft.status, draft.priority, draft.percent_complete)) {
                return std::unexpected(StoreError::unsupported(contracts::kGoogleTasksLimits));
            }
        } else if (!writable_kind(list->kind)) {
            return std::unexpected(StoreError::unsupported(texts::kTaskProvider));
        }
        // Looks by list and uid, not by id. A draft that names a task of another list, or another
        // uid, thus finds nothing or a different task and is refused below.
        auto found_data = query_optional_row(query_value<std::string>(
            db, "SELECT data_json FROM tasks WHERE list_id=?1 AND uid=?2", {draft.list_id, uid}));
        if (!found_data) return std::unexpected(sql_failure(std::move(found_data.error())));
        std::optional<Task> found;
        if (*found_data) {
            auto decoded = records::deserialize_task(**found_data);
            if (!decoded) return std::unexpected(std::move(decoded.error()));
            found = std::move(*decoded);
        }
        const bool local = list->kind == "local";

        LocalId id;
        if (draft.id) {
            // A replacement needs the same id and the exact revision the caller last saw. A draft
            // without a revision is refused too, so an edit cannot silently overwrite a newer one.
            if (!found || found->id != *draft.id || !draft.expected_revision ||
                *draft.expected_revision != found->vtodo_blob_ref) {
                return std::unexpected(StoreError::conflict(texts::kTaskChangedBeforeSave));
            }
            // Comes before the test for pending changes: the rejected change is itself unfinished
            // and would make that test refuse the save.
            if (held) {
                if (auto corrected = correct_rejected_google_task(store, db, *found, list->kind); !corrected) {
                    return std::unexpected(std::move(corrected.error()));
                }
            }
            if (auto clear = records::ensure_no_pending_item_change(db, found->id, true, false); !clear) {
                return std::unexpected(std::move(clear.error()));
            }
            id = found->id;
        } else if (found) {
            // Takes over the existing id, so that the comparison below sees only differences of
            // content.
            id = found->id;
        } else {
            // No row has this uid but the key exists: it was used for a task that is no longer
            // there. Refusing it keeps a late repeat of the creation from bringing a deleted task
            // back.
            auto used = query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM settings WHERE key=?1)",
                                          {creation_key(draft.list_id, uid)});
            if (!used) return std::unexpected(sql_failure(std::move(used.error())));
            if (*used) return std::unexpected(StoreError::conflict(texts::kTaskCreationUsed));
            auto allocated = next_local_id(db, LocalIdKind::Task);
            if (!allocated) return std::unexpected(std::move(allocated.error()));
            id = *allocated;
        }
        // Tested before a LocalId is made from the number.
        if (list->account < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
        const LocalId account(list->account);
        // A new task gets its own local id as remote id and no revision, which marks it as unknown
        // to the server. An existing one keeps its remote reference, so the queued change can name
        // the server's item.
        Task task{.id = id,
                  .list_id = draft.list_id,
                  .uid = std::string(uid),
                  .remote = found ? found->remote : contracts::RemoteRef{account, id.to_string(), std::nullopt},
                  .vtodo_blob_ref = address,
                  .title = draft.title,
                  .description = draft.description,
                  .start = draft.start,
                  .due = draft.due,
                  .tz = draft.tz,
                  .status = draft.status,
                  .percent_complete = draft.percent_complete,
                  .priority = draft.priority,
                  .completed_at = completed_at};
        if (!draft.id && found) {
            // The same creation again: the same content answers the task already made, other content is refused.
            Task repeated = task;
            repeated.vtodo_blob_ref = found->vtodo_blob_ref;
            repeated.completed_at = found->completed_at;
            if (records::serialize_task(repeated) != records::serialize_task(*found)) {
                return std::unexpected(StoreError::conflict(texts::kTaskCreationDifferent));
            }
            Fingerprint revision = found->vtodo_blob_ref;
            // The false makes save_task release the body it has just stored, since the row keeps
            // its earlier one.
            return SaveOutcome{TaskDetail{std::move(*found), revision, local ? "local" : "pending"}, false};
        }
        // Gives back the reference to the old body before the row points to the new one. If both
        // bodies are the same blob, the reference taken by store_blob remains: two references less
        // one.
        if (found) {
            auto released = release_blob_reference(db, found->vtodo_blob_ref);
            if (!released) return std::unexpected(sql_failure(std::move(released.error())));
        }
        // On an existing id only the body, title, status, due order and JSON change; list, uid and
        // remote id stay as first written. The columns and data_json are filled from the same
        // task, so filters and decoded content agree.
        auto written = run_statement(
            db,
            "INSERT INTO tasks(id,list_id,uid,remote_id,vtodo_blob_hash,title,status,due_sort,data_json) "
            "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9) ON CONFLICT(id) DO UPDATE SET vtodo_blob_hash=excluded.vtodo_blob_hash,"
            "title=excluded.title,status=excluded.status,due_sort=excluded.due_sort,data_json=excluded.data_json",
            {id, draft.list_id, uid, task.remote.remote_id, address, task.title,
             records::task_status_column_text(task.status), records::task_due_sort_text(task.due),
             records::serialize_task(task)});
        if (!written) return std::unexpected(sql_failure(std::move(written.error())));
        // Written in the same transaction as the row, so that a committed creation has its key. On
        // a later save OR IGNORE leaves the key as it is.
        auto keyed = run_statement(db, "INSERT OR IGNORE INTO settings(key,value_json) VALUES(?1,?2)",
                                   {creation_key(draft.list_id, uid), id.to_string()});
        if (!keyed) return std::unexpected(sql_failure(std::move(keyed.error())));
        // A local account has no server, so nothing is queued and the new row is the final state.
        if (!local) {
            if (auto queued = queue_task_change(db, *list, task, address, false); !queued) {
                return std::unexpected(std::move(queued.error()));
            }
        }
        changes.push_back(calendar::item_change(ChangeKind::Tasks, account, id, ChangeAction::Saved));
        return SaveOutcome{TaskDetail{std::move(task), address, local ? "local" : "pending"}, true};
    });
    // Covers a failed transaction and a repeated creation: in both the row does not hold the new
    // body, so its reference goes back.
    if (!outcome || !outcome->row_took_body) {
        if (auto released = release_blob(store, address); !released) return std::unexpected(std::move(released.error()));
    }
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return std::move(outcome->detail);
}

// Removes a local task at once, but for a server account only queues the deletion. The caller must
// pass the revision it saw, so a task changed since then is not deleted.
std::expected<void, StoreError> delete_task(Store& store, LocalId id, const Fingerprint& expected_revision) {
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
        auto data = query_value<std::string>(db, "SELECT data_json FROM tasks WHERE id=?1", {id});
        if (!data) return std::unexpected(sql_failure(std::move(data.error())));
        auto task = records::deserialize_task(*data);
        if (!task) return std::unexpected(std::move(task.error()));
        auto list = load_target_list(db, task->list_id);
        if (!list) return std::unexpected(std::move(list.error()));
        // One error covers both an account kind that cannot be changed and a list without write
        // permission.
        if (!writable_kind(list->kind) || !list->can_write) return std::unexpected(StoreError(store_error::Forbidden{}));
        // Compares the hash column of the row with the caller's revision. The comparison includes
        // the length, so a hash of another size does not match.
        auto stored = query_value<Bytes>(db, "SELECT vtodo_blob_hash FROM tasks WHERE id=?1", {id});
        if (!stored) return std::unexpected(sql_failure(std::move(stored.error())));
        if (!std::ranges::equal(*stored, expected_revision.bytes)) {
            return std::unexpected(StoreError::conflict(texts::kTaskChangedBeforeDelete));
        }
        auto sealed = allocate_local_ids(db, LocalIdKind::Task, 0);
        if (!sealed) return std::unexpected(std::move(sealed.error()));
        // Any unfinished change of the task, a refused one included, has to be settled before a
        // deletion can be accepted.
        if (auto clear = records::ensure_no_pending_item_change(db, id, true, false); !clear) return std::unexpected(std::move(clear.error()));
        // For other kinds the row stays: while the deletion is pending or in flight the listings
        // hide it, and if the server refuses it the task shows up again.
        if (list->kind == "local") {
            // The schema's deletion trigger gives the VTODO reference back.
            auto deleted = run_statement(db, "DELETE FROM tasks WHERE id=?1", {id});
            if (!deleted) return std::unexpected(sql_failure(std::move(deleted.error())));
        } else if (auto queued = queue_task_change(db, *list, *task, expected_revision, true); !queued) {
            return std::unexpected(std::move(queued.error()));
        }
        if (list->account < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
        // Reported as removed in both cases, because a task with a queued deletion is gone from
        // the listings even though its row still exists.
        changes.push_back(calendar::item_change(ChangeKind::Tasks, LocalId(list->account), id, ChangeAction::Removed));
        return {};
    });
}

}  // namespace quillpost::store::tasks
