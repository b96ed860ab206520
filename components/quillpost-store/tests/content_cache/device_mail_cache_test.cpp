/*
 * Exercises the device mail cache through the fixture's store: switching the mobile policy on,
 * deferring bodies and pruning mail older than a cutoff. A prune carries a plan whose days and
 * generation must match the row that enable_period() writes, so the prune tests call that helper
 * first. Messages go straight into the tables through the insert helper, and outcomes are read
 * back with SQL counts and a change subscription. The prune tests follow a removal from the choice
 * of messages through folder counts and shared content to the collection of blobs after the
 * commit.
 */
#include "quillpost/store/content_cache/device_mail_cache.hpp"

#include "cache_support.hpp"
#include "quillpost/store/blobs.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace device_mail_cache_test {

using contracts::DateTime;
using contracts::LocalId;

// This is 2023-11-14T22:13:20Z. The batch test spells out the same second as text with half a
// second added, so a new value here needs a new string there.
constexpr std::int64_t kCutoff = 1'700'000'000;

class DeviceMailCacheTest : public ContentCacheFixture {
  protected:
    // The 30 days and generation 3 written here are repeated by request(). Change them together,
    // or the prunes below are refused as a changed period. A failing ASSERT leaves this helper but
    // not the test that called it.
    void enable_period() {
        ASSERT_TRUE(enable_mobile_device_policy(store()));
        run("INSERT INTO mobile_account_policy(account_id,mail_days,generation) VALUES(?1,30,3)", {account_});
    }
    // Without raw text serial_ is raised twice, first for the content and then for the remote id,
    // giving for example m1 and p2. Distinct content gives each message its own blob, which the
    // blob counts rely on; pass the same raw text to make messages share one.
    std::int64_t received(std::int64_t at, std::string raw = "") {
        TestMessage message{.received = at,
                            .raw = raw.empty() ? "m" + std::to_string(++serial_) : raw,
                            .remote_id = "p" + std::to_string(++serial_)};
        auto id = insert_test_message(db(), account_, inbox_, message);
        EXPECT_TRUE(id);
        return id->value();
    }
    MobileMailPlan request() { return MobileMailPlan{DateTime::from_unix(kCutoff), 30, LocalId(account_), 3}; }
    std::int64_t remaining() { return value("SELECT count(*) FROM messages"); }
};

TEST_F(DeviceMailCacheTest, EnablingTwiceSeedsOnlyTheFirstTime) {
    const auto local = add_account("local");
    const auto local_inbox = add_folder(local, "inbox", false, std::string("INBOX"));
    run("UPDATE folders SET sync_token='t'");
    const auto cached = received(1);
    TestMessage local_message{.raw = "local"};
    ASSERT_TRUE(insert_test_message(db(), local, local_inbox, local_message));
    ASSERT_TRUE(enable_mobile_device_policy(store()));
    EXPECT_EQ(value("SELECT mail_cache_bytes FROM mobile_device_policy"), 1073741824);
    // Two bytes are the short content of the server account's message. The five bytes of "local"
    // are not counted, so mail of a local account stays out of the usage.
    EXPECT_EQ(usage(), 2);
    // Both folders held a token before the policy was enabled and one of them lost it. Below, both
    // get a token again and the second enabling leaves them alone.
    EXPECT_EQ(value("SELECT count(*) FROM folders WHERE sync_token IS NOT NULL"), 1);
    EXPECT_EQ(value("SELECT used_at FROM content_access WHERE message_id=" + std::to_string(cached)), 0);

    run("UPDATE mobile_device_policy SET mail_cache_bytes=5");
    run("UPDATE folders SET sync_token='t'");
    const auto later = received(2);
    ASSERT_TRUE(enable_mobile_device_policy(store()));
    EXPECT_EQ(value("SELECT mail_cache_bytes FROM mobile_device_policy"), 5);
    EXPECT_EQ(value("SELECT count(*) FROM folders WHERE sync_token IS NOT NULL"), 2);
    EXPECT_EQ(value("SELECT count(*) FROM content_access WHERE message_id=" + std::to_string(later)), 1);
    auto usage_read = read_device_cache_usage(store());
    ASSERT_TRUE(usage_read && *usage_read);
    // The limit stays at the 5 set by hand instead of returning to the default, and the usage
    // stays at 2: the later message has its access row, but its content was not added by a second
    // seeding.
    EXPECT_EQ(**usage_read, (std::pair<std::uint64_t, std::uint64_t>(5, 2)));
}

