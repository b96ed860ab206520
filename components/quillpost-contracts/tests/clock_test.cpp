/*
 * Checks that a manual clock moves its wall and steady time as told, that seeded random bytes
 * repeat for the same seed, and that the system's random source varies.
 */
#include "quillpost/contracts/clock.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace quillpost::contracts {
namespace clock_test {

using namespace std::chrono_literals;

TEST(ManualClock, AdvancesWallAndMonotonicTogetherButSetsWallAlone) {
    const auto start = std::chrono::system_clock::time_point{} + 1'700'000'000s;
    ManualClock clock(start);
    const auto steady0 = clock.steady_now();
    clock.advance(90s);
    EXPECT_EQ(clock.now(), start + 90s);
    EXPECT_EQ(clock.steady_now(), steady0 + 90s);
    // Setting the wall clock back an hour must leave steady time at its 90 seconds.
    clock.set_wall(start - 3600s);
    EXPECT_EQ(clock.now(), start - 3600s);
    EXPECT_EQ(clock.steady_now(), steady0 + 90s);
}

TEST(SeededRandom, SameSeedSameBytesAndUniformStaysInBounds) {
    SeededRandom a(42), b(42), c(43);
    // Thirteen bytes are no multiple of eight, so a last, partial word is filled too.
    std::array<std::byte, 13> x{}, y{}, z{};
    a.fill(x);
    b.fill(y);
    c.fill(z);
    EXPECT_EQ(x, y);
    EXPECT_NE(x, z);
    std::set<std::uint64_t> seen;
    // The seed is fixed, so each run draws the same thousand values, and all of 0 to 6 must
    // appear.
    for (int i = 0; i < 1000; ++i) {
        const auto v = a.uniform(7);
        ASSERT_LT(v, 7u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 7u);
}

TEST(SystemRandom, DrawsDifferentValues) {
    auto& random = system_random();
    EXPECT_NE(random.next_u64(), random.next_u64());
}

}  // namespace clock_test
}  // namespace quillpost::contracts
