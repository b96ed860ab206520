/*
 * Checks which message bodies are offered for download, and how many messages in a set of folders
 * already have theirs stored. The fixture gives each test an account with an inbox, and its
 * helpers set sizes, cached marks and the sync window by direct SQL, so each case is exact. The
 * batch tests vary the window, the saved policy, the cache budget and deferrals around one fixed
 * time. The coverage tests compare the counts with the candidates listed page by page, and reads
 * in a shared snapshot with separate ones. The last test follows a saved policy through the
 * store's change announcements.
 */
#include "quillpost/store/mail/body_downloads.hpp"
#include "quillpost/store/mail/download_policy.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/transaction.hpp"

#include "message_builders.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace body_downloads_test {

using contracts::LocalId;

// Passed to the calls as the present time, so the edge of a window does not move with the clock.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kDay = 86400;

// Holds the ids of one account and its inbox for each test. The base SetUp has to run first,
// because adding the account already uses the database.
class BodyDownloadsTest : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        account_ = add_account();
        inbox_ = add_folder(account_, "inbox");
    }
    // Stores a message and then overwrites its size and cached mark, so the size is the number
    // given here and not the length of the raw text. A folder of 0 means the inbox.
    std::int64_t add(std::int64_t received, std::int64_t size, bool cached = false, std::int64_t folder = 0) {
        auto id = insert_test_message(db(), account_, folder ? folder : inbox_,
                                      TestMessage{.received = received, .raw = std::to_string(++serial_)});
        EXPECT_TRUE(id);
        run("UPDATE messages SET size=?2, body_cached=?3 WHERE id=?1", {*id, size, cached ? 1 : 0});
        return id->value();
    }
    // The account's sync window decides while no download policy is saved or a device policy exists.
    std::vector<std::int64_t> batch(std::optional<std::int64_t> window_days, std::uint32_t size = 200) {
        // An empty window is written as NULL and sets no limit in days. The window stays on the
        // account until the next call, which writes it again.
        run("UPDATE accounts SET sync_window_days=?2 WHERE id=?1", {account_, window_days});
        auto rows = next_body_download_batch(store(), LocalId(account_), size, kNow);
        EXPECT_TRUE(rows) << to_string(rows.error());
        std::vector<std::int64_t> ids;
        // A failed read has been reported above and then counts as an empty list, so the caller's
        // comparison fails too instead of reading a missing value.
        for (const auto& row : rows.value_or(std::vector<contracts::MessageRow>{})) ids.push_back(row.id.value());
        return ids;
    }
    std::int64_t account_ = 0;
    std::int64_t inbox_ = 0;
    // Goes into the raw text of each message so that no two made by add have the same content.
    int serial_ = 0;
};

TEST_F(BodyDownloadsTest, BatchSizeIsBounded) {
    // Both neighbours of the allowed range of 1 to 200 are refused, and its two ends are accepted
    // below.
    for (std::uint32_t size : {0u, 201u}) {
        auto refused = next_body_download_batch(store(), LocalId(account_), size, kNow);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), texts::kInvalidBodyBatch);
    }
    for (std::uint32_t size : {1u, 200u}) {
        EXPECT_TRUE(next_body_download_batch(store(), LocalId(account_), size, kNow));
    }
    // The background download's plan of several runs.
    for (std::uint32_t size : {0u, kLargestBodyDownloadPlan + 1}) {
        auto refused = next_body_downloads(store(), LocalId(account_), size, kNow);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), texts::kInvalidBodyBatch);
    }
    EXPECT_TRUE(next_body_downloads(store(), LocalId(account_), kLargestBodyDownloadPlan, kNow));
}

