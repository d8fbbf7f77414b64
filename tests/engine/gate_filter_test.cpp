// The Gate and the Filter: every gate shape against its gain table at a
// fixed tempo on a constant input, the chance roll of each pulse, the
// per-beat random shape and the Silence fallbacks; the state-variable
// filter's response against the analogue prototype it is the bilinear
// image of, its cutoff limits and rest states; the flanger's delay range,
// its level guard and feedback staying finite at 44.1 and 192 kHz, and no
// non-finite value settling in any state.
//
// The sound of each unit is tested on its record alone (GateRecordTest,
// FilterRecordTest); how the units are fed from the parameters, the
// pattern and the engine's generator is tested through the effect
// (GateFilterTest).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "effect/catalogue.h"
#include "engine/random.h"
#include "engine/sizes.h"
#include "engine/unit_records.h"
#include "tests/engine/engine_fixture.h"

namespace zqtest {
namespace gate_filter_test {

using zq::EffectUnit;

constexpr int32_t kEveryOneBar = 2;
constexpr int32_t kPlaceWholeBar = 27;
constexpr int32_t kTriggerPattern = 0;

// The gain tables, written out independently of the engine.
double smoothstepOracle(double x) {
    x = std::min(std::max(x, 0.0), 1.0);
    return x * x * (3.0 - 2.0 * x);
}

double tableGain(int shape, double t) {
    switch (shape) {
        case 0: {
            const double u = std::fmod(t - 0.25 + 1.0, 1.0);
            const double tri = u < 0.5 ? 2.0 * u : 2.0 - 2.0 * u;
            return 1.0 - smoothstepOracle(tri);
        }
        case 1: return t;
        case 2: return 1.0 - t;
        case 3: return t * t;
        case 4: return 1.0 - t * t;
        case 5: return 1.0 - (1.0 - t) * (1.0 - t);
        case 6: return (1.0 - t) * (1.0 - t);
        case 7: return 1.0 - std::fabs(2.0 * t - 1.0);
        case 8: return std::fabs(2.0 * t - 1.0);
        case 9: return t < 0.5 ? 1.0 : 0.0;
        case 10: return t < 0.5 ? 0.0 : 1.0;
        case 11: return (t < 0.25 || t >= 0.75) ? 1.0 : 0.0;
        default: return 0.0;
    }
}

// The shape "Random" plays during beat b for the Gate's draw r.
int randomShapeOracle(int64_t b, float r) {
    const double s = std::sin(78.233 * static_cast<double>(r) + 12.9898 * (static_cast<double>(b) + 1.0)) * 43758.5453;
    const double h = s - std::floor(s);
    const int k = static_cast<int>(13.0 * h);
    if (k == 0) return 0;
    if (k == 1) return 7;
    return k - 1;
}

// A Gate record on its own, reset as prepare leaves it, on and without
// smoothing (the gain is the shape's value at once) unless a test sets it.
struct GateRig {
    zq::GateUnit gate;
    zq::BlockSmoothing smoothing;
    zq::GateUnit::Input in;
    GateRig() {
        gate.reset();
        in.on = 1;
    }
    // One sample of the constant x at beat, both channels alike; the left
    // output.
    float at(double beat, float x = 1.0f) {
        in.beat = beat;
        in.pulse = gate.pulseAt(beat);
        float l = x, r = x;
        gate.process(l, r, in, smoothing, nullptr, 0.0f);
        EXPECT_EQ(floatBits(l), floatBits(r));
        return l;
    }
};

// A Filter record on its own at rate: its flanger lines sized, prepared and
// reset as the engine's prepare does, off and without smoothing unless a
// test sets them.
struct FilterRig {
    zq::FilterUnit filter;
    zq::BlockSmoothing smoothing;
    float rate;
    explicit FilterRig(double sampleRate) : rate(static_cast<float>(sampleRate)) {
        const zq::EngineSizes sizes = zq::engineSizes(sampleRate);
        for (std::vector<float>& line : filter.flangerLines) line.assign(static_cast<size_t>(sizes.flangerLine), 0.0f);
        filter.prepare(sizes, rate);
        filter.reset(rate);
    }
    bool on = false;  // the Filter's trigger
    void run(float& l, float& r) { filter.process(l, r, on, smoothing, rate, nullptr, 0.0f); }
};

// A bass-keep lane at 120 Hz as the coefficient update designs it (two
// Butterworth sections per channel and side), with its 4 ms fade step, and
// an independent fourth-order Linkwitz-Riley low-pass to compare with.
constexpr double kLaneRate = 48000.0;
constexpr float kLaneFadeStep = static_cast<float>(1.0 / (0.004 * kLaneRate));
void designLane(zq::BassKeepLane& lane) {
    for (zq::Biquad& s : lane.lowPass) s.designLowPass(120.0, 1.41421356, kLaneRate);
    for (zq::Biquad& s : lane.highPass) s.designHighPass(120.0, 1.41421356, kLaneRate);
    lane.envelopeDecay = static_cast<float>(std::exp(-1.0 / (3.0 * kLaneRate)));
    lane.gainSmoothing = static_cast<float>(1.0 - std::exp(-1.0 / (0.05 * kLaneRate)));
}
struct LowPass120 {
    zq::Biquad a, b;
    LowPass120() {
        a.designLowPass(120.0, 1.41421356, kLaneRate);
        b.designLowPass(120.0, 1.41421356, kLaneRate);
    }
    float operator()(float x) {
        const float m = static_cast<float>(a.process(static_cast<double>(x)));
        return static_cast<float>(b.process(static_cast<double>(m)));
    }
};

class GateFilterTest : public EngineTest {
protected:
    // The Gate driven one sample at a time through the effect's wrapper,
    // outside process.
    void direct(double rate) {
        make(rate);
        instant.gate = 0.0f;  // no smoothing: the gain is the table's value
    }
    float gateAt(double beat, float in = 1.0f) {
        fx->currentBeat = beat;
        float l = in, r = in;
        fx->processGate(l, r, instant);
        return l;
    }
    void setGateShape(float cell) { fx->storeValue(zq::param::gate_shape, cell); }

