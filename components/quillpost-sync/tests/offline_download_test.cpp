#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_provider.hpp"
#include "quillpost/store/mail/body_downloads.hpp"
#include "quillpost/store/mail/download_policy.hpp"
#include "quillpost/sync/mail_round.hpp"
#include "quillpost/sync/message_download.hpp"
#include "quillpost/sync/permits.hpp"
#include "round_fixture.hpp"

namespace quillpost::sync {
namespace offline_download_test {

using namespace testing;
using contracts::ProviderError;

// A server that refuses some downloads as too large, as a provider does when a message passes its read limit.
class Server : public contracts::fakes::FakeProvider {
  public:
    using FakeProvider::FakeProvider;
    std::set<std::string> oversized;
    std::set<std::string> unreachable;  // the connection drops while these are read
    // When set, a paced server: each read takes a second on this clock (and 10 ms of real time).
    contracts::ManualClock* pace = nullptr;

    contracts::ProviderResult<contracts::MessageBytes> fetch_raw_message(
        const contracts::RemoteRef& message, const contracts::CancelToken& cancel) override {
        if (cancel.stop_requested()) return std::unexpected(ProviderError(ProviderError::Network{"stopped"}));
        if (pace != nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pace->advance(std::chrono::seconds(1));
        }
        if (oversized.contains(message.remote_id)) {
            return std::unexpected(ProviderError(ProviderError::TooLarge{kMaxBodyAdmission}));
        }
        if (unreachable.contains(message.remote_id)) {
            return std::unexpected(ProviderError(ProviderError::Network{"connection reset"}));
        }
        return FakeProvider::fetch_raw_message(message, cancel);
    }
};

class OfflineDownloadTest : public RoundFixture {
  protected:
    void SetUp() override {
        contracts::fakes::FakeProviderOptions options;
        options.account = account_;
        options.kind = contracts::AccountKind::Imap;
        server_ = std::make_shared<Server>(options);
        server_->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
        server_->add_folder("Projects", "Projects", std::nullopt, "INBOX");
        contracts::MailDownloadPolicy policy;
        policy.download_on_open = false;
        policy.window = contracts::SyncWindowAll{};
        ASSERT_TRUE(store::save_mail_download_policy(*store_.handle, account_, policy));
    }

