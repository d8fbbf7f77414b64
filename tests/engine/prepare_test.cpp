// Preparation for a sample rate: every rate-dependent buffer at its length
// for the rates hosts use (and a very low one, where the floors hold), the
// rate-dependent coefficients, re-preparation on a rate change through the
// framework, and the all-or-nothing behaviour when an allocation fails.
//
// Lengths are exact. Coefficients come from exp, sin and cos, which may
// differ by an ulp between processors: they are compared with a tolerance.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "effect/zqskarven.h"
#include "engine/ring.h"
#include "engine/sizes.h"

namespace prepare_test {

constexpr double kPi = 3.14159265358979323846;

struct RateSizes {
    double rate;
    int64_t capture;  // K
    int64_t stutter;  // E
    int64_t echo;
    int64_t smear;
    int64_t flanger;
    int32_t smallComb[2][4];
    int32_t smallAllpass[2][2];
    int32_t largeComb[2][8];
    int32_t largeAllpass[2][4];
};

// Computed independently (single-precision products where the lengths are
// formed in single precision); 44.1 kHz holds the worked values.
const RateSizes kRates[] = {
    {44100.0, 524288, 262144, 79392, 1371, 1024,
     {{1116, 1188, 1277, 1356}, {1139, 1211, 1300, 1379}},
     {{556, 441}, {579, 464}},
     {{1562, 1663, 1787, 1898, 1990, 2087, 2179, 2263}, {1594, 1695, 1820, 1930, 2023, 2119, 2212, 2296}},
     {{556, 441, 341, 225}, {579, 464, 364, 248}}},
    {48000.0, 524288, 262144, 86412, 1492, 1024,
     {{1214, 1293, 1389, 1475}, {1239, 1318, 1414, 1500}},
     {{605, 480}, {630, 505}},
     {{1700, 1810, 1945, 2066, 2166, 2271, 2372, 2464}, {1735, 1845, 1980, 2101, 2201, 2307, 2407, 2499}},
     {{605, 480, 371, 244}, {630, 505, 396, 269}}},
    {96000.0, 1048576, 524288, 172812, 2980, 1024,
     {{2429, 2586, 2779, 2951}, {2479, 2636, 2829, 3001}},
     {{1210, 960}, {1260, 1010}},
     {{3401, 3620, 3891, 4132, 4333, 4543, 4745, 4928}, {3471, 3690, 3961, 4202, 4403, 4614, 4815, 4998}},
     {{1210, 960, 742, 489}, {1260, 1010, 792, 539}}},
    // Above 170.67 kHz the 6 ms flanger depth no longer fits 1024 samples.
    {192000.0, 2097152, 1048576, 345612, 5956, 2048,
     {{4858, 5172, 5559, 5903}, {4958, 5272, 5659, 6003}},
     {{2420, 1920}, {2520, 2020}},
     {{6802, 7241, 7783, 8265, 8667, 9087, 9490, 9856}, {6942, 7381, 7923, 8405, 8807, 9228, 9630, 9996}},
     {{2420, 1920, 1484, 979}, {2520, 2020, 1584, 1079}}},
    // A very low rate: every floor (4096-sample rings, 16-sample reverb lines).
    {100.0, 4096, 4096, 192, 7, 1024,
     {{16, 16, 16, 16}, {16, 16, 16, 16}},
     {{16, 16}, {16, 16}},
     {{16, 16, 16, 16, 16, 16, 16, 16}, {16, 16, 16, 16, 16, 16, 16, 16}},
     {{16, 16, 16, 16}, {16, 16, 16, 16}}},
};

// The whole object is large (scene banks, loader slots): keep it on the heap.
std::unique_ptr<ZQSKARVEN> makeEffect() { return std::make_unique<ZQSKARVEN>(); }

void expectLine(const std::vector<float>& line, const zq::RingHorizon* horizon, int64_t length, const char* what) {
    EXPECT_EQ(static_cast<int64_t>(line.size()), length) << what;
    if (horizon) {
        EXPECT_EQ(static_cast<int64_t>(horizon->length), length) << what << " horizon";
    }
}

// Checks every rate-dependent length of a prepared effect against one row of the table.
void expectSizes(const ZQSKARVEN& fx, const RateSizes& r) {
    SCOPED_TRACE(testing::Message() << "rate " << r.rate);
    const int64_t K = r.capture;
    const int64_t E = r.stutter;
    for (int u = 0; u < zq::kNumUnits; ++u) {
        const zq::EffectRow& row = fx.effectRows[u];
        int64_t length = 0;
        if (u == zq::CutUp) length = 2 * K;
        if (u == zq::Reverse) length = K;
        if (u == zq::Stutter) length = E;
        SCOPED_TRACE(testing::Message() << "row " << u);
        EXPECT_EQ(static_cast<int64_t>(row.bufferLeft.size()), length);
        EXPECT_EQ(static_cast<int64_t>(row.bufferRight.size()), length);
        EXPECT_EQ(row.mask, length > 0 ? length - 1 : 0);
        if (length > 0) {
            EXPECT_EQ(static_cast<int64_t>(row.horizon.length), length);
        }
    }
    const zq::StretchCapture& sc = fx.stretch.stretchCapture;
    expectLine(sc.lowLeft, &sc.bandHorizon, K, "lowLeft");
    expectLine(sc.lowRight, nullptr, K, "lowRight");
    expectLine(sc.highLeft, nullptr, K, "highLeft");
    expectLine(sc.highRight, nullptr, K, "highRight");
    EXPECT_EQ(sc.lowMask, K - 1);
    EXPECT_EQ(sc.highMask, K - 1);
    EXPECT_EQ(fx.stretch.stretchSettings.captureLength, K);
    expectLine(sc.smearLeft, nullptr, r.smear, "smearLeft");
    expectLine(sc.smearRight, nullptr, r.smear, "smearRight");
    expectLine(fx.space.echoLines[0], &fx.space.echoHorizon, r.echo, "echo left");
    expectLine(fx.space.echoLines[1], nullptr, r.echo, "echo right");
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(testing::Message() << "channel " << ch);
        for (int k = 0; k < 4; ++k)
            expectLine(fx.space.smallReverb.combLines[ch][k], &fx.space.smallReverb.combHorizons[ch][k], r.smallComb[ch][k],
                       "small comb");
        for (int k = 0; k < 2; ++k)
            expectLine(fx.space.smallReverb.allpassLines[ch][k], &fx.space.smallReverb.allpassHorizons[ch][k],
                       r.smallAllpass[ch][k], "small allpass");
        for (int k = 0; k < 8; ++k)
            expectLine(fx.space.largeReverb.combLines[ch][k], &fx.space.largeReverb.combHorizons[ch][k], r.largeComb[ch][k],
                       "large comb");
        for (int k = 0; k < 4; ++k)
            expectLine(fx.space.largeReverb.allpassLines[ch][k], &fx.space.largeReverb.allpassHorizons[ch][k],
                       r.largeAllpass[ch][k], "large allpass");
        expectLine(fx.filter.flangerLines[ch], nullptr, r.flanger, "flanger");
    }
    EXPECT_EQ(fx.filter.flangerMask, r.flanger - 1);
    EXPECT_FLOAT_EQ(fx.engineSampleRate, static_cast<float>(r.rate));
}