// Each step adds one more limit to the same messages, so the order of the steps matters: first the
// window, then the cache budget, then a deferral, and last a cache that is over its budget.
TEST_F(BodyDownloadsTest, WindowBudgetAndDeferralsDecide) {
    // One day outside the 30 day window used first. The next two are inside it, with 2097152 and
    // 524288 bytes.
    const auto old = add(kNow - 31 * kDay, 100);
    const auto big = add(kNow - 2 * kDay, 2 << 20);
    const auto small = add(kNow - kDay, 512 << 10);
    const auto cached = add(kNow, 10, true);
    // Newest first. The cached message is the newest of all and is still left out, since its body
    // is already there.
    EXPECT_EQ(batch(30), (std::vector<std::int64_t>{small, big}));
    EXPECT_EQ(batch(std::nullopt), (std::vector<std::int64_t>{small, big, old}));
    EXPECT_EQ(batch(std::nullopt, 1), std::vector<std::int64_t>{small});
    (void)cached;

    // The budget is 10485760 bytes and 9437184 are in use, which leaves 1048576. The small body
    // fits and the big one does not. The big one is passed over without ending the batch, so the
    // old message behind it is still offered.
    run("INSERT INTO desktop_content_policy(id,mail_cache_bytes) VALUES(1,10485760)");
    run("UPDATE content_usage SET bytes=9437184");
    EXPECT_EQ(batch(std::nullopt), (std::vector<std::int64_t>{small, old}));
    // The small body would still fit by its own size; the deferral row is what takes it out.
    run("INSERT INTO mobile_deferred_bodies(message_id,required_bytes) VALUES(?1,2000000)", {small});
    EXPECT_EQ(batch(std::nullopt), std::vector<std::int64_t>{old});
    // Usage is now far above the budget, so even the 100 bytes of the old message are too many. A
    // message of size 0 needs no room and is still offered.
    run("UPDATE content_usage SET bytes=99999999");
    const auto empty = add(kNow, 0);
    EXPECT_EQ(batch(std::nullopt), std::vector<std::int64_t>{empty});
}

// A candidate holds the id, account, folder, server reference and size of the message's own row, a message stored
// without a server id (which the row shows under its local id) included.
TEST_F(BodyDownloadsTest, ACandidateCarriesWhatItsDownloadUses) {
    const auto label = add_folder(account_);
    const auto with_remote = add(kNow, 321, false, label);
    run("UPDATE messages SET remote_id='Bench:7:42',remote_rev='r3' WHERE id=?1", {with_remote});
    const auto without_remote = add(kNow - 1, 0);
    // With no server id the row shows the local id as text, which the last check of this test
    // expects.
    run("UPDATE messages SET remote_id=NULL,remote_rev=NULL WHERE id=?1", {without_remote});
    auto rows = next_body_download_batch(store(), LocalId(account_), 10, kNow);
    ASSERT_TRUE(rows) << to_string(rows.error());
    ASSERT_EQ(rows->size(), 2u);
    // The full row read by id is the reference, so a candidate query that fills a field
    // differently is caught for both messages.
    for (const auto& row : *rows) {
        auto whole = get_message_row(store(), row.id);
        ASSERT_TRUE(whole) << to_string(whole.error());
        EXPECT_EQ(row.account_id, whole->account_id);
        EXPECT_EQ(row.folder_id, whole->folder_id);
        EXPECT_EQ(row.remote, whole->remote);
        EXPECT_EQ(row.size, whole->size);
        EXPECT_FALSE(row.body_cached);
    }
    EXPECT_EQ(rows->front().remote, (contracts::RemoteRef{LocalId(account_), "Bench:7:42", "r3"}));
    EXPECT_EQ(rows->front().folder_id, LocalId(label));
    EXPECT_EQ(rows->front().size, 321u);
    EXPECT_EQ(rows->back().remote.remote_id, std::to_string(without_remote));
}

TEST_F(BodyDownloadsTest, WindowComesFromTheDownloadPolicy) {
    const auto old = add(kNow - 31 * kDay, 100);
    const auto recent = add(kNow - kDay, 100);
    run("INSERT INTO settings(key,value_json) VALUES(?1,'{\"download_on_open\":false,\"window\":{\"Days\":30}}')",
        {"internal.mail_download.v1." + std::to_string(account_)});
    // The account itself has no window here, which alone would have let the old message in. The 30
    // days of the policy keep it out.
    EXPECT_EQ(batch(std::nullopt), std::vector<std::int64_t>{recent});
    run("UPDATE settings SET value_json='{\"download_on_open\":false,\"window\":\"All\"}'");
    // The reverse case: the account's 7 days would drop the message of 31 days ago, but the
    // policy's "All" decides.
    EXPECT_EQ(batch(7), (std::vector<std::int64_t>{recent, old}));

    // Without download_on_open the saved value is refused as a whole. It does not fall back to a
    // default or to the account's window.
    run("UPDATE settings SET value_json='{\"window\":\"All\"}'");
    auto unreadable = next_body_download_batch(store(), LocalId(account_), 10, kNow);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().text(), "Invalid saved download policy");
    const auto local = add_account("local");
    auto refused = next_body_download_batch(store(), LocalId(local), 10, kNow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), StoreErrorKind::Invalid);
    EXPECT_EQ(refused.error().text(), "This account has no mail download policy");
}

