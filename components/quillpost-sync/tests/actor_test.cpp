#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>

#include "actor_fakes.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/sync/actor.hpp"
#include "quillpost/sync/push_session.hpp"
#include "quillpost/sync/texts.hpp"
#include "support.hpp"

namespace quillpost::sync {
namespace actor_test {

using namespace testing;
using contracts::ProviderError;

class ActorTest : public ::testing::Test {
  protected:
    ~ActorTest() override {
        for (auto& handle : handles_) stop(handle);
    }

    std::shared_ptr<TestProvider> make_provider(bool push = false, std::int64_t id = 1) {
        contracts::fakes::FakeProviderOptions options;
        options.account = contracts::LocalId(id);
        options.capabilities.mail = true;
        options.capabilities.mail_push = push;
        return std::make_shared<TestProvider>(options);
    }

    ActorEnvironment environment(std::shared_ptr<ScriptedSteps> steps) {
        return ActorEnvironment{store::StorageWorker(nullptr, runtime_.pool.get_executor()),
                                runtime_.pool.get_executor(),
                                runtime_.io.get_executor(),
                                &timers_,
                                std::move(steps),
                                permits_,
                                RoundLimits{}};
    }

    SyncActorHandle& start(std::shared_ptr<TestProvider> provider, std::int64_t id = 1) {
        return handles_.emplace_back(spawn_sync_actor(environment(steps_), std::move(provider), contracts::LocalId(id)));
    }

    void stop(SyncActorHandle& handle) {
        handle.task.abort();
        runtime_.run_until([&] { return handle.task.finished(); });
    }

    static std::string state(const SyncActorHandle& handle) { return handle.status.borrow().state; }
    static std::optional<std::string> detail(const SyncActorHandle& handle) { return handle.status.borrow().detail; }

    bool eventually(auto pred) { return runtime_.run_until(pred, std::chrono::seconds(10)); }
    // Moves the clock and lets everything that became due run.
    void advance(std::chrono::nanoseconds by) {
        timers_.advance(by);
        runtime_.settle();
    }

    contracts::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
    contracts::runtime::ManualTimers timers_{clock_};
    std::shared_ptr<ScriptedSteps> steps_ = std::make_shared<ScriptedSteps>();
    std::shared_ptr<contracts::runtime::FairSemaphore> permits_ = contracts::runtime::FairSemaphore::create(4);
    Runtime runtime_{8};
    std::deque<SyncActorHandle> handles_;
};

TEST_F(ActorTest, FirstStatusesThenAFullRoundThenTheSixtySecondTimer) {
    auto& actor = start(make_provider());
    EXPECT_EQ(state(actor), "syncing");
    EXPECT_EQ(detail(actor), std::nullopt);
    ASSERT_TRUE(eventually([&] { return state(actor) == "idle"; }));
    EXPECT_EQ(steps_->rounds, 1);
    EXPECT_EQ(steps_->details_seen,
              (std::vector<std::string>{"Checking contacts\u2026", "Checking calendars\u2026", "Checking tasks\u2026"}));
    EXPECT_EQ(steps_->mail_calls, 1);
    EXPECT_EQ(detail(actor), std::nullopt);
    advance(std::chrono::seconds(59));
    EXPECT_EQ(steps_->rounds, 1);
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 2; }));
    ASSERT_TRUE(eventually([&] { return state(actor) == "idle"; }));
    EXPECT_EQ(steps_->mail_calls, 2);  // sixty seconds after the last full synchronisation: full again
}

TEST_F(ActorTest, AWakeStartsARoundAtOnceAndOneMadeDuringARoundIsKept) {
    auto& actor = start(make_provider());
    actor.wake->notify_one();  // while the actor is busy with its first round
    actor.wake->notify_one();
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 2 && state(actor) == "idle"; }));
    runtime_.settle();
    EXPECT_EQ(steps_->rounds, 2);  // two requests while busy counted as one
    actor.wake->notify_one();
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 3; }));
    EXPECT_EQ(steps_->mail_calls, 3);  // every wake asks for a full synchronisation
}

