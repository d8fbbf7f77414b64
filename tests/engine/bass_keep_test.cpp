// Bass keep: which lanes the crossover switches on and when they are
// redesigned; an idle lane is the input bit for bit; two octaves either side
// of the crossover the lows stay dry and the highs carry the unit; the
// high-pass fades in on switching on and the lane is gone at once on
// switching off; the level guard; and no bad sample latches in a lane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "tests/engine/engine_fixture.h"

namespace zqtest {
namespace bass_keep_test {

using zq::EffectUnit;

constexpr double kLaneRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kBypassOff = 0;
constexpr int32_t kBypass120 = zq::option::bassBypass120;
// The lanes' 4 ms fade step at kLaneRate, as prepare sets it.
constexpr float kFadeStep = 1.0f / (0.004f * static_cast<float>(kLaneRate));

class BassKeepTest : public EngineTest {
protected:
    void SetUp() override { make(kLaneRate); }

    void setCrossover(int32_t option) { setPlain(zq::param::bassbypass, static_cast<float>(option)); }
    void setKeep(int32_t unit, bool on) { setPlain(zq::bassKeepParams[unit], on ? 1.0f : 0.0f); }
    void allKeepsOn() {
        for (int32_t u = 0; u < zq::kNumUnits; ++u)
            if (zq::bassKeepParams[u] >= 0) setKeep(u, true);
        setPlain(118, 1.0f);  // Bass Loop: no lane reads it
    }
    // A designed, freshly switched-on lane of unit u at the 120 Hz crossover.
    zq::BassKeepLane& freshLane(int32_t u) {
        setCrossover(kBypass120);
        setKeep(u, false);
        fx->updateDspFromParams();
        setKeep(u, true);
        fx->updateDspFromParams();
        return fx->bassKeepLanes[u];
    }
};

// An independent fourth-order Linkwitz-Riley half: two Butterworth sections
// handing over in single precision.
struct Crossover {
    zq::Biquad a, b;
    Crossover(double fc, bool low, double rate = kLaneRate) {
        if (low) {
            a.designLowPass(fc, 1.41421356, rate);
            b.designLowPass(fc, 1.41421356, rate);
        } else {
            a.designHighPass(fc, 1.41421356, rate);
            b.designHighPass(fc, 1.41421356, rate);
        }
    }
    float operator()(float x) {
        const float m = static_cast<float>(a.process(static_cast<double>(x)));
        return static_cast<float>(b.process(static_cast<double>(m)));
    }
};

// Runs a sine of frequency f (left; right a quarter cycle on) through the
// lane with the unit in between; returns the output RMS over the last half
// second relative to the input RMS there, per channel averaged.
double rmsRatio(zq::BassKeepLane& lane, double f, const std::function<void(float&, float&)>& unit) {
    const int32_t total = static_cast<int32_t>(kLaneRate);  // 1 s
    const int32_t from = total / 2;
    double in = 0.0, out = 0.0;
    for (int32_t i = 0; i < total; ++i) {
        const double w = 2.0 * kPi * f * i / kLaneRate;
        float l = static_cast<float>(0.5 * std::sin(w));
        float r = static_cast<float>(0.5 * std::cos(w));
        const float dl = l, dr = r;
        lane.split(l, r);
        unit(l, r);
        lane.merge(l, r, true, static_cast<float>(1.0 / (0.004 * kLaneRate)));
        if (i >= from) {
            in += dl * dl + dr * dr;
            out += static_cast<double>(l) * l + static_cast<double>(r) * r;
        }
    }
    return std::sqrt(out / in);
}

// ---- design and activation ----

// The gain at frequency f of two sections in series, from their
// coefficients alone.
double cascadeGainAt(const zq::Biquad& first, const zq::Biquad& second, double f, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / rate);
    auto gain = [&](const zq::Biquad& s) {
        return std::abs((s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1));
    };
    return gain(first) * gain(second);
}

TEST_F(BassKeepTest, TheCrossoverSwitchesTheLanesOfTheUnitsThatHaveOne) {
    struct Case {
        const char* what;
        int32_t option;
        bool allOn;
        uint8_t expected[zq::kNumUnits];  // Stutter, Reverse, Gate, Filter, Space, Cut-Up, Loop, Stretch
        float crossoverHz;                // where the lanes split; 0 for none
        float flangerHz;
    };
    const Case cases[] = {
        {"defaults at 120 Hz", kBypass120, false, {0, 1, 0, 0, 0, 0, 0, 1}, 120.0f, 120.0f},
        {"every switch on, 250 Hz", 7, true, {1, 1, 1, 1, 0, 1, 0, 1}, 250.0f, 250.0f},
        {"every switch on, Off", kBypassOff, true, {0, 0, 0, 0, 0, 0, 0, 0}, 0.0f, 150.0f},
        {"every switch on, 60 Hz", 1, true, {1, 1, 1, 1, 0, 1, 0, 1}, 60.0f, 60.0f},
        {"every switch on, 80 Hz", 2, true, {1, 1, 1, 1, 0, 1, 0, 1}, 80.0f, 80.0f},
        {"every switch on, 100 Hz", 3, true, {1, 1, 1, 1, 0, 1, 0, 1}, 100.0f, 100.0f},
        {"every switch on, 150 Hz", 5, true, {1, 1, 1, 1, 0, 1, 0, 1}, 150.0f, 150.0f},
        {"every switch on, 200 Hz", 6, true, {1, 1, 1, 1, 0, 1, 0, 1}, 200.0f, 200.0f},
    };
    // The rows with every switch on step through the crossovers on one
    // effect (each a new crossover, so each redesigns); preparing an effect
    // at this rate is what costs.
    bool everySwitchOn = false;
    for (const Case& c : cases) {
        if (!c.allOn || !everySwitchOn) {
            make(kLaneRate);
            if (c.allOn) allKeepsOn();
            everySwitchOn = c.allOn;
        }
        setCrossover(c.option);
        fx->updateDspFromParams();
        for (int32_t u = 0; u < zq::kNumUnits; ++u) EXPECT_EQ(fx->bassKeepActive[u], c.expected[u]) << c.what << " unit " << u;
        EXPECT_NEAR(fx->filter.flangerLowCoefficient, 1.0 - std::exp(-2.0 * kPi * c.flangerHz / kLaneRate), 2e-7) << c.what;
        EXPECT_EQ(fx->bassKeepCrossover, c.crossoverHz) << c.what;
        if (c.crossoverHz == 0.0f) continue;
        // Each half of a fourth-order Linkwitz-Riley split is 6 dB down at
        // its crossover (two Butterworth sections, each 3 dB down there).
        for (const zq::BassKeepLane& lane : fx->bassKeepLanes) {
            for (int32_t ch = 0; ch < 2; ++ch) {
                EXPECT_NEAR(cascadeGainAt(lane.lowPass[2 * ch], lane.lowPass[2 * ch + 1], c.crossoverHz, kLaneRate), 0.5, 1e-6)
                    << c.what;
                EXPECT_NEAR(cascadeGainAt(lane.highPass[2 * ch], lane.highPass[2 * ch + 1], c.crossoverHz, kLaneRate), 0.5, 1e-6)
                    << c.what;
            }
        }
    }
}

TEST_F(BassKeepTest, OnlyANewCrossoverRedesignsAndThenEveryLane) {
    setCrossover(kBypass120);
    fx->updateDspFromParams();
    zq::Biquad low, high;
    low.designLowPass(120.0, 1.41421356, kLaneRate);
    high.designHighPass(120.0, 1.41421356, kLaneRate);
    for (const zq::BassKeepLane& lane : fx->bassKeepLanes) {
        for (const zq::Biquad& s : lane.lowPass) EXPECT_EQ(s.b0, low.b0);
        for (const zq::Biquad& s : lane.highPass) EXPECT_EQ(s.a2, high.a2);
        EXPECT_EQ(lane.envelopeDecay, static_cast<float>(std::exp(-1.0 / (3.0 * kLaneRate))));
        EXPECT_EQ(lane.gainSmoothing, static_cast<float>(1.0 - std::exp(-1.0 / (0.05 * kLaneRate))));
    }
    EXPECT_EQ(fx->bassKeepCrossover, 120.0f);

    // The same crossover again touches nothing (a marked coefficient stays).
    fx->bassKeepLanes[EffectUnit::Space].lowPass[3].b0 = 0.25;
    fx->updateDspFromParams();
    EXPECT_EQ(fx->bassKeepLanes[EffectUnit::Space].lowPass[3].b0, 0.25);

    // "Off" leaves the designs as they are; a new crossover redesigns all
    // eight lanes, Space and Loop included.
    setCrossover(kBypassOff);
    fx->updateDspFromParams();
    EXPECT_EQ(fx->bassKeepLanes[EffectUnit::Space].lowPass[3].b0, 0.25);
    setCrossover(6);  // 200 Hz
    fx->updateDspFromParams();
    low.designLowPass(200.0, 1.41421356, kLaneRate);
    for (const zq::BassKeepLane& lane : fx->bassKeepLanes)
        for (const zq::Biquad& s : lane.lowPass) EXPECT_EQ(s.b0, low.b0);
}

TEST_F(BassKeepTest, ALaneStartsFromRestWhenSwitchedOnAndKeepsItsStateWhenSwitchedOff) {
    setCrossover(kBypass120);
    fx->updateDspFromParams();
    ASSERT_EQ(fx->bassKeepActive[EffectUnit::Stutter], 0);
    auto dirty = [](zq::BassKeepLane& lane) {
        for (zq::Biquad& s : lane.lowPass) s.z1 = 0.5;
        for (zq::Biquad& s : lane.highPass) s.z2 = -0.5;
        lane.fade = 0.7f;
        lane.inEnvelope = 0.3f;
        lane.outEnvelope = 0.4f;
        lane.gain = 0.6f;
    };
    zq::BassKeepLane& lane = fx->bassKeepLanes[EffectUnit::Stutter];
    dirty(lane);
    setKeep(EffectUnit::Stutter, true);
    fx->updateDspFromParams();
    EXPECT_EQ(fx->bassKeepActive[EffectUnit::Stutter], 1);
    for (const zq::Biquad& s : lane.lowPass) EXPECT_EQ(s.z1, 0.0);
    for (const zq::Biquad& s : lane.highPass) EXPECT_EQ(s.z2, 0.0);
    EXPECT_EQ(lane.fade, 0.0f);
    EXPECT_EQ(lane.inEnvelope, 0.0f);
    EXPECT_EQ(lane.outEnvelope, 0.0f);
    EXPECT_EQ(lane.gain, 1.0f);

    // Still on: the next update clears nothing.
    dirty(lane);
    fx->updateDspFromParams();
    EXPECT_EQ(lane.fade, 0.7f);
    // Switched off: the state stays, the lane is simply not used.
    setKeep(EffectUnit::Stutter, false);
    fx->updateDspFromParams();
    EXPECT_EQ(fx->bassKeepActive[EffectUnit::Stutter], 0);
    EXPECT_EQ(lane.gain, 0.6f);
    EXPECT_EQ(lane.lowPass[0].z1, 0.5);
}

// ---- the lane on its own ----

// A lane record alone, as the coefficient update leaves one that has just
// come into use at the 120 Hz crossover; the fade step is the engine's 4 ms
// at this rate.
class LaneRecordTest : public testing::Test {
protected:
    zq::BassKeepLane& freshLane() {
        lanes_.emplace_back();
        zq::BassKeepLane& lane = lanes_.back();
        lane.design(120.0f, kLaneRate);
        lane.restart();
        return lane;
    }

private:
    std::deque<zq::BassKeepLane> lanes_;
};

// The engine's lanes are the record's design: a lane switched on in the
// effect at Bass Bypass "120 Hz" holds what design and restart give.
TEST_F(BassKeepTest, TheEnginesLaneIsTheRecordsDesign) {
    zq::BassKeepLane expected;
    expected.design(120.0f, kLaneRate);
    expected.restart();
    const zq::BassKeepLane& lane = freshLane(EffectUnit::Stutter);
    for (int32_t k = 0; k < 4; ++k) {
        for (const auto& [a, b] : {std::pair{&lane.lowPass[k], &expected.lowPass[k]},
                                   std::pair{&lane.highPass[k], &expected.highPass[k]}}) {
            EXPECT_EQ(a->b0, b->b0) << k;
            EXPECT_EQ(a->b1, b->b1) << k;
            EXPECT_EQ(a->b2, b->b2) << k;
            EXPECT_EQ(a->a1, b->a1) << k;
            EXPECT_EQ(a->a2, b->a2) << k;
            EXPECT_EQ(a->z1, 0.0) << k;
            EXPECT_EQ(a->z2, 0.0) << k;
        }
    }
    EXPECT_EQ(lane.envelopeDecay, expected.envelopeDecay);
    EXPECT_EQ(lane.gainSmoothing, expected.gainSmoothing);
    EXPECT_EQ(lane.fade, 0.0f);
    EXPECT_EQ(lane.gain, 1.0f);
    EXPECT_EQ(fx->bassKeepFadeStep, kFadeStep);
}

TEST_F(LaneRecordTest, AnIdleLaneGivesTheInputBitForBit) {
    zq::BassKeepLane& lane = freshLane();
    uint32_t seed = 12345u;
    for (int32_t i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float l = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        const float r = 0.3f * std::sin(0.01f * static_cast<float>(i));
        float wl = l, wr = r;
        lane.split(wl, wr);
        lane.merge(wl, wr, false, kFadeStep);
        ASSERT_EQ(floatBits(wl), floatBits(l)) << i;
        ASSERT_EQ(floatBits(wr), floatBits(r)) << i;
    }
}

// A quarter-gain unit (as a gate half closed would be): two octaves below
// the 120 Hz crossover the level stays the input's, two octaves above it is
// the unit's. A fourth-order crossover leaks about -48 dB there; with the
// fade settled the stated tolerance is 1% below and 3% above.
TEST_F(LaneRecordTest, TheLowsStayDryAndTheHighsCarryTheUnit) {
    auto quarter = [](float& l, float& r) {
        l *= 0.25f;
        r *= 0.25f;
    };
    EXPECT_NEAR(rmsRatio(freshLane(), 30.0, quarter), 1.0, 0.01);
    EXPECT_NEAR(rmsRatio(freshLane(), 480.0, quarter), 0.25, 0.25 * 0.03);
    // Without its bass keep the unit would take the lows as well.
    EXPECT_NEAR(rmsRatio(freshLane(), 30.0, [](float&, float&) {}), 1.0, 0.01);
}

// A unit that silences its input (Gate "Silence") leaves exactly the low
// band of the lane: the input through the 120 Hz Linkwitz-Riley low-pass.
TEST_F(LaneRecordTest, ASilencedUnitLeavesTheLowPassOfTheInput) {
    zq::BassKeepLane& lane = freshLane();
    Crossover lowL(120.0, true), lowR(120.0, true);
    for (int32_t i = 0; i < 20000; ++i) {
        const float l = static_cast<float>(0.6 * std::sin(2.0 * kPi * 55.0 * i / kLaneRate) +
                                           0.3 * std::sin(2.0 * kPi * 900.0 * i / kLaneRate));
        const float r = static_cast<float>(0.5 * std::sin(2.0 * kPi * 2000.0 * i / kLaneRate));
        float wl = l, wr = r;
        lane.split(wl, wr);
        wl = 0.0f;
        wr = 0.0f;
        lane.merge(wl, wr, true, kFadeStep);
        ASSERT_NEAR(wl, lowL(l), 1e-6) << i;
        ASSERT_NEAR(wr, lowR(r), 1e-6) << i;
    }
}

TEST_F(LaneRecordTest, TheHighPassFadesInOverFourMillisecondsAndOutAsFast) {
    zq::BassKeepLane& lane = freshLane();
    const float step = kFadeStep;
    EXPECT_NEAR(step, 1.0 / (0.004 * kLaneRate), 1e-9);
    const int32_t fadeSamples = static_cast<int32_t>(std::ceil(0.004 * kLaneRate));  // 177
    auto sample = [&](bool active) {
        float l = 0.1f, r = -0.1f;
        lane.split(l, r);
        l *= 0.5f;  // the unit works
        r *= 0.5f;
        lane.merge(l, r, active, step);
    };
    for (int32_t i = 1; i <= fadeSamples; ++i) {
        sample(true);
        if (i == 1) {
            EXPECT_EQ(lane.fade, step);
        } else if (i == fadeSamples / 2) {
            EXPECT_NEAR(lane.fade, 0.5, 0.01);
        } else if (i == fadeSamples - 2) {
            EXPECT_LT(lane.fade, 1.0f);
        }
    }
    EXPECT_EQ(lane.fade, 1.0f);
    for (int32_t i = 1; i <= fadeSamples; ++i) sample(false);
    EXPECT_EQ(lane.fade, 0.0f);
}

TEST_F(LaneRecordTest, TheGuardPullsALoudOutputDownAtOnceAndRecoversOverFiftyMilliseconds) {
    zq::BassKeepLane& lane = freshLane();
    const float step = kFadeStep;
    // A unit that boosts its input fourfold: the output never peaks above
    // 1.096 times the input's envelope, from the first sample on.
    for (int32_t i = 0; i < 4410; ++i) {
        float l = static_cast<float>(0.2 * std::sin(2.0 * kPi * 1000.0 * i / kLaneRate));
        float r = l;
        lane.split(l, r);
        l *= 4.0f;
        r *= 4.0f;
        lane.merge(l, r, true, step);
        ASSERT_LE(std::fabs(l), 1.096f * lane.inEnvelope * 1.0001f) << i;
    }
    EXPECT_LT(lane.gain, 0.3f);

    // Recovery while the unit works: toward the target with a 50 ms time
    // constant (quiet input and output, so the target is 1).
    zq::BassKeepLane& quiet = freshLane();
    quiet.gain = 0.5f;
    const int32_t n = static_cast<int32_t>(0.05 * kLaneRate);
    for (int32_t i = 0; i < n; ++i) {
        float l = 1e-8f, r = 1e-8f;
        quiet.split(l, r);
        quiet.merge(l, r, true, step);
    }
    EXPECT_NEAR(quiet.gain, 1.0 - 0.5 * std::exp(-1.0), 0.005);

    // Once the unit stops, the gain is back at 1 within the 4 ms fade.
    lane.gain = 0.5f;
    for (int32_t i = 0; i < 177; ++i) {
        float l = 0.1f, r = 0.1f;
        lane.split(l, r);
        lane.merge(l, r, false, step);
    }
    EXPECT_EQ(lane.gain, 1.0f);
}

// Bad samples from a unit or into the lane (the engine passes none of its
// own input through, but a unit may produce one) stay in the sample they
// came with: filter states, followers and gain are finite again right after.
TEST_F(LaneRecordTest, ANonFiniteSampleDoesNotLatchInTheLane) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (float b : bad) {
        zq::BassKeepLane& lane = freshLane();
        const float step = kFadeStep;
        auto run = [&](int32_t count, bool badIn, bool badOut) {
            for (int32_t i = 0; i < count; ++i) {
                float l = badIn ? b : 0.25f, r = 0.25f;
                lane.split(l, r);
                if (badOut) r = b;
                l *= 0.5f;
                lane.merge(l, r, true, step);
            }
        };
        run(500, false, false);
        run(1, true, false);
        run(1, false, true);
        run(2000, false, false);
        float l = 0.25f, r = 0.25f;
        lane.split(l, r);
        lane.merge(l, r, true, step);
        EXPECT_TRUE(std::isfinite(l) && std::isfinite(r)) << b;
        for (const zq::Biquad& s : lane.lowPass) EXPECT_TRUE(std::isfinite(s.z1) && std::isfinite(s.z2)) << b;
        for (const zq::Biquad& s : lane.highPass) EXPECT_TRUE(std::isfinite(s.z1) && std::isfinite(s.z2)) << b;
        EXPECT_TRUE(std::isfinite(lane.inEnvelope)) << b;
        EXPECT_TRUE(std::isfinite(lane.outEnvelope)) << b;
        EXPECT_GT(lane.gain, 0.5f) << b;
        EXPECT_LE(lane.gain, 1.0f) << b;
    }
}

