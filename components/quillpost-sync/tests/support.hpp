#pragma once
// Shared helpers of the sync tests: a real store in a temporary folder, and a runtime whose loop the test turns.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "fakes/test_runtime.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/storage_worker.hpp"
#include "quillpost/store/store.hpp"
#include "quillpost/store/transaction.hpp"
#include "store_rows.hpp"

namespace quillpost::sync::testing {

namespace rt = contracts::runtime;
using namespace std::chrono_literals;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-sync-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = std::filesystem::canonical(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

using Runtime = contracts::fakes::Runtime;

// How long a test waits for one awaited piece of work (a whole round against a real server included): what a user
// would call hung, not what a quiet machine takes, so that a busy machine never fails a test by its speed.
inline constexpr std::chrono::minutes kAwaitLimit{2};

// Runs `awaitable` on the runtime and hands back its value. A wait that runs out ends the work and fails the test
// there (an exception that names the wait), rather than handing back a value never made to the checks after it.
template <class T>
T await_on(Runtime& runtime, rt::Awaitable<T> awaitable, std::chrono::milliseconds limit = kAwaitLimit) {
    std::optional<T> out;
    auto& task = runtime.spawn([&, a = std::move(awaitable)]() mutable -> rt::Awaitable<void> {
        auto value = co_await std::move(a);
        out.emplace(std::move(value));
    });
    if (!runtime.run_until([&] { return out.has_value(); }, limit)) {
        task.abort();
        (void)runtime.run_until([&] { return task.finished(); });
        throw std::runtime_error("the awaited work did not end within " + std::to_string(limit.count()) + " ms");
    }
    return std::move(*out);
}

// A migrated store in a temporary folder.
struct TestStore {
    TestStore() {
        auto opened = store::open_store(dir.path());
        if (!opened) std::abort();
        handle = *opened;
    }
    TempDir dir;
    std::shared_ptr<store::Store> handle;
};

// A store on a small file system of its own (a tmpfs mounted under `parent`), for a full disk: `fill` empties the
// store's write-ahead log, so that the next write needs new room, then takes every free byte; `free_space` gives it
// back. `handle` is null where no file system can be mounted (the test then skips).
class FullDiskStore {
  public:
    explicit FullDiskStore(const std::filesystem::path& parent) : at_(parent / "small") {
        std::filesystem::create_directories(at_);
        if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=32m") != 0) return;
        mounted_ = true;
        auto opened = store::open_store(at_);
        if (opened) handle = *opened;
    }
    ~FullDiskStore() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    FullDiskStore(const FullDiskStore&) = delete;
    FullDiskStore& operator=(const FullDiskStore&) = delete;

    void fill() {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((at_ / store::kDatabaseFileName).c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        std::ofstream filler(at_ / "filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    void free_space() { std::filesystem::remove(at_ / "filler"); }

    std::shared_ptr<store::Store> handle;

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// One number read with a reader connection, `params` bound to the query's parameters in order.
inline std::int64_t read_number(store::Store& store, std::string_view sql,
                                std::initializer_list<store::SqlParam> params = {}) {
    auto read = store::read_with(store, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto value = store::query_value<std::int64_t>(db, sql, params);
        if (!value) return std::unexpected(store::StoreError(value.error()));
        return *value;
    });
    EXPECT_TRUE(read) << sql;
    return read.value_or(-1);
}

}  // namespace quillpost::sync::testing
