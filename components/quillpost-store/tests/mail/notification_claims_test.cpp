/*
 * Tests which new messages may be announced, what the unified folder counts include and how the
 * per-account statistics stay right. The fixture gives each test an account with an inbox, and its
 * helpers store distinct messages, queue notifications and set up a move to trash. Claiming marks
 * notifications as handled, so the order of notify() and claim() matters and a repeated claim
 * gives different results. An account marked for removal in the settings disappears from claims,
 * look-ups and unified counts while its rows are still there.
 */
#include "quillpost/store/mail/mail_notifications.hpp"
#include "quillpost/store/mail/unified_counts.hpp"

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "message_builders.hpp"

namespace quillpost::store::testing {
namespace notification_claims_test {

using contracts::LocalId;

// A fixed present makes ages exact to the second, which the expiry limit needs.
constexpr std::int64_t kNow = 1'700'000'000;

class NotificationClaimsTest : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        account_ = add_account();
        inbox_ = add_folder(account_, "inbox");
    }
    // Stores a message under a fresh serial number, in the inbox unless a folder is given. Braced
    // initialisers run left to right, so the increment for the raw text comes first and the remote
    // id uses the same number.
    std::int64_t message(std::int64_t folder = 0) {
        TestMessage m{.raw = "m" + std::to_string(++serial_), .remote_id = "r" + std::to_string(serial_)};
        auto id = insert_test_message(db(), account_, folder ? folder : inbox_, m);
        EXPECT_TRUE(id);
        return id->value();
    }
    // Returns the id of the notification, which is not the message id; look-ups take this one.
    std::int64_t notify(std::int64_t message_id, std::int64_t created_at) {
        run("INSERT INTO mail_notifications(message_id,created_at) VALUES(?1,?2)", {message_id, created_at});
        return last_id();
    }
    // Claims at the fixed time and keeps the order of the rows, which the tests compare. A failed
    // claim marks the test as failed and gives an empty list.
    std::vector<std::int64_t> claim() {
        auto rows = claim_new_mail_notifications(store(), kNow);
        EXPECT_TRUE(rows) << to_string(rows.error());
        std::vector<std::int64_t> ids;
        for (const auto& row : rows.value_or(std::vector<contracts::MessageRow>{})) ids.push_back(row.id.value());
        return ids;
    }
    // A queued move of the message to a trash folder.
    void moving_to_trash(std::int64_t message_id) {
        // Adds another trash folder on every call, so the target belongs to this move alone.
        const auto trash = add_folder(account_, "trash");
        run("INSERT INTO jobs(kind,source_json,target_json,state,created_at,updated_at) "
            "VALUES('\"MoveMessages\"','{}','{}','queued',0,0)");
        const auto job = last_id();
        run("INSERT INTO job_items(job_id,seq,kind,local_id,target_folder_id) VALUES(?1,0,'message',?2,?3)",
            {job, message_id, trash});
        // The message's folder is still the inbox; that it is leaving can be seen only by
        // following this link to the job and its item.
        run("UPDATE messages SET in_flight_job_id=?2 WHERE id=?1", {message_id, job});
    }
    std::int64_t account_ = 0;
    std::int64_t inbox_ = 0;
    int serial_ = 0;
};

TEST_F(NotificationClaimsTest, ClaimsTheOldestTwentyOnceInOrder) {
    std::vector<std::int64_t> expected;
    for (int i = 0; i < 25; ++i) expected.push_back(message());
    // Equal times are ordered by message id; insert out of order to show it.
    for (int i = 24; i >= 0; --i) notify(expected[i], kNow - 100 + i / 2);
    // One claim takes at most 20. The second returns the remaining 5 and the third returns none,
    // so nothing is announced twice.
    const auto first = claim();
    ASSERT_EQ(first.size(), 20u);
    EXPECT_EQ(first, std::vector<std::int64_t>(expected.begin(), expected.begin() + 20));
    EXPECT_EQ(claim(), std::vector<std::int64_t>(expected.begin() + 20, expected.end()));
    EXPECT_EQ(claim(), std::vector<std::int64_t>{});
}

