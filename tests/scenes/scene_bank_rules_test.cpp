// The scene bank controller as a host sees it: the Store View and Random
// View flashes (from a press or a New Roll, and the gap a newer random
// scene puts into the flash), a Rand Scene press ending store mode,
// buttons a host leaves on going back to off, and a store dropping the
// scene that waits for the next bar.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/scenes/scene_fixture.h"

namespace zqtest {
namespace scene_bank_rules_test {

constexpr int32_t kRandomView = 95;
constexpr int32_t kStoreView = 131;
constexpr int32_t kNextBar = 59;

// (block, value): each change of a read-out the host was told of, counted
// in blocks from a mark (1: the first block after it).
using Changes = std::vector<std::pair<int64_t, int32_t>>;

class SceneBankRulesTest : public SceneHostTest {
protected:
    void SetUp() override {
        SceneHostTest::SetUp();
        passOutputHoldOff();
    }
    Changes changesSince(int32_t index, int64_t mark) {
        Changes seen;
        for (const AutomateCall& call : host->automationsOf({index})) {
            if (call.block <= mark) continue;
            const float plainValue = fx().params[static_cast<size_t>(index)].toPlain(call.value);
            seen.emplace_back(call.block - mark, static_cast<int32_t>(std::lround(plainValue)));
        }
        return seen;
    }
    // Runs blocks until the one numbered last from the mark has run.
    void runTo(int64_t mark, int64_t last) {
        while (host->blocksProcessed() - mark < last) block();
    }
};

// At 44.1 kHz a flash is 0.15 s = 6615 samples and the gap 0.04 s = 1764
// samples; a block is 64. A timer set in block b has counted 64 n after
// block b + n: 6615 lasts 103 more blocks (23 left) and is out at b + 104,
// 1764 lasts 27 (36 left) and is out at b + 28.

// Store View: 1 while armed and for the flash after a store, then 2 while
// Store would undo.
TEST_F(SceneBankRulesTest, AStoreFlashesTheStoreViewBeforeItShowsTheUndo) {
    const int64_t mark = host->blocksProcessed();
    setStore(true);
    block();  // 1: armed
    pressSlot(0);
    block();  // 2: the store into bank B
    ASSERT_EQ(fx().sceneBanks[1][0].used, 1);
    runTo(mark, 112);
    EXPECT_EQ(changesSince(kStoreView, mark), (Changes{{1, 1}, {2 + 104, 2}}));
}

// Random View: 2 for the flash of each new random scene. A scene made while
// the flash runs first breaks it for the gap, during which the flash timer
// waits, then flashes anew; one made after the flash has ended has no gap.
TEST_F(SceneBankRulesTest, ARandomSceneInsideTheFlashPausesItForTheGap) {
    const int64_t mark = host->blocksProcessed();
    press(zq::param::randscene);
    block();  // 1
    runTo(mark, 10);
    press(zq::param::randscene);
    block();  // 11: inside the first flash
    runTo(mark, 149);
    press(zq::param::randscene);
    block();  // 150: after the second flash
    runTo(mark, 260);
    // Recalled at once each time (no transport), so never "waiting" (1).
    EXPECT_EQ(changesSince(kRandomView, mark),
              (Changes{{1, 2}, {11, 0}, {11 + 28, 2}, {11 + 28 + 104, 0}, {150, 2}, {150 + 104, 0}}));
}

// A New Roll flashes Random View as a press does: in the block of the bar
// start that rolls the scene, for the same 104 blocks, and the host is told
// of both changes.
TEST_F(SceneBankRulesTest, ANewRollAtABarStartFlashesRandomView) {
    setPlain(zq::param::engage, 1.0f);
    setPlain(zq::param::random_roll, 4.0f);  // 1 Bar
    press(zq::param::randscene);             // recalled at once: no transport yet
    block();
    ASSERT_EQ(fx().loadedSlot.load(), zq::kRandomSceneSlot);
    for (int32_t n = 0; n < 200 && host->getParameter(kRandomView) != 0.0f; ++n) block();
    ASSERT_EQ(host->getParameter(kRandomView), 0.0f) << "the press's own flash is not over";

    playAt(3.9);  // the bar starts at 4: 35 blocks on
    const int64_t mark = host->blocksProcessed();
    const uint32_t sequence = fx().sceneSequence.load();
    while (fx().sceneSequence.load() == sequence) {
        ASSERT_LT(host->transport().ppqPos, 4.1) << "no roll at the bar";
        block();
    }
    const int64_t rolled = host->blocksProcessed() - mark;
    EXPECT_EQ(rolled, 35);
    EXPECT_EQ(fx().loadedSlot.load(), zq::kRandomSceneSlot);
    runTo(mark, rolled + 110);
    EXPECT_EQ(changesSince(kRandomView, mark), (Changes{{rolled, 2}, {rolled + 104, 0}}));
}

TEST_F(SceneBankRulesTest, ARandScenePressEndsStoreMode) {
    putScene(1, 3, "OLD");
    block();
    setStore(true);
    block();
    pressSlot(3);
    block();
    ASSERT_EQ(fx().storeArmed.load(), 1);
    ASSERT_EQ(label(3), "REPLACE?");
    const int64_t mark = host->blocksProcessed();

    press(zq::param::randscene);
    block();
    EXPECT_EQ(fx().storeArmed.load(), 0);
    EXPECT_EQ(fx().replaceTarget.load(), -1);
    EXPECT_EQ(label(3), "OLD");
    EXPECT_EQ(fx().loadedSlot.load(), zq::kRandomSceneSlot);
    // Store is off, and the host is told so.
    EXPECT_EQ(host->getParameter(zq::param::store), 0.0f);
    const std::vector<AutomateCall> store = host->automationsOf({zq::param::store});
    ASSERT_FALSE(store.empty());
    EXPECT_EQ(store.back().value, 0.0f);
    EXPECT_EQ(store.back().block, mark + 1);
    EXPECT_EQ(changesSince(kStoreView, mark), (Changes{{1, 0}}));

    // The next slot press stores nothing.
    pressSlot(2);
    block();
    EXPECT_EQ(fx().sceneBanks[1][2].used, 0);
    EXPECT_EQ(std::string(fx().sceneBanks[1][3].name), "OLD");
}

// A host that sends a button's pressed value and no release (or sends it
// again while the button is held) finds the button off after the block.
TEST_F(SceneBankRulesTest, ARandSceneLeftOnGoesBackToOffAndTheHostHearsOfIt) {
    host->clearAutomations();
    host->setParameter(zq::param::randscene, 1.0f);
    block();
    ASSERT_EQ(fx().loadedSlot.load(), zq::kRandomSceneSlot);
    EXPECT_EQ(host->getParameter(zq::param::randscene), 0.0f);
    std::vector<AutomateCall> told = host->automationsOf({zq::param::randscene});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].value, 0.0f);

