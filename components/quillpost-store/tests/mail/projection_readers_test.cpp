/*
 * Runs the row mappers and the list builders against good and bad input, and checks both the
 * values and the kind of error that comes back. Apart from the folder list, the mappers get their
 * rows from constant SELECTs, so a column can hold a value without a table having to store it; the
 * builders get plain maps, texts and rows. In the list cases one bad entry turns the whole result
 * into an error, and no partial list is returned.
 */
#include "mail/projection_readers.hpp"

#include "mail_support.hpp"
#include "records/task_record.hpp"

namespace quillpost::store::testing {
namespace projection_readers_test {

class ProjectionReadersTest : public StoreFixture {};

TEST_F(ProjectionReadersTest, ReadersRefuseWhatTheirColumnsCannotHold) {
    const auto account = add_account();
    add_folder(account, std::nullopt, false, "A");
    // No server id is given for this folder, so its remote_id cannot be read and the whole query
    // fails with ColumnType, although the row of "A" is readable.
    add_folder(account);
    auto folders = query_rows(db(), "SELECT id,remote_id FROM folders WHERE account_id=?1 AND is_virtual=0", {account},
                              map_remote_id_row);
    ASSERT_FALSE(folders);
    EXPECT_TRUE(folders.error().is<sql::ColumnType>());

    // The first blob must be 32 bytes long: 31 is refused as InvalidQuery, while the same row with
    // 32 is read.
    auto image = query_first_row(db(), "SELECT zeroblob(31),zeroblob(32),'image/png'", {}, map_message_image_row);
    ASSERT_FALSE(image);
    EXPECT_TRUE(image.error().is<sql::InvalidQuery>());
    EXPECT_TRUE(query_first_row(db(), "SELECT zeroblob(32),zeroblob(32),'image/png'", {}, map_message_image_row));

    // The kind column holds JSON, so the bare word Send does not parse, while "Send" in its quotes
    // is a JSON string and gives LocalOpKind::Send.
    auto unquoted = query_first_row(db(), "SELECT 'Send','{}',NULL", {}, map_pending_op_row);
    ASSERT_FALSE(unquoted);
    EXPECT_TRUE(unquoted.error().is<sql::Conversion>());
    auto quoted = query_first_row(db(), "SELECT '\"Send\"','{}',NULL", {}, map_pending_op_row);
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->kind, contracts::LocalOpKind::Send);

    // Both ids are 0 here, but a row id must be positive, and the error carries the refused value.
    // In the good row below, 4 is the list's own id and 3 its account's.
    auto list = query_first_row(db(), "SELECT 0,0,'r',NULL,'n','c',1,NULL", {}, map_task_list_row);
    ASSERT_FALSE(list);
    const auto* range = list.error().get<sql::IntegerRange>();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->value, 0);
    auto good = query_first_row(db(), "SELECT 4,3,'r',NULL,'n','c',1,'t'", {}, map_task_list_row);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->remote.account_id, contracts::LocalId(3));
    EXPECT_EQ(good->id, contracts::LocalId(4));
}

TEST(CollectPositiveIds, StopsAtTheFirstNonPositiveId) {
    // std::map hands over its keys in ascending order, so {2, 1} comes back as 1, 2.
    EXPECT_EQ(collect_positive_ids(std::map<std::int64_t, int>{{2, 0}, {1, 0}}).value(),
              (std::vector<contracts::LocalId>{contracts::LocalId(1), contracts::LocalId(2)}));
    // 0 comes first in key order and ends the call with an error; the valid 5 after it is not
    // returned.
    auto refused = collect_positive_ids(std::map<std::int64_t, int>{{0, 0}, {5, 0}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "ID must be a positive SQLite row ID");
}

// Every field but the title is fixed, so two of these tasks are equal exactly when their titles
// are.
contracts::Task task_titled(std::string title) {
    contracts::Task task;
    task.id = contracts::LocalId(1);
    task.list_id = contracts::LocalId(2);
    task.uid = "u";
    task.remote = contracts::RemoteRef{contracts::LocalId(3), "r", std::nullopt};
    task.title = std::move(title);
    return task;
}

TEST(TaskRows, DecodedInRowOrderUntilOneDoesNotDecode) {
    const std::vector<std::string> texts{records::serialize_task(task_titled("b")),
                                         records::serialize_task(task_titled("a"))};
    auto tasks = decode_task_rows(texts);
    ASSERT_TRUE(tasks) << to_string(tasks.error());
    EXPECT_EQ(*tasks, (std::vector<contracts::Task>{task_titled("b"), task_titled("a")}));
    EXPECT_TRUE(decode_task_rows({})->empty());

    // The middle text is well-formed JSON but has nothing besides an id, which is still an error
    // of kind Json; the good texts on both sides of it do not help.
    const std::vector<std::string> broken{texts[0], "{\"id\":\"1\"}", texts[1]};
    auto refused = decode_task_rows(broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), StoreErrorKind::Json);
}

TEST(TaskRows, DetailsAreBuiltInRowOrderAndTheFirstFailureEndsTheList) {
    const std::vector<TaskDataRow> rows{{"first", false}, {"second", true}, {"third", false}};
    std::vector<std::string> seen;
    auto detail_of = [&](const std::string& text, bool pending) -> std::expected<contracts::TaskDetail, StoreError> {
        // Recorded before the refusal below, so that seen lists the calls made, the refused one
        // included.
        seen.push_back(text);
        if (text == "second" && !pending) return std::unexpected(StoreError::invalid("refused"));
        return contracts::TaskDetail{task_titled(text), {}, pending ? "pending" : "synced"};
    };
    auto details = build_task_details(rows, detail_of);
    ASSERT_TRUE(details);
    ASSERT_EQ(details->size(), 3u);
    EXPECT_EQ((*details)[1].task.title, "second");
    EXPECT_EQ((*details)[1].sync_state, "pending");
    EXPECT_EQ((*details)[2].sync_state, "synced");

    seen.clear();
    // "second" is not pending this time, so detail_of refuses it, and "third" must not be reached.
    const std::vector<TaskDataRow> failing{{"first", false}, {"second", false}, {"third", false}};
    auto refused = build_task_details(failing, detail_of);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "refused");
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

}  // namespace projection_readers_test
}  // namespace quillpost::store::testing
