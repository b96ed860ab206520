#pragma once
// A wake-up signal with room for one stored permit: a notification made while nobody waits is kept and ends the
// next wait at once; any number of them count as one. Brings in Boost.Asio.

#include <mutex>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::contracts::runtime {

// Thread-safe. The object must outlive every wait on it.
class Notify {
  public:
    // Wakes the longest waiter, or stores the permit when nobody waits.
    void notify_one() {
        MutexLock lock(mutex_);
        if (!waiters_.wake_one()) permit_ = true;
    }

    // Completes on a notification, taking a stored permit at once.
    Awaitable<void> notified() {
        auto executor = co_await boost::asio::this_coro::executor;
        std::shared_ptr<detail::Waiter> waiter;
        {
            MutexLock lock(mutex_);
            if (permit_) {
                permit_ = false;
                co_return;
            }
            waiter = waiters_.enqueue(executor);
        }
        // A notification that reached a waiter which then stopped waiting passes to the next one.
        detail::WaitGuard guard([this, waiter] {
            MutexLock lock(mutex_);
            waiters_.erase(waiter);
            if (waiter->fired && !waiters_.wake_one()) permit_ = true;
        });
        co_await waiter->wait();
        guard.done();
    }

    bool has_permit() const {
        MutexLock lock(mutex_);
        return permit_;
    }

  private:
    mutable Mutex mutex_;
    detail::WaitQueue waiters_ QUILLPOST_GUARDED_BY(mutex_);
    bool permit_ QUILLPOST_GUARDED_BY(mutex_) = false;
};

}  // namespace quillpost::contracts::runtime
