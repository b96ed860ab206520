#pragma once
// A broadcast channel with a fixed room: every receiver sees every value sent after it subscribed, unless it falls
// more than the room behind; it then loses the oldest values and is told how many. Brings in Boost.Asio.

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <memory>
#include <mutex>
#include <utility>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::contracts::runtime {

struct BroadcastLagged {
    std::uint64_t missed = 0;
    friend bool operator==(const BroadcastLagged&, const BroadcastLagged&) = default;
};
struct BroadcastClosed {
    friend bool operator==(const BroadcastClosed&, const BroadcastClosed&) = default;
};
// What a receive can end with besides a value.
struct BroadcastGap {
    // Set when values were lost; the next receive continues with the oldest value still kept.
    std::optional<BroadcastLagged> lagged;
    bool closed = false;
    friend bool operator==(const BroadcastGap&, const BroadcastGap&) = default;
};

template <class T>
class BroadcastReceiver;

namespace detail {
template <class T>
struct BroadcastState {
    explicit BroadcastState(std::size_t room) : capacity(room == 0 ? 1 : room) {}
    Mutex mutex;
    std::size_t capacity;
    std::deque<T> values QUILLPOST_GUARDED_BY(mutex);  // the newest `capacity` values
    std::uint64_t first_seq QUILLPOST_GUARDED_BY(mutex) = 0;  // sequence number of values.front()
    std::uint64_t next_seq QUILLPOST_GUARDED_BY(mutex) = 0;
    std::size_t receivers QUILLPOST_GUARDED_BY(mutex) = 0;
    std::size_t senders QUILLPOST_GUARDED_BY(mutex) = 0;
    WaitQueue waiters QUILLPOST_GUARDED_BY(mutex);
};
}  // namespace detail

// The sending side; copyable. The channel closes when the last sender is gone. Thread-safe.
template <class T>
class BroadcastSender {
  public:
    explicit BroadcastSender(std::size_t capacity) : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {
        state_->senders = 1;
    }
    BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
        MutexLock lock(state_->mutex);
        ++state_->senders;
    }
    BroadcastSender& operator=(const BroadcastSender&) = delete;
    ~BroadcastSender() {
        MutexLock lock(state_->mutex);
        if (--state_->senders == 0) state_->waiters.wake_all();
    }

    // Returns the number of receivers that will see the value; with none the value is dropped.
    std::size_t send(T value) {
        MutexLock lock(state_->mutex);
        if (state_->receivers == 0) return 0;
        state_->values.push_back(std::move(value));
        ++state_->next_seq;
        if (state_->values.size() > state_->capacity) {
            state_->values.pop_front();
            ++state_->first_seq;
        }
        state_->waiters.wake_all();
        return state_->receivers;
    }

    BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

    std::size_t receiver_count() const {
        MutexLock lock(state_->mutex);
        return state_->receivers;
    }

  private:
    std::shared_ptr<detail::BroadcastState<T>> state_;
};

// One subscriber's position; move-only. One task reads from it at a time.
template <class T>
class BroadcastReceiver {
  public:
    BroadcastReceiver(BroadcastReceiver&& other) noexcept
        : state_(std::move(other.state_)), next_(other.next_) {}
    BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
    ~BroadcastReceiver() {
        if (!state_) return;
        MutexLock lock(state_->mutex);
        --state_->receivers;
    }

    // The next value without waiting; a gap with neither lag nor close when there is nothing new.
    [[nodiscard]] std::expected<T, BroadcastGap> try_recv() {
        MutexLock lock(state_->mutex);
        return take_locked();
    }

    // The next value, waiting for one; or the gap that ends this read (lag, or the channel closed).
    Awaitable<std::expected<T, BroadcastGap>> recv() {
        auto executor = co_await boost::asio::this_coro::executor;
        for (;;) {
            std::shared_ptr<detail::Waiter> waiter;
            {
                MutexLock lock(state_->mutex);
                auto taken = take_locked();
                if (taken || taken.error().lagged || taken.error().closed) co_return taken;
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
    friend class BroadcastSender<T>;
    explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {
        MutexLock lock(state_->mutex);
        ++state_->receivers;
        next_ = state_->next_seq;
    }

    [[nodiscard]] std::expected<T, BroadcastGap> take_locked() QUILLPOST_REQUIRES(state_->mutex) {
        if (next_ < state_->first_seq) {
            const std::uint64_t missed = state_->first_seq - next_;
            next_ = state_->first_seq;
            return std::unexpected(BroadcastGap{BroadcastLagged{missed}, false});
        }
        if (next_ < state_->next_seq) {
            T value = state_->values[static_cast<std::size_t>(next_ - state_->first_seq)];
            ++next_;
            return value;
        }
        return std::unexpected(BroadcastGap{std::nullopt, state_->senders == 0});
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
    std::uint64_t next_ = 0;
};

}  // namespace quillpost::contracts::runtime