    zq::BlockSmoothing instant;
};

// ---- the Gate's sound, on its record ----

// A pulse of half a beat, its beats at 32768 Hz and 120 BPM (8192 samples
// a pulse, every position exact in binary): on a constant input the gain
// is the table's gain at each sample's phase, smoothed with the 0.8 ms
// one-pole; well inside each segment it is the table value itself.
TEST(GateRecordTest, EveryShapeFollowsItsTableThroughThePulse) {
    constexpr double kRate = 32768.0;
    constexpr int64_t kPulse = 8192;
    const float c = static_cast<float>(std::exp(-1.0 / (0.0008 * kRate)));
    for (int shape = 0; shape <= 11; ++shape) {
        SCOPED_TRACE(shape);
        GateRig rig;
        rig.smoothing.gate = c;
        rig.in.shape = shape;
        float y = 1.0f;
        double worstSmoothed = 0.0, worstTable = 0.0;
        for (int64_t n = 0; n < 2 * kPulse; ++n) {
            const double beat = 4.0 + static_cast<double>(n) / 16384.0;
            const double q = beat / 0.5;
            const double t = q - std::floor(q);
            const float target = static_cast<float>(tableGain(shape, t));
            y += (target - y) * (1.0f - c);
            if (std::fabs(target - y) < 1e-4f) y = target;
            const double gain = static_cast<double>(rig.at(beat, 0.5f)) / 0.5;
            worstSmoothed = std::max(worstSmoothed, std::fabs(gain - static_cast<double>(y)));
            // Away from the edges at 0, 1/4, 1/2 and 3/4 (at least 15 time
            // constants after each).
            const double u = std::fmod(t, 0.25);
            if (u > 0.05 && u < 0.24) worstTable = std::max(worstTable, std::fabs(gain - tableGain(shape, t)));
        }
        EXPECT_LT(worstSmoothed, 1e-4);
        // The one-pole's lag on the steepest slope (3 per pulse) is 0.01.
        EXPECT_LT(worstTable, 0.012);
    }
}

// "Silence" resolves by who holds the Gate and whether a scene holds a
// shape: held by hand it plays the held shape or "Chop"; not held, a held
// shape means silence, and without one the cell decides between
// "On-Off-On" (exactly 12/13) and "Random" (above 12.0001/13).
TEST(GateRecordTest, SilenceFallsBackByHoldAndCellValue) {
    struct Case {
        const char* what;
        uint8_t held;
        int32_t hold;
        float cell;
        int expected;  // shape; 13: the beat's random shape
    };
    const Case cases[] = {
        {"held, no hold", 1, -1, 12.0f / 13.0f, 9},
        {"held, hold Slow Rise", 1, 3, 12.0f / 13.0f, 3},
        {"held, hold Random", 1, 13, 12.0f / 13.0f, 13},
        {"not held, hold Slow Fade", 0, 4, 12.0f / 13.0f, 12},
        {"not held, no hold, exactly 12/13", 0, -1, 12.0f / 13.0f, 11},
        {"not held, no hold, above 12.0001/13", 0, -1, 12.3f / 13.0f, 13},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        GateRig rig;
        rig.in.randomDraw = 0.625f;
        rig.in.shape = 12;  // "Silence"
        rig.in.shapeCell = k.cell;
        rig.gate.gatePeriodBeats = 0.5;
        rig.gate.gateHoldActive = k.held;
        rig.gate.gateShapeHold = k.hold;
        for (double beat = 2.0; beat < 4.0; beat += 0.5) {
            const int expected = k.expected == 13 ? randomShapeOracle(static_cast<int64_t>(beat), 0.625f) : k.expected;
            for (double t : {0.1, 0.3, 0.6, 0.9}) {
                EXPECT_NEAR(rig.at(beat + 0.5 * t), tableGain(expected, t), 1e-6) << "beat " << beat << " t " << t;
            }
        }
    }
}

// A failed roll lets the whole pulse through: the roll handed in is taken
// on a pulse's first sample only, and the next pulse takes its own.
TEST(GateRecordTest, ABlockedPulsePassesWhole) {
    GateRig rig;
    rig.in.shape = 9;  // Chop: open, then closed
    rig.gate.gatePeriodBeats = 0.25;
    rig.in.blocked = 1;
    EXPECT_EQ(rig.at(1.0 + 0.25 * 0.1), 1.0f);
    rig.in.blocked = 0;  // ignored inside the pulse
    EXPECT_EQ(rig.at(1.0 + 0.25 * 0.6), 1.0f);
    EXPECT_EQ(rig.at(1.0 + 0.25 * 0.9), 1.0f);
    // The next pulse is not blocked; its roll arrives blocked later on.
    EXPECT_EQ(rig.at(1.25 + 0.25 * 0.1), 1.0f);
    rig.in.blocked = 1;
    EXPECT_EQ(rig.at(1.25 + 0.25 * 0.6), 0.0f);
    EXPECT_EQ(rig.at(1.25 + 0.25 * 0.9), 0.0f);
}

// "Random" draws one shape per beat from the beat index and the Gate's
// draw, also for negative beats (floor, not truncation): every pulse of a
// beat plays that shape, and Rise-Fall comes up about twice as often.
TEST(GateRecordTest, RandomShapeIsFixedPerBeat) {
    GateRig rig;
    rig.in.randomDraw = 0.3125f;
    rig.in.shape = 13;  // Random
    rig.gate.gatePeriodBeats = 0.25;
    int seen[12] = {};
    for (int64_t b = -40; b < 40; ++b) {
        const int expected = randomShapeOracle(b, 0.3125f);
        ASSERT_GE(expected, 0);
        ASSERT_LE(expected, 11);
        ++seen[expected];
        for (int pulse = 0; pulse < 4; ++pulse) {
            for (double t : {0.2, 0.7}) {
                const double beat = static_cast<double>(b) + 0.25 * (pulse + t);
                EXPECT_NEAR(rig.at(beat), tableGain(expected, t), 1e-6) << "beat " << b;
                EXPECT_EQ(rig.gate.randomShapeBeat, b);
                EXPECT_EQ(rig.gate.randomShape, expected);
            }
        }
    }
    int shapesSeen = 0;
    for (int n : seen) shapesSeen += n > 0 ? 1 : 0;
    EXPECT_GE(shapesSeen, 9);
    // Over many beats Rise-Fall has two of the thirteen outcomes.
    int riseFall = 0;
    constexpr int kBeats = 13000;
    for (int64_t b = 0; b < kBeats; ++b) riseFall += randomShapeOracle(b, 0.3125f) == 7 ? 1 : 0;
    EXPECT_NEAR(static_cast<double>(riseFall) / kBeats, 2.0 / 13.0, 0.02);
}

// A stopped Gate glides back to 1 over a few 0.8 ms time constants; at 1
// and off it passes the pair bit for bit.
TEST(GateRecordTest, AStoppedGateGlidesBackToUnity) {
    GateRig rig;
    rig.smoothing.gate = static_cast<float>(std::exp(-1.0 / (0.0008 * 44100.0)));
    rig.gate.gateGain = 0.0f;
    rig.in.on = 0;
    const float first = rig.at(0.0);
    EXPECT_GT(first, 0.0f);
    EXPECT_LT(first, 0.05f);
    int n = 1;
    while (rig.gate.gateGain != 1.0f && n < 10000) {
        rig.at(0.0);
        ++n;
    }
    EXPECT_LT(n, static_cast<int>(0.0008 * 44100.0 * 12.0));  // under 10 ms
    EXPECT_EQ(rig.gate.gateGain, 1.0f);
    float l = 0.123456f, r = -0.654321f;
    rig.gate.process(l, r, rig.in, rig.smoothing, nullptr, 0.0f);
    EXPECT_EQ(floatBits(l), floatBits(0.123456f));
    EXPECT_EQ(floatBits(r), floatBits(-0.654321f));
}

// Inside its lane the Gate works above the crossover only and keeps the
// lane in while it plays or its gain is still below 1: closed ("Silence"
// held by a scene) it leaves the input's low band.
TEST(GateRecordTest, InItsLaneTheGateLeavesTheLows) {
    GateRig rig;
    zq::BassKeepLane lane;
    designLane(lane);
    rig.in.shape = 12;  // "Silence" ...
    rig.gate.gateShapeHold = 4;  // ... with a shape held and the Gate not held by hand: silent
    LowPass120 lowL, lowR;
    for (int32_t i = 0; i < 4800; ++i) {
        const float l = static_cast<float>(0.6 * std::sin(2.0 * M_PI * 55.0 * i / kLaneRate) +
                                           0.3 * std::sin(2.0 * M_PI * 900.0 * i / kLaneRate));
        const float r = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 2000.0 * i / kLaneRate));
        float wl = l, wr = r;
        rig.in.beat = i / 24000.0;
        rig.in.pulse = rig.gate.pulseAt(rig.in.beat);
        rig.gate.process(wl, wr, rig.in, rig.smoothing, &lane, kLaneFadeStep);
        ASSERT_NEAR(wl, lowL(l), 1e-6) << i;
        ASSERT_NEAR(wr, lowR(r), 1e-6) << i;
    }
    EXPECT_EQ(lane.fade, 1.0f);