TEST_F(BodyDownloadsTest, CoveragePagesByIdAndCountsLabelsOnce) {
    std::vector<std::int64_t> ids;
    // Thirty messages without a body are more than the largest page of 26, so the candidates need
    // a second page of 4.
    for (int i = 0; i < 30; ++i) ids.push_back(add(kNow - i, 10));
    const auto label = add_folder(account_);
    const auto labelled = add(kNow, 10, true, label);
    // Files the first message under the label as well as in the inbox, so a scope of both folders
    // reaches it by two ways.
    run("INSERT INTO message_folders VALUES(?1,?2)", {ids[0], label});
    const std::vector<LocalId> inbox{LocalId(inbox_)};
    auto first = measure_search_body_coverage(store(), LocalId(account_), inbox, 0, 26);
    ASSERT_TRUE(first) << to_string(first.error());
    EXPECT_EQ(first->total, 30);
    EXPECT_EQ(first->missing, 30);
    ASSERT_EQ(first->candidates.size(), 26u);
    EXPECT_EQ(first->candidates.front().first.value(), ids.front());
    // The last id of one page is the starting point of the next and is itself not listed again;
    // otherwise this page would hold five.
    auto rest =
        measure_search_body_coverage(store(), LocalId(account_), inbox, first->candidates.back().first.value(), 26);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->candidates.size(), 4u);

    const std::vector<LocalId> both{LocalId(inbox_), LocalId(label)};
    // Thirty in the inbox and one under the label make 31; counting the doubly filed message twice
    // would give 32. A limit of 0 asks for the counts without candidates.
    auto union_of_two = measure_search_body_coverage(store(), LocalId(account_), both, 0, 0);
    ASSERT_TRUE(union_of_two);
    EXPECT_EQ(union_of_two->total, 31);
    EXPECT_EQ(union_of_two->cached, 1);
    (void)labelled;

    auto none = measure_search_body_coverage(store(), LocalId(account_), {}, 0, 26);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->total, 0);
    EXPECT_TRUE(none->candidates.empty());
    // One value below the lowest starting id and one above the largest page, each paired with a
    // valid partner so that it alone causes the refusal.
    for (auto [after, limit] : {std::pair<std::int64_t, std::uint32_t>{-1, 5}, {0, 27}}) {
        auto refused = measure_search_body_coverage(store(), LocalId(account_), inbox, after, limit);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), texts::kInvalidCoverageBounds);
    }
}

