// New Roll: a new random scene at bar starts while the random scene is
// loaded and the effect engaged, seen as scene-memory writes (two counter
// steps each) and the loaded and waiting scenes, not as scene content; and
// the unit settings a recall at a bar start leaves for the rest of its block.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "effect/catalogue.h"
#include "tests/engine/engine_fixture.h"
#include "tests/scenes/scene_fixture.h"

namespace zqtest {
namespace new_roll_test {

// At 8 kHz and 120 BPM from beat 0.5, bar n starts at 14000 + 16000 (n - 1).
constexpr int64_t barStart(int32_t n) { return 14000 + 16000 * static_cast<int64_t>(n - 1); }

enum class Waiting { None, Slot, RandScene };

struct RollCase {
    const char* name;
    int32_t option;  // Once, 8 Bars, 4 Bars, 2 Bars, 1 Bar
    bool engaged;
    Waiting waiting;  // pressed inside bar 1
    std::vector<uint32_t> writes;  // scene-memory writes from just after bar n - 1 to just after bar n, n = 1..6
    int32_t loadedSlot;            // at the end
};

class NewRollTest : public EngineTest, public ::testing::WithParamInterface<RollCase> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        fx->rngSeed.store(0x2545F491u);  // the random scenes draw from a fixed seed
        fx->publishLoadedScene(0, zq::kRandomSceneSlot);
    }
    // Runs to just past the first sample of bar n.
    void runPastBar(int32_t n) { run(barStart(n) + 1 - ran, 500); }
};

