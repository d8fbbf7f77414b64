// The search for where a never-falling value moves on must find the first
// such position exactly: a linear scan is the independent reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/first_change.h"

namespace first_change_test {

TEST(FirstChange, FindsTheFirstMoveWithinABlock) {
    // floor(j * slope + offset) for a range of slopes, as the step clock and
    // the punch cell rise through a block.
    for (const double slope : {0.0, 1e-6, 0.003, 0.0625, 0.5, 1.0, 3.0}) {
        for (const double offset : {0.0, 0.999999, 0.5, 17.25}) {
            auto value = [&](int32_t j) { return static_cast<int64_t>(std::floor(static_cast<double>(j) * slope + offset)); };
            for (const int32_t end : {1, 2, 37, 64, 512}) {
                for (int32_t after = 0; after < end; after += 7) {
                    int32_t expected = end;
                    for (int32_t j = after + 1; j < end; ++j) {
                        if (value(j) != value(after)) {
                            expected = j;
                            break;
                        }
                    }
                    const int64_t at = value(after);
                    EXPECT_EQ(zq::firstChange(after, end, [&](int32_t j) { return value(j) != at; }), expected)
                        << slope << " " << offset << " " << end << " " << after;
                }
            }
        }
    }
}

TEST(FirstChange, FindsTheFirstMoveOfAClockOrReportsItsReach) {
    for (const int64_t width : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{1000}, int64_t{8192}, int64_t{8193},
                                int64_t{100000}}) {
        for (const int64_t after : {int64_t{0}, int64_t{5}, int64_t{-12}, int64_t{999}}) {
            auto value = [&](int64_t c) { return (c >= 0 ? c : c - width + 1) / width; };
            const int64_t at = value(after);
            int64_t expected = after + 8193;
            for (int64_t c = after + 1; c <= after + 8192; ++c) {
                if (value(c) != at) {
                    expected = c;
                    break;
                }
            }
            EXPECT_EQ(zq::firstChange(after, [&](int64_t c) { return value(c) != at; }), expected) << width << " " << after;
        }
    }
}

}  // namespace first_change_test
