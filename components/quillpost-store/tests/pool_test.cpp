/*
 * Checks how store connections are set up, lent out by the pools, waited for and given back, and
 * how write transactions commit, roll back and publish. StoreTest opens a whole store on a
 * temporary folder with one table, while the ConnectionPool tests build a pool around an opener of
 * their own that can count or fail. Waits on a locked database go through RecordedSleeps, whose
 * state is shared by the whole program and so is reset around each use. Idle times are mostly
 * driven by a ManualClock and explicit maintain calls, so they do not depend on the speed of the
 * machine.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "connections.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/store.hpp"
#include "quillpost/store/transaction.hpp"
#include "support.hpp"

namespace quillpost::store {

using contracts::LocalId;
namespace pool_test {

using namespace std::chrono_literals;
using testing::exec;

// The busy handler's sleeps, recorded instead of slept; a hook may run at a given call.
struct RecordedSleeps {
    // The busy wait takes a plain function pointer, which can carry no object, so the record has
    // to be static.
    static inline std::mutex mutex;
    static inline std::vector<std::chrono::milliseconds> delays;
    static inline std::function<void(std::size_t)> on_call;

    // Notes the delay under the lock but runs the hook after releasing it. A hook may run
    // statements on a connection that uses this same wait; if those had to wait, they would come
    // back here and block on a lock still held.
    static void sleep(std::chrono::milliseconds delay) {
        std::size_t count = 0;
        {
            std::lock_guard lock(mutex);
            delays.push_back(delay);
            // Counts from 1: the first sleep after a reset calls the hook with 1.
            count = delays.size();
        }
        if (on_call) on_call(count);
        // A token pause instead of the asked delay, so that another thread can get on while the
        // recorded waits cost almost no time.
        std::this_thread::sleep_for(1ms);
    }
    // Drops the hook as well as the delays, since a hook refers to local variables of the test
    // that set it.
    static void reset() {
        std::lock_guard lock(mutex);
        delays.clear();
        on_call = nullptr;
    }
};
// Stays alive for the whole program, so the options and connections can keep pointing to it.
constexpr BusyWait kRecordedWait{&RecordedSleeps::sleep};

// Short limits for tests. The slice of 20 ms is far below the time-out of 300 ms, which lets a
// test tell a route that waits slice after slice from one that stops at the time-out.
StoreOptions fast_options() {
    StoreOptions options;
    options.readers.checkout_timeout = 300ms;
    options.writer.checkout_timeout = 300ms;
    options.readers.open_retry = 5ms;
    options.writer.open_retry = 5ms;
    options.checkout_slice = 20ms;
    options.busy_wait = &kRecordedWait;
    return options;
}

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RecordedSleeps::reset();
        // Uses the store's own file name in the same folder, so the pools opened below find the
        // table that is created here.
        auto db = testing::open_test_db(dir_.path() / kDatabaseFileName);
        ASSERT_TRUE(store_connection_init(*db, kRecordedWait));
        exec(*db, "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
        auto queue = std::make_shared<WriterQueue>();
        auto store = Store::open_pools(dir_.path(), queue, fast_options());
        ASSERT_TRUE(store.has_value()) << to_string(store.error());
        store_ = *store;
    }
    // Clears a hook that a test has left set, before the next test can run into it.
    void TearDown() override { RecordedSleeps::reset(); }

    // Declared before the store, so it is destroyed after it: the store lets go of its connections
    // before the folder is removed.
    testing::TempDir dir_;
    std::shared_ptr<Store> store_;
};

TEST(BusyHandler, SleepsDoubleUpToTheCapAndAlwaysRetry) {
    // The delay is 2 ms doubled once for each earlier try: 5 gives 64, and 6 would give 128 but is
    // held at 100. The count of 100 checks that the doubling does not overflow, and -3 is treated
    // like 0.
    const std::vector<std::pair<int, int>> cases{{0, 2}, {1, 4}, {5, 64}, {6, 100}, {7, 100}, {100, 100}, {-3, 2}};
    for (const auto& [count, millis] : cases) {
        EXPECT_EQ(busy_handler_delay(count), std::chrono::milliseconds(millis)) << count;
    }
    RecordedSleeps::reset();
    // True tells SQLite to try again. Even after 1000 tries the handler does not give up, so
    // ending a wait is left to others.
    EXPECT_TRUE(store_busy_handler(3, kRecordedWait));
    EXPECT_TRUE(store_busy_handler(1000, kRecordedWait));
    EXPECT_EQ(RecordedSleeps::delays, (std::vector<std::chrono::milliseconds>{16ms, 100ms}));
}

TEST(BusyHandler, WaitsOnALockedDatabaseUntilItIsFree) {
    testing::TempDir dir;
    const auto file = dir.path() / "busy.db";
    auto holder = testing::open_test_db(file);
    auto waiter = testing::open_test_db(file);
    ASSERT_TRUE(store_connection_init(*holder, kRecordedWait));
    ASSERT_TRUE(store_connection_init(*waiter, kRecordedWait));
    exec(*holder, "CREATE TABLE t(x)");
    exec(*holder, "BEGIN IMMEDIATE; INSERT INTO t VALUES(1)");
    RecordedSleeps::reset();
    // The lock is released from inside the waiter's ninth sleep. Everything runs on one thread, so
    // the order is fixed and no timing is involved.
    RecordedSleeps::on_call = [&](std::size_t call) {
        if (call == 9) (void)execute_batch(*holder, "COMMIT");
    };
    // Comes back only once the write lock was obtained. With a handler that gave up, this
    // statement would fail instead.
    exec(*waiter, "BEGIN IMMEDIATE; INSERT INTO t VALUES(2); COMMIT");
    const auto delays = RecordedSleeps::delays;
    RecordedSleeps::reset();
    // At least nine, as the commit happens in the ninth call. Only the first nine delays are
    // compared, so a further wait would do no harm.
    ASSERT_GE(delays.size(), 9U);
    EXPECT_EQ(std::vector(delays.begin(), delays.begin() + 9),
              (std::vector<std::chrono::milliseconds>{2ms, 4ms, 8ms, 16ms, 32ms, 64ms, 100ms, 100ms, 100ms}));
    EXPECT_EQ(query_value<std::int64_t>(*waiter, "SELECT count(*) FROM t", {}).value(), 2);
}

// The library keeps no memory statistics, also in a program that opened a database of its own first: kept, they make
// every allocation of every connection take one process-wide lock, which concurrent readers queue on.
TEST(ConnectionInit, TheLibraryKeepsNoMemoryStatistics) {
    testing::TempDir dir;
    auto db = open_connection(dir.path() / "m.db");
    ASSERT_TRUE(db);
    // A value of a million bytes makes sure that memory was really used. The zeros below then mean
    // that nothing is counted, not that nothing was allocated.
    exec(**db, "CREATE TABLE t(x); INSERT INTO t VALUES(randomblob(1000000))");
    EXPECT_EQ(query_value<std::int64_t>(**db, "SELECT length(x) FROM t", {}).value(), 1000000);
    // Starts at -1, so a 0 can only have been written by the call.
    sqlite3_int64 used = -1;
    sqlite3_int64 highest = -1;
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &highest, 0), SQLITE_OK);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(highest, 0);
}

TEST(ConnectionInit, SetsThePragmasOfEveryConnection) {
    testing::TempDir dir;
    auto db = testing::open_test_db(dir.path() / "p.db");
    // Switched on beforehand, so the 0 read below shows that the set-up turns it off and does not
    // just meet the default.
    exec(*db, "PRAGMA recursive_triggers=1");
    ASSERT_TRUE(init_reader_connection(*db));
    EXPECT_EQ(query_value<std::string>(*db, "PRAGMA journal_mode", {}).value(), "wal");
    EXPECT_EQ(query_value<std::int64_t>(*db, "PRAGMA foreign_keys", {}).value(), 1);
    // 2 is FULL in SQLite's numbering.
    EXPECT_EQ(query_value<std::int64_t>(*db, "PRAGMA synchronous", {}).value(), 2);
    EXPECT_EQ(query_value<std::int64_t>(*db, "PRAGMA recursive_triggers", {}).value(), 0);
    EXPECT_EQ(query_value<std::int64_t>(*db, "PRAGMA query_only", {}).value(), 1);
    // A negative cache size is in KiB rather than pages: 16384 KiB is 16 MiB, whatever the page
    // size.
    EXPECT_EQ(query_value<std::int64_t>(*db, "PRAGMA cache_size", {}).value(), -16384);
}

TEST_F(StoreTest, ReaderConnectionsRefuseWrites) {
    auto reader = open_read_connection(*store_);
    ASSERT_TRUE(reader);
    // The refusal comes from the connection itself, as query_only is set on readers. It does not
    // depend on what the caller intends.
    auto write = run_statement(**reader, "INSERT INTO items(name) VALUES('x')", {});
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().get<sql::Engine>()->primary, 8);  // SQLITE_READONLY
}

TEST_F(StoreTest, CheckedConnectionWritesAndIsClosedSoNoReaderComesBackWritable) {
    {
        // The inner block drops the connection before the pool is looked at. Put back into the
        // pool, it would hand the right to write to some later reader.
        auto checked = open_checked_connection(*store_);
        ASSERT_TRUE(checked);
        EXPECT_TRUE(run_statement(**checked, "INSERT INTO items(name) VALUES('checked')", {}));
    }
    // The connection that allowed writing is closed, not returned; the next reader is a new connection.
    ASSERT_EQ(store_->readers().established(), 0U);
    auto reader = open_read_connection(*store_);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(run_statement(**reader, "INSERT INTO items(name) VALUES('again')", {}));
    // The store's busy handler is back in place of SQLite's time-out: a held write lock makes it sleep.
    auto writer = open_write_connection(*store_);
    ASSERT_TRUE(writer);
    exec(**writer, "BEGIN IMMEDIATE; INSERT INTO items(name) VALUES('w')");
    // The hook commits during the first wait. Should it run again there is nothing left to commit,
    // and that error is ignored.
    RecordedSleeps::on_call = [&](std::size_t) { (void)execute_batch(**writer, "COMMIT"); };
    // BEGIN IMMEDIATE asks for the write lock, which a query-only connection refuses without
    // waiting. The flag is therefore lifted for a moment, and set again before the connection goes
    // back.
    exec(**reader, "PRAGMA query_only=0; BEGIN IMMEDIATE; ROLLBACK; PRAGMA query_only=1");
    EXPECT_FALSE(RecordedSleeps::delays.empty());
}

// A read checks out a reader for each call; the statements its connection keeps must survive the checkout, or every
// read compiles its statements again.
TEST_F(StoreTest, ReadsKeepTheirCompiledStatementsAcrossCheckouts) {
    const std::string_view sql = "SELECT count(*) FROM items";
    const auto read_once = [&] {
        // Returns the address of the compiled statement as its identity, along with how often it
        // was compiled again. The address is only compared after the checkout, not used.
        return read_with(*store_, [&](sqlite3& db) -> std::expected<std::pair<sqlite3_stmt*, int>, StoreError> {
            auto statement = detail::prepare_bound(db, sql, {});
            if (!statement) return std::unexpected(StoreError(statement.error()));
            // The statement has to run, since SQLite compiles a statement again while stepping it,
            // if the schema has changed.
            if (auto stepped = detail::step(db, **statement); !stepped) return std::unexpected(StoreError(stepped.error()));
            // The last argument 0 leaves the counter as it is, so it adds up over the rounds and a
            // recompile in an early one would still show later.
            return std::pair(statement->get(), sqlite3_stmt_status(statement->get(), SQLITE_STMTSTATUS_REPREPARE, 0));
        });
    };
    auto first = read_once();
    ASSERT_TRUE(first) << to_string(first.error());
    for (int round = 0; round < 3; ++round) {
        auto again = read_once();
        ASSERT_TRUE(again) << to_string(again.error());
        // The same address means that the checkout got the same connection with its statement
        // still kept.
        ASSERT_EQ(again->first, first->first) << "the connection's kept statement";
        EXPECT_EQ(again->second, 0) << "compiled again in round " << round;
    }
    // The checked connection clears query-only on a reader and is closed when dropped: the next read's connection
    // refuses writes.
    { ASSERT_TRUE(open_checked_connection(*store_)); }
    auto reader = open_read_connection(*store_);
    ASSERT_TRUE(reader);
    EXPECT_EQ(query_value<std::int64_t>(**reader, "PRAGMA query_only", {}).value(), 1);
}

TEST_F(StoreTest, NinthReaderWaitsForTheFirstReturnedConnection) {
    std::vector<PooledConnection> held;
    // Eight is the most readers the store opens with these options, so the next one has to wait.
    for (int i = 0; i < 8; ++i) {
        auto reader = open_read_connection(*store_);
        ASSERT_TRUE(reader) << i;
        held.push_back(std::move(*reader));
    }
    EXPECT_EQ(store_->readers().established(), 8U);
    // Atomic because the other thread writes it while this one reads it.
    std::atomic<bool> got{false};
    auto ninth = std::async(std::launch::async, [&] {
        auto reader = open_read_connection(*store_);
        got = reader.has_value();
        return reader.has_value();
    });
    // Longer than the checkout slice and the pool's own time-out: the ninth keeps waiting slice after slice.
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(got.load());
    // Dropping one held connection returns it to the pool, which is what lets the ninth reader
    // through.
    held.erase(held.begin());
    EXPECT_TRUE(ninth.get());
    // Still 8: the ninth reader got the returned connection and no further one was opened.
    EXPECT_EQ(store_->readers().established(), 8U);
}

TEST(ConnectionPool, ACheckoutFailsWithPoolWhenNoConnectionCanBeOpened) {
    testing::TempDir dir;
    // The opener refers to this flag and to the file path, so both are declared before the pool
    // and outlive it.
    std::atomic<bool> fail{false};
    const auto file = dir.path() / "pool.db";
    // The maintenance interval of ten minutes keeps the pool's own upkeep out of the test.
    // Connections are closed just when the test calls maintain.
    PoolSettings settings{.max_size = 2, .checkout_timeout = 200ms, .idle_timeout = 1ms, .maintenance_interval = 10min};
    contracts::ManualClock clock;
    auto pool = ConnectionPool::build(
        settings,
        [&]() -> std::expected<ConnectionHandle, SqlError> {
            // 14 is SQLITE_CANTOPEN, the code SQLite gives when a database file cannot be opened.
            if (fail) return std::unexpected(engine_error(14, 14, std::string("unable to open database file")));
            return open_connection(file);
        },
        clock);
    ASSERT_TRUE(pool);
    // Must be set after build, which needs its first connection, and before maintain, which would
    // otherwise open a replacement.
    fail = true;
    clock.advance(1ms);
    (*pool)->maintain();  // closes the idle connection and cannot reopen it
    EXPECT_EQ((*pool)->established(), 0U);
    const auto start = std::chrono::steady_clock::now();
    auto checkout = checkout_pooled_connection(**pool, 50ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(checkout);
    // Pool is the kind for connections that cannot be opened. When all are merely in use, the kind
    // is PoolTimeout, as the checked route shows further down.
    ASSERT_EQ(checkout.error().kind(), StoreErrorKind::Pool);
    const auto* error = checkout.error().get<store_error::Pool>();
    ASSERT_TRUE(error->text.has_value());
    // The last reason an open failed travels in the error, so the caller learns more than that the
    // wait ended.
    EXPECT_NE(error->text->find("unable to open database file"), std::string::npos);
    // The whole 50 ms are used before giving up, as an open might still succeed. The upper bound
    // is wide so that a slow machine passes.
    EXPECT_GE(waited, 50ms);
    EXPECT_LT(waited, 2s);
}

TEST(ConnectionPool, BuildingFailsWithPoolWhenTheFirstConnectionNeverOpens) {
    // Building opens a first connection at once and tries again every 5 ms. When none has opened
    // after 30 ms, no pool is returned.
    PoolSettings settings{.max_size = 1, .checkout_timeout = 30ms, .open_retry = 5ms};
    auto pool = ConnectionPool::build(
        settings,
        []() -> std::expected<ConnectionHandle, SqlError> {
            return std::unexpected(engine_error(14, 14, std::string("cannot open")));
        },
        contracts::system_clock());
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().kind(), StoreErrorKind::Pool);
}

TEST(ConnectionPool, MaintenanceClosesIdleConnectionsAndKeepsOneOpen) {
    testing::TempDir dir;
    const auto file = dir.path() / "pool.db";
    std::atomic<int> opened{0};
    PoolSettings settings{
        .max_size = 4, .checkout_timeout = 200ms, .idle_timeout = 20ms, .maintenance_interval = 10min};
    contracts::ManualClock clock;
    auto pool = ConnectionPool::build(
        settings,
        [&]() {
            ++opened;
            return open_connection(file);
        },
        clock);
    ASSERT_TRUE(pool);
    {
        std::vector<PooledConnection> held;
        // Holding all three at the same time makes the pool open three. Taken one after another, a
        // returned connection could serve again.
        for (int i = 0; i < 3; ++i) held.push_back(std::move(*(*pool)->checkout()));
    }
    EXPECT_EQ((*pool)->established(), 3U);
    // Ages are read on the pool's clock: one tick short of the idle time keeps every connection.
    clock.advance(19ms);
    (*pool)->maintain();
    EXPECT_EQ((*pool)->established(), 3U);
    // 19 + 1 = 20 ms reaches the idle time exactly, and that is enough to close a connection.
    clock.advance(1ms);
    (*pool)->maintain();
    EXPECT_EQ((*pool)->established(), 1U);
    EXPECT_EQ((*pool)->idle(), 1U);
    // Three opened for the checkouts plus one more: all three idle ones were closed and a new one
    // was opened to keep the pool from being empty.
    EXPECT_EQ(opened.load(), 4);
}

TEST(ConnectionPool, ConnectionsReturnedAfterThePoolIsGoneAreClosed) {
    testing::TempDir dir;
    const auto file = dir.path() / "pool.db";
    auto pool = ConnectionPool::build(
        PoolSettings{}, [&]() { return open_connection(file); }, contracts::system_clock());
    ASSERT_TRUE(pool);
    auto connection = (*pool)->checkout();
    ASSERT_TRUE(connection);
    // Destroys the pool while its connection is still lent out. The connection goes on working,
    // and closes when it is dropped at the end of the test instead of going back to a pool that is
    // gone.
    pool->reset();
    EXPECT_TRUE(query_value<std::int64_t>(**connection, "SELECT 1", {}));
}

TEST_F(StoreTest, SecondWriterWaitsInTheQueueAndFindsTheConnectionIdle) {
    auto first = open_write_connection(*store_);
    ASSERT_TRUE(first);
    // Kept in an optional so that the test can give the connection back at a chosen moment, before
    // its scope ends.
    std::optional<WriteConnection> held(std::move(*first));
    std::promise<bool> granted;
    // Only reports whether it got the connection, and drops it at once. The loop below waits until
    // this thread really stands in the queue, so the release cannot come too early.
    std::thread second([&] { granted.set_value(open_write_connection(*store_).has_value()); });
    while (store_->writer_queue()->waiting() == 0) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(store_->writer().idle(), 0U);
    held.reset();
    // The slot is freed only after the connection is back, so the second writer never meets an empty pool.
    EXPECT_TRUE(granted.get_future().get());
    second.join();
    // One connection served both writers in turn.
    EXPECT_EQ(store_->writer().established(), 1U);
}

TEST(CommitOrRollback, AFailedCommitLeavesNoOpenTransaction) {
    testing::TempDir dir;
    auto db = testing::open_test_db(dir.path() / "c.db");
    ASSERT_TRUE(store_connection_init(*db));
    // The foreign key is checked at COMMIT, not at the insert. The child with the missing parent
    // 99 is therefore accepted first and makes the commit itself fail.
    exec(*db,
         "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
         "CREATE TABLE child(id INTEGER PRIMARY KEY,"
         " parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
    exec(*db, "BEGIN IMMEDIATE; INSERT INTO child VALUES(1, 99)");
    auto committed = commit_or_rollback(*db);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().get<sql::Engine>()->primary, 19);  // SQLITE_CONSTRAINT
    // After such a failed commit SQLite keeps the transaction open. Without the rollback, the next
    // BEGIN on this connection would be refused.
    EXPECT_TRUE(in_autocommit(*db));
    EXPECT_EQ(query_value<std::int64_t>(*db, "SELECT count(*) FROM child", {}).value(), 0);
    // The same child id 1 goes in again without a clash, because the first attempt left no row.
    // With its parent present, the commit passes.
    exec(*db, "BEGIN IMMEDIATE; INSERT INTO parent VALUES(99); INSERT INTO child VALUES(1, 99)");
    EXPECT_TRUE(commit_or_rollback(*db));
}

TEST_F(StoreTest, WriteTransactionPublishesOnlyAfterCommit) {
    // Subscribed before the writes, so whatever they publish must reach this receiver.
    auto receiver = subscribe_store_changes(*store_);
    auto failed = write_transaction(
        *store_, [](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            if (auto done = run_statement(db, "INSERT INTO items(name) VALUES('lost')", {}); !done)
                return std::unexpected(done.error());
            // The change is added before the closure fails. It has to be dropped along with the
            // row, or listeners would be told of something that was never saved.
            changes.push_back(settings_change());
            return std::unexpected(StoreError::conflict("Folder already exists"));
        });
    ASSERT_FALSE(failed);
    EXPECT_FALSE(receiver.try_next().has_value());
    auto saved = write_transaction(
        *store_, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<std::int64_t, StoreError> {
            auto done = run_statement(db, "INSERT INTO items(name) VALUES('kept')", {});
            if (!done) return std::unexpected(done.error());
            changes.push_back(
                StoreChange{std::nullopt, {LocalId(1)}, LocalId(3), ChangeAction::Saved, ChangeKind::Jobs});
            changes.push_back(
                StoreChange{LocalId(4), {LocalId(5)}, LocalId(3), ChangeAction::Changed, ChangeKind::Messages});
            // Nothing is published while the writer connection is still held.
            EXPECT_FALSE(receiver.try_next().has_value());
            // The closure's value is handed on as the result of write_transaction once the commit
            // has gone through.
            return *done;
        });
    ASSERT_TRUE(saved);
    // Changes arrive in the order in which the closure added them: Jobs first, then Messages.
    auto job = receiver.try_next();
    ASSERT_TRUE(job && std::holds_alternative<StoreChange>(*job));
    EXPECT_EQ(std::get<StoreChange>(*job).kind, ChangeKind::Jobs);
    auto messages = receiver.try_next();
    ASSERT_TRUE(messages && std::holds_alternative<StoreChange>(*messages));
    EXPECT_EQ(std::get<StoreChange>(*messages).kind, ChangeKind::Messages);
    auto names = read_with(*store_, [](sqlite3& db) -> std::expected<std::string, StoreError> {
        auto name = query_value<std::string>(db, "SELECT group_concat(name) FROM items", {});
        if (!name) return std::unexpected(name.error());
        return *name;
    });
    EXPECT_EQ(names.value(), "kept");
}

TEST_F(StoreTest, AThrowingWriteLeavesNoTransactionOnTheWriterConnection) {
    EXPECT_THROW((void)write_transaction(*store_,
                                         [](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
                                             (void)run_statement(db, "INSERT INTO items(name) VALUES('half')", {});
                                             // Thrown after a row was written, so there is an open
                                             // transaction to undo. The exception still reaches
                                             // the caller.
                                             throw std::runtime_error("closure failed");
                                         }),
                 std::runtime_error);
    // The writer pool hands the same connection to this second write. A transaction left open on
    // it would make the new BEGIN fail, or let the row 'half' be committed along with 'whole'.
    auto next =
        write_transaction(*store_, [](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
            if (auto done = run_statement(db, "INSERT INTO items(name) VALUES('whole')", {}); !done) {
                return std::unexpected(done.error());
            }
            return {};
        });
    ASSERT_TRUE(next) << to_string(next.error());
    auto reader = open_read_connection(*store_);
    EXPECT_EQ(query_value<std::string>(**reader, "SELECT group_concat(name) FROM items", {}).value(), "whole");
}

TEST_F(StoreTest, CheckedConnectionGivesUpWhenNoReaderFreesInTime) {
    std::vector<PooledConnection> held;
    for (int i = 0; i < 8; ++i) held.push_back(std::move(open_read_connection(*store_).value()));
    // Unlike the reader route, which waits slice after slice, the checked route ends at the pool's own time-out.
    auto checked = open_checked_connection(*store_);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), StoreErrorKind::PoolTimeout);
    // Gives one reader back. The checked route draws on the reader pool, so a single free
    // connection is enough for it.
    held.pop_back();
    auto freed = open_checked_connection(*store_);
    ASSERT_TRUE(freed) << to_string(freed.error());
    EXPECT_TRUE(run_statement(**freed, "INSERT INTO items(name) VALUES('checked')", {}));
}

TEST(WriteRoute, AFailedWriterCheckoutFreesTheSlotAndReportsPool) {
    testing::TempDir dir;
    const auto folder = dir.path() / "vanishing";
    std::filesystem::create_directories(folder);
    auto options = fast_options();
    options.writer.idle_timeout = 1ms;
    // Declared before the store, which keeps only a pointer to it through the options.
    contracts::ManualClock clock;
    options.clock = &clock;
    // The test keeps its own share of the queue, to ask it about the slot after the refusal.
    auto queue = std::make_shared<WriterQueue>();
    auto store = Store::open_pools(folder, queue, options);
    ASSERT_TRUE(store) << to_string(store.error());
    // The idle writer connection expires and cannot be opened again.
    std::filesystem::remove_all(folder);
    clock.advance(1ms);
    (*store)->writer().maintain();
    ASSERT_EQ((*store)->writer().established(), 0U);
    auto refused = open_write_connection(**store);
    ASSERT_FALSE(refused);
    ASSERT_EQ(refused.error().kind(), StoreErrorKind::Pool);
    EXPECT_TRUE(refused.error().get<store_error::Pool>()->text.has_value());
    // A writer first takes the slot in the queue and then a connection. If the slot stayed taken
    // after the failed checkout, all later writers would wait behind a write that does not exist.
    EXPECT_FALSE(queue->busy());
    EXPECT_EQ(queue->waiting(), 0U);
}

}  // namespace pool_test
}  // namespace quillpost::store