    // Stopped, the gain glides back with the 0.8 ms one-pole: the lane stays
    // in until the gain has reached 0.9999, then fades out over 4 ms.
    rig.in.on = 0;
    rig.smoothing.gate = static_cast<float>(std::exp(-1.0 / (0.0008 * kLaneRate)));
    int32_t gliding = 0;
    float l = 0.0f, r = 0.0f;
    while (rig.gate.gateGain < 0.9999f && gliding < 4800) {
        ASSERT_EQ(lane.fade, 1.0f) << gliding;
        rig.gate.process(l, r, rig.in, rig.smoothing, &lane, kLaneFadeStep);
        ++gliding;
    }
    EXPECT_GT(gliding, 200);  // about 9 time constants of 38 samples
    const int32_t fadeSamples = static_cast<int32_t>(std::ceil(1.0 / kLaneFadeStep));
    for (int32_t i = 0; i < fadeSamples; ++i) rig.gate.process(l, r, rig.in, rig.smoothing, &lane, kLaneFadeStep);
    EXPECT_EQ(lane.fade, 0.0f);
}

// ---- the Gate fed by the effect ----

// Gate Grid 0 (a pulse of half a beat, 8192 samples at 120 BPM and 32768
// Hz, where every beat position is exact in binary) engaged on every step:
// through the process each sample plays "Swell" (gain = phase) at its own
// phase, smoothed with the 0.8 ms one-pole.
TEST_F(GateFilterTest, APatternRunPlaysTheShapeAtEachSamplesPhase) {
    constexpr double kRate = 32768.0;
    constexpr int32_t kBlock = 512;
    constexpr int64_t kPulse = 8192;
    constexpr int kSwell = 1;
    const float c = static_cast<float>(std::exp(-1.0 / (0.0008 * kRate)));
    make(kRate);
    transport.startPpq = 4.0;
    setPlain(zq::param::engage, 1.0f);
    setPlain(zq::param::timing, static_cast<float>(kTriggerPattern));
    setPlain(zq::effectFirstParam[EffectUnit::Gate], 1.0f);
    setPlain(zq::effectFirstParam[EffectUnit::Gate] + 1, 0.0f);  // Gate Grid 0: half a beat
    setPlain(zq::kFirstEveryParam + EffectUnit::Gate, static_cast<float>(kEveryOneBar));
    setPlain(zq::kFirstPlaceParam + EffectUnit::Gate, static_cast<float>(kPlaceWholeBar));
    setPlain(zq::param::chance_gate, 100.0f);
    setPlain(zq::param::gate_shape, static_cast<float>(kSwell));
    fx->resetEngine();  // engage fade, mix and volume at their targets

    const std::vector<float> in(kBlock, 0.5f);
    float y = 1.0f;
    double worstSmoothed = 0.0;
    for (int64_t start = 0; start < 2 * kPulse; start += kBlock) {
        block(kBlock, in.data(), in.data());
        for (int32_t i = 0; i < kBlock; ++i) {
            const int64_t n = start + i;
            const double beat = 4.0 + static_cast<double>(n) / 16384.0;
            const double q = beat / 0.5;
            const float target = static_cast<float>(q - std::floor(q));
            y += (target - y) * (1.0f - c);
            if (std::fabs(target - y) < 1e-4f) y = target;
            const double gain = static_cast<double>(left[static_cast<size_t>(i)]) / 0.5;
            ASSERT_EQ(left[static_cast<size_t>(i)], right[static_cast<size_t>(i)]);
            worstSmoothed = std::max(worstSmoothed, std::fabs(gain - static_cast<double>(y)));
        }
    }
    EXPECT_LT(worstSmoothed, 1e-4);
}