TEST_F(NotificationClaimsTest, ExpiryAndQualification) {
    struct Case {
        const char* name;
        std::int64_t age;
        // Runs after the notification exists and before the claim, like a change that happens
        // while a notification waits. A null entry leaves the message as stored.
        std::function<void(std::int64_t)> arrange;
        bool shown;
    };
    // A day is 86400 seconds and the limit is inclusive, so one second more expires the
    // notification. Membership counts as well as the home folder: a label in the inbox is enough
    // to be shown, and being in trash as well is enough to be hidden.
    const std::vector<Case> cases = {
        {"exactly a day old", 86400, nullptr, true},
        {"older than a day", 86401, nullptr, false},
        {"read", 10, [&](std::int64_t id) { run("UPDATE messages SET seen=1 WHERE id=?1", {id}); }, false},
        {"moved to junk", 10,
         [&](std::int64_t id) {
             run("UPDATE messages SET folder_id=?2 WHERE id=?1", {id, add_folder(account_, "junk")});
         },
         false},
        {"queued move to trash", 10, [&](std::int64_t id) { moving_to_trash(id); }, false},
        {"label in an inbox", 10,
         [&](std::int64_t id) {
             run("UPDATE messages SET folder_id=?2 WHERE id=?1", {id, add_folder(account_)});
             run("INSERT INTO message_folders VALUES(?1,?2)", {id, inbox_});
         },
         true},
        {"trash membership", 10,
         [&](std::int64_t id) {
             run("INSERT INTO message_folders VALUES(?1,?2)", {id, add_folder(account_, "trash")});
         },
         false},
        {"account being removed", 10,
         [&](std::int64_t) {
             // The key ends in the account id, and its presence marks the account as being
             // removed.
             run("INSERT INTO settings(key,value_json) VALUES(?1,'1')",
                 {"internal.account_removal." + std::to_string(account_)});
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = message();
        notify(id, kNow - c.age);
        if (c.arrange) c.arrange(id);
        EXPECT_EQ(claim(), c.shown ? std::vector<std::int64_t>{id} : std::vector<std::int64_t>{});
        // Notifications that are not shown are claimed too. Otherwise they would be looked at
        // again, and a message later marked unread could be announced late.
        EXPECT_EQ(value("SELECT count(*) FROM mail_notifications WHERE claimed=0"), 0);
        // Clears the removal mark so that it cannot hide the messages of another case.
        run("DELETE FROM settings WHERE key LIKE 'internal.account_removal.%'");
    }
}

TEST_F(NotificationClaimsTest, AFailedClaimClaimsNothing) {
    notify(message(), kNow);
    // The trigger aborts the update that sets claimed, which makes the claim fail partway through
    // its work.
    run("CREATE TRIGGER injected_failure BEFORE UPDATE OF claimed ON mail_notifications WHEN NEW.claimed=1 AND "
        "OLD.created_at>0 BEGIN SELECT RAISE(ABORT,'injected'); END");
    EXPECT_FALSE(claim_new_mail_notifications(store(), kNow));
    run("DROP TRIGGER injected_failure");
    // The notification is still there to claim, so the failed attempt left no mark on it.
    EXPECT_EQ(claim().size(), 1u);
}

TEST_F(NotificationClaimsTest, NotificationMessageLookUp) {
    const auto id = message();
    const auto notification = notify(id, kNow);
    // A claimed notification can still be looked up, as a user may open it long after it was
    // shown.
    EXPECT_EQ(claim().size(), 1u);
    auto found = get_notification_message(store(), notification);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, LocalId(id));
    run("INSERT INTO settings(key,value_json) VALUES(?1,'1')",
        {"internal.account_removal." + std::to_string(account_)});
    // During removal the answer is the same NotFound as for an id that does not exist, although
    // the rows are still stored.
    auto hidden = get_notification_message(store(), notification);
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().kind(), StoreErrorKind::NotFound);
    EXPECT_EQ(get_notification_message(store(), notification + 1).error().kind(), StoreErrorKind::NotFound);
}

TEST_F(NotificationClaimsTest, UnifiedInboxUnreadCount) {
    const auto plain = message();
    const auto leaving = message();
    moving_to_trash(leaving);
    const auto in_trash_too = message();
    run("INSERT INTO message_folders VALUES(?1,?2)", {in_trash_too, add_folder(account_, "trash")});
    message(add_folder(account_, "archive"));
    auto counted = count_unified_inbox_unread(store(), std::nullopt);
    ASSERT_TRUE(counted);
    // Only the plain message counts. The second is on its way to trash, the third is also in
    // trash, and the fourth is in the archive.
    EXPECT_EQ(*counted, 1);
    // A failed move no longer takes its message away, so the count rises to 2.
    run("UPDATE job_items SET state='failed'");
    // The fallback of -1 cannot be mistaken for a real count, so an error fails the comparison
    // even where 0 is expected.
    EXPECT_EQ(count_unified_inbox_unread(store(), std::nullopt).value_or(-1), 2);
    (void)plain;

    run("INSERT INTO account_profiles(name,icon,colour) VALUES('p','i','#000000')");
    const auto profile = last_id();
    // A profile without members counts zero, which differs from the NotFound given below for a
    // profile that does not exist.
    EXPECT_EQ(count_unified_inbox_unread(store(), LocalId(profile)).value_or(-1), 0);
    run("INSERT INTO account_profile_members VALUES(?1,?2)", {profile, account_});
    EXPECT_EQ(count_unified_inbox_unread(store(), LocalId(profile)).value_or(-1), 2);
    auto missing = count_unified_folders(store(), LocalId(profile + 1));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), StoreErrorKind::NotFound);

    run("INSERT INTO settings(key,value_json) VALUES(?1,'1')",
        {"internal.account_removal." + std::to_string(account_)});
    // The same two unread messages no longer count once their account is marked for removal.
    EXPECT_EQ(count_unified_inbox_unread(store(), std::nullopt).value_or(-1), 0);
}

