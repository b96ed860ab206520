/*
 * Checks that lock_account_outbound gives each account one holder at a time: a second attempt is
 * answered Busy, whether it comes from the same thread, another thread or a forked process, while
 * other accounts stay free. The tests take a guard on the fixture's store and then probe with a
 * further attempt. The lock lasts as long as the guard object, so scopes, moves and exceptions
 * decide when it ends. The lock file in the data folder outlives the guard and keeps its contents.
 */
#include "quillpost/store/accounts/outbound_lock.hpp"

#include <fstream>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "account_fixture.hpp"

namespace quillpost::store::testing {
namespace outbound_lock_test {

using contracts::LocalId;

class OutboundLockTest : public AccountFixture {
  protected:
    // The deleter does nothing because the fixture owns the store; an ordinary shared_ptr would
    // delete it with its last copy.
    std::shared_ptr<Store> handle() { return std::shared_ptr<Store>(&store(), [](Store*) {}); }
    StoreErrorKind second_attempt(LocalId account) {
        // A lock granted here is dropped again on return, since the guard is local, so a probe
        // leaves nothing held.
        auto second = lock_account_outbound(handle(), account);
        return second ? StoreErrorKind::Sql : second.error().kind();  // Sql stands for "it was granted"
    }
};

TEST_F(OutboundLockTest, SecondHolderInTheProcessIsBusyUntilTheFirstIsDropped) {
    const LocalId account(7);
    {
        auto first = lock_account_outbound(handle(), account);
        ASSERT_TRUE(first) << to_string(first.error());
        EXPECT_EQ(first->account_id(), account);
        EXPECT_FALSE(first->active_operation());
        EXPECT_EQ(second_attempt(account), StoreErrorKind::Busy);
        StoreErrorKind from_thread = StoreErrorKind::Sql;
        // join() completes the write to from_thread before it is read below, so a plain variable
        // is enough.
        std::thread([&] { from_thread = second_attempt(account); }).join();
        EXPECT_EQ(from_thread, StoreErrorKind::Busy);
        // Other accounts are independent.
        EXPECT_TRUE(lock_account_outbound(handle(), LocalId(8)));
        // Moving the guard keeps the lock.
        OutboundGuard moved = std::move(*first);
        EXPECT_EQ(second_attempt(account), StoreErrorKind::Busy);
    }
    // The file stays after release, so its existence does not mean that the lock is held: the next
    // line locks the same account again.
    EXPECT_TRUE(std::filesystem::exists(dir() / "outbound-7.lock"));
    EXPECT_TRUE(lock_account_outbound(handle(), account));
}

TEST_F(OutboundLockTest, AnotherProcessIsBusyWhileTheLockIsHeld) {
    const LocalId account(3);
    auto guard = lock_account_outbound(handle(), account);
    ASSERT_TRUE(guard);
    const auto probe = [&] {
        // The child inherits a copy of the parent's guard. _exit ends it without running
        // destructors or the rest of the test, so only the exit code comes back: 0 for granted, 1
        // for Busy, 2 for another error.
        const pid_t child = ::fork();
        if (child == 0) {
            // The child opens its own descriptor on the same file, as a second program on the data folder would.
            auto attempt = lock_account_outbound(handle(), account);
            ::_exit(attempt ? 0 : (attempt.error().kind() == StoreErrorKind::Busy ? 1 : 2));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child ended by a signal gives -1, which none of its own exit codes can be mistaken
        // for.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(probe(), 1);
    guard = std::unexpected(StoreError(store_error::NotFound{}));  // drops the guard
    EXPECT_EQ(probe(), 0);
}

TEST_F(OutboundLockTest, AHolderThatFailsReleasesTheLock) {
    const LocalId account(5);
    // Unwinding destroys the guard before EXPECT_THROW catches the exception, so the lock is
    // already free for the attempt after it.
    EXPECT_THROW(
        {
            auto guard = lock_account_outbound(handle(), account);
            ASSERT_TRUE(guard);
            throw std::runtime_error("replay failed");
        },
        std::runtime_error);
    EXPECT_TRUE(lock_account_outbound(handle(), account));
}

TEST_F(OutboundLockTest, ExistingFileIsNeitherTruncatedNorInTheWay) {
    {
        std::ofstream(dir() / "outbound-9.lock") << "left by an earlier run";
    }
    auto guard = lock_account_outbound(handle(), LocalId(9));
    ASSERT_TRUE(guard);
    // The text written above is 22 bytes long; opening the file with truncation would leave 0.
    EXPECT_EQ(std::filesystem::file_size(dir() / "outbound-9.lock"), 22u);
}

TEST_F(OutboundLockTest, UnopenableFolderIsIo) {
    std::filesystem::remove_all(dir() / "gone");
    auto result = [&] {
        auto opened = Store::open_pools(dir(), std::make_shared<WriterQueue>());
        // EXPECT rather than ASSERT, because a fatal assertion returns void and this lambda
        // returns a value.
        EXPECT_TRUE(opened);
        // A lock file that is a folder cannot be opened for writing.
        std::filesystem::create_directory(dir() / "outbound-4.lock");
        return lock_account_outbound(*opened, LocalId(4));
    }();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), StoreErrorKind::Io);
}

}  // namespace outbound_lock_test
}  // namespace quillpost::store::testing
