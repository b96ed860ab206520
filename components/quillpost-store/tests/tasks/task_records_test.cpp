#include "quillpost/store/tasks/task_records.hpp"

#include <gtest/gtest.h>

#include "../collaboration/collab_support.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/accounts/removal_marker.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "records/task_record.hpp"
#include "records/trash_collaboration.hpp"

namespace quillpost::store::testing {
namespace task_records_test {

using contracts::Fingerprint;
using contracts::LocalId;
using contracts::TaskDate;
using contracts::TaskDateDay;
using contracts::TaskDateInstant;
using contracts::TaskDraft;
using contracts::TaskStatus;
using tasks::delete_task;
using tasks::get_task_record;
using tasks::list_task_records;
using tasks::save_task;

class TaskRecordsTest : public CollaborationFixture {
  protected:
    std::int64_t add_list(std::int64_t account, const std::string& remote_id, bool can_write = true) {
        run("INSERT INTO task_lists(account_id,remote_id,name,can_write) VALUES(?1,?2,'Tasks',?3)",
            {account, remote_id, can_write});
        return last_id();
    }
    static TaskDraft draft(std::int64_t list, const std::string& title) {
        TaskDraft d;
        d.list_id = LocalId(list);
        d.title = title;
        return d;
    }
    std::expected<contracts::TaskDetail, StoreError> create(std::int64_t list, const std::string& uid,
                                                           const std::string& title, const TaskDraft* base = nullptr) {
        TaskDraft d = base ? *base : draft(list, title);
        return save_task(store(), d, uid, vtodo_text(uid, title), std::nullopt);
    }
    std::vector<std::string> titles(const std::vector<contracts::TaskDetail>& details) {
        std::vector<std::string> out;
        for (const auto& d : details) out.push_back(d.task.title);
        return out;
    }
};

TEST_F(TaskRecordsTest, EveryLocalAccountGetsOneListOfItsOwn) {
    const auto local = add_account("local");
    const auto leaving = add_account("imap");
    add_list(leaving, "l1");
    run("INSERT INTO settings(key,value_json) VALUES(?1,'1')", {account_removal_key(LocalId(leaving))});
    ASSERT_TRUE(tasks::list_task_list_records(store()));
    run("UPDATE task_lists SET name='Renamed' WHERE remote_id='local-tasks'");
    auto lists = tasks::list_task_list_records(store());
    ASSERT_TRUE(lists) << to_string(lists.error());
    ASSERT_EQ(lists->size(), 1u);
    EXPECT_EQ(lists->front().account_id, LocalId(local));
    EXPECT_EQ(lists->front().name, "Renamed");
    EXPECT_EQ(lists->front().colour, "#367ac4");
    EXPECT_TRUE(lists->front().can_write);
}

TEST_F(TaskRecordsTest, CreationIsRepeatSafeAndAUsedCreationIsNeverReused) {
    const auto list = add_list(add_account("local"), "local-tasks");
    auto first = create(list, "u1", "Pay");
    ASSERT_TRUE(first) << to_string(first.error());
    EXPECT_EQ(first->sync_state, "local");
    auto again = create(list, "u1", "Pay");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->task.id, first->task.id);
    EXPECT_EQ(again->revision, first->revision);
    EXPECT_EQ(value("SELECT count(*) FROM tasks"), 1);
    EXPECT_EQ(refcount(vtodo_text("u1", "Pay")), 1);
    auto changed = create(list, "u1", "Pay now");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().text(), "Task creation token has different content");
    EXPECT_EQ(blob_references(), 1);

    ASSERT_TRUE(delete_task(store(), first->task.id, first->revision));
    EXPECT_EQ(blob_references(), 0);
    auto reused = create(list, "u1", "Pay");
    ASSERT_FALSE(reused);
    EXPECT_EQ(reused.error().text(), "Task creation was already used; start a new task");
    auto next = create(list, "u2", "Other");
    ASSERT_TRUE(next);
    EXPECT_GT(next->task.id.value(), first->task.id.value());
}

