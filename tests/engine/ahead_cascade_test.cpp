// The crossover run ahead over a predicted input must give exactly what
// sample-by-sample processing gives, whether the prediction holds for the
// whole stretch, breaks part-way, or the stretch is settled early.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/ahead_cascade.h"
#include "engine/biquad.h"

namespace ahead_cascade_test {

// The plain per-sample reference: two Biquad::process calls per channel,
// handed over in single precision (as float, or with values beyond the
// float range handed over as 0).
template <bool zeroOutOfRange>
float reference(zq::Biquad& first, zq::Biquad& second, float x) {
    auto narrow = [](double v) {
        if (zeroOutOfRange && !(std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max()))) return 0.0f;
        return static_cast<float>(v);
    };
    const float mid = narrow(first.process(static_cast<double>(x)));
    return narrow(second.process(static_cast<double>(mid)));
}

float noise(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
}

struct Case {
    const char* what;
    int32_t length;   // samples in the stretch
    int32_t breakAt;  // first sample whose real input differs from the prediction; length: none
    int32_t settleAt; // samples taken before an early settle; -1: none
};

class AheadCascadeTest : public ::testing::TestWithParam<Case> {};

template <bool zeroOutOfRange>
void check(const Case& c) {
    zq::Biquad sections[4];
    zq::Biquad ref[4];
    for (int32_t k = 0; k < 4; ++k) {
        sections[k].designLowPass(120.0, 1.41421356, 48000.0);
        sections[k].z1 = 0.01 * (k + 1);
        sections[k].z2 = -0.005 * (k + 1);
        ref[k] = sections[k];
    }
    zq::AheadCascade<zeroOutOfRange> ahead;
    uint32_t seed = 99u;
    for (int32_t i = 0; i < c.length; ++i) {
        ahead.in[0][i] = noise(seed);
        ahead.in[1][i] = noise(seed);
    }
    ahead.run(sections, c.length);

    const int32_t taken = c.settleAt >= 0 ? c.settleAt : c.length;
    for (int32_t i = 0; i < taken; ++i) {
        float left = ahead.in[0][i];
        float right = ahead.in[1][i];
        if (i >= c.breakAt) {
            left += 0.25f;
            right -= 0.125f;
        }
        const float wantLeft = reference<zeroOutOfRange>(ref[0], ref[1], left);
        const float wantRight = reference<zeroOutOfRange>(ref[2], ref[3], right);
        float gotLeft, gotRight;
        if (!ahead.take(sections, left, right, gotLeft, gotRight)) {
            EXPECT_GE(i, c.breakAt) << c.what << ": a matching input was refused at " << i;
            const zq::FloatPair y = zq::cascadeStep<zeroOutOfRange>(sections, zq::FloatPair{left, right});
            gotLeft = y[0];
            gotRight = y[1];
        }
        ASSERT_EQ(std::bit_cast<uint32_t>(gotLeft), std::bit_cast<uint32_t>(wantLeft)) << c.what << " at " << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(gotRight), std::bit_cast<uint32_t>(wantRight)) << c.what << " at " << i;
    }
    ahead.settle(sections);
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(std::bit_cast<uint64_t>(sections[k].z1), std::bit_cast<uint64_t>(ref[k].z1)) << c.what << " section " << k;
        EXPECT_EQ(std::bit_cast<uint64_t>(sections[k].z2), std::bit_cast<uint64_t>(ref[k].z2)) << c.what << " section " << k;
    }
    EXPECT_EQ(ahead.takeMissed(), c.breakAt < taken) << c.what;
}

TEST_P(AheadCascadeTest, GivesTheSampleBySampleResults) {
    check<false>(GetParam());
    check<true>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Stretches, AheadCascadeTest,
                         ::testing::Values(Case{"prediction holds", 64, 64, -1},
                                           Case{"short stretch holds", 37, 37, -1},
                                           Case{"first sample differs", 64, 0, -1},
                                           Case{"breaks part-way", 64, 23, -1},
                                           Case{"last sample differs", 64, 63, -1},
                                           Case{"settled early", 64, 64, 40},
                                           Case{"settled before any sample", 64, 64, 0}));

