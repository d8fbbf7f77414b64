// The Cut-Up unit: the shared length rules, the fill map against an
// oracle written separately from the engine (plus literal maps checked by
// hand), the rhythm analysis on a crafted energy snapshot, odd meters, and
// the unit running in the process: dry until its window is recorded, slices
// only inside fills, dry between them, Reverse flipping the playing slice
// and a Pick change re-analysing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cut_up_rules.h"
#include "engine/random.h"
#include "tests/engine/engine_fixture.h"

namespace zqtest {
namespace cut_up_test {

using zq::EffectUnit;
using zq::VoiceKind;

constexpr uint32_t kSeed = 0x2468ACE1u;

// ---- shared rules ----

TEST(CutUpRules, LengthsSnapByRatioAndKeepTheEarlierOnATie) {
    struct Case {
        bool odd;
        double x;
        double expected;
    };
    const Case cases[] = {
        {false, 3.0, 4.0},    // by difference 2 and 4 would tie; by ratio 4 is nearer
        {false, 1.0, 1.0},   {false, 0.1, 1.0}, {false, 100.0, 32.0}, {false, 11.0, 8.0},
        {false, 12.0, 16.0}, {true, 4.0, 5.0},  {true, 1.0, 3.0},      {true, 40.0, 28.0},
        {true, 8.3, 7.0},    {true, 8.5, 10.0},  // sqrt(7 x 10) = 8.37
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::cutup::nearestLength(c.odd, c.x), c.expected) << c.odd << " " << c.x;
    // An exact entry is its own nearest length.
    for (double x : zq::cutup::kStraightLengths) EXPECT_EQ(zq::cutup::nearestLength(false, x), x);
    for (double x : zq::cutup::kOddLengths) EXPECT_EQ(zq::cutup::nearestLength(true, x), x);
}

TEST(CutUpRules, MoveWeightsGiveTheDrawnLengthsAndTheirMean) {
    // Move 0: weights 0, 2, 2, 3, 2, 2 (sum 11): never half a beat.
    EXPECT_EQ(zq::cutup::sliceBeatsForDraw(0.0f, 0.0f), 1.0);
    EXPECT_EQ(zq::cutup::sliceBeatsForDraw(0.0f, 2.0f / 11.0f + 1e-6f), 1.5);
    EXPECT_EQ(zq::cutup::sliceBeatsForDraw(0.0f, 0.999f), 4.0);
    EXPECT_NEAR(zq::cutup::moveMeanLength(0.0f), 25.0 / 11.0, 1e-12);
    // Move 1: weights 8, 2, 0, 0, 0, 0.
    EXPECT_EQ(zq::cutup::sliceBeatsForDraw(1.0f, 0.79f), 0.5);
    EXPECT_EQ(zq::cutup::sliceBeatsForDraw(1.0f, 0.85f), 1.0);
    EXPECT_NEAR(zq::cutup::moveMeanLength(1.0f), 6.0 / 10.0, 1e-12);
    // The mean is the mean of what the draws give.
    for (float v : {0.0f, 0.25f, 0.5f, 0.8f}) {
        double sum = 0.0;
        const int n = 1 << 16;
        for (int i = 0; i < n; ++i)
            sum += zq::cutup::sliceBeatsForDraw(v, (static_cast<float>(i) + 0.5f) / static_cast<float>(n));
        EXPECT_NEAR(sum / n, zq::cutup::moveMeanLength(v), 1e-3) << v;
    }
}

// ---- the fill map oracle ----

// H(x), written out again: the top 24 bits of the SplitMix64
// finaliser, over 2^24.
double oracleH(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x = x ^ (x >> 31);
    return std::ldexp(static_cast<double>(x >> 40), -24);
}

struct FillOracle {
    uint64_t seed;
    int fill;
    float wild;
    int b;
    const uint64_t G = 0x9E3779B97F4A7C15ull;
    const uint64_t C3 = 0xC2B2AE3D27D4EB4Full;

    static int64_t floorDiv(int64_t a, int64_t d) { return static_cast<int64_t>(std::floor(static_cast<double>(a) / static_cast<double>(d))); }