TEST_F(TaskRecordsTest, UpdatesCheckTheRevisionAndReplaceTheBody) {
    const auto list = add_list(add_account("local"), "local-tasks");
    auto first = create(list, "u1", "Pay");
    ASSERT_TRUE(first);
    TaskDraft edit = draft(list, "Pay rent");
    edit.id = first->task.id;
    edit.expected_revision = Fingerprint::of("stale");
    auto stale = save_task(store(), edit, "u1", vtodo_text("u1", "Pay rent"), std::nullopt);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().text(), "Task changed; reload before saving");
    edit.expected_revision = first->revision;
    auto saved = save_task(store(), edit, "u1", vtodo_text("u1", "Pay rent"), std::nullopt);
    ASSERT_TRUE(saved) << to_string(saved.error());
    EXPECT_EQ(saved->task.title, "Pay rent");
    EXPECT_EQ(refcount(vtodo_text("u1", "Pay")), 0);
    EXPECT_EQ(refcount(vtodo_text("u1", "Pay rent")), 1);
    auto read = get_task_record(store(), first->task.id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->task, saved->task);
    EXPECT_EQ(read->sync_state, "local");
    auto gone = delete_task(store(), first->task.id, first->revision);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text(), "Task changed; reload before deleting");
}

TEST_F(TaskRecordsTest, ListingsFilterSearchAndSortByDue) {
    const auto list = add_list(add_account("local"), "local-tasks");
    const struct {
        const char* uid;
        const char* title;
        std::optional<TaskDate> due;
        TaskStatus status;
    } rows[] = {
        {"a", "Buy MILK", std::nullopt, TaskStatus::NeedsAction},
        {"b", "Instant", TaskDate(TaskDateInstant{contracts::DateTime::from_unix(1797763500)}), TaskStatus::NeedsAction},
        {"c", "Day", TaskDate(TaskDateDay{"2026-12-20"}), TaskStatus::Completed},
        {"d", "Before", TaskDate(TaskDateDay{"2026-12-19"}), TaskStatus::NeedsAction},
    };
    for (const auto& r : rows) {
        TaskDraft d = draft(list, r.title);
        d.due = r.due;
        d.status = r.status;
        if (r.status == TaskStatus::Completed) d.percent_complete = 100;
        ASSERT_TRUE(create(list, r.uid, r.title, &d));
    }
    auto all = list_task_records(store(), std::nullopt, std::nullopt, "", 0, 500);
    ASSERT_TRUE(all) << to_string(all.error());
    EXPECT_EQ(titles(*all), (std::vector<std::string>{"Before", "Day", "Instant", "Buy MILK"}));
    EXPECT_EQ(titles(*list_task_records(store(), std::nullopt, std::nullopt, "mil", 0, 10)),
              std::vector<std::string>{"Buy MILK"});
    EXPECT_EQ(titles(*list_task_records(store(), std::nullopt, TaskStatus::Completed, "", 0, 10)),
              std::vector<std::string>{"Day"});
    EXPECT_TRUE(list_task_records(store(), std::vector<LocalId>{}, std::nullopt, "", 0, 10)->empty());
    EXPECT_EQ(list_task_records(store(), std::nullopt, std::nullopt, "", 1, 2)->size(), 2u);

    auto due = tasks::list_tasks_due_between(store(), "2026-12-20", "2026-12-20T23:59:59+00:00");
    ASSERT_TRUE(due);
    ASSERT_EQ(due->size(), 2u);
    EXPECT_EQ(due->at(0).title, "Day");
    EXPECT_EQ(due->at(1).title, "Instant");
}

TEST_F(TaskRecordsTest, ServerTasksQueueTheirChangesAndStayUntilTheServerConfirmsADeletion) {
    const auto account = add_account("ews");
    const auto list = add_list(account, "AAMk-list");
    auto created = create(list, "u1", "Pay");
    ASSERT_TRUE(created) << to_string(created.error());
    EXPECT_EQ(created->sync_state, "pending");
    EXPECT_EQ(refcount(vtodo_text("u1", "Pay")), 2);
    auto not_uploaded = delete_task(store(), created->task.id, created->revision);
    ASSERT_FALSE(not_uploaded);
    EXPECT_EQ(not_uploaded.error().text(), "This item has a pending server change; synchronize before editing again");

    // The server confirmed the creation.
    run("UPDATE local_ops SET state='done'");
    run("UPDATE tasks SET remote_id='srv-1',remote_rev='ck1',data_json=json_set(data_json,'$.remote.remote_id','srv-1',"
        "'$.remote.remote_rev','ck1')");
    EXPECT_EQ(get_task_record(store(), created->task.id)->sync_state, "synced");
    ASSERT_TRUE(delete_task(store(), created->task.id, created->revision));
    auto twice = delete_task(store(), created->task.id, created->revision);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text(), "This item has a pending server change; synchronize before editing again");
    EXPECT_TRUE(list_task_records(store(), std::nullopt, std::nullopt, "", 0, 10)->empty());
    EXPECT_EQ(get_task_record(store(), created->task.id)->sync_state, "pending");

    // A deletion the server refused shows the task again, and the user may act on it.
    run("UPDATE local_ops SET state='failed' WHERE kind='\"DeleteTask\"'");
    EXPECT_EQ(list_task_records(store(), std::nullopt, std::nullopt, "", 0, 10)->size(), 1u);
    ASSERT_TRUE(delete_task(store(), created->task.id, created->revision));
    EXPECT_EQ(value("SELECT count(*) FROM local_ops WHERE state='failed'"), 0);
}

