/*
 * Drives a SyncScheduler through its public calls and follows each account from its wake-up
 * through the provider build and connection check to the rounds of its actor, or into the wait
 * after a failure. The store is real, while the provider factory, vault, round steps and clock are
 * controlled by the test. Tests first wait with eventually for a state and only then move the
 * manual clock with advance, because a sleep has to be running before time can pass for it. The
 * factory's build count tells a fresh start from work done on the same provider.
 */
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/sync/scheduler/scheduler.hpp"
#include "quillpost/sync/texts.hpp"
#include "scheduler_support.hpp"
#include "support.hpp"

namespace quillpost::sync {
namespace scheduler_test {

using namespace testing;
using contracts::LocalId;
using contracts::ProviderError;

// The first test expects the username in this record to arrive at the provider's connection check,
// so the two have to change together.
constexpr std::string_view kPasswordRecord = R"({"version":1,"username":"user","password":"secret"})";

// The steps, factory, vault and permits are held by shared pointers that the scheduler gets too,
// so a test can change their behaviour between two wake-ups or look at them while tasks run.
class SchedulerTest : public ::testing::Test {
  protected:
    // Stops each account and waits for it before the scheduler is released, while the runtime that
    // its tasks run on still exists. The coroutine writes to done by reference, so the loop must
    // not leave an iteration before the wait has ended.
    ~SchedulerTest() override {
        for (auto account : accounts_) {
            bool done = false;
            runtime_.spawn([&, account]() -> contracts::runtime::Awaitable<void> {
                (void)co_await scheduler().stop_scheduled_account(account);
                done = true;
            });
            runtime_.run_until([&] { return done; });
        }
        scheduler_.reset();
    }

    // A stored IMAP account whose saved sign-in is in the vault.
    LocalId add_account(std::string_view email = "user@example.org", bool with_sign_in = true) {
        contracts::AccountSettings settings;
        settings.kind = contracts::AccountKind::Imap;
        settings.email = std::string(email);
        settings.display_name = "User";
        auto created = store::create_account(*store_.handle, settings, std::nullopt);
        EXPECT_TRUE(created.has_value());
        const auto id = created->id;
        if (with_sign_in) {
            // The same entry name goes into the account's row and into the vault; the scheduler
            // can find the record only if both agree. Without a sign-in neither is written.
            const auto entry = account_password_entry_name(store_profile_key(*store_.handle), id);
            EXPECT_TRUE(store::set_account_credential_ref(*store_.handle, id, entry).has_value());
            EXPECT_TRUE(vault_->store(entry, kPasswordRecord).has_value());
        }
        // The destructor stops just the accounts in this set, so an account created another way
        // would have to be entered here as well.
        accounts_.insert(id);
        return id;
    }

    // Creates the scheduler on the first call, with the store handle as it is at that moment; a
    // test that swaps the handle has to do so earlier. The status subscription is opened at once,
    // ahead of the first wake-up, so that published() also sees the first status.
    SyncScheduler& scheduler() {
        if (!scheduler_) {
            store::StorageWorker worker(store_.handle, runtime_.pool.get_executor());
            SchedulerEnvironment environment{ActorEnvironment{worker, runtime_.pool.get_executor(),
                                                              runtime_.io.get_executor(), &timers_, steps_,
                                                              round_permits_, RoundLimits{}},
                                             check_permits_};
            scheduler_ = create_sync_scheduler(factory_, environment, ProviderServices{worker, vault_});
            statuses_.emplace(scheduler_->subscribe_statuses());
        }
        return *scheduler_;
    }

    // An ASSERT that fails in here ends only this helper; the test that called it goes on.
    void wake(LocalId account, bool rebuild = false) { ASSERT_TRUE(scheduler().wake_account_sync(account, rebuild)); }

