#pragma once

#include <cmath>
#include <cstdint>

// Rounding and powers done here rather than by the maths library: the command-line programs
// are linked without it (see app/CMakeLists.txt), since loading it is a tenth of a short
// command's run. std::fabs and std::copysign are compiled inline and call nothing.
namespace pcmd {

namespace detail {

// Below this magnitude a double may have a fraction; from it on every double is whole.
inline constexpr double kWholeFrom = 4503599627370496.0;  // 2^52

}  // namespace detail

// x to the nearest whole number, halfway cases away from zero, as std::round gives it.
inline double RoundHalfAway(double x) {
    if (!(std::fabs(x) < detail::kWholeFrom)) {
        return x;  // whole already, infinite or NaN
    }
    const double whole = static_cast<double>(static_cast<std::int64_t>(x));  // toward zero
    const double rest = x - whole;                                           // exact
    const double rounded = rest >= 0.5 ? whole + 1 : rest <= -0.5 ? whole - 1 : whole;
    return std::copysign(rounded, x);
}

// x to the nearest whole number, halfway cases to the even one, as std::nearbyint gives it in
// the default rounding mode.
inline double RoundHalfEven(double x) {
    if (!(std::fabs(x) < detail::kWholeFrom)) {
        return x;
    }
    const auto truncated = static_cast<std::int64_t>(x);
    const double whole = static_cast<double>(truncated);
    const double rest = std::fabs(x - whole);
    const bool odd = (truncated & 1) != 0;
    const double away = x < 0 ? whole - 1 : whole + 1;
    const double rounded = rest > 0.5 || (rest == 0.5 && odd) ? away : whole;
    return std::copysign(rounded, x);
}

// 2 to the power n, for n from 0 to 63, exactly.
inline double PowerOfTwo(unsigned n) {
    return static_cast<double>(std::uint64_t{1} << (n & 63U));
}

// 10 to the power n, exactly for n up to 22 (every power a 64-bit register's BCD digits need).
inline double PowerOfTen(unsigned n) {
    double power = 1.0;
    for (unsigned i = 0; i < n; ++i) {
        power *= 10.0;
    }
    return power;
}

}  // namespace pcmd