TEST_F(DeviceMailCacheTest, DeferringABody) {
    const auto id = add_uncached(10);
    // With no policy row in the store the call succeeds and records nothing, so success alone does
    // not mean that a body was deferred.
    ASSERT_TRUE(defer_message_body(store(), LocalId(id), 0));
    EXPECT_EQ(value("SELECT count(*) FROM mobile_deferred_bodies"), 0);
    set_desktop_budget(100);
    ASSERT_TRUE(defer_message_body(store(), LocalId(id), 0));
    // A required size of 0 is stored as 1. The next call with 77 replaces the row instead of
    // adding a second one.
    EXPECT_EQ(value("SELECT required_bytes FROM mobile_deferred_bodies"), 1);
    ASSERT_TRUE(defer_message_body(store(), LocalId(id), 77));
    EXPECT_EQ(value("SELECT required_bytes FROM mobile_deferred_bodies"), 77);
    // 2^63 is one more than the largest signed 64-bit integer, the widest an SQLite integer column
    // can hold, so the size is refused instead of wrapping to a negative number.
    auto too_big = defer_message_body(store(), LocalId(id), std::uint64_t{1} << 63);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().text(), texts::kBodySizeRange);
    ASSERT_TRUE(defer_message_body(store(), LocalId(id + 100), 5));
    EXPECT_EQ(value("SELECT count(*) FROM mobile_deferred_bodies"), 1);
}

TEST_F(DeviceMailCacheTest, PruneRemovesOldUnpinnedMailInResumableBatches) {
    enable_period();
    std::vector<std::int64_t> old;
    run("BEGIN");
    // One more than the 500 messages a batch takes, so a second call is needed. The surrounding
    // transaction spares a commit for each insert.
    for (int i = 0; i < 501; ++i) old.push_back(received(kCutoff - 10));
    run("COMMIT");
    run("UPDATE messages SET flagged=1 WHERE id=?1", {old[3]});
    const auto fresh = received(kCutoff + 5);
    const auto precise = received(kCutoff - 1);
    // The received column says one second before the cutoff, but the sidecar date is half a second
    // after it. The message is kept, so the column alone must not decide a removal.
    run("UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.received_at','2023-11-14T22:13:20.5Z') WHERE id=?1",
        {precise});
    auto changes = subscribe_store_changes(store());

    auto first = prune_device_mail_cache(store(), request(), std::nullopt);
    ASSERT_TRUE(first) << to_string(first.error());
    ASSERT_TRUE(first->next_after);
    // The batch covers old[0] to old[499]. The flagged old[3] uses up a place without being
    // removed, which gives 499 removals, and the resume point is the last message looked at.
    EXPECT_EQ(first->next_after->value(), old[499]);
    EXPECT_EQ(first->removed, 499u);
    auto published = changes.try_next();
    ASSERT_TRUE(published);
    EXPECT_EQ(std::get<StoreChange>(*published).ids.size(), 499u);
    EXPECT_EQ(std::get<StoreChange>(*published).action, ChangeAction::ContentEvicted);

    auto second = prune_device_mail_cache(store(), request(), first->next_after);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->next_after, std::nullopt);
    // Resuming after old[499] leaves old[500] to remove. The flagged, the fresh and the
    // half-second message remain, each with its own thread and blob, hence the three 3s below.
    EXPECT_EQ(second->removed, 1u);
    EXPECT_EQ(remaining(), 3);
    for (auto kept : {old[3], fresh, precise}) {
        EXPECT_EQ(value("SELECT count(*) FROM messages WHERE id=" + std::to_string(kept)), 1);
    }
    EXPECT_EQ(value("SELECT count(*) FROM threads"), 3);
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(inbox_)), 3);
    EXPECT_EQ(value("SELECT count(*) FROM blobs"), 3);
}

// Only the folders that lost messages are counted again, and they end as a count of the whole account would leave
// them: a member of another folder leaves that folder too, a kept message still counts, a folder nothing left keeps
// what it had.
TEST_F(DeviceMailCacheTest, PruneLeavesTheFoldersItTouchedCountedRight) {
    enable_period();
    const auto archive = add_folder(account_, "archive");
    const auto label = add_folder(account_);
    const auto untouched = add_folder(account_);
    // Content and remote id share one number here: raw raises serial_ and remote_id, initialised
    // after it, reads the raised value.
    const auto add = [&](std::int64_t folder, std::int64_t at, bool seen, bool flagged = false) {
        TestMessage message{.received = at,
                            .seen = seen,
                            .flagged = flagged,
                            .raw = "c" + std::to_string(++serial_),
                            .remote_id = "c" + std::to_string(serial_)};
        auto id = insert_test_message(db(), account_, folder, message);
        EXPECT_TRUE(id);
        return id->value();
    };
    add(inbox_, kCutoff - 10, false);
    add(inbox_, kCutoff - 10, true);
    add(inbox_, kCutoff + 10, false);
    const auto labelled = add(archive, kCutoff - 10, false);
    // The old message now sits in both archive and label, so its removal has to lower the counts
    // of both.
    run("INSERT INTO message_folders(message_id,folder_id) VALUES(?1,?2)", {labelled, label});
    add(archive, kCutoff - 10, false, true);
    add(label, kCutoff + 10, false);
    add(untouched, kCutoff + 10, false);
    ASSERT_TRUE(recount_folder_counts(db(), LocalId(account_)));
    // Deliberately wrong counts act as a marker: a prune that recounted the whole account would
    // overwrite 99 and 98.
    run("UPDATE folders SET total_count=99,unread_count=98 WHERE id=?1", {untouched});

    auto pruned = prune_device_mail_cache(store(), request(), std::nullopt);
    ASSERT_TRUE(pruned) << to_string(pruned.error());
    // Two old inbox messages and the labelled one go. The flagged archive message is just as old
    // but stays, so inbox, archive and label each end with one unread message.
    EXPECT_EQ(pruned->removed, 3u);
    const auto counts = [&](std::int64_t folder) {
        return std::pair(value("SELECT total_count FROM folders WHERE id=" + std::to_string(folder)),
                         value("SELECT unread_count FROM folders WHERE id=" + std::to_string(folder)));
    };
    const std::pair<std::int64_t, std::pair<std::int64_t, std::int64_t>> expected[] = {
        {inbox_, {1, 1}}, {archive, {1, 1}}, {label, {1, 1}}, {untouched, {99, 98}}};
    for (const auto& [folder, want] : expected) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(counts(folder), want);
    }
    ASSERT_TRUE(recount_folder_counts(db(), LocalId(account_)));
    // The untouched folder is left out because this full recount replaces its marker values.
    for (auto folder : {inbox_, archive, label}) EXPECT_EQ(counts(folder), (std::pair<std::int64_t, std::int64_t>(1, 1)));
}