    int variation(int length, int64_t n, int salt) const {
        const uint64_t k = (static_cast<uint64_t>(salt) * G) ^ (static_cast<uint64_t>(n) * C3);
        const float threshold = 0.75f * wild;
        if (!(oracleH(seed ^ k ^ 0xDF600CF02E2A32ABull) < threshold)) return length;
        const double u2 = oracleH(seed ^ k ^ 0x0C0CDC536A9946BDull);
        const double u3 = oracleH(seed ^ k ^ 0xF5B674A1CC62CCA2ull);
        int change;
        if (u3 >= wild) {
            change = u2 < 0.5 ? -2 : 2;
        } else {
            const int table[4] = {-1, 1, -3, 3};
            int i = static_cast<int>(4.0 * u2);
            if (i > 3) i = 3;
            change = table[i];
        }
        return length + change < 1 ? 1 : length + change;
    }

    int patternLength(int64_t n) const {
        const uint64_t low = static_cast<uint64_t>(n);  // anchor 0: no scene loaded
        const uint64_t base = seed ^ (static_cast<uint64_t>(n) * C3);
        if (fill == 0 || fill == 1) {
            if (fill == 0 ? (low % 4 != 0) : (low % 2 != 0)) return 0;
            const double x = 9.0 * oracleH(base ^ (fill == 0 ? 0x9E3779B97F4A8D04ull : 0x3C6EF372FE94093Bull));
            int len = 2;
            if (x < 3) len = b;
            else if (x < 6) len = 8;
            else if (x < 8) len = 4;
            const int v = variation(len, n, fill + 1);
            return v < b + 3 ? v : b + 3;
        }
        if (fill == 2) {
            if (low % 2 != 0) return 0;
            const double x = 9.0 * oracleH(base ^ 0xDAA66D2C7DDF852Eull);
            int len = b - 4;
            if (x < 4) len = b;
            else if (x < 6) len = b + 4;
            else if (x < 7) len = b + 8;
            const int v = variation(len, n, 3);
            return v < 2 * b - 2 ? v : 2 * b - 2;
        }
        if (low % 4 != 0) return 0;
        if (fill == 3) {
            const double x = 9.0 * oracleH(base ^ 0x78DDE6E5FD290145ull);
            int gap = 4;
            if (x < 4) gap = b;
            else if (x < 6) gap = 12;
            else if (x < 8) gap = 8;
            int v = variation(gap, n, 4);
            if (v > b + 3) v = b + 3;
            return 4 * b - v < 1 ? 1 : 4 * b - v;
        }
        const double x = 6.0 * oracleH(base ^ 0x1715609F7C749D78ull);
        int trim = 4;
        if (x < 2) trim = 0;
        else if (x < 3) trim = 1;
        else if (x < 5) trim = 2;
        if (trim == 1 && !(oracleH(base ^ 0x0143072EE243E481ull) < wild)) trim = 2;
        return 4 * b - trim;
    }

    bool gap(int64_t e, int j) const {
        if (fill < 3) return false;
        double threshold = 0.5f;
        if (fill == 3) {
            const uint64_t c = static_cast<uint64_t>(e) % 4;
            if (c != 1 && c != 2) return false;
            threshold = 0.35f;
        }
        const uint64_t k = (static_cast<uint64_t>(fill + 6) * G) ^ (static_cast<uint64_t>(e) * C3);
        if (oracleH(seed ^ k ^ 0xF111) >= threshold) return false;
        const double u2 = oracleH(seed ^ k ^ 0x2CACCF633C6E02E3ull);
        int g = 2;
        if (u2 < wild) {
            const double x = oracleH(seed ^ k ^ 0x165667B19E3788E8ull) * (fill == 3 ? 4 : 5);
            g = x < 2 ? 1 : (x < 4 ? 2 : 3);
        }
        const int room = b - g - 4;
        if (room < 1) return false;
        const int p = static_cast<int>(oracleH(seed ^ k ^ 0x43033714DAA69CFAull) * room);
        int start = p + 1;
        if (u2 >= wild) {
            start = p % 2 == 0 ? p : p + 1;
            if (start < 2) start = 2;
        }
        return j >= start && j < start + g;
    }

    bool fills(int64_t s) const {
        const int64_t e = floorDiv(s, b);
        for (int64_t i = e; i <= e + 4; ++i) {
            const int len = patternLength(i + 1);
            if (len >= 1 && s >= b * (i + 1) - len) return !gap(e, static_cast<int>(s - e * b));
        }
        return false;
    }

