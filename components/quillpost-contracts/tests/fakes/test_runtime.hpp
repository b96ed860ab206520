#pragma once
// A runtime for tests of asynchronous code: a single-threaded io_context whose loop the test turns until a
// condition holds, and a blocking pool. Header-only, beside the provider fake; brings in Boost.Asio.

#include <chrono>
#include <deque>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "quillpost/contracts/runtime/task.hpp"

namespace quillpost::contracts::fakes {

// A single-threaded runtime and a blocking pool. It owns the tasks it spawned and ends them before it goes, so
// declare it after everything the tasks use.
struct Runtime {
    explicit Runtime(std::size_t pool_threads = 4) : pool(pool_threads) {}
    boost::asio::io_context io;
    boost::asio::thread_pool pool;
    std::deque<runtime::TaskHandle> tasks;

    ~Runtime() {
        end_tasks();
        pool.join();
    }

    // Aborts the tasks it spawned and turns the loop until they have ended: a fixture whose tasks use what it
    // destroys before its runtime calls it first.
    void end_tasks() {
        for (auto& task : tasks) task.abort();
        run_until([&] {
            for (auto& task : tasks)
                if (!task.finished()) return false;
            return true;
        });
    }

    template <class Body>
    runtime::TaskHandle& spawn(Body body) {
        return tasks.emplace_back(runtime::spawn_task(io.get_executor(), std::move(body)));
    }

    // Turns the loop until the condition holds; false after the (real-time) limit.
    template <class Pred>
    bool run_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            io.restart();
            io.poll();
            if (pred()) break;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    // Turns the loop a little without a condition, for "nothing happens" checks.
    void settle() {
        for (int i = 0; i < 50; ++i) {
            io.restart();
            io.poll();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
};

}  // namespace quillpost::contracts::fakes
