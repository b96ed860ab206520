#pragma once
// The storage worker: runs a closure with the store on the blocking pool and hands its result back to the awaiting
// coroutine. Connections never leave the closure. Include this header only where database work is awaited: it
// brings in Boost.Asio.

#include <concepts>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/store/store.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store {

// A closure that could not complete: it threw, the blocking pool dropped it without running it, or the awaiting
// task stopped waiting (its result is then dropped).
struct StorageWorkerStopped {
    static constexpr std::string_view kMessage = texts::kStorageWorkerStopped;
    friend bool operator==(StorageWorkerStopped, StorageWorkerStopped) = default;
};

namespace detail {

template <class R>
struct StorageResultOf {
    using type = std::expected<R, StorageWorkerStopped>;
    [[nodiscard]] static type stopped() { return std::unexpected(StorageWorkerStopped{}); }
    [[nodiscard]] static type value(R r) { return type(std::move(r)); }
};
// A closure whose error type can say "stopped" itself (the Core's error does) gets its own result type back.
template <class T, class E>
requires std::constructible_from<E, StorageWorkerStopped>
struct StorageResultOf<std::expected<T, E>> {
    using type = std::expected<T, E>;
    [[nodiscard]] static type stopped() { return std::unexpected(E(StorageWorkerStopped{})); }
    [[nodiscard]] static type value(type r) { return r; }
};

}  // namespace detail

template <class R>
using StorageResult = typename detail::StorageResultOf<R>::type;

class StorageWorker {
  public:
    // `blocking_pool` is the executor of the runtime's blocking pool (an asio::thread_pool).
    StorageWorker(std::shared_ptr<Store> store, boost::asio::any_io_executor blocking_pool)
        : store_(std::move(store)), pool_(std::move(blocking_pool)) {}

    const std::shared_ptr<Store>& store() const noexcept { return store_; }

    // Runs work(Store&) on the blocking pool. The thread keeps the foreground class of writes.
    template <class F>
    boost::asio::awaitable<StorageResult<std::invoke_result_t<F&, Store&>>> run(F work) const {
        using R = std::invoke_result_t<F&, Store&>;
        using Result = detail::StorageResultOf<R>;
        auto job = [store = store_, work = std::move(work)]() mutable -> R { return work(*store); };
        std::optional<R> result =
            co_await contracts::runtime::async_run_blocking<R>(pool_, std::move(job), boost::asio::use_awaitable);
        if (!result) co_return Result::stopped();
        co_return Result::value(std::move(*result));
    }

    // work(sqlite3&) on a reader connection.
    template <class F>
    auto read(F work) const {
        return run([work = std::move(work)](Store& store) mutable { return read_with(store, work); });
    }

    // work(sqlite3&, std::vector<StoreChange>&) inside a write transaction; the collected changes are published
    // after the commit.
    template <class F>
    auto write(F work) const {
        return run([work = std::move(work)](Store& store) mutable { return write_transaction(store, work); });
    }

  private:
    std::shared_ptr<Store> store_;
    boost::asio::any_io_executor pool_;
};

}  // namespace quillpost::store
