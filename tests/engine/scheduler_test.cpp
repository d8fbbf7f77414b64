// The trigger scheduler: which steps each Every/Place pair plays, units
// starting and stopping on those steps while the transport runs, chance
// rolls with a fixed seed, run restarts, Loop, Reverse segments and the
// held-unit retriggers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <set>
#include <vector>

#include "scenes/scene_sequence.h"
#include "tests/engine/engine_fixture.h"

namespace zqtest {
namespace scheduler_test {

using zq::EffectUnit;
using zq::VoiceKind;

constexpr int32_t kEvery4 = 0, kEvery2 = 1, kEvery1 = 2;
constexpr int32_t kPlaceLast16th = 0, kPlaceSnares = 5, kPlaceCall = 9, kPlaceQuarters = 13, kPlaceWholeBar = 27;

class SchedulerTest : public EngineTest {
protected:
    void setPattern(int32_t unit, int32_t every, int32_t place) {
        setPlain(zq::kFirstEveryParam + unit, static_cast<float>(every));
        setPlain(zq::kFirstPlaceParam + unit, static_cast<float>(place));
    }
    std::set<int32_t> stepsOn(int32_t unit, int32_t cycle) {
        fx->patternCycleSteps = cycle;
        std::set<int32_t> on;
        for (int32_t s = 0; s < cycle; ++s)
            if (fx->isPatternStepOn(unit, s)) on.insert(s);
        return on;
    }
    // Filter on every step of 16 bars' worth of steps with a fixed seed:
    // bit n is whether it ran at the n-th step.
    uint64_t filterSequence(float chancePercent) {
        make(kRate);
        transport = TestTransport{};
        fx->rngSeed.store(0x2468ACE1u);
        setPlain(zq::param::engage, 1.0f);
        setPlain(zq::effectFirstParam[EffectUnit::Filter], 1.0f);
        setPattern(EffectUnit::Filter, kEvery1, kPlaceWholeBar);
        setPlain(zq::param::chance_flt, chancePercent);
        transport.startPpq = 0.25;
        uint64_t bits = 0;
        for (int32_t n = 0; n < 64; ++n) {
            block(1000);
            if (fx->unitTriggers[EffectUnit::Filter].on) bits |= uint64_t{1} << n;
        }
        return bits;
    }
};

std::set<int32_t> everyBar(std::initializer_list<int32_t> steps, int32_t bars = 4) {
    std::set<int32_t> out;
    for (int32_t b = 0; b < bars; ++b)
        for (int32_t s : steps) out.insert(16 * b + s);
    return out;
}

TEST_F(SchedulerTest, EveryAndPlaceGiveTheStepsOfTheirCycle) {
    struct Case {
        int32_t every, place;
        std::set<int32_t> on;  // over the four-bar cycle of 64 steps
    };
    const Case cases[] = {
        {kEvery1, kPlaceCall, everyBar({6, 7, 14, 15})},
        {kEvery2, kPlaceCall, {6, 7, 30, 31, 38, 39, 62, 63}},
        {kEvery4, kPlaceCall, {38, 39, 62, 63}},
        {kEvery2, kPlaceLast16th, {31, 63}},
        {kEvery4, kPlaceSnares, {52, 60}},
        {kEvery1, kPlaceQuarters, everyBar({0, 4, 8, 12})},
        {kEvery4, kPlaceWholeBar, everyBar({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 1)},
    };
    for (const Case& c : cases) {
        setPattern(EffectUnit::Gate, c.every, c.place);
        std::set<int32_t> expected = c.on;
        if (c.every == kEvery4 && c.place == kPlaceWholeBar) {
            expected.clear();
            for (int32_t s = 48; s < 64; ++s) expected.insert(s);
        }
        EXPECT_EQ(stepsOn(EffectUnit::Gate, 64), expected) << c.every << "/" << c.place;
    }
}

// Three short bars (3/4) hold fewer bars than a four-bar rule: the cycle
// plays the rule's last bars, so the place bar still comes.
TEST_F(SchedulerTest, ACycleShorterThanTheRulePlaysItsLastBars) {
    setPattern(EffectUnit::Filter, kEvery4, kPlaceLast16th);
    EXPECT_EQ(stepsOn(EffectUnit::Filter, 48), std::set<int32_t>({47}));
    setPattern(EffectUnit::Filter, kEvery2, kPlaceLast16th);
    EXPECT_EQ(stepsOn(EffectUnit::Filter, 48), std::set<int32_t>({31}));
}

TEST_F(SchedulerTest, ARunLastsUntilTheNextStepOff) {
    struct Case {
        int32_t every, place, step, steps;
    };
    const Case cases[] = {
        {kEvery1, kPlaceWholeBar, 0, 16},
        {kEvery1, kPlaceWholeBar, 60, 4},  // the cycle ends
        {kEvery4, kPlaceWholeBar, 48, 16},
        // Entered on the second sixteenth of bar 4: the fifteen steps left
        // to the end of the cycle are all on, and the cycle ends the run.
        {kEvery4, kPlaceWholeBar, 49, 15},
        {kEvery4, kPlaceWholeBar, 50, 14},
        {kEvery4, kPlaceWholeBar, 40, 1},
        {kEvery1, kPlaceQuarters, 0, 1},
    };
    fx->patternCycleSteps = 64;
    for (const Case& c : cases) {
        setPattern(EffectUnit::Stutter, c.every, c.place);
        EXPECT_EQ(fx->stepsToNextHit(EffectUnit::Stutter, c.step, 64), c.steps)
            << c.every << "/" << c.place << " from step " << c.step;
    }
}

// While playing in sync with Engage on, a unit runs exactly on its steps.
struct RunCase {
    int32_t speed;  // 0: 4 steps per beat, 1: 8
    int32_t every, place;
    std::vector<int32_t> onPatternSteps;  // pattern steps (mod the cycle) the unit is on
    const char* name = nullptr;           // the place's name, for the failure messages
    int32_t blocks = 0;                   // steps to run; 0: two pattern cycles
    // 0: the transport starts at beat 0.25. Else it played first, a scene
    // recalled at the start of bar 1 moved the cycle's anchor there, it
    // stopped, and it starts again here: the cycle counts from bar 0 again.
    double startAfterRecall = 0.0;
};

// Failure messages name the row instead of dumping its bytes.
void PrintTo(const RunCase& k, std::ostream* os) {
    *os << (k.name != nullptr ? k.name : "") << " speed " << k.speed << " every " << k.every << " place " << k.place;
}

class PatternRunTest : public SchedulerTest, public ::testing::WithParamInterface<RunCase> {
protected:
    // From beat 0.5 a scene of default settings waits for the next bar and
    // is recalled at beat 4, then the transport stops for a block.
    void recallAtBarOneThenStop() {
        {
            zq::SceneWriteScope scope(fx->sceneSequence, fx->sceneWriteDepth);
            zq::publishScene(fx->sceneBanks[1][0], fx->makeScene("PLAIN"));
        }
        setPlain(zq::param::bank, 1.0f);
        transport.startPpq = 0.5;
        setPlain(zq::param::scene1, 1.0f);
        setPlain(zq::param::scene1, 0.0f);
        run(16000, 500);  // to beat 4.5
        ASSERT_EQ(fx->loadedSlot.load(), 0);
        ASSERT_EQ(fx->patternAnchorBar, 1);
        transport.playing = false;
        block(500);
        transport.playing = true;
        ran = 0;
    }
};

TEST_P(PatternRunTest, UnitsStartAndStopOnTheirSteps) {
    const RunCase k = GetParam();
    SCOPED_TRACE(k.name != nullptr ? k.name : "");
    if (k.startAfterRecall > 0.0) {
        ASSERT_NO_FATAL_FAILURE(recallAtBarOneThenStop());
    }
    const int32_t spb = k.speed == 1 ? 8 : 4;
    const int32_t samplesPerStep = 4000 / spb;  // 120 BPM at 8 kHz
    const int32_t cycle = 16 * spb;
    setPlain(zq::param::speed, static_cast<float>(k.speed));
    setPlain(zq::param::engage, 1.0f);
    for (int32_t unit : {EffectUnit::Filter, EffectUnit::Stutter}) {
        setPlain(zq::effectFirstParam[unit], 1.0f);
        setPattern(unit, k.every, k.place);
    }
    const std::set<int32_t> on(k.onPatternSteps.begin(), k.onPatternSteps.end());
    // On a step, and late enough to be no restart.
    transport.startPpq = k.startAfterRecall > 0.0 ? k.startAfterRecall : 0.25;
    const int32_t firstStep = static_cast<int32_t>(std::lround(transport.startPpq * spb));
    const int32_t blocks = k.blocks > 0 ? k.blocks : 2 * cycle;
    for (int32_t n = 0; n < blocks; ++n) {
        block(samplesPerStep);  // each block starts on a new step
        const int32_t step = (firstStep + n) % cycle;
        ASSERT_EQ(fx->patternStep, step);
        const bool expected = on.count(step) != 0;
        ASSERT_EQ(fx->unitTriggers[EffectUnit::Filter].on, expected ? 1 : 0) << "step " << step;
        ASSERT_EQ(fx->unitTriggers[EffectUnit::Stutter].on, expected ? 1 : 0) << "step " << step;
        ASSERT_EQ(fx->effectRows[EffectUnit::Stutter].voice.kind, expected ? VoiceKind::Repeat : VoiceKind::Off)
            << "step " << step;
        ASSERT_EQ(fx->unitLamps[EffectUnit::Filter], expected ? 1 : 0);
        if (expected && on.count((step + cycle - 1) % cycle) == 0) {
            ASSERT_EQ(fx->unitTriggers[EffectUnit::Filter].startSample, fx->sampleClock - samplesPerStep);
        }
    }
}

std::vector<int32_t> range(int32_t from, int32_t to, int32_t by = 1) {
    std::vector<int32_t> v;
    for (int32_t s = from; s < to; s += by) v.push_back(s);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    OneTwoAndFourBars, PatternRunTest,
    ::testing::Values(RunCase{0, kEvery1, kPlaceQuarters, range(0, 64, 4)},
                      RunCase{0, kEvery2, kPlaceLast16th, {31, 63}},
                      RunCase{0, kEvery4, kPlaceSnares, {52, 60}},
                      RunCase{0, kEvery4, kPlaceCall, {38, 39, 62, 63}},
                      // At 8 steps per beat a 16-step pattern bar is half a bar.
                      RunCase{1, kEvery1, kPlaceQuarters, range(0, 128, 4)},
                      RunCase{1, kEvery2, kPlaceCall, {6, 7, 30, 31, 38, 39, 62, 63, 70, 71, 94, 95, 102, 103, 126, 127}},
                      RunCase{1, kEvery4, kPlaceLast16th, {63, 127}},
                      // Started again in bar 5 and on the snare of bar 3, after
                      // a recall had counted the cycle from bar 1.
                      RunCase{0, kEvery2, kPlaceLast16th, {31, 63}, "2 bars, again from bar 5", 0, 20.25},
                      RunCase{0, kEvery4, kPlaceSnares, {52, 60}, "4 bars, again from beat 13", 0, 13.0}));

// Sixteenths counted from 1, as the place list shows them, into the pattern
// steps of every bar of the four-bar cycle.
std::vector<int32_t> sixteenthsOfEachBar(std::initializer_list<int32_t> sixteenths) {
    std::vector<int32_t> v;
    for (int32_t bar = 0; bar < 4; ++bar)
        for (int32_t s : sixteenths) v.push_back(16 * bar + s - 1);
    return v;
}

// Every place of the list, by its option index, played every bar: one bar
// from the second step on and the first two steps of the next (17 steps)
// hear each sixteenth once and the turn of the bar.
RunCase placeRow(int32_t place, const char* name, std::initializer_list<int32_t> sixteenths) {
    return RunCase{0, kEvery1, place, sixteenthsOfEachBar(sixteenths), name, 17};
}

INSTANTIATE_TEST_SUITE_P(
    EachPlaceEveryBar, PatternRunTest,
    ::testing::Values(placeRow(0, "Last 16th", {16}),
                      placeRow(1, "Mid-Bar", {9}),
                      placeRow(2, "First 16th", {1}),
                      placeRow(3, "Last 2", {15, 16}),
                      placeRow(4, "Snares +1", {6, 14}),
                      placeRow(5, "Snares", {5, 13}),
                      placeRow(6, "Euclid 3 +2", {3, 9, 14}),
                      placeRow(7, "Euclid 3", {1, 7, 12}),
                      placeRow(8, "Beat 4", {13, 14, 15, 16}),
                      placeRow(9, "Call", {7, 8, 15, 16}),
                      placeRow(10, "Push", {4, 8, 12, 16}),
                      placeRow(11, "Offbeats", {3, 7, 11, 15}),
                      placeRow(12, "Quarters +1", {2, 6, 10, 14}),
                      placeRow(13, "Quarters", {1, 5, 9, 13}),
                      placeRow(14, "Beat 3", {9, 10, 11, 12}),
                      placeRow(15, "Beat 2", {5, 6, 7, 8}),
                      placeRow(16, "Beat 1", {1, 2, 3, 4}),
                      placeRow(17, "Threes +1", {2, 5, 8, 11, 14}),
                      placeRow(18, "Euclid 5", {1, 5, 8, 11, 14}),
                      placeRow(19, "Euclid 5 +3", {1, 4, 8, 11, 14}),
                      placeRow(20, "Threes", {1, 4, 7, 10, 13, 16}),
                      placeRow(21, "Euclid 7 +1", {2, 5, 7, 9, 12, 14, 16}),
                      placeRow(22, "Euclid 7", {1, 4, 6, 8, 11, 13, 15}),
                      placeRow(23, "2nd Half", {9, 10, 11, 12, 13, 14, 15, 16}),
                      placeRow(24, "Euclid 9", {1, 3, 5, 7, 9, 10, 12, 14, 16}),
                      placeRow(25, "Euclid 11", {1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16}),
                      placeRow(26, "Gallop", {1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16}),
                      placeRow(27, "Whole Bar", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})));

TEST_F(SchedulerTest, NothingRunsWithoutEngageOrSyncOrItsOnSwitch) {
    setPattern(EffectUnit::Filter, kEvery1, kPlaceWholeBar);
    setPlain(zq::effectFirstParam[EffectUnit::Filter], 1.0f);
    transport.startPpq = 0.25;
    run(4000, 500);  // Engage off
    EXPECT_EQ(fx->unitTriggers[EffectUnit::Filter].on, 0);
    setPlain(zq::param::engage, 1.0f);
    transport.playing = false;  // free running
    run(4000, 500);
    EXPECT_EQ(fx->unitTriggers[EffectUnit::Filter].on, 0);
    transport.playing = true;
    blockAt(4.0, 500);
    EXPECT_EQ(fx->unitTriggers[EffectUnit::Filter].on, 1);
    setPlain(zq::effectFirstParam[EffectUnit::Filter], 0.0f);
    block(1000);
    EXPECT_EQ(fx->unitTriggers[EffectUnit::Filter].on, 0);
}

// ---- chance, with a fixed seed ----

TEST_F(SchedulerTest, ChanceRollsGiveTheSameSequenceForASeed) {
    EXPECT_EQ(filterSequence(0.0f), 0u);
    EXPECT_EQ(fx->unitTriggers[EffectUnit::Filter].randomDraw, 0.5f);  // never started, never drawn

    EXPECT_EQ(filterSequence(100.0f), ~uint64_t{0});
    // From 99.9 % no roll is made: the Chance slots were never used.
    for (const zq::ReseedSlot& slot : fx->reseedSlots[static_cast<int>(zq::RandomEventKind::Chance)])
        EXPECT_EQ(slot.position, std::numeric_limits<int64_t>::min());
    const float drawAtFullChance = fx->unitTriggers[EffectUnit::Filter].randomDraw;

    // Recorded from the x86_64 build that brought the chance rolls
    // (ddba02d), the same on arm64 and armhf where the suite runs too: it
    // pins that every target rolls alike. The arithmetic under it (the
    // reseed chain, the draws) is worked out independently in the random
    // generator's tests; 30 runs in 64 at 50 % is what a fair roll gives.
    const uint64_t half = filterSequence(50.0f);
    EXPECT_EQ(half, 0x58715B368F684744ull) << std::hex << half;
    EXPECT_EQ(floatBits(drawAtFullChance), 0x3E239398u) << std::hex << floatBits(drawAtFullChance);

    EXPECT_EQ(filterSequence(50.0f), half);
}

TEST_F(SchedulerTest, ReseedsCountPerPositionAndSpeed) {
    fx->rngSeed.store(77u);
    fx->stepPosition = 40;
    fx->positionStepsPerBeat = 4;
    fx->reseedRng(zq::RandomEventKind::Retrigger, 2);
    const uint32_t first = fx->rngState;
    fx->reseedRng(zq::RandomEventKind::Retrigger, 2);
    EXPECT_NE(fx->rngState, first);  // the second event at one position differs
    fx->stepPosition = 41;
    fx->reseedRng(zq::RandomEventKind::Retrigger, 2);
    fx->stepPosition = 40;
    fx->reseedRng(zq::RandomEventKind::Retrigger, 2);
    EXPECT_EQ(fx->rngState, first);  // back at the position: the count restarted
    fx->positionStepsPerBeat = 8;
    fx->reseedRng(zq::RandomEventKind::Retrigger, 2);
    EXPECT_NE(fx->rngState, first);
    EXPECT_EQ(fx->rngState, zq::reseedState(77u, zq::RandomEventKind::Retrigger, 2, 40, 8, 0));
    // Random scenes follow the bar.
    fx->barIndex = 9;
    fx->reseedRng(zq::RandomEventKind::RandomScene, 0);
    EXPECT_EQ(fx->rngState, zq::reseedState(77u, zq::RandomEventKind::RandomScene, 0, 9, 8, 0));
}

// ---- the decision, directly ----

class DecisionTest : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        transport.playing = false;
        block(1);  // the 8 kHz step, beat and bar lengths: 1000, 4000, 16000
        ASSERT_EQ(fx->samplesPerStep, 1000.0f);
        fx->synced = 1;
        fx->engaged = 1;
        fx->patternCycleSteps = 64;
        fx->rngSeed.store(5u);
    }
};

