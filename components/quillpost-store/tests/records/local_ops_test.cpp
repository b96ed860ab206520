// Queuing local operations: the row an insert writes, the payload texts of the typed inserts, the message-deletion
// list and the store's whole-text readers.

#include <gtest/gtest.h>

#include "json_columns.hpp"
#include "records/enum_columns.hpp"
#include "records/local_ops.hpp"
#include "records_support.hpp"

namespace quillpost::store::records {
namespace local_ops_test {

using testing::remote;
using testing::StoredDatabase;

// Drives the queue of outbound operations in a real SQL store: insert functions write a local_ops
// row, and tests read its columns back as raw text or parse the payload again. The fixture opens
// one store per test with account 4 present, and every insert receives steps(), whose account
// check can turn the insert away. Replay checks, the closing of a task operation and the list
// parsers follow, some needing a stored row and some working on plain values. A derived fixture
// further down reuses the same store for collaboration changes, which also hold references to
// stored bodies.
class LocalOpQueue : public ::testing::Test {
  protected:
    void SetUp() override { store_.add_account(4); }

    // A stand-in for the account-removal module: account 66 is being removed.
    static LocalOpInsertSteps steps() {
        // The check answers only for account 66, so that number yields a conflict without any
        // account row, while the others pass. Tests reach the refusal path by choosing the account
        // number, not by changing the store.
        return LocalOpInsertSteps{[](sqlite3&, LocalId account) -> std::expected<void, StoreError> {
            if (account == LocalId(66)) return std::unexpected(StoreError::conflict("This account is being removed"));
            return {};
        }};
    }

    // The coalesce turns a missing settings row into 0, so the counter can be read before the
    // first insert has created it.
    std::int64_t operation_counter() {
        return store::testing::count(store_.db(),
                                     "SELECT coalesce((SELECT CAST(value_json AS INTEGER) FROM settings "
                                     "WHERE key='internal.operation_sequence'),0)");
    }

    // The column name is spliced into the statement, so pass only a literal name from the table.
    // The text comes back exactly as stored, including the quotes of JSON columns.
    std::string column(std::string_view name, LocalId id) {
        return store::testing::text(store_.db(),
                                    "SELECT " + std::string(name) + " FROM local_ops WHERE id=" + id.to_string());
    }