// The pair helpers against the scalar ones on the values that matter to
// the flush: tiny, huge, infinite, not a number, either sign.
TEST(DoublePair, FlushesAndNarrowsAsTheScalarCode) {
    const double values[] = {0.0, -0.0, 1e-21, -1e-21, 1e-20, -1e-20, 0.5, -0.5, 3.5e38, -3.5e38, 1e300,
                             std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::denorm_min(), 0.1295249280269398,
                             static_cast<double>(std::numeric_limits<float>::max()),
                             -std::nextafter(static_cast<double>(std::numeric_limits<float>::max()), 1e300)};
    for (double a : values) {
        for (double b : values) {
            const zq::DoublePair f = zq::flushedPair(zq::DoublePair{a, b});
            EXPECT_EQ(std::bit_cast<uint64_t>(f[0]), std::bit_cast<uint64_t>(zq::Biquad::flushed(a))) << a;
            EXPECT_EQ(std::bit_cast<uint64_t>(f[1]), std::bit_cast<uint64_t>(zq::Biquad::flushed(b))) << b;
            if (std::isfinite(a) && std::fabs(a) <= 3.4e38 && std::isfinite(b) && std::fabs(b) <= 3.4e38) {
                // In range: exactly a float cast (g++ 12 would fold a cast
                // of an element back to double into nothing).
                const zq::DoublePair r = zq::toDoubles(zq::toFloats(zq::DoublePair{a, b}));
                EXPECT_EQ(r[0], static_cast<double>(static_cast<float>(a))) << a;
                EXPECT_EQ(r[1], static_cast<double>(static_cast<float>(b))) << b;
            }
            // The narrowing that zeroes what lies beyond the float range,
            // against the scalar rule (the last float, the first double
            // past it, infinities and NaN among the values).
            const zq::FloatPair z = zq::narrowForCascade<true>(zq::DoublePair{a, b});
            auto scalar = [](double v) {
                return std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max()) ? static_cast<float>(v)
                                                                                               : 0.0f;
            };
            EXPECT_EQ(std::bit_cast<uint32_t>(z[0]), std::bit_cast<uint32_t>(scalar(a))) << a;
            EXPECT_EQ(std::bit_cast<uint32_t>(z[1]), std::bit_cast<uint32_t>(scalar(b))) << b;
        }
    }
}

}  // namespace ahead_cascade_test

namespace ahead_cascade_test {

// Four crossover sections at fc and rate, with states of their own: z1 of
// section k is z (k + 1), z2 is -z (k + z2From).
void designWithStates(zq::Biquad (&s)[4], bool low, double fc, double rate, double z, int32_t z2From) {
    for (int32_t k = 0; k < 4; ++k) {
        if (low) {
            s[k].designLowPass(fc, 1.41421356, rate);
        } else {
            s[k].designHighPass(fc, 1.41421356, rate);
        }
        s[k].z1 = z * (k + 1);
        s[k].z2 = -z * (k + z2From);
    }
}

// The two-stretch passes give what two single passes give: the chained one
// feeds the second what the first leaves above it, the side-by-side one the
// same input to both.
TEST(AheadCascadePasses, ChainedAndSideBySideEqualSinglePasses) {
    auto design = [](zq::Biquad (&s)[4], bool low, double z) { designWithStates(s, low, 100.0, 44100.0, z, 2); };
    for (const int32_t n : {1, 37, 64}) {
        zq::Biquad lowA[4], highA[4], lowB[4], highB[4];
        design(lowA, true, 0.01);
        design(highA, false, 0.02);
        design(lowB, true, 0.01);
        design(highB, false, 0.02);
        zq::AheadCascade<false> firstA, secondA, firstB, secondB;
        uint32_t seed = 5u;
        for (int32_t i = 0; i < n; ++i) {
            firstA.in[0][i] = firstB.in[0][i] = noise(seed);
            firstA.in[1][i] = firstB.in[1][i] = noise(seed);
        }
        zq::AheadCascade<false>::runChained(firstA, lowA, secondA, highA, n);
        firstB.run(lowB, n);
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < n; ++i) secondB.in[c][i] = firstB.in[c][i] - firstB.out[c][i];
        secondB.run(highB, n);
        for (int32_t c = 0; c < 2; ++c) {
            for (int32_t i = 0; i < n; ++i) {
                ASSERT_EQ(std::bit_cast<uint32_t>(firstA.out[c][i]), std::bit_cast<uint32_t>(firstB.out[c][i]));
                ASSERT_EQ(std::bit_cast<uint32_t>(secondA.in[c][i]), std::bit_cast<uint32_t>(secondB.in[c][i]));
                ASSERT_EQ(std::bit_cast<uint32_t>(secondA.out[c][i]), std::bit_cast<uint32_t>(secondB.out[c][i]));
            }
        }
        for (int32_t k = 0; k < 4; ++k) {
            EXPECT_EQ(std::bit_cast<uint64_t>(lowA[k].z1), std::bit_cast<uint64_t>(lowB[k].z1));
            EXPECT_EQ(std::bit_cast<uint64_t>(highA[k].z2), std::bit_cast<uint64_t>(highB[k].z2));
        }

        zq::Biquad sideLow[4], sideHigh[4], soloLow[4], soloHigh[4];
        design(sideLow, true, 0.03);
        design(sideHigh, false, 0.01);
        design(soloLow, true, 0.03);
        design(soloHigh, false, 0.01);
        zq::AheadCascade<true> sideA, sideB, soloA, soloB;
        for (int32_t i = 0; i < n; ++i) {
            sideA.in[0][i] = soloA.in[0][i] = soloB.in[0][i] = noise(seed);
            sideA.in[1][i] = soloA.in[1][i] = soloB.in[1][i] = noise(seed);
        }
        zq::AheadCascade<true>::runSideBySide(sideA, sideLow, sideB, sideHigh, n);
        soloA.run(soloLow, n);
        soloB.run(soloHigh, n);
        for (int32_t c = 0; c < 2; ++c) {
            for (int32_t i = 0; i < n; ++i) {
                ASSERT_EQ(std::bit_cast<uint32_t>(sideA.out[c][i]), std::bit_cast<uint32_t>(soloA.out[c][i]));
                ASSERT_EQ(std::bit_cast<uint32_t>(sideB.in[c][i]), std::bit_cast<uint32_t>(soloB.in[c][i]));
                ASSERT_EQ(std::bit_cast<uint32_t>(sideB.out[c][i]), std::bit_cast<uint32_t>(soloB.out[c][i]));
            }
        }
    }
}

}  // namespace ahead_cascade_test