TEST_F(DecisionTest, ARunningPatternRunIsNotRestartedByAHitInsideIt) {
    setPlain(zq::effectFirstParam[EffectUnit::Filter], 1.0f);
    setPattern(EffectUnit::Filter, kEvery1, kPlaceWholeBar);
    const uint32_t mask = 1u << EffectUnit::Filter;
    fx->sampleClock = 100;
    fx->triggerEffectsAtStep(0, 64, mask, nullptr, true);
    const zq::UnitTrigger& t = fx->unitTriggers[EffectUnit::Filter];
    ASSERT_EQ(t.on, 1);
    EXPECT_EQ(t.manual, 0);
    EXPECT_EQ(t.startSample, 100);
    EXPECT_EQ(t.lengthSamples, 16.0f * fx->samplesPerStep);
    const int64_t end = 100 + static_cast<int64_t>(t.lengthSamples) - 1;
    fx->sampleClock = end - 1;
    fx->triggerEffectsAtStep(15, 64, mask, nullptr, true);
    EXPECT_EQ(t.startSample, 100);  // goes on
    fx->sampleClock = end;
    fx->triggerEffectsAtStep(0, 64, mask, nullptr, true);
    EXPECT_EQ(t.startSample, end);  // ended: the hit starts it again
}

TEST_F(DecisionTest, HandRunsAreOpenEndedAndSwitchingKindsRestarts) {
    const uint32_t mask = 1u << EffectUnit::Gate;
    int64_t starts[zq::kNumUnits];
    for (int64_t& s : starts) s = 500;
    starts[EffectUnit::Gate] = 400;  // a start moved back to its grid cell
    fx->sampleClock = 450;
    fx->punchQueue[0][EffectUnit::Gate] = 1;
    fx->triggerEffectsAtStep(3, 64, mask, starts, false);
    const zq::UnitTrigger& t = fx->unitTriggers[EffectUnit::Gate];
    EXPECT_EQ(t.on, 1);
    EXPECT_EQ(t.manual, 1);
    EXPECT_EQ(t.startSample, 400);
    EXPECT_EQ(t.lengthSamples, 1e12f);

    // A pattern hit on a hand run makes it a pattern run.
    fx->punchQueue[0][EffectUnit::Gate] = 0;
    setPlain(zq::effectFirstParam[EffectUnit::Gate], 1.0f);
    setPattern(EffectUnit::Gate, kEvery1, kPlaceQuarters);
    fx->sampleClock = 900;
    fx->triggerEffectsAtStep(4, 64, mask, nullptr, true);
    EXPECT_EQ(t.manual, 0);
    EXPECT_EQ(t.startSample, 900);
    EXPECT_EQ(t.lengthSamples, fx->samplesPerStep);

    // A hand call keeps a pattern run going; a release ends a hand run.
    fx->sampleClock = 950;
    fx->triggerEffectsAtStep(4, 64, mask, nullptr, false);
    EXPECT_EQ(t.on, 1);
    EXPECT_EQ(t.startSample, 900);
    fx->punchQueue[0][EffectUnit::Gate] = 1;
    fx->triggerEffectsAtStep(4, 64, mask, nullptr, false);
    EXPECT_EQ(t.manual, 1);
    EXPECT_EQ(t.startSample, 950);
    fx->punchQueue[0][EffectUnit::Gate] = 0;
    setPlain(zq::effectFirstParam[EffectUnit::Gate], 0.0f);
    fx->triggerEffectsAtStep(5, 64, mask, nullptr, false);
    EXPECT_EQ(t.on, 0);
}