    // Bars first..last as text: one character per 16th, 'x' for a fill,
    // bars separated by '|'.
    std::string map(int64_t first, int64_t last) const {
        std::string out;
        for (int64_t bar = first; bar <= last; ++bar) {
            if (bar != first) out += '|';
            for (int j = 0; j < b; ++j) out += fills(bar * b + j) ? 'x' : '.';
        }
        return out;
    }
};

std::string engineMap(const ZQSKARVEN& fx, int b, int64_t first, int64_t last) {
    std::string out;
    for (int64_t bar = first; bar <= last; ++bar) {
        if (bar != first) out += '|';
        for (int j = 0; j < b; ++j) out += fx.cutUpFillStep(bar * b + j) ? 'x' : '.';
    }
    return out;
}

class FillMapTest : public EngineTest {
protected:
    void configure(int fill, float wild) {
        fx->rngSeed.store(kSeed);
        fx->cutUp.fill = fill;
        fx->cutUp.wild = wild;
        fx->cutUp.holdUntilStep = std::numeric_limits<int64_t>::min();
    }
};

// Seed 0x2468ACE1, bars -2..5 (the two bars before the song start lead into
// bar 0, whose four-bar cycle begins there). Each map was checked by hand
// against the rules: "Every 4" only before bars 0 and 4, "Every 2" before
// every even bar, "Half" at least a bar less four 16ths before even bars,
// "Most" and "Nonstop" the whole cycle but its first 16ths (and a few gaps).
struct MapCase {
    int fill;
    float wild;
    const char* map;
};

const MapCase kMaps[] = {
    {0, 0.0f, "................|..............xx|................|................|................|xxxxxxxxxxxxxxxx|................|................"},
    {0, 1.0f, "................|...............x|................|................|.............xxx|xxxxxxxxxxxxxxxx|................|................"},
    {1, 0.0f, "................|........xxxxxxxx|................|xxxxxxxxxxxxxxxx|................|xxxxxxxxxxxxxxxx|................|........xxxxxxxx"},
    {1, 1.0f, "................|.......xxxxxxxxx|................|xxxxxxxxxxxxxxxx|................|.xxxxxxxxxxxxxxx|................|.......xxxxxxxxx"},
    {2, 0.0f, "................|xxxxxxxxxxxxxxxx|........xxxxxxxx|xxxxxxxxxxxxxxxx|................|....xxxxxxxxxxxx|............xxxx|xxxxxxxxxxxxxxxx"},
    {2, 1.0f, "...............x|xxxxxxxxxxxxxxxx|.........xxxxxxx|xxxxxxxxxxxxxxxx|................|...xxxxxxxxxxxxx|...............x|xxxxxxxxxxxxxxxx"},
    {3, 0.0f, "xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx|....xxxxxxxxxxxx|xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx|............xxxx|xxxxxxxxxx..xxxx"},
    {3, 1.0f, "xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx|.....xxxxxxxxxxx|xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx|...........xxxxx|xxxxxxxxxxx.xxxx"},
    {4, 0.0f, "xxxx..xxxxxxxxxx|xx..xxxxxxxxxxxx|....xx..xxxxxxxx|xxxxxxxx..xxxxxx|xxxxxxxxxxxxxxxx|xx..xxxxxxxxxxxx|..xx..xxxxxxxxxx|xxxxxxxxxxxxxxxx"},
    {4, 1.0f, "xxxx...xxxxxxxxx|xx..xxxxxxxxxxxx|....xx.xxxxxxxxx|xxxxxxxxx..xxxxx|xxxxxxxxxxxxxxxx|x..xxxxxxxxxxxxx|..xxx.xxxxxxxxxx|xxxxxxxxxxxxxxxx"},
};

TEST_F(FillMapTest, FillsFollowTheHandCheckedMapsOverTheFirstBars) {
    for (const MapCase& m : kMaps) {
        configure(m.fill, m.wild);
        EXPECT_EQ(engineMap(*fx, 16, -2, 5), m.map) << "fill " << m.fill << " wild " << m.wild;
        const FillOracle oracle{kSeed, m.fill, m.wild, 16};
        EXPECT_EQ(oracle.map(-2, 5), m.map) << "oracle, fill " << m.fill << " wild " << m.wild;
    }
}

TEST_F(FillMapTest, FillsFollowTheOracleOverTheFirstBars) {
    for (int fill = 0; fill <= 4; ++fill) {
        for (float wild : {0.0f, 1.0f}) {
            configure(fill, wild);
            const FillOracle oracle{kSeed, fill, wild, 16};
            EXPECT_EQ(engineMap(*fx, 16, -2, 5), oracle.map(-2, 5)) << "fill " << fill << " wild " << wild;
        }
    }
}

TEST_F(FillMapTest, FillsAtIntermediateWildAndOddMetersFollowTheOracle) {
    struct Meter {
        int32_t numerator, denominator, b;
    };
    // 7/8 fills count 14 16ths a bar, 3/4 twelve, 1/32 the minimum of four.
    for (const Meter m : {Meter{7, 8, 14}, Meter{3, 4, 12}, Meter{1, 32, 4}, Meter{4, 4, 16}}) {
        transport.numerator = m.numerator;
        transport.denominator = m.denominator;
        block(1);
        ASSERT_EQ(fx->fillStepsPerBar(), m.b);
        for (int fill = 0; fill <= 4; ++fill) {
            for (float wild : {0.3f, 0.7f}) {
                configure(fill, wild);
                const FillOracle oracle{kSeed, fill, wild, m.b};
                EXPECT_EQ(engineMap(*fx, m.b, -9, 12), oracle.map(-9, 12))
                    << m.numerator << "/" << m.denominator << " fill " << fill << " wild " << wild;
            }
        }
    }
}

TEST_F(FillMapTest, ARestartHoldsTheFillToABarLineAtLeastFourSixteenthsAhead) {
    configure(0, 0.0f);
    fx->cutUp.holdUntilStep = 32;  // as a start at 16th 28 sets it
    for (int64_t s = 20; s < 32; ++s) EXPECT_TRUE(fx->cutUpFillStep(s)) << s;
    const FillOracle oracle{kSeed, 0, 0.0f, 16};
    for (int64_t s = 32; s < 64; ++s) EXPECT_EQ(fx->cutUpFillStep(s), oracle.fills(s)) << s;
}

// ---- the rhythm analysis ----

class AnalysisTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        fx->rngSeed.store(kSeed);
        zq::CutUpState& c = fx->cutUp;
        for (float& v : c.firstBarEnergy) v = 0.0f;
        for (float& v : c.secondBarEnergy) v = 0.0f;
        c.firstBarEnergy[2 * 4] = 1.0f;         // a kick at 16th 4
        c.firstBarEnergy[32 + 2 * 6] = 1.0f;    // a strong mid onset at 16th 6 (silence before)
        c.firstBarEnergy[32 + 2 * 10] = 0.09f;  // a weak one (0.3 of the strongest) at 16th 10
        c.secondBarEnergy[2 * 4] = 1.0f;        // a kick at 16th 20
        c.pick = 0;
    }
};