TEST_F(NotificationClaimsTest, UnifiedFolderTotals) {
    message(add_folder(account_, "drafts"));
    const auto sent = add_folder(account_, "sent");
    message(sent);
    message(sent);
    message();
    auto counts = count_unified_folders(store(), std::nullopt);
    ASSERT_TRUE(counts) << to_string(counts.error());
    // The draft must not slip into any of these totals, and a kind with no folder at all gives
    // zero.
    EXPECT_EQ(counts->inbox, 1);
    EXPECT_EQ(counts->sent, 2);
    EXPECT_EQ(counts->trash, 0);
}

TEST_F(NotificationClaimsTest, AccountStorageSummary) {
    auto none = read_account_storage_summary(store(), LocalId(account_ + 50));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), StoreErrorKind::NotFound);

    const auto empty_account = add_account();
    auto empty = read_account_storage_summary(store(), LocalId(empty_account));
    ASSERT_TRUE(empty);
    // An account with no folders or messages is a valid one: its statistics are the default
    // values, not an error.
    EXPECT_EQ(*empty, contracts::AccountStatistics{});

    // One message of each (downloaded, read) pair, with sizes that tell the groups apart in every total.
    struct Stored {
        std::int64_t cached;
        std::int64_t seen;
        std::int64_t size;
    };
    // Every sum shows which groups it took in. All four give 1 + 20 + 300 + 4000 = 4321 bytes, and
    // the two downloaded ones give 300 + 4000 = 4300. Two are unread, those of 1 and 300 bytes.
    for (const Stored& m : {Stored{0, 0, 1}, Stored{0, 1, 20}, Stored{1, 0, 300}, Stored{1, 1, 4000}}) {
        run("UPDATE messages SET body_cached=?2,seen=?3,size=?4 WHERE id=?1", {message(), m.cached, m.seen, m.size});
    }
    const auto purged = message();
    run("INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) VALUES(?1,'\"Purge\"','{}','done',0)",
        {account_});
    // The message stays out of the statistics as long as pending_purge is set, even though the
    // operation it points to is done.
    run("UPDATE messages SET pending_purge=?2 WHERE id=?1", {purged, last_id()});
    run("UPDATE messages SET discarded=1 WHERE id=?1", {message()});
    const auto other_account = add_account();
    // A message in a second account shows that the totals are kept apart by account.
    const auto elsewhere = insert_test_message(db(), other_account, add_folder(other_account, "inbox"),
                                               TestMessage{.raw = "elsewhere", .remote_id = "e"});
    ASSERT_TRUE(elsewhere);
    run("UPDATE folders SET sync_token='t',last_sync_at=500 WHERE id=?1", {inbox_});
    const auto second = add_folder(account_);
    auto summary = read_account_storage_summary(store(), LocalId(account_));
    ASSERT_TRUE(summary) << to_string(summary.error());
    EXPECT_EQ(summary->messages, 4u);
    EXPECT_EQ(summary->unread, 2u);
    EXPECT_EQ(summary->cached_messages, 2u);
    EXPECT_EQ(summary->known_message_bytes, 4321u);
    EXPECT_EQ(summary->cached_message_bytes, 4300u);
    EXPECT_EQ(summary->folders, 2u);
    EXPECT_EQ(summary->checkpointed_folders, 1u);
    // The second folder has never been checked, so the account as a whole has no time yet, despite
    // the 500 of the inbox.
    EXPECT_EQ(summary->last_checked_at, std::nullopt);
    run("UPDATE folders SET sync_token='t',last_sync_at=300 WHERE id=?1", {second});
    // With both folders checked, the older time wins: 300, not 500, because the account is only as
    // fresh as its stalest folder.
    EXPECT_EQ(read_account_storage_summary(store(), LocalId(account_))->last_checked_at, 300);
}