    // Empty both when the account has no entry in the scheduler and when the statuses cannot be
    // read.
    std::optional<SyncStatus> status(LocalId account) {
        auto all = scheduler().scheduled_statuses();
        if (!all) return std::nullopt;
        for (auto& s : *all)
            if (s.account_id == account) return s;
        return std::nullopt;
    }
    // An account without a status gives an empty string, so predicates can compare the state
    // without checking for the entry first.
    std::string state(LocalId account) {
        auto s = status(account);
        return s ? s->state : "";
    }
    std::optional<std::string> detail(LocalId account) {
        auto s = status(account);
        return s ? s->detail : std::nullopt;
    }
    // Null is a valid answer: the scheduler gives out no provider while the account is connecting,
    // needs a sign-in, is in error or has been removed. Only a failed call counts against the
    // test.
    std::shared_ptr<contracts::AccountProvider> provider(LocalId account) {
        auto p = scheduler().scheduled_provider(account);
        EXPECT_TRUE(p.has_value());
        return p ? *p : nullptr;
    }
    // Every status published since the last call.
    std::vector<SyncStatus> published() {
        std::vector<SyncStatus> out;
        for (;;) {
            // Takes what has already arrived and does not wait for more, so callers first wait for
            // the state they are interested in.
            auto next = statuses_->try_recv();
            if (!next) break;
            out.push_back(std::move(*next));
        }
        return out;
    }
    // Reads the status written to the account's row, which is kept apart from the live one that
    // status() gets from the scheduler.
    contracts::AccountStatus stored_status(LocalId account) {
        auto listed = store::read_with(*store_.handle, [&](sqlite3& db) { return store::read_listed_account(db, account); });
        EXPECT_TRUE(listed.has_value());
        return listed ? listed->status : contracts::AccountStatus{};
    }

    // The ten seconds are not taken from clock_, so waiting here never brings a scheduled retry
    // closer; only advance does that.
    bool eventually(auto pred) { return runtime_.run_until(pred, std::chrono::seconds(10)); }
    // Settling afterwards lets the work that the new time made due run, so a check that nothing
    // was built means something directly after the call.
    void advance(std::chrono::nanoseconds by) {
        timers_.advance(by);
        runtime_.settle();
    }
    // The account task has reached its wait (no actor runs, so it is the only sleeper).
    bool task_sleeping() {
        // Call this before advance: a sleep that begins after the clock has moved counts from the
        // new time and would end too late for the test's numbers.
        return eventually([&] { return timers_.sleeping() > 0; });
    }
    bool idle(LocalId account) {
        return eventually([&] { return state(account) == "idle"; });
    }

    // The order matters: timers_ refers to clock_, and the scheduler is declared after all it is
    // built from, so it is destroyed before them.
    TestStore store_;
    contracts::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
    contracts::runtime::ManualTimers timers_{clock_};
    std::shared_ptr<ScriptedSteps> steps_ = std::make_shared<ScriptedSteps>();
    // The tests of a fifth check and of fifty accounts count on four permits here and four below.
    // With two semaphores, a stalled connection check takes no permit away from the rounds.
    std::shared_ptr<contracts::runtime::FairSemaphore> round_permits_ = contracts::runtime::FairSemaphore::create(4);
    std::shared_ptr<contracts::runtime::FairSemaphore> check_permits_ = contracts::runtime::FairSemaphore::create(4);
    std::shared_ptr<LockableVault> vault_ = std::make_shared<LockableVault>();
    std::shared_ptr<FakeFactory> factory_ = std::make_shared<FakeFactory>();
    std::set<LocalId> accounts_;
    Runtime runtime_{8};
    std::unique_ptr<SyncScheduler> scheduler_;
    std::optional<contracts::runtime::BroadcastReceiver<SyncStatus>> statuses_;
};

TEST_F(SchedulerTest, AWakeUpConnectsTheAccountRecordsItsServerAndRunsItsActor) {
    const auto account = add_account();
    // The account is already stored, yet the scheduler has no status for it: an entry appears with
    // the wake-up, not with the row.
    EXPECT_EQ(scheduler().scheduled_statuses().value(), std::vector<SyncStatus>{});
    wake(account);
    EXPECT_EQ(state(account), "connecting");  // from the moment the entry exists
    EXPECT_EQ(provider(account), nullptr);
    ASSERT_TRUE(idle(account));
    auto built = factory_->latest(account);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(provider(account), built);
    {
        std::lock_guard lock(built->seen_mutex);
        EXPECT_EQ(built->checked_username, "user");  // the saved sign-in reached the check
    }
    EXPECT_EQ(stored_status(account), contracts::AccountStatus{contracts::AccountConnected{}});
    // The capabilities and the identity come from the options FakeFactory gives its provider;
    // finding them in the row shows that connecting recorded them.
    auto listed = store::read_with(*store_.handle, [&](sqlite3& db) { return store::read_listed_account(db, account); });
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->capabilities.mail);
    ASSERT_EQ(listed->identities.size(), 1u);
    EXPECT_EQ(listed->identities[0].email, "user@example.org");
    std::vector<std::string> states;
    // Only the first and last states are fixed; how many come in between is left open.
    for (auto& s : published()) states.push_back(s.state);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), "connecting");
    EXPECT_EQ(states.back(), "idle");
}