TEST_F(AnalysisTest, EachCategoryTakesItsKindOfHitAndNoBeatTwice) {
    fx->barIndex = 4;
    fx->analyzeCutUpGrid();
    const zq::CutUpState& c = fx->cutUp;
    EXPECT_EQ(c.analysisBlock, 2);
    EXPECT_EQ(c.analysisPick, 0);
    EXPECT_EQ(c.pickStep[0], 6);   // the only strong mid onset
    EXPECT_EQ(c.pickStep[1], 20);  // the kick at 16th 4 shares the beat of 16th 6
    EXPECT_EQ(c.pickStep[3], 10);  // half the weak onset's weight, the only one left
    // Category 2: nothing weighted is left, so any free 16th of the second
    // bar (one pick in each bar so far) outside beat 5 and not its downbeat.
    EXPECT_GE(c.pickStep[2], 17);
    EXPECT_LE(c.pickStep[2], 31);
    EXPECT_FALSE(c.pickStep[2] >= 20 && c.pickStep[2] <= 23) << c.pickStep[2];
    for (int i = 0; i < 4; ++i) {
        const int d = (c.pickStep[i] - c.altStep[i] + 32) % 32;
        const bool downbeatKept = (i == 1 || i == 2) && c.altStep[i] == c.pickStep[i];
        EXPECT_TRUE(d == 1 || d == 2 || downbeatKept) << i;
        EXPECT_GE(c.altDraw[i], 0.0f);
        EXPECT_LT(c.altDraw[i], 1.0f);
    }
    // The same snapshot, seed, Pick and block give the same picks and draws.
    zq::CutUpState first = c;
    const uint32_t state = fx->rngState;
    fx->analyzeCutUpGrid();
    EXPECT_EQ(0, std::memcmp(first.pickStep, c.pickStep, sizeof c.pickStep));
    EXPECT_EQ(0, std::memcmp(first.altDraw, c.altDraw, sizeof c.altDraw));
    EXPECT_EQ(state, fx->rngState);
}

