/*
 * Checks what the store tells an account's sync round: which local changes are due, which go
 * before a transfer, what pins a message, what the folders hold next to a server listing, and what
 * may be pruned or overwritten. The fixture starts each test with one account and its INBOX. Rows
 * are then written or altered by plain SQL, which puts jobs, changes and messages straight into
 * the state a check needs. Several tests alter the same row again and again and ask after each
 * step, so their statements depend on their order.
 */
#include "quillpost/store/mail/sync_support.hpp"

#include <sqlite3.h>

#include "message_builders.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace sync_support_test {

using contracts::LocalId;

class SyncSupportTest : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // The base fixture is set up first because both inserts need its database, and the folder
        // in turn needs the account's id.
        account_ = add_account();
        inbox_ = add_folder(account_, "inbox", false, "INBOX");
    }
    // The kind is stored as given, so callers pass it as JSON text with its own quotes, as in
    // "\"Send\"".
    void add_op(std::string_view kind, std::string_view payload, std::string_view state = "pending") {
        run("INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) VALUES(?1,?2,?3,?4,0)",
            {account_, kind, payload, state});
    }
    // The account is named inside source_json alone and no job_items row is written, so these jobs
    // can be tied to an account but not to a message.
    void add_job(std::string_view kind, std::string_view state, std::string_view source) {
        run("INSERT INTO jobs(kind,source_json,target_json,state,created_at,updated_at) VALUES(?1,?2,'{}',?3,0,0)",
            {kind, source, state});
    }
    // value() throws when the read failed, so an error cannot pass for a false answer.
    bool due() { return has_due_local_ops(store(), LocalId(account_)).value(); }
    bool transfers() { return has_active_message_transfers(store(), LocalId(account_)).value(); }
    std::int64_t account_ = 0;
    std::int64_t inbox_ = 0;
};

TEST_F(SyncSupportTest, DelayedSendsAreNotDueUntilTheirTime) {
    EXPECT_FALSE(due());
    // An hour ahead of the clock, so that the send stays in the future for as long as the test
    // runs.
    add_op("\"Send\"", "{\"not_before\":" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(contracts::system_clock().now().time_since_epoch()).count() + 3600) + "}");
    EXPECT_FALSE(due());
    // Once in flight, the send is due whatever its not_before says.
    run("UPDATE local_ops SET state='inflight'");
    EXPECT_TRUE(due());
    // The time is now a JSON string and not a number, and as such it does not hold the send back,
    // though its digits name a moment far ahead.
    run("UPDATE local_ops SET state='pending', payload_json='{\"not_before\":\"99999999999\"}'");
    EXPECT_TRUE(due());
    // The numeric form that delays a Send has no effect on a SetFlags.
    run("UPDATE local_ops SET payload_json='{\"not_before\":99999999999}', kind='\"SetFlags\"'");
    EXPECT_TRUE(due());
    run("UPDATE local_ops SET state='done'");
    EXPECT_FALSE(due());
}

TEST_F(SyncSupportTest, TransfersAndPinnedWork) {
    auto id = insert_test_message(db(), account_, inbox_, TestMessage{});
    ASSERT_TRUE(id);
    auto pinned = [&] { return message_has_pinned_work(db(), *id).value(); };
    EXPECT_FALSE(pinned());
    // A paused job is no active transfer but still unfinished work: it names no message, and the
    // account's message counts as pinned all the same.
    add_job("\"MoveMessages\"", "paused", "{\"account_id\":" + std::to_string(account_) + "}");
    EXPECT_FALSE(transfers());
    EXPECT_TRUE(pinned());
    // The account id is a JSON string here and was a number above; the queued job has to be found
    // by this form too.
    run("UPDATE jobs SET state='queued', source_json='{\"account_id\":\"" + std::to_string(account_) + "\"}'");
    EXPECT_TRUE(transfers());
    run("UPDATE jobs SET state='done'");
    EXPECT_FALSE(transfers());
    EXPECT_FALSE(pinned());
    // With the job done, a draft in the sidecar is enough to pin the message.
    run("UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.draft',json('{\"version\":1,\"revision\":0}'))");
    EXPECT_TRUE(pinned());
    // Tests the expected itself and not the bool inside it: an unknown message is an error, not a
    // message without pinned work.
    EXPECT_FALSE(message_has_pinned_work(db(), LocalId(9999)));
}

