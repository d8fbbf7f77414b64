// Following the host's transport: the step clock lands on the same samples
// whatever the block size, tempo and time signature; jitter, loops, stops,
// tempo and signature limits; and the restart at the song start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/engine/engine_fixture.h"
#include "framework/vst2.h"
#include "tests/host/test_host.h"

namespace zqtest {
namespace transport_test {

constexpr int64_t kRestartHistory = (int64_t{1} << 61) - 1;

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

struct ClockState {
    int64_t step, bar, barStart;
    int32_t patternStep;
    bool operator==(const ClockState&) const = default;
};

ClockState clockOf(const ZQSKARVEN& fx) { return {fx.stepPosition, fx.barIndex, fx.barStartSample, fx.patternStep}; }

struct ClockCase {
    double tempo;
    int32_t numerator, denominator;
    int32_t speed;  // 0: 1/16, 1: 1/32
};

class StepClockTest : public EngineTest, public ::testing::WithParamInterface<ClockCase> {};

// The reference runs one sample per block and is checked against the
// closed form; every other block size must leave the clock exactly where
// the reference has it at the same sample.
TEST_P(StepClockTest, StepsAndBarsLandOnTheSameSamplesForAnyBlockSize) {
    const ClockCase k = GetParam();
    auto setUp = [&] {
        make(kRate);
        transport = TestTransport{};
        transport.tempo = k.tempo;
        transport.startPpq = 0.3;
        transport.numerator = k.numerator;
        transport.denominator = k.denominator;
        setPlain(zq::param::speed, static_cast<float>(k.speed));
    };

    setUp();
    const double beatsPerBar = 4.0 * k.numerator / k.denominator;
    const int64_t total = static_cast<int64_t>(2.3 * beatsPerBar * 60.0 / k.tempo * kRate);
    const int32_t spb = k.speed == 1 ? 8 : 4;
    const int64_t stepsPerBar = std::llround(beatsPerBar * spb);
    std::vector<ClockState> reference;
    int64_t changes = 0;
    for (int64_t n = 0; n < total; ++n) {
        block(1);
        reference.push_back(clockOf(*fx));
        const int64_t step = static_cast<int64_t>(std::floor(ppqAt(n) * spb + 1e-7));
        ASSERT_EQ(fx->stepPosition, step) << n;
        ASSERT_EQ(fx->barIndex, floorDiv(step, stepsPerBar)) << n;
        if (n > 0 && reference[n].step != reference[n - 1].step) ++changes;
    }
    EXPECT_GT(changes, 2 * stepsPerBar);  // the run crossed two bar lines

    for (int32_t blockFrames : {37, 512}) {
        SCOPED_TRACE(blockFrames);
        setUp();
        while (ran < total) {
            block(static_cast<int32_t>(std::min<int64_t>(blockFrames, total - ran)));
            ASSERT_EQ(clockOf(*fx), reference[static_cast<size_t>(ran - 1)]) << ran;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TempiAndSignatures, StepClockTest,
                         ::testing::Values(ClockCase{120.0, 4, 4, 0}, ClockCase{97.3, 4, 4, 0},
                                           ClockCase{173.21, 3, 4, 0}, ClockCase{140.0, 7, 8, 0},
                                           ClockCase{88.8, 4, 4, 1}, ClockCase{133.7, 7, 8, 1}));

TEST_F(EngineTest, JitterBelowAFiftiethOfAStepIsNoNewStep) {
    // 120 BPM, 4 steps per beat: one step is 0.25 beat.
    blockAt(8.02 * 0.25, 1);
    ASSERT_EQ(fx->stepPosition, 8);
    const int32_t patternStepBefore = fx->patternStep;
    blockAt(7.97 * 0.25, 1);  // back by 0.05 step minus a little
    EXPECT_EQ(fx->stepPosition, 8);
    EXPECT_EQ(fx->patternStep, patternStepBefore);
    blockAt(7.94 * 0.25, 1);  // back by more than 0.05 step
    EXPECT_EQ(fx->stepPosition, 7);

    // A jump back across a bar line is a new bar.
    blockAt(16.01 * 0.25, 1);
    EXPECT_EQ(fx->barIndex, 1);
    blockAt(15.9 * 0.25, 1);
    EXPECT_EQ(fx->stepPosition, 15);
    EXPECT_EQ(fx->barIndex, 0);
}

TEST_F(EngineTest, ALoopWrapIsANewStepButNoRestart) {
    transport.startPpq = 6.0;
    setPlain(19, 1.0f);  // Stutter On
    run(7900, 100);      // to just before beat 8
    const int64_t clockBefore = fx->sampleClock;
    ASSERT_EQ(fx->barIndex, 1);
    blockAt(0.0, 100);  // the loop wraps to the song start while playing
    EXPECT_EQ(fx->sampleClock, clockBefore + 100);  // no engine reset
    EXPECT_LT(fx->historyClock, kRestartHistory);
    EXPECT_EQ(fx->stepPosition, 0);
    EXPECT_EQ(fx->barIndex, 0);
    EXPECT_EQ(fx->plainValue(19), 1.0f);  // units stay on
}

TEST_F(EngineTest, TheFreeClockRunsOnFromTheLastPositionAfterAStop) {
    transport.startPpq = 1.0;
    run(3000, 500);  // ends at beat 1 + 3000 / 4000
    transport.playing = false;
    for (int k = 0; k < 10; ++k) block(500);
    // Position continued at the last tempo: 8000 samples, 2 beats, after beat 1.
    EXPECT_EQ(fx->synced, 0);
    EXPECT_EQ(fx->stepPosition, static_cast<int64_t>(std::floor((1.0 + 7999.0 / 4000.0) * 4 + 1e-7)));
    EXPECT_NEAR(fx->freeBeatPosition, 3.0, 1e-9);
}

TEST_F(EngineTest, TempoIsLimitedAndKeptWhenTheHostGivesNone) {
    transport.tempoValid = false;
    block(16);
    EXPECT_EQ(fx->tempo, 120.0f);  // the first block without a tempo
    struct Case {
        bool valid;
        double host;
        float expected;
    };
    const Case cases[] = {{true, 40.0, 50.0f},   {true, 400.0, 300.0f}, {true, 1.0, 300.0f},
                          {false, 90.0, 300.0f}, {true, 97.5, 97.5f},   {true, 49.99, 50.0f}};
    for (const Case& c : cases) {
        transport.tempoValid = c.valid;
        transport.tempo = c.host;
        block(16);
        EXPECT_EQ(fx->tempo, c.expected) << c.host;
        EXPECT_NEAR(fx->samplesPerBeat, 60.0 * kRate / c.expected, 1e-2) << c.host;
    }
}

TEST_F(EngineTest, TimeSignatureGivesTheBarLength) {
    struct Case {
        int32_t numerator, denominator;
        double beats;
    };
    const Case cases[] = {{4, 4, 4.0}, {6, 8, 3.0}, {0, 0, 4.0}, {7, 4, 7.0},  {64, 4, 32.0},
                          {3, 4, 3.0}, {7, 8, 3.5}, {-1, 4, 4.0}, {5, 64, 0.625}};
    for (const Case& c : cases) {
        transport.numerator = c.numerator;
        transport.denominator = c.denominator;
        block(8);
        EXPECT_EQ(fx->beatsPerBar, c.beats) << c.numerator << "/" << c.denominator;
        EXPECT_NEAR(fx->samplesPerBar, c.beats * 4000.0, 1e-2);
    }
}

TEST_F(EngineTest, SpeedThirtySecondsCountsEightStepsPerBeat) {
    setPlain(zq::param::speed, 1.0f);
    transport.startPpq = 1.0;
    block(1);
    EXPECT_EQ(fx->stepsPerBeat, 8);
    EXPECT_EQ(fx->samplesPerStep, 500.0f);
    EXPECT_EQ(fx->stepPosition, 8);
    run(499, 499);
    EXPECT_EQ(fx->stepPosition, 8);
    block(1);
    EXPECT_EQ(fx->stepPosition, 9);  // a new step every 1/8 beat
}

// ---- restart at the song start ----

struct RestartCase {
    const char* what;
    bool previousSynced;
    bool hasTimeInfo, playing, ppqValid;
    double ppq;
    bool restarts;
};

class RestartTest : public EngineTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartTest, OnlyAStartNearTheSongStartRestarts) {
    const RestartCase k = GetParam();
    if (k.previousSynced) {
        blockAt(4.0, 64);  // already playing in sync (itself no restart)
        ASSERT_LT(fx->historyClock, kRestartHistory);
    } else {
        transport.playing = false;
        block(64);
    }
    transport.hasTimeInfo = k.hasTimeInfo;
    transport.playing = k.playing;
    transport.ppqValid = k.ppqValid;
    blockAt(k.ppq, 64);
    if (k.restarts) {
        EXPECT_EQ(fx->historyClock, kRestartHistory + 64);
        EXPECT_EQ(fx->sampleClock, 64);  // the engine was reset before the first sample
    } else {
        EXPECT_EQ(fx->historyClock, 128);
        EXPECT_EQ(fx->sampleClock, 128);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, RestartTest,
    ::testing::Values(RestartCase{"at 0", false, true, true, true, 0.0, true},
                      RestartCase{"pre-roll", false, true, true, true, -0.5, true},
                      RestartCase{"long pre-roll", false, true, true, true, -7.75, true},
                      RestartCase{"just below a quarter", false, true, true, true, 0.2499, true},
                      RestartCase{"at a quarter", false, true, true, true, 0.25, false},
                      RestartCase{"later", false, true, true, true, 3.0, false},
                      RestartCase{"loop wrap", true, true, true, true, 0.0, false},
                      RestartCase{"stopped", false, true, false, true, 0.0, false},
                      RestartCase{"no time info", false, false, true, true, 0.0, false},
                      RestartCase{"no position", false, true, true, false, 0.0, false},
                      RestartCase{"position NaN", false, true, true, true, std::numeric_limits<double>::quiet_NaN(), false},
                      RestartCase{"far position", false, true, true, true, -2e12, false}));

TEST_F(EngineTest, ARestartSwitchesEverythingOffAndForgetsTheStep) {
    setPlain(19, 1.0f);
    setPlain(35, 1.0f);
    fx->unitLatched[3] = 1;
    fx->pendingSlot.store(2);
    fx->loadedSlot.store(5);
    transport.startPpq = 0.0;
    block(1);
    for (int32_t e = 0; e < zq::kNumUnits; ++e) {
        EXPECT_EQ(fx->plainValue(zq::effectFirstParam[e]), 0.0f) << e;
        EXPECT_EQ(fx->unitLatched[e], 0) << e;
    }
    EXPECT_EQ(fx->pendingSlot.load(), -1);
    EXPECT_EQ(fx->loadedSlot.load(), -1);
    EXPECT_EQ(fx->gate.gateShapeHold, -1);
    EXPECT_EQ(fx->cutUp.analysisPick, -1);
    EXPECT_EQ(fx->stepPosition, 0);  // the first sample was a new step
    EXPECT_EQ(fx->positionStepsPerBeat, 4);
}

// Through a host: the restart tells the host of exactly the On parameters it
// switched off.
TEST(RestartThroughHost, AutomatesExactlyTheOnParametersThatWereOn) {
    Host host(ZQ_PLUGIN_PATH);
    ASSERT_NE(host.effect(), nullptr);
    host.setSampleRate(48000.0f);
    host.setBlockSize(256);
    host.resume();
    host.setParameter(19, 1.0f);  // Stutter On
    host.setParameter(35, 1.0f);  // Filter On
    host.setParameter(27, 1.0f);  // Stretch On
    host.setParameter(27, 0.0f);  // and off again
    std::vector<float> l(256, 0.1f), r(256, -0.1f);
    host.processInPlace(l, r);  // stopped
    host.clearAutomations();

    Transport& t = host.transport();
    t.flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid;
    t.ppqPos = 0.0;
    t.tempo = 120.0;
    t.advance = true;
    host.processInPlace(l, r);
    const std::vector<AutomateCall> calls = host.automationsOf({19, 23, 27, 31, 35, 39, 43, 75});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].index, 19);
    EXPECT_EQ(calls[0].value, 0.0f);
    EXPECT_EQ(calls[1].index, 35);
    EXPECT_EQ(calls[1].value, 0.0f);
    EXPECT_EQ(host.getParameter(19), 0.0f);

    host.clearAutomations();
    host.processInPlace(l, r);  // still playing: no second restart
    EXPECT_TRUE(host.automationsOf({19, 23, 27, 31, 35, 39, 43, 75}).empty());
}

TEST(RestartThroughHost, AStartAtAQuarterNoteChangesNothing) {
    Host host(ZQ_PLUGIN_PATH);
    ASSERT_NE(host.effect(), nullptr);
    host.resume();
    host.setParameter(19, 1.0f);
    std::vector<float> l(128, 0.0f), r(128, 0.0f);
    host.processInPlace(l, r);  // stopped: the first block re-sends every parameter
    host.clearAutomations();
    Transport& t = host.transport();
    t.flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid;
    t.ppqPos = 0.25;
    t.advance = true;
    host.processInPlace(l, r);
    EXPECT_TRUE(host.automationsOf({19, 23, 27, 31, 35, 39, 43, 75}).empty()) << "no unit was switched off";
    EXPECT_EQ(host.getParameter(19), 1.0f);
}

}  // namespace transport_test
}  // namespace zqtest

