#pragma once
// Shared helpers of the sync tests: a real store in a temporary folder, and a runtime whose loop the test turns.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/storage_worker.hpp"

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

// A single-threaded runtime and a blocking pool. It owns the tasks it spawned and ends them before it goes, so
// declare it after everything the tasks use.
struct Runtime {
    explicit Runtime(std::size_t pool_threads = 4) : pool(pool_threads) {}
    boost::asio::io_context io;
    boost::asio::thread_pool pool;
    std::deque<rt::TaskHandle> tasks;

    ~Runtime() {
        for (auto& task : tasks) task.abort();
        run_until([&] {
            for (auto& task : tasks)
                if (!task.finished()) return false;
            return true;
        });
        pool.join();
    }

    template <class Body>
    rt::TaskHandle& spawn(Body body) {
        return tasks.emplace_back(rt::spawn_task(io.get_executor(), std::move(body)));
    }

    // Turns the loop until the condition holds; false after the (real-time) limit.
    template <class Pred>
    bool run_until(Pred pred, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            io.restart();
            io.poll();
            if (pred()) break;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(200us);
        }
        return true;
    }
    // Turns the loop a little without a condition, for "nothing happens" checks.
    void settle() {
        for (int i = 0; i < 50; ++i) {
            io.restart();
            io.poll();
            std::this_thread::sleep_for(100us);
        }
    }
};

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

}  // namespace quillpost::sync::testing
