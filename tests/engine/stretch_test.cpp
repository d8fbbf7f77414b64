// The Stretch unit: an idle unit is its input bit for bit; at factor 1 it
// passes the band split; the grains creep at 1/factor, and a cycle change
// lets the playing grain end at its old length; the +1/32 starts run at
// speed 1 first; onsets are spaced and dated, with the detector's ratio,
// spacing and both followers' steps at their boundaries; the onset search
// on a small drum fixture, and the kick shares (20 and 60 ms), the snare's
// mid share and its 8 dB window on steady tones at their thresholds;
// restarts (re-anchored at the fade's end or earlier where asked) and
// voice changes fade; the lo-fi fade-in and its anti-alias corner with
// the 19 kHz cap, the smear's wrap and right lag, its index after a rate
// change; the level guard: its bound reached and kept on both channels, a
// cut at once and a 50 ms recovery; a reset unit sounds as a fresh one;
// and the mends: the lag check reads the read head, the analysis never
// reads ahead of the plan, the lo-fi counter wraps cleanly, a sample near
// the float limit poisons nothing and the hold phase stays below 1 above
// the host's rate.
//
// The unit's sound is tested on its record (zq::StretchUnit with the
// Stretch row beside it); what comes from the parameters, the scheduler and
// the chain around it is tested through the whole effect. Expected sounds
// come from models written out here (the band split, the grains, the lo-fi
// path, the smear and the level guard), never from the unit's own gain or
// held values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/sizes.h"
#include "engine/unit_records.h"
#include "tests/engine/engine_fixture.h"

namespace zqtest {
namespace stretch_test {

using zq::EffectUnit;
using zq::VoiceKind;

constexpr double kFs = 48000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr float kBeat = 24000.0f;  // samples per beat at 120 BPM and 48 kHz
constexpr double kGrain = 1440.0;  // Stretch Cycle "30 ms" at 48 kHz

// Stretch Start options.
constexpr int32_t kStep = 0, kLastHit = 1, kLastHitLater = 2, kLastKick = 3, kLastKickLater = 4, kLastSnare = 5,
                  kLastSnareLater = 6;

// Stretch Amount for a factor: 20^(amount / 100) = factor.
float amountFor(double factor) { return static_cast<float>(100.0 * std::log(factor) / std::log(20.0)); }

// The lo-fi rate Stretch Rate r (0..100 %) asks for: 44,100 Hz less 216 Hz per percent.
double lofiRateFor(double rate) { return 44100.0 - 216.0 * rate; }

// A fixed-seed generator for test signals: uniform in [-1, 1).
struct Noise {
    uint32_t state;
    explicit Noise(uint32_t seed) : state(seed) {}
    float operator()() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

// An independent fourth-order Linkwitz-Riley half at 150 Hz: two
// Butterworth sections handing over in single precision.
struct Half {
    zq::Biquad a, b;
    Half(bool low, double fc = 150.0) {
        if (low) {
            a.designLowPass(fc, 1.41421356, kFs);
            b.designLowPass(fc, 1.41421356, kFs);
        } else {
            a.designHighPass(fc, 1.41421356, kFs);
            b.designHighPass(fc, 1.41421356, kFs);
        }
    }
    float operator()(float x) {
        const float m = static_cast<float>(a.process(static_cast<double>(x)));
        return static_cast<float>(b.process(static_cast<double>(m)));
    }
};

// The band split the capture holds: low plus high of one channel.
struct BandSplit {
    Half low{true}, high{false};
    float operator()(float x) { return low(x) + high(x); }
};

// The level guard written out on its own, for the sound a test expects:
// peak followers of the input and of the stretched output that fall with
// a 3 s time constant, a limit of 1.096 times the input's follower, a cut
// that acts at once and a recovery with a 50 ms time constant. hear takes
// every input sample (the input's follower runs whether the stretch does
// or not); start begins a run (the output's follower and the gain afresh);
// apply gives the gain for one stretched pair.
struct LevelGuard {
    float decay, recovery;
    float in = 0.0f, out = 0.0f, gain = 1.0f;
    explicit LevelGuard(double rate = kFs)
        : decay(static_cast<float>(std::exp(-1.0 / (3.0 * rate)))),
          recovery(static_cast<float>(1.0 - std::exp(-1.0 / (0.05 * rate)))) {}
    void hear(float l, float r) { in = std::max({std::fabs(l), std::fabs(r), in * decay}); }
    void start() {
        out = 0.0f;
        gain = 1.0f;
    }
    float apply(double l, double r) {
        out = std::max({static_cast<float>(std::fabs(l)), static_cast<float>(std::fabs(r)), out * decay});
        const float limit = out > 1e-6f ? std::min(std::max(in, 1e-6f) * 1.096f / out, 1.0f) : 1.0f;
        gain = limit < gain ? limit : gain + (limit - gain) * recovery;
        return gain;
    }
};

// The input as the grains read it: its band split by clock position, and
// the level guard hearing it. at reads the split between two positions as
// the grains do (linearly; the newest sample has no next one yet).
struct HeardInput {
    std::vector<float> history;
    BandSplit split;
    LevelGuard guard;
    void hear(float x) {
        history.push_back(split(x));
        guard.hear(x, x);
    }
    double at(double p) const {
        const int64_t k = static_cast<int64_t>(std::floor(p));
        const double f = p - static_cast<double>(k);
        if (f == 0.0) return static_cast<double>(history[static_cast<size_t>(k)]);
        return history[static_cast<size_t>(k)] * (1.0 - f) + history[static_cast<size_t>(k + 1)] * f;
    }
};

// The lo-fi path written out on its own at a settled rate: a fourth-order
// Butterworth low-pass at corner (two sections, handing over in single
// precision) and a hold whose phase moves on by rate / sample rate a
// sample and takes the filtered value each time it passes 1.
struct LofiHold {
    zq::Biquad first, second;
    double step, phase = 0.0;
    float held = 0.0f;
    LofiHold(double corner, double rate, double sampleRate = kFs) : step(rate / sampleRate) {
        first.designLowPass(corner, 1.0824, sampleRate);
        second.designLowPass(corner, 2.6132, sampleRate);
    }
    float operator()(float x) {
        const float m = static_cast<float>(first.process(static_cast<double>(x)));
        const float y = static_cast<float>(second.process(static_cast<double>(m)));
        phase += step;
        if (phase >= 1.0) {
            held = y;
            phase -= 1.0;
        }
        return held;
    }
};

// A Stretch unit of its own at 48 kHz (or the rate given), with the Stretch
// row whose voice it follows and the clock the engine would hand it, beat
// at 120 BPM at 48 kHz. It is prepared as the engine prepares it: its lines
// sized through its own visitor, the rate's constants set, the lines
// emptied and the states reset. Its settings start as a fresh effect's
// (Amount 72.595 %, Cycle "30 ms", Start "Step", Rate and Phase 0).
struct UnitRig {
    zq::StretchUnit unit;
    zq::EffectRow row;  // only its voices and fades are read
    int64_t clock = 0;

    explicit UnitRig(double rate = kFs) {
        prepareAt(rate);
        renew();
    }
    // What prepare does to the unit at a rate: the lines take their new
    // lengths and the rate's constants are set (the reset follows apart).
    void prepareAt(double rate) {
        const zq::EngineSizes sizes = zq::engineSizes(rate);
        unit.forEachLine(&sizes, [](const zq::LineGroup& g) {
            for (std::vector<float>* line : g) line->assign(g.length, 0.0f);
            if (g.horizon) g.horizon->size(g.length);
        });
        unit.prepare(sizes, static_cast<float>(rate));
    }
    // Reset and back to the default settings: the unit sounds as a fresh
    // one (AResetUnitSoundsAsAFreshOne), without sizing its lines again.
    // A reset keeps the lo-fi sections' last design and the lo-fi counter,
    // so the tables that renew a unit leave the lo-fi path off.
    void renew() {
        resetLikeTheEngine();
        zq::StretchSettings& s = unit.stretchSettings;
        s.factor = std::pow(20.0, static_cast<double>(0.7259499f));
        s.cycleMs = 30.0;
        s.start = kStep;
        s.lofiRate = lofiRateFor(0.0);
        s.phaseMs = 0.0;
    }
    // What the engine reset does to the unit and its row: every line
    // emptied, the states at rest, the row dry, the clock at 0.
    void resetLikeTheEngine() {
        unit.forEachLine(nullptr, [](const zq::LineGroup& g) { zq::clearLines(g); });
        unit.reset();
        row.voice = zq::Voice{};
        row.previousVoice = zq::Voice{};
        row.previousFade = 0.0f;
        clock = 0;
    }
    // Starts the voice now, as the scheduler does for a unit that was off.
    void arm() {
        unit.startRun(clock);
        zq::Voice v;
        v.kind = VoiceKind::Stretch;
        v.startSample = clock;
        ZQSKARVEN::handOverVoice(row, v, 1.0f / 32.0f);
    }
    // One sample through the unit (at another beat length when given).
    void step(float& l, float& r, float samplesPerBeat = kBeat) {
        unit.process(l, r, row, clock, samplesPerBeat);
        ++clock;
    }
    float stepMono(float x) {
        float l = x, r = x;
        step(l, r);
        return l;
    }
};

// The record-level fixture: one rig per test, renewed between the cases of
// a table by fresh().
class StretchUnitTest : public ::testing::Test {
protected:
    void SetUp() override { rig = std::make_unique<UnitRig>(); }
    void fresh() { rig->renew(); }
    zq::StretchCapture& capture() { return rig->unit.stretchCapture; }
    zq::StretchSettings& settings() { return rig->unit.stretchSettings; }
    zq::EffectRow& row() { return rig->row; }
    int64_t clock() const { return rig->clock; }
    void arm() { rig->arm(); }
    void step(float& l, float& r) { rig->step(l, r); }
    float stepMono(float x) { return rig->stepMono(x); }