TEST_F(ActorTest, APushEventRunsAFullRoundAndAThrottledPushBacksOff) {
    auto provider = make_provider(/*push=*/true);
    auto& actor = start(provider);
    ASSERT_TRUE(eventually([&] { return state(actor) == "idle" && provider->feed->streams() == 1; }));
    provider->feed->push(contracts::PushNotification{});
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 2 && state(actor) == "idle"; }));
    EXPECT_EQ(steps_->mail_calls, 2);
    EXPECT_EQ(provider->feed->streams(), 1);  // an open session is kept across rounds

    provider->feed->push(std::unexpected(ProviderError(ProviderError::Throttled{.retry_after = std::chrono::seconds(30)})));
    ASSERT_TRUE(eventually([&] { return state(actor) == "backoff"; }));
    EXPECT_TRUE(actor.throttled->load());
    EXPECT_TRUE(eventually([&] { return provider->feed->streams() == 0; }));
    advance(std::chrono::seconds(29));
    EXPECT_EQ(steps_->rounds, 2);
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 3 && state(actor) == "idle"; }));
    EXPECT_FALSE(actor.throttled->load());
    EXPECT_TRUE(eventually([&] { return provider->feed->streams() == 1; }));
}

TEST_F(ActorTest, ThrottledRoundsWaitTheServersRetryAfterAtLeastOneSecond) {
    steps_->replays = {std::unexpected(SyncError(ProviderError(ProviderError::Throttled{.retry_after = std::chrono::seconds(90)}))),
                       std::unexpected(SyncError(ProviderError(ProviderError::Throttled{.retry_after = std::chrono::milliseconds(250)})))};
    auto& actor = start(make_provider());
    ASSERT_TRUE(eventually([&] { return state(actor) == "backoff"; }));
    EXPECT_TRUE(actor.throttled->load());
    advance(std::chrono::seconds(89));
    EXPECT_EQ(steps_->rounds, 1);
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 2 && state(actor) == "backoff"; }));
    advance(std::chrono::milliseconds(999));
    EXPECT_EQ(steps_->rounds, 2);
    advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return state(actor) == "idle"; }));
    EXPECT_FALSE(actor.throttled->load());
}

TEST_F(ActorTest, NetworkFailuresFollowTheScheduleAndASuccessStartsItAgain) {
    const SyncError network(ProviderError(ProviderError::Network{"down"}));
    for (int i = 0; i < 5; ++i) steps_->replays.push_back(std::unexpected(network));
    steps_->replays.push_back(std::uint64_t{0});
    steps_->replays.push_back(std::unexpected(network));
    auto& actor = start(make_provider());
    const std::chrono::seconds waits[] = {std::chrono::seconds(5), std::chrono::seconds(15), std::chrono::seconds(60),
                                          std::chrono::seconds(300), std::chrono::seconds(300)};
    int round = 1;
    for (auto wait : waits) {
        ASSERT_TRUE(eventually([&] { return steps_->rounds == round && state(actor) == "backoff"; })) << round;
        EXPECT_EQ(detail(actor), sync_store_error_text(network));
        EXPECT_FALSE(actor.status.borrow().settled);
        advance(wait - std::chrono::milliseconds(1));
        EXPECT_EQ(steps_->rounds, round);
        advance(std::chrono::milliseconds(1));
        ++round;
    }
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 6 && state(actor) == "idle"; }));
    actor.wake->notify_one();
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 7 && state(actor) == "backoff"; }));
    advance(std::chrono::seconds(5));
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 8; }));
}

TEST_F(ActorTest, SignInFailuresWaitForAWakeHoweverLong) {
    steps_->replays = {std::unexpected(SyncError(ProviderError(ProviderError::Auth{})))};
    auto& actor = start(make_provider());
    ASSERT_TRUE(eventually([&] { return state(actor) == "auth_required"; }));
    advance(std::chrono::hours(10));
    EXPECT_EQ(steps_->rounds, 1);
    actor.wake->notify_one();
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 2 && state(actor) == "idle"; }));
}