    StoredDatabase store_;
};

TEST_F(LocalOpQueue, GenericInsertWritesTheRowWithSortedPayload) {
    // The members are given as b, then a, and the stored text below has a first: payload order
    // does not depend on how the caller built the object.
    JsonValue::Object payload{{"b", JsonValue(1)}, {"a", JsonValue("x")}};
    auto id = insert_local_op(store_.db(), steps(), LocalId(4), LocalOpKind::Send, JsonValue(payload));
    ASSERT_TRUE(id) << testing::error_text(id.error());
    // The kind column holds a JSON string, so its quotes are part of the value; state is a bare
    // word. A query comparing kind with plain text has to unwrap it first.
    EXPECT_EQ(column("kind", *id), "\"Send\"");
    EXPECT_EQ(column("payload_json", *id), R"({"a":"x","b":1})");
    EXPECT_EQ(column("state", *id), "pending");
    EXPECT_EQ(store::testing::count(store_.db(), "SELECT attempts FROM local_ops"), 0);
    // Both times come from whole-second clocks, so up to five seconds may pass between the insert
    // and this reading. The unfiltered SELECT works because the table holds a single row.
    const auto created = store::testing::count(store_.db(), "SELECT created_at FROM local_ops");
    const auto now = store::testing::count(store_.db(), "SELECT unixepoch()");
    EXPECT_LE(now - created, 5);
}

TEST_F(LocalOpQueue, RefusalsLeaveNoRowAndNoIdentifier) {
    // Taken before the refused insert, so the comparison shows that a refusal uses up no number as
    // well as leaving no row.
    const std::int64_t before = operation_counter();
    auto removing = insert_local_op(store_.db(), steps(), LocalId(66), LocalOpKind::Delete, JsonValue(nullptr));
    ASSERT_FALSE(removing);
    EXPECT_EQ(removing.error().text(), "This account is being removed");
    EXPECT_EQ(operation_counter(), before);
    EXPECT_EQ(store::testing::count(store_.db(), "SELECT count(*) FROM local_ops"), 0);
    // Two inserts with the same account, kind and payload both succeed: the generic insert does
    // not merge duplicates, and later rows get larger identifiers.
    auto first = insert_local_op(store_.db(), steps(), LocalId(4), LocalOpKind::Delete, JsonValue(nullptr));
    auto second = insert_local_op(store_.db(), steps(), LocalId(4), LocalOpKind::Delete, JsonValue(nullptr));
    ASSERT_TRUE(first && second);
    EXPECT_LT(*first, *second);
}

TEST_F(LocalOpQueue, TypedInsertsWriteTheirRecords) {
    auto discard = insert_draft_discard_op(store_.db(), steps(), LocalId(4), LocalId(9), kDraftDiscardVersion);
    ASSERT_TRUE(discard);
    EXPECT_EQ(column("kind", *discard), "\"Delete\"");
    EXPECT_EQ(column("payload_json", *discard), R"({"version":2,"draft_id":"9"})");
    // A draft discard is queued under the kind Delete, so its payload shape has to tell it from a
    // list of messages. An object such as this one is not a list.
    EXPECT_FALSE(is_message_deletion_list(column("payload_json", *discard)));

    auto trash = insert_trash_op(store_.db(), steps(), LocalId(4), LocalOpKind::EmptyTrash,
                                 empty_trash_operation(LocalId(2), remote(4, "Trash")));
    ASSERT_TRUE(trash);
    EXPECT_EQ(column("kind", *trash), "\"EmptyTrash\"");
    // Compared as a parsed record and not as text, so the check covers writing and reading
    // together; value() throws if the payload cannot be parsed.
    EXPECT_EQ(deserialize_trash_operation(column("payload_json", *trash)).value(),
              empty_trash_operation(LocalId(2), remote(4, "Trash")));

    CollaborationOperation change{
        1, LocalId(12), true, false, false, true, remote(4, "list"), remote(4, "t", "r"), testing::digest(1)};
    // No kind is passed here, unlike the trash insert: it is derived from the operation, which
    // comes out as DeleteTask.
    auto collab = insert_collaboration_op(store_.db(), steps(), LocalId(4), change);
    ASSERT_TRUE(collab);
    EXPECT_EQ(column("kind", *collab), "\"DeleteTask\"");
    EXPECT_EQ(deserialize_collaboration_operation(column("payload_json", *collab)).value(), change);
    // The statements that look for an item's pending change read the payload this way.
    EXPECT_EQ(store::testing::count(store_.db(),
                                    "SELECT count(*) FROM local_ops WHERE json_extract(kind,'$') IN "
                                    "('UpsertTask','DeleteTask') AND json_extract(payload_json,'$.item')='12' AND "
                                    "json_extract(payload_json,'$.tasks')=1 AND "
                                    "coalesce(json_extract(payload_json,'$.events'),0)=0"),
              1);
    // The draft identifier is JSON text, so it is cast before being compared with the number 9.
    // Rows lacking that member give NULL and drop out, which leaves the discard row alone.
    EXPECT_EQ(store::testing::count(store_.db(),
                                    "SELECT count(*) FROM local_ops WHERE json_extract(payload_json,"
                                    "'$.version')=2 AND CAST(json_extract(payload_json,'$.draft_id') "
                                    "AS INTEGER)=9"),
              1);

    auto kind = query_value<std::string>(store_.db(), "SELECT kind FROM local_ops WHERE id=?1", {*collab});
    ASSERT_TRUE(kind);
    EXPECT_EQ(parse_quoted_column_text<LocalOpKind>(*kind).value(), LocalOpKind::DeleteTask);
}

TEST_F(LocalOpQueue, TrashReplayAsksWhetherTheFolderIsStillMarked) {
    const TrashOperation op = delete_folder_operation(LocalId(7), remote(4, "Work"));
    auto id = insert_trash_op(store_.db(), steps(), LocalId(4), LocalOpKind::DeleteFolder, op);
    ASSERT_TRUE(id);
    // The folder is added after the operation because pending_purge must hold the identifier that
    // the insert has just returned. Its id, account and remote_id agree with the operation built
    // above.
    store_.exec(
        "INSERT INTO folders(id,account_id,name,full_path,remote_id,pending_purge) VALUES(7,4,'Work','Work',"
        "'Work'," +
        id->to_string() + ")");
    EXPECT_TRUE(check_trash_operation_replayable(store_.db(), op, LocalOpKind::DeleteFolder, LocalId(4),
                                                 AccountKind::Imap, *id));
    // Only the mark changes between the two checks, so the refusal that follows can come from
    // nothing else: a queued folder deletion is void once the folder stops pointing at it.
    store_.exec("UPDATE folders SET pending_purge=NULL");
    auto stale = check_trash_operation_replayable(store_.db(), op, LocalOpKind::DeleteFolder, LocalId(4),
                                                  AccountKind::Imap, *id);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().text(), "Invalid trash emptying operation");
}

TEST_F(LocalOpQueue, CorrectedGoogleTaskClosesWhateverItsState) {
    auto id = insert_local_op(store_.db(), steps(), LocalId(4), LocalOpKind::UpsertTask, JsonValue(nullptr));
    ASSERT_TRUE(id);
    // Puts the row in a finished, failed state with an error text, to show that closing neither
    // requires a pending row nor keeps the old last_error.
    store_.exec("UPDATE local_ops SET state='failed',last_error='x'");
    ASSERT_TRUE(close_corrected_google_task_op(store_.db(), *id));
    EXPECT_EQ(column("state", *id), "done");
    EXPECT_EQ(column("last_error", *id), "Locally unsupported Google task corrected before transport");
}

TEST(MessageDeletionList, TellsAPayloadAndChecksTheList) {
    // Leading white space is skipped and the elements are not examined: [{}] counts as a list
    // although its object lacks every member of a reference. Checking the contents is left to the
    // parser and check_message_deletion_list.
    EXPECT_TRUE(is_message_deletion_list(" \n[{}]"));
    EXPECT_FALSE(is_message_deletion_list(""));
    EXPECT_FALSE(is_message_deletion_list(R"({"version":2})"));
    const std::vector<contracts::RemoteRef> one{remote(4, "m1")};
    EXPECT_EQ(encode_json_column(message_deletion_list_value(one)),
              R"([{"account_id":"4","remote_id":"m1","remote_rev":null}])");
    // Reading is looser than writing: member order is free, outer spaces are allowed and an absent
    // remote_rev equals the null written above. The account must still be a string, so the bare 4
    // on the next line is refused.
    EXPECT_EQ(parse_remote_ref_list(R"( [{"remote_id":"m1","account_id":"4"}] )").value(), one);
    EXPECT_FALSE(parse_remote_ref_list(R"([{"remote_id":"m1","account_id":4}])"));
    EXPECT_EQ(deserialize_draft_discard_payload("").error().kind(), StoreErrorKind::Json);

    std::vector<contracts::RemoteRef> full(256, remote(4, "m"));
    // The length limit includes 256 and excludes 257, and an empty list is refused. The 256
    // entries are identical, so repeats are accepted. One reference to account 5 spoils a list
    // checked for account 4, and each refusal carries the same text.
    const std::pair<std::vector<contracts::RemoteRef>, bool> cases[] = {
        {one, true},
        {full, true},
        {{}, false},
        {std::vector<contracts::RemoteRef>(257, remote(4, "m")), false},
        {{remote(4, "m"), remote(5, "m")}, false},
        {{remote(4, "")}, false},
    };
    for (const auto& [list, accepted] : cases) {
        auto checked = check_message_deletion_list(list, LocalId(4));
        EXPECT_EQ(checked.has_value(), accepted) << list.size();
        if (!checked) {
            EXPECT_EQ(checked.error().text(), "Invalid deletion replay");
        }
    }
}

TEST(ReplayClaim, KindsNeverQueuedAndAttemptLimit) {
    for (LocalOpKind kind : {LocalOpKind::SetKeywords, LocalOpKind::Move, LocalOpKind::Copy, LocalOpKind::CreateFolder,
                             LocalOpKind::SetOof}) {
        EXPECT_EQ(check_replayable_kind(kind).error().text(), "Outbound operation is not supported yet");
    }
    EXPECT_TRUE(check_replayable_kind(LocalOpKind::Send));
    // The result is the stored count plus one, within 32 unsigned bits: 4294967294 gives
    // 4294967295, and that last value gives an error instead of wrapping to 0.
    EXPECT_EQ(next_replay_attempt(0).value(), 1U);
    EXPECT_EQ(next_replay_attempt(4294967294U).value(), 4294967295U);
    EXPECT_EQ(next_replay_attempt(4294967295U).error().text(), "Replay attempts exhausted");
}

TEST(WholeTextReaders, OrderAndPreferences) {
    // The list keeps its written order, 3 before 1. A single bare number among the strings fails
    // the whole list.
    EXPECT_EQ(parse_local_id_list(R"(["3","1"])").value(), (std::vector<LocalId>{LocalId(3), LocalId(1)}));
    EXPECT_EQ(parse_local_id_list(R"(["3",1])").error().kind(), StoreErrorKind::Json);
    // A repeated key is accepted and the last value wins, so theme reads as light; the trailing
    // space is harmless, whereas a further token after the object is an error.
    auto prefs = parse_json_object_text(R"({"theme":"dark","theme":"light","n":[1]} )");
    ASSERT_TRUE(prefs);
    EXPECT_EQ(*prefs->at("theme").if_string(), "light");
    EXPECT_EQ(parse_json_object_text("[1]").error().kind(), StoreErrorKind::Json);
    EXPECT_EQ(parse_json_object_text("{} x").error().kind(), StoreErrorKind::Json);
}

}  // namespace local_ops_test
}  // namespace quillpost::store::records

