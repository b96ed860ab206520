// The sync actor of a Gmail account on the fake, paced as Google paces it (at a tenth of the real length), while it
// downloads every body for offline use: a flag change made meanwhile reaches Gmail long before the downloads end,
// and an end of the program then stops the actor at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "gmail_mailbox.hpp"
#include "fakes/test_runtime.hpp"
#include "quillpost/store/mail/download_policy.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/sync/actor.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/texts.hpp"
#include "store_rows.hpp"
#include "support.hpp"
#include "support/test_tokens.hpp"

namespace quillpost::gmail {
namespace offline_yield_test {

using namespace std::chrono_literals;
using fakes::FakeGmailMessage;
using sync_testing::mailbox_raw;

// Google's pacing in real time, ten times as fast: a quota unit passes in 2.5 ms, a message read in 50 ms.
class TenfoldPacingClock final : public PacingClock {
  public:
    std::chrono::steady_clock::time_point now() const override {
        return start_ + (std::chrono::steady_clock::now() - start_) * kFactor;
    }
    bool sleep_until(std::chrono::steady_clock::time_point deadline, const contracts::CancelToken& cancel) override {
        const auto real = start_ + (deadline - start_) / kFactor;
        std::mutex mutex;
        std::condition_variable_any cv;
        std::unique_lock lock(mutex);
        (void)cv.wait_until(lock, cancel, real, [] { return false; });
        return !cancel.stop_requested();
    }

  private:
    static constexpr int kFactor = 10;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class GmailOfflineDownloads : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_.accept_token("token-1");
        ASSERT_TRUE(store_);
        account_ = sync_testing::add_gmail_account(*store_);
        contracts::MailDownloadPolicy every_body{.download_on_open = false, .window = contracts::SyncWindowAll{}};
        ASSERT_TRUE(store::save_mail_download_policy(*store_, account_, every_body));
        GoogleTransportOptions options;
        options.endpoints = {fake_.origin(), fake_.origin(), fake_.origin(), fake_.origin()};
        options.extra_ca_pem = fake_.ca_pem();
        options.clock = &pacing_;
        auto provider = make_gmail_provider(GmailSignIn{.account = account_,
                                                        .tokens = std::make_shared<test_support::TestTokenSource>(),
                                                        .state = std::make_shared<sync_testing::StoreStateStore>(
                                                            store_, account_)},
                                            options);
        ASSERT_TRUE(provider);
        provider_ = std::move(*provider);
    }

    std::int64_t number(const std::string& sql) {
        return sync::testing::read_number(*store_, sql, {account_});
    }
    std::int64_t bodies() { return number("SELECT count(*) FROM messages WHERE account_id=?1 AND body_cached=1"); }
    // The messages Gmail was asked for whole.
    std::size_t raw_reads() const {
        const auto all = fake_.requests();
        return static_cast<std::size_t>(std::ranges::count_if(
            all, [](const auto& request) { return request.target.find("format=raw") != std::string::npos; }));
    }
    bool starred(const std::string& id) const {
        const auto labels = fake_.message(id)->label_ids;
        return std::ranges::find(labels, "STARRED") != labels.end();
    }

    fakes::FakeGoogleApi fake_;
    sync::testing::TempDir dir_;
    std::shared_ptr<store::Store> store_ = store::open_store(dir_.path()).value_or(nullptr);
    contracts::LocalId account_;
    TenfoldPacingClock pacing_;
    std::shared_ptr<contracts::AccountProvider> provider_;
    contracts::fakes::Runtime runtime_{8};
    store::StorageWorker worker_{store_, runtime_.pool.get_executor()};
};

TEST_F(GmailOfflineDownloads, AFlagChangeMadeWhileBodiesDownloadReachesGmailBeforeTheyEndAndAQuitStopsThem) {
    constexpr int kMessages = 120;
    std::vector<std::string> ids;
    for (int i = 0; i < kMessages; ++i) {
        ids.push_back(fake_.add_message(FakeGmailMessage{mailbox_raw("offline-" + std::to_string(i)), {"INBOX"}}));
    }
    sync::ActorEnvironment environment{worker_,
                                       runtime_.pool.get_executor(),
                                       runtime_.io.get_executor(),
                                       &contracts::runtime::system_timers(),
                                       std::make_shared<sync::RoundSteps>(),
                                       contracts::runtime::FairSemaphore::create(4),
                                       sync::RoundLimits{}};
    auto actor = sync::spawn_sync_actor(environment, provider_, account_);

    // The first sync lists every message; the downloads then read one body after another, 50 ms each.
    ASSERT_TRUE(runtime_.run_until([&] { return raw_reads() >= 10; }, 120s)) << raw_reads() << " reads";
    const auto target = number("SELECT min(id) FROM messages WHERE account_id=?1 AND subject='offline-0'");
    const auto remote = ids.front();
    ASSERT_FALSE(starred(remote));
    const std::array one{contracts::LocalId(target)};
    contracts::FlagsPatch patch;
    patch.flagged = true;
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(store::set_message_flags(*store_, one, patch, true));
    actor.wake->notify_one();

    // Before, the change waited for the whole batch: all 120 bodies, about 6 s here and 60 s at Google's own pace.
    ASSERT_TRUE(runtime_.run_until([&] { return starred(remote); }, 60s));
    const auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    const auto read = raw_reads();
    RecordProperty("flag_wait_ms", static_cast<int>(waited * 1000));
    RecordProperty("bodies_read_when_flagged", static_cast<int>(read));
    EXPECT_LT(read, static_cast<std::size_t>(kMessages - 40)) << "the change waited " << waited << " s";
    EXPECT_LT(waited, 2.0) << read << " bodies read by then";

    // What was read before the change is kept, and the downloads go on after it.
    ASSERT_TRUE(runtime_.run_until([&] { return raw_reads() >= read + 10; }, 60s)) << raw_reads() << " reads";
    // A body Gmail has sent is stored a moment later, on the storage worker.
    EXPECT_TRUE(runtime_.run_until([&] { return bodies() >= 10; }, 10s)) << bodies() << " bodies stored";
    const auto quit = std::chrono::steady_clock::now();
    actor.task.abort();
    ASSERT_TRUE(runtime_.run_until([&] { return actor.task.finished(); }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - quit, 1s);
    EXPECT_LT(raw_reads(), static_cast<std::size_t>(kMessages) + 10);
}

}  // namespace offline_yield_test
}  // namespace quillpost::gmail