TEST_P(NewRollTest, RollsAtTheBarStartsItShould) {
    const RollCase& c = GetParam();
    setPlain(zq::param::engage, c.engaged ? 1.0f : 0.0f);
    setPlain(zq::param::random_roll, static_cast<float>(c.option));
    std::vector<uint32_t> writes;
    uint32_t last = fx->sceneSequence.load();
    for (int32_t n = 1; n <= 6; ++n) {
        if (n == 2 && c.waiting != Waiting::None) {
            // Pressed in the middle of bar 1; Launch waits for bar 2.
            const int32_t index = c.waiting == Waiting::Slot ? zq::param::scene1 + 3 : zq::param::randscene;
            setPlain(index, 1.0f);
            setPlain(index, 0.0f);
            block(500);
            ASSERT_GE(fx->pendingSlot.load(), 0);
        }
        runPastBar(n);
        const uint32_t now = fx->sceneSequence.load();
        writes.push_back((now - last) / 2);
        last = now;
        if (c.waiting != Waiting::None && n == 2) {
            EXPECT_EQ(fx->pendingSlot.load(), -1);
        }
    }
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(fx->loadedBank.load(), 0);
    EXPECT_EQ(fx->loadedSlot.load(), c.loadedSlot);
    // Rolls keep the four-bar cycle where it was; a recalled waiting scene
    // moves it to its bar.
    EXPECT_EQ(fx->patternAnchorBar, c.waiting == Waiting::None ? 0 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewRollTest,
    ::testing::Values(
        RollCase{"TwoBars", 3, true, Waiting::None, {0, 1, 0, 1, 0, 1}, 8},
        RollCase{"OneBar", 4, true, Waiting::None, {1, 1, 1, 1, 1, 1}, 8},
        RollCase{"FourBars", 2, true, Waiting::None, {0, 0, 0, 1, 0, 0}, 8},
        RollCase{"Once", 0, true, Waiting::None, {0, 0, 0, 0, 0, 0}, 8},
        RollCase{"NotEngaged", 4, false, Waiting::None, {0, 0, 0, 0, 0, 0}, 8},
        // The slot is recalled at bar 2 instead of a roll (the one write is
        // the loaded pair); then the random scene is no longer loaded.
        RollCase{"AWaitingSlotIsRecalledInstead", 4, true, Waiting::Slot, {1, 1, 0, 0, 0, 0}, 3},
        // The press makes the scene at once and it waits; bar 2 recalls it
        // without a roll, bar 3 rolls again (counted from bar 2).
        RollCase{"AWaitingRandomSceneIsRecalledInstead", 4, true, Waiting::RandScene, {1, 1, 1, 1, 1, 1}, 8},
        RollCase{"TwoBarsAfterAWaitingRandomScene", 3, true, Waiting::RandScene, {0, 1, 0, 1, 0, 1}, 8}),
    [](const ::testing::TestParamInfo<RollCase>& info) { return std::string(info.param.name); });

TEST_F(EngineTest, ShorteningNewRollRollsAtTheNextBar) {
    fx->rngSeed.store(0x2545F491u);
    fx->publishLoadedScene(0, zq::kRandomSceneSlot);
    setPlain(zq::param::engage, 1.0f);
    setPlain(zq::param::random_roll, 1.0f);  // 8 Bars
    const uint32_t start = fx->sceneSequence.load();
    run(barStart(3) + 1, 500);  // three bar starts counted
    EXPECT_EQ(fx->sceneSequence.load(), start);
    setPlain(zq::param::random_roll, 4.0f);  // 1 Bar: the count is already past it
    run(barStart(4) - ran, 500);
    EXPECT_EQ(fx->sceneSequence.load(), start);
    block(1);  // bar 4's first sample
    EXPECT_EQ(fx->sceneSequence.load(), start + 2);
    EXPECT_EQ(fx->randomBarCounter, 0);
    run(barStart(5) + 1 - ran, 500);
    EXPECT_EQ(fx->sceneSequence.load(), start + 4);
}

// Through the host: a recall at a bar start (a New Roll, or a scene that
// waited for the bar) updates the settings the units play with inside the
// block of the bar, so the new scene sounds from the bar's first sample:
// after that block they are already what the next block derives from the
// same parameters.
enum class AtTheBar { NewRoll, WaitingSlot };

class BarRecallSettingsTest : public SceneHostTest, public ::testing::WithParamInterface<AtTheBar> {
protected:
    std::vector<double> settings() {
        const ZQSKARVEN& e = fx();
        std::vector<double> s = {static_cast<double>(e.patternLength),
                                 static_cast<double>(e.filter.filterType),
                                 e.space.echoDelayTarget,
                                 e.space.echoFeedbackTarget,
                                 e.space.verbAmountTarget,
                                 e.cutUp.move,
                                 e.cutUp.size,
                                 e.cutUp.wild,
                                 static_cast<double>(e.cutUp.fill),
                                 static_cast<double>(e.cutUp.pick),
                                 e.stretch.stretchSettings.factor,
                                 static_cast<double>(e.stretch.stretchSettings.cycleMs)};
        for (int32_t u = 0; u < zq::kNumUnits; ++u) {
            s.push_back(e.unitAmounts[u]);
            s.push_back(e.unitMotions[u]);
        }
        return s;
    }
};

TEST_P(BarRecallSettingsTest, AreUpdatedInTheBlockOfTheBar) {
    const AtTheBar c = GetParam();
    fx().rngSeed.store(0x2545F491u);  // the random scenes draw from a fixed seed
    if (c == AtTheBar::NewRoll) {
        setPlain(zq::param::engage, 1.0f);
        setPlain(zq::param::random_roll, 4.0f);  // 1 Bar
        press(zq::param::randscene);             // recalled at once: no transport yet
        block();
        ASSERT_EQ(fx().loadedSlot.load(), zq::kRandomSceneSlot);
    }
    playAt(3.9);  // the bar starts at 4: 35 blocks on
    block();
    if (c == AtTheBar::WaitingSlot) {
        pressSlot(1);  // "DUB ECHO" waits for the bar
        block();
        ASSERT_EQ(fx().pendingSlot.load(), 1);
    }

    const uint32_t sequence = fx().sceneSequence.load();
    std::vector<double> before;
    while (fx().sceneSequence.load() == sequence) {
        ASSERT_LT(host->transport().ppqPos, 4.1) << "nothing recalled at the bar";
        before = settings();
        block();
    }
    EXPECT_EQ(fx().loadedSlot.load(), c == AtTheBar::NewRoll ? zq::kRandomSceneSlot : 1);
    const std::vector<double> after = settings();
    EXPECT_NE(after, before) << "the recall changed no setting: the test shows nothing";
    block();
    EXPECT_EQ(settings(), after);
}

INSTANTIATE_TEST_SUITE_P(Recalls, BarRecallSettingsTest,
                         ::testing::Values(AtTheBar::NewRoll, AtTheBar::WaitingSlot),
                         [](const ::testing::TestParamInfo<AtTheBar>& info) {
                             return std::string(info.param == AtTheBar::NewRoll ? "NewRoll" : "WaitingSlot");
                         });

}  // namespace new_roll_test
}  // namespace zqtest
