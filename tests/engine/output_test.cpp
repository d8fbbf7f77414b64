// The output stage on its own record: the mix of dry, chain and Space tail
// with the engage fade and the volume, worked out by hand on values whose
// sums are exact in float; and the meter's follower against the step
// response of the second-order system it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/unit_records.h"

namespace zqtest {
namespace output_test {

struct MixCase {
    const char* what;
    float mix, wetOnly, fade, tail, volume;
    float dry, chain, wet;
    float expected;  // by hand (all values are short binary fractions, so exact)
};

// Every case names the arithmetic behind its expectation.
constexpr MixCase kMixCases[] = {
    // Full mix, engaged: the chain alone.
    {"full mix", 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.25f, 0.0f, 0.25f},
    // Half mix: halfway from dry 0.5 to chain 0.25.
    {"half mix", 0.5f, 0.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.25f, 0.0f, 0.375f},
    // Half mix of 0.5 and -0.25 is 0.125; half engaged is halfway back to
    // dry, 0.3125; twice the volume, 0.625.
    {"half engaged, doubled", 0.5f, 0.0f, 0.5f, 1.0f, 2.0f, 0.5f, -0.25f, 0.0f, 0.625f},
    // Wet-only gain 0.5 halves the chain (0.375, dry mixed away), and the
    // tail adds its wet 0.125 in full.
    {"wet only half way", 1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 0.25f, 0.75f, 0.125f, 0.5f},
    // Disengaged: the chain is gone, the tail stays: dry 1/2 plus mix 3/4 x
    // wet 1/4 x tail fade 1/2 = 3/32, at half volume: 19/64.
    {"disengaged tail", 0.75f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.875f, 0.25f, 0.296875f},
    // Mix 0: the dry input; the tail, scaled by the mix, is gone too.
    {"mix 0", 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.375f, 0.875f, 0.25f, 0.375f},
};

TEST(OutputStage, MixesDryChainAndTailAsWorkedOutByHand) {
    for (const MixCase& c : kMixCases) {
        zq::OutputStage o;
        o.mixSmoothed = c.mix;
        o.engageFade = c.fade;
        o.volumeSmoothed = c.volume;
        EXPECT_EQ(o.outputSample(c.dry, c.chain, c.wet, c.wetOnly, c.tail), c.expected) << c.what;
    }
    // Disengaged without a tail the stage adds zeros: the sample comes out
    // as it went in, but for the sign of a zero.
    zq::OutputStage o;
    o.mixSmoothed = 1.0f;
    o.engageFade = 0.0f;
    o.volumeSmoothed = 1.0f;
    EXPECT_EQ(std::bit_cast<uint32_t>(o.outputSample(0.3f, 0.7f, 0.0f, 0.0f, 0.0f)), std::bit_cast<uint32_t>(0.3f));
    EXPECT_EQ(std::bit_cast<uint32_t>(o.outputSample(-0.0f, 0.7f, 0.0f, 0.0f, 0.0f)), std::bit_cast<uint32_t>(0.0f));
}

// The meter stands for x'' = w^2 (u - x) - 4 pi x' with w = 2.5 pi, so
// damping 4 pi / (2 w) = 0.8. From rest, a step of height u gives
// x(t) = u (1 - e^(-0.8 w t) (cos(0.6 w t) + (0.8 / 0.6) sin(0.6 w t))):
// a rise without ringing, 1.5 % above u at its peak, settled within 1 s.
double stepResponse(double t) {
    const double w = 2.5 * 3.14159265358979;
    const double zeta = 0.8, wd = 0.6 * w;
    return 1.0 - std::exp(-zeta * w * t) * (std::cos(wd * t) + zeta / 0.6 * std::sin(wd * t));
}

TEST(OutputStage, TheMeterFollowsTheMeanMagnitudeLikeItsSecondOrderSystem) {
    constexpr float kRate = 48000.0f;
    zq::OutputStage o;
    o.prepare(kRate);
    o.reset(1.0f, 100.0f, 0.0f);
    // Mean magnitude 0.5, whatever the signs.
    double worst = 0.0, peak = 0.0;
    for (int32_t n = 1; n <= 120000; ++n) {  // 2.5 s
        o.followMeter(n % 2 == 0 ? -0.25f : 0.25f, n % 3 == 0 ? 0.75f : -0.75f);
        const double t = static_cast<double>(n) / kRate;
        worst = std::max(worst, std::fabs(o.meterLevel - 0.5 * stepResponse(t)));
        peak = std::max(peak, static_cast<double>(o.meterLevel));
    }
    EXPECT_LT(worst, 1e-3);
    EXPECT_NEAR(peak, 0.5 * 1.0152, 1e-3);
    // Settled, but for what a float level loses of steps below its half ulp.
    EXPECT_NEAR(o.meterLevel, 0.5f, 5e-4f);
    // Silence: by linearity the fall mirrors the rise.
    worst = 0.0;
    for (int32_t n = 1; n <= 48000; ++n) {
        o.followMeter(0.0f, -0.0f);
        const double t = static_cast<double>(n) / kRate;
        worst = std::max(worst, std::fabs(o.meterLevel - 0.5 * (1.0 - stepResponse(t))));
    }
    EXPECT_LT(worst, 1e-3);
}

}  // namespace output_test
}  // namespace zqtest