TEST_F(DecisionTest, WithTriggerPatternHandTriggersWaitForTheUnitsSteps) {
    fx->triggerOnPattern = 1;
    fx->unitActive[EffectUnit::Filter] = 1;
    setPattern(EffectUnit::Filter, kEvery1, kPlaceQuarters);
    const uint32_t mask = 1u << EffectUnit::Filter;
    fx->triggerEffectsAtStep(1, 64, mask, nullptr, false);
    EXPECT_EQ(fx->unitTriggers[EffectUnit::Filter].on, 0);
    fx->triggerEffectsAtStep(4, 64, mask, nullptr, true);
    EXPECT_EQ(fx->unitTriggers[EffectUnit::Filter].on, 1);
    EXPECT_EQ(fx->unitTriggers[EffectUnit::Filter].manual, 0);
    EXPECT_EQ(fx->unitTriggers[EffectUnit::Filter].lengthSamples, fx->samplesPerStep);
}

TEST_F(DecisionTest, HeldUnitsRunOpenEndedOnEveryStep) {
    fx->cutUp.held = (1 << EffectUnit::Gate) | (1 << EffectUnit::Loop);
    setPlain(zq::effectFirstParam[EffectUnit::Gate], 1.0f);
    setPlain(zq::effectFirstParam[EffectUnit::Loop], 1.0f);
    setPattern(EffectUnit::Gate, kEvery4, kPlaceLast16th);
    fx->triggerEffectsAtStep(2, 64, 0xffu, nullptr, true);
    EXPECT_EQ(fx->unitTriggers[EffectUnit::Gate].on, 1);
    EXPECT_EQ(fx->unitTriggers[EffectUnit::Gate].lengthSamples, 1e12f);
    EXPECT_EQ(fx->unitTriggers[EffectUnit::Loop].on, 0);
}