// Which due local changes go before a transfer: a change naming a message one of the jobs carries, or a folder tree
// one of them takes messages from or into, or a managed draft's change while a job touches a Drafts folder; a send
// stuck in flight, a change of an appointment and a change of other messages or folders never.
TEST_F(SyncSupportTest, LocalChangesBeforeTransfersAreThoseTheJobsMessagesNeed) {
    const auto parent = add_folder(account_, std::nullopt, false, "Projects");
    const auto source = add_folder(account_, std::nullopt, false, "Projects/Source");
    // Makes Source a child of Projects in the folder tree, which the case of the renamed folder
    // above the source needs.
    run("UPDATE folders SET parent_id=?1 WHERE id=?2", {parent, source});
    const auto target = add_folder(account_, std::nullopt, false, "Target");
    const auto trash = add_folder(account_, "trash", false, "Trash");
    const auto drafts = add_folder(account_, "drafts", false, "Drafts");
    auto carried = insert_test_message(db(), account_, source, TestMessage{.remote_id = "Projects/Source/7"});
    auto other = insert_test_message(db(), account_, inbox_, TestMessage{.remote_id = "INBOX/8"});
    ASSERT_TRUE(carried && other);
    // Job 41 moves the carried message from Projects/Source into Target.
    run("INSERT INTO jobs(id,kind,source_json,target_json,state,created_at,updated_at) VALUES(41,'\"MoveMessages\"',"
        "'{}','{}','running',0,0)");
    // The journal row names the message and both folders, since the job's own source_json and
    // target_json are empty objects.
    run("INSERT INTO job_items(job_id,seq,kind,local_id,source_folder_id,target_folder_id) VALUES(41,0,'message',?1,?2,?3)",
        {*carried, source, target});
    run("UPDATE messages SET in_flight_job_id=41 WHERE id=?1", {*carried});
    const auto refs = [&](std::string_view remote) {
        return "[{\"account_id\":" + std::to_string(account_) + ",\"remote_id\":\"" + std::string(remote) +
               "\",\"remote_rev\":null}]";
    };
    // drafts_part is spliced in right behind the message list, so a caller has to begin it with a
    // comma, as ",\"drafts\":[3]" does.
    const auto flags_of = [&](std::string_view remote, std::string_view drafts_part = "") {
        return "{\"version\":1,\"messages\":" + refs(remote) + std::string(drafts_part) + ",\"patch\":{}}";
    };
    // root is a local folder id and is what tells the folder cases apart; the remote id is the
    // same "x" in all of them.
    const auto tree = [&](std::int64_t root) {
        return "{\"version\":1,\"root\":" + std::to_string(root) + ",\"folder\":{\"account_id\":" +
               std::to_string(account_) + ",\"remote_id\":\"x\",\"remote_rev\":null},\"delete_root\":true}";
    };
    const auto upload = [&](std::string_view folder) {
        return "{\"version\":2,\"draft_id\":3,\"revision\":1,\"folder\":{\"account_id\":" + std::to_string(account_) +
               ",\"remote_id\":\"" + std::string(folder) + "\",\"remote_rev\":null}}";
    };
    // jobs are the transfers asked about, and first is the expected answer: whether the change has
    // to go before them. Job 40, used in some cases, has no row in the table.
    struct Case {
        std::string name;
        std::string kind;
        std::string payload;
        std::string state;
        std::vector<LocalId> jobs;
        bool first;
    };
    // Job 41 carries Projects/Source/7 and not INBOX/8. A flag change of the former goes first
    // while pending or in flight, but not once it has failed, nor when job 40 alone is asked
    // about. A folder change counts for the source, for the folder above it and for the target. A
    // kind without a rule goes first by default, so a newly added kind holds transfers back until
    // it gets a rule of its own.
    const std::vector<Case> cases = {
        {"flag change of another message, waiting out a retry", "\"SetFlags\"", flags_of("INBOX/8"), "inflight",
         {LocalId(41)}, false},
        {"flag change of a carried message", "\"SetFlags\"", flags_of("Projects/Source/7"), "pending", {LocalId(41)},
         true},
        {"the same, tried once", "\"SetFlags\"", flags_of("Projects/Source/7"), "inflight", {LocalId(40), LocalId(41)},
         true},
        {"the same, for another job", "\"SetFlags\"", flags_of("Projects/Source/7"), "pending", {LocalId(40)}, false},
        {"the same, refused for good", "\"SetFlags\"", flags_of("Projects/Source/7"), "failed", {LocalId(41)}, false},
        {"flag change of a managed draft, no Drafts folder touched", "\"SetFlags\"",
         flags_of("INBOX/8", ",\"drafts\":[3]"), "pending", {LocalId(41)}, false},
        {"a send stuck in flight", "\"Send\"", "{\"version\":1}", "inflight", {LocalId(41)}, false},
        {"an appointment's change", "\"UpsertEvent\"", "{}", "pending", {LocalId(41)}, false},
        {"a deletion of a carried message", "\"Delete\"", refs("Projects/Source/7"), "pending", {LocalId(41)}, true},
        {"a deletion of another message", "\"Delete\"", refs("INBOX/8"), "pending", {LocalId(41)}, false},
        {"a draft's upload into Drafts", "\"UpdateDraft\"", upload("Drafts"), "pending", {LocalId(41)}, false},
        {"a draft's discard", "\"Delete\"", "{\"version\":2,\"draft_id\":3}", "pending", {LocalId(41)}, false},
        {"the source folder deleted", "\"DeleteFolder\"", tree(source), "pending", {LocalId(41)}, true},
        {"the folder above the source renamed", "\"RenameFolder\"", tree(parent), "inflight", {LocalId(41)}, true},
        {"the target folder deleted", "\"DeleteFolder\"", tree(target), "pending", {LocalId(41)}, true},
        {"another folder deleted", "\"DeleteFolder\"", tree(inbox_), "pending", {LocalId(41)}, false},
        {"the Trash emptied", "\"EmptyTrash\"", tree(trash), "pending", {LocalId(41)}, false},
        {"a kind no rule names", "\"SetKeywords\"", "{}", "pending", {LocalId(41)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves one change in the table at a time, so that the answer can come from nothing but
        // this case.
        run("DELETE FROM local_ops");
        add_op(c.kind, c.payload, c.state);
        auto first = has_local_ops_before_transfers(store(), LocalId(account_), c.jobs);
        ASSERT_TRUE(first) << to_string(first.error());
        EXPECT_EQ(*first, c.first);
        // Another account's changes never hold these jobs.
        auto elsewhere = has_local_ops_before_transfers(store(), LocalId(account_ + 1), c.jobs);
        ASSERT_TRUE(elsewhere);
        EXPECT_FALSE(*elsewhere);
    }
    // A job that touches Drafts waits for a managed draft's changes.
    run("UPDATE job_items SET target_folder_id=?1", {drafts});
    // These three changes gave false in the table above, where the job's target was the folder
    // Target; now that it is Drafts, they must give true.
    for (const auto& [kind, payload] : std::vector<std::pair<std::string, std::string>>{
             {"\"SetFlags\"", flags_of("INBOX/8", ",\"drafts\":[3]")},
             {"\"UpdateDraft\"", upload("Drafts")},
             {"\"Delete\"", "{\"version\":2,\"draft_id\":3}"}}) {
        SCOPED_TRACE(kind);
        run("DELETE FROM local_ops");
        add_op(kind, payload);
        auto first = has_local_ops_before_transfers(store(), LocalId(account_), std::vector<LocalId>{LocalId(41)});
        ASSERT_TRUE(first) << to_string(first.error());
        EXPECT_TRUE(*first);
    }
}

TEST_F(SyncSupportTest, SnapshotHasOneEntryPerRealFolder) {
    const auto label = add_folder(account_, std::nullopt, false, "Label");
    const auto outbox = add_folder(account_, "outbox", true);
    auto id = insert_test_message(db(), account_, inbox_, TestMessage{.remote_id = "r1"});
    ASSERT_TRUE(id);
    // Files the message in the label and in the virtual outbox besides its INBOX. That makes three
    // places, of which the two real folders give an entry.
    run("INSERT INTO message_folders VALUES(?1,?2),(?1,?3)", {*id, label, outbox});
    // Written with a space in place of the T and with an offset of two hours: 10:00 at +02:00 has
    // to come out as 08:00 UTC.
    run("UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.received_at','2024-05-01 10:00:00+02:00')");
    auto snapshot = load_folder_message_snapshot(store(), LocalId(account_));
    ASSERT_TRUE(snapshot) << to_string(snapshot.error());
    ASSERT_EQ(snapshot->size(), 2u);
    for (const auto& entry : *snapshot) {
        EXPECT_EQ(entry.remote.remote_id, "r1");
        EXPECT_EQ(entry.received_at, *contracts::parse_rfc3339("2024-05-01T08:00:00Z"));
    }
    EXPECT_NE((*snapshot)[0].folder_id, (*snapshot)[1].folder_id);
    // One time that cannot be read fails the whole snapshot; the message is not silently left out.
    run("UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.received_at','noon')");
    EXPECT_FALSE(load_folder_message_snapshot(store(), LocalId(account_)));
}

// A folder's server ids that a listing left out: of its own messages and those filed in it from another folder,
// each once and sorted, none of another folder, none without a server id and none the listing named.
TEST_F(SyncSupportTest, FolderServerIdsNotListedAreItsOwnAndItsFiledOnesSortedOnce) {
    const auto label = add_folder(account_, std::nullopt, false, "Label");
    // Stored out of order, so that a sorted result cannot be mere insertion order.
    for (const char* remote : {"r3", "r1", "r4"}) {
        ASSERT_TRUE(insert_test_message(db(), account_, label, TestMessage{.remote_id = remote}));
    }
    // Filed in the label and also held there under the same server id: named once.
    auto filed = insert_test_message(db(), account_, inbox_, TestMessage{.remote_id = "r2"});
    ASSERT_TRUE(filed);
    ASSERT_TRUE(insert_test_message(db(), account_, label, TestMessage{.remote_id = "r2"}));
    // r0 lies in INBOX alone and is not filed in the label, so it must not be named.
    ASSERT_TRUE(insert_test_message(db(), account_, inbox_, TestMessage{.remote_id = "r0"}));
    run("INSERT INTO message_folders VALUES(?1,?2)", {*filed, label});
    auto local = insert_test_message(db(), account_, label, TestMessage{.remote_id = "r9"});
    ASSERT_TRUE(local);
    run("UPDATE messages SET remote_id=NULL WHERE id=?1", {*local});
    // The callback tells which ids the listing named, here r4 alone. Of the label's r1 to r4 that
    // leaves r1, r2 and r3.
    auto ids = folder_server_ids_not_listed(store(), LocalId(label), [](std::string_view id) { return id == "r4"; });
    ASSERT_TRUE(ids) << to_string(ids.error());
    EXPECT_EQ(*ids, (std::vector<std::string>{"r1", "r2", "r3"}));
}

// The reads of a whole folder (its count and its ids against a listing) pass its rows through a small cache and
// leave the reader's own cache as they found it: its size as set and no page of the scan in it, where a folder of
// 200,000 left each reader that read it holding 16 MiB.
TEST_F(SyncSupportTest, AWholeFolderReadLeavesTheReadersCacheAsItFoundIt) {
    for (int i = 0; i < 800; ++i) {
        ASSERT_TRUE(insert_test_message(db(), account_, inbox_, TestMessage{.remote_id = "r" + std::to_string(i)}));
    }
    // Rows of about 3 KB, a page each and none spilling over into pages of their own: some 3 MB that a scan reads.
    run("UPDATE messages SET snippet=hex(randomblob(1400))");
    struct Cache {
        std::int64_t size = 0;
        int used = 0;
    };
    auto reader_cache = [&] {
        auto read = read_with(store(), [](sqlite3& reader) -> std::expected<Cache, StoreError> {
            auto size = query_value<std::int64_t>(reader, "PRAGMA cache_size", {});
            if (!size) return std::unexpected(StoreError(size.error()));
            int used = 0;
            int highest = 0;
            // Gives the bytes of page cache this connection holds at the moment; the last
            // argument, 0, asks for no reset of the counters.
            sqlite3_db_status(&reader, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
            return Cache{*size, used};
        });
        // A failed read is reported here and then yields a size of 0, at which the ASSERT_LT on
        // the first reading stops the test.
        EXPECT_TRUE(read);
        return read.value_or(Cache{});
    };
    const Cache before = reader_cache();
    // SQLite gives a cache size in KiB as a negative number and one in pages as a positive one.
    ASSERT_LT(before.size, 0);
    auto count = count_folder_server_messages(store(), LocalId(inbox_));
    ASSERT_TRUE(count) << to_string(count.error());
    EXPECT_EQ(*count, 800u);
    Cache after = reader_cache();
    EXPECT_EQ(after.size, before.size);
    // 512 KiB is far below the 3 MB the scan reads, so a scan that filled the reader's own cache
    // would show here.
    EXPECT_LT(after.used, 512 * 1024);
    // All ids but r7 count as listed, so the read goes through 800 rows and has a single id to
    // return.
    auto unlisted = folder_server_ids_not_listed(store(), LocalId(inbox_), [](std::string_view id) { return id != "r7"; });
    ASSERT_TRUE(unlisted) << to_string(unlisted.error());
    EXPECT_EQ(*unlisted, std::vector<std::string>{"r7"});
    after = reader_cache();
    EXPECT_EQ(after.size, before.size);
    EXPECT_LT(after.used, 512 * 1024);
}

TEST_F(SyncSupportTest, PruningRemovesEmptyUnlistedFoldersChildrenFirst) {
    // The ids are fixed so that the order of the announced removals can be checked: 50 is the
    // parent, 60 its child.
    run("INSERT INTO folders(id,account_id,name,full_path,remote_id) VALUES(50,?1,'P','P','P')", {account_});
    run("INSERT INTO folders(id,account_id,parent_id,name,full_path,remote_id) VALUES(60,?1,50,'C','P/C','C')",
        {account_});
    // No listing below names this folder either; the message in it is what keeps it.
    const auto holder = add_folder(account_, std::nullopt, false, "Holder");
    ASSERT_TRUE(insert_test_message(db(), account_, holder, TestMessage{}));
    auto receiver = subscribe_store_changes(store());

    // With a send still waiting and nothing listed, the call succeeds and removes none of the four
    // folders INBOX, P, P/C and Holder, even though the send's time is far off.
    add_op("\"Send\"", "{\"not_before\":99999999999}");
    ASSERT_TRUE(prune_missing_server_folders(store(), LocalId(account_), {}));
    EXPECT_EQ(value("SELECT count(*) FROM folders"), 4);
    run("DELETE FROM local_ops");

    // The listing keeps INBOX and its message keeps Holder, so P and P/C go and 4 - 2 = 2 remain.
    const std::vector<std::string> listed{"INBOX"};
    ASSERT_TRUE(prune_missing_server_folders(store(), LocalId(account_), listed));
    EXPECT_EQ(value("SELECT count(*) FROM folders"), 2);
    // The subscription began before both calls, and the first change received is the removal, so
    // the call that removed nothing announced nothing.
    auto change = receiver.try_next();
    ASSERT_TRUE(change);
    const auto* record = std::get_if<StoreChange>(&*change);
    ASSERT_TRUE(record);
    // The child 60 stands before its parent 50, so whoever follows the ids in order drops no
    // parent while its child is still there.
    EXPECT_EQ(record->ids, (std::vector<LocalId>{LocalId(60), LocalId(50)}));
    EXPECT_EQ(record->kind, ChangeKind::Folders);
    EXPECT_EQ(record->action, ChangeAction::Removed);

    const auto local = add_account("local");
    // An account of the local kind is refused with an error; it does not pass as a call that found
    // nothing to prune.
    auto refused = prune_missing_server_folders(store(), LocalId(local), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), texts::kCannotPruneLocal);
}

TEST_F(SyncSupportTest, ServerFlagsSkipMessagesWithAQueuedSubmission) {
    auto id = insert_test_message(db(), account_, inbox_, TestMessage{});
    ASSERT_TRUE(id);
    const std::vector<std::string> keywords{"$label1", "work"};
    ASSERT_TRUE(apply_server_message_flags(db(), *id, contracts::Flags{.seen = true, .junk = true}, keywords));
    // Packs two columns into one number: 11 is seen and junk, 10 would be seen alone.
    EXPECT_EQ(value("SELECT seen*10+junk FROM messages"), 11);
    // Storing new flags and keywords also marks the message's index entry as stale; the two
    // columns are read joined.
    EXPECT_EQ(text(db(), "SELECT keywords_json||os_index_state FROM messages"), "[\"$label1\",\"work\"]stale");
    // With a submission in the sidecar, the call below still succeeds but changes nothing: the
    // empty flags would otherwise turn 11 into 0.
    run("UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.submission','5')");
    ASSERT_TRUE(apply_server_message_flags(db(), *id, contracts::Flags{}, {}));
    EXPECT_EQ(value("SELECT seen*10+junk FROM messages"), 11);
}

}  // namespace sync_support_test
}  // namespace quillpost::store::testing