TEST_F(SchedulerTest, AWakeWhileIdleGoesToTheActorAndARebuildStartsOver) {
    // With push on, the number of open streams shows from outside when the old actor has gone.
    factory_->push = true;
    const auto account = add_account();
    wake(account);
    ASSERT_TRUE(idle(account));
    const int rounds = steps_->rounds;
    wake(account);
    // One more round on the same provider: the wake-up went to the running actor, so the build
    // count stays at 1.
    ASSERT_TRUE(eventually([&] { return steps_->rounds == rounds + 1 && state(account) == "idle"; }));
    EXPECT_EQ(factory_->builds(account), 1);

    auto first = factory_->latest(account);
    wake(account, /*rebuild=*/true);
    ASSERT_TRUE(eventually([&] { return factory_->builds(account) == 2 && state(account) == "idle"; }));
    EXPECT_NE(provider(account), first);
    EXPECT_TRUE(eventually([&] { return first->feed->streams() == 0; }));  // the old actor is gone with its push
}

// A wake-up that comes as the actor's status changes (a flag set as the round that could not take it ends) still
// reaches the actor, whose round ends into the next one; dropped, it left the change to the actor's wait.
TEST_F(SchedulerTest, AWakeThatComesWithAChangeOfTheActorsStatusStillReachesTheActor) {
    const auto account = add_account();
    wake(account);
    ASSERT_TRUE(idle(account));
    // Keeps the next round in its mail phase, so that the wake-up below meets a round that is
    // still running.
    steps_->hold_mail = true;
    wake(account);
    ASSERT_TRUE(eventually([&] { return steps_->held_status.has_value(); }));
    const int rounds = steps_->rounds;
    // Both between two turns of the loop: the relay finds the status changed and the wake-up notified at once.
    steps_->held_status->set_detail(texts::kCheckingTasks);
    wake(account);
    // Lets the relay deal with both events while the round is still held; released earlier, the
    // round could end before the wake-up was seen.
    runtime_.settle();
    // Cleared before the release, so that the following round is not held as well.
    steps_->hold_mail = false;
    steps_->mail_release.notify_one();
    ASSERT_TRUE(eventually([&] { return steps_->rounds == rounds + 1 && state(account) == "idle"; }));
    runtime_.settle();
    // Compared again after settling: the wake-up leads to one further round, not to two.
    EXPECT_EQ(steps_->rounds, rounds + 1);
}

