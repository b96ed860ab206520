/*
 * Exercises staging of content in the cache: a reservation stores the blob, holds one reference to
 * it, writes a staging row and keeps the staging lock until it is released or destroyed. The tests
 * cover the budget decision, the cleanup when a step fails and the hand-over of the reference to a
 * caller's row. The last two put the lock between threads and between processes, where staging
 * waits for the holder and reclaiming gives up at once. Results are read back through row counts,
 * summed reference counts and a try-lock on the lock file.
 */
#include "content_cache/cache_reservation.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cache_support.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/content_cache/body_cache.hpp"
#include "quillpost/store/content_cache/cache_policy.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace cache_reservation_test {

using namespace std::chrono_literals;
using contracts::LocalId;

class CacheReservationTest : public ContentCacheFixture {};

// The inner block ends the reservation's life, so the checks after it see what the destructor
// undid without a call to release().
TEST_F(CacheReservationTest, StagedContentHoldsOneReferenceUntilReleased) {
    {
        auto reservation = reserve_cache_staging(store(), bytes_of("body bytes"));
        ASSERT_TRUE(reservation) << to_string(reservation.error());
        EXPECT_EQ(reservation->id().size(), 32u);
        EXPECT_EQ(staged_rows(), 1);
        EXPECT_EQ(references(), 1);
        EXPECT_TRUE(std::filesystem::exists(blob_file_path(store(), reservation->address())));
        EXPECT_FALSE(staging_lock_free());
    }
    EXPECT_EQ(staged_rows(), 0);
    EXPECT_EQ(references(), 0);
    EXPECT_TRUE(staging_lock_free());
}

TEST_F(CacheReservationTest, AdmissionUnderTheBudget) {
    // A row in mobile_cache_blobs means the content is already counted, so tracked is admitted at
    // any size in the table, while fresh has to fit in what is left.
    const auto tracked = contracts::Fingerprint::of(std::string_view("tracked"));
    run("INSERT INTO blobs(hash,size,stored_size,refcount,created_at) VALUES(?1,50,50,1,0)", {tracked});
    run("INSERT INTO mobile_cache_blobs(hash) VALUES(?1)", {tracked});
    const auto fresh = contracts::Fingerprint::of(std::string_view("fresh"));
    struct Case {
        std::optional<std::int64_t> desktop, mobile;
        std::int64_t used;
        const contracts::Fingerprint* address;
        std::uint64_t size;
        std::optional<bool> counted;  // none: CacheLimit
        std::uint64_t limit = 0;
    };
    // With 60 of 100 used, 40 more bytes land exactly on the budget and pass, while 41 would make
    // 101 and fail. At 150 used the budget is already exceeded, yet a size of 0 passes because it
    // adds nothing. In the last row the mobile budget of 100 decides although the desktop one is
    // 1000. Without a policy the content is admitted but not counted.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, 60, &fresh, 1'000'000, false},
        {100, std::nullopt, 60, &fresh, 40, true},
        {100, std::nullopt, 60, &fresh, 41, std::nullopt, 100},
        {100, std::nullopt, 60, &tracked, 1'000'000, true},
        {100, std::nullopt, 150, &fresh, 1, std::nullopt, 100},
        {100, std::nullopt, 150, &fresh, 0, true},
        {1000, 100, 60, &fresh, 41, std::nullopt, 100},
    };
    for (const auto& c : cases) {
        run("DELETE FROM desktop_content_policy");
        run("DELETE FROM mobile_device_policy");
        if (c.desktop) set_desktop_budget(*c.desktop);
        if (c.mobile) run("INSERT INTO mobile_device_policy VALUES(1,?1)", {*c.mobile});
        run("UPDATE content_usage SET bytes=?1", {c.used});
        auto admitted = check_cache_admission(db(), *c.address, c.size);
        SCOPED_TRACE(c.size);
        if (c.counted) {
            ASSERT_TRUE(admitted) << to_string(admitted.error());
            EXPECT_EQ(*admitted, *c.counted);
        } else {
            ASSERT_FALSE(admitted);
            ASSERT_EQ(admitted.error().kind(), StoreErrorKind::CacheLimit);
            // The error carries the whole budget in force, 100, not the 40 bytes still free.
            EXPECT_EQ(admitted.error().get<store_error::CacheLimit>()->limit, c.limit);
        }
    }
}

