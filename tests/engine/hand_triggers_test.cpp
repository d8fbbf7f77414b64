// Hand triggers: punch (held), tap (one shot) and latch (toggled) from the
// button writes to the units' triggers, the focus each press asks for, the
// Gate hold, and punch quantisation on every grid: early presses moved back
// to their cell start, late presses, releases and one-shots waiting for the
// next cell, and presses acting in their block without a grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "framework/numeric.h"
#include "framework/vst2.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/linked_effect.h"

namespace zqtest {
namespace hand_triggers_test {

using zq::EffectUnit;

constexpr int32_t kFirstLatched = 250;
constexpr int32_t kParamPrep = 263;

// Trigger options.
constexpr int32_t kPattern = 0, kQuarter = 1, kEighth = 2, kSixteenth = 3, kSixteenthTriplet = 4, kThirtySecond = 5,
                  kFree = 6;

constexpr int32_t kEvery1 = 2;
constexpr int32_t kPlaceWholeBar = 27;
constexpr int32_t kPlaceQuarters = 13;

// At 8 kHz and 120 BPM a beat is 4000 samples.
constexpr double kSamplesPerBeat = 4000.0;

class HandTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        transport.startPpq = 2.0;  // a boundary of every grid, past the restart zone
        trigger(kFree);
    }

    void trigger(int32_t option) { setPlain(zq::param::timing, static_cast<float>(option)); }
    void press(int32_t unit) { setPlain(zq::punchParams[unit], 1.0f); }
    void release(int32_t unit) { setPlain(zq::punchParams[unit], 0.0f); }
    // Pressed and let go before the engine sees a block: a one-shot.
    void tap(int32_t unit) {
        setPlain(zq::param::tap1 + unit, 1.0f);
        setPlain(zq::param::tap1 + unit, 0.0f);
    }
    void latch(bool on) { setPlain(zq::param::latch, on ? 1.0f : 0.0f); }
    // The focused unit (Focus Effect); the host is told of each change.
    int32_t focused() {
        if (fx->value(zq::param::focus_fx) != 0.0f) {
            EXPECT_EQ(fx->reportedValues[zq::param::focus_fx].load(), fx->value(zq::param::focus_fx));
        }
        return zol::roundToInt<int32_t>(fx->plainValue(zq::param::focus_fx));
    }
    void latchRequest(int32_t unit, bool on) {
        fx->latchedShown[unit].store(-1);  // whatever the read-outs last showed
        setPlain(kFirstLatched + unit, on ? 1.0f : 0.0f);
        ASSERT_EQ(fx->latchToggleRequests[unit].load(), on ? 1 : 0);
    }

    const zq::UnitTrigger& unit(int32_t e) const { return fx->unitTriggers[e]; }
    bool on(int32_t e) const { return fx->unitTriggers[e].on != 0; }
    uint8_t row(int32_t r, int32_t e) const { return fx->punchQueue[r][e]; }

    // Runs up to (not including) sample n, counted from the first sample.
    void runTo(int64_t n, int32_t blockFrames = 64) { run(n - ran, blockFrames); }
};

// ---------------------------------------------------------------- intake

TEST_F(HandTest, APunchHeldAcrossBlocksRunsOnceUntilItsRelease) {
    transport.playing = false;  // no grid either way
    run(256, 64);
    press(EffectUnit::Filter);
    block(64);
    ASSERT_TRUE(on(EffectUnit::Filter));
    EXPECT_EQ(unit(EffectUnit::Filter).manual, 1);
    EXPECT_EQ(unit(EffectUnit::Filter).startSample, 256);
    EXPECT_EQ(row(0, EffectUnit::Filter), 1);
    EXPECT_EQ(fx->unitActive[EffectUnit::Filter], 1);

    // Held for many blocks, the pressed value written again: no new start.
    for (int k = 0; k < 40; ++k) {
        if (k % 7 == 0) press(EffectUnit::Filter);
        block(64);
        ASSERT_TRUE(on(EffectUnit::Filter)) << k;
        ASSERT_EQ(unit(EffectUnit::Filter).startSample, 256) << k;
    }
    release(EffectUnit::Filter);
    block(64);
    EXPECT_FALSE(on(EffectUnit::Filter));
    EXPECT_EQ(row(0, EffectUnit::Filter), 0);
    // Active until the next step lets go of the hand start.
    run(1200, 64);
    EXPECT_EQ(fx->unitActive[EffectUnit::Filter], 0);
    EXPECT_EQ(fx->unitStarted[EffectUnit::Filter], 0);
    for (int32_t e = 0; e < zq::kNumUnits; ++e)
        if (e != EffectUnit::Filter) {
            EXPECT_EQ(fx->unitStarted[e], 0) << e;
        }
}