TEST_F(SchedulerTest, ASignInRefusalWaitsForAWakeUpThenStartsOver) {
    const auto account = add_account();
    // Called for each build, so each new provider fails its first check until prepare is cleared.
    // It runs with the factory's mutex held and must therefore not call builds() or latest().
    factory_->prepare = [](LocalId, TestProvider& p) {
        p.fail_next("check_connection", ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));
    };
    wake(account);
    ASSERT_TRUE(eventually([&] { return state(account) == "auth_required"; }));
    EXPECT_EQ(detail(account), "Sign in required");
    EXPECT_EQ(stored_status(account), contracts::AccountStatus{contracts::AccountAuthRequired{}});
    EXPECT_EQ(provider(account), nullptr);
    // An hour without a second build shows that no timer retries a refused sign-in; only the
    // wake-up below does.
    advance(std::chrono::hours(1));
    EXPECT_EQ(factory_->builds(account), 1);
    factory_->prepare = nullptr;
    wake(account);
    ASSERT_TRUE(idle(account));
    EXPECT_EQ(factory_->builds(account), 2);
}

TEST_F(SchedulerTest, ANetworkFailureBacksOffByTheScheduleAndOnlyARebuildCutsItShort) {
    const auto account = add_account();
    factory_->prepare = [](LocalId, TestProvider& p) {
        p.fail_next("check_connection", ProviderError(ProviderError::Network{"refused"}));
    };
    wake(account);
    ASSERT_TRUE(eventually([&] { return state(account) == "backoff"; }));
    ASSERT_TRUE(task_sleeping());
    EXPECT_EQ(stored_status(account), contracts::AccountStatus{contracts::AccountOffline{}});
    wake(account);  // an ordinary wake-up does not shorten the wait
    // Four of the five seconds pass without a second build, although an ordinary wake-up has come
    // in. The fifth second brings it.
    advance(std::chrono::seconds(4));
    EXPECT_EQ(factory_->builds(account), 1);
    advance(std::chrono::seconds(1));  // the first network retry waits 5 s
    // The build count is part of the condition because "backoff" alone is already true from the
    // first failure.
    ASSERT_TRUE(eventually([&] { return factory_->builds(account) == 2 && state(account) == "backoff"; }));
    ASSERT_TRUE(task_sleeping());
    advance(std::chrono::seconds(5));
    EXPECT_EQ(factory_->builds(account), 2);  // the second waits 15 s
    // Only 5 of the 15 seconds are over, so the third build can come only from the rebuild.
    wake(account, /*rebuild=*/true);
    ASSERT_TRUE(eventually([&] { return factory_->builds(account) == 3 && state(account) == "backoff"; }));
    ASSERT_TRUE(task_sleeping());
    factory_->prepare = nullptr;
    // The length of the third wait is not pinned down; sixty seconds are enough to get past it.
    advance(std::chrono::seconds(60));
    ASSERT_TRUE(eventually([&] { return factory_->builds(account) == 4 && state(account) == "idle"; }));
}

TEST_F(SchedulerTest, ThrottlingWaitsTheServersTimeEvenAgainstARebuild) {
    const auto account = add_account();
    factory_->prepare = [](LocalId, TestProvider& p) {
        p.fail_next("check_connection", ProviderError(ProviderError::Throttled{.retry_after = std::chrono::seconds(30)}));
    };
    wake(account);
    ASSERT_TRUE(eventually([&] { return state(account) == "backoff"; }));
    ASSERT_TRUE(task_sleeping());
    factory_->prepare = nullptr;
    // Unlike after a network failure, the rebuild does not end this wait: 29 seconds later there
    // is still one build, and the second comes at 30.
    wake(account, /*rebuild=*/true);
    advance(std::chrono::seconds(29));
    EXPECT_EQ(factory_->builds(account), 1);
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(idle(account));
    EXPECT_EQ(factory_->builds(account), 2);
}