// Each staging step fails in turn; nothing stays staged, referenced, counted or locked.
TEST_F(CacheReservationTest, EveryFailingStepReleasesTheReservation) {
    struct Step {
        const char* name;
        std::function<void()> arrange;
        StoreErrorKind kind;
    };
    // The ten bytes staged below exceed the budget of 4. A directory in place of the lock file, or
    // a regular file in place of the blobs folder, makes the file access fail. The counting step
    // needs a budget first, because without one content is not counted and its trigger would not
    // fire.
    const std::vector<Step> steps = {
        {"lock file", [&] { std::filesystem::create_directory(dir() / kContentStagingLockName); }, StoreErrorKind::Io},
        {"budget", [&] { set_desktop_budget(4); }, StoreErrorKind::CacheLimit},
        {"blob row", [&] { fail_on("INSERT", "blobs"); }, StoreErrorKind::Sql},
        {"counting", [&] { set_desktop_budget(1000), fail_on("INSERT", "mobile_cache_blobs"); }, StoreErrorKind::Sql},
        {"staging row", [&] { fail_on("INSERT", "cache_staging"); }, StoreErrorKind::Sql},
        {"blob file",
         [&] {
             set_desktop_budget(1000);
             std::ofstream(dir() / "blobs") << "not a folder";
         },
         StoreErrorKind::Io},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.arrange();
        auto reservation = reserve_cache_staging(store(), bytes_of("0123456789"));
        ASSERT_FALSE(reservation);
        EXPECT_EQ(reservation.error().kind(), step.kind) << to_string(reservation.error());
        // The trigger has one fixed name, so it must be gone before the next step creates its own.
        // Clearing the blobs path also lets the last step put a regular file there.
        stop_failing();
        std::filesystem::remove_all(dir() / kContentStagingLockName);
        std::filesystem::remove_all(dir() / "blobs");
        run("DELETE FROM desktop_content_policy");
        EXPECT_EQ(staged_rows(), 0);
        EXPECT_EQ(references(), 0);
        EXPECT_EQ(value("SELECT count(*) FROM mobile_cache_blobs c JOIN blobs b ON b.hash=c.hash WHERE "
                        "b.refcount>0"),
                  0);
        EXPECT_TRUE(staging_lock_free());
    }
    // The exception unwinds through the held guard and leaves the blob lock poisoned. Later
    // reservations are then refused, so this part has to follow the loop.
    auto poisoned = [&] {
        try {
            auto held = store().blob_lock().acquire();
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
    };
    poisoned();
    auto refused = reserve_cache_staging(store(), bytes_of("0123456789"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), texts::kBlobLockPoisoned);
    EXPECT_EQ(staged_rows(), 0);
    EXPECT_TRUE(staging_lock_free());
}

TEST_F(CacheReservationTest, AnExceptionOrADroppedOwnerReleases) {
    try {
        auto reservation = reserve_cache_staging(store(), bytes_of("abc"));
        ASSERT_TRUE(reservation);
        throw std::runtime_error("caller failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(staged_rows(), 0);
    EXPECT_EQ(references(), 0);
    EXPECT_TRUE(staging_lock_free());

    // A cancelled task: its frame, which owns the reservation, is destroyed without ever running on.
    auto reservation = reserve_cache_staging(store(), bytes_of("abc"));
    ASSERT_TRUE(reservation);
    {
        // std::function needs a copyable callable, so the reservation moves into a shared_ptr that
        // the closure owns. The moved-from object outside is still alive at the checks below, so
        // they also show that it keeps neither the lock nor a reference.
        std::function<void()> never_run = [held = std::make_shared<CacheReservation>(std::move(*reservation))] {};
    }
    EXPECT_EQ(staged_rows(), 0);
    EXPECT_EQ(references(), 0);
    EXPECT_TRUE(staging_lock_free());
}

TEST_F(CacheReservationTest, ConsumptionHandsTheReferenceToTheRow) {
    auto reservation = reserve_cache_staging(store(), bytes_of("abc"));
    ASSERT_TRUE(reservation);
    ASSERT_TRUE(consume_cache_reservation(*reservation, db()));
    // Until mark_consumed() is called, a repeated attempt reports the reservation as unavailable;
    // afterwards the same call reports it as consumed.
    auto again = consume_cache_reservation(*reservation, db());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), texts::kReservationUnavailable);
    reservation->mark_consumed();
    auto consumed = consume_cache_reservation(*reservation, db());
    ASSERT_FALSE(consumed);
    EXPECT_EQ(consumed.error().text(), texts::kReservationConsumed);
    // After consumption, release() gives back the lock but leaves the count at 1, since that
    // reference now belongs to the consumer.
    reservation->release();
    EXPECT_EQ(references(), 1);
    EXPECT_TRUE(staging_lock_free());
}

TEST_F(CacheReservationTest, ASecondReservationWaitsForTheFirstAcrossThreads) {
    auto first = reserve_cache_staging(store(), bytes_of("first"));
    ASSERT_TRUE(first);
    std::atomic<bool> second_staged{false};
    std::thread other([&] {
        auto second = reserve_cache_staging(store(), bytes_of("second"));
        EXPECT_TRUE(second);
        second_staged = true;
    });
    // Gives the other thread time to reach the lock. A late start cannot make the next check fail,
    // because the flag is set after the reservation returns.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(second_staged.load());
    // Must come before join(), as the other thread cannot finish until this lock is given up. Its
    // own reservation ends with the lambda, so no staged row is left after the join.
    first->release();
    other.join();
    EXPECT_TRUE(second_staged.load());
    EXPECT_EQ(staged_rows(), 0);
}

TEST_F(CacheReservationTest, AnotherProcessHoldingTheLockMakesStagingWaitAndReclaimSkip) {
    int to_child[2];
    int to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    const std::string lock_path = (dir() / kContentStagingLockName).string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        // The child reports the result, then blocks in read() with fd open, which keeps the lock
        // held. There is no explicit unlock: the kernel drops it when _exit closes fd. _exit also
        // skips destructors, so the child's copy of the fixture is not torn down.
        char signal = locked ? 'L' : 'E';
        (void)!::write(to_parent[1], &signal, 1);
        (void)!::read(to_child[0], &signal, 1);
        ::_exit(0);
    }
    char ready = 0;
    ASSERT_EQ(::read(to_parent[0], &ready, 1), 1);
    ASSERT_EQ(ready, 'L');

    // A staging row with no live reservation behind it, which is what reclaiming looks for. With
    // the lock taken elsewhere it must return 0 and leave the row in place.
    run("INSERT INTO blobs(hash,size,stored_size,refcount,created_at) VALUES(x'00',1,1,1,0)");
    run("INSERT INTO cache_staging VALUES('abandoned',x'00',0)");
    auto reclaimed = reclaim_cache_staging(db(), dir());
    ASSERT_TRUE(reclaimed);
    EXPECT_EQ(*reclaimed, 0u);
    EXPECT_EQ(staged_rows(), 1);

    std::atomic<bool> staged{false};
    std::thread stager([&] {
        auto reservation = reserve_cache_staging(store(), bytes_of("waits"));
        EXPECT_TRUE(reservation);
        staged = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(staged.load());
    char go = 'g';
    ASSERT_EQ(::write(to_child[1], &go, 1), 1);
    stager.join();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(staged.load());
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);

    // The stager's reservation ended before the join, so the lock is free again. A result of 1
    // shows that staging left the abandoned row alone and that reclaiming removed it.
    reclaimed = reclaim_cache_staging(db(), dir());
    ASSERT_TRUE(reclaimed);
    EXPECT_EQ(*reclaimed, 1u);
    EXPECT_EQ(staged_rows(), 0);
}

}  // namespace cache_reservation_test
}  // namespace quillpost::store::testing