TEST(Prepare, SizesEveryBufferForTheRate) {
    auto fx = makeEffect();
    for (const RateSizes& r : kRates) {
        fx->prepare(r.rate, 512);
        expectSizes(*fx, r);
        EXPECT_EQ(fx->enginePrepared.load(), 1);
    }
}

TEST(Prepare, FlangerLineHoldsTheFullDepthAtEveryRate) {
    // The deepest tap (6 ms plus the two interpolation samples) must stay
    // within the line, and the line is never below 1024.
    for (double rate : {8000.0, 44100.0, 170000.0, 170667.0, 176400.0, 192000.0, 384000.0, 768000.0}) {
        const zq::EngineSizes s = zq::engineSizes(rate);
        SCOPED_TRACE(rate);
        EXPECT_GE(s.flangerLine, 1024);
        EXPECT_GE(static_cast<double>(s.flangerLine), 0.006 * rate + 2.0);
        EXPECT_EQ(s.flangerLine & (s.flangerLine - 1), 0) << "power of two";
        EXPECT_TRUE(s.flangerLine == 1024 || static_cast<double>(s.flangerLine / 2) < 0.006 * rate + 2.0)
            << "smallest such power";
    }
}

TEST(Prepare, RingSizesAreTheSmallestPowersThatHoldTheirSeconds) {
    for (double rate : {1.0, 401.0, 22050.0, 44100.0, 88200.0, 176400.0, 768000.0}) {
        const zq::EngineSizes s = zq::engineSizes(rate);
        SCOPED_TRACE(rate);
        for (auto [size, seconds] : {std::pair{s.capture, 10.2}, std::pair{s.stutter, 5.2}}) {
            EXPECT_EQ(size & (size - 1), 0);
            EXPECT_GE(size, 4096);
            EXPECT_GE(static_cast<double>(size), seconds * rate);
            EXPECT_TRUE(size == 4096 || static_cast<double>(size / 2) < seconds * rate);
        }
    }
}

