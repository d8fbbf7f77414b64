// Safe float-to-integer conversions. Casting NaN or an out-of-range value to
// an integer is undefined, and lroundf's answer for them differs between
// x86 and ARM (and long is 32-bit on armhf), so every conversion in the
// project clamps in floating point first and maps NaN to 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace zol {

// Truncates toward zero after clamping into I's range; NaN gives 0.
template <class I>
constexpr I truncToInt(double v) noexcept {
    static_assert(std::is_integral_v<I>);
    if (!(v == v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
    // The largest double below 2^bits; max() itself may round up past it.
    constexpr double hi = static_cast<double>(std::numeric_limits<I>::max() / 2 + 1) * 2.0;
    if (v <= lo) return std::numeric_limits<I>::min();
    if (v >= hi) return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

// Rounds half away from zero (as lround does), clamped; NaN gives 0.
template <class I>
inline I roundToInt(double v) noexcept {
    return truncToInt<I>(std::round(v));
}

// floor, clamped; NaN gives 0.
template <class I>
inline I floorToInt(double v) noexcept {
    return truncToInt<I>(std::floor(v));
}

// The unit clamp: above 1 becomes 1, below 0 becomes 0, anything else
// (NaN included) passes unchanged.
constexpr float unitClamp(float v) noexcept {
    if (v > 1.0f) return 1.0f;
    if (v < 0.0f) return 0.0f;
    return v;
}

// +0 and nothing else (not -0, not NaN): a smoothed value that rests there
// stays bit for bit where a step toward +0 would leave it.
inline bool isPositiveZero(float v) noexcept { return v == 0.0f && !std::signbit(v); }

// The fractional part of x, x - floor(x): a phase in [0, 1) from a beat or
// cycle position.
inline double fract(double x) noexcept { return x - std::floor(x); }

}  // namespace zol