TEST_F(ActorTest, PhaseWarningsSettleAsErrorAndErrorsWithoutRetryWaitSixtyThenThreeHundredSeconds) {
    const SyncError network(ProviderError(ProviderError::Network{"down"}));
    steps_->contacts = std::unexpected(network);
    steps_->tasks = std::unexpected(SyncError(SyncError::WorkerStopped{}));
    auto& actor = start(make_provider());
    ASSERT_TRUE(eventually([&] { return state(actor) == "error"; }));
    const std::string contacts_warning = "Contacts: " + sync_store_error_text(network);
    EXPECT_EQ(detail(actor), contacts_warning);  // the calendar slot is empty, so the contacts warning leads
    EXPECT_EQ(actor.status.borrow().warnings,
              (std::vector<std::string>{contacts_warning, "Tasks: Sync worker stopped"}));
    // Each warning, and the detail the first one leads, keeps its text's id and values for the page.
    const SyncStatus warned = actor.status.borrow();
    ASSERT_EQ(warned.warning_texts.size(), 2u);
    EXPECT_EQ(contracts::json::write_json(warned.warning_texts[1]),
              R"({"args":[{"args":[],"text":"sync.LabelTasks"},{"args":[],"text":"sync.WorkerStopped"}],)"
              R"("text":"sync.LabeledTemplate"})");
    EXPECT_EQ(warned.detail_text, "sync.LabeledTemplate");
    EXPECT_EQ(contracts::json::write_json(warned.detail_args.front()), R"({"args":[],"text":"sync.LabelContacts"})");
    EXPECT_EQ(steps_->mail_calls, 1);  // warnings do not stop the round

    steps_->contacts = SyncResult<void>{};
    steps_->tasks = SyncResult<void>{};
    const SyncError tls(ProviderError(ProviderError::Tls{"bad certificate"}));
    steps_->mail = std::unexpected(tls);
    advance(std::chrono::seconds(60));
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 2 && detail(actor) == sync_store_error_text(tls); }));
    EXPECT_EQ(state(actor), "error");
    EXPECT_EQ(actor.status.borrow().warnings, std::nullopt);  // phases that now succeed drop their warnings
    EXPECT_TRUE(actor.status.borrow().warning_texts.empty());
    advance(std::chrono::seconds(59));
    EXPECT_EQ(steps_->rounds, 2);
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 3; }));
    runtime_.settle();
    advance(std::chrono::seconds(299));
    EXPECT_EQ(steps_->rounds, 3);
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 4; }));
}

TEST_F(ActorTest, AnErrorBeforeTheReplayCompletedWaitsForAWake) {
    steps_->replays = {std::unexpected(SyncError(store::StoreError::invalid("Invalid outbound payload")))};
    auto& actor = start(make_provider());
    ASSERT_TRUE(eventually([&] { return state(actor) == "error"; }));
    EXPECT_EQ(detail(actor), "Local synchronization data needs attention: Invalid outbound payload");
    advance(std::chrono::hours(1));
    EXPECT_EQ(steps_->rounds, 1);
    actor.wake->notify_one();
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 2 && state(actor) == "idle"; }));
}

TEST_F(ActorTest, AThrottledCollaborationPhaseEndsTheRound) {
    steps_->contacts = std::unexpected(SyncError(ProviderError(ProviderError::Throttled{.retry_after = std::chrono::seconds(3)})));
    auto& actor = start(make_provider());
    ASSERT_TRUE(eventually([&] { return state(actor) == "backoff"; }));
    EXPECT_EQ(steps_->details_seen, std::vector<std::string>{"Checking contacts\u2026"});
    EXPECT_EQ(steps_->mail_calls, 0);
}