TEST_F(HandTest, ATapFiresOnce) {
    transport.playing = false;
    run(128, 64);
    tap(EffectUnit::Gate);
    block(64);
    ASSERT_TRUE(on(EffectUnit::Gate));
    EXPECT_EQ(unit(EffectUnit::Gate).startSample, 128);
    EXPECT_EQ(fx->tapOneShot[EffectUnit::Gate].load(), 0);
    int starts = 0;
    for (int k = 0; k < 50; ++k) {
        block(64);
        if (on(EffectUnit::Gate)) ++starts;
    }
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(row(0, EffectUnit::Gate), 0);
}

TEST_F(HandTest, WithLatchAPunchTogglesAndALatchRequestSetsTheState) {
    transport.playing = false;
    latch(true);
    block(64);

    // A press latches; letting go keeps it; the next press unlatches.
    press(EffectUnit::Filter);
    block(64);
    EXPECT_EQ(fx->unitLatched[EffectUnit::Filter], 1);
    EXPECT_TRUE(on(EffectUnit::Filter));
    release(EffectUnit::Filter);
    run(512, 64);
    EXPECT_TRUE(on(EffectUnit::Filter));
    EXPECT_EQ(fx->unitActive[EffectUnit::Filter], 1);
    press(EffectUnit::Filter);
    block(64);
    EXPECT_EQ(fx->unitLatched[EffectUnit::Filter], 0);
    EXPECT_FALSE(on(EffectUnit::Filter));
    release(EffectUnit::Filter);

    // A latch request sets the state outright.
    latchRequest(EffectUnit::Gate, true);
    block(64);
    EXPECT_EQ(fx->unitLatched[EffectUnit::Gate], 1);
    EXPECT_TRUE(on(EffectUnit::Gate));
    EXPECT_EQ(fx->latchToggleRequests[EffectUnit::Gate].load(), -1);
    latchRequest(EffectUnit::Gate, true);  // already latched: nothing changes
    block(64);
    EXPECT_EQ(fx->unitLatched[EffectUnit::Gate], 1);
    EXPECT_TRUE(on(EffectUnit::Gate));

    // In one block with a press, the request wins (both ways).
    latchRequest(EffectUnit::Gate, true);
    press(EffectUnit::Gate);
    block(64);
    EXPECT_EQ(fx->unitLatched[EffectUnit::Gate], 1);
    EXPECT_TRUE(on(EffectUnit::Gate));
    release(EffectUnit::Gate);
    latchRequest(EffectUnit::Stutter, false);
    press(EffectUnit::Stutter);
    block(64);
    EXPECT_EQ(fx->unitLatched[EffectUnit::Stutter], 0);
    EXPECT_FALSE(on(EffectUnit::Stutter));
    release(EffectUnit::Stutter);
    latchRequest(EffectUnit::Filter, true);  // a change still happens with a press
    press(EffectUnit::Filter);
    block(64);
    EXPECT_EQ(fx->unitLatched[EffectUnit::Filter], 1);
    EXPECT_TRUE(on(EffectUnit::Filter));
    release(EffectUnit::Filter);

    // A tap toggles like a press.
    tap(EffectUnit::Space);
    block(64);
    EXPECT_EQ(fx->unitLatched[EffectUnit::Space], 1);
    EXPECT_TRUE(on(EffectUnit::Space));

    // Latch off lets go of every latched unit.
    latch(false);
    block(64);
    for (int32_t e = 0; e < zq::kNumUnits; ++e) {
        EXPECT_EQ(fx->unitLatched[e], 0) << e;
        EXPECT_FALSE(on(e)) << e;
    }
    EXPECT_EQ(fx->latchMode, 0);
}