    // Sent again, still held: no new press, so no new scene, but the button
    // goes back to off all the same.
    const uint32_t sequence = fx().sceneSequence.load();
    host->clearAutomations();
    host->setParameter(zq::param::randscene, 1.0f);
    block();
    EXPECT_EQ(fx().sceneSequence.load(), sequence);
    EXPECT_EQ(host->getParameter(zq::param::randscene), 0.0f);
    told = host->automationsOf({zq::param::randscene});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].value, 0.0f);
}

// Slot buttons go back to off silently: the host is not told.
TEST_F(SceneBankRulesTest, SlotButtonsLeftOnGoBackToOffUnreported) {
    for (const bool storeMode : {false, true}) {
        SCOPED_TRACE(storeMode ? "in store mode" : "recalling");
        setStore(storeMode);
        block();
        host->clearAutomations();
        host->setParameter(zq::param::scene1 + 2, 1.0f);
        host->setParameter(zq::param::scene1 + 7, 1.0f);
        block();
        for (int32_t k = 0; k < zq::kSlotsPerBank; ++k)
            EXPECT_EQ(host->getParameter(zq::param::scene1 + k), 0.0f) << "Scene " << k + 1;
        EXPECT_TRUE(host->automationsOf({zq::param::scene1 + 2, zq::param::scene1 + 7}).empty());
        host->setParameter(zq::param::scene1 + 2, 0.0f);
        host->setParameter(zq::param::scene1 + 7, 0.0f);
    }
    // The presses still counted: in store mode B 3 took the store, which
    // ended store mode, so the press on the empty B 8 did nothing.
    EXPECT_EQ(fx().sceneBanks[1][2].used, 1);
    EXPECT_EQ(fx().sceneBanks[1][7].used, 0);
    EXPECT_EQ(fx().loadedBank.load(), 1);
    EXPECT_EQ(fx().loadedSlot.load(), 2);
}

// With the transport playing and Launch at "Next Bar", a store made while a
// pressed scene waits for the bar drops it: the bar brings no recall.
TEST_F(SceneBankRulesTest, AStoreDropsTheSceneWaitingForTheNextBar) {
    playAt(3.5);  // the bar starts at 4: 172 blocks on
    block();
    pressSlot(1);  // A 2 waits for the bar
    block();
    ASSERT_EQ(fx().pendingSlot.load(), 1);
    ASSERT_EQ(host->getParameter(kNextBar), 1.0f);

    setStore(true);
    block();
    pressSlot(2);
    block();  // stored into B 3
    ASSERT_EQ(fx().sceneBanks[1][2].used, 1);
    EXPECT_EQ(fx().pendingSlot.load(), -1);
    const std::vector<float> stored = sceneCells();

    while (host->transport().ppqPos < 4.25) block();
    EXPECT_EQ(fx().loadedBank.load(), 1);
    EXPECT_EQ(fx().loadedSlot.load(), 2);
    EXPECT_EQ(fx().pendingSlot.load(), -1);
    EXPECT_EQ(host->getParameter(kNextBar), 0.0f);
    EXPECT_EQ(sceneCells(), stored);
}

}  // namespace scene_bank_rules_test
}  // namespace zqtest