TEST_F(DecisionTest, LoopNeverRunsAndIsResetByEveryCall) {
    zq::UnitTrigger& loop = fx->unitTriggers[EffectUnit::Loop];
    loop.on = 1;
    loop.manual = 1;
    loop.lengthSamples = 7.0f;
    loop.randomDraw = 0.9f;
    fx->punchQueue[0][EffectUnit::Loop] = 1;
    fx->triggerEffectsAtStep(0, 64, 1u << EffectUnit::Stutter, nullptr, false);
    EXPECT_EQ(loop.on, 0);
    EXPECT_EQ(loop.manual, 0);
    EXPECT_EQ(loop.lengthSamples, 1.0f);
    EXPECT_EQ(loop.randomDraw, 0.5f);
}

TEST_F(DecisionTest, CutUpAndReverseTogetherLeaveReversingToCutUp) {
    fx->historyClock = (int64_t{1} << 61) - 1;
    fx->sampleClock = 1000;
    fx->punchQueue[0][EffectUnit::Reverse] = 1;
    const uint32_t both = (1u << EffectUnit::Reverse) | (1u << EffectUnit::CutUp);
    fx->triggerEffectsAtStep(0, 64, both, nullptr, false);
    EXPECT_EQ(fx->effectRows[EffectUnit::Reverse].voice.kind, VoiceKind::Reverse);
    EXPECT_EQ(fx->cutUpReversed, 0);
    EXPECT_EQ(fx->unitLamps[EffectUnit::Reverse], 1);

    fx->punchQueue[0][EffectUnit::CutUp] = 1;
    fx->triggerEffectsAtStep(0, 64, both, nullptr, false);
    EXPECT_EQ(fx->cutUpReversed, 1);
    EXPECT_EQ(fx->cutUp.restartRequest, 1);
    EXPECT_EQ(fx->cutUp.windowStart, -1);
    EXPECT_EQ(fx->effectRows[EffectUnit::Reverse].voice.kind, VoiceKind::Off);  // released
    EXPECT_EQ(fx->effectRows[EffectUnit::Reverse].previousVoice.kind, VoiceKind::Reverse);
}