// |H| of a cascade of sections at f Hz.
double magnitude(std::initializer_list<const zq::Biquad*> sections, double f, double sr) {
    const std::complex<double> z = std::polar(1.0, 2.0 * kPi * f / sr);
    std::complex<double> h = 1.0;
    for (const zq::Biquad* q : sections) {
        const std::complex<double> zi = 1.0 / z;
        h *= (q->b0 + q->b1 * zi + q->b2 * zi * zi) / (1.0 + q->a1 * zi + q->a2 * zi * zi);
    }
    return std::abs(h);
}

TEST(Prepare, SetsTheRateDependentCoefficients) {
    auto fx = makeEffect();
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        // Designs the previous rate's coefficient update remembered (a low
        // cut at 250 Hz would otherwise keep the old rate's design: moved
        // by less than 0.5 Hz it is never redesigned).
        fx->space.spaceLowCutHz = 250.0f;
        fx->space.spaceHighCutHz = 80.0f;
        fx->bassKeepCrossover = 120.0f;
        fx->prepare(rate, 64);
        const float sr = static_cast<float>(rate);
        const double tol = 1e-6;
        const zq::StretchCapture& sc = fx->stretch.stretchCapture;
        EXPECT_EQ(sc.sampleRate, sr);
        EXPECT_NEAR(sc.envelopeDecay, std::exp(-1.0 / (3.0 * rate)), tol);
        EXPECT_NEAR(sc.gainSmoothing, 1.0 - std::exp(-1.0 / (0.05 * rate)), tol);
        EXPECT_NEAR(sc.factorSmoothing, 1.0 - std::exp(-1.0 / (0.02 * rate)), 1e-12);
        EXPECT_NEAR(sc.rateSmoothing, 1.0 - std::exp(-1.0 / (0.02 * rate)), 1e-12);
        EXPECT_NEAR(sc.phaseSmoothing, 1.0 - std::exp(-1.0 / (0.08 * rate)), 1e-12);
        EXPECT_NEAR(fx->space.duckAttack, 1.0 - std::exp(-1.0 / (0.0001 * rate)), tol);
        EXPECT_NEAR(fx->space.duckRelease, std::exp(-1.0 / (0.06 * rate)), tol);
        EXPECT_NEAR(fx->space.inputPeakDecay, std::exp(-1.0 / (2.0 * rate)), tol);
        EXPECT_NEAR(fx->filter.flangerEnvelopeDecay, std::exp(-1.0 / (0.15 * rate)), tol);
        EXPECT_NEAR(fx->bassKeepFadeStep, 1.0 / (0.004 * rate), 1e-9);
        for (const zq::FilterChannel& fc : fx->filter.filterChannels) {
            EXPECT_EQ(fc.sampleRate, sr);
            EXPECT_FLOAT_EQ(fc.maxCutoff, 0.49f * sr);
        }
        EXPECT_NEAR(fx->analysis.inputAnalysis[6], 1.0 - std::exp(-2.0 * kPi * 100.0 / rate), tol);
        EXPECT_NEAR(fx->analysis.inputAnalysis[7], 1.0 - std::exp(-2.0 * kPi * 1500.0 / rate), tol);
        EXPECT_NEAR(fx->analysis.inputAnalysis[8], 1.0 - std::exp(-2.0 * kPi * 5000.0 / rate), tol);
        EXPECT_NEAR(fx->output.meterCoefficients[0], (2.5 * kPi) * (2.5 * kPi) / rate, 1e-9);
        EXPECT_NEAR(fx->output.meterCoefficients[1], 4.0 * kPi / rate, 1e-9);
        EXPECT_NEAR(fx->output.meterCoefficients[2], 1.0 / rate, 1e-12);
        // Remembered designs are forgotten so the next block designs anew.
        EXPECT_EQ(fx->space.spaceHighCutHz, -1.0f);
        EXPECT_EQ(fx->space.spaceLowCutHz, -1.0f);
        EXPECT_EQ(fx->bassKeepCrossover, -1.0f);

        // The band split: a fourth-order Linkwitz-Riley pair at 150 Hz
        // (-6 dB each at the corner, low + high flat at DC and far above).
        for (int ch = 0; ch < 2; ++ch) {
            const zq::Biquad* lp[2] = {&sc.splitLowPass[2 * ch], &sc.splitLowPass[2 * ch + 1]};
            const zq::Biquad* hp[2] = {&sc.splitHighPass[2 * ch], &sc.splitHighPass[2 * ch + 1]};
            EXPECT_NEAR(magnitude({lp[0], lp[1]}, 150.0, rate), 0.5, 1e-3);
            EXPECT_NEAR(magnitude({hp[0], hp[1]}, 150.0, rate), 0.5, 1e-3);
            EXPECT_NEAR(magnitude({lp[0], lp[1]}, 1.0, rate), 1.0, 1e-3);
            EXPECT_NEAR(magnitude({hp[0], hp[1]}, 10000.0, rate), 1.0, 1e-2);
            // The lo-fi low-pass: fourth-order Butterworth, -3 dB at 19 kHz.
            const zq::Biquad* lofi[2] = {&sc.lofiLowPass[2 * ch], &sc.lofiLowPass[2 * ch + 1]};
            EXPECT_NEAR(magnitude({lofi[0], lofi[1]}, 19000.0, rate), std::sqrt(0.5), 2e-3);
            EXPECT_NEAR(magnitude({lofi[0], lofi[1]}, 100.0, rate), 1.0, 1e-3);
            // Space: the feedback-path high cut at 2400 Hz and the echo high-pass at 250 Hz.
            EXPECT_NEAR(magnitude({&fx->space.spaceHighCut[ch]}, 2400.0, rate), std::sqrt(0.5), 1e-3);
            EXPECT_NEAR(magnitude({&fx->space.echoHighPass[ch]}, 250.0, rate), std::sqrt(0.5), 1e-3);
        }
    }
}

