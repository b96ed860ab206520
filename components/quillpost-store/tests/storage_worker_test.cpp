/*
 * Closures are run through a StorageWorker on a thread pool, and the tests check what the awaiting
 * coroutine gets back: the closure's own result, or StorageWorkerStopped when the closure threw or
 * was dropped before it ran. The fixture opens a Store on a temporary directory, and its await()
 * drives the io_context on the test's thread until the coroutine has ended. The last test needs
 * neither: it publishes store changes from a second thread and lets a coroutine receive them in
 * order.
 */
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "connections.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/storage_worker.hpp"
#include "support.hpp"

namespace quillpost::store {

using contracts::LocalId;
namespace storage_worker_test {

namespace asio = boost::asio;

// An error type that can say "stopped" itself, as the Core's does.
struct FacadeError {
    std::string message;
    FacadeError(std::string text) : message(std::move(text)) {}
    // This conversion lets a closure returning expected<int, FacadeError> give back one flat
    // result: a stopped worker shows up as an ordinary FacadeError. StoreError closures give two
    // levels instead, the outer for the worker and the inner for the store.
    FacadeError(StorageWorkerStopped stopped) : message(stopped.kMessage) {}
};

class StorageWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // open_pools() is given only the directory, so the table has to be created in the file of
        // this name.
        auto db = testing::open_test_db(dir_.path() / kDatabaseFileName);
        ASSERT_TRUE(store_connection_init(*db));
        testing::exec(*db, "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT NOT NULL)");
        auto store = Store::open_pools(dir_.path(), std::make_shared<WriterQueue>());
        ASSERT_TRUE(store);
        store_ = *store;
    }

    // Runs the awaitable on the test's io_context until it ends and answers its value.
    template <class T>
    T await(asio::awaitable<T> awaitable) {
        // Optional, so that T needs no default constructor; the coroutine fills it through a
        // reference, which holds because run() ends before this function returns.
        std::optional<T> out;
        asio::co_spawn(
            io_, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(awaitable)); }, asio::detached);
        io_.run();
        // A finished run() leaves the context stopped, and without this the next await() of the
        // same test would return from run() at once.
        io_.restart();
        EXPECT_TRUE(out.has_value());
        return std::move(*out);
    }

    // Members are destroyed in reverse order: the pool joins its threads first, while io_ and the
    // store still exist, and the directory goes last.
    testing::TempDir dir_;
    std::shared_ptr<Store> store_;
    asio::io_context io_;
    asio::thread_pool pool_{2};
};

TEST_F(StorageWorkerTest, ClosureRunsOnTheBlockingPoolAndItsResultComesBack) {
    StorageWorker worker(store_, pool_.get_executor());
    const auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    auto result = await(worker.run([&](Store& store) {
        ran_on = std::this_thread::get_id();
        return store.data_dir().filename().string();
    }));
    EXPECT_NE(ran_on, caller);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, dir_.path().filename().string());
}

TEST_F(StorageWorkerTest, ReadsAndWritesGoThroughTheirConnections) {
    StorageWorker worker(store_, pool_.get_executor());
    // Subscribed before the write, so that the receiver is there when the change is published.
    auto receiver = subscribe_store_changes(*store_);
    auto written = await(
        worker.write([](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<std::int64_t, StoreError> {
            auto inserted = run_statement(db, "INSERT INTO notes(body) VALUES(?1)", {"hello"});
            if (!inserted) return std::unexpected(inserted.error());
            changes.push_back(
                StoreChange{std::nullopt, {LocalId(1)}, LocalId(1), ChangeAction::Saved, ChangeKind::Notes});
            return *inserted;
        }));
    ASSERT_TRUE(written && *written);
    EXPECT_EQ(**written, 1);
    auto read = await(worker.read([](sqlite3& db) -> std::expected<std::string, StoreError> {
        auto body = query_value<std::string>(db, "SELECT body FROM notes", {});
        if (!body) return std::unexpected(body.error());
        return *body;
    }));
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, "hello");
    // The outer result holds a value, since the closure ran to its end; the refusal of a write on
    // a read connection is in the inner one.
    auto refused = await(worker.read([](sqlite3& db) -> std::expected<std::int64_t, StoreError> {
        auto changed = run_statement(db, "DELETE FROM notes", {});
        if (!changed) return std::unexpected(changed.error());
        return *changed;
    }));
    ASSERT_TRUE(refused);
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error().kind(), StoreErrorKind::Sql);
    auto change = receiver.try_next();
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(std::get<StoreChange>(*change).kind, ChangeKind::Notes);
}

