#pragma once
// The waiting side shared by the runtime's primitives: one parked coroutine per waiter, woken at most once.
// Brings in Boost.Asio; include it only where something is awaited.

#include <algorithm>
#include <deque>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace quillpost::contracts::runtime {

using Executor = boost::asio::any_io_executor;
template <class T>
using Awaitable = boost::asio::awaitable<T>;

namespace detail {

// A parked coroutine. `fired` is read and written only under the owning primitive's mutex.
//
// A loop that shuts down ends every pending wait first and destroys the waiting frames after, each through its
// strand, so a waiter can be woken while it is still queued but its wait is already gone. The wake-up closes the
// channel, which is sound with or without a pending receive (a send would reach for the receive the shutdown took).
class Waiter {
  public:
    explicit Waiter(const Executor& executor) : channel_(executor, 1) {}
    void fire() {
        fired = true;
        wake();
    }
    // The wake-up alone, for a waiter marked fired under its owner's lock and woken once that lock is released.
    void wake() { channel_.close(); }
    // Throws operation_aborted when the awaiting task is cancelled.
    Awaitable<void> wait() {
        boost::system::error_code ended;
        co_await channel_.async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ended));
        if (ended && ended != boost::asio::experimental::error::channel_closed)
            throw boost::system::system_error(ended);
    }

    // True when woken, false when the awaiting task was cancelled; never throws for the cancellation.
    Awaitable<bool> wait_quietly() {
        boost::system::error_code ended;
        co_await channel_.async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ended));
        co_return !ended || ended == boost::asio::experimental::error::channel_closed;
    }

    bool fired = false;

  private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

// First come, first served. Not thread-safe: the owner calls it under its own mutex.
class WaitQueue {
  public:
    std::shared_ptr<Waiter> enqueue(const Executor& executor) {
        waiters_.push_back(std::make_shared<Waiter>(executor));
        return waiters_.back();
    }
    void erase(const std::shared_ptr<Waiter>& waiter) {
        waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
    }
    // The oldest waiter, out of the queue and marked fired, for the owner to wake once its lock is released; null
    // when nobody waits.
    [[nodiscard]] std::shared_ptr<Waiter> take_oldest() {
        if (waiters_.empty()) return nullptr;
        auto waiter = std::move(waiters_.front());
        waiters_.pop_front();
        waiter->fired = true;
        return waiter;
    }
    // False when nobody waits.
    bool wake_one() {
        auto waiter = take_oldest();
        if (!waiter) return false;
        waiter->wake();
        return true;
    }
    void wake_all() {
        while (wake_one()) {
        }
    }
    bool empty() const noexcept { return waiters_.empty(); }
    std::size_t size() const noexcept { return waiters_.size(); }

  private:
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

// Runs `leave` when a wait ends without being consumed: the awaiting task was cancelled or its frame destroyed.
template <class Leave>
class WaitGuard {
  public:
    explicit WaitGuard(Leave leave) : leave_(std::move(leave)) {}
    WaitGuard(const WaitGuard&) = delete;
    WaitGuard& operator=(const WaitGuard&) = delete;
    ~WaitGuard() {
        if (!done_) leave_();
    }
    void done() noexcept { done_ = true; }

  private:
    Leave leave_;
    bool done_ = false;
};

}  // namespace detail
}  // namespace quillpost::contracts::runtime
