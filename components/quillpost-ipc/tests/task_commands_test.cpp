/*
 * Sends the task commands to the back end as JSON text and compares the answers word for word,
 * from a local account's default list to the queued changes of a server account. The string
 * builders at the top put together the arguments of `tasks.upsert`, and the tests splice ids and
 * revisions from one answer into the next call. A revision is handled as opaque JSON: a change
 * must carry the one last read, and an older one is refused. The tests share no data, since each
 * builds its own fixture, but within a test the order of calls matters, as later answers depend on
 * the rows and revisions left by earlier ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pim_fixture.hpp"
#include "quillpost/contracts/model/account_kind.hpp"

namespace quillpost::ipc {
namespace task_commands_test {

using contracts::AccountKind;
using contracts::LocalId;
using testing::at;
using testing::core_error;
using testing::json_of;
using testing::kNull;
using testing::refuses_argument;
using testing::size_of;
using testing::text_at;
using testing::unsupported_error;
using testing::zero_revision;

// A task as the editor sends it: `fields` replaces the members from the title on.
std::string task(const std::string& list, std::string_view extra = R"(,"creation_token":"task-token-00000001")",
                 std::string_view fields = R"("title":"Write report","description":"","status":"NeedsAction",)"
                                           R"("percent_complete":0,"priority":0)") {
    // The pieces are joined as plain text, so the commas are the caller's duty: `fields` has none
    // at either end, and `extra` is empty or starts with one. An empty `extra` gives a draft with
    // neither id nor creation token, which one of the refusals below relies on.
    return R"({"draft":{"list_id":")" + list + R"(",)" + std::string(fields) + std::string(extra) + "}}";
}

std::string fields(std::string_view title, std::string_view status, int percent, int priority,
                   std::string_view more = "") {
    // The title goes in unescaped, so it must already be valid inside a JSON string: the C++
    // literal " \\t " arrives as the escape \t and decodes to a tab between two spaces.
    return R"("title":")" + std::string(title) + R"(","description":"","status":")" + std::string(status) +
           R"(","percent_complete":)" + std::to_string(percent) + R"(,"priority":)" + std::to_string(priority) +
           std::string(more);
}

struct TaskFixture : testing::PimFixture {
    std::string list;
    TaskFixture() {
        // The list is read through the command rather than inserted, so the tests use the list the
        // back end itself provides for the local account.
        const auto lists = value("tasklists.list", "{}");
        list = text_at(lists, {std::size_t{0}, "id"});
    }
};

TEST(TaskCommands, LocalAccountsGetOneDefaultList) {
    TaskFixture f;
    const auto lists = f.value("tasklists.list", "{}");
    ASSERT_EQ(size_of(lists), 1u);
    EXPECT_EQ(text_at(lists, {std::size_t{0}, "id"}), f.list);
    EXPECT_EQ(text_at(lists, {std::size_t{0}, "name"}), "My tasks");
    EXPECT_EQ(text_at(lists, {std::size_t{0}, "colour"}), "#367ac4");
    EXPECT_EQ(text_at(lists, {std::size_t{0}, "remote", "remote_id"}), "local-tasks");
    // The list has a remote id although no server is behind it; the null revision and sync token
    // are what mark it as never synchronised.
    EXPECT_TRUE(at(lists, {std::size_t{0}, "remote", "remote_rev"}).is_null());
    EXPECT_TRUE(at(lists, {std::size_t{0}, "sync_token"}).is_null());
    EXPECT_EQ(*at(lists, {std::size_t{0}, "can_write"}).if_bool(), true);
}

// A task is created, read back, edited under its revision, listed by status and title, and deleted; the Local
// Folders account asks for no synchronisation.
TEST(TaskCommands, CreatedEditedListedAndDeletedTasksReadBackRight) {
    TaskFixture f;
    const auto created =
        f.value("tasks.upsert", task(f.list, R"(,"creation_token":"task-token-00000001","due":{"Date":"2026-02-01"})"));
    const std::string id = text_at(created, {"task", "id"});
    EXPECT_EQ(text_at(created, {"task", "title"}), "Write report");
    EXPECT_EQ(text_at(created, {"task", "due", "Date"}), "2026-02-01");
    EXPECT_EQ(text_at(created, {"sync_state"}), "local");
    // The revision is the reference of the stored task blob. Both are compared as JSON text, so
    // the test need not know their form.
    EXPECT_EQ(json_of(at(created, {"revision"})), json_of(at(created, {"task", "vtodo_blob_ref"})));
    EXPECT_EQ(json_of(f.value("tasks.get", R"({"id":")" + id + R"("})")), json_of(created));
    // Kept as JSON and not as a bare string, so it can follow "expected_revision": without quotes;
    // the id is bare text and gets its quotes at each use.
    const std::string revision = json_of(at(created, {"revision"}));

    // An edit carries the id and the expected revision but no creation token; with a token it
    // would be refused as a mix of new and existing.
    const auto done = f.value("tasks.upsert", task(f.list, R"(,"id":")" + id + R"(","expected_revision":)" + revision,
                                                   fields("Write quarterly report", "Completed", 100, 1)));
    EXPECT_EQ(text_at(done, {"task", "id"}), id);
    EXPECT_EQ(text_at(done, {"task", "status"}), "Completed");
    // The draft sends no completion time, so the back end sets it on the change to Completed. The
    // exact instant can only match while the fixture's clock stands still.
    EXPECT_EQ(text_at(done, {"task", "completed_at"}), "2026-01-05T12:00:00Z");
    // The same revision a second time: the edit above has already replaced it, so this one must
    // lose and leave the completed task as it is.
    EXPECT_EQ(f.call("tasks.upsert", task(f.list, R"(,"id":")" + id + R"(","expected_revision":)" + revision)),
              core_error("Conflict", "Task changed; reload before saving"));

    ASSERT_TRUE(f.call("tasks.upsert", task(f.list, R"(,"creation_token":"task-token-00000002")",
                                            fields("Buy milk", "NeedsAction", 0, 0)))
                    .resolved);
    // Closes the object as well, so the arguments it is added to must leave theirs open. The last
    // two queries bring their own offset and limit.
    const std::string page = R"(,"offset":0,"limit":200})";
    struct Query {
        std::string args;
        std::vector<std::string> titles;
    };
    // A null filter acts like an absent one, and so does an empty query text. An empty `listIds`
    // is different: it selects no list and finds nothing. "REP" finds "Write quarterly report", so
    // the match ignores case and may lie inside the title. With two tasks stored, offset 1 gives
    // the second and offset 2 an empty page, not an error.
    const Query queries[] = {
        // Tasks with a due date first.
        {R"({"listIds":null,"status":null,"query":null)" + page, {"Write quarterly report", "Buy milk"}},
        {R"({"status":"Completed")" + page, {"Write quarterly report"}},
        {R"({"status":"NeedsAction","query":"")" + page, {"Buy milk"}},
        {R"({"query":"REP")" + page, {"Write quarterly report"}},
        {R"({"listIds":[])" + page, {}},
        {R"({"listIds":[")" + f.list + R"("],"offset":1,"limit":1})", {"Buy milk"}},
        {R"({"offset":2,"limit":1})", {}},
    };
    for (const auto& q : queries) {
        const auto listed = f.value("tasks.list", q.args);
        // Stops the test on a wrong count, since the loop below would otherwise index past the end
        // of the answer.
        ASSERT_EQ(size_of(listed), q.titles.size()) << q.args;
        for (std::size_t i = 0; i < q.titles.size(); ++i)
            EXPECT_EQ(text_at(listed, {i, "task", "title"}), q.titles[i]) << q.args;
    }

    // `revision` is still the one from the creation, outdated by the edit; only the revision in
    // `done` may delete the task.
    EXPECT_EQ(f.call("tasks.delete", R"({"id":")" + id + R"(","expectedRevision":)" + revision + "}"),
              core_error("Conflict", "Task changed; reload before deleting"));
    EXPECT_EQ(
        f.call("tasks.delete", R"({"id":")" + id + R"(","expectedRevision":)" + json_of(at(done, {"revision"})) + "}"),
        kNull);
    EXPECT_EQ(f.call("tasks.get", R"({"id":")" + id + R"("})"), core_error("NotFound", "Item not found"));
    // The revision is outdated here too, yet the answer is NotFound: a missing task is reported
    // ahead of a revision mismatch.
    EXPECT_EQ(f.call("tasks.delete", R"({"id":")" + id + R"(","expectedRevision":)" + revision + "}"),
              core_error("NotFound", "Item not found"));
    // Covers the whole test: neither the creations, the edit nor the deletion may have asked for a
    // synchronisation.
    EXPECT_TRUE(f.sync->taken_wakes().empty());
}

TEST(TaskCommands, DraftAndQueryRefusals) {
    TaskFixture f;
    const Answer invalid = core_error("Protocol", "Invalid task fields or completion percentage");
    const Answer pairing = core_error("Protocol", "Existing tasks require a revision and no creation token");
    const Answer zone = unsupported_error("Task timezone editing; use a date-only due date or UTC instant");
    const Answer token = core_error("Protocol", "New tasks require a fresh creation token");
    const Answer date = core_error("Protocol", "Invalid task date");
    const std::string ok_token = R"(,"creation_token":"task-token-00000001")";
    struct Case {
        std::string args;
        Answer expected;
    };
    // Limits are probed one step outside: 4,097 bytes of title, priority 10, a token of 15 bytes.
    // Completion is tied to the status, so Completed needs exactly 100 and InProgress may not
    // reach it. An id and a revision must come together and without a token. The case with both a
    // bad zone and a short token fixes the order: the zone is refused first. The last case has a
    // valid due date, so its refusal shows that the start date is checked as well.
    const Case cases[] = {
        {task(f.list, ok_token, fields(" \\t ", "NeedsAction", 0, 0)), invalid},
        {task(f.list, ok_token, fields(std::string(4097, 't'), "NeedsAction", 0, 0)), invalid},
        {task(f.list, ok_token, fields("T", "InProgress", 100, 0)), invalid},
        {task(f.list, ok_token, fields("T", "Completed", 99, 0)), invalid},
        {task(f.list, ok_token, fields("T", "Completed", 101, 0)), invalid},
        {task(f.list, ok_token, fields("T", "NeedsAction", 0, 10)), invalid},
        {task(f.list, R"(,"id":"1")"), pairing},
        {task(f.list, R"(,"id":"1","expected_revision":)" + zero_revision() + ok_token), pairing},
        {task(f.list, R"(,"expected_revision":)" + zero_revision()), pairing},
        {task(f.list, ok_token + R"(,"tz":"utc")"), zone},
        {task(f.list, ok_token + R"(,"tz":"")"), zone},
        {task(f.list, R"(,"creation_token":"short","tz":"Europe/Amsterdam")"), zone},
        {task(f.list, ""), token},
        {task(f.list, R"(,"creation_token":"fifteen-bytes!!")"), token},
        {task(f.list, ok_token + R"(,"due":{"Date":"2026-02-29"})"), date},
        {task(f.list, ok_token + R"(,"due":{"Date":"2026-2-01"})"), date},
        {task(f.list, ok_token + R"(,"due":{"Date":"20260201"})"), date},
        {task(f.list, ok_token + R"(,"start":{"Date":"2026-13-01"},"due":{"Date":"2028-02-29"})"), date},
    };
    for (const auto& c : cases) EXPECT_EQ(f.call("tasks.upsert", c.args), c.expected) << c.args.substr(0, 200);
    // No refusal may leave a row behind. The draft accepted next carries the same creation token
    // as many refused ones, so a refusal must not use the token up either.
    EXPECT_EQ(f.number("SELECT count(*) FROM tasks"), 0);
    // A leap day, a title of 4,096 bytes, "UTC", a cancelled task at 0 and priority 9 pass.
    EXPECT_TRUE(f.call("tasks.upsert", task(f.list, ok_token + R"(,"tz":"UTC","due":{"Date":"2028-02-29"})",
                                            fields(std::string(4096, 't'), "Cancelled", 0, 9)))
                    .resolved);

    EXPECT_TRUE(refuses_argument(f.call("tasks.upsert", "{}"), "draft", "tasks.upsert"));
    // A fault inside the draft is reported against the whole `draft` argument, because it fails
    // while being decoded, before the field checks that give the "Invalid task fields" answer.
    EXPECT_TRUE(refuses_argument(f.call("tasks.upsert", task(f.list, ok_token, fields("T", "Waiting", 0, 0))), "draft",
                                 "tasks.upsert"));
    // 256 is one more than eight bits hold and fails in decoding, whereas the 101 above decodes
    // and is refused by the completion check.
    EXPECT_TRUE(refuses_argument(f.call("tasks.upsert", task(f.list, ok_token, fields("T", "NeedsAction", 256, 0))),
                                 "draft", "tasks.upsert"));

    const Answer limits = core_error("Protocol", "Task query exceeds limits");
    std::string lists = "[";
    // The same id 201 times: the limit counts the entries sent, not the distinct lists.
    for (int i = 0; i < 201; ++i) lists += std::string(i ? "," : "") + "\"" + f.list + "\"";
    lists += "]";
    // The sign takes three bytes in UTF-8, so 1,500 of them make 4,500 bytes. That is over the
    // limit of 4,096 although the number of characters is well under it, which shows that bytes
    // are counted.
    std::string wide;
    for (int i = 0; i < 1500; ++i) wide += "€";
    // The last one sits exactly on the limit of 4,096 bytes and passes; its page is empty because
    // the only stored title consists of the letter t.
    const Case queries[] = {
        {R"({"offset":0,"limit":0})", limits},
        {R"({"offset":0,"limit":201})", limits},
        {R"({"listIds":)" + lists + R"(,"offset":0,"limit":10})", limits},
        {R"({"query":")" + std::string(4097, 'q') + R"(","offset":0,"limit":10})", limits},
        {R"({"query":")" + wide + R"(","offset":0,"limit":10})", limits},
        {R"({"query":")" + std::string(4096, 'q') + R"(","offset":0,"limit":1})", Answer{true, "[]"}},
    };
    for (const auto& c : queries) EXPECT_EQ(f.call("tasks.list", c.args), c.expected) << c.args.substr(0, 80);
    struct Refused {
        std::string name;
        std::string args;
        std::string key;
    };
    // These fail in decoding, so the answer names the argument at fault. In the last one the id is
    // missing while the revision is present, and the id must be the one named.
    const Refused refused[] = {
        {"tasks.list", R"({"offset":0})", "limit"},
        {"tasks.list", R"({"status":"Waiting","offset":0,"limit":1})", "status"},
        {"tasks.list", R"({"listIds":["-1"],"offset":0,"limit":1})", "listIds"},
        {"tasks.list", R"({"offset":-1,"limit":1})", "offset"},
        {"tasks.get", R"({"id":"abc"})", "id"},
        {"tasks.delete", R"({"id":"1","expectedRevision":"abc"})", "expectedRevision"},
        {"tasks.delete", R"({"expectedRevision":[]})", "id"},
    };
    for (const auto& c : refused) EXPECT_TRUE(refuses_argument(f.call(c.name, c.args), c.key, c.name)) << c.args;
}

// A server account's task: the change wakes its synchronisation (a refused wake-up does not undo it), and a
// deletion hides the task from the list while it waits for the server.
TEST(TaskCommands, ServerAccountTasksAreQueuedAndWakeTheAccount) {
    TaskFixture f;
    contracts::CapabilitySet capabilities;
    capabilities.tasks = true;
    const LocalId account = f.add_account(AccountKind::ExchangeEws, "me@example.org", capabilities);
    f.execute("INSERT INTO task_lists(account_id,remote_id,name,can_write) VALUES(?1,'tasks','Tasks',1)", {account});
    // The highest id is the row just inserted, which keeps the test off the local account's
    // default list.
    const std::string list = std::to_string(f.number("SELECT max(id) FROM task_lists"));
    // Must be in place before the creation, whose wake-up it refuses. The creation still has to
    // succeed, and the wake-up still counts as asked for.
    f.sync->refuse.emplace(account, contracts::protocol_core_error("Removed on another device"));
    const auto created = f.value("tasks.upsert", task(list));
    EXPECT_EQ(f.sync->taken_wakes(), std::vector<LocalId>{account});
    EXPECT_EQ(text_at(created, {"sync_state"}), "pending");
    const std::string id = text_at(created, {"task", "id"});
    const std::string revision = json_of(at(created, {"revision"}));

    // Plays the part of a finished upload: the queued operation is done and the server has named
    // the task. While the operation is pending, the deletion below would be refused like the one
    // at the end of this test.
    f.execute("UPDATE local_ops SET state='done'");
    // The remote id and revision are held both in columns and inside the stored JSON, and the two
    // must agree. The revision read before this update is still accepted by the deletion.
    f.execute(
        "UPDATE tasks SET remote_id='srv-1',remote_rev='r1',"
        "data_json=json_set(data_json,'$.remote.remote_id','srv-1','$.remote.remote_rev','r1')");
    EXPECT_EQ(f.call("tasks.delete", R"({"id":")" + id + R"(","expectedRevision":)" + revision + "}"), kNull);
    // One entry, for the deletion alone; the creation's wake-up was taken by the earlier read.
    EXPECT_EQ(f.sync->taken_wakes(), std::vector<LocalId>{account});
    EXPECT_EQ(f.call("tasks.list", R"({"offset":0,"limit":10})"), (Answer{true, "[]"}));
    // The row has to outlive the deletion until the server has been told, so reading it by id
    // still works and shows it as pending.
    const auto kept = f.value("tasks.get", R"({"id":")" + id + R"("})");
    EXPECT_EQ(text_at(kept, {"sync_state"}), "pending");
    EXPECT_EQ(f.call("tasks.delete", R"({"id":")" + id + R"(","expectedRevision":)" + revision + "}"),
              core_error("Conflict", "This item has a pending server change; synchronize before editing again"));
}

}  // namespace task_commands_test
}  // namespace quillpost::ipc
