#pragma once
// A fair counting semaphore: one permit per request, waiting requests served first come, first served, and each
// granted permit an owned guard that gives it back when destroyed; and a wait for a free permit that takes none.
// Brings in Boost.Asio.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::contracts::runtime {

class FairSemaphore;

// A held permit; move-only. Destroying it (also with the task that holds it) gives the permit back.
class SemaphorePermit {
  public:
    SemaphorePermit(SemaphorePermit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    SemaphorePermit& operator=(SemaphorePermit&& other) noexcept {
        if (this != &other) {
            release();
            owner_ = std::exchange(other.owner_, nullptr);
        }
        return *this;
    }
    ~SemaphorePermit() { release(); }
    void release() noexcept;
    bool held() const noexcept { return owner_ != nullptr; }

  private:
    friend class FairSemaphore;
    explicit SemaphorePermit(std::shared_ptr<FairSemaphore> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<FairSemaphore> owner_;
};

// Always held through a shared pointer (create()); permits keep it alive. Thread-safe.
class FairSemaphore : public std::enable_shared_from_this<FairSemaphore> {
  public:
    static std::shared_ptr<FairSemaphore> create(std::size_t permits) {
        return std::shared_ptr<FairSemaphore>(new FairSemaphore(permits));
    }

    // Suspends until a permit is free and this request is the oldest; no time limit. A request whose task is
    // cancelled while it waits leaves the queue without a permit.
    Awaitable<SemaphorePermit> acquire() {
        auto self = shared_from_this();
        auto executor = co_await boost::asio::this_coro::executor;
        std::shared_ptr<detail::Waiter> waiter;
        {
            MutexLock lock(mutex_);
            if (free_ > 0 && waiters_.empty()) {
                --free_;
                co_return SemaphorePermit(self);
            }
            waiter = waiters_.enqueue(executor);
        }
        // A permit handed to a request that then stopped waiting goes to the next one.
        detail::WaitGuard guard([self, waiter] {
            std::shared_ptr<detail::Waiter> next;
            {
                MutexLock lock(self->mutex_);
                self->waiters_.erase(waiter);
                if (waiter->fired) next = self->pass_on_locked();
            }
            if (next) next->wake();
        });
        co_await waiter->wait();
        guard.done();
        co_return SemaphorePermit(self);
    }

    // Completes once a permit is free and nobody waits for one (at once when so), taking none: for a caller that
    // takes several permits together or none of them, and must not hold one while it waits for another. Another
    // caller may take the permit first; the caller tries again and waits again.
    Awaitable<void> until_free() {
        auto self = shared_from_this();
        auto executor = co_await boost::asio::this_coro::executor;
        std::shared_ptr<detail::Waiter> watcher;
        {
            MutexLock lock(mutex_);
            if (free_ > 0 && waiters_.empty()) co_return;
            watcher = watchers_.enqueue(executor);
        }
        detail::WaitGuard guard([self, watcher] {
            MutexLock lock(self->mutex_);
            self->watchers_.erase(watcher);
        });
        co_await watcher->wait();
        guard.done();
    }

    // A permit at once when one is free and nobody waits for one; none otherwise. Never waits.
    std::optional<SemaphorePermit> try_acquire() {
        MutexLock lock(mutex_);
        if (free_ == 0 || !waiters_.empty()) return std::nullopt;
        --free_;
        return SemaphorePermit(shared_from_this());
    }

    std::size_t available() const {
        MutexLock lock(mutex_);
        return free_;
    }
    std::size_t waiting() const {
        MutexLock lock(mutex_);
        return waiters_.size();
    }

  private:
    friend class SemaphorePermit;
    explicit FairSemaphore(std::size_t permits) : free_(permits) {}

    void give_back() {
        std::shared_ptr<detail::Waiter> next;
        std::vector<std::shared_ptr<detail::Waiter>> watchers;
        {
            MutexLock lock(mutex_);
            next = pass_on_locked();
            // A permit left free wakes everyone waiting to see one free; they race for it with try_acquire.
            if (!next) {
                while (auto watcher = watchers_.take_oldest()) watchers.push_back(std::move(watcher));
            }
        }
        if (next) next->wake();
        for (const auto& watcher : watchers) watcher->wake();
    }
    // The permit passes straight to the oldest waiter, so a newcomer cannot overtake the queue. The caller wakes that
    // waiter once the lock is released: a loop that is shutting down destroys the woken frame there and then, and
    // the frame's exit takes the lock again to pass the permit on.
    [[nodiscard]] std::shared_ptr<detail::Waiter> pass_on_locked() QUILLPOST_REQUIRES(mutex_) {
        auto next = waiters_.take_oldest();
        if (!next) ++free_;
        return next;
    }

    mutable Mutex mutex_;
    std::size_t free_ QUILLPOST_GUARDED_BY(mutex_);
    detail::WaitQueue waiters_ QUILLPOST_GUARDED_BY(mutex_);
    detail::WaitQueue watchers_ QUILLPOST_GUARDED_BY(mutex_);  // until_free()
};

inline void SemaphorePermit::release() noexcept {
    if (auto owner = std::exchange(owner_, nullptr)) owner->give_back();
}

}  // namespace quillpost::contracts::runtime
