/*
 * Runs the steps of a mail round one at a time against a real store: opening the round, settling
 * or staging a folder's delta, the last transaction, the folder list and the pruning of old mail.
 * The tests seed rows with plain SQL, wait for a step to finish, then read back rows, checkpoints
 * and announced changes. Two things tie the steps together: the account's outbound lock, and the
 * folder's `sync_token`, which must still equal the token a delta expects before the delta may be
 * stored. Tests that settle several deltas in one folder therefore hand the token of one on as the
 * expected token of the next.
 */
#include "mail_round_steps.hpp"

#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/mail/staging_slices.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/store.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/texts.hpp"
#include "support.hpp"

namespace quillpost::sync::testing {
namespace mail_round_steps_test {

using contracts::LocalId;
using contracts::MailDelta;
using contracts::MessageSummary;
using contracts::RemoteRef;

// The manual clock stands at this second and envelopes are dated an hour before it, so a cutoff of
// `kNow` makes every one of them old enough to prune.
constexpr std::int64_t kNow = 1'800'000'000;

// The kind is given twice because the column and the settings JSON spell it differently, as in
// "imap" and "Imap". Both are pasted into the SQL unescaped, so pass plain literals.
std::string account_sql(std::string_view kind, std::string_view settings_kind) {
    return "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) VALUES('" + std::string(kind) +
           "','A','me@example.org','#123456','{\"kind\":\"" + std::string(settings_kind) +
           "\",\"email\":\"me@example.org\",\"display_name\":\"A\",\"colour\":\"#123456\",\"sync_window\":\"All\","
           "\"endpoints\":{}}',0)";
}

class MailRoundStepsTest : public ::testing::Test {
  protected:
    // The account comes first, because `folder` falls back to `account_` when no account is
    // passed.
    void SetUp() override {
        account_ = LocalId(insert(account_sql("imap", "Imap")));
        inbox_ = folder("INBOX", "inbox");
        archive_ = folder("Archive", "archive");
    }

    // Also runs the UPDATE statements of the tests; the returned number is used as a row id after
    // an INSERT and ignored otherwise.
    std::int64_t insert(std::string sql, std::initializer_list<store::SqlParam> params = {}) {
        return write_row(*store_.handle, sql, params);
    }
    // The remote id doubles as name and full path (?2 is bound three times), so a test can name a
    // folder by one string in a delta, a server list and SQL.
    LocalId folder(std::string remote_id, std::optional<std::string> role = std::nullopt,
                   std::optional<LocalId> account = std::nullopt) {
        return LocalId(insert("INSERT INTO folders(account_id,name,full_path,role,remote_id) VALUES(?1,?2,?2,?3,?2)",
                              {account.value_or(account_), remote_id, role}));
    }
    // A failed read is recorded as a test failure and yields -1, which no count can equal.
    std::int64_t number(std::string sql) {
        auto read = store::read_with(*store_.handle, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
            auto value = store::query_value<std::int64_t>(db, sql, {});
            if (!value) return std::unexpected(store::StoreError(value.error()));
            return *value;
        });
        EXPECT_TRUE(read) << sql;
        return read.value_or(-1);
    }
    // A folder without a checkpoint reads as "-" and a failed read as "?", so an expectation of
    // "-" cannot be met by an error.
    std::string token_of(LocalId id) {
        auto read = store::read_with(*store_.handle, [&](sqlite3& db) -> std::expected<std::string, store::StoreError> {
            auto value = store::query_value<std::string>(db, "SELECT coalesce(sync_token,'-') FROM folders WHERE id=?1", {id});
            if (!value) return std::unexpected(store::StoreError(value.error()));
            return *value;
        });
        return read.value_or("?");
    }
    // Finds out by taking the lock; the result is a temporary, so a lock that was won is let go
    // again at the end of the statement.
    bool lock_is_free() { return store::lock_account_outbound(store_.handle, account_).has_value(); }

