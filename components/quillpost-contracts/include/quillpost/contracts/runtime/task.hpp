#pragma once
// Abortable tasks: a coroutine spawned on its own strand, with a handle that cancels it. An aborted task stops at
// its next suspension point and everything its frame owns is released. Brings in Boost.Asio.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::contracts::runtime {

namespace detail {
struct TaskState {
    explicit TaskState(const Executor& executor) : strand(boost::asio::make_strand(executor)) {}
    boost::asio::strand<Executor> strand;
    boost::asio::cancellation_signal signal;  // emitted on the strand only
    std::atomic<bool> finished{false};
    Mutex mutex;
    WaitQueue joiners QUILLPOST_GUARDED_BY(mutex);
};
}  // namespace detail

// Move-only. Destroying the handle aborts the task, unless it was detached.
class TaskHandle {
  public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& other) noexcept {
        if (this != &other) {
            abort();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~TaskHandle() { abort(); }

    // Asks the task to stop at its next suspension point; returns at once. Safe from any thread.
    void abort() {
        if (!state_ || state_->finished.load()) return;
        boost::asio::post(state_->strand, [state = state_] {
            state->signal.emit(boost::asio::cancellation_type::terminal);
        });
    }
    // Lets the task run on without a handle.
    void detach() { state_.reset(); }
    bool finished() const { return state_ && state_->finished.load(); }
    explicit operator bool() const noexcept { return state_ != nullptr; }

    // Completes when the task has ended (by itself or by an abort).
    Awaitable<void> join() const {
        if (!state_) co_return;
        auto executor = co_await boost::asio::this_coro::executor;
        std::shared_ptr<detail::Waiter> waiter;
        {
            MutexLock lock(state_->mutex);
            if (state_->finished.load()) co_return;
            waiter = state_->joiners.enqueue(executor);
        }
        auto state = state_;
        detail::WaitGuard guard([state, waiter] {
            MutexLock lock(state->mutex);
            state->joiners.erase(waiter);
        });
        co_await waiter->wait();
        guard.done();
    }

  private:
    std::shared_ptr<detail::TaskState> state_;
};

// Starts the body on a new strand of the executor. Whatever the body throws ends the task quietly. `body` is
// either an awaitable or a callable returning one; a callable (a coroutine lambda with captures) is kept alive
// for the whole task, which a lambda temporary called in place is not.
template <class Body>
TaskHandle spawn_task(const Executor& executor, Body body) {
    auto state = std::make_shared<detail::TaskState>(executor);
    boost::asio::co_spawn(state->strand, std::move(body),
                          boost::asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) {
                              MutexLock lock(state->mutex);
                              state->finished.store(true);
                              state->joiners.wake_all();
                          }));
    return TaskHandle(state);
}

}  // namespace quillpost::contracts::runtime