// The Gate takes Gate Shape's option as set (every shape plays its own
// table), its cell (both 12/13 and 12.3/13 read "Silence"; only the second
// falls back to "Random") and the trigger's draw for "Random".
TEST_F(GateFilterTest, TheGateTakesGateShapesOptionCellAndTheDraw) {
    direct(8000.0);
    fx->unitTriggers[EffectUnit::Gate].on = 1;
    fx->unitTriggers[EffectUnit::Gate].randomDraw = 0.625f;
    fx->gate.gatePeriodBeats = 0.5;
    fx->gate.gateHoldActive = 0;
    fx->gate.gateShapeHold = -1;
    struct Case {
        bool cell;     // value is the normalized cell, else the option set as a plain value
        float value;
        int option;    // what Gate Shape then reads
        int expected;  // the shape played; 13: the beat's random shape
    };
    std::vector<Case> cases;
    for (int shape = 0; shape <= 11; ++shape) cases.push_back({false, static_cast<float>(shape), shape, shape});
    cases.push_back({false, 13.0f, 13, 13});  // "Random"
    cases.push_back({true, 12.0f / 13.0f, 12, 11});
    cases.push_back({true, 12.3f / 13.0f, 12, 13});
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << (k.cell ? "cell " : "option ") << k.value);
        if (k.cell) {
            setGateShape(k.value);
        } else {
            setPlain(zq::param::gate_shape, k.value);
        }
        ASSERT_EQ(fx->paramInt(zq::param::gate_shape), k.option);
        for (double beat = 2.0; beat < 4.0; beat += 0.5) {
            const int expected = k.expected == 13 ? randomShapeOracle(static_cast<int64_t>(beat), 0.625f) : k.expected;
            for (double t : {0.1, 0.3, 0.6, 0.9}) {
                EXPECT_NEAR(gateAt(beat + 0.5 * t), tableGain(expected, t), 1e-6) << "beat " << beat << " t " << t;
            }
        }
    }
}

// Gate Chance 50 %: each pulse rolls once, on its first sample, from the
// (Chance, Gate) slot at the step's position; a failed roll lets the whole
// pulse through. 99.9 % and 100 % never touch the generator; 0 % passes
// every pulse.
TEST_F(GateFilterTest, GateChanceRollsOncePerPulse) {
    constexpr uint32_t kSeed = 0x2468ACE1u;
    constexpr int64_t kStep = 37;
    for (float chance : {50.0f, 100.0f, 99.9f, 0.0f}) {
        SCOPED_TRACE(chance);
        direct(8000.0);
        fx->rngSeed.store(kSeed);
        fx->stepPosition = kStep;
        fx->positionStepsPerBeat = 4;
        fx->unitTriggers[EffectUnit::Gate].on = 1;
        fx->gate.gatePeriodBeats = 1.0 / 16.0;  // four pulses in the step
        setPlain(zq::param::chance_gate, chance);
        setPlain(zq::param::gate_shape, 9.0f);  // Chop: open, then closed
        const uint32_t stateBefore = fx->rngState;

        int blockedCount = 0;
        const int pulses = 24;
        for (int k = 0; k < pulses; ++k) {
            const double start = 10.0 + k / 16.0;
            bool blocked = false;
            if (chance == 50.0f) {
                uint32_t s = zq::reseedState(kSeed, zq::RandomEventKind::Chance, EffectUnit::Gate, kStep, 4, k);
                blocked = !(zq::nextRandom(s) < 0.5f);
            } else if (chance == 0.0f) {
                blocked = true;
            }
            blockedCount += blocked ? 1 : 0;
            // Several samples per pulse: the late (closed) half shows the roll.
            EXPECT_EQ(gateAt(start + 0.1 / 16.0), 1.0f);
            EXPECT_EQ(gateAt(start + 0.6 / 16.0), blocked ? 1.0f : 0.0f) << "pulse " << k;
            EXPECT_EQ(gateAt(start + 0.9 / 16.0), blocked ? 1.0f : 0.0f) << "pulse " << k;
        }
        const zq::ReseedSlot& slot = fx->reseedSlots[static_cast<int>(zq::RandomEventKind::Chance)][EffectUnit::Gate];
        if (chance >= 99.9f) {
            EXPECT_EQ(fx->rngState, stateBefore);
            EXPECT_EQ(slot.count, 0);
            EXPECT_EQ(blockedCount, 0);
        } else {
            EXPECT_EQ(slot.count, pulses);  // one draw per pulse, not per sample
            if (chance == 50.0f) {
                EXPECT_GT(blockedCount, 3);
                EXPECT_LT(blockedCount, pulses - 3);
            } else {
                EXPECT_EQ(blockedCount, pulses);
            }
        }
    }
}