TEST_F(SchedulerTest, AProviderThatCannotBeBuiltWaitsSixtyThenThreeHundredSeconds) {
    const auto account = add_account();
    // The factory counts a build before it refuses it, so builds() gives the number of attempts
    // here.
    factory_->refuse = provider_not_implemented();
    wake(account);
    ASSERT_TRUE(eventually([&] { return state(account) == "error"; }));
    ASSERT_TRUE(task_sleeping());
    EXPECT_EQ(detail(account), "Not supported: This account provider is not implemented yet");
    EXPECT_EQ(stored_status(account),
              contracts::AccountStatus{contracts::AccountError{"Not supported: This account provider is not implemented yet"}});
    advance(std::chrono::seconds(59));
    EXPECT_EQ(factory_->builds(account), 1);
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return factory_->builds(account) == 2 && state(account) == "error"; }));
    ASSERT_TRUE(task_sleeping());
    // The second wait is 300 seconds: nothing at 299, even with a wake-up then, and the third
    // attempt one second later.
    advance(std::chrono::seconds(299));
    EXPECT_EQ(factory_->builds(account), 2);
    wake(account);  // not a rebuild: the wait goes on
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return factory_->builds(account) == 3; }));
}

// The store on a small file system whose last byte is taken, as a full disk: the account says so, and once space is
// freed the next wake-up tries again at once rather than after the failure's minute.
TEST_F(SchedulerTest, AFullDiskIsSaidAndTriedAgainOnTheNextWakeUp) {
    FullDiskStore disk(store_.dir.path());
    if (!disk.handle) GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    // Swapped in before add_account and before the scheduler is created, as both take their handle
    // from store_.
    store_.handle = disk.handle;
    // Added while there is still space, since creating the account writes to the store.
    const auto account = add_account();
    disk.fill();

    wake(account);
    ASSERT_TRUE(eventually([&] { return state(account) == "error"; }));
    ASSERT_TRUE(task_sleeping());
    // Code 13 is SQLite's SQLITE_FULL.
    EXPECT_EQ(detail(account), "The disk is full. Free space before retrying synchronization (SQLite code 13).");
    EXPECT_EQ(factory_->builds(account), 1);

    disk.free_space();
    // The manual clock has not moved since the failure, so reaching idle shows that the wake-up
    // itself ended the wait.
    wake(account);
    ASSERT_TRUE(idle(account));
    EXPECT_EQ(factory_->builds(account), 2);
}

TEST_F(SchedulerTest, AnAccountWithoutASavedSignInNeedsOne) {
    const auto account = add_account("user@example.org", /*with_sign_in=*/false);
    wake(account);
    ASSERT_TRUE(eventually([&] { return state(account) == "auth_required"; }));
    EXPECT_EQ(detail(account), "Sign in required");
    // The provider was built, but its server was never asked: the missing sign-in is noticed
    // before the check.
    EXPECT_EQ(factory_->latest(account)->call_count("check_connection"), 0u);
}

TEST_F(SchedulerTest, ALockedVaultIsAnnouncedAfterTenSecondsAndTheSameReadGoesOn) {
    const auto account = add_account();
    vault_->set_locked(true);
    wake(account);
    // The vault counts a load before it starts waiting, so a count of 1 means the read has begun
    // and is being held.
    ASSERT_TRUE(eventually([&] { return vault_->loads() == 1; }));
    // Gives the ten-second timer time to start before the clock is moved.
    runtime_.settle();
    (void)published();
    advance(std::chrono::seconds(10));
    ASSERT_TRUE(eventually([&] { return detail(account).has_value(); }));
    EXPECT_EQ(state(account), "connecting");
    EXPECT_EQ(detail(account), std::string(texts::kWaitingForCredentials));
    vault_->set_locked(false);
    ASSERT_TRUE(idle(account));
    EXPECT_EQ(vault_->loads(), 1);  // not restarted
    // Earlier statuses were drained before the clock moved, so the notice comes first. Once the
    // vault opens, the detail is cleared while the account is still connecting, and further
    // statuses follow.
    auto seen = published();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].detail, std::string(texts::kWaitingForCredentials));
    EXPECT_EQ(seen[1].state, "connecting");
    EXPECT_EQ(seen[1].detail, std::nullopt);
}