TEST_F(TaskRecordsTest, GoogleListsTakeOnlyWhatGoogleTasksHolds) {
    const auto account = add_account("gmail");
    const auto list = add_list(account, "g-list");
    TaskDraft half = draft(list, "Half");
    half.percent_complete = 50;
    auto refused = create(list, "u1", "Half", &half);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Google Tasks supports title, notes, date-only due dates and completion");
    EXPECT_EQ(blob_references(), 0);
    half.percent_complete = 100;
    half.status = TaskStatus::Completed;
    ASSERT_TRUE(create(list, "u1", "Half", &half));

    const auto other = add_list(add_account("caldav"), "dav-list");
    auto provider = create(other, "u2", "Dav");
    ASSERT_FALSE(provider);
    EXPECT_EQ(provider.error().text(), "Task provider");
    const auto read_only = add_list(account, "g-ro", false);
    EXPECT_EQ(create(read_only, "u3", "RO").error().kind(), StoreErrorKind::Forbidden);
}

TEST_F(TaskRecordsTest, ARejectedGoogleTaskIsCorrectedUnderTheOutboundLock) {
    const auto account = add_account("gmail");
    const auto list = add_list(account, "g-list");
    // A task that reached the store with a start date Google Tasks cannot hold, its change still queued.
    const std::string body = vtodo_text("u1", "Plan", "DTSTART:20261220T090000Z\r\n");
    auto address = store_blob(store(), body);
    ASSERT_TRUE(address);
    contracts::Task task{.id = LocalId(40),
                         .list_id = LocalId(list),
                         .uid = "u1",
                         .remote = contracts::RemoteRef{LocalId(account), "40", std::nullopt},
                         .vtodo_blob_ref = *address,
                         .title = "Plan",
                         .start = TaskDate(TaskDateInstant{contracts::DateTime::from_unix(1797757200)})};
    run("INSERT INTO tasks(id,list_id,uid,remote_id,vtodo_blob_hash,title,status,data_json) "
        "VALUES(40,?1,'u1','40',?2,'Plan','\"NeedsAction\"',?3)",
        {list, *address, records::serialize_task(task)});
    run("UPDATE blobs SET refcount=2 WHERE hash=?1", {*address});  // the row's and the queued change's
    run("INSERT INTO local_ops(account_id,kind,payload_json,created_at) VALUES(?1,'\"UpsertTask\"',?2,0)",
        {account, records::serialize_collaboration_operation(records::CollaborationOperation{
                      .version = 1,
                      .item = LocalId(40),
                      .tasks = true,
                      .collection = contracts::RemoteRef{LocalId(account), "g-list", std::nullopt},
                      .blob = *address})});
    auto detail = get_task_record(store(), LocalId(40));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->sync_state, "rejected");

    TaskDraft fix = draft(list, "Plan");
    fix.id = LocalId(40);
    fix.expected_revision = *address;
    {
        auto replay = lock_account_outbound(std::shared_ptr<Store>(&store(), [](Store*) {}), LocalId(account));
        ASSERT_TRUE(replay);
        auto busy = save_task(store(), fix, "u1", vtodo_text("u1", "Plan"), std::nullopt);
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().kind(), StoreErrorKind::Busy);
    }
    auto fixed = save_task(store(), fix, "u1", vtodo_text("u1", "Plan"), std::nullopt);
    ASSERT_TRUE(fixed) << to_string(fixed.error());
    EXPECT_EQ(fixed->sync_state, "pending");
    EXPECT_EQ(query_value<std::string>(db(), "SELECT last_error FROM local_ops WHERE id=1", {}).value(),
              "Locally unsupported Google task corrected before transport");
    EXPECT_EQ(refcount(body), 0);
    EXPECT_EQ(refcount(vtodo_text("u1", "Plan")), 2);
}

}  // namespace task_records_test
}  // namespace quillpost::store::testing