namespace ahead_cascade_test {

// Two lanes' chained passes run together give what each gives alone (the
// second lane's states differ from the first's, as after one lane's unit
// played).
TEST(AheadCascadePasses, ChainedTwiceEqualsTwoChainedPasses) {
    auto design = [](zq::Biquad (&s)[4], bool low, double z) { designWithStates(s, low, 80.0, 48000.0, z, 3); };
    for (const int32_t n : {1, 37, 64}) {
        zq::Biquad low[2][4], high[2][4], soloLow[2][4], soloHigh[2][4];
        zq::AheadCascade<false> first[2], second[2], soloFirst[2], soloSecond[2];
        for (int32_t lane = 0; lane < 2; ++lane) {
            design(low[lane], true, 0.01 + 0.02 * lane);
            design(high[lane], false, 0.005 - 0.01 * lane);
            design(soloLow[lane], true, 0.01 + 0.02 * lane);
            design(soloHigh[lane], false, 0.005 - 0.01 * lane);
        }
        uint32_t seed = 17u;
        for (int32_t i = 0; i < n; ++i) {
            first[0].in[0][i] = soloFirst[0].in[0][i] = soloFirst[1].in[0][i] = noise(seed);
            first[0].in[1][i] = soloFirst[0].in[1][i] = soloFirst[1].in[1][i] = noise(seed);
        }
        zq::AheadCascade<false>::runChainedTwice(first[0], low[0], second[0], high[0], first[1], low[1], second[1],
                                                 high[1], n);
        for (int32_t lane = 0; lane < 2; ++lane)
            zq::AheadCascade<false>::runChained(soloFirst[lane], soloLow[lane], soloSecond[lane], soloHigh[lane], n);
        for (int32_t lane = 0; lane < 2; ++lane) {
            for (int32_t c = 0; c < 2; ++c) {
                for (int32_t i = 0; i < n; ++i) {
                    ASSERT_EQ(std::bit_cast<uint32_t>(first[lane].in[c][i]), std::bit_cast<uint32_t>(soloFirst[lane].in[c][i]));
                    ASSERT_EQ(std::bit_cast<uint32_t>(first[lane].out[c][i]), std::bit_cast<uint32_t>(soloFirst[lane].out[c][i]));
                    ASSERT_EQ(std::bit_cast<uint32_t>(second[lane].in[c][i]), std::bit_cast<uint32_t>(soloSecond[lane].in[c][i]));
                    ASSERT_EQ(std::bit_cast<uint32_t>(second[lane].out[c][i]), std::bit_cast<uint32_t>(soloSecond[lane].out[c][i]));
                }
            }
            for (int32_t k = 0; k < 4; ++k) {
                EXPECT_EQ(std::bit_cast<uint64_t>(low[lane][k].z1), std::bit_cast<uint64_t>(soloLow[lane][k].z1));
                EXPECT_EQ(std::bit_cast<uint64_t>(low[lane][k].z2), std::bit_cast<uint64_t>(soloLow[lane][k].z2));
                EXPECT_EQ(std::bit_cast<uint64_t>(high[lane][k].z1), std::bit_cast<uint64_t>(soloHigh[lane][k].z1));
                EXPECT_EQ(std::bit_cast<uint64_t>(high[lane][k].z2), std::bit_cast<uint64_t>(soloHigh[lane][k].z2));
            }
            EXPECT_EQ(first[lane].length, n);
            EXPECT_EQ(second[lane].valid, 1);
        }
    }
}

}  // namespace ahead_cascade_test