namespace quillpost::store::records {
namespace local_ops_test {

class CollaborationQueue : public LocalOpQueue {
  protected:
    CollaborationChange task_change() {
        // The change refers to its body by digest(5), so the blob is stored first with the same
        // number. Tests call this once and copy the result, which keeps one row in blobs for the
        // refcount queries.
        store_.add_blob(5);
        return CollaborationChange{
            LocalId(12),       true, false, false, false, testing::remote(4, "list"), "t12", std::string("r1"),
            testing::digest(5)};
    }
};

TEST_F(CollaborationQueue, OneChangeAtATimePerItem) {
    const CollaborationChange change = task_change();
    auto id = build_collaboration_replay(store_.db(), steps(), change);
    ASSERT_TRUE(id) << testing::error_text(id.error());
    EXPECT_EQ(column("kind", *id), "\"UpsertTask\"");
    // The existing reference is assembled from the change's separate remote id t12 and revision
    // r1, under account 4.
    EXPECT_EQ(deserialize_collaboration_operation(column("payload_json", *id)).value().existing,
              testing::remote(4, "t12", "r1"));
    EXPECT_EQ(store::testing::count(store_.db(), "SELECT refcount FROM blobs"), 1);

    auto again = build_collaboration_replay(store_.db(), steps(), change);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "This item has a pending server change; synchronize before editing again");