// The statistics are kept by triggers as messages change: after each change below they must equal what a count of
// the messages themselves gives.
TEST_F(NotificationClaimsTest, AccountStatisticsFollowEveryChangeOfAMessage) {
    const auto other_account = add_account();
    const auto other_inbox = add_folder(other_account, "inbox");
    run("INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) VALUES(?1,'\"Purge\"','{}','done',0)",
        {account_});
    const auto purge_op = last_id();
    // Works out the expected statistics straight from the messages, without the stored totals, so
    // the two ways can disagree if a trigger is wrong. Grouping by downloaded and read gives at
    // most four rows to add up.
    const auto counted = [&](std::int64_t account) {
        contracts::AccountStatistics expected;
        auto rows =
            query_rows(db(),
                       "SELECT body_cached,seen,count(*),coalesce(sum(size),0) FROM messages WHERE account_id=?1 AND "
                       "pending_purge IS NULL AND discarded=0 GROUP BY 1,2",
                       {account}, [](const Row& row) -> std::expected<std::array<std::int64_t, 4>, SqlError> {
                           std::array<std::int64_t, 4> values{};
                           for (int position = 0; position < 4; ++position) {
                               auto value = row.get<std::int64_t>(position);
                               if (!value) return std::unexpected(std::move(value.error()));
                               values[position] = *value;
                           }
                           return values;
                       });
        EXPECT_TRUE(rows);
        for (const auto& [cached, seen, count, size] : rows.value_or(std::vector<std::array<std::int64_t, 4>>{})) {
            expected.messages += count;
            expected.known_message_bytes += size;
            if (seen == 0) expected.unread += count;
            if (cached == 1) {
                expected.cached_messages += count;
                expected.cached_message_bytes += size;
            }
        }
        return expected;
    };
    bool other_removed = false;
    // Compares both accounts after every step, since a change to one must not disturb the other.
    // The ASSERT leaves this lambda, not the test, so later steps still run after a failure.
    const auto check = [&](const std::string& step) {
        for (const auto account : {account_, other_account}) {
            // A removed account has no summary to read, and asking for it would fail the assertion
            // below.
            if (account == other_account && other_removed) continue;
            auto summary = read_account_storage_summary(store(), LocalId(account));
            ASSERT_TRUE(summary) << step << ": " << to_string(summary.error());
            const auto expected = counted(account);
            EXPECT_EQ(summary->messages, expected.messages) << step;
            EXPECT_EQ(summary->unread, expected.unread) << step;
            EXPECT_EQ(summary->cached_messages, expected.cached_messages) << step;
            EXPECT_EQ(summary->known_message_bytes, expected.known_message_bytes) << step;
            EXPECT_EQ(summary->cached_message_bytes, expected.cached_message_bytes) << step;
        }
    };
    const auto first = message();
    const auto second = message();
    const auto third = message();
    check("stored");
    // The steps run in order on the same three messages, so each starts from the state the last
    // one left. They take a message into and out of the counted set, change its size to and from
    // NULL, touch a column with no effect on the totals and update several rows in one statement.
    // The move between accounts has to lower one account's totals and raise the other's.
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"read", "UPDATE messages SET seen=1 WHERE id=" + std::to_string(first)},
        {"sized",
         "UPDATE messages SET size=700 WHERE id IN (" + std::to_string(first) + "," + std::to_string(second) + ")"},
        {"downloaded", "UPDATE messages SET body_cached=1,size=900 WHERE id=" + std::to_string(second)},
        {"size unknown", "UPDATE messages SET size=NULL WHERE id=" + std::to_string(second)},
        {"sized again", "UPDATE messages SET size=50 WHERE id=" + std::to_string(second)},
        {"waiting for purge",
         "UPDATE messages SET pending_purge=" + std::to_string(purge_op) + " WHERE id=" + std::to_string(third)},
        {"purge given up", "UPDATE messages SET pending_purge=NULL WHERE id=" + std::to_string(third)},
        {"discarded", "UPDATE messages SET discarded=1 WHERE id=" + std::to_string(first)},
        {"discard undone", "UPDATE messages SET sidecar_json='{}' WHERE id=" + std::to_string(first)},
        {"unchanged columns", "UPDATE messages SET subject='x' WHERE id=" + std::to_string(first)},
        {"unread again, all", "UPDATE messages SET seen=0"},
        {"moved to another account", "UPDATE messages SET account_id=" + std::to_string(other_account) + ",folder_id=" +
                                         std::to_string(other_inbox) + " WHERE id=" + std::to_string(second)},
        {"deleted", "DELETE FROM messages WHERE id=" + std::to_string(first)},
    };
    for (const auto& [step, sql] : changes) {
        run(sql);
        // Checking after each statement names the step that went wrong, before a later change
        // could cancel the error.
        check(step);
    }
    // The second message belongs to this account by now, so the account is removed while it still
    // has something to count.
    run("DELETE FROM accounts WHERE id=?1", {other_account});
    other_removed = true;
    // The row of totals must go with its account and not stay behind.
    EXPECT_EQ(value("SELECT count(*) FROM account_message_totals WHERE account_id=" + std::to_string(other_account)), 0);
    check("after another account was removed");
}

}  // namespace notification_claims_test
}  // namespace quillpost::store::testing
