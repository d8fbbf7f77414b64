// Biquad sections: the two designs against the analogue prototypes they are
// bilinear transforms of, stability over the whole range the engine uses,
// and the state flush that keeps denormals and non-finite values out.
//
// sin, cos and tan differ by an ulp between processors, so every response is
// compared with its closed form within a tolerance, never with a golden
// taken on one machine.

#include "engine/biquad.h"
#include "framework/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace biquad_test {

using zq::Biquad;

constexpr double kButterworth = 1.41421356;  // twoQ of a second-order Butterworth
constexpr double kPi = 3.14159265358979323846;

enum class Kind { LowPass, HighPass };

Biquad designed(Kind kind, double f, double twoQ, double sr) {
    Biquad q;
    if (kind == Kind::LowPass)
        q.designLowPass(f, twoQ, sr);
    else
        q.designHighPass(f, twoQ, sr);
    return q;
}

// The corner in radians per sample exactly as the design places it
// (including its 0.45 x rate limit and its 2 pi constant).
double cornerRadians(double f, double sr) { return 6.283185307 * std::min(f, 0.45 * sr) / sr; }

// Magnitude of the analogue second-order prototype after the bilinear
// transform that maps the corner w0 onto itself.
double closedFormMagnitude(Kind kind, double w, double w0, double twoQ) {
    const double q = twoQ / 2.0;
    const double o = std::tan(w / 2.0) / std::tan(w0 / 2.0);
    const double den = std::sqrt((1.0 - o * o) * (1.0 - o * o) + (o / q) * (o / q));
    return (kind == Kind::LowPass ? 1.0 : o * o) / den;
}

// Frequency response of the section's coefficients at w radians per sample.
std::complex<double> response(const Biquad& q, double w) {
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    return (q.b0 + q.b1 * z1 + q.b2 * z2) / (1.0 + q.a1 * z1 + q.a2 * z2);
}

struct Design {
    Kind kind;
    double f;
    double twoQ;
    double sr;
};

// The shapes the engine designs: crossover and band split sections, the two
// lo-fi sections, Space cuts at their extremes, a corner beyond the limit.
const Design kDesigns[] = {
    {Kind::LowPass, 150.0, kButterworth, 44100.0},
    {Kind::HighPass, 150.0, kButterworth, 48000.0},
    {Kind::LowPass, 1000.0, 1.0824, 96000.0},
    {Kind::LowPass, 1000.0, 2.6132, 96000.0},
    {Kind::HighPass, 10.0, kButterworth, 192000.0},
    {Kind::LowPass, 18000.0, kButterworth, 44100.0},
    {Kind::HighPass, 30000.0, kButterworth, 44100.0},
    {Kind::LowPass, 60000.0, kButterworth, 96000.0},
};

// 1e-6 relative: far above the rounding of the coefficient formulas (1 - cos w
// loses about 8 digits at 10 Hz and 192 kHz) and far below any design error.
constexpr double kResponseTolerance = 1e-6;

TEST(BiquadDesign, MagnitudeMatchesClosedFormAroundTheCorner) {
    for (const Design& d : kDesigns) {
        const Biquad q = designed(d.kind, d.f, d.twoQ, d.sr);
        const double w0 = cornerRadians(d.f, d.sr);
        for (double ratio : {0.125, 0.5, 1.0, 2.0, 8.0}) {
            const double w = w0 * ratio;
            if (w >= 0.98 * kPi) continue;
            const double expected = closedFormMagnitude(d.kind, w, w0, d.twoQ);
            const double got = std::abs(response(q, w));
            EXPECT_NEAR(got, expected, kResponseTolerance * expected + 1e-12)
                << (d.kind == Kind::LowPass ? "low-pass " : "high-pass ") << d.f << " Hz at "
                << d.sr << " Hz, twoQ " << d.twoQ << ", ratio " << ratio;
        }
    }
}

TEST(BiquadDesign, ButterworthSectionIsThreeDecibelsDownAtTheCorner) {
    for (Kind kind : {Kind::LowPass, Kind::HighPass}) {
        for (double sr : {44100.0, 48000.0, 96000.0, 192000.0}) {
            const Biquad q = designed(kind, 1000.0, kButterworth, sr);
            EXPECT_NEAR(std::abs(response(q, cornerRadians(1000.0, sr))), 1.0 / std::sqrt(2.0), 1e-8);
        }
    }
}