TEST_F(AnalysisTest, NegativeBarsFloorTheirBlockAndEmptyWindowsFallBack) {
    fx->barIndex = -3;  // block floor(-1.5) = -2
    fx->analyzeCutUpGrid();
    EXPECT_EQ(fx->cutUp.analysisBlock, -2);
    for (float& v : fx->cutUp.firstBarEnergy) v = 0.0f;
    for (float& v : fx->cutUp.secondBarEnergy) v = 0.0f;
    fx->barIndex = -1;
    fx->analyzeCutUpGrid();
    const zq::CutUpState& c = fx->cutUp;
    EXPECT_EQ(c.analysisBlock, -1);
    // A silent window: the third attempt weighs every free step; categories
    // 1 and 2 still never take a bar's first 16th.
    for (int i = 0; i < 4; ++i) {
        EXPECT_GE(c.pickStep[i], 0);
        EXPECT_LE(c.pickStep[i], 31);
        if (i == 1 || i == 2) {
            EXPECT_TRUE(c.pickStep[i] != 0 && c.pickStep[i] != 16) << i;
        }
        for (int j = 0; j < i; ++j) EXPECT_NE(c.pickStep[i] / 4, c.pickStep[j] / 4) << i << " " << j;
    }
}

TEST_F(AnalysisTest, TheAlternativeStepsInOnlyBelowItsShareOfWildInSinglePrecision) {
    zq::CutUpState& c = fx->cutUp;
    c.barLength = 16000.0;
    c.windowStart = 0;
    c.category = 0;
    c.pickStep[0] = 6;
    c.altStep[0] = 5;
    c.wild = 0.7f;
    const float share = zq::cutup::kAltShare * c.wild;
    struct Case {
        float draw;
        double offset;
    };
    const Case cases[] = {{share, 6000.0}, {std::nextafter(share, 0.0f), 5000.0}, {0.0f, 5000.0}, {0.99f, 6000.0}};
    for (const Case& k : cases) {
        c.altDraw[0] = k.draw;
        fx->startSliceVoice(fx->effectRows[EffectUnit::CutUp]);
        EXPECT_EQ(fx->effectRows[EffectUnit::CutUp].voice.sliceOffset, k.offset) << k.draw;
    }
}

// ---- the unit in the process ----

// Per bar: low bursts at 16ths 0 and 8, mid onsets after silence at 4 and
// 12, a weak mid onset at 14. 120 BPM at 8 kHz: a 16th is 1000 samples.
float testSignal(int64_t songSample) {
    constexpr double kPi = 3.14159265358979;
    const int64_t sixteenth = songSample / 1000;
    const int64_t inStep = songSample % 1000;
    const int64_t j = sixteenth % 16;
    const double t = static_cast<double>(inStep);
    if ((j == 0 || j == 8) && inStep < 300)
        return static_cast<float>(0.8 * std::sin(kPi * t / 300.0) * std::sin(2.0 * kPi * 60.0 * t / 8000.0));
    double a = 0.0;
    if (j == 4 || j == 12) a = 0.5;
    if (j == 14) a = 0.15;
    if (a > 0.0 && inStep < 400)
        return static_cast<float>(a * std::sin(kPi * t / 400.0) * std::sin(2.0 * kPi * 2500.0 * t / 8000.0));
    return 0.0f;
}

class RunningCutUpTest : public EngineTest {
protected:
    static constexpr int32_t kBlock = 250;
    // The first sample runs at beat 0.5: song sample 2000.
    static constexpr int64_t kSongOffset = 2000;

    void SetUp() override {
        EngineTest::SetUp();
        reference = std::make_unique<ZQSKARVEN>();
        reference->prepare(kRate, 512);
        for (ZQSKARVEN* e : {fx.get(), reference.get()}) {
            e->rngSeed.store(kSeed);
            e->setParameterPlain(zq::param::cut_fill, 1.0f);  // "Every 2"
            e->setParameterPlain(zq::param::cut_wild, 0.0f);
        }
        setPlain(zq::punchParams[EffectUnit::CutUp], 1.0f);
    }