TEST(Prepare, CornersAboveTheNyquistGuardAreHeldThere) {
    // At 8 kHz the 19 kHz lo-fi corner lies above 0.45 x rate and is held
    // at 3600 Hz; the 2400 Hz high cut lies below and stays.
    auto fx = makeEffect();
    fx->prepare(8000.0, 64);
    const zq::StretchCapture& sc = fx->stretch.stretchCapture;
    EXPECT_NEAR(magnitude({&sc.lofiLowPass[0], &sc.lofiLowPass[1]}, 3600.0, 8000.0), std::sqrt(0.5), 2e-3);
    EXPECT_NEAR(magnitude({&fx->space.spaceHighCut[0]}, 2400.0, 8000.0), std::sqrt(0.5), 1e-3);
}

TEST(Prepare, ARateChangeThroughTheFrameworkPreparesAgain) {
    // The block adapter prepares when the framework's flag is clear; the
    // host's rate change clears it.
    auto fx = makeEffect();
    std::vector<float> left(64, 0.25f), right(64, -0.25f);
    float* io[2] = {left.data(), right.data()};
    for (const RateSizes& r : kRates) {
        fx->sampleRate.store(r.rate);
        fx->prepared.store(false);
        fx->processBlock(io, io, 64);
        EXPECT_TRUE(fx->prepared.load());
        expectSizes(*fx, r);
    }
}