TEST_F(SchedulerTest, AFifthConnectionCheckWaitsForOneOfTheFirstFour) {
    std::vector<LocalId> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(add_account());
    factory_->prepare = [](LocalId, TestProvider& p) { p.check_stalled = true; };
    for (auto id : ids) wake(id);
    // Accounts whose provider has not been built yet add nothing to the sum.
    auto checks = [&] {
        std::size_t n = 0;
        for (auto id : ids)
            if (auto p = factory_->latest(id)) n += static_cast<std::size_t>(p->checks.load());
        return n;
    };
    ASSERT_TRUE(eventually([&] { return checks() == 4; }));
    runtime_.settle();
    // Still four after settling, with no permit left: the fifth account is waiting for a permit
    // and has not merely been slow to start.
    EXPECT_EQ(checks(), 4u);
    EXPECT_EQ(check_permits_->available(), 0u);
    // This reaches only providers built from now on. A fifth one that already exists stays
    // stalled, so the test asks only that its check begins.
    factory_->prepare = nullptr;
    advance(kProviderCallLimit);  // the stalled checks time out and give their permits back
    ASSERT_TRUE(eventually([&] { return checks() >= 5; }));
}

TEST_F(SchedulerTest, AnActorInErrorIsRebuiltOnAWakeUp) {
    const auto account = add_account();
    steps_->mail = std::unexpected(SyncError(ProviderError(ProviderError::Protocol{"bad answer"})));
    wake(account);
    ASSERT_TRUE(eventually([&] { return state(account) == "error"; }));
    EXPECT_EQ(provider(account), nullptr);
    steps_->mail = {};
    // An ordinary wake-up is enough here, without the rebuild flag: the actor has ended in error,
    // so the account starts over with a second provider.
    wake(account);
    ASSERT_TRUE(eventually([&] { return factory_->builds(account) == 2 && state(account) == "idle"; }));
}

TEST_F(SchedulerTest, RemovingAnAccountStopsItsTaskAndActorAndAWakeStartsAfresh) {
    factory_->push = true;
    const auto account = add_account();
    wake(account);
    ASSERT_TRUE(idle(account));
    auto first = factory_->latest(account);
    // Waits for the stream to open first; otherwise the later count of zero could mean that it had
    // never been opened.
    ASSERT_TRUE(eventually([&] { return first->feed->streams() == 1; }));
    ASSERT_TRUE(scheduler().remove_scheduled_account(account));
    // The entry is gone as soon as the call returns, whereas the actor's end, seen by its closed
    // stream, has to be waited for.
    EXPECT_EQ(status(account), std::nullopt);
    EXPECT_EQ(provider(account), nullptr);
    EXPECT_TRUE(eventually([&] { return first->feed->streams() == 0; }));
    const int rounds = steps_->rounds;
    // Five minutes without another round show that no timer of the removed account is still at
    // work.
    advance(std::chrono::minutes(5));
    EXPECT_EQ(steps_->rounds, rounds);
    ASSERT_TRUE(scheduler().remove_scheduled_account(account));  // absent: still fine

    wake(account);
    EXPECT_EQ(state(account), "connecting");
    ASSERT_TRUE(idle(account));
    EXPECT_EQ(factory_->builds(account), 2);
}