// Running a sine through process() must give the magnitude the coefficients
// promise: this checks the recursion itself, not only the design.
TEST(BiquadRun, SteadySineHasTheDesignedGain) {
    const Design runs[] = {
        {Kind::LowPass, 150.0, kButterworth, 44100.0},
        {Kind::HighPass, 150.0, kButterworth, 44100.0},
        {Kind::LowPass, 2000.0, 2.6132, 48000.0},
        {Kind::HighPass, 5000.0, 1.0824, 96000.0},
    };
    constexpr int kWindow = 8192;
    constexpr int kSettle = 40000;
    for (const Design& d : runs) {
        const double w0 = cornerRadians(d.f, d.sr);
        for (double ratio : {0.5, 1.0, 2.0}) {
            // A whole number of cycles in the window, so the correlation is exact.
            const int cycles = zol::roundToInt<int>(w0 * ratio * kWindow / (2.0 * kPi));
            const double w = 2.0 * kPi * cycles / kWindow;
            Biquad q = designed(d.kind, d.f, d.twoQ, d.sr);
            double re = 0.0, im = 0.0;
            for (int n = 0; n < kSettle + kWindow; ++n) {
                const double y = q.process(std::sin(w * n));
                if (n >= kSettle) {
                    re += y * std::sin(w * n);
                    im += y * std::cos(w * n);
                }
            }
            const double gain = 2.0 * std::hypot(re, im) / kWindow;
            const double expected = closedFormMagnitude(d.kind, w, w0, d.twoQ);
            EXPECT_NEAR(gain, expected, 1e-6 * expected + 1e-9)
                << d.f << " Hz at " << d.sr << " Hz, ratio " << ratio;
        }
    }
}

// Two equal Butterworth sections per branch form a fourth-order
// Linkwitz-Riley crossover: its low and high branches add up to unity gain,
// which is what lets a bass-keep lane split and merge without colouring.
TEST(BiquadDesign, LinkwitzRileyBranchesSumToUnity) {
    for (double sr : {44100.0, 48000.0, 96000.0, 192000.0}) {
        for (double fc : {60.0, 150.0, 400.0}) {
            const Biquad lo = designed(Kind::LowPass, fc, kButterworth, sr);
            const Biquad hi = designed(Kind::HighPass, fc, kButterworth, sr);
            const double w0 = cornerRadians(fc, sr);
            for (double ratio : {0.1, 0.5, 1.0, 2.0, 10.0}) {
                const std::complex<double> l = response(lo, w0 * ratio);
                const std::complex<double> h = response(hi, w0 * ratio);
                EXPECT_NEAR(std::abs(l * l + h * h), 1.0, 1e-7) << fc << " Hz at " << sr;
            }
            // Each branch is 6 dB down at the crossover.
            EXPECT_NEAR(std::norm(response(lo, w0)), 0.5, 1e-8);
            EXPECT_NEAR(std::norm(response(hi, w0)), 0.5, 1e-8);
        }
    }
}

// The lo-fi low-pass cascades sections with twoQ 1.0824 and 2.6132 into a
// fourth-order Butterworth: |H|^2 = 1 / (1 + W^8) in the warped frequency.
TEST(BiquadDesign, LoFiPairFormsFourthOrderButterworth) {
    for (double sr : {44100.0, 96000.0}) {
        for (double fc : {800.0, 4000.0}) {
            const Biquad s1 = designed(Kind::LowPass, fc, 1.0824, sr);
            const Biquad s2 = designed(Kind::LowPass, fc, 2.6132, sr);
            const double w0 = cornerRadians(fc, sr);
            for (double ratio : {0.25, 0.5, 1.0, 1.5, 3.0}) {
                const double w = w0 * ratio;
                const double o = std::tan(w / 2.0) / std::tan(w0 / 2.0);
                const double expected = 1.0 / std::sqrt(1.0 + std::pow(o, 8.0));
                // The quality factors are given to four digits.
                EXPECT_NEAR(std::abs(response(s1, w) * response(s2, w)), expected, 1e-3)
                    << fc << " Hz at " << sr << ", ratio " << ratio;
            }
        }
    }
}

TEST(BiquadDesign, CornerAboveTheLimitIsHeldAtFortyFivePercentOfTheRate) {
    struct Case {
        double f;
        double sr;
    };
    for (const Case c : {Case{30000.0, 44100.0}, Case{22000.0, 48000.0}, Case{1e9, 96000.0}}) {
        const double limit = 0.45 * c.sr;
        for (Kind kind : {Kind::LowPass, Kind::HighPass}) {
            const Biquad above = designed(kind, c.f, kButterworth, c.sr);
            const Biquad at = designed(kind, limit, kButterworth, c.sr);
            EXPECT_EQ(above.b0, at.b0);
            EXPECT_EQ(above.b1, at.b1);
            EXPECT_EQ(above.b2, at.b2);
            EXPECT_EQ(above.a1, at.a1);
            EXPECT_EQ(above.a2, at.a2);
        }
    }
    // The 44.1 kHz case names its limit outright.
    const Biquad a = designed(Kind::LowPass, 30000.0, kButterworth, 44100.0);
    const Biquad b = designed(Kind::LowPass, 19845.0, kButterworth, 44100.0);
    EXPECT_EQ(a.b0, b.b0);
    EXPECT_EQ(a.a1, b.a1);
    EXPECT_EQ(a.a2, b.a2);
}

