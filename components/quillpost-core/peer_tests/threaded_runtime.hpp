#pragma once
// The Core on real threads, for the tests that run its jobs against servers.

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "quillpost/core/core.hpp"

namespace quillpost::core::peer {

// A runtime of real threads: two for the tasks, four for blocking work.
struct ThreadedRuntime {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    boost::asio::thread_pool pool{4};
    std::vector<std::thread> threads;

    ThreadedRuntime() {
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    ~ThreadedRuntime() {
        work.reset();
        io.stop();
        for (auto& thread : threads) thread.join();
        pool.stop();
        pool.join();
    }
    CoreRuntime where() { return CoreRuntime{pool.get_executor(), io.get_executor(), nullptr, nullptr}; }
};

}  // namespace quillpost::core::peer