TEST_F(DecisionTest, StretchAnchorsThenRestartsAndFadesOut) {
    fx->stretch.stretchSettings.factor = 2.0;
    fx->stretch.stretchSettings.captureLength = 1 << 20;
    fx->sampleClock = 3000;
    fx->punchQueue[0][EffectUnit::Stretch] = 1;
    const uint32_t mask = 1u << EffectUnit::Stretch;
    fx->triggerEffectsAtStep(0, 64, mask, nullptr, false);
    zq::EffectRow& row = fx->effectRows[EffectUnit::Stretch];
    EXPECT_EQ(row.voice.kind, VoiceKind::Stretch);
    EXPECT_EQ(row.previousFadeStep, 1.0f / 32.0f);
    EXPECT_EQ(fx->stretch.stretchCapture.anchor, 3000);
    EXPECT_EQ(fx->stretch.stretchCapture.startPosition, 3000.0);
    EXPECT_EQ(fx->stretch.restartPending, 0);

    // Far behind the input: a restart at the current sample.
    fx->sampleClock = 3000 + (int64_t{1} << 22);
    fx->triggerEffectsAtStep(0, 64, mask, nullptr, false);
    EXPECT_EQ(fx->stretch.restartPending, 1);
    EXPECT_EQ(fx->stretch.restartAnchor, fx->sampleClock);

    fx->punchQueue[0][EffectUnit::Stretch] = 0;
    fx->triggerEffectsAtStep(0, 64, mask, nullptr, false);
    EXPECT_EQ(row.voice.kind, VoiceKind::Off);
    EXPECT_EQ(row.previousFadeStep, 1.0f / 80.0f);  // 10 ms at 8 kHz
}