    std::unique_ptr<UnitRig> rig;
};

// The effect-level fixture: the unit as parameters, the scheduler and the
// chain drive it.
class StretchTest : public EngineTest {
protected:
    void SetUp() override { make(kFs); }
};

// ---- idle ----

// Never engaged, the unit hands back exactly what it got (-0, denormal-free
// noise, restarts and all), while it records and finds hits all the same.
TEST_F(StretchUnitTest, AnIdleUnitIsItsInputBitForBitAndStillRecords) {
    Noise noise(7u);
    const float specials[] = {-0.0f, 0.0f, 1e-30f, -1.0f, 1.0f};
    for (int32_t i = 0; i < 60000; ++i) {
        if (i == 20000) {
            rig->unit.restartPending = 1;  // a restart request while idle changes nothing audible
            rig->unit.restartAnchor = clock();
        }
        const bool burst = (i / 6000) % 2 == 1;
        float l = (i % 97 == 0) ? specials[(i / 97) % 5] : (burst ? 0.6f : 0.01f) * noise();
        float r = (i % 89 == 0) ? -0.0f : 0.3f * std::sin(0.01f * static_cast<float>(i));
        const float inL = l, inR = r;
        step(l, r);
        ASSERT_EQ(floatBits(l), floatBits(inL)) << i;
        ASSERT_EQ(floatBits(r), floatBits(inR)) << i;
    }
    EXPECT_GE(capture().onsetCount, 4u);  // the bursts were found
    EXPECT_EQ(rig->unit.restartPending, 0);
}

// Through the whole process: a released Stretch fades out and the chain is
// then exactly what a twin that never stretched gives.
TEST_F(StretchTest, AfterItsReleaseTheChainIsExactlyWhatItWouldHaveBeen) {
    auto runTwin = [&](bool punch, std::vector<float>& out) {
        make(kFs);
        setPlain(zq::param::timing, 6.0f);  // "Free": hand triggers act at once
        Noise noise(11u);
        std::vector<float> in(512);
        for (int32_t b = 0; b < 400; ++b) {
            if (punch && b == 20) setPlain(zq::punchParams[EffectUnit::Stretch], 1.0f);
            if (punch && b == 120) setPlain(zq::punchParams[EffectUnit::Stretch], 0.0f);
            for (float& x : in) x = 0.4f * noise();
            block(512, in.data(), in.data());
            out.insert(out.end(), left.begin(), left.end());
        }
    };
    std::vector<float> stretched, plain;
    runTwin(true, stretched);
    runTwin(false, plain);
    // While it runs the output is not the dry one...
    double diff = 0.0;
    for (size_t i = 30 * 512; i < 110 * 512; ++i) diff = std::max(diff, std::fabs(double(stretched[i]) - plain[i]));
    EXPECT_GT(diff, 0.05);
    // ...and one second after the release it is the same, bit for bit.
    for (size_t i = 220 * 512; i < stretched.size(); ++i) ASSERT_EQ(floatBits(stretched[i]), floatBits(plain[i])) << i;
}

// ---- the record ----

// The unit's visitor lists its six lines once: the four band rings under one
// horizon at the capture length (2^19 >= 10.2 s at 48 kHz), then the two
// smear lines on their own (floor(0.031 x 48000) + 4 = 1492 samples).
TEST_F(StretchUnitTest, ItsVisitorListsTheBandRingsThenTheSmearLines) {
    zq::StretchUnit& u = rig->unit;
    zq::StretchCapture& sc = u.stretchCapture;
    std::vector<std::vector<std::vector<float>*>> groups;
    std::vector<const zq::RingHorizon*> horizons;
    std::vector<size_t> lengths;
    u.forEachLine(nullptr, [&](const zq::LineGroup& g) {
        groups.emplace_back(g.begin(), g.end());
        horizons.push_back(g.horizon);
        lengths.push_back(g.length);
    });
    const std::vector<std::vector<std::vector<float>*>> expected = {
        {&sc.lowLeft, &sc.lowRight, &sc.highLeft, &sc.highRight}, {&sc.smearLeft}, {&sc.smearRight}};
    EXPECT_EQ(groups, expected);
    EXPECT_EQ(horizons, (std::vector<const zq::RingHorizon*>{&sc.bandHorizon, nullptr, nullptr}));
    EXPECT_EQ(lengths, (std::vector<size_t>{size_t{1} << 19, 1492, 1492}));
    EXPECT_EQ(u.stretchSettings.captureLength, int64_t{1} << 19);
    EXPECT_EQ(sc.lowMask, (int64_t{1} << 19) - 1);
}

// A unit that ran (hits found, a stretch from the last hit with the smear,
// a restart half way through its fade), then was reset as the engine
// resets it, sounds exactly as a fresh unit given the same input. Only the
// onset count goes on (it picks slots, which the search weighs alike).
TEST_F(StretchUnitTest, AResetUnitSoundsAsAFreshOne) {
    auto configure = [](UnitRig& u) {
        u.unit.stretchSettings.factor = 6.0;
        u.unit.stretchSettings.start = kLastHit;
        u.unit.stretchSettings.phaseMs = 12.0;
    };
    // Bursts of period samples every cycle x period over a quiet bed; the
    // voice starts at 20,000 and a restart is asked for at restartAt (when
    // given). The run before the reset has its hits elsewhere (one at
    // 20,000 - 48 would be the latest hit a stale onset list offers).
    auto play = [](UnitRig& u, int64_t restartAt, int32_t period, int32_t cycle, uint32_t seed) {
        Noise noise(seed);
        std::vector<float> out;
        for (int32_t i = 0; i < 30000; ++i) {
            if (i == 20000) u.arm();
            if (i == restartAt) {
                u.unit.restartPending = 1;
                u.unit.restartAnchor = u.clock;
            }
            const bool loud = (i / period) % cycle == 0;
            float l = (loud ? 0.7f : 0.02f) * noise();
            float r = (loud ? 0.5f : 0.03f) * noise();
            u.step(l, r);
            out.push_back(l);
            out.push_back(r);
        }
        return out;
    };
    UnitRig& used = *rig;
    configure(used);
    play(used, 29980, 2500, 2, 5u);
    ASSERT_EQ(used.unit.restartPending, 1);  // reset mid-fade
    const uint32_t counted = used.unit.stretchCapture.onsetCount;
    ASSERT_GT(counted, 3u);
    used.resetLikeTheEngine();
    auto newUnit = std::make_unique<UnitRig>();
    configure(*newUnit);
    const std::vector<float> afterReset = play(used, -1, 3000, 3, 23u);
    const std::vector<float> fromFresh = play(*newUnit, -1, 3000, 3, 23u);
    ASSERT_EQ(afterReset.size(), fromFresh.size());
    for (size_t i = 0; i < afterReset.size(); ++i) ASSERT_EQ(floatBits(afterReset[i]), floatBits(fromFresh[i])) << i;
    // The last hit (the burst at 18,000, found within a few samples, dated 1 ms early).
    EXPECT_GE(used.unit.stretchCapture.startPosition, 18000.0 - 48.0);
    EXPECT_LE(used.unit.stretchCapture.startPosition, 18000.0 - 48.0 + 30.0);
    EXPECT_EQ(used.unit.stretchCapture.startPosition, newUnit->unit.stretchCapture.startPosition);
    EXPECT_EQ(used.unit.stretchCapture.onsetCount, counted + newUnit->unit.stretchCapture.onsetCount);
}

// ---- the grain path ----

// Factor 1 (Amount 0) with "Step": the capture passes straight through,
// i.e. the band split of the input, whose low and high halves sum flat
// (through the level guard, which may trim the start).
TEST_F(StretchUnitTest, AtFactorOneTheBandSplitPassesFlat) {
    for (double f : {40.0, 150.0, 1000.0, 8000.0}) {
        fresh();
        settings().factor = 1.0;
        arm();
        BandSplit split;
        LevelGuard guard;
        double in = 0.0, out = 0.0, worst = 0.0;
        for (int32_t i = 0; i < 48000; ++i) {
            const float x = static_cast<float>(0.5 * std::sin(2.0 * kPi * f * i / kFs));
            const float y = stepMono(x);
            guard.hear(x, x);
            const double band = split(x);
            const double s = band * guard.apply(band, band);
            if (i >= 64) worst = std::max(worst, std::fabs(double(y) - s));
            if (i >= 24000) {
                in += double(x) * x;
                out += double(y) * y;
            }
        }
        EXPECT_LT(worst, 1e-6) << f;
        EXPECT_NEAR(std::sqrt(out / in), 1.0, 0.005) << f;
    }
}

// At factor 20 every grain starts 1/20 of a cycle further on, and the output
// is the old grain fading into the new, each read at its own speed.
TEST_F(StretchUnitTest, AtFactorTwentyTheGrainStartsAdvanceATwentiethOfACycle) {
    settings().factor = 20.0;
    Noise noise(3u);
    HeardInput input;
    for (int32_t i = 0; i < 4000; ++i) {
        const float x = 0.3f * noise();
        input.hear(x);
        stepMono(x);
    }
    const int64_t anchor = clock();
    arm();
    input.guard.start();
    int32_t cycles = 0;
    double worst = 0.0;
    for (int32_t i = 0; i < 6 * 1440; ++i) {
        const float x = 0.3f * noise();
        input.hear(x);
        const float y = stepMono(x);
        const zq::StretchCapture& sc = capture();
        // Cycle n starts at n G after the anchor, its grain at n G / 20.
        const int32_t n = i / 1440;
        const double grain = static_cast<double>(anchor) + n * kGrain / 20.0;
        const double previousGrain = static_cast<double>(anchor) + (n - 1) * kGrain / 20.0;
        ASSERT_EQ(sc.cycleStart, n * kGrain) << i;
        ASSERT_NEAR(sc.grainStart, grain, 1e-6) << i;
        ASSERT_NEAR(sc.previousGrainStart, previousGrain, 1e-6) << i;
        ASSERT_NEAR(sc.readHead, static_cast<double>(anchor) + (i + 1) / 20.0, 1e-6) << i;
        if (i % 1440 == 0) ++cycles;
        const double u = i - n * kGrain;
        const double t = static_cast<double>(anchor + i);
        const double fresh = input.at(std::min(grain + u, t));
        const double old = input.at(std::min(previousGrain + kGrain + u, t));
        const double w = u / kGrain;
        const double stretched = (1.0 - w) * old + w * fresh;
        const double expected = stretched * input.guard.apply(stretched, stretched);
        if (i >= 32) worst = std::max(worst, std::fabs(expected - y));  // past the voice's fade-in
    }
    EXPECT_EQ(cycles, 6);
    EXPECT_LT(worst, 2e-6);
}

// The +1/32 starts play the first 1/8 beat (3000 samples) at speed 1, so it
// sounds unstretched; then the read head slows to 1/factor.
TEST_F(StretchUnitTest, TheLaterStartsPlayAnEighthBeatAtSpeedOneFirst) {
    struct Case {
        int32_t start;
        double offset;
    };
    const Case cases[] = {{kStep, 0.0},         {kLastHit, 0.0},    {kLastHitLater, 3000.0},
                          {kLastKickLater, 3000.0}, {kLastSnareLater, 3000.0}};
    for (const Case& c : cases) {
        fresh();
        settings().factor = 20.0;
        settings().start = c.start;
        // Steady noise from 1.5 s before: the hits its start makes lie more
        // than two beats back, so every start begins at the anchor. While
        // the head runs at speed 1 the stretch is the band split, through
        // the level guard.
        Noise noise(5u);
        BandSplit split;
        LevelGuard guard;
        for (int32_t i = 0; i < 72000; ++i) {
            const float x = 0.3f * noise();
            split(x);
            guard.hear(x, x);
            stepMono(x);
        }
        const int64_t anchor = clock();
        arm();
        guard.start();
        double sameEarly = 0.0, differsLate = 0.0;
        for (int32_t i = 0; i < 6000; ++i) {
            const float x = 0.3f * noise();
            const float y = stepMono(x);
            const zq::StretchCapture& sc = capture();
            const double s = split(x);
            guard.hear(x, x);
            const double v = i + 1;  // the head's position after this sample, from the anchor
            const double head = v <= c.offset ? v : c.offset + (v - c.offset) / 20.0;
            ASSERT_NEAR(sc.readHead - static_cast<double>(anchor), head, 1e-6) << c.start << " " << i;
            if (i < c.offset) {
                const double expected = s * guard.apply(s, s);
                if (i >= 32) sameEarly = std::max(sameEarly, std::fabs(double(y) - expected));
            }
            if (i >= c.offset + 1440) differsLate = std::max(differsLate, std::fabs(double(y) - s));
        }
        EXPECT_EQ(capture().startOffset, c.offset) << c.start;
        EXPECT_EQ(capture().startPosition, static_cast<double>(anchor)) << c.start;
        EXPECT_LT(sameEarly, 1e-6) << c.start;
        EXPECT_GT(differsLate, 0.05) << c.start;
    }
}

// Stretch Cycle changed during a run: the grain playing ends at its old
// length, the cycles after it have the new one, and the first new grain
// fades in over the old grain played on past its old length. At factor 20
// the grain of a cycle starting at b (from the anchor) starts at
// anchor + b / 20. 30 ms is 1,440 samples, 12 ms 576 and 45 ms 2,160.
TEST_F(StretchUnitTest, ACycleChangeLetsTheRunningGrainEndAtItsOldLength) {
    struct Case {
        double fromMs, toMs;
        int32_t changeAt;  // samples after the anchor
        std::vector<double> starts;  // the cycles' starts, from the anchor; before the first one its length back
    };
    const Case cases[] = {
        {30.0, 12.0, 2000, {-1440.0, 0.0, 1440.0, 2880.0, 3456.0, 4032.0, 4608.0}},
        {12.0, 45.0, 700, {-576.0, 0.0, 576.0, 1152.0, 3312.0, 5472.0}},
    };
    for (const Case& c : cases) {
        fresh();
        settings().factor = 20.0;
        settings().cycleMs = c.fromMs;
        Noise noise(41u);
        HeardInput input;
        for (int32_t i = 0; i < 4000; ++i) {
            const float x = 0.3f * noise();
            input.hear(x);
            stepMono(x);
        }
        const double anchor = static_cast<double>(clock());
        arm();
        input.guard.start();
        double worst = 0.0;
        size_t k = 1;  // the cycle playing: starts[k] .. starts[k + 1]
        for (int32_t i = 0; i < static_cast<int32_t>(c.starts.back()); ++i) {
            if (i == c.changeAt) settings().cycleMs = c.toMs;
            const float x = 0.3f * noise();
            input.hear(x);
            const float y = stepMono(x);
            while (c.starts[k + 1] <= i) ++k;
            const zq::StretchCapture& sc = capture();
            ASSERT_EQ(sc.cycleStart, c.starts[k]) << c.fromMs << " " << i;
            const double b = c.starts[k], before = c.starts[k - 1];
            const double u = i - b;
            const double t = anchor + i;
            const double fresh = input.at(std::min(anchor + b / 20.0 + u, t));
            const double old = input.at(std::min(anchor + before / 20.0 + (b - before) + u, t));
            const double w = std::min(u / (c.starts[k + 1] - b), 1.0);
            const double stretched = (1.0 - w) * old + w * fresh;
            const double expected = stretched * input.guard.apply(stretched, stretched);
            if (i >= 32) worst = std::max(worst, std::fabs(expected - y));  // past the voice's fade-in
        }
        EXPECT_LT(worst, 2e-6) << c.fromMs;
    }
}

// ---- onsets ----

// Hits closer than 1/8 beat (3000 samples) to the last counted one are not
// counted; each is stored 1 ms (48 samples) before the sample that found it.
// The bursts (2 ms at 0.05) are found on their first sample (fast follower
// 0.025 against a threshold near 0.015) and their followers fall back below
// the threshold within about 600 samples.
TEST_F(StretchUnitTest, OnsetsCloserThanAnEighthBeatCountOnceDatedAMillisecondEarly) {
    const int64_t s0 = 10000;
    const int64_t bursts[] = {s0, s0 + 1000, s0 + 4000, s0 + 5000, s0 + 8000};
    for (int64_t t = 0; t < s0 + 12000; ++t) {
        bool on = false;
        for (int64_t b : bursts) on = on || (t >= b && t < b + 96);
        stepMono(on ? 0.05f : 0.0f);
    }
    const zq::StretchCapture& sc = capture();
    ASSERT_EQ(sc.onsetCount, 3u);
    EXPECT_EQ(sc.onsets[0], s0 - 48);
    EXPECT_EQ(sc.onsets[1], s0 + 4000 - 48);
    EXPECT_EQ(sc.onsets[2], s0 + 8000 - 48);
    EXPECT_EQ(sc.lastOnset, s0 + 8000);
    for (int k = 3; k < 64; ++k) EXPECT_EQ(sc.onsets[k], 0);
}

// The detector fires when the fast follower lies above 2.2 times the slow
// one plus 0.01. From both followers at rest at level s, one sample of
// level a moves the fast one to s + 0.5 (a - s) and the slow one to
// s + 0.0005 (a - s): they cross the threshold at
// a = (1.6989 s + 0.01) / 0.4989, 0.360573 for s = 0.1 and 0.020044 for
// s = 0 (where the floor decides). The cases lie about 1 % to either side;
// a negative sample counts by its size.
TEST_F(StretchUnitTest, AnOnsetNeedsTheFastFollowerAboveTheSlowOnesRatioPlusTheFloor) {
    struct Case {
        float rest;
        float sample;
        bool found;
    };
    const Case cases[] = {{0.1f, 0.357f, false},   {0.1f, 0.364f, true},   {0.1f, -0.364f, true},
                          {0.0f, 0.0198f, false}, {0.0f, 0.0203f, true}};
    for (const Case& c : cases) {
        fresh();
        capture().fastEnvelope = c.rest;
        capture().slowEnvelope = c.rest;
        const uint32_t before = capture().onsetCount;
        stepMono(c.sample);
        EXPECT_EQ(capture().onsetCount - before, c.found ? 1u : 0u) << c.rest << " " << c.sample;
    }
}

// An onset needs more than trunc(1/8 beat) samples since the last one: at
// 24,000 samples a beat that is 3,000, at 1,007 (an eighth is 125.875) it
// is 125. A gap of exactly that many samples is not enough; one more is.
TEST_F(StretchUnitTest, AnOnsetNeedsMoreThanAnEighthBeatSinceTheLast) {
    struct Case {
        float beat;
        int64_t gap;
        bool found;
    };
    const Case cases[] = {{24000.0f, 3000, false}, {24000.0f, 3001, true}, {1007.0f, 125, false}, {1007.0f, 126, true}};
    for (const Case& c : cases) {
        fresh();
        capture().lastOnset = clock() - c.gap;
        const uint32_t before = capture().onsetCount;
        float l = 0.5f, r = 0.5f;  // from rest the fast follower jumps to 0.25, far above the threshold
        rig->step(l, r, c.beat);
        EXPECT_EQ(capture().onsetCount - before, c.found ? 1u : 0u) << c.beat << " " << c.gap;
    }
}

// The followers' steps, seen in how long a change keeps the detector
// firing with no spacing (a beat of 0 samples):
// - after a hit the fast follower falls by 0.002 of itself a sample. From
//   1, with the slow follower at 0 (it stays there on silence), every
//   sample is an onset while 0.998^n > 0.01: up to the 2,300th
//   (0.998^2300 = 0.010007, 0.998^2301 = 0.009987);
// - under a steady level of 1 from rest the fast follower is at 1 within
//   a few samples (half the way a sample) while the slow one climbs by
//   0.0005 of the distance a sample, to 1 - 0.9995^n: every sample is an
//   onset while 1 > 2.2 (1 - 0.9995^n) + 0.01, i.e. 0.9995^n > 0.55, up to
//   the 1,195th (ln 0.55 / ln 0.9995 = 1195.4).
TEST_F(StretchUnitTest, TheFollowersStepsSetHowLongAChangeKeepsFiring) {
    struct Case {
        const char* what;
        float fast, slow;  // the followers before
        float level;       // the input from then on
        uint32_t onsets;
    };
    const Case cases[] = {{"fast release", 1.0f, 0.0f, 0.0f, 2300u}, {"slow climb", 0.0f, 0.0f, 1.0f, 1195u}};
    for (const Case& c : cases) {
        fresh();
        capture().fastEnvelope = c.fast;
        capture().slowEnvelope = c.slow;
        const int64_t from = clock();
        const uint32_t before = capture().onsetCount;
        for (int32_t n = 0; n < 2400; ++n) {
            float l = c.level, r = c.level;
            rig->step(l, r, 0.0f);
        }
        EXPECT_EQ(capture().onsetCount - before, c.onsets) << c.what;
        EXPECT_EQ(capture().lastOnset, from + static_cast<int64_t>(c.onsets) - 1) << c.what;
    }
}

// The drum fixture: hits in the two beats before the trigger.
enum class Hit { Kick, Snare, QuietSnare, Hat, BrightKick };

struct Placed {
    Hit hit;
    int64_t beforeAnchor;  // samples
};

// One hit's samples (mono), k samples after its start.
float hitSample(Hit h, int64_t k, Noise& noise, Half& band1, Half& band2) {
    const double t = static_cast<double>(k) / kFs;
    switch (h) {
        case Hit::Kick:  // a decaying 60 Hz sine
            return k < 9600 ? static_cast<float>(0.8 * std::exp(-t / 0.08) * std::sin(2.0 * kPi * 60.0 * t)) : 0.0f;
        case Hit::Snare:
        case Hit::QuietSnare: {  // noise in 300..1200 Hz
            const float x = band2(band1(noise()));
            const double level = h == Hit::Snare ? 5.0 : 0.5;
            return k < 4800 ? static_cast<float>(level * std::exp(-t / 0.03)) * x : 0.0f;
        }
        case Hit::Hat:  // noise above 6 kHz
            return k < 1920 ? static_cast<float>(0.3 * std::exp(-t / 0.01)) * band1(noise()) : 0.0f;
        case Hit::BrightKick: {  // a 10 ms mid click, then from 18 ms a decaying 60 Hz tone
            const float click = k < 480 ? 2.4f * band2(band1(noise())) : 0.0f;
            const double d = t - 0.018;
            const float tone = k >= 864 && k < 9600
                                   ? static_cast<float>(0.8 * std::exp(-d / 0.05) * std::sin(2.0 * kPi * 60.0 * d))
                                   : 0.0f;
            return click + tone;
        }
    }
    return 0.0f;
}

// Runs the fixture into the unit (idle), then arms it at the anchor and
// returns where its grains start.
struct FixtureRun {
    double startPosition;
    double startOffset;
    int64_t anchor;
};

FixtureRun runFixture(const std::vector<Placed>& hits, UnitRig& rig) {
    const int64_t lead = 20000;
    const int64_t span = 2 * static_cast<int64_t>(kBeat);
    const int64_t anchor = lead + span;
    std::vector<float> signal(static_cast<size_t>(anchor + 1), 0.0f);
    uint32_t seed = 99u;
    for (const Placed& p : hits) {
        Noise noise(seed++);
        const bool hat = p.hit == Hit::Hat;
        Half band1(!hat, hat ? 6000.0 : 1200.0);  // low-pass for the mid noise, high-pass for the hat
        Half band2(false, 300.0);
        const int64_t from = anchor - p.beforeAnchor;
        for (int64_t k = 0; from + k < anchor + 1; ++k)
            signal[static_cast<size_t>(from + k)] += hitSample(p.hit, k, noise, band1, band2);
    }
    for (int64_t t = 0; t < anchor; ++t) rig.stepMono(signal[static_cast<size_t>(t)]);
    rig.arm();
    rig.stepMono(signal[static_cast<size_t>(anchor)]);
    const zq::StretchCapture& sc = rig.unit.stretchCapture;
    return {sc.startPosition, sc.startOffset, anchor};
}

// Which hit each start picks: the latest one the start accepts, or the
// anchor when none does. The fixtures keep every share and level clear of
// its threshold (as measured on this fixture: kick low share 0.996, snare
// mid share 0.83 and 2.3 dB under the kick, hat shares 0; the bright kick
// has a low share of 0.001 over 20 ms but 0.92 over 60 ms and lies 5 dB
// under the loud snare; the quiet snare 18 dB under it).
TEST_F(StretchUnitTest, TheOnsetSearchPicksTheLatestHitItsStartAccepts) {
    const std::vector<Placed> drums = {{Hit::Kick, 40000}, {Hit::Snare, 28000}, {Hit::Hat, 16000}};
    const std::vector<Placed> hats = {{Hit::Hat, 40000}, {Hit::Hat, 20000}};
    // The bright kick is a snare by its first 20 ms, a kick by its first 60.
    const std::vector<Placed> bright = {{Hit::Snare, 40000}, {Hit::BrightKick, 20000}};
    // The quiet snare lies more than 8 dB below the loudest hit.
    const std::vector<Placed> quiet = {{Hit::Snare, 40000}, {Hit::QuietSnare, 20000}};
    struct Case {
        const char* fixture;
        const std::vector<Placed>* hits;
        int32_t start;
        int32_t picked;  // index into hits; -1: the anchor
    };
    const Case cases[] = {
        {"drums", &drums, kStep, -1},         {"drums", &drums, kLastHit, 2},
        {"drums", &drums, kLastHitLater, 2},  {"drums", &drums, kLastKick, 0},
        {"drums", &drums, kLastKickLater, 0}, {"drums", &drums, kLastSnare, 1},
        {"drums", &drums, kLastSnareLater, 1}, {"hats", &hats, kLastHit, 1},
        {"hats", &hats, kLastKick, -1},       {"hats", &hats, kLastSnare, -1},
        {"bright", &bright, kLastHit, 1},     {"bright", &bright, kLastKick, 1},
        {"bright", &bright, kLastSnare, 0},   {"quiet", &quiet, kLastHit, 1},
        {"quiet", &quiet, kLastSnare, 0},     {"quiet", &quiet, kLastKick, -1},
    };
    for (const Case& c : cases) {
        fresh();
        settings().factor = 20.0;
        settings().start = c.start;
        const FixtureRun run = runFixture(*c.hits, *rig);
        if (c.picked < 0) {
            EXPECT_EQ(run.startPosition, static_cast<double>(run.anchor)) << c.fixture << " start " << c.start;
        } else {
            // The hit is found within a few samples of its start, dated 48 samples early.
            const double hit = static_cast<double>(run.anchor - (*c.hits)[static_cast<size_t>(c.picked)].beforeAnchor);
            EXPECT_GE(run.startPosition, hit - 48.0) << c.fixture << " start " << c.start;
            EXPECT_LE(run.startPosition, hit + 30.0) << c.fixture << " start " << c.start;
        }
        const bool later = c.start == kLastHitLater || c.start == kLastKickLater || c.start == kLastSnareLater;
        EXPECT_EQ(run.startOffset, later ? 3000.0 : 0.0);
    }
}

// The band shares that make a hit a kick or a snare, each just to either
// side of its threshold, with the hit written into the onset ring directly
// and the trigger after its 60 ms window. The split's halves pass
// 1 / (1 + (f/150)^4) of a tone to the low band and the rest of
// (f/150)^4 / (1 + (f/150)^4) to the high one (81/82 and 1/82 at 50 Hz);
// over whole periods tones add their energies.
// - Low share over 20 ms, a kick above 0.45: 50 Hz at 0.3 and 2 kHz, its
//   level set from those gains for a share of 0.44 or 0.46 (steady, so the
//   60 ms share is the same and finds no kick).
// - Low share over 60 ms, a kick above 0.8 for the kick and snare starts:
//   over the first 20 ms 50 Hz at 0.2 and 2 kHz at 0.28 (a low share near
//   1/3), then 50 Hz alone, at the level that gives the 60 ms window a
//   share of 0.79 or 0.81. The low band lags the level change, so that
//   level comes from the test's own split: the bands are linear in the
//   signal, and the energies over the window quadratic in the later level.
// - Mid share, a snare above 0.25: 1 kHz at 0.3 and 4 kHz. The mid band
//   limit passes 1 / (1 + (f'/1500)^4) of the high band, f' the frequency
//   as the bilinear design warps it (1500 tan(pi f / fs) / tan(pi 1500 /
//   fs)); the 4 kHz level is set for a share of 0.24 or 0.26. With nothing
//   in the low band the hit is no kick, and alone it is the loudest.
TEST_F(StretchUnitTest, TheBandSharesAroundTheirThresholdsMakeKicksAndSnares) {
    auto lowGain = [](double f) { return 1.0 / (1.0 + std::pow(f / 150.0, 4.0)); };
    auto highGain = [](double f) { return 1.0 - 1.0 / (1.0 + std::pow(f / 150.0, 4.0)); };
    auto midGain = [](double f) {
        const double warped = std::tan(kPi * f / kFs) / std::tan(kPi * 1500.0 / kFs);
        return 1.0 / (1.0 + std::pow(warped, 4.0));
    };
    auto sq = [](double v) { return v * v; };
    auto tone = [](double level, double f, int64_t t) {
        return level * std::sin(2.0 * kPi * f * static_cast<double>(t) / kFs);
    };
    const int64_t hit = 9600, anchor = 14400;
    const int64_t change = hit + 960;  // the end of the 20 ms window, a zero crossing of both tones
    enum class Share { ShortLow, LongLow, Mid };
    struct Case {
        Share share;
        double target;
        int32_t start;
        bool found;  // else the start stays at the trigger
    };
    const Case cases[] = {{Share::ShortLow, 0.44, kLastKick, false}, {Share::ShortLow, 0.46, kLastKick, true},
                          {Share::LongLow, 0.79, kLastKick, false},  {Share::LongLow, 0.81, kLastKick, true},
                          {Share::Mid, 0.24, kLastSnare, false},     {Share::Mid, 0.26, kLastSnare, true}};
    for (const Case& c : cases) {
        fresh();
        settings().factor = 20.0;
        settings().start = c.start;
        const double s = c.target;
        std::function<float(int64_t)> x;
        if (c.share == Share::ShortLow) {
            const double high = 0.3 * std::sqrt(((1.0 - s) * sq(lowGain(50.0)) - s * sq(highGain(50.0))) /
                                                (s * sq(highGain(2000.0)) - (1.0 - s) * sq(lowGain(2000.0))));
            x = [=](int64_t t) { return static_cast<float>(tone(0.3, 50.0, t) + tone(high, 2000.0, t)); };
        } else if (c.share == Share::Mid) {
            auto mid = [&](double f) { return sq(highGain(f)) * sq(midGain(f)); };
            auto all = [&](double f) { return sq(highGain(f)) + sq(lowGain(f)); };
            const double high = 0.3 * std::sqrt((mid(1000.0) - s * all(1000.0)) / (s * all(4000.0) - mid(4000.0)));
            x = [=](int64_t t) { return static_cast<float>(tone(0.3, 1000.0, t) + tone(high, 4000.0, t)); };
        } else {
            auto first = [=](int64_t t) { return t < change ? tone(0.2, 50.0, t) + tone(0.28, 2000.0, t) : 0.0; };
            auto later = [=](int64_t t) { return t < change ? 0.0 : tone(1.0, 50.0, t); };
            // Band energies over the 60 ms window: sum of (b0 + a b1)^2 =
            // e00 + 2 a e01 + a^2 e11 for the first part's band b0 and the
            // later part's b1 at level a.
            Half low0(true), high0(false), low1(true), high1(false);
            double l00 = 0.0, l01 = 0.0, l11 = 0.0, h00 = 0.0, h01 = 0.0, h11 = 0.0, shortLow = 0.0, shortHigh = 0.0;
            for (int64_t t = 0; t < hit + 2880; ++t) {
                const double l0 = low0(static_cast<float>(first(t))), h0 = high0(static_cast<float>(first(t)));
                const double l1 = low1(static_cast<float>(later(t))), h1 = high1(static_cast<float>(later(t)));
                if (t < hit) continue;
                l00 += l0 * l0, l01 += l0 * l1, l11 += l1 * l1;
                h00 += h0 * h0, h01 += h0 * h1, h11 += h1 * h1;
                if (t < change) shortLow += l0 * l0, shortHigh += h0 * h0;
            }
            ASSERT_LT(shortLow / (shortLow + shortHigh), 0.4);  // no kick by the 20 ms share
            // (1 - s) low = s high, a quadratic in a.
            const double qa = (1.0 - s) * l11 - s * h11, qb = 2.0 * ((1.0 - s) * l01 - s * h01),
                         qc = (1.0 - s) * l00 - s * h00;
            const double level = (-qb + std::sqrt(qb * qb - 4.0 * qa * qc)) / (2.0 * qa);
            ASSERT_GT(level, 0.2);
            x = [=](int64_t t) { return static_cast<float>(first(t) + level * later(t)); };
        }
        for (int64_t t = 0; t < anchor; ++t) stepMono(x(t));
        std::fill(std::begin(capture().onsets), std::end(capture().onsets), int64_t{0});
        capture().onsets[0] = hit;
        arm();
        stepMono(x(anchor));
        EXPECT_EQ(capture().startPosition, static_cast<double>(c.found ? hit : anchor))
            << static_cast<int>(c.share) << " " << c.target;
    }
}

// Two hits of a steady 1 kHz tone (20 whole periods in the window; a hit of
// the high band with a mid share near 0.7), written into the onset ring
// directly, the later one 7.5 or 8.5 dB quieter: its level lies that far
// under the loudest. A snare start takes it only while it lies within 8 dB,
// else the earlier, louder one.
TEST_F(StretchUnitTest, ASnareLiesWithin8dBOfTheLoudestHit) {
    const int64_t first = 12000, change = 20000, second = 30000, anchor = 36000;
    struct Case {
        double below;  // dB
        bool later;
    };
    const Case cases[] = {{7.5, true}, {8.5, false}};
    for (const Case& c : cases) {
        fresh();
        settings().factor = 20.0;
        settings().start = kLastSnare;
        const double quiet = 0.5 * std::pow(10.0, -c.below / 20.0);
        auto x = [&](int64_t t) {
            const double level = t < change ? 0.5 : quiet;
            return static_cast<float>(level * std::cos(2.0 * kPi * 1000.0 * static_cast<double>(t) / kFs));
        };
        for (int64_t t = 0; t < anchor; ++t) stepMono(x(t));
        std::fill(std::begin(capture().onsets), std::end(capture().onsets), int64_t{0});
        capture().onsets[0] = first;
        capture().onsets[1] = second;
        arm();
        stepMono(x(anchor));
        EXPECT_EQ(capture().startPosition, static_cast<double>(c.later ? second : first)) << c.below;
    }
}

// The analysis read back from the capture at plan time, written out
// on its own: sums over the window, with the slots after now as silence.
struct Analysis {
    double high = 0.0, low = 0.0, mid = 0.0, longHigh = 0.0, longLow = 0.0;
};

Analysis analyseFromCapture(const zq::StretchCapture& sc, int64_t p, int64_t now) {
    zq::Biquad first, second;
    first.designLowPass(1500.0, 1.41421356, kFs);
    second.designLowPass(1500.0, 1.41421356, kFs);
    const int64_t w = static_cast<int64_t>(0.02 * kFs);
    const int64_t w60 = static_cast<int64_t>(0.06 * kFs);
    Analysis a;
    for (int64_t k = -64; k < w60; ++k) {
        const int64_t q = p + k;
        double h = 0.0, l = 0.0;
        if (q <= now) {
            const size_t i = zq::ringIndex(q, sc.lowMask);
            h = double(sc.bandHorizon.read(sc.highLeft, i)) + sc.bandHorizon.read(sc.highRight, i);
            l = double(sc.bandHorizon.read(sc.lowLeft, i)) + sc.bandHorizon.read(sc.lowRight, i);
        }
        if (k < w) {
            const float m1 = static_cast<float>(first.process(h));
            const double m = static_cast<float>(second.process(m1));
            if (k >= 0) {
                a.high += h * h;
                a.low += l * l;
                a.mid += m * m;
            }
        }
        if (k >= 0) {
            a.longHigh += h * h;
            a.longLow += l * l;
        }
    }
    return a;
}

// The running sums give the numbers the whole analysis gives at plan time,
// for complete windows and for one still open at the plan.
TEST_F(StretchUnitTest, TheRunningSumsAreTheAnalysisOfTheCapture) {
    Noise noise(21u);
    Half band1(true, 1200.0), band2(false, 300.0);
    int64_t t = 0;
    auto hitAt = [&](int64_t length, float level) {
        for (int64_t k = 0; k < length; ++k, ++t) {
            const double s = std::exp(-static_cast<double>(k) / 1500.0);
            stepMono(static_cast<float>(level * s) * (band2(band1(noise())) + 0.5f * std::sin(0.008f * k)));
        }
    };
    for (int32_t n = 0; n < 12; ++n) {
        hitAt(3100 + 200 * n, 1.0f);
        for (int32_t k = 0; k < 900; ++k, ++t) stepMono(0.0f);
    }
    hitAt(500, 1.0f);  // the last hit's window is still open
    zq::StretchCapture& sc = capture();
    const int64_t now = clock() - 1;
    ASSERT_GE(sc.onsetCount, 10u);
    bool sawOpen = false;
    for (int32_t k = 0; k < 64; ++k) {
        if (sc.onsets[k] == 0) continue;
        const Analysis expected = analyseFromCapture(sc, sc.onsets[k], now);
        const zq::StretchCapture::OnsetMeasure got = sc.measureOnset(sc.onsetWindows[k], now);
        sawOpen = sawOpen || sc.onsets[k] + 960 > now;
        EXPECT_NEAR(got.high, expected.high, 1e-9 * expected.high) << k;
        EXPECT_NEAR(got.low, expected.low, 1e-9 * expected.low) << k;
        EXPECT_NEAR(got.mid, expected.mid, 1e-9 * expected.mid) << k;
        EXPECT_NEAR(got.longHigh, expected.longHigh, 1e-9 * expected.longHigh) << k;
        EXPECT_NEAR(got.longLow, expected.longLow, 1e-9 * expected.longLow) << k;
    }
    EXPECT_TRUE(sawOpen);
}

// A kick 10 ms before the trigger: the rest of its window is not written
// yet, and those slots still hold a loud hat from one capture length ago.
// They count as silence, so the kick is found.
TEST_F(StretchUnitTest, TheAnalysisNeverReadsPastThePlan) {
    settings().factor = 20.0;
    settings().start = kLastKick;
    const int64_t length = rig->unit.stretchSettings.captureLength;  // 2^19 at 48 kHz
    ASSERT_EQ(length, int64_t{1} << 19);
    const int64_t anchor = length + 60000;
    const int64_t kick = anchor - 480;
    Noise noise(8u);
    Half hatBand(false, 6000.0);
    for (int64_t t = 0; t < anchor; ++t) {
        float x = 0.0f;
        const int64_t old = t + length;  // the later position that shares this sample's slot
        if (old >= kick - 200 && old < kick + 3000) x = 3.0f * hatBand(noise());
        if (t >= kick) {
            const double s = static_cast<double>(t - kick) / kFs;
            x = static_cast<float>(0.8 * std::exp(-s / 0.08) * std::sin(2.0 * kPi * 60.0 * s));
        }
        stepMono(x);
    }
    arm();
    stepMono(0.5f);
    const zq::StretchCapture& sc = capture();
    EXPECT_GE(sc.startPosition, static_cast<double>(kick - 48));
    EXPECT_LE(sc.startPosition, static_cast<double>(kick + 30));
}

// ---- restart and voice ----

// A restart fades the stretch to the dry input in 64 samples, re-anchors
// at the end of that fade and fades the new plan in over the next 64. The
// new anchor is the one asked for, or the fade's end when that lies
// earlier: asked for 1,000 samples on, the plan starts at the fade's end;
// asked for at the request itself, as the scheduler asks, it starts at the
// fade's start. Through the first grain cycle after the plan every grain
// reads the capture at the current sample (the band split), whatever the
// anchor; from the second (1,440 samples after the anchor) the grains
// start 72 samples after it, so there the restarted stretch sounds as a
// unit armed at the new anchor only when the anchor is right (that unit's
// own 32-sample fade-in long over). A 330 Hz sine keeps every guard's gain
// at 1.
TEST_F(StretchUnitTest, ARestartReachesDryIn64SamplesAndReturnsIn64) {
    struct Case {
        int64_t asked;   // the anchor asked for, from the request
        int64_t anchor;  // the new anchor, from the request
    };
    const Case cases[] = {{1000, 63}, {0, 0}};
    auto signal = [](int64_t i) { return static_cast<float>(0.4 * std::sin(2.0 * kPi * 330.0 * i / kFs)); };
    for (const Case& c : cases) {
        // A twin that never restarts shows what the stretch alone gives,
        // and one armed at the new anchor what the new plan gives.
        rig = std::make_unique<UnitRig>();
        UnitRig& one = *rig;
        auto twin = std::make_unique<UnitRig>();
        auto anew = std::make_unique<UnitRig>();
        for (UnitRig* u : {&one, twin.get(), anew.get()}) u->unit.stretchSettings.factor = 20.0;
        BandSplit split;
        int64_t i = 0;
        for (; i < 2000; ++i) {
            split(signal(i));
            one.stepMono(signal(i));
            twin->stepMono(signal(i));
            anew->stepMono(signal(i));
        }
        one.arm();
        twin->arm();
        for (; i < 12000; ++i) {
            split(signal(i));
            one.stepMono(signal(i));
            twin->stepMono(signal(i));
            anew->stepMono(signal(i));
        }
        const int64_t request = one.clock;
        one.unit.restartPending = 1;
        one.unit.restartAnchor = request + c.asked;
        const int64_t newAnchor = request + c.anchor;
        for (int32_t j = 0; j < 2000; ++j, ++i) {
            if (anew->clock == newAnchor) anew->arm();
            const float x = signal(i);
            const float s = split(x);
            const float a = one.stepMono(x);
            const float b = twin->stepMono(x);
            const float n = anew->stepMono(x);
            if (j < 63) {
                const float fade = 1.0f - static_cast<float>(j + 1) / 64.0f;
                ASSERT_NEAR(a, x + (b - x) * fade, 1e-7) << c.asked << " " << j;
            } else if (j == 63) {
                ASSERT_EQ(floatBits(a), floatBits(x)) << c.asked;  // dry
                EXPECT_EQ(one.unit.stretchCapture.anchor, newAnchor) << c.asked;
            } else {
                const float fade = std::min(static_cast<float>(j - 63) / 64.0f, 1.0f);
                if (j >= 63 + 32) {
                    ASSERT_NEAR(a, x + (n - x) * fade, 1e-6) << c.asked << " " << j;
                }
                if (j < c.anchor + 1440) {
                    ASSERT_NEAR(a, x + (s - x) * fade, 1e-6) << c.asked << " " << j;
                }
            }
        }
        EXPECT_EQ(one.unit.restartPending, 0);
        EXPECT_EQ(one.unit.restartFade, 1.0f);
        EXPECT_EQ(one.unit.stretchCapture.plannedAnchor, newAnchor);
    }
}

// The voice's own fades: in over 32 samples from dry, out over its release
// step, and the row's fade stepped by the unit until it is gone.
TEST_F(StretchUnitTest, TheVoiceFadesInAndOutOverItsSteps) {
    settings().factor = 20.0;
    Noise noise(4u);
    for (int32_t i = 0; i < 3000; ++i) stepMono(0.3f * noise());
    arm();
    EXPECT_NEAR(stepMono(0.25f), 0.25f, 1e-7);  // the first sample is all the dry voice
    for (int32_t i = 1; i < 32; ++i) stepMono(0.3f * noise());
    EXPECT_EQ(row().previousFade, 0.0f);
    for (int32_t i = 0; i < 5000; ++i) stepMono(0.3f * noise());
    ZQSKARVEN::releaseVoice(row(), 1.0f / 480.0f);
    for (int32_t i = 0; i < 479; ++i) stepMono(0.3f * noise());
    EXPECT_GT(row().previousFade, 0.0f);
    stepMono(0.3f * noise());
    EXPECT_EQ(row().previousFade, 0.0f);
    const float x = 0.3f * noise();
    EXPECT_EQ(floatBits(stepMono(x)), floatBits(x));
}

// ---- lo-fi and smear ----

// Rate and Phase at 0 run neither path: the output is the band split.
TEST_F(StretchUnitTest, RateAndPhaseAtZeroLeaveTheirPathsOff) {
    settings().factor = 1.0;
    arm();
    Noise noise(6u);
    BandSplit split;
    LevelGuard guard;
    for (int32_t i = 0; i < 20000; ++i) {
        const float x = 0.4f * noise();
        const float y = stepMono(x);
        guard.hear(x, x);
        const double s = split(x);
        const double expected = s * guard.apply(s, s);
        if (i >= 32) {
            ASSERT_NEAR(y, expected, 1e-6) << i;
        }
    }
    const zq::StretchCapture& sc = capture();
    EXPECT_EQ(sc.lofiCounter, 0u);
    EXPECT_EQ(sc.heldLeft, 0.0f);
    for (const zq::Biquad& b : sc.lofiLowPass) EXPECT_EQ(b.z1, 0.0);
    EXPECT_EQ(sc.phaseMs, 0.0);
}

// Rate 100: the rate settles at 22,500 Hz, the anti-alias low-pass sits at
// 0.45 of it, the held value is taken 22,500 times a second and it is all
// that is heard (mix 1). Once settled, a new run (the output's follower
// and the guard's gain afresh; the hold phase set 15/32 short of 1, so
// that its first sample takes) sounds as the lo-fi path written out on
// its own: the band split through a 10,125 Hz low-pass, held at every
// sample where the phase (15/32 a sample) passes 1, through the level
// guard. That low-pass has run on the same split since the start; what it
// missed of the glide has long died away.
TEST_F(StretchUnitTest, RateHundredHoldsAt22500HzFullyMixed) {
    settings().factor = 1.0;
    settings().lofiRate = lofiRateFor(100.0);
    arm();
    Noise noise(9u);
    BandSplit split;
    LofiHold lofi(10125.0, 22500.0);
    LevelGuard guard;
    for (int32_t i = 0; i < 48000; ++i) {
        const float x = 0.3f * noise();
        guard.hear(x, x);
        lofi(split(x));
        stepMono(x);
    }
    const zq::StretchCapture& sc = capture();
    ASSERT_EQ(sc.lofiRate, 44100.0 - 216.0 * 100.0);
    zq::Biquad first, second;
    first.designLowPass(10125.0, 1.0824, kFs);
    second.designLowPass(10125.0, 2.6132, kFs);
    EXPECT_EQ(sc.lofiLowPass[0].b0, first.b0);
    EXPECT_EQ(sc.lofiLowPass[0].a2, first.a2);
    EXPECT_EQ(sc.lofiLowPass[3].b1, second.b1);
    EXPECT_EQ(sc.lofiLowPass[3].a1, second.a1);
    arm();  // the new run
    capture().holdPhase = 17.0 / 32.0;
    lofi.phase = 17.0 / 32.0;
    guard.start();
    int32_t takes = 0;
    float held = sc.heldLeft;
    for (int32_t i = 0; i < 48000; ++i) {
        const float x = 0.3f * noise();
        const float y = stepMono(x);
        guard.hear(x, x);
        const double h = lofi(split(x));  // mix 1: all held value
        const double expected = h * guard.apply(h, h);
        if (sc.heldLeft != held) ++takes;
        held = sc.heldLeft;
        ASSERT_NEAR(y, expected, 1e-6) << i;
    }
    EXPECT_NEAR(takes, 22500, 1);
}

// The anti-alias low-pass sits at 0.45 of the lo-fi rate, at most 19 kHz,
// and, as every design, at most 0.45 of the host's rate. At 44.1 and
// 48 kHz the 19 kHz cap decides above a lo-fi rate of 42,222 Hz, i.e.
// below a Stretch Rate of about 8.7 %: at 8 % (42,372 Hz) the corner is
// 19 kHz, at 9 % (42,156 Hz) 18,970.2 Hz; at 5 % it would be 19,359 Hz.
// At 32 kHz the host's rate caps it at 14,400 Hz. Each section is
// compared with one designed at the expected corner after 16 samples at
// the settled rate (one redesign, whatever the lo-fi counter).
TEST_F(StretchUnitTest, TheAntiAliasCornerIsTheRatesShareUpTo19kHz) {
    struct Case {
        double hostRate, stretchRate, corner;
    };
    const Case cases[] = {{48000.0, 100.0, 10125.0}, {48000.0, 9.0, 18970.2}, {48000.0, 8.0, 19000.0},
                          {48000.0, 5.0, 19000.0},   {44100.0, 9.0, 18970.2}, {44100.0, 8.0, 19000.0},
                          {44100.0, 5.0, 19000.0},   {32000.0, 5.0, 14400.0}};
    for (const Case& c : cases) {
        if (capture().sampleRate != static_cast<float>(c.hostRate)) rig = std::make_unique<UnitRig>(c.hostRate);
        fresh();
        settings().factor = 1.0;
        settings().lofiRate = lofiRateFor(c.stretchRate);
        arm();
        capture().lofiRate = lofiRateFor(c.stretchRate);  // settled
        for (int32_t i = 0; i < 16; ++i) stepMono(0.1f);
        for (int k = 0; k < 4; ++k) {
            zq::Biquad expected;
            expected.designLowPass(c.corner, k % 2 == 0 ? 1.0824 : 2.6132, c.hostRate);
            const zq::Biquad& got = capture().lofiLowPass[k];
            for (auto [a, b] : {std::pair{got.b0, expected.b0}, std::pair{got.b1, expected.b1},
                                std::pair{got.b2, expected.b2}, std::pair{got.a1, expected.a1},
                                std::pair{got.a2, expected.a2}})
                EXPECT_NEAR(a, b, 1e-12) << c.hostRate << " " << c.stretchRate << " section " << k;
        }
    }
}

// Phase 0.5 ms: the full smear (mix 1), a feedback echo 24 samples back on
// the left and 38.4 on the right (0.3 ms later), each pass at half level.
TEST_F(StretchUnitTest, PhaseHalfAMillisecondGivesTheFullSmearRightLater) {
    settings().factor = 1.0;
    settings().phaseMs = 0.5;
    arm();
    BandSplit splitL, splitR;
    LevelGuard guard;  // silence so far: nothing for either follower
    for (int32_t i = 0; i < 48000; ++i) {
        splitL(0.0f);
        splitR(0.0f);
        stepMono(0.0f);
    }
    ASSERT_EQ(capture().phaseMs, static_cast<double>(0.5f));
    const double dl = 0.5 * 48.0;
    const double dr = static_cast<double>(0.5f + 0.3f) * 48.0;
    std::vector<double> lineL, lineR;
    auto delayed = [](const std::vector<double>& line, double d) {
        const double p = static_cast<double>(line.size()) - d;
        const int64_t k = static_cast<int64_t>(std::floor(p));
        const double f = p - static_cast<double>(k);
        auto v = [&](int64_t j) { return j >= 0 && j < static_cast<int64_t>(line.size()) ? line[static_cast<size_t>(j)] : 0.0; };
        return v(k) + (v(k + 1) - v(k)) * f;
    };
    double worst = 0.0;
    double peakRight = 0.0;
    int64_t peakRightAt = -1;
    for (int32_t i = 0; i < 400; ++i) {
        float l = i == 0 ? 0.5f : 0.0f, r = l;
        const float sl = splitL(l), sr = splitR(r);
        guard.hear(l, r);
        step(l, r);
        const double el = 0.5 * delayed(lineL, dl) + sl;
        const double er = 0.5 * delayed(lineR, dr) + sr;
        lineL.push_back(el);
        lineR.push_back(er);
        const double g = guard.apply(0.75 * el, 0.75 * er);
        worst = std::max({worst, std::fabs(0.75 * el * g - l), std::fabs(0.75 * er * g - r)});
        if (i > 10 && std::fabs(r) > peakRight) {
            peakRight = std::fabs(r);
            peakRightAt = i;
        }
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_TRUE(peakRightAt == 38 || peakRightAt == 39) << peakRightAt;
}

// The held value is mixed in by (44,100 Hz - rate) / 500 Hz: at 44,000 Hz
// by 0.2, at 43,850 by 0.5, at 43,700 by 0.8, from 43,600 all of it. With
// factor 1 the sound before the lo-fi is the band split; the held value is
// the lo-fi path written out on its own, at a corner of 19 kHz: 0.45 of
// each of these rates lies above it (19,620 Hz and more).
TEST_F(StretchUnitTest, TheLofiHoldFadesInOverItsFirst500Hz) {
    struct Case {
        double rate, mix;
    };
    const Case cases[] = {{44000.0, 0.2}, {43850.0, 0.5}, {43700.0, 0.8}, {43600.0, 1.0}};
    for (const Case& c : cases) {
        fresh();
        settings().factor = 1.0;
        settings().lofiRate = c.rate;
        arm();
        capture().lofiRate = c.rate;  // settled: the glide is not what is tested
        Noise noise(31u);
        BandSplit split;
        LofiHold lofi(19000.0, c.rate);
        LevelGuard guard;
        double worst = 0.0, apart = 0.0;
        for (int32_t i = 0; i < 2000; ++i) {
            const float x = 0.3f * noise();
            const float s = split(x);
            const double held = lofi(s);
            const float y = stepMono(x);
            guard.hear(x, x);
            const double mixed = s + (held - s) * c.mix;
            const double expected = mixed * guard.apply(mixed, mixed);
            if (i >= 32) {  // past the voice's fade-in
                worst = std::max(worst, std::fabs(expected - y));
                apart = std::max(apart, std::fabs(held - s));
            }
        }
        EXPECT_LT(worst, 2e-6) << c.rate;
        EXPECT_GT(apart, 0.05) << c.rate;  // the held value is not the split's
    }
}

// The smear against a plain echo written out on its own: each line holds
// the sound plus half of itself d samples back (interpolated), the output
// takes 0.75 of the line by the mix m = min(2 x phase, 1), and the right
// line lags (phase + 0.3 m) ms: at 0.25 ms m = 0.5, 12 and 19.2 samples; at
// 30 ms m = 1, 1,440 and 1,454.4 samples, close to the 1,492 samples of the
// lines, so the reads go round them. 3,200 samples run past two lengths.
TEST_F(StretchUnitTest, TheSmearWrapsRoundItsLinesAndLagsTheRightByItsMix) {
    struct Case {
        double phase, mix, left, right;
    };
    const Case cases[] = {{0.25, 0.5, 12.0, 19.2}, {30.0, 1.0, 1440.0, 1454.4}};
    auto delayed = [](const std::vector<double>& line, double d) {
        const double p = static_cast<double>(line.size()) - d;
        const int64_t k = static_cast<int64_t>(std::floor(p));
        const double f = p - static_cast<double>(k);
        auto v = [&](int64_t j) { return j >= 0 && j < static_cast<int64_t>(line.size()) ? line[static_cast<size_t>(j)] : 0.0; };
        return v(k) + (v(k + 1) - v(k)) * f;
    };
    for (const Case& c : cases) {
        fresh();
        settings().factor = 1.0;
        settings().phaseMs = c.phase;
        arm();
        capture().phaseMs = c.phase;  // settled
        for (int32_t i = 0; i < 64; ++i) stepMono(0.0f);  // past the voice's fade-in
        Noise noise(43u);
        BandSplit splitL, splitR;
        LevelGuard guard;  // the silence so far left both followers at 0
        std::vector<double> lineL, lineR;
        double worst = 0.0;
        for (int32_t i = 0; i < 3200; ++i) {
            float l = 0.3f * noise(), r = 0.3f * noise();
            const double sl = splitL(l), sr = splitR(r);
            guard.hear(l, r);
            step(l, r);
            const double el = 0.5 * delayed(lineL, c.left) + sl;
            const double er = 0.5 * delayed(lineR, c.right) + sr;
            lineL.push_back(el);
            lineR.push_back(er);
            const double ml = sl + (0.75 * el - sl) * c.mix, mr = sr + (0.75 * er - sr) * c.mix;
            const double g = guard.apply(ml, mr);
            worst = std::max({worst, std::fabs(ml * g - l), std::fabs(mr * g - r)});
        }
        EXPECT_LT(worst, 3e-6) << c.phase;
    }
}

// The engine prepares again at a new rate and then resets. A unit that ran
// its smear at 48 kHz past the 996 samples of the 32 kHz lines starts
// inside them after that, and sounds as a unit prepared at 32 kHz alone.
TEST_F(StretchUnitTest, AfterARateChangeTheSmearStartsInsideItsShorterLines) {
    auto configure = [](UnitRig& u) {
        u.unit.stretchSettings.factor = 1.0;
        u.unit.stretchSettings.phaseMs = 5.0;
    };
    configure(*rig);
    arm();
    Noise noise(37u);
    for (int32_t i = 0; i < 1200; ++i) stepMono(0.3f * noise());
    ASSERT_GE(capture().smearIndex, 996);
    rig->prepareAt(32000.0);
    rig->resetLikeTheEngine();
    ASSERT_EQ(capture().smearLeft.size(), 996u);
    ASSERT_LT(capture().smearIndex, 996);  // else the next write lands past the line
    auto alone = std::make_unique<UnitRig>(32000.0);
    for (UnitRig* u : {rig.get(), alone.get()}) {
        configure(*u);
        u->arm();
    }
    for (int32_t i = 0; i < 2000; ++i) {
        const float x = 0.3f * noise();
        const float a = rig->stepMono(x);
        const float b = alone->stepMono(x);
        ASSERT_EQ(floatBits(a), floatBits(b)) << i;
    }
}

// ---- level guard ----

// Over a long run with lo-fi, smear, restarts and a stretch that piles up
// loud material, the output never exceeds 1.096 times the input's envelope,
// and where the guard holds it, it reaches that bound.
TEST_F(StretchUnitTest, TheOutputStaysWithinTheInputEnvelope) {
    settings().lofiRate = lofiRateFor(60.0);
    settings().phaseMs = 12.0;
    Noise noise(13u);
    const float decay = std::exp(-1.0f / (3.0f * static_cast<float>(kFs)));
    float envelope = 0.0f;
    float lowestGain = 1.0f;
    double closest = 0.0;  // the largest output over the envelope
    arm();
    for (int32_t i = 0; i < 20 * 48000; ++i) {
        if (i % 96000 == 50000) {
            rig->unit.restartPending = 1;
            rig->unit.restartAnchor = clock();
        }
        // Loud bursts over a quiet bed, so the stretched past is often louder than now.
        const bool loud = (i / 12000) % 5 == 0;
        float l = (loud ? 0.9f : 0.05f) * noise();
        float r = (loud ? 0.9f : 0.05f) * noise();
        envelope = std::max(std::max(std::fabs(l), std::fabs(r)), envelope * decay);
        step(l, r);
        const float bound = std::nextafter(1.096f * envelope, 2.0f);
        ASSERT_LE(std::fabs(l), bound) << i;
        ASSERT_LE(std::fabs(r), bound) << i;
        if (envelope > 0.0f)
            closest = std::max(closest, std::max(std::fabs(l), std::fabs(r)) / static_cast<double>(envelope));
        lowestGain = std::min(lowestGain, capture().gain);
    }
    EXPECT_LT(lowestGain, 0.9f);  // the guard did work
    EXPECT_GT(closest, 1.09);
}

// A steady level on one channel only (0.5, the other silent) with the full
// smear: the line builds it up to twice, the output to 1.5 times the input,
// and the guard brings that down to 1.096 times. The guard takes the
// input's level and the output's from either channel: the loud side stays
// within the bound and settles on it (0.548) once the output's follower
// has fallen from the overshoot of the split's step (within a second).
// The last of the gain's climb, in single precision, stops a few
// hundred-thousandths short: a step of 1/2400 of less than that rounds
// away.
TEST_F(StretchUnitTest, TheLevelGuardHearsBothChannels) {
    const float decay = std::exp(-1.0f / (3.0f * static_cast<float>(kFs)));
    for (const bool right : {false, true}) {
        fresh();
        settings().factor = 1.0;
        settings().phaseMs = 0.5;
        arm();
        capture().phaseMs = 0.5;  // settled
        float envelope = 0.0f, loud = 0.0f;
        for (int32_t i = 0; i < 48000; ++i) {
            float l = right ? 0.0f : 0.5f, r = right ? 0.5f : 0.0f;
            envelope = std::max(std::max(std::fabs(l), std::fabs(r)), envelope * decay);
            step(l, r);
            loud = right ? r : l;
            ASSERT_LE(std::fabs(loud), std::nextafter(1.096f * envelope, 2.0f)) << right << " " << i;
        }
        EXPECT_NEAR(loud, 0.548f, 1e-4f) << right;
    }
}

// The guard cuts at once and recovers with a 50 ms time constant. A steady
// 0.25 on the left with the full smear builds the output to 1.5 times the
// input (0.375): every sample it would pass 1.096 times the input's level
// it is cut to it, so it settles on 0.274, a gain of 0.274 / 0.375 (once
// the output's follower has fallen from the overshoot of the split's
// step, within a second). Then
// the smear is switched off (settled at 0) and the input steps to 0.5: the
// output, the band split of the input, stays within 1.096 times the new
// level, the output's follower falls from 0.375 only over seconds, and
// the gain climbs back towards 1 by 1 - exp(-1 / 2400) of the distance a
// sample (2,400 samples are 50 ms): 1 - (1 - 0.274 / 0.375) exp(-n / 2400)
// after n samples. (Within 1e-4: in single precision both climbs stop a
// few hundred-thousandths short.)
TEST_F(StretchUnitTest, TheLevelGuardCutsAtOnceAndRecoversOver50ms) {
    settings().factor = 1.0;
    settings().phaseMs = 0.5;
    arm();
    capture().phaseMs = 0.5;  // settled
    BandSplit split;
    float loud = 0.0f;
    int32_t i = 0;
    for (; i < 48000; ++i) {
        float l = 0.25f, r = 0.0f;
        split(l);
        step(l, r);
        ASSERT_LE(l, std::nextafter(0.274f, 1.0f)) << i;
        loud = l;
    }
    EXPECT_NEAR(loud, 0.274f, 1e-4f);
    settings().phaseMs = 0.0;
    capture().phaseMs = 0.0;
    const double held = 0.274 / 0.375;
    double worst = 0.0;
    for (int32_t n = 1; n <= 12000; ++n, ++i) {
        float l = 0.5f, r = 0.0f;
        const double s = split(l);
        step(l, r);
        const double gain = 1.0 - (1.0 - held) * std::exp(-static_cast<double>(n) / 2400.0);
        worst = std::max(worst, std::fabs(s * gain - l));
    }
    EXPECT_LT(worst, 1e-4);
}

// ---- mends ----

// The lag check reads the read head: at factor 20 for 9 s and then 1.5 the
// reads would pass the 10.9 s capture at about 16 s; the restart comes when
// the real lag passes the capture less two beats (13.1 s), not when the
// current factor's estimate does (29.8 s). A constant factor keeps the
// estimate's time (10.4 s).
TEST_F(StretchTest, TheLagCheckSeesTheLagOfAnEarlierFactor) {
    struct Case {
        const char* what;
        bool lower;
        double from, to;  // seconds within which the restart comes
    };
    const Case cases[] = {{"factor 20, then 1.5", true, 13.1, 13.3}, {"factor 20 throughout", false, 10.4, 10.6}};
    for (const Case& c : cases) {
        make(kFs);
        setPlain(zq::param::timing, 6.0f);  // "Free"
        setPlain(zq::param::brk_amt, 100.0f);
        block(512);
        setPlain(zq::punchParams[EffectUnit::Stretch], 1.0f);
        block(512);
        ASSERT_EQ(fx->effectRows[EffectUnit::Stretch].voice.kind, VoiceKind::Stretch) << c.what;
        const int64_t anchor = fx->stretch.stretchCapture.anchor;
        double restartAt = -1.0;
        while (fx->sampleClock < static_cast<int64_t>(14.0 * kFs) && restartAt < 0.0) {
            if (c.lower && fx->sampleClock >= anchor + static_cast<int64_t>(9.0 * kFs))
                setPlain(zq::param::brk_amt, amountFor(1.5));
            block(512);
            // A restart is over within the block: it shows as the new anchor.
            if (fx->stretch.stretchCapture.anchor != anchor) restartAt = static_cast<double>(fx->sampleClock - anchor) / kFs;
        }
        EXPECT_GE(restartAt, c.from) << c.what;
        EXPECT_LE(restartAt, c.to) << c.what;
    }
}

// lofiCounter is unsigned 32-bit and its wrap keeps the redesign every 16th
// lo-fi sample.
TEST_F(StretchUnitTest, TheLofiCounterWrapsWithItsCadence) {
    static_assert(std::is_same_v<decltype(zq::StretchCapture::lofiCounter), uint32_t>);
    settings().factor = 1.0;
    settings().lofiRate = lofiRateFor(100.0);  // the rate glides, so every redesign moves b0
    arm();
    capture().lofiCounter = 0xFFFFFFF8u;
    capture().lofiRate = 30000.0;  // below the 19 kHz corner cap
    std::vector<int32_t> redesigns;
    double b0 = capture().lofiLowPass[0].b0;
    for (int32_t i = 0; i < 40; ++i) {
        stepMono(0.1f);
        if (capture().lofiLowPass[0].b0 != b0) redesigns.push_back(i);
        b0 = capture().lofiLowPass[0].b0;
    }
    EXPECT_EQ(redesigns, (std::vector<int32_t>{8, 24}));
    EXPECT_EQ(capture().lofiCounter, 32u);
}

// A block near the float limit through the whole process with the default
// Bass Bypass: nothing in the unit holds NaN or infinity afterwards, and
// hits are found again once the followers have come down.
TEST_F(StretchTest, ABlockNearTheFloatLimitPoisonsNothing) {
    make(kFs);
    setPlain(zq::param::timing, 6.0f);
    setPlain(zq::param::brk_amt, 60.0f);
    setPlain(zq::param::str_rate, 50.0f);
    setPlain(zq::param::str_phase, 10.0f);
    std::vector<float> in(512);
    Noise noise(17u);
    for (int32_t b = 0; b < 40; ++b) {
        for (float& x : in) x = 0.3f * noise();
        block(512, in.data(), in.data());
    }
    setPlain(zq::punchParams[EffectUnit::Stretch], 1.0f);
    for (int32_t b = 0; b < 40; ++b) {
        for (float& x : in) x = 0.3f * noise();
        block(512, in.data(), in.data());
    }
    ASSERT_EQ(fx->effectRows[EffectUnit::Stretch].voice.kind, VoiceKind::Stretch);
    std::vector<float> inR(512);
    for (size_t k = 0; k < in.size(); ++k) {
        in[k] = (k % 2 == 0) ? 3e38f : -3e38f;
        inR[k] = (k % 3 == 0) ? -3e38f : 3e38f;
    }
    block(512, in.data(), inR.data());
    const uint32_t before = fx->stretch.stretchCapture.onsetCount;
    // Bursts every half second for 8 s.
    for (int32_t b = 0; b < 750; ++b) {
        for (size_t k = 0; k < in.size(); ++k) in[k] = (b % 47 < 2) ? 0.8f * noise() : 0.0f;
        block(512, in.data(), in.data());
    }
    const zq::StretchCapture& sc = fx->stretch.stretchCapture;
    auto finite = [](double v) { return std::isfinite(v); };
    for (const std::vector<float>* line : {&sc.lowLeft, &sc.lowRight, &sc.highLeft, &sc.highRight, &sc.smearLeft, &sc.smearRight})
        for (float v : *line) ASSERT_TRUE(finite(v));
    for (double v : {double(sc.fastEnvelope), double(sc.slowEnvelope), double(sc.inEnvelope), double(sc.outEnvelope),
                     double(sc.gain), double(sc.heldLeft), double(sc.heldRight), sc.readHead, sc.grainStart})
        EXPECT_TRUE(finite(v)) << v;
    for (const zq::Biquad* sections : {sc.splitLowPass, sc.splitHighPass, sc.lofiLowPass}) {
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(finite(sections[k].z1) && finite(sections[k].z2));
    }
    for (const zq::OnsetWindow& w : sc.onsetWindows)
        EXPECT_TRUE(finite(w.high) && finite(w.low) && finite(w.mid) && finite(w.longHigh) && finite(w.longLow));
    EXPECT_GT(sc.onsetCount, before);
    for (float v : left) EXPECT_TRUE(finite(v));
}

// At 32 kHz and Stretch Rate 20 % the lo-fi rate (39,780 Hz) lies above the
// host's: every sample takes a new value, and the hold phase stays below 1
// all the same. A minute of that, then Rate 100 % (22,500 Hz): the rate
// glides down with its 20 ms smoothing and falls below the host's at the
// 384th sample (17,280 e^(-n/640) < 9,500); from then a sample passes
// without a take once the phase, below 1, has fallen behind by the rate's
// shortfall, which grows by 9,500 / 640 / 32,000 of a hold a sample: within
// 67 more. Settled, 22,500 takes a second (0.703 of the samples) and the
// output holds at least once in every four samples. A 500 Hz sine (64
// samples a period) keeps the guard's gain steady, so between takes the
// output stays exactly where it was.
TEST_F(StretchUnitTest, AboveTheHostRateTheHoldPhaseStaysBelowOneSoALowerRateHoldsAtOnce) {
    rig = std::make_unique<UnitRig>(32000.0);
    settings().factor = 1.0;
    settings().lofiRate = lofiRateFor(20.0);
    float sine[64];
    for (int32_t k = 0; k < 64; ++k) sine[k] = static_cast<float>(0.5 * std::sin(2.0 * kPi * k / 64.0));
    arm();
    int64_t i = 0;
    float y = 0.0f;
    for (; i < 60 * 32000; ++i) y = stepMono(sine[i & 63]);
    EXPECT_GE(capture().holdPhase, 0.0);
    EXPECT_LT(capture().holdPhase, 1.0);
    const float gain = capture().gain;
    settings().lofiRate = lofiRateFor(100.0);
    int64_t firstHold = 0;
    for (int64_t n = 1; n <= 1000 && firstHold == 0; ++n, ++i) {
        const float next = stepMono(sine[i & 63]);
        if (next == y) firstHold = n;
        y = next;
    }
    EXPECT_GE(firstHold, 384);
    EXPECT_LE(firstHold, 450);
    for (int32_t n = 0; n < 32000 && capture().lofiRate != 22500.0; ++n, ++i) y = stepMono(sine[i & 63]);
    ASSERT_EQ(capture().lofiRate, 22500.0);
    int32_t takes = 0, run = 0, longest = 0;
    for (int32_t n = 0; n < 3200; ++n, ++i) {
        const float next = stepMono(sine[i & 63]);
        if (next != y) {
            ++takes;
            longest = std::max(longest, ++run);
        } else {
            run = 0;
        }
        y = next;
    }
    EXPECT_NEAR(takes, 2250, 1);
    EXPECT_LE(longest, 3);
    EXPECT_EQ(capture().gain, gain);
}

}  // namespace stretch_test
}  // namespace zqtest