// A pulse already running when the Gate comes on is rolled then; a Gate
// switched off and on inside the same pulse does not roll again.
TEST_F(GateFilterTest, APulseBegunWhileOffIsRolledWhenTheGateComesOn) {
    direct(8000.0);
    fx->rngSeed.store(7u);
    fx->stepPosition = 3;
    fx->positionStepsPerBeat = 4;
    fx->gate.gatePeriodBeats = 0.5;
    setPlain(zq::param::chance_gate, 50.0f);
    const zq::ReseedSlot& slot = fx->reseedSlots[static_cast<int>(zq::RandomEventKind::Chance)][EffectUnit::Gate];
    gateAt(1.1);
    EXPECT_EQ(slot.count, 0);
    fx->unitTriggers[EffectUnit::Gate].on = 1;
    gateAt(1.2);
    EXPECT_EQ(slot.count, 1);
    EXPECT_EQ(fx->gate.gateCell, 2);
    fx->unitTriggers[EffectUnit::Gate].on = 0;
    gateAt(1.3);
    fx->unitTriggers[EffectUnit::Gate].on = 1;
    gateAt(1.4);
    EXPECT_EQ(slot.count, 1);
}

// ---- the Filter fed by the effect ----

// Through the process at 48 kHz: Filter on by its pattern, "LP", Flt
// Cutoff 100 % "Steady" sweeps the cutoff down to 200 Hz (10 ms
// smoothing); a 2 kHz sine then comes out at the prototype's gain there.
TEST_F(GateFilterTest, APatternRunLowPassesAtTheSweptCutoff) {
    constexpr double kRate = 48000.0;
    constexpr int32_t kBlock = 480;
    make(kRate);
    transport.startPpq = 4.0;
    const int32_t first = zq::effectFirstParam[EffectUnit::Filter];
    setPlain(zq::param::engage, 1.0f);
    setPlain(zq::param::timing, static_cast<float>(kTriggerPattern));
    setPlain(first, 1.0f);
    setPlain(first + 1, 100.0f);  // Flt Cutoff
    setPlain(first + 2, 0.0f);    // Flt Sweep "Steady"
    setPlain(zq::param::flt_type, 0.0f);
    setPlain(zq::param::chance_flt, 100.0f);
    setPlain(zq::kFirstEveryParam + EffectUnit::Filter, static_cast<float>(kEveryOneBar));
    setPlain(zq::kFirstPlaceParam + EffectUnit::Filter, static_cast<float>(kPlaceWholeBar));
    fx->resetEngine();

    const double w = 2.0 * M_PI * 2000.0 / kRate;
    std::vector<float> in(kBlock);
    double si = 0.0, co = 0.0;
    int64_t n = 0;
    const int64_t settle = 24000, measure = 4800;
    while (n < settle + measure) {
        for (int32_t i = 0; i < kBlock; ++i) in[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(w * (n + i)));
        block(kBlock, in.data(), in.data());
        for (int32_t i = 0; i < kBlock; ++i, ++n) {
            if (n < settle) continue;
            si += left[static_cast<size_t>(i)] * std::sin(w * n);
            co += left[static_cast<size_t>(i)] * std::cos(w * n);
        }
    }
    EXPECT_EQ(fx->filter.filterAmount, 1.0f);
    EXPECT_NEAR(fx->filter.cutoffHz, 200.0f, 0.5f);
    const double measured = 2.0 / measure * std::hypot(si, co) / 0.5;
    const double W = std::tan(M_PI * 2000.0 / kRate) / std::tan(M_PI * 200.0 / kRate);
    const double expected = 1.0 / std::hypot(1.0 - W * W, 1.208 * W);
    EXPECT_NEAR(measured, expected, 0.01 * expected);
}

// ---- the Filter's sound, on its record ----

// The state-variable filter is the bilinear image of the analogue
// second-order section 1 / (s^2 + k s + 1) (low-pass) and s^2 / (...)
// (high-pass) with k = 1.208 and a prewarped cutoff, so its steady-state
// gain at f is the analogue one at W = tan(pi f / fs) / tan(pi fc / fs).
TEST(FilterRecordTest, StateVariableResponseMatchesTheAnaloguePrototype) {
    constexpr double kRate = 48000.0;
    struct Case {
        int32_t type;  // Filter Type: 0 "LP", 1 "HP"
        float cutoff;
        double freq;  // whole samples per cycle at 48 kHz
    };
    const Case cases[] = {
        {0, 1000.0f, 250.0}, {0, 1000.0f, 1000.0}, {0, 1000.0f, 4000.0}, {0, 8000.0f, 12000.0},
        {1, 1000.0f, 250.0}, {1, 1000.0f, 1000.0}, {1, 1000.0f, 4000.0}, {1, 200.0f, 50.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << k.type << " fc " << k.cutoff << " f " << k.freq);
        FilterRig rig(kRate);
        rig.on = true;
        rig.filter.filterType = k.type;
        rig.filter.cutoffHz = rig.filter.cutoffTarget = k.cutoff;
        rig.filter.coefficientCounter = 0;
        const double w = 2.0 * M_PI * k.freq / kRate;
        const int settle = 24000, measure = 9600;  // measure: whole cycles of each frequency
        double si = 0.0, co = 0.0;
        for (int n = 0; n < settle + measure; ++n) {
            float l = static_cast<float>(0.5 * std::sin(w * n)), r = l;
            rig.run(l, r);
            ASSERT_EQ(l, r);
            if (n >= settle) {
                si += l * std::sin(w * n);
                co += l * std::cos(w * n);
            }
        }
        const double measured = 2.0 / measure * std::hypot(si, co) / 0.5;
        const double W = std::tan(M_PI * k.freq / kRate) / std::tan(M_PI * k.cutoff / kRate);
        const double den = std::hypot(1.0 - W * W, 1.208 * W);
        const double expected = k.type == zq::option::filterHighPass ? W * W / den : 1.0 / den;
        EXPECT_NEAR(measured, expected, 0.005 * expected + 1e-5);
    }
}