    MessageSummary envelope(std::string remote_id, std::string_view folder_remote = "INBOX") {
        MessageSummary s;
        s.remote = RemoteRef{account_, std::move(remote_id), std::nullopt};
        s.folder = RemoteRef{account_, std::string(folder_remote), std::nullopt};
        // Reads the id back from `s.remote`, as the parameter was moved from two lines earlier.
        s.subject = "Hello " + s.remote.remote_id;
        s.from = {contracts::Address{"Ann", "ann@example.org"}};
        s.received_at = contracts::DateTime::from_unix(kNow - 3600, 0);
        s.size = 100;
        return s;
    }
    // Numbers the remote ids from 0, so prefix "a" with count 200 gives a0 to a199. Calls for the
    // same folder need different prefixes when the messages are meant to be new.
    std::vector<MessageSummary> envelopes(std::string_view prefix, int count, std::string_view folder_remote = "INBOX") {
        std::vector<MessageSummary> out;
        for (int i = 0; i < count; ++i) out.push_back(envelope(std::string(prefix) + std::to_string(i), folder_remote));
        return out;
    }
    // `expected` is the checkpoint the folder must still have when the delta is stored; leaving it
    // out stands for a folder that has none yet.
    MailFolderRecord record(LocalId folder_id, MailDelta delta, std::optional<std::string> expected = std::nullopt) {
        return MailFolderRecord{folder_id, RemoteRef{account_, "", std::nullopt}, std::move(expected), std::move(delta), false};
    }
    // Filled with push_back because an initializer list would copy the delta instead of moving it.
    static std::vector<MailDelta> slices(MailDelta slice) {
        std::vector<MailDelta> out;
        out.push_back(std::move(slice));
        return out;
    }
    // Runs the step to its end and returns the record as the step left it: whether it was applied,
    // the token now expected, and the headers it still holds.
    SyncResult<MailFolderRecord> settle(MailFolderRecord r) {
        return await(settle_folder_delta(worker_, clock_, account_, std::nullopt, std::move(r)));
    }
    // The changes announced since the last call, as "kind:ids" (messages) or "folders".
    std::vector<std::string> announced() {
        std::vector<std::string> out;
        // Takes what is already queued without waiting, in the order of announcement. Emptying the
        // queue also lets a test discard the announcements of its own preparation. Events other
        // than store changes are dropped, and a change of another kind than Folders is reported as
        // messages.
        while (auto event = changes_.try_next()) {
            if (const auto* change = std::get_if<store::StoreChange>(&*event)) {
                out.push_back(change->kind == store::ChangeKind::Folders
                                  ? std::string("folders")
                                  : "messages:" + std::to_string(change->ids.size()));
            }
        }
        return out;
    }

    // Blocks the test until the coroutine has finished on the runtime, so expectations after it
    // see the step's complete effect.
    template <class T>
    T await(rt::Awaitable<T> awaitable) { return await_on(runtime_, std::move(awaitable)); }

    // Declaration order matters from here on: the worker needs the store's handle and the
    // runtime's pool, and the receiver needs the handle. Members are destroyed in reverse, so the
    // store and the runtime outlive both.
    TestStore store_;
    Runtime runtime_;
    store::StorageWorker worker_{store_.handle, runtime_.pool.get_executor()};
    store::ChangeReceiver changes_ = store::subscribe_store_changes(*store_.handle);
    contracts::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};
    LocalId account_;
    LocalId inbox_;
    LocalId archive_;
};

TEST_F(MailRoundStepsTest, TheGateHoldsTheLockForTheRoundAndRefusesBusyAccounts) {
    // Without a WHERE clause this gives both folders a checkpoint, so the reset by the first gate
    // can be seen.
    insert("UPDATE folders SET sync_token='old'");
    {
        // `opened` owns the outbound lock, and the inner block exists to end its life. The second
        // call below is refused because it is still in scope; after the closing brace the lock is
        // free again.
        auto opened = await(guard_local_folders_sync(worker_, account_));
        ASSERT_TRUE(opened) << sync_store_error_text(opened.error());
        EXPECT_EQ(opened->settings.kind, contracts::AccountKind::Imap);
        EXPECT_FALSE(lock_is_free());
        EXPECT_EQ(token_of(inbox_), "-");  // the one-time full resynchronisation
        auto second = await(guard_local_folders_sync(worker_, account_));
        ASSERT_FALSE(second);
        ASSERT_TRUE(second.error().store());
        EXPECT_EQ(second.error().store()->kind(), store::StoreErrorKind::Busy);
    }
    EXPECT_TRUE(lock_is_free());
    insert("UPDATE folders SET sync_token='kept'");
    auto again = await(guard_local_folders_sync(worker_, account_));
    ASSERT_TRUE(again);
    EXPECT_EQ(token_of(inbox_), "kept");  // only the first round resets
}