// ---- in the chain ----

// Idle units with every lane on give what the same run gives with no lane
// at all, bit for bit.
TEST_F(BassKeepTest, IdleLanesInTheChainLeaveTheOutputBitForBit) {
    auto render = [&](bool lanes) {
        make(kLaneRate);
        transport = TestTransport{};
        setPlain(zq::param::engage, 1.0f);
        if (lanes) {
            allKeepsOn();
            setCrossover(7);
        } else {
            setCrossover(kBypassOff);
        }
        std::vector<float> out;
        std::vector<float> inL(256), inR(256);
        uint32_t seed = 99u;
        for (int32_t k = 0; k < 40; ++k) {
            for (size_t i = 0; i < inL.size(); ++i) {
                seed = seed * 1664525u + 1013904223u;
                inL[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
                inR[i] = 0.5f * std::sin(0.02f * static_cast<float>(k * 256 + static_cast<int32_t>(i)));
            }
            block(256, inL.data(), inR.data());
            out.insert(out.end(), left.begin(), left.end());
            out.insert(out.end(), right.begin(), right.end());
        }
        if (lanes) {
            for (int32_t u = 0; u < zq::kNumUnits; ++u)
                EXPECT_EQ(fx->bassKeepActive[u], u == EffectUnit::Space || u == EffectUnit::Loop ? 0 : 1) << u;
        }
        return out;
    };
    const std::vector<float> plain = render(false);
    const std::vector<float> kept = render(true);
    ASSERT_EQ(plain.size(), kept.size());
    EXPECT_EQ(std::memcmp(plain.data(), kept.data(), plain.size() * sizeof(float)), 0);
}

// Switching a bass keep off takes the lane out from the next block on: it is
// no longer called, so its state stands still.
TEST_F(BassKeepTest, SwitchingOffTakesTheLaneOutAtTheNextBlock) {
    setCrossover(kBypass120);
    setKeep(EffectUnit::Stutter, true);
    std::vector<float> in(128, 0.2f);
    block(128, in.data(), in.data());
    zq::BassKeepLane& lane = fx->bassKeepLanes[EffectUnit::Stutter];
    ASSERT_EQ(fx->bassKeepActive[EffectUnit::Stutter], 1);
    EXPECT_GT(lane.inEnvelope, 0.19f);  // the lane ran
    setKeep(EffectUnit::Stutter, false);
    const float envelope = lane.inEnvelope;
    const double state = lane.lowPass[1].z1;
    block(128, in.data(), in.data());
    EXPECT_EQ(fx->bassKeepActive[EffectUnit::Stutter], 0);
    EXPECT_EQ(lane.inEnvelope, envelope);
    EXPECT_EQ(lane.lowPass[1].z1, state);
}

// A Stutter repeating on every step of the bar, on a 30 Hz tone (two
// octaves below the 120 Hz crossover): with its bass keep the output is the
// dry low band within 0.05 (a tenth of the tone's level; the repeat edges
// leak a little through the high-pass), without it the repeats are plain.
TEST_F(EngineTest, AStutterWithItsBassKeepLeavesTheLowsDry) {
    auto render = [&](bool keep, double& worst) {
        make(kRate);
        transport = TestTransport{};
        transport.startPpq = 4.0;
        setPlain(zq::param::engage, 1.0f);
        setPlain(zq::param::bassbypass, static_cast<float>(kBypass120));
        setPlain(zq::bassKeepParams[EffectUnit::Stutter], keep ? 1.0f : 0.0f);
        setPlain(zq::kFirstEveryParam + EffectUnit::Stutter, 2.0f);   // every bar
        setPlain(zq::kFirstPlaceParam + EffectUnit::Stutter, 27.0f);  // the whole bar
        setPlain(zq::param::stut_on, 1.0f);
        Crossover low(120.0, true, kRate);
        worst = 0.0;
        int64_t repeated = 0;
        const int32_t n = 256;
        std::vector<float> in(n);
        for (int64_t b = 0; b < 48000 / n; ++b) {
            for (int32_t i = 0; i < n; ++i)
                in[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 30.0 * (b * n + i) / kRate));
            block(n, in.data(), in.data());
            for (int32_t i = 0; i < n; ++i) {
                const float expected = low(in[static_cast<size_t>(i)]);
                if (b * n + i >= 32000) worst = std::max(worst, std::fabs(static_cast<double>(left[static_cast<size_t>(i)]) - expected));
            }
            if (fx->effectRows[EffectUnit::Stutter].voice.kind == zq::VoiceKind::Repeat) ++repeated;
        }
        EXPECT_GT(repeated, 100) << "the Stutter repeated";
    };
    double kept = 0.0, plain = 0.0;
    render(true, kept);
    render(false, plain);
    EXPECT_LT(kept, 0.05);
    EXPECT_GT(plain, 0.3);
}

