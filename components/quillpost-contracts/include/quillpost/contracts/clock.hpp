#pragma once
// The injected sources of time and randomness. Code that waits, expires, stamps or draws takes a `Clock&` or a
// `RandomSource&` from its caller; only clock.cpp reads the system clock or the system's random device, so tests
// can fix both and check dates, identifiers and back-off schedules exactly.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::contracts {

class Clock {
  public:
    virtual ~Clock() = default;
    // Wall-clock time, for stamps that are stored or shown.
    [[nodiscard]] virtual std::chrono::system_clock::time_point now() const = 0;
    // Monotonic time, for time-outs and intervals; never goes back when the wall clock is set.
    [[nodiscard]] virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

// The process's real clock. Thread-safe; lives for the whole process.
[[nodiscard]] Clock& system_clock();

// A clock that moves only when told to, for tests. Thread-safe.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{});
    [[nodiscard]] std::chrono::system_clock::time_point now() const override;
    [[nodiscard]] std::chrono::steady_clock::time_point steady_now() const override;
    // Moves both the wall and the monotonic time forward.
    void advance(std::chrono::nanoseconds by);
    // Sets the wall time only (as a user changing the system clock would); the monotonic time stays.
    void set_wall(std::chrono::system_clock::time_point to);

  private:
    mutable Mutex mutex_;
    std::chrono::system_clock::time_point wall_ QUILLPOST_GUARDED_BY(mutex_);
    std::chrono::steady_clock::time_point steady_ QUILLPOST_GUARDED_BY(mutex_) {};
};

class RandomSource {
  public:
    virtual ~RandomSource() = default;
    // Fills the bytes with random data; the system source is suitable for identifiers and tokens.
    virtual void fill(std::span<std::byte> out) = 0;
    [[nodiscard]] std::uint64_t next_u64();
    // A uniform draw in [0, bound); bound must be above zero.
    [[nodiscard]] std::uint64_t uniform(std::uint64_t bound);
};

// The operating system's random source (getrandom). Thread-safe; lives for the whole process.
[[nodiscard]] RandomSource& system_random();

// A reproducible source for tests: the same seed gives the same bytes. Not for secrets. Thread-safe.
class SeededRandom final : public RandomSource {
  public:
    explicit SeededRandom(std::uint64_t seed);
    void fill(std::span<std::byte> out) override;

  private:
    Mutex mutex_;
    std::uint64_t state_ QUILLPOST_GUARDED_BY(mutex_);
};

}  // namespace quillpost::contracts
