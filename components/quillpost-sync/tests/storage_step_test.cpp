/*
 * Runs steps against a real store through a StorageWorker and checks what comes back: the step's
 * value, its error, or the session it was lent. The fixture owns store, runtime and worker, and
 * its await turns the runtime until the step ends. Two plain tests at the end need no fixture: one
 * for the status publisher, one for the permit pools.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/store/writer_queue.hpp"
#include "quillpost/sync/permits.hpp"
#include "quillpost/sync/status_publisher.hpp"
#include "storage_step.hpp"
#include "quillpost/sync/texts.hpp"
#include "support.hpp"

namespace quillpost::sync {
namespace storage_step_test {

using namespace testing;

// Stands in for the outbound session: counts the live sessions so a test sees when one is dropped.
struct CountedSession {
    explicit CountedSession(std::atomic<int>& live) : live_(&live) { ++*live_; }
    // The source is left with null, so a session moved several times is still counted once and
    // uncounted once.
    CountedSession(CountedSession&& other) noexcept : live_(std::exchange(other.live_, nullptr)) {}
    CountedSession& operator=(CountedSession&&) = delete;
    ~CountedSession() {
        if (live_) --*live_;
    }
    std::atomic<int>* live_;
};

class StorageStepTest : public ::testing::Test {
  protected:
    template <class T>
    T await(rt::Awaitable<T> awaitable) { return await_on(runtime_, std::move(awaitable)); }

    // Order matters: worker_ is built from the other two members, so it has to be declared after
    // them, and it is destroyed before them.
    TestStore store_;
    Runtime runtime_;
    store::StorageWorker worker_{store_.handle, runtime_.pool.get_executor()};
};

TEST_F(StorageStepTest, StepsRunAsBackgroundWritesAndRestoreTheThreadsClass) {
    auto flags = await(run_storage_step(worker_, [](store::Store&) -> SyncResult<std::pair<bool, bool>> {
        const bool inside = store::background_writes();
        bool nested_restored = false;
        // The inner call ends while the outer step still runs. If it reset the flag instead of
        // restoring it, the second value would be false.
        store::with_background_writes([] {});  // a thread already at 1 stays at 1
        nested_restored = store::background_writes();
        return std::pair{inside, nested_restored};
    }));
    ASSERT_TRUE(flags);
    EXPECT_TRUE(flags->first);
    EXPECT_TRUE(flags->second);
    // The pool's threads are foreground again afterwards, also after a crash.
    (void)await(run_storage_step(worker_, [](store::Store&) -> SyncResult<int> { throw std::runtime_error("x"); }));
    // A flag left set would show only when the plain job lands on the thread that kept it, hence
    // the repeated rounds.
    for (int i = 0; i < 8; ++i) {
        auto after = await(run_storage_step(worker_, [](store::Store&) -> SyncResult<bool> { return true; }));
        auto fg = await(worker_.run([](store::Store&) { return store::background_writes(); }));
        ASSERT_TRUE(fg);
        EXPECT_FALSE(*fg);
    }
}

TEST_F(StorageStepTest, ACrashIsWorkerStoppedAndAStoreErrorPassesUnchanged) {
    // The exception must not escape through await; it has to arrive as an error value.
    auto crashed = await(run_storage_step(worker_, [](store::Store&) -> SyncResult<int> { throw std::runtime_error("x"); }));
    ASSERT_FALSE(crashed);
    EXPECT_TRUE(crashed.error().get<SyncError::WorkerStopped>());
    EXPECT_EQ(sync_store_error_text(crashed.error()), "Sync worker stopped");
    auto refused = await(run_storage_step(
        worker_, [](store::Store&) -> SyncResult<int> { return std::unexpected(store::StoreError(store::store_error::Busy{})); }));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_store(store::StoreErrorKind::Busy));
}

TEST_F(StorageStepTest, TheSessionComesBackOnSuccessAndIsDroppedOnFailure) {
    std::atomic<int> live{0};
    // The result is a pair of the session and the step's value. The count of 1 shows that the
    // moved-from shells no longer count.
    auto kept = await(run_session_step(worker_, CountedSession(live),
                                       [](store::Store&, CountedSession&) -> SyncResult<int> { return 5; }));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->second, 5);
    EXPECT_EQ(live.load(), 1);
    // Taking the session out leaves a null shell in `kept`, which outlives the next step; the
    // count can then reach 0 only if the failed step drops the session.
    auto session = std::move(kept->first);
    auto failed = await(run_session_step(worker_, std::move(session), [](store::Store&, CountedSession&) -> SyncResult<void> {
        return std::unexpected(store::StoreError::invalid("Bad"));
    }));
    ASSERT_FALSE(failed);
    EXPECT_EQ(live.load(), 0);
    // A fresh session raises the count from 0 to 1, and the throw must bring it back to 0.
    auto crashed = await(run_session_step(worker_, CountedSession(live), [](store::Store&, CountedSession&) -> SyncResult<void> {
        throw std::runtime_error("x");
    }));
    ASSERT_FALSE(crashed);
    EXPECT_TRUE(crashed.error().get<SyncError::WorkerStopped>());
    EXPECT_EQ(live.load(), 0);
}

TEST(StatusPublisher, EachOperationChangesOnlyItsFields) {
    StatusSender sender(plain_status(contracts::LocalId(3), texts::kStateSyncing));
    auto receiver = sender.subscribe();
    StatusPublisher publisher(sender);
    publisher.set_transfer({10, 2.5});
    publisher.set_sync_warnings(std::nullopt, contracts::UserText::verbatim("Calendar: x"), std::nullopt);
    // 3 of 12 folders gives the progress 3 / 12 = 0.25.
    publisher.report_mail_progress({MailSyncProgress::FoldersChecked{std::nullopt, 3, 12}});
    auto status = publisher.current();
    EXPECT_EQ(status.detail, "Mail folders checked: 3 of 12");
    EXPECT_EQ(status.progress, 0.25);
    // A new state replaces the detail and clears the progress, but warnings and transfer stay as
    // they were.
    publisher.set_sync_state(texts::kStateSyncing, texts::kCheckingContacts);
    status = publisher.current();
    EXPECT_EQ(status.progress, std::nullopt);
    EXPECT_EQ(status.warnings, std::vector<std::string>{"Calendar: x"});
    EXPECT_EQ(status.transfer, (TransferStatus{10, 2.5}));
    // With all three warnings empty the field becomes nullopt, not an empty list, which is why the
    // JSON has no such key.
    publisher.set_sync_warnings(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(publisher.current().warnings, std::nullopt);
    EXPECT_EQ(sync_status_json(publisher.current()).find("warnings"), std::string::npos);
    // Five publishing calls were made since subscribing, and reading current() between them adds
    // nothing.
    EXPECT_EQ(receiver.version(), 5u);
}

TEST(SyncPermits, TwoIndependentProcessWidePoolsOfFour) {
    // Equal pointers show that repeated calls share one pool. The counts of 4 below hold only
    // while nothing else in the process has a permit.
    ASSERT_EQ(sync_round_permits().get(), sync_round_permits().get());
    EXPECT_NE(sync_round_permits().get(), connection_check_permits().get());
    EXPECT_EQ(sync_round_permits()->available(), 4u);
    EXPECT_EQ(connection_check_permits()->available(), 4u);
}

}  // namespace storage_step_test
}  // namespace quillpost::sync