TEST_F(ActorTest, ABusyAccountBacksOffWithoutServerWork) {
    steps_->pending = true;
    auto& actor = start(make_provider());
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 1 && state(actor) == "syncing" && !detail(actor); }));
    const std::chrono::milliseconds waits[] = {std::chrono::milliseconds(250), std::chrono::milliseconds(500),
                                               std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)};
    int round = 1;
    for (auto wait : waits) {
        advance(wait - std::chrono::milliseconds(1));
        EXPECT_EQ(steps_->rounds, round);
        advance(std::chrono::milliseconds(1));
        ++round;
        ASSERT_TRUE(eventually([&] { return steps_->rounds == round; }));
    }
    EXPECT_EQ(steps_->contacts_calls, 0);
    EXPECT_EQ(steps_->mail_calls, 0);
    steps_->pending = false;
    advance(std::chrono::seconds(4));
    ASSERT_TRUE(eventually([&] { return state(actor) == "idle"; }));
    EXPECT_EQ(steps_->contacts_calls, 1);
}

TEST_F(ActorTest, ABusyWaitNeverGrowsPastAMinute) {
    steps_->pending = true;
    auto& actor = start(make_provider());
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 1; }));
    std::chrono::nanoseconds total{0};
    for (int i = 0; i < 12; ++i) {
        const int before = steps_->rounds;
        const auto step = timers_.advance_to_next();
        ASSERT_TRUE(step);
        total += *step;
        runtime_.run_until([&] { return timers_.next_deadline() > clock_.steady_now(); });
        if (steps_->rounds == before) --i;  // a sampler tick
        ASSERT_LE(*step, std::chrono::nanoseconds(std::chrono::seconds(60)));
    }
    EXPECT_EQ(state(actor), "syncing");
}

TEST_F(ActorTest, AWakeEndsABusyWaitAndTheWaitGoesOnGrowing) {
    steps_->pending = true;
    auto& actor = start(make_provider());
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 1; }));
    for (auto wait : {250, 500, 1000, 2000, 4000}) {
        const int before = steps_->rounds;
        advance(std::chrono::milliseconds(wait));
        ASSERT_TRUE(eventually([&] { return steps_->rounds == before + 1; }));
    }
    // Eight seconds to wait now: a change of the user's (a flag set) goes out at once, its round still busy.
    advance(std::chrono::seconds(1));
    actor.wake->notify_one();
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 7; }));
    EXPECT_EQ(steps_->mail_calls, 0);
    EXPECT_EQ(state(actor), "syncing");
    // The wait after it is the next one of the series, not the first again.
    advance(std::chrono::milliseconds(15999));
    EXPECT_EQ(steps_->rounds, 7);
    advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 8; }));
}

// A mail phase that held the account's outbound lock and ended busy (work of the user's came due) is followed by the
// next round at once, which sends that work; the busy waits of an account busy with another operation start over.
TEST_F(ActorTest, AMailPhaseThatHeldTheLockAndEndedBusyRunsTheNextRoundAtOnce) {
    steps_->mail = std::unexpected(SyncError(store::StoreError(store::store_error::Busy{})));
    steps_->mail_holds_lock = true;
    auto& actor = start(make_provider());
    ASSERT_TRUE(eventually([&] { return steps_->mail_calls == 1; }));
    for (int round = 2; round <= 5; ++round) {
        advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(eventually([&] { return steps_->mail_calls == round; }));
    }
    EXPECT_EQ(state(actor), "syncing");

    steps_->pending = true;
    advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 6; }));
    advance(std::chrono::milliseconds(249));
    EXPECT_EQ(steps_->rounds, 6);
    advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 7; }));
    steps_->pending = false;
    steps_->mail = {};
    advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(eventually([&] { return state(actor) == "idle"; }));
    EXPECT_EQ(steps_->mail_calls, 6);
}

