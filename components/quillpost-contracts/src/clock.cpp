/*
 * Supplies real time and kernel randomness through process-wide singletons, and a hand-moved clock
 * and a seeded generator for reproducible runs. A random source only has to provide fill():
 * next_u64() draws through it and uniform() through next_u64(). The manual clock and the seeded
 * generator change their state only under a mutex.
 */
#include "quillpost/contracts/clock.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>

namespace quillpost::contracts {
namespace {

class SystemClock final : public Clock {
  public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};

class SystemRandom final : public RandomSource {
  public:
    void fill(std::span<std::byte> out) override {
        // getrandom may return fewer bytes than asked for, so the loop goes on from `done` until
        // the span is full.
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                // Without a working kernel random source nothing secure can be made; this is not recoverable.
                std::terminate();
            }
            done += static_cast<std::size_t>(got);
        }
    }
};

// splitmix64: small, fast and well distributed; reproducibility is all tests need.
std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

RandomSource& system_random() {
    static SystemRandom random;
    return random;
}

ManualClock::ManualClock(std::chrono::system_clock::time_point start) : wall_(start) {}

std::chrono::system_clock::time_point ManualClock::now() const {
    MutexLock lock(mutex_);
    return wall_;
}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
    MutexLock lock(mutex_);
    return steady_;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    MutexLock lock(mutex_);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
}

// Leaves steady_ alone, so a wall-clock jump does not disturb measured intervals; advance() moves
// both.
void ManualClock::set_wall(std::chrono::system_clock::time_point to) {
    MutexLock lock(mutex_);
    wall_ = to;
}

std::uint64_t RandomSource::next_u64() {
    std::uint64_t value = 0;
    fill(std::as_writable_bytes(std::span(&value, 1)));
    return value;
}

// `bound` must not be zero, since it is a divisor. For 10, 2^64 - 1 leaves remainder 5, so the six
// highest values are drawn again and the remainders 0 to 9 stay equally likely.
std::uint64_t RandomSource::uniform(std::uint64_t bound) {
    // Rejection sampling keeps the draw unbiased for bounds that do not divide 2^64.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % bound;
    for (;;) {
        const std::uint64_t value = next_u64();
        if (value < limit) return value % bound;
    }
}

SeededRandom::SeededRandom(std::uint64_t seed) : state_(seed) {}

// Each call starts on a fresh word and drops what is left of its last one: 12 bytes use two words,
// 8 bytes then 4. Splitting a request differently can therefore change the output.
void SeededRandom::fill(std::span<std::byte> out) {
    MutexLock lock(mutex_);
    std::size_t i = 0;
    while (i < out.size()) {
        const std::uint64_t word = splitmix64(state_);
        const std::size_t n = std::min<std::size_t>(sizeof word, out.size() - i);
        std::memcpy(out.data() + i, &word, n);
        i += n;
    }
}

}  // namespace quillpost::contracts