    // Still item 12, but with tasks off it no longer collides with the pending row: the search for
    // a pending change goes by the item's type as well as its number.
    CollaborationChange contact = change;
    contact.tasks = false;
    EXPECT_TRUE(build_collaboration_replay(store_.db(), steps(), contact));

    // Only unfinished rows block an item; once the earlier ones are done, the very same change is
    // accepted again.
    store_.exec("UPDATE local_ops SET state='done'");
    EXPECT_TRUE(build_collaboration_replay(store_.db(), steps(), change));
}

TEST_F(CollaborationQueue, ANewChangeSupersedesAFailedOneAndFreesItsBody) {
    const CollaborationChange change = task_change();
    auto first = build_collaboration_replay(store_.db(), steps(), change);
    ASSERT_TRUE(first);
    store_.exec("UPDATE local_ops SET state='failed',last_error='Collaboration revision conflict; local content retained'");
    auto again = build_collaboration_replay(store_.db(), steps(), change);
    ASSERT_TRUE(again) << testing::error_text(again.error());
    // One row, not two: the failed row is removed when its successor is queued, so a failed change
    // does not block the item as a pending one does.
    EXPECT_EQ(store::testing::count(store_.db(), "SELECT count(*) FROM local_ops"), 1);
    EXPECT_EQ(store::testing::count(store_.db(), "SELECT count(*) FROM local_ops WHERE state='failed'"), 0);
    // The row that failed gave its reference back; the new row holds one.
    EXPECT_EQ(store::testing::count(store_.db(), "SELECT refcount FROM blobs"), 1);
}

TEST_F(CollaborationQueue, ItemsNotYetOnTheServer) {
    CollaborationChange change = task_change();
    // Clearing the revision alone, with the remote id t12 kept, makes the item count as new, so an
    // upsert is queued without an existing reference.
    change.item_remote_rev.reset();
    auto id = build_collaboration_replay(store_.db(), steps(), change);
    ASSERT_TRUE(id);
    EXPECT_FALSE(deserialize_collaboration_operation(column("payload_json", *id)).value().existing);
    // Empties the queue first; otherwise the pending upsert could cause the refusal, with its own
    // message, and hide the rule for deletions.
    store_.exec("DELETE FROM local_ops");
    change.is_delete = true;
    auto refused = build_collaboration_replay(store_.db(), steps(), change);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "The new item has not reached the server yet");
    EXPECT_EQ(store::testing::count(store_.db(), "SELECT count(*) FROM local_ops"), 0);
}

}  // namespace local_ops_test
}  // namespace quillpost::store::records