TEST_F(MailRoundStepsTest, TheGateGivesWayToLocalWorkAndNeverSyncsLocalFolders) {
    // Checks three things for a reason to wait: the gate answers Busy, it does not keep the lock
    // after refusing, and the separate query for pending work agrees with it. An ASSERT that fails
    // in here leaves the lambda and not the test.
    const auto busy = [&](const char* name) {
        auto refused = await(guard_local_folders_sync(worker_, account_));
        ASSERT_FALSE(refused) << name;
        ASSERT_TRUE(refused.error().store()) << name;
        EXPECT_EQ(refused.error().store()->kind(), store::StoreErrorKind::Busy) << name;
        EXPECT_TRUE(lock_is_free()) << name;
        EXPECT_TRUE(await(check_pending_outbound_work(worker_, account_)).value_or(false)) << name;
    };
    // The fallback is the opposite of what is expected, here true and in `busy` false, so a query
    // that fails cannot pass for the right answer.
    EXPECT_FALSE(await(check_pending_outbound_work(worker_, account_)).value_or(true));
    insert("INSERT INTO jobs(kind,state,source_json,target_json,created_at,updated_at) VALUES('\"MoveMessages\"',"
           "'queued',json_object('account_id',?1),'{}',0,0)",
           {account_});
    busy("a queued move");
    // Finishes the move, so that the next refusal can come from the due change alone.
    insert("UPDATE jobs SET state='done'");
    insert("INSERT INTO local_ops(account_id,kind,payload_json,created_at) VALUES(?1,'\"SetFlags\"','{}',0)", {account_});
    busy("a due change");

    const LocalId local(insert(account_sql("local", "Local")));
    // The local account has a due change as well, yet the answer below is Unsupported and not
    // Busy: its kind decides before its pending work does.
    insert("INSERT INTO local_ops(account_id,kind,payload_json,created_at) VALUES(?1,'\"SetFlags\"','{}',0)", {local});
    auto refused = await(guard_local_folders_sync(worker_, local));
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().provider());
    EXPECT_EQ(refused.error().provider()->kind(), contracts::ProviderErrorKind::Unsupported);
    const auto* unsupported = refused.error().provider()->get_if<contracts::ProviderError::Unsupported>();
    ASSERT_TRUE(unsupported);
    EXPECT_EQ(unsupported->capability, texts::kLocalFoldersNotSynced);
    EXPECT_TRUE(store::lock_account_outbound(store_.handle, local).has_value());
}

// Covers the ways a delta can go. Up to 200 entries and no removal: a single transaction. More
// than that: slices first and the checkpoint last. Any removal: nothing is stored yet. The four
// deltas build on one another, as the third flags messages of the first and expects its token.
TEST_F(MailRoundStepsTest, AFoldersDeltaIsAppliedAtOnceStagedOrDeferred) {
    // 200 entries: one transaction with the checkpoint.
    auto whole = settle(record(inbox_, MailDelta{envelopes("a", 200), {}, {}, "t1"}));
    ASSERT_TRUE(whole) << sync_store_error_text(whole.error());
    EXPECT_TRUE(whole->applied);
    // The record moves on to the stored token, so a later step that uses it expects the checkpoint
    // the folder now has.
    EXPECT_EQ(whole->expected_token, "t1");
    EXPECT_EQ(token_of(inbox_), "t1");
    EXPECT_EQ(announced(), (std::vector<std::string>{"messages:200", "folders"}));

    // 201: slices of 200 and 1, then the checkpoint alone.
    auto staged = settle(record(archive_, MailDelta{envelopes("b", 201, "Archive"), {}, {}, "a1"}));
    ASSERT_TRUE(staged) << sync_store_error_text(staged.error());
    EXPECT_EQ(announced(), (std::vector<std::string>{"messages:200", "messages:1", "folders"}));
    // The folder's count covers both slices, not just the last one written.
    EXPECT_EQ(number("SELECT total_count FROM folders WHERE id=" + archive_.to_string()), 201);
    EXPECT_EQ(token_of(archive_), "a1");
    // The headers went into the slices, not held twice; the stored rows stand for them.
    EXPECT_TRUE(staged->delta.messages.empty());

    // 150 new and 100 changed: one slice of each.
    MailDelta mixed{envelopes("c", 150), {}, {}, "t2"};
    // Together 250 entries, over the limit of 200. New and changed messages do not share a slice:
    // the announcements are 150 and 100, where filling slices in order would give 200 and 50. The
    // changes name a0 to a99, stored by the first delta.
    for (int i = 0; i < 100; ++i) {
        contracts::Flags seen;
        seen.seen = true;
        mixed.changes.push_back(contracts::MessageChange{envelope("a" + std::to_string(i)).remote, seen, {}});
    }
    auto mixed_done = settle(record(inbox_, std::move(mixed), "t1"));
    ASSERT_TRUE(mixed_done) << sync_store_error_text(mixed_done.error());
    EXPECT_EQ(announced(), (std::vector<std::string>{"messages:150", "messages:100", "folders"}));
    EXPECT_EQ(number("SELECT count(*) FROM messages WHERE seen=1"), 100);

    // A removal waits for the round's last transaction, however large the delta.
    auto deferred = settle(record(inbox_, MailDelta{envelopes("d", 1000), {}, {"a0"}, "t3"}, "t2"));
    ASSERT_TRUE(deferred) << sync_store_error_text(deferred.error());
    EXPECT_FALSE(deferred->applied);
    // Token and expected token both stay at t2, so the record can still be applied later against
    // the checkpoint it was read from.
    EXPECT_EQ(deferred->expected_token, "t2");
    EXPECT_EQ(token_of(inbox_), "t2");
    EXPECT_TRUE(announced().empty());
}