TEST_F(ActorTest, ANoticeRunsAgainAtOnceShowsAfterTheNextRoundAndAWakeClearsIt) {
    steps_->replays = {std::unexpected(SyncError(SyncError::Notice{"Delivery was not confirmed. Check Sent."}))};
    auto& actor = start(make_provider());
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 2 && state(actor) == "error"; }));
    EXPECT_EQ(detail(actor), "Delivery was not confirmed. Check Sent.");
    actor.wake->notify_one();
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 3 && state(actor) == "idle"; }));
}

// The action the server refused woke the account while its round ran (a folder change wakes it): that wake-up runs
// its round, but the user has not seen the notice yet, so it stays until a wake-up asked for after it showed.
TEST_F(ActorTest, ANoticeOutlivesAWakeAskedForBeforeItShowed) {
    steps_->replays = {std::unexpected(SyncError(SyncError::Notice{"The server said: the folder is kept."}))};
    auto& actor = start(make_provider());
    actor.wake->notify_one();
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 3; }));
    runtime_.settle();
    EXPECT_EQ(state(actor), "error");
    EXPECT_EQ(detail(actor), "The server said: the folder is kept.");
    // The notice is the refused action's alone: the account stays connected for every other action.
    EXPECT_TRUE(actor.status.borrow().settled);
    actor.wake->notify_one();
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 4 && state(actor) == "idle"; }));
}

// An offline download takes at most 1,000 bodies a round, and a round that took all 1,000 runs again.
TEST_F(ActorTest, AFullBatchRunsTheNextRoundAfterAMillisecondWithoutASettledStatus) {
    steps_->replays = {std::uint64_t{20}, std::uint64_t{19}};
    steps_->on_open = false;
    steps_->offline_batches = {std::uint64_t{1000}, std::uint64_t{999}};
    auto& actor = start(make_provider());
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 1 && timers_.sleeping() >= 2; }));
    EXPECT_EQ(steps_->contacts_calls, 0);  // the full batch ended the round after the replay
    EXPECT_EQ(state(actor), "syncing");
    advance(std::chrono::milliseconds(1));
    // The 19-operation replay runs the full synchronisation, whose full offline batch asks again.
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 2 && steps_->offline_calls == 1; }));
    EXPECT_EQ(steps_->contacts_calls, 1);
    runtime_.settle();
    EXPECT_EQ(state(actor), "syncing");
    advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 3 && state(actor) == "idle"; }));
    EXPECT_EQ(steps_->offline_calls, 2);
    EXPECT_EQ(steps_->offline_limits, (std::vector<std::uint64_t>{1000, 1000}));
}

TEST_F(ActorTest, ADueSendShortensTheWait) {
    const auto wall = std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    steps_->send_at = wall + 10;
    steps_->clock = &clock_;
    auto& actor = start(make_provider());
    ASSERT_TRUE(eventually([&] { return state(actor) == "idle"; }));
    advance(std::chrono::seconds(9));
    EXPECT_EQ(steps_->rounds, 1);
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 2 && state(actor) == "idle"; }));
    advance(std::chrono::seconds(49));  // the send is no longer ahead: the usual minute after the last full sync
    EXPECT_EQ(steps_->rounds, 2);
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return steps_->rounds == 3; }));
}

TEST_F(ActorTest, TheSamplerPublishesTheTransferRate) {
    auto provider = make_provider();
    provider->counts_bytes = true;
    auto& actor = start(provider);
    ASSERT_TRUE(eventually([&] { return state(actor) == "idle"; }));
    provider->bytes = 4000;
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return actor.status.borrow().transfer.has_value(); }));
    EXPECT_EQ(actor.status.borrow().transfer, (TransferStatus{4000, 4000.0}));
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return actor.status.borrow().transfer->bytes_per_second == 0.0; }));
    EXPECT_EQ(state(actor), "idle");
}

