/*
 * Counts the dots in the version text: exactly two, as in 1.2.3.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "quillpost/contracts/version.hpp"

TEST(Version, IsDottedTriple) {
    const auto v = quillpost::contracts::version();
    EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
}
