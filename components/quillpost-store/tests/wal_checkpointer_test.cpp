#include "wal_checkpointer.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "connections.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/store.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/store/writer_queue.hpp"
#include "support.hpp"

namespace quillpost::store {
namespace wal_checkpointer_test {

using namespace std::chrono_literals;
using testing::exec;

constexpr std::uintmax_t kPage = 4096;

std::uintmax_t file_size_of(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

// The checkpointing thread works on its own time: waits up to ten seconds of real time for `done`.
template <typename Done>
bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class WalCheckpointerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        writer_ = testing::open_test_db(file_);
        ASSERT_TRUE(store_connection_init(*writer_));
        exec(*writer_, "CREATE TABLE pages(content BLOB NOT NULL)");
        ASSERT_LT(file_size_of(file_), 10 * kPage);
    }

    // One transaction that puts about `pages` pages in the log.
    void commit_pages(int pages) {
        exec(*writer_, "INSERT INTO pages VALUES (randomblob(" + std::to_string(pages * kPage) + "))");
    }

    // Opens the checkpointing connection as the store does, noting the thread it runs on.
    WalCheckpointer::Opener opener() {
        return [this]() -> std::expected<ConnectionHandle, SqlError> {
            opened_on_ = std::this_thread::get_id();
            auto db = open_connection(file_);
            if (!db) return db;
            if (auto ready = store_connection_init(**db); !ready) return std::unexpected(std::move(ready.error()));
            return db;
        };
    }

    testing::TempDir dir_;
    std::filesystem::path file_ = dir_.path() / "wal.db";
    ConnectionHandle writer_;
    std::atomic<std::thread::id> opened_on_{};
};

TEST_F(WalCheckpointerTest, ACommitPastTheThresholdIsCopiedIntoTheDatabaseByTheThread) {
    WalCheckpointer checkpointer(opener(), 100, 1000);
    checkpointer.attach(*writer_);
    commit_pages(40);
    commit_pages(80);
    ASSERT_TRUE(eventually([&] { return checkpointer.completed() >= 1; }));
    EXPECT_GE(file_size_of(file_), 120 * kPage);
    EXPECT_NE(opened_on_.load(), std::thread::id());
    EXPECT_NE(opened_on_.load(), std::this_thread::get_id());

    // The checkpoint copied everything, so the log starts over: the rows are all there.
    commit_pages(1);
    auto rows = query_value<std::int64_t>(*writer_, "SELECT count(*) FROM pages", {});
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, 3);
}

TEST_F(WalCheckpointerTest, AfterStopTheWriterCheckpointsItself) {
    WalCheckpointer checkpointer(opener(), 100, 1000);
    checkpointer.attach(*writer_);
    checkpointer.stop();
    commit_pages(150);
    // Copied before the commit returned, by the writer.
    EXPECT_GE(file_size_of(file_), 150 * kPage);
    EXPECT_EQ(checkpointer.completed(), 0u);
    EXPECT_EQ(opened_on_.load(), std::thread::id());
}

TEST_F(WalCheckpointerTest, TheWriterCheckpointsItselfPastTheHardLimitWhileTheThreadLags) {
    std::promise<void> release;
    auto released = release.get_future().share();
    auto open = opener();
    WalCheckpointer checkpointer(
        [&, released]() {
            released.wait();
            return open();
        },
        100, 400);
    checkpointer.attach(*writer_);
    commit_pages(150);
    EXPECT_LT(file_size_of(file_), 150 * kPage);  // the thread is still opening its connection
    commit_pages(300);
    EXPECT_GE(file_size_of(file_), 450 * kPage);
    release.set_value();
    EXPECT_TRUE(eventually([&] { return checkpointer.completed() >= 1; }));
    checkpointer.stop();
}

TEST_F(WalCheckpointerTest, WhenTheThreadCannotOpenItsConnectionTheWriterTakesOver) {
    WalCheckpointer checkpointer(
        []() -> std::expected<ConnectionHandle, SqlError> {
            return std::unexpected(SqlError{sql::Engine{.primary = 14, .extended = 14, .message = "unable to open"}});
        },
        100, 1000);
    checkpointer.attach(*writer_);
    commit_pages(150);
    // Once the thread has given up, the next commit past the threshold is checkpointed by the writer.
    EXPECT_TRUE(eventually([&] {
        commit_pages(1);
        return file_size_of(file_) >= 150 * kPage;
    }));
    EXPECT_EQ(checkpointer.completed(), 0u);
}

TEST(StoreCheckpoints, WritesThroughTheStoreReachTheDatabaseFileWhileItIsOpen) {
    testing::TempDir dir;
    const auto file = dir.path() / kDatabaseFileName;
    {
        auto db = testing::open_test_db(file);
        ASSERT_TRUE(store_connection_init(*db));
        exec(*db, "CREATE TABLE pages(content BLOB NOT NULL)");
    }
    const auto before = file_size_of(file);
    auto store = Store::open_pools(dir.path(), std::make_shared<WriterQueue>());
    ASSERT_TRUE(store) << to_string(store.error());
    for (int i = 0; i < 3; ++i) {
        auto written =
            write_transaction(**store, [](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
                auto done = run_statement(db, "INSERT INTO pages VALUES (randomblob(?1))",
                                          {static_cast<std::int64_t>(400 * kPage)});
                if (!done) return std::unexpected(StoreError(std::move(done.error())));
                return {};
            });
        ASSERT_TRUE(written) << to_string(written.error());
    }
    EXPECT_TRUE(eventually([&] { return file_size_of(file) >= before + 1200 * kPage; }));
}

}  // namespace wal_checkpointer_test
}  // namespace quillpost::store
