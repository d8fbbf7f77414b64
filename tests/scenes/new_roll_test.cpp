// New Roll: a new random scene at bar starts while the random scene is
// loaded and the effect engaged, seen as scene-memory writes (two counter
// steps each) and the loaded and waiting scenes, not as scene content.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "effect/catalogue.h"
#include "tests/engine/engine_fixture.h"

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

}  // namespace new_roll_test
}  // namespace zqtest