// ---- Reverse segments ----

TEST_F(DecisionTest, AReverseSegmentNeedsRecordedHistory) {
    zq::EffectRow& row = fx->effectRows[EffectUnit::Reverse];
    fx->unitAmounts[EffectUnit::Reverse] = 0.0f;  // Rev Length 0 % (the block in SetUp copied the default)
    fx->sampleClock = 2000;
    fx->historyClock = 2000;  // less than a bar recorded
    fx->startReverse(2000);
    EXPECT_EQ(row.voice.kind, VoiceKind::Off);
    fx->historyClock = 16000 + 4000 + 64;  // a bar, the segment and the guard
    fx->startReverse(2000);
    ASSERT_EQ(row.voice.kind, VoiceKind::Reverse);
    EXPECT_EQ(row.voice.span, 4000.0);  // Rev Length 0 %: four steps of 1000 samples
    EXPECT_EQ(row.voice.startSample, 2000);
    EXPECT_EQ(row.voice.reverseFrom, 2000 + 4000 - 16000);

    // A start so old that the segment has left the ring.
    row.voice = zq::Voice{};
    fx->historyClock = (int64_t{1} << 61) - 1;
    fx->sampleClock = row.mask;
    fx->startReverse(0);
    EXPECT_EQ(row.voice.kind, VoiceKind::Off);
}