TEST(Prepare, TwiceAtTheSameRateGivesTheSameSizesAndAClearedEngine) {
    auto fx = makeEffect();
    fx->prepare(48000.0, 256);
    zq::EffectRow& row = fx->effectRows[zq::Stutter];
    row.horizon.write(100, row.bufferLeft, 0.5f, row.bufferRight, -0.5f);
    fx->space.echoHorizon.write(7, fx->space.echoLines[0], 0.25f, fx->space.echoLines[1], 0.25f);
    fx->filter.flangerLines[0][3] = 0.75f;
    row.voice.kind = zq::VoiceKind::Repeat;
    row.previousFade = 0.5f;
    fx->gate.gateGain = 0.0f;
    const float* stutterData = row.bufferLeft.data();

    fx->prepare(48000.0, 256);
    expectSizes(*fx, kRates[1]);
    EXPECT_EQ(row.horizon.read(row.bufferLeft, 100), 0.0f);
    EXPECT_EQ(row.horizon.read(row.bufferRight, 100), 0.0f);
    EXPECT_EQ(fx->space.echoHorizon.read(fx->space.echoLines[0], 7), 0.0f);
    EXPECT_EQ(fx->filter.flangerLines[0][3], 0.0f);
    EXPECT_EQ(row.voice.kind, zq::VoiceKind::Off);
    EXPECT_EQ(row.previousFade, 0.0f);
    EXPECT_EQ(fx->gate.gateGain, 1.0f);
    // Nothing was re-allocated for buffers that kept their length.
    EXPECT_EQ(row.bufferLeft.data(), stutterData);
}

// Which engine a failed prepare leaves: the previous one, whole.
class FailedPrepare : public testing::TestWithParam<int32_t> {};

TEST_P(FailedPrepare, KeepsThePreviousBuffersMasksAndRate) {
    auto fx = makeEffect();
    fx->prepare(48000.0, 128);
    zq::EffectRow& row = fx->effectRows[zq::Reverse];
    row.horizon.write(5, row.bufferLeft, 0.5f, row.bufferRight, 0.5f);
    const float* reverseData = row.bufferLeft.data();
    const float coefficient = fx->space.duckAttack;

    fx->prepareFailAfter = GetParam();
    EXPECT_THROW(fx->prepare(192000.0, 128), std::bad_alloc);
    EXPECT_EQ(fx->enginePrepared.load(), 0) << "the process must pass the dry signal";
    expectSizes(*fx, kRates[1]);  // 48 kHz, with its masks and rate
    EXPECT_EQ(row.bufferLeft.data(), reverseData);
    EXPECT_EQ(row.horizon.read(row.bufferLeft, 5), 0.5f) << "the old engine is left as it was";
    EXPECT_EQ(fx->space.duckAttack, coefficient);

    // Once memory is there again, the next prepare completes.
    fx->prepareFailAfter = -1;
    fx->prepare(192000.0, 128);
    EXPECT_EQ(fx->enginePrepared.load(), 1);
    expectSizes(*fx, kRates[3]);
}