// Poles inside the unit circle (Jury's conditions for a second-order
// denominator) for every corner from 10 Hz to beyond the limit, every
// quality factor in use and every supported rate.
TEST(BiquadDesign, EveryDesignInUseIsStable) {
    for (double sr : {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
        for (double f = 10.0; f < 200000.0; f *= 1.1) {
            for (double twoQ : {1.0824, kButterworth, 2.6132}) {
                for (Kind kind : {Kind::LowPass, Kind::HighPass}) {
                    const Biquad q = designed(kind, f, twoQ, sr);
                    EXPECT_LT(std::fabs(q.a2), 1.0) << f << " Hz at " << sr;
                    EXPECT_LT(std::fabs(q.a1), 1.0 + q.a2) << f << " Hz at " << sr;
                }
            }
        }
    }
}

TEST(BiquadRun, FreshSectionPassesInputThrough) {
    Biquad q;
    for (double x : {0.0, 1.0, -0.5, 0.123456789, -3.5e-3, 1e-30}) {
        EXPECT_EQ(q.process(x), x);
        EXPECT_EQ(q.z1, 0.0);
        EXPECT_EQ(q.z2, 0.0);
    }
}

TEST(BiquadRun, ConstantInputSettlesAtTheDcGain) {
    for (double sr : {44100.0, 192000.0}) {
        for (double f : {60.0, 1000.0, 15000.0}) {
            Biquad lo = designed(Kind::LowPass, f, kButterworth, sr);
            Biquad hi = designed(Kind::HighPass, f, kButterworth, sr);
            double yl = 0.0, yh = 0.0;
            for (int n = 0; n < 200000; ++n) {
                yl = lo.process(1.0);
                yh = hi.process(1.0);
            }
            EXPECT_NEAR(yl, 1.0, 1e-9) << f << " Hz at " << sr;
            EXPECT_NEAR(yh, 0.0, 1e-9) << f << " Hz at " << sr;
        }
    }
}

// After an impulse the response decays; the states must jump to exactly 0
// instead of passing through denormals. These sections come to rest even
// with their coefficients moved by far more than an ulp, so the result does
// not hang on one maths library.
TEST(BiquadRun, DecayEndsInExactZeroWithoutDenormals) {
    const Design decays[] = {
        {Kind::LowPass, 1000.0, kButterworth, 44100.0},
        {Kind::LowPass, 150.0, kButterworth, 44100.0},
        {Kind::LowPass, 30000.0, kButterworth, 44100.0},
        {Kind::HighPass, 19845.0, 2.6132, 44100.0},
        {Kind::HighPass, 150.0, kButterworth, 48000.0},
    };
    for (const Design& d : decays) {
        Biquad q = designed(d.kind, d.f, d.twoQ, d.sr);
        q.process(1.0);
        int n = 0;
        for (; n < 1000000 && (q.z1 != 0.0 || q.z2 != 0.0); ++n) {
            const double y = q.process(0.0);
            ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL);
            ASSERT_NE(std::fpclassify(q.z1), FP_SUBNORMAL);
            ASSERT_NE(std::fpclassify(q.z2), FP_SUBNORMAL);
            ASSERT_TRUE(q.z1 == 0.0 || std::fabs(q.z1) >= 1e-20);
            ASSERT_TRUE(q.z2 == 0.0 || std::fabs(q.z2) >= 1e-20);
        }
        ASSERT_LT(n, 1000000) << "never came to rest: " << d.f << " Hz at " << d.sr;
        EXPECT_EQ(q.process(0.0), 0.0);
        EXPECT_EQ(q.z1, 0.0);
        EXPECT_EQ(q.z2, 0.0);
    }
}

// Sections whose poles sit very close to 1 (low corners at high rates) can
// keep a rounding limit cycle near 1e-17 after the signal stops instead of
// reaching the flush threshold. That residue is some 340 dB down and made of
// normal numbers, so it costs nothing; what must hold is that it stays tiny
// and never turns denormal.
TEST(BiquadRun, NearDcSectionsStayTinyAndNormalAfterTheSignal) {
    const Design slow[] = {
        {Kind::LowPass, 10.0, 2.6132, 192000.0},
        {Kind::HighPass, 10.0, kButterworth, 48000.0},
        {Kind::LowPass, 20.0, kButterworth, 44100.0},
        {Kind::HighPass, 5000.0, 1.0824, 96000.0},
    };
    for (const Design& d : slow) {
        Biquad q = designed(d.kind, d.f, d.twoQ, d.sr);
        q.process(1.0);
        for (int n = 0; n < 3000000; ++n) {
            const double y = q.process(0.0);
            ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL);
            ASSERT_NE(std::fpclassify(q.z1), FP_SUBNORMAL);
            ASSERT_NE(std::fpclassify(q.z2), FP_SUBNORMAL);
        }
        EXPECT_LT(std::fabs(q.z1), 1e-15) << d.f << " Hz at " << d.sr;
        EXPECT_LT(std::fabs(q.z2), 1e-15) << d.f << " Hz at " << d.sr;
    }
}

