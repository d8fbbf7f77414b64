// The safe float-to-integer conversions and the unit clamp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "framework/numeric.h"

namespace numeric_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

struct Case32 {
    double in;
    int32_t round, trunc, floor;
};

TEST(Numeric, Int32ConversionsRoundTruncateFloorAndClamp) {
    // Each row gives one input with the expected round, truncate and floor results. For example,
    // 2.5 gives 3, 2 and 2, and -0.5 gives -1, 0 and -1, so rounding goes half away from zero. NaN
    // of either sign gives 0. Infinities and magnitudes past the int32_t range saturate at its
    // limits.
    const Case32 cases[] = {
        {0.0, 0, 0, 0},
        {-0.0, 0, 0, 0},
        {2.5, 3, 2, 2},
        {-2.5, -3, -2, -3},
        {0.49999997, 0, 0, 0},
        {-0.5, -1, 0, -1},
        {2.999, 3, 2, 2},
        {-2.999, -3, -2, -3},
        {kNaN, 0, 0, 0},
        {-kNaN, 0, 0, 0},
        {kInf, kMax32, kMax32, kMax32},
        {-kInf, kMin32, kMin32, kMin32},
        {3e9, kMax32, kMax32, kMax32},
        {-3e9, kMin32, kMin32, kMin32},
        {2147483647.0, kMax32, kMax32, kMax32},
        {2147483646.5, kMax32, 2147483646, 2147483646},
        {-2147483648.0, kMin32, kMin32, kMin32},
        {-2147483648.5, kMin32, kMin32, kMin32},
        {1e300, kMax32, kMax32, kMax32},
    };
    // Each failure message streams the input, so a failing row can be found among the others.
    for (const auto& c : cases) {
        EXPECT_EQ(zol::roundToInt<int32_t>(c.in), c.round) << c.in;
        EXPECT_EQ(zol::truncToInt<int32_t>(c.in), c.trunc) << c.in;
        EXPECT_EQ(zol::floorToInt<int32_t>(c.in), c.floor) << c.in;
    }
}

// The same three conversions clamp to the range of whatever integer type is requested, signed or
// unsigned, from 8 to 64 bits.
TEST(Numeric, OtherWidthsClampToTheirOwnRange) {
    // 9.3e18 lies above the int64_t maximum of about 9.22e18, so it saturates there.
    EXPECT_EQ(zol::roundToInt<int64_t>(9.3e18), kMax64);
    EXPECT_EQ(zol::roundToInt<int64_t>(-9.3e18), kMin64);
    // 2^62 is exact in a double and lies inside the range, so it comes through unchanged.
    EXPECT_EQ(zol::roundToInt<int64_t>(4611686018427387904.0), int64_t{1} << 62);
    EXPECT_EQ(zol::roundToInt<int64_t>(kNaN), 0);
    EXPECT_EQ(zol::roundToInt<int8_t>(127.4), 127);
    // 127.6 rounds to 128, one past the int8_t maximum, so the result is clamped back to 127.
    EXPECT_EQ(zol::roundToInt<int8_t>(127.6), 127);
    EXPECT_EQ(zol::roundToInt<int8_t>(-128.6), -128);
    // For an unsigned target, any negative input clamps to 0.
    EXPECT_EQ(zol::truncToInt<uint8_t>(-1.0), 0);
    EXPECT_EQ(zol::truncToInt<uint8_t>(255.9), 255);
    EXPECT_EQ(zol::truncToInt<uint8_t>(256.0), 255);
    EXPECT_EQ(zol::truncToInt<uint32_t>(4294967295.0), 4294967295u);
    EXPECT_EQ(zol::truncToInt<uint32_t>(5e9), 4294967295u);
    EXPECT_EQ(zol::truncToInt<uint64_t>(2e19), std::numeric_limits<uint64_t>::max());
    // Even the smallest negative input floors to -1 and not to 0.
    EXPECT_EQ(zol::floorToInt<long>(-1e-300), -1L);
    // These static_asserts require the conversions to be usable in constant expressions.
    static_assert(zol::truncToInt<int32_t>(-7.9) == -7);
    static_assert(zol::truncToInt<int16_t>(1e6) == 32767);
}

TEST(Numeric, UnitClampPassesNaNAndKeepsInRangeValues) {
    // unitClamp limits a float to 0..1, infinities included.
    EXPECT_EQ(zol::unitClamp(1.5f), 1.0f);
    EXPECT_EQ(zol::unitClamp(-0.1f), 0.0f);
    EXPECT_EQ(zol::unitClamp(0.3f), 0.3f);
    EXPECT_EQ(zol::unitClamp(1.0f), 1.0f);
    EXPECT_EQ(zol::unitClamp(std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ(zol::unitClamp(-std::numeric_limits<float>::infinity()), 0.0f);
    // NaN is returned as NaN, not mapped to either bound, so callers that need a number must test
    // for it themselves.
    EXPECT_TRUE(std::isnan(zol::unitClamp(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::signbit(zol::unitClamp(-0.0f)));  // -0 is not below 0
}

}  // namespace numeric_test