TEST_F(StorageWorkerTest, ThrowingClosureGivesStorageWorkerStopped) {
    StorageWorker worker(store_, pool_.get_executor());
    auto plain = await(worker.run([](Store&) -> int { throw std::runtime_error("boom"); }));
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().kMessage, "Storage worker stopped");
    auto facade =
        await(worker.run([](Store&) -> std::expected<int, FacadeError> { throw std::runtime_error("boom"); }));
    ASSERT_FALSE(facade);
    EXPECT_EQ(facade.error().message, "Storage worker stopped");
    // The worker stays usable.
    auto fine = await(worker.run([](Store&) -> std::expected<int, FacadeError> { return 4; }));
    EXPECT_EQ(fine.value(), 4);
}

TEST_F(StorageWorkerTest, ClosureDroppedByAStoppedPoolGivesStorageWorkerStopped) {
    // Held in an optional so that the test decides when the pool is destroyed. Once stopped and
    // joined it has no thread left to run what is posted to it.
    std::optional<asio::thread_pool> pool(std::in_place, 1);
    pool->stop();
    pool->join();
    StorageWorker worker(store_, pool->get_executor());
    bool ran = false;
    std::optional<StorageResult<int>> outcome;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
            outcome = co_await worker.run([&](Store&) {
                ran = true;
                return 1;
            });
        },
        asio::detached);
    // Starts the coroutine and returns once it is suspended; run() would block here, as nothing
    // can complete the wait yet.
    io_.poll();
    EXPECT_FALSE(outcome.has_value());
    // Destroying the pool discards the queued closure, and that is what ends the wait with an
    // error.
    pool.reset();
    io_.restart();
    io_.run();
    EXPECT_FALSE(ran);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(), StorageWorkerStopped{});
}

}  // namespace storage_worker_test
}  // namespace quillpost::store

#include "quillpost/store/async_changes.hpp"

namespace quillpost::store {
namespace storage_worker_test {

TEST(AsyncChanges, CoroutineWaitsForThePublicationWithoutBlocking) {
    asio::io_context io;
    ChangeBroadcaster changes;
    auto receiver = changes.subscribe();
    std::vector<std::int64_t> seen;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < 3; ++i) {
                auto event = co_await next_store_change(receiver);
                seen.push_back(std::get<StoreChange>(event).ids.at(0).value());
            }
        },
        asio::detached);
    // Takes the coroutine to its first wait; a receive that blocked the thread would hang here.
    io.poll();
    EXPECT_TRUE(seen.empty());
    // Only the thread running io touches seen, so it needs no lock. The pauses space out the
    // publications, giving the coroutine a chance to suspend again between them.
    std::thread publisher([&] {
        for (int i = 1; i <= 3; ++i) {
            changes.publish(
                StoreChange{std::nullopt, {LocalId(i)}, LocalId(1), ChangeAction::Changed, ChangeKind::Messages});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Keeps io from counting as out of work while the coroutine waits for the other thread, so
    // run_one_for() waits instead of returning at once.
    auto guard = asio::make_work_guard(io);
    // Bounds a lost wake-up: the loop gives up after about 10 seconds, 11 at most if the last
    // one-second wait starts just before the deadline, and the comparison below then fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.size() < 3 && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::seconds(1));
    publisher.join();
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
}

}  // namespace storage_worker_test
}  // namespace quillpost::store