TEST_F(HandTest, WithoutLatchALatchRequestIsTakenAndDoesNothing) {
    transport.playing = false;
    latchRequest(EffectUnit::Filter, true);
    block(64);
    EXPECT_EQ(fx->latchToggleRequests[EffectUnit::Filter].load(), -1);
    EXPECT_EQ(fx->unitLatched[EffectUnit::Filter], 0);
    EXPECT_FALSE(on(EffectUnit::Filter));
    EXPECT_EQ(focused(), EffectUnit::Stutter);  // Focus Effect keeps its default
}

TEST_F(HandTest, LoopRequestsAreTakenAndDropped) {
    transport.playing = false;
    latch(true);
    press(EffectUnit::Loop);
    tap(EffectUnit::Loop);
    latchRequest(EffectUnit::Loop, true);
    setPlain(kParamPrep, 1.0f);
    setPlain(zq::param::tap1 + EffectUnit::Loop, 1.0f);  // asks for focus
    setPlain(zq::param::tap1 + EffectUnit::Loop, 0.0f);
    setPlain(kParamPrep, 0.0f);
    fx->unitLatched[EffectUnit::Loop] = 1;  // even a stray latch goes
    block(64);
    EXPECT_EQ(fx->punchRequests[EffectUnit::Loop].load(), 0);
    EXPECT_EQ(fx->tapOneShot[EffectUnit::Loop].load(), 0);
    EXPECT_EQ(fx->tapFocusRequests[EffectUnit::Loop].load(), 0);
    EXPECT_EQ(fx->latchToggleRequests[EffectUnit::Loop].load(), -1);
    EXPECT_EQ(fx->unitLatched[EffectUnit::Loop], 0);
    EXPECT_EQ(fx->unitActive[EffectUnit::Loop], 0);
    EXPECT_EQ(fx->unitStarted[EffectUnit::Loop], 0);
    EXPECT_EQ(row(0, EffectUnit::Loop), 0);
    EXPECT_FALSE(on(EffectUnit::Loop));
    EXPECT_EQ(focused(), EffectUnit::Stutter);  // Focus Effect keeps its default
}

TEST_F(HandTest, PressesAskForTheirUnitsFocusUnlessFocusIsLocked) {
    transport.playing = false;
    press(EffectUnit::Filter);
    block(64);
    EXPECT_EQ(focused(), EffectUnit::Filter);
    release(EffectUnit::Filter);
    tap(EffectUnit::Stretch);
    block(64);
    EXPECT_EQ(focused(), EffectUnit::Stretch);

    // Locked: presses, taps and latch requests leave the focus ...
    setPlain(zq::param::focus_lock, 1.0f);
    press(EffectUnit::Gate);
    tap(EffectUnit::Space);
    block(64);
    EXPECT_EQ(focused(), EffectUnit::Stretch);
    EXPECT_TRUE(on(EffectUnit::Gate));  // the press itself still plays
    release(EffectUnit::Gate);
    latch(true);
    latchRequest(EffectUnit::Gate, true);
    block(64);
    EXPECT_EQ(focused(), EffectUnit::Stretch);
    latch(false);
    // ... but a tap with Prep still moves it, and does not play the unit.
    setPlain(kParamPrep, 1.0f);
    setPlain(zq::param::tap1 + EffectUnit::Reverse, 1.0f);
    block(64);
    EXPECT_EQ(focused(), EffectUnit::Reverse);
    EXPECT_FALSE(on(EffectUnit::Reverse));
    setPlain(zq::param::tap1 + EffectUnit::Reverse, 0.0f);
    setPlain(kParamPrep, 0.0f);

    // Unlocked again, with Latch on a latch request moves it too.
    setPlain(zq::param::focus_lock, 0.0f);
    latch(true);
    latchRequest(EffectUnit::CutUp, true);
    block(64);
    EXPECT_EQ(focused(), EffectUnit::CutUp);
}

