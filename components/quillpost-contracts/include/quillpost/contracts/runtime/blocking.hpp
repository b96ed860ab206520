#pragma once
// Running blocking work (database steps, provider calls) on the blocking pool from a coroutine, without holding a
// runtime thread while it runs. Brings in Boost.Asio.

#include <concepts>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::contracts::runtime {

// The work ended without a result: it threw, the pool dropped it unrun, or the awaiting task stopped waiting.
struct BlockingStopped {
    friend bool operator==(BlockingStopped, BlockingStopped) = default;
};

namespace detail {

inline std::stop_source& program_end() noexcept {
    static std::stop_source source;
    return source;
}

}  // namespace detail

// The program is ending: the work of every blocking pool that takes a stop token, running or still queued, is asked
// to stop through it from now on (a provider call then gives up its request and its place in a server's queue), and
// ends without a result, as if its awaiting task had stopped waiting: what it did not finish is left as a killed
// process leaves it, for the next start, and nothing reads a call cut short as the server's answer. Work without a
// token (a store step) runs on and keeps its result, so that receipts of work done are still written. The pools can
// then be joined within moments whatever a server holds. Never taken back; called once, by the program's end.
inline void stop_blocking_work() noexcept {
    detail::program_end().request_stop();
}

// Whether the program's end has stopped the blocking work; a task that meets a failure then writes none.
[[nodiscard]] inline bool blocking_work_stopped() noexcept {
    return detail::program_end().stop_requested();
}

namespace detail {

// The work's result type, whether it takes a stop token or not.
template <class Work>
struct BlockingResult {
    static auto call(Work& work, std::stop_token token) {
        if constexpr (std::is_invocable_v<Work&, std::stop_token>) {
            return work(std::move(token));
        } else {
            return work();
        }
    }
    using type = decltype(call(std::declval<Work&>(), std::declval<std::stop_token>()));
};

template <class R, class Handler>
class BlockingOperation {
  public:
    BlockingOperation(Handler handler) : handler_(std::move(handler)) {
        slot_ = boost::asio::get_associated_cancellation_slot(*handler_);
    }

    std::stop_token token() const { return stop_.get_token(); }
    void request_stop() noexcept { stop_.request_stop(); }

    void listen_for_cancellation(const std::shared_ptr<BlockingOperation>& self) {
        if (slot_.is_connected()) {
            slot_.assign([weak = std::weak_ptr<BlockingOperation>(self)](boost::asio::cancellation_type) {
                if (auto op = weak.lock()) op->abandon();
            });
        }
    }

    // Called once, from the pool, with the result or nothing.
    void complete(std::optional<R> result) noexcept { deliver(std::move(result)); }

  private:
    // The awaiting side stops waiting: the work is asked to stop and its result will be dropped.
    void abandon() noexcept {
        stop_.request_stop();
        deliver(std::nullopt);
    }

    void deliver(std::optional<R> result) noexcept {
        std::optional<Handler> handler;
        {
            MutexLock lock(mutex_);
            if (handler_) {
                handler.emplace(std::move(*handler_));
                handler_.reset();
            }
        }
        if (!handler) return;
        try {
            auto executor = boost::asio::get_associated_executor(*handler);
            boost::asio::post(executor, [handler = std::move(*handler), slot = slot_,
                                         result = std::move(result)]() mutable {
                if (slot.is_connected()) slot.clear();
                std::move(handler)(std::move(result));
            });
        } catch (...) {
        }
    }

    Mutex mutex_;
    std::optional<Handler> handler_ QUILLPOST_GUARDED_BY(mutex_);
    boost::asio::cancellation_slot slot_;
    std::stop_source stop_;
};

// Posted to the pool. If the pool destroys it unrun, or the work throws, the awaiting side gets nothing instead of
// waiting for ever.
template <class R, class Work, class Operation>
class BlockingJob {
  public:
    BlockingJob(Work work, std::shared_ptr<Operation> op) : work_(std::move(work)), op_(std::move(op)) {}
    BlockingJob(BlockingJob&& other) noexcept = default;
    BlockingJob& operator=(BlockingJob&&) = delete;
    ~BlockingJob() {
        if (op_) op_->complete(std::nullopt);
    }

    void operator()() {
        auto op = std::move(op_);
        std::optional<R> result;
        if constexpr (std::is_invocable_v<Work&, std::stop_token>) {
            std::stop_callback at_program_end(program_end().get_token(), [&op] { op->request_stop(); });
            try {
                result.emplace(BlockingResult<Work>::call(work_, op->token()));
            } catch (...) {
            }
            if (program_end().stop_requested()) result.reset();
        } else {
            try {
                result.emplace(BlockingResult<Work>::call(work_, op->token()));
            } catch (...) {
            }
        }
        op->complete(std::move(result));
    }

  private:
    Work work_;
    std::shared_ptr<Operation> op_;
};

}  // namespace detail

// Completes with the work's result, or nothing when it ended without one. Cancelling the awaiting task completes
// the wait at once with nothing and requests stop on the work's token; the work itself finishes on its thread and
// its result is dropped.
template <class R, class Work, class Token>
auto async_run_blocking(const Executor& pool, Work work, Token&& token) {
    return boost::asio::async_initiate<Token, void(std::optional<R>)>(
        [pool](auto handler, Work job) {
            using Operation = detail::BlockingOperation<R, std::decay_t<decltype(handler)>>;
            auto op = std::make_shared<Operation>(std::move(handler));
            op->listen_for_cancellation(op);
            boost::asio::post(pool, detail::BlockingJob<R, Work, Operation>(std::move(job), op));
        },
        token, std::move(work));
}

template <class Work>
using BlockingResultOf = typename detail::BlockingResult<Work>::type;

// Runs work() or work(std::stop_token) on the pool and hands back its result.
template <class Work>
Awaitable<std::expected<BlockingResultOf<Work>, BlockingStopped>> run_blocking(Executor pool, Work work) {
    using R = BlockingResultOf<Work>;
    std::optional<R> result = co_await async_run_blocking<R>(pool, std::move(work), boost::asio::use_awaitable);
    if (!result) co_return std::unexpected(BlockingStopped{});
    co_return std::move(*result);
}

}  // namespace quillpost::contracts::runtime