// Work of the user's that came due while the round read the server (a flag set, a draft saved) makes the account
// busy: the round gives way without storing anything, silently and for a short while, where the store's refusal went
// to the user as an error and the account into backoff.
TEST_F(MailRoundStepsTest, ADeltaMetByWorkThatCameDueGivesWayAsABusyAccount) {
    // Gives the folder a checkpoint and three messages while nothing is pending; the change
    // inserted below is what makes the next deltas fail.
    ASSERT_TRUE(settle(record(inbox_, MailDelta{envelopes("a", 3), {}, {}, "t1"})));
    (void)announced();
    insert("INSERT INTO local_ops(account_id,kind,payload_json,created_at) VALUES(?1,'\"SetFlags\"','{}',0)", {account_});
    struct Case {
        const char* name;
        int messages;
    };
    // 5 messages take the single transaction; 450 would be staged as 200, 200 and 50. Both must be
    // refused before the first write: the count stays at 3, so not even one slice got in. Since
    // nothing changes, the second case can expect t1 again.
    for (const Case& c : {Case{"one transaction", 5}, Case{"staged in slices", 450}}) {
        auto refused = settle(record(inbox_, MailDelta{envelopes(c.name, c.messages), {}, {}, "t2"}, "t1"));
        ASSERT_FALSE(refused) << c.name;
        ASSERT_TRUE(refused.error().store()) << c.name;
        EXPECT_EQ(refused.error().store()->kind(), store::StoreErrorKind::Busy) << c.name;
        EXPECT_EQ(token_of(inbox_), "t1") << c.name;
        EXPECT_EQ(number("SELECT count(*) FROM messages"), 3) << c.name;
        EXPECT_TRUE(announced().empty()) << c.name;
    }
}

// A large step goes in a few transactions of several slices, at most eight up to the largest step a read takes
// (25,000), each announcing its messages once, where each slice of 200 was a transaction of its own: the writes of a
// step do not grow with it, and every message is stored once and counted.
TEST_F(MailRoundStepsTest, AStagedDeltaIsWrittenInAFewTransactionsWhateverItsSize) {
    struct Case {
        int messages;
        int full_writes;  // writes of `full` messages each, then one of `last` when that is not 0
        int full;
        int last;
    };
    // The slices are spread over at most eight writes, rounding up. 4000 messages are 20 slices,
    // 20 / 8 gives three a write, so six writes of 600 and one of 400. 25,000 are 125 slices,
    // sixteen a write, so seven of 3200 (22,400) and one of 2600.
    const std::vector<Case> cases{
        {201, 1, 200, 1},      // two slices: one a write
        {1000, 5, 200, 0},     // five slices: one a write
        {4000, 6, 600, 400},   // twenty slices: three a write
        {25000, 7, 3200, 2600},  // 125 slices: sixteen a write
    };
    // Empty for the first case, as the folder has no checkpoint yet; afterwards it is the token
    // the previous case stored.
    std::optional<std::string> before;
    int stored = 0;
    for (const auto& c : cases) {
        const std::string token = "k" + std::to_string(c.messages);
        // The size is part of the prefix, so the cases, which all fill the same folder, do not
        // reuse remote ids.
        auto done = settle(record(inbox_, MailDelta{envelopes("m" + std::to_string(c.messages) + "-", c.messages), {}, {}, token},
                                  before));
        ASSERT_TRUE(done) << c.messages << ": " << sync_store_error_text(done.error());
        before = token;
        stored += c.messages;
        std::vector<std::string> expected(static_cast<std::size_t>(c.full_writes), "messages:" + std::to_string(c.full));
        if (c.last != 0) expected.push_back("messages:" + std::to_string(c.last));
        // Compared before "folders" is added, because the announcement of the checkpoint is not
        // one of the staging writes.
        EXPECT_LE(expected.size(), store::kStagingWrites);
        expected.push_back("folders");
        EXPECT_EQ(announced(), expected) << c.messages;
        // The cases add up in one folder: 201, 1201, 5201, then 30,201 messages.
        EXPECT_EQ(number("SELECT count(*) FROM messages"), stored) << c.messages;
        EXPECT_EQ(number("SELECT total_count FROM folders WHERE id=" + inbox_.to_string()), stored) << c.messages;
        EXPECT_EQ(token_of(inbox_), token);
    }
}

