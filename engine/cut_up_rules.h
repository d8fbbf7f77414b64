// The Cut-Up unit's musical rules that the engine and the display texts
// share: the slice-length weights of Cut-Up Move, the musical length lists
// and the snapping of a length to them, the category weights, and the
// thresholds against Cut-Up Wild. One definition, so the text a host shows
// always describes what the engine plays.
//
// Pure functions and constant data, usable from any thread.
//
// Precision: Move, Size and Wild are single-precision settings, so every
// threshold that scales one of them is a float constant and the product is
// formed in float (a float compared with a double literal would move the
// boundary). The hash fractions are 24-bit and exact in either precision.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/random.h"

namespace zq::cutup {

// Hash constants of the Cut-Up draws. Products with them are formed in
// uint64, so negative bar numbers wrap instead of overflowing.
inline constexpr uint64_t kG = 0x9E3779B97F4A7C15ull;
inline constexpr uint64_t kC3 = 0xC2B2AE3D27D4EB4Full;

// Slice length limits (beats) that Move weights.
inline constexpr double kSliceBeats[6] = {0.5, 1.0, 1.5, 2.0, 3.0, 4.0};
// Musical lengths in sixteenths.
inline constexpr double kStraightLengths[6] = {1, 2, 4, 8, 16, 32};
inline constexpr double kOddLengths[10] = {3, 5, 6, 7, 10, 12, 14, 20, 24, 28};
// Base lengths (sixteenths) of categories 0 and 1, by length draw.
inline constexpr int32_t kCategoryLengths[2][3] = {{4, 6, 8}, {8, 12, 16}};
// Slice category weights, categories 0..3.
inline constexpr int32_t kCategoryWeights[4] = {3, 3, 3, 2};

// Shares of Wild: the alternative step is played when its draw lies below
// kAltShare x wild; a fill length varies when its draw lies below
// kVariationShare x wild.
inline constexpr float kAltShare = 0.6f;
inline constexpr float kVariationShare = 0.75f;
// Gap chance of a burst: "Most", the other fills that have gaps.
inline constexpr float kGapChanceMost = 0.35f;
inline constexpr float kGapChance = 0.5f;

// Weights of kSliceBeats for a Move value v (0..1), in single precision.
// A NaN takes the upper branch.
constexpr void sliceBeatWeights(float v, float w[6]) noexcept {
    if (v < 0.5f) {
        const float t = 2.0f * v;
        w[0] = 0.0f;
        w[1] = 2.0f + 2.0f * t;
        w[2] = 2.0f;
        w[3] = 3.0f;
        w[4] = 2.0f - t;
        w[5] = 2.0f - t;
    } else {
        const float t = 2.0f * (v - 0.5f);
        w[0] = 8.0f * t;
        w[1] = 4.0f - 2.0f * t;
        w[2] = 2.0f - 2.0f * t;
        w[3] = 3.0f - 3.0f * t;
        w[4] = 1.0f - t;
        w[5] = 1.0f - t;
    }
}

// Sum of the weights in double precision.
constexpr double sliceBeatWeightSum(const float w[6]) noexcept {
    double s = 0.0;
    for (int i = 0; i < 6; ++i) s += static_cast<double>(w[i]);
    return s;
}

// The slice length (beats) that a draw r in [0, 1) picks for Move v: r x
// the weight sum walked through the weights in order; past the end 4 beats.
constexpr double sliceBeatsForDraw(float v, float r) noexcept {
    float w[6] = {};
    sliceBeatWeights(v, w);
    double t = static_cast<double>(r) * sliceBeatWeightSum(w);
    for (int i = 0; i < 6; ++i) {
        if (t < static_cast<double>(w[i])) return kSliceBeats[i];
        t -= static_cast<double>(w[i]);
    }
    return 4.0;
}

// The mean slice length (beats) Move v gives.
constexpr double moveMeanLength(float v) noexcept {
    float w[6] = {};
    sliceBeatWeights(v, w);
    double num = 0.0;
    for (int i = 0; i < 6; ++i) num += kSliceBeats[i] * static_cast<double>(w[i]);
    const double sum = sliceBeatWeightSum(w);
    return num / (sum > 0.000001 ? sum : 0.000001);
}

// The entry of the odd or straight list nearest to x by ratio (|ln(c / x)|);
// on a tie the earlier (shorter) entry stays.
inline double nearestLength(bool odd, double x) noexcept {
    const double* list = odd ? kOddLengths : kStraightLengths;
    const int n = odd ? 10 : 6;
    double best = list[0];
    for (int i = 1; i < n; ++i) {
        if (std::fabs(std::log(list[i] / x)) < std::fabs(std::log(best / x))) best = list[i];
    }
    return best;
}

// H(x): the top 24 bits of mix64(x) as a fraction in [0, 1).
constexpr double hashFraction(uint64_t x) noexcept {
    return static_cast<double>(mix64(x) >> 40) * (1.0 / 16777216.0);
}

}  // namespace zq::cutup