// A server call without a byte for 15 s says so while it goes on; the first byte puts the round's own detail back.
// Silence while no call waits (local work between calls) is no one's waiting.
TEST_F(ActorTest, AServerSilentForFifteenSecondsIsShownAsWaited) {
    steps_->mail_calls_server = true;
    auto provider = make_provider();
    provider->counts_bytes = true;
    provider->stalled = true;
    auto& actor = start(provider);
    ASSERT_TRUE(eventually([&] { return steps_->mail_calls == 1; }));
    const auto before = detail(actor);
    ASSERT_NE(before, std::string(texts::kWaitingForServer));
    advance(std::chrono::seconds(5));
    provider->bytes = 10;  // the server still answers something
    advance(std::chrono::seconds(5));
    advance(std::chrono::seconds(9));
    EXPECT_EQ(detail(actor), before);
    advance(std::chrono::seconds(7));
    ASSERT_TRUE(eventually([&] { return detail(actor) == std::string(texts::kWaitingForServer); }));
    EXPECT_EQ(state(actor), "syncing");
    provider->bytes = 20;
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return detail(actor) == before; }));
    EXPECT_EQ(state(actor), "syncing");
}

// Closing a stream may wait for a thread of its own to end (an Exchange stream's reader notices the stop at its
// request's next progress call, up to a second later). The session is dropped on the runtime's thread, which that
// wait must not hold: every task of the runtime, a running transfer's included, would stand still with it.
TEST_F(ActorTest, ADroppedPushSessionClosesItsStreamOnThePoolNotOnTheDroppingThread) {
    struct Closing {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        bool closed = false;
        std::thread::id closed_on;
    };
    class SlowToClose final : public contracts::PushStream {
      public:
        explicit SlowToClose(std::shared_ptr<Closing> closing) : closing_(std::move(closing)) {}
        ~SlowToClose() override {
            std::unique_lock lock(closing_->mutex);
            closing_->changed.wait_for(lock, std::chrono::seconds(3), [&] { return closing_->released; });
            closing_->closed = true;
            closing_->closed_on = std::this_thread::get_id();
            closing_->changed.notify_all();
        }
        contracts::ProviderResult<contracts::PushNotification> next(const contracts::CancelToken&) override {
            return std::unexpected(ProviderError(ProviderError::Network{"closed"}));
        }

      private:
        std::shared_ptr<Closing> closing_;
    };
    auto closing = std::make_shared<Closing>();
    auto session = std::make_unique<PushSession>(std::make_unique<SlowToClose>(closing), runtime_.pool.get_executor());
    const auto began = std::chrono::steady_clock::now();
    session.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    std::unique_lock lock(closing->mutex);
    EXPECT_FALSE(closing->closed);
    closing->released = true;
    closing->changed.notify_all();
    ASSERT_TRUE(closing->changed.wait_for(lock, std::chrono::seconds(10), [&] { return closing->closed; }));
    EXPECT_NE(closing->closed_on, std::this_thread::get_id());
}

TEST_F(ActorTest, DroppingTheHandleStopsTheActorAndReleasesWhatItHolds) {
    auto provider = make_provider(/*push=*/true);
    auto& actor = start(provider);
    ASSERT_TRUE(eventually([&] { return state(actor) == "idle" && provider->feed->streams() == 1; }));
    auto status = actor.status;
    stop(actor);
    EXPECT_TRUE(eventually([&] { return provider->feed->streams() == 0; }));
    EXPECT_TRUE(status.closed());
    advance(std::chrono::minutes(5));
    EXPECT_EQ(steps_->rounds, 1);
}

TEST_F(ActorTest, AnActorStoppedInTheMiddleOfARoundGivesItsPermitBack) {
    permits_ = contracts::runtime::FairSemaphore::create(1);
    steps_->mail_calls_server = true;
    auto provider = make_provider();
    provider->stalled = true;
    auto& actor = start(provider);
    ASSERT_TRUE(eventually([&] { return steps_->mail_calls == 1; }));
    EXPECT_EQ(permits_->available(), 0u);
    stop(actor);
    EXPECT_EQ(permits_->available(), 1u);
    EXPECT_TRUE(eventually([&] { return provider->stopped_calls.load() == 1; }));  // the server call was told to stop
}

