#pragma once
// A watch cell: one value with a version that every change advances. Receivers read the newest value and wait for
// the next change; several changes between two reads are seen as one. Dropping the sender closes the cell.
// Brings in Boost.Asio.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::contracts::runtime {

template <class T>
class WatchReceiver;

namespace detail {
template <class T>
struct WatchState {
    explicit WatchState(T first) : value(std::move(first)) {}
    mutable Mutex mutex;
    T value QUILLPOST_GUARDED_BY(mutex);
    std::uint64_t version QUILLPOST_GUARDED_BY(mutex) = 0;
    bool closed QUILLPOST_GUARDED_BY(mutex) = false;
    WaitQueue waiters QUILLPOST_GUARDED_BY(mutex);
};
}  // namespace detail

// The writing side; move-only. Thread-safe.
template <class T>
class WatchSender {
  public:
    explicit WatchSender(T first) : state_(std::make_shared<detail::WatchState<T>>(std::move(first))) {}
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~WatchSender() { close(); }

    void send(T value) {
        modify([&](T& current) { current = std::move(value); });
    }
    // Changes the value in place under the write lock, advances the version and wakes every receiver.
    template <class F>
    void modify(F&& change) {
        MutexLock lock(state_->mutex);
        std::forward<F>(change)(state_->value);
        ++state_->version;
        state_->waiters.wake_all();
    }
    T borrow() const {
        MutexLock lock(state_->mutex);
        return state_->value;
    }
    WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

  private:
    void close() {
        if (!state_) return;
        MutexLock lock(state_->mutex);
        state_->closed = true;
        state_->waiters.wake_all();
    }
    std::shared_ptr<detail::WatchState<T>> state_;
};

// The reading side; copies share the cell but each remembers the version it has seen. Thread-safe per cell.
template <class T>
class WatchReceiver {
  public:
    // The newest value; it counts as seen.
    T borrow_and_update() {
        MutexLock lock(state_->mutex);
        seen_ = state_->version;
        return state_->value;
    }
    T borrow() const {
        MutexLock lock(state_->mutex);
        return state_->value;
    }
    std::uint64_t version() const {
        MutexLock lock(state_->mutex);
        return state_->version;
    }
    bool has_changed() const {
        MutexLock lock(state_->mutex);
        return state_->version != seen_;
    }
    bool closed() const {
        MutexLock lock(state_->mutex);
        return state_->closed;
    }

    // Completes with true once the version differs from the one last seen (at once if it already does), or with
    // false when the sender is gone and nothing newer is left to read.
    Awaitable<bool> changed() {
        auto executor = co_await boost::asio::this_coro::executor;
        for (;;) {
            std::shared_ptr<detail::Waiter> waiter;
            {
                MutexLock lock(state_->mutex);
                if (state_->version != seen_) co_return true;
                if (state_->closed) co_return false;
                waiter = state_->waiters.enqueue(executor);
            }
            auto state = state_;
            detail::WaitGuard guard([state, waiter] {
                MutexLock lock(state->mutex);
                state->waiters.erase(waiter);
            });
            co_await waiter->wait();
            guard.done();
        }
    }

  private:
    friend class WatchSender<T>;
    explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {
        MutexLock lock(state_->mutex);
        seen_ = state_->version;
    }
    std::shared_ptr<detail::WatchState<T>> state_;
    std::uint64_t seen_ = 0;
};

}  // namespace quillpost::contracts::runtime
