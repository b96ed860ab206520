#pragma once
// Sleeping on the injected clock: the real timers follow the system's monotonic clock, the manual ones move only
// when a test advances their ManualClock, so waits of seconds or minutes run in no time. Brings in Boost.Asio.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::contracts::runtime {

class Timers {
  public:
    virtual ~Timers() = default;
    [[nodiscard]] virtual const Clock& clock() const = 0;
    // Completes once the clock's monotonic time reaches the deadline (at once when it has); cancellable.
    virtual Awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) = 0;
    Awaitable<void> sleep_for(std::chrono::nanoseconds duration) {
        return sleep_until(clock().steady_now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration));
    }
    // The same wait, but a cancellation ends it quietly: true once the deadline is reached, false when cancelled,
    // never an exception. For the limit that a select (first_of) races against the work it bounds: the limit is
    // cancelled whenever the work ends first, and an exception unwound through the losing wait costs tens of
    // microseconds each time.
    virtual Awaitable<bool> wait_until(std::chrono::steady_clock::time_point deadline) = 0;
    // The limit of a select: ends when the duration has passed, or quietly when cancelled.
    Awaitable<void> limit_for(std::chrono::nanoseconds duration) {
        (void)co_await wait_until(clock().steady_now() +
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration));
    }
};

// Timers on the system clock. Lives for the whole process.
[[nodiscard]] Timers& system_timers();

// Timers on a manual clock, for tests. Thread-safe; the clock must outlive it.
class ManualTimers final : public Timers {
  public:
    explicit ManualTimers(ManualClock& clock) : clock_(clock) {}
    [[nodiscard]] const Clock& clock() const override { return clock_; }
    Awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) override;
    Awaitable<bool> wait_until(std::chrono::steady_clock::time_point deadline) override;

    // Moves the clock forward and wakes every sleeper whose deadline it reached.
    void advance(std::chrono::nanoseconds by);
    // Advances to the earliest deadline of a sleeper, if any; answers the step taken.
    std::optional<std::chrono::nanoseconds> advance_to_next();
    [[nodiscard]] std::size_t sleeping() const;
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> next_deadline() const;

  private:
    // The sleeper until the deadline, or none when it has passed; unregistered again when the wait is abandoned.
    std::shared_ptr<detail::Waiter> register_sleeper(std::chrono::steady_clock::time_point deadline,
                                                     const Executor& executor);
    void forget_sleeper(std::chrono::steady_clock::time_point deadline, const std::shared_ptr<detail::Waiter>& waiter);

    ManualClock& clock_;
    mutable Mutex mutex_;
    std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<detail::Waiter>> sleepers_ QUILLPOST_GUARDED_BY(mutex_);
};

}  // namespace quillpost::contracts::runtime