TEST_F(DecisionTest, RevLengthChoosesFourTwoOrOneSteps) {
    struct Case {
        float amount;
        double steps;
    };
    const Case cases[] = {{0.0f, 4}, {0.24f, 4}, {0.25f, 2}, {0.5f, 2}, {0.74f, 2}, {0.75f, 1}, {1.0f, 1}};
    fx->historyClock = (int64_t{1} << 61) - 1;
    for (const Case& c : cases) {
        fx->unitAmounts[EffectUnit::Reverse] = c.amount;
        fx->startReverse(fx->sampleClock);
        EXPECT_EQ(fx->effectRows[EffectUnit::Reverse].voice.span, c.steps * fx->samplesPerStep) << c.amount;
    }
}

TEST_F(DecisionTest, RevChanceZeroStartsNothing) {
    fx->historyClock = (int64_t{1} << 61) - 1;
    setPlain(zq::param::chance_rev, 0.0f);
    fx->startReverse(0);
    EXPECT_EQ(fx->effectRows[EffectUnit::Reverse].voice.kind, VoiceKind::Off);
}

// ---- held-unit retriggers ----

TEST_F(DecisionTest, AHeldUnitStartsAgainAtTheCycleAfterItsRamp) {
    zq::UnitTrigger& t = fx->unitTriggers[EffectUnit::Filter];
    t.on = 1;
    t.manual = 1;
    t.startSample = 0;
    fx->rampSettings.rampBeats = 1.0f;  // Ramp Time "1/4"
    fx->unitMotions[EffectUnit::Filter] = 1;  // Release
    setPlain(zq::kFirstEveryParam + EffectUnit::Filter, static_cast<float>(kEvery4));
    const int64_t fourBars = 4 * 16000;
    fx->rampEnd = 4;  // Drop
    fx->sampleClock = fourBars - 1;
    EXPECT_FALSE(fx->needsRetrigger(EffectUnit::Filter));
    fx->sampleClock = fourBars;
    EXPECT_TRUE(fx->needsRetrigger(EffectUnit::Filter));
    fx->rampEnd = 1;  // Hold
    EXPECT_FALSE(fx->needsRetrigger(EffectUnit::Filter));
    fx->rampEnd = 4;
    fx->unitMotions[EffectUnit::Filter] = 0;  // Steady: not a listed shape
    EXPECT_FALSE(fx->needsRetrigger(EffectUnit::Filter));
    t.manual = 0;
    fx->unitMotions[EffectUnit::Filter] = 1;
    EXPECT_FALSE(fx->needsRetrigger(EffectUnit::Filter));  // only hand runs
}

