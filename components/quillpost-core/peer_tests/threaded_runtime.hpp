#pragma once
// The Core on real threads, for the tests that run its jobs against servers.

#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/store/query.hpp"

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

// The awaitable run on the runtime's task threads to its end, and its result.
template <class T>
T run_to_end(ThreadedRuntime& runtime, contracts::runtime::Awaitable<T> awaitable) {
    std::promise<T> promise;
    auto future = promise.get_future();
    contracts::runtime::spawn_task(runtime.io.get_executor(),
                                   [&promise, a = std::move(awaitable)]() mutable -> contracts::runtime::Awaitable<void> {
                                       promise.set_value(co_await std::move(a));
                                   })
        .detach();
    return future.get();
}

// The local messages of the folder, by id; none when the store cannot be read.
inline std::vector<contracts::LocalId> folder_message_ids(Core& core, contracts::LocalId folder) {
    auto rows = store::read_with(
        *core.store(), [&](sqlite3& db) -> std::expected<std::vector<std::int64_t>, store::StoreError> {
            auto read = store::query_rows(db, "SELECT id FROM messages WHERE folder_id=?1 ORDER BY id", {folder},
                                          [](const store::Row& row) { return row.get<std::int64_t>(0); });
            if (!read) return std::unexpected(store::StoreError(std::move(read.error())));
            return std::move(*read);
        });
    std::vector<contracts::LocalId> out;
    for (auto id : rows.value_or(std::vector<std::int64_t>{})) out.emplace_back(id);
    return out;
}

}  // namespace quillpost::core::peer