TEST_F(MailRoundStepsTest, AFailedSliceLeavesTheCheckpointForTheNextRound) {
    // One envelope is well under the limit, so it is the removal of "y" that gets this refused,
    // and "x" is not stored either.
    auto with_removal = await(stage_message_headers(worker_, clock_, account_, std::nullopt,
                                                    slices(MailDelta{{envelope("x")}, {}, {"y"}, "t1"}), inbox_,
                                                    std::nullopt));
    ASSERT_FALSE(with_removal);
    ASSERT_TRUE(with_removal.error().store());
    EXPECT_EQ(with_removal.error().store()->text(), "Header staging requires at most 200 non-destructive envelopes");
    EXPECT_EQ(number("SELECT count(*) FROM messages"), 0);

    ASSERT_TRUE(await(stage_message_headers(worker_, clock_, account_, std::nullopt,
                                            slices(MailDelta{envelopes("s", 5), {}, {}, "t1"}), inbox_, std::nullopt)));
    insert("UPDATE folders SET sync_token='moved' WHERE id=?1", {inbox_});  // another writer moved it meanwhile
    // Still expects a folder without a checkpoint, while the row now says "moved". The mismatch is
    // a Conflict, and the other writer's token stays in place.
    auto stale = await(stage_message_headers(worker_, clock_, account_, std::nullopt,
                                             slices(MailDelta{envelopes("t", 5), {}, {}, "t1"}), inbox_, std::nullopt));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().store()->kind(), store::StoreErrorKind::Conflict);
    EXPECT_EQ(token_of(inbox_), "moved");
    // The account's staging row is still there after the refusal, and there is one of it.
    EXPECT_EQ(number("SELECT count(*) FROM settings WHERE key='internal.sync_staging." + account_.to_string() + "'"), 1);
}

TEST_F(MailRoundStepsTest, TheLastTransactionAppliesWhatWaitedThenPrunesUnlistedFolders) {
    ASSERT_TRUE(settle(record(inbox_, MailDelta{{envelope("1"), envelope("2")}, {}, {}, "t1"})));
    ASSERT_TRUE(settle(record(archive_, MailDelta{{envelope("3", "Archive")}, {}, {}, "a1"})));
    // This folder will be missing from the server's list below, whereas "Kept" is on it; neither
    // has messages, so the list alone decides which of them goes.
    const LocalId gone = folder("Gone");
    const LocalId kept_empty = folder("Kept");
    auto snapshot = await(load_message_snapshot(worker_, account_));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->size(), 3u);
    announced();

    std::vector<MailFolderRecord> records;
    records.push_back(record(inbox_, MailDelta{{envelope("4")}, {}, {"1"}, "t2"}, "t1"));
    records.push_back(record(archive_, MailDelta{{}, {}, {"3"}, "a2"}, "a1"));
    // If this delta were applied again, it would show twice below: as a message "never" and as the
    // token k1 in place of "-".
    MailFolderRecord done = record(kept_empty, MailDelta{{envelope("never", "Kept")}, {}, {}, "k1"});
    done.applied = true;  // applied earlier in the round: not again
    records.push_back(done);
    // The last argument lists the remote ids the server still has. Inbox and Archive get their
    // waiting deltas, each against the token its record expects, and "Gone" is deleted for not
    // being listed.
    auto applied = await(apply_deferred_folder_deltas(worker_, clock_, account_, std::nullopt, records,
                                                      {"Kept", "INBOX", "Archive"}));
    ASSERT_TRUE(applied) << sync_store_error_text(applied.error());
    EXPECT_EQ(token_of(inbox_), "t2");
    EXPECT_EQ(token_of(archive_), "a2");
    EXPECT_EQ(token_of(kept_empty), "-");
    EXPECT_EQ(number("SELECT count(*) FROM messages WHERE remote_id IN ('1','3','never')"), 0);
    EXPECT_EQ(number("SELECT count(*) FROM messages WHERE remote_id IN ('2','4')"), 2);
    EXPECT_EQ(number("SELECT count(*) FROM folders WHERE id=" + gone.to_string()), 0);
    EXPECT_EQ(number("SELECT count(*) FROM folders WHERE id=" + kept_empty.to_string()), 1);

    // Nothing left to apply: the unlisted folders still go.
    const LocalId gone_too = folder("GoneToo");
    // The one record is already applied, and "Kept" has dropped off the list, so both it and
    // "GoneToo" must go. The inbox has no record here but is listed, and it keeps its token.
    auto nothing = await(apply_deferred_folder_deltas(worker_, clock_, account_, std::nullopt, {done}, {"INBOX", "Archive"}));
    ASSERT_TRUE(nothing) << sync_store_error_text(nothing.error());
    EXPECT_EQ(number("SELECT count(*) FROM folders WHERE id IN (" + gone_too.to_string() + "," + kept_empty.to_string() + ")"), 0);
    EXPECT_EQ(token_of(inbox_), "t2");
}