TEST_F(SchedulerTest, StoppingAnAccountCompletesOnlyAfterItsActorHasEnded) {
    const auto account = add_account();
    wake(account);
    ASSERT_TRUE(idle(account));
    auto first = factory_->latest(account);
    // Watched through a weak pointer, and the test's own reference is dropped, so that the count
    // below covers only the factory and whatever the sync still holds.
    std::weak_ptr<TestProvider> watched = first;
    first.reset();
    bool stopped = false;
    runtime_.spawn([&]() -> contracts::runtime::Awaitable<void> {
        EXPECT_TRUE(co_await scheduler().stop_scheduled_account(account));
        stopped = true;
    });
    ASSERT_TRUE(eventually([&] { return stopped; }));
    runtime_.settle();
    // Nothing of the account's sync holds its provider any more (the factory's own reference aside).
    EXPECT_EQ(watched.use_count(), 1);
    EXPECT_EQ(status(account), std::nullopt);
}

TEST_F(SchedulerTest, StoppingEveryAccountEndsEachTaskAndActorAndRefusesLaterWakeUps) {
    const auto first_account = add_account("one@example.org");
    const auto second_account = add_account("two@example.org");
    wake(first_account);
    wake(second_account);
    ASSERT_TRUE(idle(first_account));
    ASSERT_TRUE(idle(second_account));
    // Kept weak from the start, so that the test adds nothing to the use counts checked after the
    // stop.
    std::weak_ptr<TestProvider> first = factory_->latest(first_account);
    std::weak_ptr<TestProvider> second = factory_->latest(second_account);
    bool stopped = false;
    runtime_.spawn([&]() -> contracts::runtime::Awaitable<void> {
        co_await scheduler().stop_all_scheduled_accounts();
        stopped = true;
    });
    ASSERT_TRUE(eventually([&] { return stopped; }));
    runtime_.settle();
    // Nothing of either account's sync holds its provider any more (the factory's own reference aside).
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(second.use_count(), 1);
    EXPECT_EQ(status(first_account), std::nullopt);
    EXPECT_EQ(status(second_account), std::nullopt);
    // The program is ending: a wake-up after the stop starts nothing.
    EXPECT_FALSE(scheduler().wake_account_sync(first_account, false));
    runtime_.settle();
    EXPECT_EQ(status(first_account), std::nullopt);
    // The refused wake-up built nothing: the only build is the one from before the stop.
    EXPECT_EQ(factory_->builds(first_account), 1);
}

TEST_F(SchedulerTest, FiftyAccountsWithFourStalledServersStillSyncTheOtherFortySix) {
    // Makes the mail phase call the provider, so that a stalled provider holds its round, and the
    // round's permit, until the call times out.
    steps_->mail_calls_server = true;
    std::vector<LocalId> ids;
    for (int i = 0; i < 50; ++i) ids.push_back(add_account());
    std::set<LocalId> stalled(ids.begin(), ids.begin() + 4);
    factory_->prepare = [&](LocalId id, TestProvider& p) { p.stalled = stalled.contains(id); };
    for (int i = 0; i < 4; ++i) wake(ids[i]);
    // The four must be inside their server calls before the others wake; otherwise some of the
    // others could take permits first and finish early.
    ASSERT_TRUE(eventually([&] { return steps_->mail_calls >= 4; }));
    for (int i = 4; i < 50; ++i) wake(ids[i]);
    // Every other account connects and its actor queues for a round permit behind the stalled four.
    ASSERT_TRUE(eventually([&] {
        for (int i = 4; i < 50; ++i)
            if (state(ids[i]) != "syncing") return false;
        return true;
    }));
    EXPECT_EQ(round_permits_->available(), 0u);
    // The stalled calls reach their limit and give the four permits back; the 46 waiting rounds
    // then pass through them without any more time on the clock.
    advance(kProviderCallLimit);
    auto idle_count = [&] {
        int n = 0;
        for (auto id : ids)
            if (state(id) == "idle") ++n;
        return n;
    };
    ASSERT_TRUE(eventually([&] { return idle_count() == 46; })) << idle_count();
    // The stalled four end in backoff and not in idle, which accounts for all fifty: 46 idle and 4
    // waiting to retry.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(eventually([&] { return state(ids[i]) == "backoff"; })) << i;
}

}  // namespace scheduler_test
}  // namespace quillpost::sync