    // One block of the test signal through both effects; out and dry keep
    // what each gave.
    void step(int32_t frames) {
        std::vector<float> in(static_cast<size_t>(frames));
        for (int32_t i = 0; i < frames; ++i) in[static_cast<size_t>(i)] = testSignal(kSongOffset + ran + i);
        // The reference first: block() advances ran.
        {
            std::vector<float> l = in, r = in;
            float* ch[2] = {l.data(), r.data()};
            zol::ProcessContext c;
            c.inputs = ch;
            c.outputs = ch;
            c.numInputs = 2;
            c.numOutputs = 2;
            c.numFrames = frames;
            c.sampleRate = kRate;
            c.hasTimeInfo = true;
            c.playing = true;
            c.ppqValid = true;
            c.tempoValid = true;
            c.tempo = transport.tempo;
            c.ppqPos = ppqAt(ran);
            c.timeSigNumerator = 4;
            c.timeSigDenominator = 4;
            reference->process(c);
            dry = l;
        }
        block(frames, in.data(), in.data());
    }

    std::unique_ptr<ZQSKARVEN> reference;
    std::vector<float> dry;
};

TEST_F(RunningCutUpTest, DryUntilTheWindowIsRecordedThenSlicesOnlyInsideFillsEndingAtBarLines) {
    const FillOracle oracle{kSeed, 1, 0.0f, 16};
    const int64_t captureSample = (16 - 0.5) * 4000;  // bar 4: bars 2 and 3 are recorded
    int64_t lastSlice = -1000000;
    bool differed = false;
    VoiceKind previous = VoiceKind::Off;
    int64_t fillEnds = 0;
    while (ran < 40 * 4000) {
        const int64_t first = ran;
        step(kBlock);
        for (int32_t i = 0; i < kBlock; ++i) {
            const int64_t n = first + i;
            const int64_t s = (kSongOffset + n) / 1000;
            const bool expectFill = n >= captureSample && (s < 80 || oracle.fills(s));
            if (expectFill) lastSlice = n;
            if (n < captureSample || (!expectFill && n - lastSlice > 64)) {
                ASSERT_EQ(floatBits(left[static_cast<size_t>(i)]), floatBits(dry[static_cast<size_t>(i)])) << n;
            } else if (expectFill && left[static_cast<size_t>(i)] != dry[static_cast<size_t>(i)]) {
                differed = true;
            }
        }
        const int64_t last = first + kBlock - 1;
        const int64_t s = (kSongOffset + last) / 1000;
        const zq::Voice& v = fx->effectRows[EffectUnit::CutUp].voice;
        if (last < captureSample) {
            ASSERT_EQ(fx->cutUp.windowStart, -1) << last;
            ASSERT_EQ(v.kind, VoiceKind::Off) << last;
        } else {
            ASSERT_EQ(fx->cutUp.windowStart, 30000);  // bar 2 began 7.5 beats in
            const bool expectFill = s < 80 || oracle.fills(s);
            ASSERT_EQ(v.kind == VoiceKind::Slice, expectFill) << "16th " << s;
            if (previous == VoiceKind::Slice && v.kind == VoiceKind::Off) {
                // Blocks are a quarter of a 16th: the fill ended at this 16th's start.
                EXPECT_EQ(s % 16, 0) << s;
                ++fillEnds;
            }
        }
        previous = v.kind;
    }
    EXPECT_TRUE(differed);
    EXPECT_GE(fillEnds, 3);
    // Every category found its kind of hit in the recorded bars.
    const zq::CutUpState& c = fx->cutUp;
    EXPECT_TRUE(c.pickStep[0] % 8 == 4) << c.pickStep[0];                        // a strong mid onset
    EXPECT_TRUE(c.pickStep[1] == 8 || c.pickStep[1] == 24) << c.pickStep[1];     // a kick off the downbeat
    EXPECT_TRUE(c.pickStep[3] % 8 == 4 || c.pickStep[3] % 16 == 14) << c.pickStep[3];  // mid, strong or weak
}