namespace ahead_cascade_test {

// Inputs where the flush or the range test changes something: the
// unflushed first try must be refused and the pass run flushed, with the
// per-sample results. Each runs three stretches of 64 (the later ones
// without the first try, after the miss).
struct FlushCase {
    const char* what;
    float (*input)(int32_t i, uint32_t& seed);
};

float silence(int32_t, uint32_t&) { return 0.0f; }
float silenceAfterNoise(int32_t i, uint32_t& seed) { return i < 20 ? noise(seed) * 1e-18f : 0.0f; }
float nearFloatLimit(int32_t i, uint32_t&) { return (i % 3 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::max(); }
float oneHugeSample(int32_t i, uint32_t& seed) { return i == 40 ? 3.0e38f : noise(seed); }
float plainNoise(int32_t, uint32_t& seed) { return noise(seed); }

template <bool zeroOutOfRange>
void checkFlushCase(const FlushCase& c) {
    zq::Biquad sections[4];
    zq::Biquad ref[4];
    for (int32_t k = 0; k < 4; ++k) {
        if (k % 2 == 0) {
            sections[k].designHighPass(150.0, 1.41421356, 44100.0);
        } else {
            sections[k].designLowPass(150.0, 1.41421356, 44100.0);
        }
        sections[k].z1 = 1e-19 * (k + 1);
        sections[k].z2 = -2e-19 * (k + 1);
        ref[k] = sections[k];
    }
    zq::AheadCascade<zeroOutOfRange> ahead;
    uint32_t seed = 3u;
    int32_t i = 0;
    for (int32_t stretch = 0; stretch < 3; ++stretch) {
        for (int32_t k = 0; k < 64; ++k) {
            ahead.in[0][k] = c.input(i + k, seed);
            ahead.in[1][k] = -ahead.in[0][k] * 0.5f;
        }
        ahead.run(sections, 64);
        for (int32_t k = 0; k < 64; ++k, ++i) {
            const float wantLeft = reference<zeroOutOfRange>(ref[0], ref[1], ahead.in[0][k]);
            const float wantRight = reference<zeroOutOfRange>(ref[2], ref[3], ahead.in[1][k]);
            ASSERT_EQ(std::bit_cast<uint32_t>(ahead.out[0][k]), std::bit_cast<uint32_t>(wantLeft)) << c.what << " at " << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(ahead.out[1][k]), std::bit_cast<uint32_t>(wantRight)) << c.what << " at " << i;
        }
        for (int32_t k = 0; k < 4; ++k) {
            ASSERT_EQ(std::bit_cast<uint64_t>(sections[k].z1), std::bit_cast<uint64_t>(ref[k].z1)) << c.what << " section " << k;
            ASSERT_EQ(std::bit_cast<uint64_t>(sections[k].z2), std::bit_cast<uint64_t>(ref[k].z2)) << c.what << " section " << k;
        }
    }
}

TEST(AheadCascadeFlush, StretchesWhereTheFlushActsGiveTheSampleBySampleResults) {
    const FlushCase cases[] = {
        {"silence from tiny states", silence},
        {"a faint burst sinking to silence", silenceAfterNoise},
        {"samples at the float limit", nearFloatLimit},
        {"one huge sample in noise", oneHugeSample},
        {"plain noise (the first try holds)", plainNoise},
    };
    for (const FlushCase& c : cases) {
        checkFlushCase<false>(c);
        checkFlushCase<true>(c);
    }
}

// The first try is refused on a silent stretch and then skipped for a
// while; on a stretch of noise it holds.
TEST(AheadCascadeFlush, AMissedFirstTryIsSkippedForAWhile) {
    zq::Biquad sections[4];
    for (zq::Biquad& s : sections) s.designLowPass(100.0, 1.41421356, 48000.0);
    zq::AheadCascade<false> ahead;
    ahead.run(sections, 64);  // zeros from rest
    EXPECT_EQ(ahead.plainPasses, zq::AheadCascade<false>::kPlainAfterMiss);
    ahead.run(sections, 64);
    EXPECT_EQ(ahead.plainPasses, zq::AheadCascade<false>::kPlainAfterMiss - 1);
    ahead.drop();
    uint32_t seed = 8u;
    for (int32_t k = 0; k < 64; ++k) ahead.in[0][k] = ahead.in[1][k] = noise(seed);
    for (zq::Biquad& s : sections) s.z1 = s.z2 = 0.25;
    ahead.run(sections, 64);
    EXPECT_EQ(ahead.plainPasses, 0);
}

}  // namespace ahead_cascade_test