    // Message i is received i minutes after a fixed start, so higher numbers are newer.
    contracts::RemoteRef add(const std::string& folder, int i, std::string mime = {}) {
        if (mime.empty()) mime = "Subject: m" + std::to_string(i) + "\r\n\r\nbody of m" + std::to_string(i) + "\r\n";
        return server_->add_message(folder, std::move(mime), {},
                                    contracts::DateTime::from_unix(kRoundNow - 100'000 + i * 60),
                                    "m" + std::to_string(i));
    }
    void mirror() {
        auto round = context(server_);
        auto done = run(steps_.reconcile_mail(round));
        ASSERT_TRUE(done) << sync_store_error_text(done.error());
    }
    SyncResult<std::uint64_t> batch(std::uint64_t size = kBatch) {
        auto round = context(server_);
        return run(steps_.download_offline_batch(round, size));
    }
    std::int64_t count(std::string_view where) {
        return read_number(*store_.handle, "SELECT count(*) FROM messages WHERE " + std::string(where));
    }

    // Smaller than the round's own batch, so that a few dozen messages take several batches.
    static constexpr std::uint64_t kBatch = 20;
    std::shared_ptr<Server> server_;
};

// Batches of 20, newest first, until nothing is left; the progress names the folder and counts stored bodies.
TEST_F(OfflineDownloadTest, BodiesArriveInBatchesNewestFirst) {
    for (int i = 0; i < 40; ++i) add("INBOX", i);
    for (int i = 40; i < 45; ++i) add("Projects", i);
    mirror();

    auto first = batch();
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    EXPECT_EQ(*first, 20u);
    EXPECT_EQ(count("body_cached=1"), 20);
    // The five newest live in the subfolder and came first; the last stored was m25 in the Inbox.
    EXPECT_EQ(count("body_cached=1 AND subject IN ('m40','m44','m25')"), 3);
    EXPECT_EQ(count("body_cached=1 AND subject='m24'"), 0);
    EXPECT_EQ(publisher_.current().detail, "Downloading INBOX: 20 of 45 known messages available offline");
    ASSERT_TRUE(publisher_.current().progress);
    EXPECT_DOUBLE_EQ(*publisher_.current().progress, 20.0 / 45.0);

    auto second = batch();
    auto third = batch();
    auto fourth = batch();
    ASSERT_TRUE(second && third && fourth);
    EXPECT_EQ(std::vector<std::uint64_t>({*second, *third, *fourth}), (std::vector<std::uint64_t>{20, 5, 0}));
    EXPECT_EQ(count("body_cached=0"), 0);
}

// Reading a message a second, a batch that has held its offline permit for the slice while another batch waits for
// one stops at the next message and hands the permit on; it says so as a yield, and the next batch goes on from there.
// Without anyone waiting a batch runs through however long it takes.
TEST_F(OfflineDownloadTest, ABatchHandsItsPermitOnAfterItsSliceWhileAnotherBatchWaits) {
    for (int i = 0; i < 60; ++i) add("INBOX", i);
    mirror();
    server_->pace = &clock_;
    const auto permits = offline_download_permits();
    ASSERT_EQ(permits->available(), kOfflineDownloadPermits);
    auto elsewhere = permits->try_acquire();  // another account's batch holds the other permit throughout
    ASSERT_TRUE(elsewhere);

    OfflineYield yield;
    auto round = context(server_);
    round.yield = &yield;
    std::optional<SyncResult<std::uint64_t>> first;
    runtime_.spawn([&]() -> rt::Awaitable<void> { first.emplace(co_await steps_.download_offline_batch(round, 60)); });
    ASSERT_TRUE(runtime_.run_until([&] { return server_->call_count("fetch_raw_message") > 0; }));
    std::optional<rt::SemaphorePermit> waiting;
    runtime_.spawn([&]() -> rt::Awaitable<void> { waiting.emplace(co_await permits->acquire()); });
    ASSERT_TRUE(runtime_.run_until([&] { return first.has_value(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(*first) << sync_store_error_text(first->error());
    EXPECT_EQ(**first, 0u);
    EXPECT_TRUE(yield.requested());
    ASSERT_TRUE(runtime_.run_until([&] { return waiting.has_value(); }));
    const auto stored = count("body_cached=1");
    EXPECT_GE(stored, 10);
    EXPECT_LE(stored, 12);
    EXPECT_EQ(server_->call_count("fetch_raw_message"), static_cast<std::size_t>(stored));

    waiting.reset();
    auto rest = batch(60);
    ASSERT_TRUE(rest) << sync_store_error_text(rest.error());
    EXPECT_EQ(*rest, static_cast<std::uint64_t>(60 - stored));
    EXPECT_EQ(count("body_cached=1"), 60);
    EXPECT_EQ(server_->call_count("fetch_raw_message"), 60u);
}

// A batch larger than a run is read and stored run by run (the next run read while the one before is stored):
// 450 messages go as runs of 200, 200 and 50, each message read once and stored once, newest first.
TEST_F(OfflineDownloadTest, ABatchOfSeveralRunsStoresEveryMessageOnce) {
    for (int i = 0; i < 450; ++i) add("INBOX", i);
    mirror();

    auto all = batch(450);
    ASSERT_TRUE(all) << sync_store_error_text(all.error());
    EXPECT_EQ(*all, 450u);
    EXPECT_EQ(count("body_cached=1"), 450);
    EXPECT_EQ(server_->call_count("fetch_raw_message"), 450u);
    EXPECT_EQ(publisher_.current().detail, "Downloading INBOX: 450 of 450 known messages available offline");
    auto next = batch(450);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, 0u);
    EXPECT_EQ(server_->call_count("fetch_raw_message"), 450u);
}

// A read that fails in the second run ends the batch with its error: the first run stays stored, the second keeps
// what arrived before the failure, and the third run is never read. The next batch takes up the rest.
TEST_F(OfflineDownloadTest, AFailedRunEndsTheBatchBeforeTheNextRunIsRead) {
    std::vector<contracts::RemoteRef> refs;
    for (int i = 0; i < 450; ++i) refs.push_back(add("INBOX", i));
    mirror();
    // Newest first: the runs are m449..m250, m249..m50 and m49..m0.
    server_->unreachable.insert(refs[100].remote_id);

    auto failed = batch(450);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_provider(contracts::ProviderErrorKind::Network)) << sync_store_error_text(failed.error());
    EXPECT_EQ(count("body_cached=1"), 200 + 149);
    EXPECT_EQ(count("body_cached=1 AND subject IN ('m449','m250','m249','m101')"), 4);
    EXPECT_EQ(count("body_cached=1 AND subject IN ('m100','m99','m49','m0')"), 0);
    EXPECT_EQ(server_->call_count("fetch_raw_message"), 349u);  // the failed read is not the fake's own

    server_->unreachable.clear();
    auto rest = batch(450);
    ASSERT_TRUE(rest) << sync_store_error_text(rest.error());
    EXPECT_EQ(*rest, 101u);
    EXPECT_EQ(count("body_cached=0"), 0);
    EXPECT_EQ(server_->call_count("fetch_raw_message"), 450u);
}

// A message the provider will not hand over whole, or whose recorded size is past the limit, is set aside: the
// batch goes on with the others, and later batches no longer choose it. Bytes that are no MIME message are stored
// as they came.
TEST_F(OfflineDownloadTest, OversizedMessagesAreSetAsideAndTheOthersStillArrive) {
    const auto huge = add("INBOX", 10);
    add("INBOX", 9);
    add("INBOX", 8, "not a message at all");
    add("INBOX", 7);
    mirror();
    server_->oversized.insert(huge.remote_id);
    write_row(*store_.handle, "UPDATE messages SET size=?1 WHERE subject='m7'",
              {static_cast<std::int64_t>(store::kLargestBackgroundBody) + 1});

    auto first = batch();
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    EXPECT_EQ(*first, 3u);  // m7 was never a candidate
    EXPECT_EQ(count("body_cached=1"), 2);
    EXPECT_EQ(count("body_cached=1 AND subject='m8'"), 1);

    const auto fetched = server_->call_count("fetch_raw_message");
    auto next = batch();
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, 0u);
    EXPECT_EQ(server_->call_count("fetch_raw_message"), fetched);
    EXPECT_EQ(count("body_cached=0 AND subject IN ('m10','m7')"), 2);
}

// A message of exactly the limit is still a candidate; one byte more is not.
TEST_F(OfflineDownloadTest, TheSizeLimitIsInclusive) {
    add("INBOX", 1);
    add("INBOX", 2);
    mirror();
    write_row(*store_.handle, "UPDATE messages SET size=?1 WHERE subject='m1'",
              {static_cast<std::int64_t>(store::kLargestBackgroundBody)});
    write_row(*store_.handle, "UPDATE messages SET size=?1 WHERE subject='m2'",
              {static_cast<std::int64_t>(store::kLargestBackgroundBody) + 1});
    auto rows = store::next_body_download_batch(*store_.handle, account_, 20, kRoundNow);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().size, store::kLargestBackgroundBody);
}

}  // namespace offline_download_test
}  // namespace quillpost::sync