TEST_F(DeviceMailCacheTest, PruneRefusesAChangedPeriodAndMissingTerms) {
    enable_period();
    const auto id = received(kCutoff - 10);
    // The first plan differs from the stored row in its days, the second in its generation; either
    // difference is enough for a refusal.
    for (auto changed : {MobileMailPlan{DateTime::from_unix(kCutoff), 90, LocalId(account_), 3},
                         MobileMailPlan{DateTime::from_unix(kCutoff), 30, LocalId(account_), 2}}) {
        auto refused = prune_device_mail_cache(store(), changed, std::nullopt);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), texts::kDevicePeriodChanged);
    }
    run("UPDATE messages SET sidecar_json='{}' WHERE id=?1", {id});
    auto missing = prune_device_mail_cache(store(), request(), std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), texts::kMissingPruneTerms);
    run("UPDATE messages SET sidecar_json='{\"received_at\":\"yesterday\"}' WHERE id=?1", {id});
    auto unreadable = prune_device_mail_cache(store(), request(), std::nullopt);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().text(), texts::kInvalidReceivedDate);
    // The sidecar still holds the unreadable date, yet the error is now the changed period, so the
    // policy is checked before message dates are read.
    run("DELETE FROM mobile_device_policy");
    auto gone = prune_device_mail_cache(store(), request(), std::nullopt);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text(), texts::kDevicePeriodChanged);
    EXPECT_EQ(remaining(), 1);
}

TEST_F(DeviceMailCacheTest, SharedContentStaysWhileANewerMessageHoldsIt) {
    enable_period();
    received(kCutoff - 10, "same content");
    received(kCutoff + 10, "same content");
    auto pruned = prune_device_mail_cache(store(), request(), std::nullopt);
    ASSERT_TRUE(pruned);
    EXPECT_EQ(pruned->removed, 1u);
    // Both messages point at one blob row. Removing the old one lowers its count from 2 to 1
    // instead of deleting the content.
    EXPECT_EQ(value("SELECT refcount FROM blobs"), 1);
}

// The batch is committed before its blobs are collected: a collection failing then does not turn the removal into
// a failure, and the next collection takes what was left.
TEST_F(DeviceMailCacheTest, ACollectionFailingAfterTheCommitStillReportsTheRemoval) {
    enable_period();
    received(kCutoff - 10, "old content");
    // The insert helper does not enter content in the cache table, so it is done by hand; the 11
    // bytes of "old content" then show up in usage().
    run("INSERT OR IGNORE INTO mobile_cache_blobs SELECT blob_hash FROM messages");
    const auto address = contracts::Fingerprint::of(std::string_view("old content"));
    const auto file = blob_file_path(store(), address);
    // A non-empty directory at the blob's path cannot be removed as a file would be, which makes
    // the collection fail.
    std::filesystem::create_directories(file / "blocks-removal");

    auto pruned = prune_device_mail_cache(store(), request(), std::nullopt);
    ASSERT_TRUE(pruned) << to_string(pruned.error());
    EXPECT_EQ(pruned->removed, 1u);
    EXPECT_EQ(remaining(), 0);
    EXPECT_EQ(value("SELECT count(*) FROM blobs"), 1);
    EXPECT_EQ(usage(), 11);

    // With the obstacle gone there is no file at the path at all, and the collection still
    // succeeds and drops both the row and its usage.
    std::filesystem::remove_all(file);
    ASSERT_TRUE(collect_unreferenced_blobs(store()));
    EXPECT_EQ(value("SELECT count(*) FROM blobs"), 0);
    EXPECT_EQ(usage(), 0);
}

}  // namespace device_mail_cache_test
}  // namespace quillpost::store::testing