// With every coefficient 0, process(0) moves z2 into z1 unchanged, so the
// flush can be probed value by value.
TEST(BiquadRun, StateFlushThreshold) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double state;
        double kept;
    };
    const Case cases[] = {
        {1e-20, 1e-20},
        {-1e-20, -1e-20},
        {0.99e-20, 0.0},
        {-5e-21, 0.0},
        {std::numeric_limits<double>::denorm_min(), 0.0},
        {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()},
        {inf, 0.0},
        {-inf, 0.0},
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
    };
    for (const Case& c : cases) {
        Biquad q{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, c.state};
        q.process(0.0);
        if (c.kept == 0.0) {
            EXPECT_EQ(q.z1, 0.0) << c.state;
            EXPECT_FALSE(std::signbit(q.z1)) << c.state;
        } else {
            EXPECT_EQ(q.z1, c.kept) << c.state;
        }
        EXPECT_EQ(q.z2, 0.0);
    }
}

// One bad input sample must not stay in the states: the section carries on
// from rest, exactly like a fresh one fed the same later samples.
TEST(BiquadRun, NonFiniteInputDoesNotLatch) {
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    auto signal = [](int n) { return 0.7 * std::sin(0.05 * n) + 0.2 * std::sin(0.31 * n); };
    for (Kind kind : {Kind::LowPass, Kind::HighPass}) {
        for (double x : bad) {
            Biquad q = designed(kind, 1000.0, kButterworth, 48000.0);
            for (int n = 0; n < 500; ++n) q.process(signal(n));
            q.process(x);
            EXPECT_EQ(q.z1, 0.0);
            EXPECT_EQ(q.z2, 0.0);

            Biquad fresh = designed(kind, 1000.0, kButterworth, 48000.0);
            for (int n = 501; n < 3000; ++n) {
                const double y = q.process(signal(n));
                ASSERT_TRUE(std::isfinite(y)) << "sample " << n << " after " << x;
                ASSERT_EQ(y, fresh.process(signal(n)));
            }
        }
    }
}

// A finite input so large that the state arithmetic overflows must not
// leave an infinity or NaN behind either.
TEST(BiquadRun, OverflowingInputLeavesFiniteStates) {
    int overflowed = 0;
    for (Kind kind : {Kind::LowPass, Kind::HighPass}) {
        for (double f : {150.0, 20000.0}) {
            for (double x : {1e308, -1.7e308}) {
                Biquad q = designed(kind, f, kButterworth, 44100.0);
                const double y = q.b0 * x;
                if (!std::isfinite(q.b1 * x - q.a1 * y) || !std::isfinite(q.b2 * x - q.a2 * y))
                    ++overflowed;
                q.process(x);
                EXPECT_TRUE(std::isfinite(q.z1)) << f << " Hz, input " << x;
                EXPECT_TRUE(std::isfinite(q.z2)) << f << " Hz, input " << x;
                for (int n = 0; n < 2000; ++n) {
                    q.process(0.25);
                    ASSERT_TRUE(std::isfinite(q.z1) && std::isfinite(q.z2));
                }
            }
        }
    }
    EXPECT_GT(overflowed, 0) << "no case reached the overflow it is meant to probe";
}

// Retuning only replaces the coefficients: the signal continues from the
// states it had, which is what keeps a swept filter click-free.
TEST(BiquadRun, RedesignKeepsTheStates) {
    Biquad q = designed(Kind::LowPass, 200.0, kButterworth, 48000.0);
    for (int n = 0; n < 1000; ++n) q.process(std::sin(0.02 * n));
    const double z1 = q.z1;
    const double z2 = q.z2;
    ASSERT_NE(z1, 0.0);
    ASSERT_NE(z2, 0.0);

    q.designHighPass(2000.0, 2.6132, 48000.0);
    EXPECT_EQ(q.z1, z1);
    EXPECT_EQ(q.z2, z2);
    q.designLowPass(5000.0, 1.0824, 48000.0);
    EXPECT_EQ(q.z1, z1);
    EXPECT_EQ(q.z2, z2);

    const double x = 0.5;
    EXPECT_EQ(q.process(x), q.b0 * x + z1);
}

}  // namespace biquad_test