TEST_F(MailRoundStepsTest, ServerFoldersPreviewAndThePruneLoop) {
    contracts::RemoteFolder server_inbox;
    server_inbox.remote = RemoteRef{account_, "INBOX", std::nullopt};
    server_inbox.name = server_inbox.full_path = "INBOX";
    server_inbox.role = contracts::FolderRole::Inbox;
    auto folders = await(store_server_folders(worker_, account_, {server_inbox}));
    ASSERT_TRUE(folders) << sync_store_error_text(folders.error());
    // The server's INBOX is matched to the row from SetUp: the result contains the same local id,
    // which messages already stored refer to.
    EXPECT_TRUE(std::ranges::any_of(*folders, [&](const contracts::Folder& f) { return f.id == inbox_; }));

    EXPECT_TRUE(await(check_mail_state_empty(worker_, account_)).value_or(false));
    ASSERT_TRUE(await(store_inbox_preview(worker_, clock_, inbox_, envelopes("p", 3))));
    EXPECT_FALSE(await(check_mail_state_empty(worker_, account_)).value_or(true));
    // The preview stores messages without a checkpoint, so the folder still counts as never
    // synchronised and the delta below can be settled with no expected token.
    EXPECT_EQ(token_of(inbox_), "-");

    // A device mail period: mail received before its cutoff leaves in batches of 500 until none is left.
    ASSERT_TRUE(settle(record(inbox_, MailDelta{envelopes("old", 1000), {}, {}, "t1"})));
    insert("INSERT INTO mobile_device_policy(id,mail_cache_bytes) VALUES(1,1073741824)");
    // The generation stored here, 4, is the one a plan has to carry to be carried out.
    insert("INSERT INTO mobile_account_policy(account_id,mail_days,generation) VALUES(?1,30,4)", {account_});
    const store::MobileMailPlan plan{contracts::DateTime::from_unix(kNow, 0), 30, account_, 4};
    // One batch from the start: 500 of the 1003 messages go, and `next_after` is set because more
    // remain.
    auto first = await(prune_device_mail_batch(worker_, plan, std::nullopt));
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    EXPECT_EQ(first->removed, 500u);
    EXPECT_TRUE(first->next_after);
    // The loop takes no position from the batch above; it starts afresh and repeats batches until
    // nothing is left.
    auto rest = await(prune_device_mail(worker_, plan));
    ASSERT_TRUE(rest) << sync_store_error_text(rest.error());
    EXPECT_EQ(*rest, 503u);  // the other 500 and the preview's 3
    EXPECT_EQ(number("SELECT count(*) FROM messages"), 0);

    // A plan made under another generation is refused with Conflict, even though no message is
    // left that it could remove.
    store::MobileMailPlan changed = plan;
    changed.generation = 3;
    auto refused = await(prune_device_mail(worker_, changed));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().store()->kind(), store::StoreErrorKind::Conflict);
}

}  // namespace mail_round_steps_test
}  // namespace quillpost::sync::testing