// The buffers a prepare from 48 to 192 kHz builds, counted by hand: every
// line and horizon changes length. Three recording rings of two lines and a
// horizon (9), the capture's four band rings, their horizon and two smear
// lines (7), the echo pair and its horizon (3), the small reverb's 12 and
// the large one's 24 lines, each with its horizon (72), two flanger lines.
constexpr int32_t kStages = 9 + 7 + 3 + 72 + 2;

// The first buffer, one inside each group (rows, capture, echo, reverbs) and the very last.
INSTANTIATE_TEST_SUITE_P(AtEveryStage, FailedPrepare, testing::Values(0, 4, 10, 17, 40, 80, kStages - 1));

TEST(FailedPrepare, CountsEveryBufferTheEngineListsOnce) {
    auto fx = makeEffect();
    fx->prepare(48000.0, 128);
    // What the engine's list of lines says must be built for 192 kHz.
    int32_t changing = 0;
    std::as_const(*fx).forEachEngineLine(zq::engineSizes(192000.0), [&changing](const zq::ConstLineGroup& g) {
        for (const std::vector<float>* line : g) changing += line->size() != g.length ? 1 : 0;
        if (g.horizon) changing += g.horizon->length != g.length ? 1 : 0;
    });
    EXPECT_EQ(changing, kStages);
    // Failing after the last buffer is not failing at all.
    fx->prepareFailAfter = kStages;
    EXPECT_NO_THROW(fx->prepare(192000.0, 128));
    EXPECT_EQ(fx->enginePrepared.load(), 1);
    expectSizes(*fx, kRates[3]);
}

TEST(FailedPrepare, BeforeAnyPrepareLeavesTheEngineUnprepared) {
    auto fx = makeEffect();
    fx->prepareFailAfter = 3;
    EXPECT_THROW(fx->prepare(44100.0, 128), std::bad_alloc);
    EXPECT_EQ(fx->enginePrepared.load(), 0);
    for (const zq::EffectRow& row : fx->effectRows) {
        EXPECT_TRUE(row.bufferLeft.empty());
        EXPECT_EQ(row.mask, 0);
    }
}

TEST(FailedPrepare, TheFrameworkTriesAgainInTheNextBlock) {
    auto fx = makeEffect();
    std::vector<float> left(32, 0.5f), right(32, 0.5f);
    float* io[2] = {left.data(), right.data()};
    fx->sampleRate.store(96000.0);
    fx->prepared.store(false);
    fx->prepareFailAfter = 0;
    // The block still runs, unprepared: the signal passes on dry.
    EXPECT_NO_THROW(fx->processBlock(io, io, 32));
    EXPECT_FALSE(fx->prepared.load());
    EXPECT_EQ(fx->enginePrepared.load(), 0);
    EXPECT_EQ(left, std::vector<float>(32, 0.5f));
    EXPECT_EQ(right, std::vector<float>(32, 0.5f));
    fx->prepareFailAfter = -1;
    fx->processBlock(io, io, 32);
    EXPECT_TRUE(fx->prepared.load());
    EXPECT_EQ(fx->enginePrepared.load(), 1);
    expectSizes(*fx, kRates[2]);
}

TEST(Prepare, MemoryFollowsTheRate) {
    // About 24 MB at 48 kHz; four times the rate is about four times the memory.
    auto fx = makeEffect();
    fx->prepare(48000.0, 64);
    const double at48 = static_cast<double>(fx->engineMemoryBytes());
    EXPECT_GT(at48, 23.0e6);
    EXPECT_LT(at48, 26.0e6);
    fx->prepare(192000.0, 64);
    const double at192 = static_cast<double>(fx->engineMemoryBytes());
    EXPECT_GT(at192, 3.5 * at48);
    EXPECT_LT(at192, 4.5 * at48);
    // And back down: the larger buffers are released.
    fx->prepare(48000.0, 64);
    EXPECT_EQ(static_cast<double>(fx->engineMemoryBytes()), at48);
}

}  // namespace prepare_test