TEST_F(HandTest, GateHoldFollowsLatchPunchOrTheHeldScreenPress) {
    transport.playing = false;
    const int32_t gateTap = zq::param::tap1 + EffectUnit::Gate;
    struct Case {
        const char* name;
        bool latchOn, latched, punchHeld, tapHeld, prep;
        uint8_t hold;
    };
    const Case cases[] = {
        {"nothing", false, false, false, false, false, 0},
        {"punch held", false, false, true, false, false, 1},
        {"screen press held", false, false, false, true, false, 1},
        {"screen press held with Prep", false, false, false, true, true, 0},
        {"latched", true, true, false, false, false, 1},
        // The press would toggle the latch; with its request taken away
        // only the held button is left, and with Latch on it holds nothing.
        {"latch on, not latched, punch held", true, false, true, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(kRate);
        setPlain(kParamPrep, c.prep ? 1.0f : 0.0f);
        latch(c.latchOn);
        block(16);  // Latch seen
        fx->unitLatched[EffectUnit::Gate] = c.latched ? 1 : 0;
        if (c.punchHeld) setPlain(zq::param::p_gate, 1.0f);
        if (c.tapHeld) setPlain(gateTap, 1.0f);
        if (c.latchOn) fx->punchRequests[EffectUnit::Gate].store(0);
        block(16);
        EXPECT_EQ(fx->gate.gateHoldActive, c.hold);
    }
}

// ------------------------------------------------------------ quantising

struct Grid {
    int32_t option;
    const char* name;
    double beats;
};
const Grid kGrids[] = {{kQuarter, "1/4", 1.0},
                       {kEighth, "1/8", 0.5},
                       {kSixteenth, "1/16", 0.25},
                       {kSixteenthTriplet, "1/16T", 1.0 / 6.0},
                       {kThirtySecond, "1/32", 0.125}};

class QuantiseTest : public HandTest, public ::testing::WithParamInterface<Grid> {
protected:
    void SetUp() override {
        HandTest::SetUp();
        trigger(GetParam().option);
    }
    double cellSamples() const { return GetParam().beats * kSamplesPerBeat; }
    // The first sample of cell k (cell 0 starts at the first sample run).
    int64_t cellStart(int32_t k) const {
        const double exact = static_cast<double>(k) * cellSamples();
        int64_t n = zol::floorToInt<int64_t>(exact) - 2;
        while (zol::floorToInt<int64_t>(ppqAt(n) / GetParam().beats + 1e-7) <
               zol::floorToInt<int64_t>(2.0 / GetParam().beats + 1e-7) + k)
            ++n;
        return n;
    }
    // The sample a fraction of the way into cell k.
    int64_t into(int32_t k, double fraction) const {
        return cellStart(k) + zol::roundToInt<int64_t>(fraction * cellSamples());
    }
    // Where an early press in cell k made at sample n is moved back to.
    int64_t backDated(int32_t k, int64_t n) const {
        return n - zol::roundToInt<int64_t>(static_cast<double>(n) - static_cast<double>(k) * cellSamples());
    }
};

TEST_P(QuantiseTest, AnEarlyPressStartsAtItsCellAndItsReleaseWaitsForTheNextCell) {
    const int32_t e = EffectUnit::Filter;
    runTo(into(3, 0.2));
    press(e);
    const int64_t pressedAt = ran;
    block(8);
    ASSERT_TRUE(on(e));
    EXPECT_EQ(unit(e).startSample, backDated(3, pressedAt));
    EXPECT_EQ(row(0, e), 1);
    EXPECT_EQ(row(1, e), 0);
    EXPECT_EQ(row(2, e), 0);

    // Held across cells: nothing restarts.
    runTo(into(5, 0.5));
    EXPECT_TRUE(on(e));
    EXPECT_EQ(unit(e).startSample, backDated(3, pressedAt));

    // Let go mid-cell: it plays to the next boundary, then stops.
    release(e);
    block(8);
    EXPECT_TRUE(on(e));
    EXPECT_EQ(row(2, e), 1);
    runTo(cellStart(6));
    EXPECT_TRUE(on(e));
    block(1);
    EXPECT_FALSE(on(e));
    EXPECT_EQ(row(0, e), 0);
    EXPECT_EQ(row(2, e), 0);
}

TEST_P(QuantiseTest, ALatePressWaitsForTheNextCell) {
    const int32_t e = EffectUnit::Gate;
    runTo(into(2, 0.5));
    press(e);
    block(8);
    EXPECT_FALSE(on(e));
    EXPECT_EQ(row(1, e), 1);
    // One block across the boundary: the start lands on its first sample.
    runTo(cellStart(3) - 5);
    EXPECT_FALSE(on(e));
    block(20);
    ASSERT_TRUE(on(e));
    EXPECT_EQ(unit(e).startSample, cellStart(3));
    EXPECT_EQ(row(0, e), 1);
    EXPECT_EQ(row(1, e), 0);
    EXPECT_EQ(row(2, e), 0);  // still held
    runTo(cellStart(5) + 3);
    EXPECT_TRUE(on(e));
}

TEST_P(QuantiseTest, PressesFromOneThirdOfACellOnAreLate) {
    struct Case {
        double fraction;
        bool late;
    };
    for (const Case c : {Case{0.0, false}, Case{0.32, false}, Case{0.34, true}, Case{0.9, true}}) {
        SCOPED_TRACE(c.fraction);
        make(kRate);
        trigger(GetParam().option);
        runTo(into(4, c.fraction));
        const int64_t at = ran;
        press(EffectUnit::Space);
        block(4);
        EXPECT_EQ(on(EffectUnit::Space), !c.late);
        EXPECT_EQ(row(1, EffectUnit::Space), c.late ? 1 : 0);
        if (!c.late) {
            EXPECT_EQ(unit(EffectUnit::Space).startSample, backDated(4, at));
        }
    }
}

TEST_P(QuantiseTest, ATapPlaysToTheNextCell) {
    const int32_t e = EffectUnit::Filter;
    runTo(into(1, 0.1));
    const int64_t at = ran;
    tap(e);
    block(8);
    ASSERT_TRUE(on(e));
    EXPECT_EQ(unit(e).startSample, backDated(1, at));
    EXPECT_EQ(row(2, e), 1);
    runTo(cellStart(2) - 3);
    EXPECT_TRUE(on(e));
    block(6);  // across the boundary
    EXPECT_FALSE(on(e));
    run(3 * zol::roundToInt<int64_t>(cellSamples()), 64);
    EXPECT_FALSE(on(e));
}

TEST_P(QuantiseTest, ALateTapPlaysTheWholeNextCell) {
    const int32_t e = EffectUnit::Stutter;
    runTo(into(2, 0.6));
    tap(e);
    block(8);
    EXPECT_FALSE(on(e));
    runTo(cellStart(3) - 2);
    EXPECT_FALSE(on(e));
    block(4);
    ASSERT_TRUE(on(e));
    EXPECT_EQ(unit(e).startSample, cellStart(3));
    EXPECT_EQ(row(2, e), 1);
    runTo(cellStart(4) - 1);
    EXPECT_TRUE(on(e));
    block(2);
    EXPECT_FALSE(on(e));
}

TEST_P(QuantiseTest, ATapInABlockThatOpensACellPlaysThatWholeCell) {
    const int32_t e = EffectUnit::Gate;
    runTo(cellStart(2));  // the last block ended on the sample before the boundary
    tap(e);
    block(4);
    ASSERT_TRUE(on(e));
    EXPECT_EQ(unit(e).startSample, cellStart(2));
    runTo(cellStart(3));
    EXPECT_TRUE(on(e));
    block(1);
    EXPECT_FALSE(on(e));
}

TEST_P(QuantiseTest, ALatchedUnitStartsAndStopsOnTheGrid) {
    const int32_t e = EffectUnit::Filter;
    latch(true);
    runTo(into(1, 0.5));
    latchRequest(e, true);
    block(8);
    EXPECT_FALSE(on(e));
    runTo(cellStart(2) + 1);
    ASSERT_TRUE(on(e));
    EXPECT_EQ(unit(e).startSample, cellStart(2));
    runTo(into(3, 0.1));
    latchRequest(e, false);
    block(8);
    EXPECT_TRUE(on(e));
    runTo(cellStart(4));
    EXPECT_TRUE(on(e));
    block(1);
    EXPECT_FALSE(on(e));
}

INSTANTIATE_TEST_SUITE_P(EveryGrid, QuantiseTest, ::testing::ValuesIn(kGrids),
                         [](const ::testing::TestParamInfo<Grid>& info) {
                             switch (info.param.option) {
                                 case kQuarter: return std::string("Quarter");
                                 case kEighth: return std::string("Eighth");
                                 case kSixteenth: return std::string("Sixteenth");
                                 case kSixteenthTriplet: return std::string("SixteenthTriplet");
                                 default: return std::string("ThirtySecond");
                             }
                         });

// --------------------------------------------------------- without a grid

TEST_F(HandTest, WithoutAGridPressesAndReleasesActInTheirBlock) {
    struct Case {
        const char* name;
        int32_t option;
        bool playing;
    };
    const Case cases[] = {{"Free", kFree, true}, {"1/16 not synced", kSixteenth, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(kRate);
        transport = TestTransport{};
        transport.startPpq = 2.0;
        transport.playing = c.playing;
        trigger(c.option);
        run(1500, 64);  // well past a third of a sixteenth
        const int64_t at = ran;
        press(EffectUnit::Filter);
        block(64);
        ASSERT_TRUE(on(EffectUnit::Filter));
        EXPECT_EQ(unit(EffectUnit::Filter).startSample, at);  // not moved back
        EXPECT_EQ(row(1, EffectUnit::Filter), 0);
        release(EffectUnit::Filter);
        block(64);
        EXPECT_FALSE(on(EffectUnit::Filter));
        EXPECT_EQ(row(2, EffectUnit::Filter), 0);
        EXPECT_EQ(fx->punchQuantActive, 0);
    }
}

TEST_F(HandTest, WithTriggerPatternHandTriggersWaitForTheUnitsSteps) {
    trigger(kPattern);
    setPlain(zq::kFirstEveryParam + EffectUnit::Filter, static_cast<float>(kEvery1));
    setPlain(zq::kFirstPlaceParam + EffectUnit::Filter, static_cast<float>(kPlaceQuarters));
    fx->triggerOnPattern = 1;  // what the coefficient update derives from Trigger
    block(1);
    ASSERT_EQ(fx->triggerOnPattern, 1);
    runTo(4500);  // just past a quarter hit: the next one is at 8000
    press(EffectUnit::Filter);
    block(64);
    EXPECT_FALSE(on(EffectUnit::Filter));  // taken, but left to the steps
    EXPECT_EQ(row(0, EffectUnit::Filter), 1);
    EXPECT_EQ(row(1, EffectUnit::Filter), 0);
    EXPECT_EQ(fx->unitActive[EffectUnit::Filter], 1);
    runTo(7999);
    EXPECT_FALSE(on(EffectUnit::Filter));
    block(2);
    ASSERT_TRUE(on(EffectUnit::Filter));
    EXPECT_EQ(unit(EffectUnit::Filter).startSample, 7999 + 1);
    EXPECT_EQ(unit(EffectUnit::Filter).manual, 0);
}

TEST_F(HandTest, GridSwitchedOffUnderAWaitingStartStartsItInTheNextBlock) {
    for (const bool stillHeld : {true, false}) {
        SCOPED_TRACE(stillHeld ? "held" : "one-shot");
        make(kRate);
        transport = TestTransport{};
        transport.startPpq = 2.0;
        trigger(kQuarter);
        runTo(2400);  // 0.6 of a beat: late
        if (stillHeld) press(EffectUnit::Gate);
        else tap(EffectUnit::Gate);
        block(64);
        ASSERT_EQ(row(1, EffectUnit::Gate), 1);
        trigger(kFree);
        const int64_t at = ran;
        block(64);
        ASSERT_TRUE(on(EffectUnit::Gate));
        EXPECT_EQ(unit(EffectUnit::Gate).startSample, at);
        EXPECT_EQ(row(1, EffectUnit::Gate), 0);
        // The one-shot plays its block and stops with the next; the held
        // punch plays on.
        block(64);
        EXPECT_EQ(on(EffectUnit::Gate), stillHeld);
    }
}

TEST_F(HandTest, ABoundaryCrossedBetweenBlocksFiresOnTheNextBlocksFirstSample) {
    trigger(kSixteenth);
    runTo(600);
    press(EffectUnit::Filter);
    block(8);
    ASSERT_EQ(row(1, EffectUnit::Filter), 1);
    runTo(1000);  // the last block ended on sample 999
    EXPECT_FALSE(on(EffectUnit::Filter));
    block(1);
    ASSERT_TRUE(on(EffectUnit::Filter));
    EXPECT_EQ(unit(EffectUnit::Filter).startSample, 1000);

    // A jump of the host position is no boundary: nothing waits for it.
    release(EffectUnit::Filter);
    block(8);
    ASSERT_EQ(row(2, EffectUnit::Filter), 1);
    blockAt(10.1, 8);  // 0.4 of a sixteenth into a far cell
    EXPECT_TRUE(on(EffectUnit::Filter));
    runTo(ran + 400);
    EXPECT_TRUE(on(EffectUnit::Filter));
    runTo(ran + 200);
    EXPECT_FALSE(on(EffectUnit::Filter));
}

// ------------------------------------------------------- latch retriggers

TEST_F(HandTest, ALatchedUnitDueForAFreshRampIsRetriggeredKeepingItsDraw) {
    transport.playing = false;
    block(64);
    const int32_t e = EffectUnit::Gate;
    zq::UnitTrigger& t = fx->unitTriggers[e];
    fx->unitLatched[e] = 1;
    fx->punchQueue[0][e] = 1;
    t.on = 1;
    t.manual = 1;
    t.startSample = 0;
    t.randomDraw = 0.375f;
    // Ramp End "Drop" with a Gate shape that ramps: due after the ramp and
    // the next every-cycle boundary.
    fx->rampEnd = 4;
    fx->unitMotions[e] = 1;
    fx->rampSettings.rampBeats = 1.0f;
    setPlain(zq::kFirstEveryParam + e, static_cast<float>(kEvery1));
    fx->sampleClock = 20000;
    int64_t starts[zq::kNumUnits] = {};
    ASSERT_TRUE(fx->needsRetrigger(e));

    fx->punchCellAndLatchRetriggers(0.0, false, starts);  // Latch off: nothing
    EXPECT_EQ(t.startSample, 0);
    fx->punchCellAndLatchRetriggers(0.0, true, starts);
    EXPECT_EQ(t.startSample, 20000);
    EXPECT_EQ(t.on, 1);
    EXPECT_EQ(t.randomDraw, 0.375f);
    EXPECT_EQ(fx->retriggerMask, 0u);
    EXPECT_FALSE(fx->needsRetrigger(e));

    // Not latched: not retriggered.
    fx->unitLatched[e] = 0;
    fx->sampleClock = 60000;
    fx->punchCellAndLatchRetriggers(0.0, true, starts);
    EXPECT_EQ(t.startSample, 20000);
}

// ---------------------------------------------------------- through a host

class HandHostTest : public LinkedEffectTest {
protected:
    void SetUp() override {
        LinkedEffectTest::SetUp();
        host->setSampleRate(44100.0f);
        host->setBlockSize(128);
        host->resume();
        Transport& t = host->transport();
        t.flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstTimeSigValid;
        t.sampleRate = 44100.0;
        t.tempo = 120.0;
        t.ppqPos = 1.0;
        t.advance = true;
        left.assign(128, 0.0f);
        right.assign(128, 0.0f);
    }
    void blocks(int n) {
        for (int k = 0; k < n; ++k) host->processInPlace(left, right);
    }
    void setOption(int32_t index, float plain) {
        host->setParameter(index, fx().params[static_cast<size_t>(index)].toNormalized(plain));
    }
    std::vector<float> left, right;
};

TEST_F(HandHostTest, ButtonWritesWhilePlayingReachTheUnitsOnTheirGrid) {
    ZQSKARVEN& e = fx();
    setOption(zq::param::timing, static_cast<float>(kEighth));  // 11025 samples a cell
    blocks(1);
    const int32_t stut = EffectUnit::Stutter;
    const int32_t punch = zq::punchParams[stut];

    // 1.0 beats + 4 blocks: 512 samples into a cell, early.
    blocks(3);
    const int64_t pressedAt = e.sampleClock;
    host->setParameter(punch, 1.0f);
    blocks(1);
    ASSERT_EQ(e.unitTriggers[stut].on, 1);
    EXPECT_EQ(e.unitTriggers[stut].startSample, pressedAt - 512);
    host->setParameter(punch, 1.0f);  // the host sends the held value again
    blocks(200);
    EXPECT_EQ(e.unitTriggers[stut].startSample, pressedAt - 512);

    // Released: the unit plays on to the next eighth and stops there.
    host->setParameter(punch, 0.0f);
    blocks(1);
    EXPECT_EQ(e.unitTriggers[stut].on, 1);
    const int64_t cell = zol::floorToInt<int64_t>(host->transport().ppqPos / 0.5 + 1e-7);
    const double nextCellBeat = static_cast<double>(cell + 1) * 0.5;
    const int32_t before = zol::floorToInt<int32_t>((nextCellBeat - host->transport().ppqPos) * 22050.0 / 128.0);
    blocks(before);
    EXPECT_EQ(e.unitTriggers[stut].on, 1);
    blocks(1);
    EXPECT_EQ(e.unitTriggers[stut].on, 0);

    // Latch through its switch and the Latched read-out.
    host->setParameter(zq::param::latch, 1.0f);
    host->setParameter(punch, 1.0f);
    host->setParameter(punch, 0.0f);
    blocks(100);
    EXPECT_EQ(e.unitLatched[stut], 1);
    EXPECT_EQ(e.unitTriggers[stut].on, 1);
    e.latchedShown[stut].store(-1);
    host->setParameter(kFirstLatched + stut, 0.0f);
    blocks(100);
    EXPECT_EQ(e.unitLatched[stut], 0);
    EXPECT_EQ(e.unitTriggers[stut].on, 0);
    host->setParameter(punch, 1.0f);
    host->setParameter(kFirstLatched + EffectUnit::Filter, 1.0f);
    blocks(100);
    EXPECT_EQ(e.unitTriggers[stut].on, 1);
    EXPECT_EQ(e.unitTriggers[EffectUnit::Filter].on, 1);
    host->setParameter(zq::param::latch, 0.0f);
    blocks(100);
    EXPECT_EQ(e.unitTriggers[EffectUnit::Filter].on, 0);
    EXPECT_EQ(e.unitTriggers[stut].on, 1);  // its punch is still held
    host->setParameter(punch, 0.0f);
    blocks(100);
    EXPECT_EQ(e.unitTriggers[stut].on, 0);
}

TEST_F(HandHostTest, ATapOnTheScreenFiresOneCell) {
    ZQSKARVEN& e = fx();
    setOption(zq::param::timing, static_cast<float>(kSixteenth));  // 5512.5 samples a cell
    blocks(21);  // 2688 samples: late in its sixteenth, so it waits for the next
    const int32_t gate = EffectUnit::Gate;
    host->setParameter(zq::param::tap1 + gate, 1.0f);
    host->setParameter(zq::param::tap1 + gate, 0.0f);
    int64_t onSamples = 0;
    int starts = 0;
    bool was = false;
    for (int k = 0; k < 400; ++k) {
        blocks(1);
        const bool now = e.unitTriggers[gate].on != 0;
        if (now) onSamples += 128;
        if (now && !was) ++starts;
        was = now;
    }
    EXPECT_EQ(starts, 1);
    // One whole sixteenth, to the block.
    EXPECT_GE(onSamples, 5512 - 128);
    EXPECT_LE(onSamples, 5512 + 128);
}

}  // namespace hand_triggers_test
}  // namespace zqtest