// The count reads the scope as sets; the candidates still test each message. Both must see the same messages: a
// filing of another account, a message queued in the outbox, a hidden one, a message filed twice.
TEST_F(BodyDownloadsTest, CoverageCountSeesTheMessagesItsCandidatesList) {
    const auto label = add_folder(account_);
    const auto outbox = add_folder(account_, "outbox", true);
    const auto other_account = add_account();
    const auto elsewhere = add_folder(other_account, "inbox");
    const auto plain = add(kNow, 10);
    add(kNow, 10, true);
    // Lies in the inbox but is also filed in the outbox, which takes it out of the inbox count. A
    // scope that names the outbox does count it.
    const auto queued = add(kNow, 10);
    run("INSERT INTO message_folders VALUES(?1,?2)", {queued, outbox});
    const auto filed_twice = add(kNow, 10);
    run("INSERT INTO message_folders VALUES(?1,?2)", {filed_twice, label});
    // The opposite of the usual case: its own folder is the label, and it is in the inbox through
    // a filing alone.
    const auto member_only = add(kNow, 10, false, label);
    run("INSERT INTO message_folders VALUES(?1,?2)", {member_only, inbox_});
    const auto discarded = add(kNow, 10);
    run("UPDATE messages SET discarded=1 WHERE id=?1", {discarded});
    // Belongs to the other account but is filed in this account's inbox, so the filing must not be
    // enough to count it.
    const auto foreign = insert_test_message(db(), other_account, elsewhere, TestMessage{.raw = "foreign"});
    ASSERT_TRUE(foreign);
    run("INSERT INTO message_folders VALUES(?1,?2)", {foreign->value(), inbox_});
    run("INSERT INTO message_folders VALUES(?1,?2)", {plain, elsewhere});

    // An agent's search reads the coverage, the candidates and each folder's page on one connection in one read
    // transaction: each answers there what it answers on a reader of its own.
    const auto same_in_one_read = [&](const std::vector<LocalId>& folders) {
        // The separate reads come first and serve as the expected values. A failed assertion in
        // here leaves just this lambda, and the test goes on after the call.
        auto alone = measure_search_body_coverage(store(), LocalId(account_), folders, 0, 26);
        ASSERT_TRUE(alone) << to_string(alone.error());
        std::vector<MessagePageResult> pages;
        for (const LocalId folder : folders) {
            MessagePageQuery query{.folder_id = folder, .limit = 50};
            auto page = page_messages(store(), query, true, true, std::nullopt);
            ASSERT_TRUE(page) << to_string(page.error());
            pages.push_back(std::move(*page));
        }
        // An error from any of the reads is returned out of the callback, so it appears as the
        // result of the whole snapshot and is reported once below.
        auto together = read_snapshot_with(
            store(), [&](sqlite3& db) -> std::expected<std::pair<SearchBodyCoverage, std::vector<MessagePageResult>>,
                                                       StoreError> {
                auto coverage = measure_search_body_coverage_on(db, LocalId(account_), folders, 0, 26);
                if (!coverage) return std::unexpected(std::move(coverage.error()));
                std::vector<MessagePageResult> read;
                for (const LocalId folder : folders) {
                    MessagePageQuery query{.folder_id = folder, .limit = 50};
                    auto page = page_messages_on(db, query, true, true, std::nullopt);
                    if (!page) return std::unexpected(std::move(page.error()));
                    read.push_back(std::move(*page));
                }
                return std::pair(std::move(*coverage), std::move(read));
            });
        ASSERT_TRUE(together) << to_string(together.error());
        EXPECT_EQ(together->first.total, alone->total);
        EXPECT_EQ(together->first.cached, alone->cached);
        EXPECT_EQ(together->first.candidates, alone->candidates);
        ASSERT_EQ(together->second.size(), pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(together->second[i].total, pages[i].total) << folders[i].value();
            // Rows are compared by id and order, which is enough to show that both reads chose the
            // same page.
            std::vector<LocalId> own;
            std::vector<LocalId> expected;
            for (const auto& row : together->second[i].rows) own.push_back(row.id);
            for (const auto& row : pages[i].rows) expected.push_back(row.id);
            EXPECT_EQ(own, expected) << folders[i].value();
        }
    };

    struct Case {
        std::vector<LocalId> folders;
        std::int64_t total;
        std::int64_t cached;
    };
    // Seven messages are in the inbox by folder or filing; the queued, the discarded and the
    // foreign one drop out, which leaves 4. Adding the label changes nothing, because both of its
    // messages are in the inbox too.
    const std::vector<Case> cases{
        {{LocalId(inbox_)}, 4, 1},               // plain, cached, filed twice, member only
        {{LocalId(label)}, 2, 0},                // filed twice, member only
        {{LocalId(inbox_), LocalId(label)}, 4, 1},
        {{LocalId(outbox)}, 1, 0},               // queued
        {{LocalId(elsewhere)}, 0, 0},            // another account's folder, though plain is filed there
        {{}, 0, 0},
    };
    for (const auto& c : cases) {
        auto counted = measure_search_body_coverage(store(), LocalId(account_), c.folders, 0, 0);
        ASSERT_TRUE(counted) << to_string(counted.error());
        EXPECT_EQ(counted->total, c.total) << c.folders.size();
        EXPECT_EQ(counted->cached, c.cached) << c.folders.size();
        EXPECT_TRUE(counted->candidates.empty());
        std::int64_t listed = 0;
        // Pages of two until a page is not full. The inbox has 4 - 1 = 3 missing bodies and gives
        // pages of 2 and 1; the label has 2 and gives a full page and then an empty one.
        for (std::int64_t after = 0;;) {
            auto page = measure_search_body_coverage(store(), LocalId(account_), c.folders, after, 2);
            ASSERT_TRUE(page) << to_string(page.error());
            // The missing count covers the whole scope on each page, not what is left after the
            // starting id.
            EXPECT_EQ(page->missing, counted->missing);
            listed += static_cast<std::int64_t>(page->candidates.size());
            if (page->candidates.size() < 2) break;
            after = page->candidates.back().first.value();
        }
        EXPECT_EQ(listed, counted->missing) << c.folders.size();
        same_in_one_read(c.folders);
    }

    // A body stored later is counted from the index entries its row's change moved, its own and a member's alike.
    run("UPDATE messages SET body_cached=1 WHERE id IN (?1,?2)", {plain, member_only});
    const std::vector<LocalId> inbox{LocalId(inbox_)};
    auto downloaded = measure_search_body_coverage(store(), LocalId(account_), inbox, 0, 0);
    ASSERT_TRUE(downloaded);
    EXPECT_EQ(downloaded->total, 4);
    EXPECT_EQ(downloaded->cached, 3);

    // A message that an active move holds is out of the count and the candidates, whether it goes to the trash or
    // another folder; one of a move that failed is still in both.
    const auto trash = add_folder(account_, "trash");
    // The three differ in the job that holds them: a running move to the trash, a running move to
    // the label, and a failed move to the trash.
    const auto leaving = add(kNow, 10);
    const auto moving_on = add(kNow, 10);
    const auto left_behind = add(kNow, 10, true);
    run("INSERT INTO jobs(id,kind,source_json,target_json,state,created_at,updated_at) VALUES"
        "(81,'\"MoveMessages\"','{}','{}','running',0,0),(82,'\"MoveMessages\"','{}','{}','running',0,0),"
        "(83,'\"MoveMessages\"','{}','{}','failed',0,0)");
    run("INSERT INTO job_items(job_id,seq,kind,local_id,target_folder_id) VALUES(81,0,'message',?1,?4),"
        "(82,0,'message',?2,?5),(83,0,'message',?3,?4)",
        {leaving, moving_on, left_behind, trash, label});
    // Ties each message to its job. The job items alone name the messages, while this column is
    // set on the message row itself.
    run("UPDATE messages SET in_flight_job_id=CASE id WHEN ?1 THEN 81 WHEN ?2 THEN 82 ELSE 83 END "
        "WHERE id IN (?1,?2,?3)",
        {leaving, moving_on, left_behind});
    auto held = measure_search_body_coverage(store(), LocalId(account_), inbox, 0, 26);
    ASSERT_TRUE(held) << to_string(held.error());
    // The four from before and the message of the failed move make 5; the two held by running
    // moves would have made it 7. That message has its body, so the cached count goes from 3 to 4.
    EXPECT_EQ(held->total, 5);
    EXPECT_EQ(held->cached, 4);
    std::vector<LocalId> candidates;
    for (const auto& [id, size] : held->candidates) candidates.push_back(id);
    // Of the five counted, this is the one still without a body.
    EXPECT_EQ(candidates, (std::vector<LocalId>{LocalId(filed_twice)}));
    same_in_one_read({LocalId(inbox_), LocalId(label), LocalId(outbox), LocalId(trash)});

    // Marks the account as being removed. Its messages are all still in their folders, yet the
    // count falls to 0, and the shared snapshot has to agree with the separate reads in this state
    // as well.
    run("INSERT INTO settings(key,value_json) VALUES('internal.account_removal.'||?1,'true')", {account_});
    auto removed = measure_search_body_coverage(store(), LocalId(account_), inbox, 0, 0);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->total, 0);
    same_in_one_read({LocalId(inbox_), LocalId(label), LocalId(outbox)});
}

}  // namespace body_downloads_test
}  // namespace quillpost::store::testing

namespace quillpost::store::testing {
namespace body_downloads_test {

TEST_F(BodyDownloadsTest, SavingThePolicyAnnouncesASettingsChange) {
    // Subscribed before the save, so that its announcement is there to be read.
    auto changes = subscribe_store_changes(store());
    ASSERT_TRUE(save_mail_download_policy(store(), LocalId(account_),
                                          contracts::MailDownloadPolicy{false, contracts::SyncWindowAll{}}));
    auto change = changes.try_next();
    ASSERT_TRUE(change);
    EXPECT_EQ(std::get<StoreChange>(*change).kind, ChangeKind::Settings);
    auto read = read_mail_download_policy(store(), LocalId(account_));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->download_on_open);
    // One save gives one announcement, and reading the policy back adds none.
    EXPECT_FALSE(changes.try_next());

    // A period of 0 days is refused, and a refused save must not announce a change.
    auto refused = save_mail_download_policy(store(), LocalId(account_),
                                             contracts::MailDownloadPolicy{true, contracts::SyncWindowDays{0}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Choose a positive download period");
    EXPECT_FALSE(changes.try_next());
}

}  // namespace body_downloads_test
}  // namespace quillpost::store::testing