// The coefficients take the cutoff limited to 20 Hz .. 18 kHz and to
// 0.49 fs; recomputed on the first filter sample and then every 16th.
TEST(FilterRecordTest, CutoffIsLimitedForTheCoefficients) {
    struct Case {
        double rate;
        float cutoff;
        float used;
    };
    const Case cases[] = {{44100.0, 5.0f, 20.0f}, {44100.0, 30000.0f, 18000.0f}, {8000.0, 18000.0f, 3920.0f},
                          {44100.0, 1234.5f, 1234.5f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cutoff);
        FilterRig rig(k.rate);
        rig.filter.cutoffHz = k.cutoff;
        rig.filter.updateCoefficients();
        for (const zq::FilterChannel& ch : rig.filter.filterChannels) {
            const double g = std::tan(M_PI * static_cast<double>(k.used) / k.rate);
            EXPECT_NEAR(ch.g, g, 1e-5 * g);
            EXPECT_FLOAT_EQ(ch.k, 1.208f);
            EXPECT_NEAR(ch.a1, 1.0 / (1.0 + g * (g + 1.208)), 1e-5);
        }
    }

    FilterRig rig(44100.0);
    rig.on = true;
    rig.filter.filterType = 0;  // "LP"
    rig.filter.cutoffHz = rig.filter.cutoffTarget = 1000.0f;
    rig.filter.coefficientCounter = 0;
    float l = 0.0f, r = 0.0f;
    rig.run(l, r);
    const float first = rig.filter.filterChannels[0].g;
    EXPECT_NEAR(first, std::tan(M_PI * 1000.0 / 44100.0), 1e-6);
    rig.filter.cutoffTarget = 2000.0f;  // taken at once (no smoothing here)
    for (int n = 1; n < 16; ++n) {
        rig.run(l, r);
        EXPECT_EQ(rig.filter.filterChannels[0].g, first);
    }
    rig.run(l, r);
    EXPECT_NEAR(rig.filter.filterChannels[0].g, std::tan(M_PI * 2000.0 / 44100.0), 1e-6);
}

// A silent Filter passes the sample bit for bit and rests its states;
// "Flange" clears the filter integrators at once.
TEST(FilterRecordTest, SilentOrFlangingFilterRestsItsIntegrators) {
    FilterRig rig(44100.0);
    rig.filter.filterChannels[0].ic1eq = 0.3f;
    rig.filter.filterChannels[1].ic2eq = -0.2f;
    rig.filter.flangerGuard = 0.5f;
    float l = 0.123456f, r = -0.654321f;
    rig.run(l, r);
    EXPECT_EQ(floatBits(l), floatBits(0.123456f));
    EXPECT_EQ(floatBits(r), floatBits(-0.654321f));
    EXPECT_EQ(rig.filter.filterChannels[0].ic1eq, 0.0f);
    EXPECT_EQ(rig.filter.filterChannels[1].ic2eq, 0.0f);
    EXPECT_EQ(rig.filter.flangerGuard, 1.0f);

    rig.on = true;
    rig.filter.filterType = 0;  // "LP"
    rig.filter.cutoffHz = rig.filter.cutoffTarget = 500.0f;
    for (int n = 0; n < 200; ++n) {
        l = r = 0.5f;
        rig.run(l, r);
    }
    EXPECT_NE(rig.filter.filterChannels[0].ic2eq, 0.0f);
    rig.filter.filterType = zq::option::filterFlange;
    l = r = 0.5f;
    rig.run(l, r);
    for (const zq::FilterChannel& ch : rig.filter.filterChannels) {
        EXPECT_EQ(ch.ic1eq, 0.0f);
        EXPECT_EQ(ch.ic2eq, 0.0f);
    }
}

// The flanger's tap lies fs x 0.0003 x 20^depth samples behind the write
// slot (0.3 ms .. 6 ms), read through the line's mask at every rate: with a
// ramp in the line, the tap's value tells the delay.
TEST(FilterRecordTest, FlangerDelaySpansPointThreeToSixMilliseconds) {
    for (double rate : {44100.0, 192000.0}) {
        for (float depth : {0.0f, 0.5f, 1.0f}) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, depth " << depth);
            FilterRig rig(rate);
            const int32_t length = static_cast<int32_t>(rig.filter.flangerLines[0].size());
            ASSERT_EQ(length, rig.filter.flangerMask + 1);
            ASSERT_EQ(length & (length - 1), 0);
            const double expected = rate * 0.0003 * std::pow(20.0, static_cast<double>(depth));
            ASSERT_LT(expected + 2.0, static_cast<double>(length));
            for (int32_t j = 0; j < length; ++j) rig.filter.flangerLines[0][static_cast<size_t>(j)] = static_cast<float>(j);
            rig.filter.flangerWrite = rig.filter.flangerMask;
            rig.filter.flangerDepth = rig.filter.flangerDepthTarget = depth;
            rig.on = true;
            rig.filter.filterType = zq::option::filterFlange;
            float l = 0.0f, r = 0.0f;
            rig.run(l, r);
            const double tap = 2.0 * static_cast<double>(rig.filter.flangerDamp[0]);  // damping 0.5 from rest
            EXPECT_NEAR(static_cast<double>(rig.filter.flangerMask) - tap, expected, 0.01);
            EXPECT_EQ(rig.filter.flangerWrite, 0);  // wrapped with the mask
        }
    }
}