TEST_F(ActorTest, FiftyAccountsWithFourStalledServersStillSyncTheOtherFortySix) {
    permits_ = contracts::runtime::FairSemaphore::create(4);
    steps_->mail_calls_server = true;
    std::vector<std::shared_ptr<TestProvider>> providers;
    std::vector<SyncActorHandle*> actors;
    for (int i = 1; i <= 50; ++i) {
        auto provider = make_provider(false, i);
        provider->stalled = i <= 4;  // the first four take every permit first
        providers.push_back(provider);
        actors.push_back(&start(provider, i));
        runtime_.settle();
    }
    ASSERT_TRUE(eventually([&] { return steps_->mail_calls >= 4; }));
    // The server calls stall; at the call limit they are stopped and the permits go to the others.
    advance(kProviderCallLimit);
    auto idle = [&] {
        int n = 0;
        for (auto* a : actors)
            if (state(*a) == "idle") ++n;
        return n;
    };
    ASSERT_TRUE(eventually([&] { return idle() == 46; })) << idle();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(state(*actors[i]), "backoff");
        EXPECT_EQ(detail(*actors[i]),
                  contracts::provider_error_message(ProviderError(ProviderError::Network{"The server did not answer in time"})));
        // The stalled call hears its stop on the blocking pool, which may be a moment after the actor moved on.
        EXPECT_TRUE(eventually([&] { return providers[i]->stopped_calls.load() == 1; })) << providers[i]->stopped_calls.load();
    }
}

TEST_F(ActorTest, ARoundOverItsLimitEndsAndFreesItsPermit) {
    permits_ = contracts::runtime::FairSemaphore::create(1);
    steps_->mail_calls_server = true;
    auto stalled = make_provider(false, 1);
    stalled->stalled = true;
    auto& slow = start(stalled, 1);
    ASSERT_TRUE(eventually([&] { return steps_->mail_calls == 1; }));
    auto& other = start(make_provider(false, 2), 2);
    runtime_.settle();
    EXPECT_EQ(state(other), "syncing");
    advance(kRoundLimit);  // both limits have passed: whichever stops the round, the permit is freed
    ASSERT_TRUE(eventually([&] { return state(other) == "idle"; }));
    EXPECT_EQ(state(slow), "backoff");
}

// Offline downloads are background work: one account's long batch holds neither another account's round nor the
// account's own next round, which a wake-up (a change of the user's) asks for.
TEST_F(ActorTest, ALongOfflineBatchHoldsNoRoundPermitAndYieldsToAWake) {
    permits_ = contracts::runtime::FairSemaphore::create(1);
    steps_->on_open = false;
    steps_->held_offline = contracts::LocalId(1);
    auto& downloading = start(make_provider(false, 1), 1);
    ASSERT_TRUE(eventually([&] { return steps_->offline_calls == 1; }));
    EXPECT_EQ(permits_->available(), 1u);

    auto& other = start(make_provider(false, 2), 2);
    ASSERT_TRUE(eventually([&] { return state(other) == "idle"; }));
    EXPECT_EQ(state(downloading), "syncing");
    EXPECT_EQ(steps_->offline_yields, 0);

    const int rounds = steps_->rounds;
    downloading.wake->notify_one();
    ASSERT_TRUE(eventually([&] { return steps_->offline_yields == 1 && steps_->rounds == rounds + 1; }));
    // The next round is a full one, as after any wake-up, and its batch runs again.
    ASSERT_TRUE(eventually([&] { return steps_->offline_calls == 3; }));
    EXPECT_EQ(steps_->mail_calls, 3);
    EXPECT_EQ(state(downloading), "syncing");
}

}  // namespace actor_test
}  // namespace quillpost::sync