TEST_F(DecisionTest, AFinishedWindDownIsArmedAgainOnlyWhenItsSettingsChanged) {
    zq::UnitTrigger& t = fx->unitTriggers[EffectUnit::Stutter];
    t.on = 1;
    t.manual = 1;
    zq::Voice& v = fx->effectRows[EffectUnit::Stutter].voice;
    v.kind = VoiceKind::Repeat;
    v.schedule.feel = 12;
    v.schedule.repeatStart = 0;
    v.schedule.cycleLength = fx->rampSettings.rampBeats * fx->samplesPerBeat;
    fx->unitMotions[EffectUnit::Stutter] = 12;
    fx->sampleClock = 1000;
    EXPECT_FALSE(fx->stutterRetriggerDue());  // still winding down
    fx->sampleClock = 100000;
    EXPECT_FALSE(fx->stutterRetriggerDue());  // done, nothing changed
    fx->rampSettings.rampBeats = 2.0f;
    EXPECT_TRUE(fx->stutterRetriggerDue());  // the ramp time changed
    fx->rampSettings.rampBeats = 4.0f;
    fx->unitMotions[EffectUnit::Stutter] = 0;
    EXPECT_TRUE(fx->stutterRetriggerDue());  // the feel changed
    EXPECT_TRUE(fx->needsRetrigger(EffectUnit::Stutter));
}

TEST_F(DecisionTest, AStutterHitArmsARepeatVoiceFromItsSettings) {
    fx->unitAmounts[EffectUnit::Stutter] = 2.0f / 9.0f;  // Stut Rate "1/8": half a beat
    fx->unitMotions[EffectUnit::Stutter] = 3;            // Fade Out
    fx->rampEnd = 2;                                     // Tail
    fx->rampSettings.rampTail = 1;
    setPlain(zq::effectFirstParam[EffectUnit::Stutter], 1.0f);
    setPattern(EffectUnit::Stutter, kEvery1, kPlaceQuarters);
    fx->sampleClock = 700;
    fx->triggerEffectsAtStep(0, 64, 1u << EffectUnit::Stutter, nullptr, true);
    const zq::Voice& v = fx->effectRows[EffectUnit::Stutter].voice;
    ASSERT_EQ(v.kind, VoiceKind::Repeat);
    EXPECT_EQ(fx->effectRows[EffectUnit::Stutter].previousFade, 0.0f);  // from the dry voice on the sample itself
    EXPECT_EQ(v.startSample, 700);
    EXPECT_EQ(v.schedule.repeatStart, 700);
    EXPECT_EQ(v.schedule.baseLength, 0.5 * fx->samplesPerBeat);
    EXPECT_EQ(v.schedule.cycleLength, static_cast<double>(fx->samplesPerStep));  // the hit is shorter than the ramp
    EXPECT_EQ(v.schedule.maxLength, std::max(0.5 * fx->samplesPerStep, 64.0));
    EXPECT_EQ(v.schedule.feel, 3);
    EXPECT_EQ(v.schedule.wrapCycle, 0);
    EXPECT_EQ(v.schedule.fadeToSilence, 1);
    EXPECT_EQ(v.schedule.randomDraw, fx->unitTriggers[EffectUnit::Stutter].randomDraw);
}

}  // namespace scheduler_test
}  // namespace zqtest

namespace zqtest {
namespace scheduler_test {

// A Reverse held by hand plays one segment after another: the next starts
// where the previous one ended.
TEST_F(SchedulerTest, AHeldReversePlaysSegmentAfterSegment) {
    transport.playing = false;
    run(250, 250);
    fx->historyClock = int64_t{1} << 40;
    fx->unitAmounts[EffectUnit::Reverse] = 1.0f;  // one step: 1000 samples at 8 kHz
    fx->punchQueue[0][EffectUnit::Reverse] = 1;
    // Held by its punch button, so the hand-trigger intake keeps it started.
    setPlain(zq::punchParams[EffectUnit::Reverse], 1.0f);
    int64_t starts[zq::kNumUnits];
    for (int64_t& s : starts) s = fx->sampleClock;
    fx->triggerEffectsAtStep(fx->patternStep, fx->patternCycleSteps, 1u << EffectUnit::Reverse, starts, false);
    const zq::EffectRow& row = fx->effectRows[EffectUnit::Reverse];
    ASSERT_EQ(row.voice.kind, VoiceKind::Reverse);
    ASSERT_EQ(row.voice.startSample, 250);
    ASSERT_EQ(row.voice.span, 1000.0);
    run(1200, 100);
    EXPECT_EQ(row.voice.kind, VoiceKind::Reverse);
    EXPECT_EQ(row.voice.startSample, 1250);
    EXPECT_EQ(row.previousVoice.kind, VoiceKind::Reverse);
    EXPECT_EQ(row.previousVoice.startSample, 250);
    EXPECT_EQ(fx->unitLamps[EffectUnit::Reverse], 1);
}

}  // namespace scheduler_test
}  // namespace zqtest