// The Gate held at "Silence" (as a bank-E scene holds it) on every step,
// with its bass keep: what is left is the input's low band, the 120 Hz
// Linkwitz-Riley low-pass of the dry signal (within 1e-6: the output stage
// adds and subtracts the dry signal once).
TEST_F(EngineTest, AGateAtSilenceWithItsBassKeepLeavesTheLowPassLane) {
    constexpr int32_t kShapeSilence = 12;
    setPlain(zq::param::engage, 1.0f);
    setPlain(zq::param::bassbypass, static_cast<float>(kBypass120));
    setPlain(zq::bassKeepParams[EffectUnit::Gate], 1.0f);
    setPlain(zq::param::gate_shape, static_cast<float>(kShapeSilence));
    setPlain(zq::kFirstEveryParam + EffectUnit::Gate, 2.0f);   // every bar
    setPlain(zq::kFirstPlaceParam + EffectUnit::Gate, 27.0f);  // the whole bar
    setPlain(zq::effectFirstParam[EffectUnit::Gate], 1.0f);
    fx->gate.gateShapeHold = kShapeSilence;
    fx->movesSceneActive = 1;
    fx->loadedSlot.store(0);

    Crossover lowL(120.0, true, kRate), lowR(120.0, true, kRate);
    const int32_t n = 200;
    std::vector<float> inL(n), inR(n);
    double worst = 0.0;
    for (int64_t b = 0; b < 48000 / n; ++b) {
        for (int32_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(b * n + i) / kRate;
            inL[static_cast<size_t>(i)] = static_cast<float>(0.4 * std::sin(2.0 * kPi * 40.0 * t) + 0.3 * std::sin(2.0 * kPi * 700.0 * t));
            inR[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 1500.0 * t + 1.0));
        }
        block(n, inL.data(), inR.data());
        for (int32_t i = 0; i < n; ++i) {
            const float el = lowL(inL[static_cast<size_t>(i)]);
            const float er = lowR(inR[static_cast<size_t>(i)]);
            if (b * n + i < 16000) continue;  // the gate closes and the high-pass settles
            worst = std::max(worst, std::fabs(static_cast<double>(left[static_cast<size_t>(i)]) - el));
            worst = std::max(worst, std::fabs(static_cast<double>(right[static_cast<size_t>(i)]) - er));
        }
    }
    EXPECT_EQ(fx->bassKeepActive[EffectUnit::Gate], 1);
    EXPECT_EQ(fx->gate.gateGain, 0.0f);
    EXPECT_LT(worst, 1e-6);
}

}  // namespace bass_keep_test
}  // namespace zqtest