// Loud square waves and a sine on a comb peak, with the depth swept over
// its whole range: feedback stays finite, every written sample stays under
// 1 / 0.3, and once the guard has settled the output peaks at most 1.096
// times the input's.
TEST(FilterRecordTest, FlangerFeedbackStaysFiniteAndGuarded) {
    for (double rate : {44100.0, 192000.0}) {
        SCOPED_TRACE(rate);
        FilterRig rig(rate);
        zq::BlockSmoothing& s = rig.smoothing;
        s.fast = static_cast<float>(std::exp(-1.0 / (0.005 * rate)));
        s.flanger = static_cast<float>(std::exp(-1.0 / (0.010 * rate)));
        rig.on = true;
        rig.filter.filterType = zq::option::filterFlange;
        rig.filter.flangerFeedback = 0.5f;
        rig.filter.flangerBlend = 1.0f;
        const int total = static_cast<int>(rate);  // one second
        float peakAfterSettling = 0.0f, worstLine = 0.0f;
        for (int n = 0; n < total; ++n) {
            if (n % 16 == 0) {
                const double phase = std::fmod(static_cast<double>(n) / (0.25 * rate), 1.0);
                rig.filter.flangerDepthTarget = static_cast<float>(1.0 - std::fabs(2.0 * phase - 1.0));
            }
            const bool high = (n / static_cast<int>(rate / 3000.0)) % 2 == 0;
            float l = high ? 1.0f : -1.0f;
            float r = static_cast<float>(std::sin(2.0 * M_PI * 2500.0 * n / rate));
            rig.run(l, r);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << n;
            if (n > total / 20) peakAfterSettling = std::max({peakAfterSettling, std::fabs(l), std::fabs(r)});
        }
        for (const std::vector<float>& line : rig.filter.flangerLines)
            for (float v : line) worstLine = std::max(worstLine, std::fabs(v));
        EXPECT_LT(worstLine, 1.0f / 0.3f);
        EXPECT_LE(peakAfterSettling, 1.096f * 1.05f);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_TRUE(std::isfinite(rig.filter.flangerLow[ch]));
            EXPECT_TRUE(std::isfinite(rig.filter.flangerDamp[ch]));
            EXPECT_TRUE(std::isfinite(rig.filter.flangerEnvelope[ch]));
        }
    }
}

// The Filter engaged as a full flanger: feedback 0.5, all wet.
FilterRig flangerRig(double rate) {
    FilterRig rig(rate);
    rig.on = true;
    rig.filter.filterAmount = 1.0f;
    rig.filter.filterType = zq::option::filterFlange;
    rig.filter.flangerFeedback = 0.5f;
    rig.filter.flangerBlend = 1.0f;
    return rig;
}

// With the depth held at 6 ms and a quiet sine on the third comb peak
// (500 Hz: above the low split, where the feedback adds up in phase) the
// flanger alone would peak about 1.3 times its input; the guard settles it
// at 1.096 times the input peak.
TEST(FilterRecordTest, FlangerGuardHoldsACombPeakAtItsHeadroom) {
    constexpr double kRate = 44100.0;
    FilterRig rig = flangerRig(kRate);
    rig.filter.flangerDepth = rig.filter.flangerDepthTarget = 1.0f;
    const double delay = kRate * 0.006;
    const double f = 3.0 * kRate / delay;
    constexpr float kAmplitude = 0.1f;
    float peak = 0.0f;
    for (int n = 0; n < 44100; ++n) {
        float l = static_cast<float>(kAmplitude * std::sin(2.0 * M_PI * f * n / kRate)), r = l;
        rig.run(l, r);
        if (n > 22050) peak = std::max(peak, std::fabs(l));
    }
    EXPECT_LT(rig.filter.flangerGuard, 0.95f);
    EXPECT_LE(peak, kAmplitude * 1.096f * 1.005f);
    EXPECT_GT(peak, kAmplitude * 1.096f * 0.95f);
}

// How fast the guard moves, heard against the same flanger with its guard
// idle (1 throughout, as its input follower is far above the output's).
// The followers are set as a loud passage leaves them and a quiet 1 kHz
// sine, under both, plays on; the followers decay alike, so the guard's
// target stays put and sample n of the output is the idle one times
// target + (start - target) x (1 - rate)^(n + 1). Pulled down: the output
// follower at ten times the input's gives a target of 1.096 / 10, reached
// at 8 % of the distance per sample and then held. Let up: with the
// target back at 1 the guard recovers at 0.05 % per sample. Each sample
// within 0.01 % of that (and 1e-8 for the rounding near zero crossings);
// a rate ten times off is out by far more from the second sample on.
TEST(FilterRecordTest, FlangerGuardPullsDownFastAndLetsUpSlowly) {
    constexpr double kRate = 44100.0;
    struct Case {
        const char* what;
        float inputPeak, outputPeak;  // the followers when the sine begins
        float start;                  // the guard then
        double target, rate;          // where it goes, the share of the way per sample
        int samples;
    };
    const Case cases[] = {
        {"pulled down to 1.096 times the input's peak", 0.1f, 1.0f, 1.0f, 0.1096, 0.08, 300},
        {"let up again", 1.0f, 0.0f, 0.5f, 1.0, 0.0005, 3000},
    };
    auto flanger = [&](float inputPeak, float outputPeak, float guard) {
        FilterRig rig = flangerRig(kRate);
        rig.filter.flangerEnvelope[0] = inputPeak;
        rig.filter.flangerEnvelope[1] = outputPeak;
        rig.filter.flangerGuard = guard;
        return rig;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilterRig guarded = flanger(c.inputPeak, c.outputPeak, c.start);
        FilterRig idle = flanger(1.0f, 0.0f, 1.0f);
        double loudest = 0.0;
        bool off = false;  // one report per row: the first sample off
        for (int n = 0; n < c.samples; ++n) {
            const float x = static_cast<float>(0.01 * std::sin(2.0 * M_PI * 1000.0 * n / kRate));
            float l = x, r = x, il = x, ir = x;
            guarded.run(l, r);
            idle.run(il, ir);
            ASSERT_EQ(idle.filter.flangerGuard, 1.0f) << n;
            loudest = std::max(loudest, static_cast<double>(std::fabs(il)));
            const double gain =
                c.target + (static_cast<double>(c.start) - c.target) * std::pow(1.0 - c.rate, n + 1);
            const double expected = gain * static_cast<double>(il);
            if (!off && (std::fabs(l - expected) > 1e-4 * std::fabs(expected) + 1e-8 || r != l)) {
                ADD_FAILURE() << "sample " << n << ": " << l << " for " << expected << " (gain " << gain << ")";
                off = true;
            }
        }
        EXPECT_GT(loudest, 0.005);  // the idle flanger sounds: the comparison means something
    }
}