TEST_F(RunningCutUpTest, ReverseFlipsThePlayingSliceAtOnceAndBack) {
    while (ran < static_cast<int64_t>((16.5 - 0.5) * 4000)) step(kBlock);  // inside the first fill
    const zq::Voice before = fx->effectRows[EffectUnit::CutUp].voice;
    ASSERT_EQ(before.kind, VoiceKind::Slice);
    ASSERT_EQ(before.sliceReversed, 0);
    setPlain(zq::punchParams[EffectUnit::Reverse], 1.0f);
    int guard = 0;
    while (fx->cutUpReversed == 0 && guard++ < 8000) step(1);
    ASSERT_EQ(fx->cutUpReversed, 1);
    const zq::Voice& v = fx->effectRows[EffectUnit::CutUp].voice;
    EXPECT_EQ(v.kind, VoiceKind::Slice);
    EXPECT_EQ(v.sliceReversed, 1);  // in the very sample the Reverse came
    EXPECT_EQ(v.sliceSource, before.sliceSource);
    EXPECT_EQ(fx->effectRows[EffectUnit::Reverse].voice.kind, VoiceKind::Off);
    setPlain(zq::punchParams[EffectUnit::Reverse], 0.0f);
    guard = 0;
    while (fx->cutUpReversed == 1 && guard++ < 8000) step(1);
    ASSERT_EQ(fx->cutUpReversed, 0);
    if (fx->effectRows[EffectUnit::CutUp].voice.kind == VoiceKind::Slice) {
        EXPECT_EQ(fx->effectRows[EffectUnit::CutUp].voice.sliceReversed, 0);
    }
}

TEST_F(RunningCutUpTest, APickChangeReanalysesOnTheNextSample) {
    while (ran < static_cast<int64_t>((17.0 - 0.5) * 4000)) step(kBlock);
    ASSERT_GE(fx->cutUp.windowStart, 0);
    ASSERT_EQ(fx->cutUp.analysisPick, 0);
    const zq::CutUpState before = fx->cutUp;
    setPlain(zq::param::cut_pick, 7.0f);
    step(1);
    const zq::CutUpState& c = fx->cutUp;
    EXPECT_EQ(c.analysisPick, 7);
    EXPECT_NE(0, std::memcmp(before.altDraw, c.altDraw, sizeof c.altDraw));
    // Back to the first Pick: the same analysis as before.
    setPlain(zq::param::cut_pick, 0.0f);
    step(1);
    EXPECT_EQ(0, std::memcmp(before.pickStep, c.pickStep, sizeof c.pickStep));
    EXPECT_EQ(0, std::memcmp(before.altDraw, c.altDraw, sizeof c.altDraw));
}

TEST_F(RunningCutUpTest, ARestartLateInABarHoldsItsFillPastTheNextBarLine) {
    struct Case {
        double beat;       // where the restart comes
        int64_t holdUntil; // the 16th the unconditional fill reaches
    };
    // 16th 92 is four before bar 6; 16th 93 only three, so its fill runs on to bar 7.
    for (const Case k : {Case{23.0, 96}, Case{23.25, 112}}) {
        while (ppqAt(ran) < k.beat - 1e-9) step(1);
        fx->cutUp.restartRequest = 1;  // as the scheduler raises it at a start
        step(1);
        EXPECT_EQ(fx->cutUp.holdUntilStep, k.holdUntil) << k.beat;
        EXPECT_EQ(fx->effectRows[EffectUnit::CutUp].voice.kind, VoiceKind::Slice) << k.beat;
        EXPECT_EQ(fx->cutUp.restartRequest, 0);
    }
}

TEST_F(RunningCutUpTest, TheWindowIsRenewedEveryEightBarsFromTheStart) {
    // 8 kHz: the row holds far more than nine bars, so renewals come every
    // eight bars counted from the bar of the start (bar 4).
    while (ppqAt(ran) < 47.9) step(kBlock);
    EXPECT_EQ(fx->cutUp.windowStart, 30000);  // still bars 2 and 3
    EXPECT_EQ(fx->cutUp.windowBar, 4);
    while (ppqAt(ran) < 48.1) step(kBlock);
    EXPECT_EQ(fx->cutUp.windowStart, (40 - 0.5) * 4000);  // bars 10 and 11
    EXPECT_EQ(fx->cutUp.windowRecordStart, 0);
    EXPECT_EQ(fx->cutUp.analysisBlock, 6);
}

}  // namespace cut_up_test
}  // namespace zqtest
