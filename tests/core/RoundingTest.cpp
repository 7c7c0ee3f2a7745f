/*
 * Compares the rounding functions with std::round and std::nearbyint over values chosen for their
 * edges, and the powers of two and ten with std::ldexp and std::pow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/Rounding.h"

namespace pcmd {
namespace {

// Each value rounded here and by the maths library, which the tests still link: the same
// result, sign of zero included.
class RoundingTest : public testing::TestWithParam<double> {};

// NaN needs its own branch because it is unequal even to itself. The sign bits are compared apart,
// since 0.0 == -0.0 holds.
void ExpectSame(double ours, double library, double x) {
    if (std::isnan(library)) {
        EXPECT_TRUE(std::isnan(ours)) << x;
        return;
    }
    EXPECT_EQ(ours, library) << x;
    EXPECT_EQ(std::signbit(ours), std::signbit(library)) << x;
}

TEST_P(RoundingTest, HalfAwayIsStdRound) {
    ExpectSame(RoundHalfAway(GetParam()), std::round(GetParam()), GetParam());
}

TEST_P(RoundingTest, HalfEvenIsNearbyint) {
    ExpectSame(RoundHalfEven(GetParam()), std::nearbyint(GetParam()), GetParam());
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Adding 0.5 to 0.49999999999999994 gives 1.0 in a double, so rounding by adding a half and
// truncating would fail there.
INSTANTIATE_TEST_SUITE_P(Values, RoundingTest,
                         testing::Values(0.0, -0.0, 0.3, -0.3, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 3.5,
                                         0.49999999999999994, -0.49999999999999994,
                                         2.4999999999999996, 1234.5, -1234.5, 1234.5001,
                                         0.0015 * 1000.0, 4503599627370495.5, -4503599627370495.5,
                                         4503599627370497.0, 9007199254740993.0, 1e300, -1e300,
                                         5e-324, kInf, -kInf,
                                         std::numeric_limits<double>::quiet_NaN()));

TEST(PowersTest, AreExact) {
    for (unsigned n = 0; n < 64; ++n) {
        EXPECT_EQ(PowerOfTwo(n), std::ldexp(1.0, static_cast<int>(n))) << n;
    }
    // 10^22 is the largest power of ten that a double holds exactly.
    for (unsigned n = 0; n <= 22; ++n) {
        EXPECT_EQ(PowerOfTen(n), std::pow(10.0, n)) << n;
    }
}

}  // namespace
}  // namespace pcmd