// Inside its lane a Filter at rest passes the pair bit for bit with the
// lane faded out; playing, and while its amount falls after a stop, it
// keeps the lane in.
TEST(FilterRecordTest, InItsLaneTheFilterKeepsTheLaneWhilePlaying) {
    FilterRig rig(kLaneRate);
    zq::BassKeepLane lane;
    designLane(lane);
    rig.smoothing.fast = static_cast<float>(std::exp(-1.0 / (0.005 * kLaneRate)));
    rig.filter.filterType = 0;  // "LP"
    rig.filter.cutoffHz = rig.filter.cutoffTarget = 500.0f;
    auto sample = [&](int32_t i) {
        const float l = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 700.0 * i / kLaneRate));
        float wl = l, wr = -l;
        rig.filter.process(wl, wr, rig.on, rig.smoothing, rig.rate, &lane, kLaneFadeStep);
        return std::pair<float, float>{l, wl};
    };
    for (int32_t i = 0; i < 480; ++i) {
        const auto [in, out] = sample(i);
        ASSERT_EQ(floatBits(out), floatBits(in)) << i;
    }
    EXPECT_EQ(lane.fade, 0.0f);
    rig.on = true;
    for (int32_t i = 480; i < 4800; ++i) sample(i);
    EXPECT_EQ(lane.fade, 1.0f);
    EXPECT_GT(rig.filter.filterAmount, 0.99f);
    // Stopped, the amount falls with its 5 ms one-pole: the lane stays in
    // until it is below 1e-4 (about 46 ms), then fades out over 4 ms.
    rig.on = false;
    int32_t i = 4800;
    for (; rig.filter.filterAmount > 1e-4f && i < 9600; ++i) {
        ASSERT_EQ(lane.fade, 1.0f) << i;
        sample(i);
    }
    EXPECT_GT(i - 4800, 2000);
    const int32_t fadeSamples = static_cast<int32_t>(std::ceil(1.0 / kLaneFadeStep));
    for (const int32_t end = i + fadeSamples; i < end; ++i) sample(i);
    EXPECT_EQ(lane.fade, 0.0f);
}

// A non-finite value planted in any state, or one made by overflowing
// (finite) input, is gone after the next sample: the states that feed back
// are flushed, and normal input gives normal output again.
TEST(FilterRecordTest, NoNonFiniteValueSettlesInAState) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int32_t type : {0, zq::option::filterHighPass, zq::option::filterFlange}) {
        SCOPED_TRACE(type);
        FilterRig rig(44100.0);
        rig.on = true;
        rig.filter.filterType = type;
        rig.filter.flangerFeedback = 0.5f;
        rig.filter.flangerBlend = 1.0f;
        rig.filter.cutoffHz = rig.filter.cutoffTarget = 3000.0f;
        rig.filter.filterChannels[0].ic1eq = nan;
        rig.filter.filterChannels[1].ic2eq = inf;
        rig.filter.flangerLow[0] = inf;
        rig.filter.flangerDamp[1] = nan;
        rig.filter.flangerEnvelope[1] = inf;
        float l = 0.1f, r = 0.1f;
        rig.run(l, r);
        // Overflowing finite input, then ordinary input.
        for (int n = 0; n < 64; ++n) {
            l = (n % 2 == 0) ? 3.4e38f : -3.4e38f;
            r = -l;
            rig.run(l, r);
        }
        float worst = 0.0f;
        for (int n = 0; n < 4410; ++n) {
            l = r = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * n / 44100.0));
            rig.run(l, r);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << n;
            if (n >= 2205) worst = std::max(worst, std::fabs(l));
        }
        EXPECT_LT(worst, 2.0f);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_TRUE(std::isfinite(rig.filter.filterChannels[ch].ic1eq));
            EXPECT_TRUE(std::isfinite(rig.filter.filterChannels[ch].ic2eq));
            if (type != zq::option::filterFlange) continue;  // the flanger's states move only while it runs
            EXPECT_TRUE(std::isfinite(rig.filter.flangerLow[ch]));
            EXPECT_TRUE(std::isfinite(rig.filter.flangerDamp[ch]));
            EXPECT_TRUE(std::isfinite(rig.filter.flangerEnvelope[ch]));
        }
        EXPECT_TRUE(std::isfinite(rig.filter.flangerGuard));
        for (const std::vector<float>& line : rig.filter.flangerLines)
            for (float v : line) ASSERT_TRUE(std::isfinite(v));
    }
}

}  // namespace gate_filter_test
}  // namespace zqtest