namespace zqtest {
namespace transport_test {

// A scene waiting for the next bar is taken at the bar's first step, and the
// pattern cycle counts from there; without sync it is never taken here.
TEST_F(EngineTest, AWaitingSceneReanchorsThePatternCycleAtTheNextBar) {
    fx->pendingSlot.store(3);
    transport.startPpq = 2.0;  // inside bar 0
    run(4000, 250);            // up to beat 3
    EXPECT_EQ(fx->patternAnchorBar, 0);
    run(5000, 250);  // across the bar line at beat 4
    EXPECT_EQ(fx->barIndex, 1);
    EXPECT_EQ(fx->patternAnchorBar, 1);
    EXPECT_EQ(fx->patternStep, static_cast<int32_t>(fx->stepPosition - 16));

    make(kRate);
    transport = TestTransport{};
    transport.playing = false;
    fx->pendingSlot.store(3);
    run(40000, 500);  // two and a half free-running bars
    EXPECT_GE(fx->barIndex, 2);
    EXPECT_EQ(fx->patternAnchorBar, 0);
}

TEST_F(EngineTest, NewRollRollsARandomSceneEverySoManyBars) {
    struct Case {
        int32_t option;  // Once, 8 Bars, 4 Bars, 2 Bars, 1 Bar
        uint32_t rolls;  // over bar starts 1..8
    };
    for (const Case c : {Case{0, 0}, Case{3, 4}, Case{4, 8}, Case{2, 2}}) {
        make(kRate);
        transport = TestTransport{};
        transport.startPpq = 0.5;
        setPlain(1, 1.0f);  // Engage
        setPlain(133, static_cast<float>(c.option));
        fx->loadedSlot.store(8);
        run(8 * 16000 - 2000 + 10, 500);  // through the first step of bar 8
        EXPECT_EQ(fx->sceneSequence.load(), 2 * c.rolls) << c.option;
        if (c.rolls > 0) {
            EXPECT_EQ(fx->randomViewTimer, 1200);
        }
    }
}

}  // namespace transport_test
}  // namespace zqtest
