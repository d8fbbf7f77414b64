// The undo window after a store, counted by the block controller: its last
// sample still undoes, the next one arms store mode instead; an undo puts
// the slot back always and the selection only while it still names the
// stored slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "effect/catalogue.h"
#include "tests/engine/engine_fixture.h"

namespace zqtest {
namespace undo_test {

constexpr int32_t kWindow = 32000;  // four seconds at the fixture's 8 kHz

struct UndoCase {
    const char* name;
    int32_t samplesAfter;  // the Store press comes with this sample after the store's
    bool recallBetween;    // scene A 6 is recalled right after the store
    bool undoes;
    int32_t loadedBank, loadedSlot;
};

class UndoTest : public EngineTest, public ::testing::WithParamInterface<UndoCase> {
protected:
    void pressSlot(int32_t k) {
        setPlain(zq::param::scene1 + k, 1.0f);
        setPlain(zq::param::scene1 + k, 0.0f);
    }
};

TEST_P(UndoTest, WindowAndSelection) {
    const UndoCase& c = GetParam();
    transport.playing = false;  // every recall at once
    pressSlot(2);               // A 3 sounds
    block(1);
    ASSERT_EQ(fx->loadedSlot.load(), 2);

    setPlain(zq::param::store, 1.0f);
    block(1);  // arms; bank B shows
    const zq::Scene before = fx->sceneBanks[1][3];
    pressSlot(3);
    block(1);  // the store, at its block's only sample
    ASSERT_EQ(fx->undoCountdown, kWindow);
    ASSERT_EQ(fx->loadedBank.load(), 1);
    ASSERT_EQ(fx->loadedSlot.load(), 3);
    const zq::Scene stored = fx->sceneBanks[1][3];
    setPlain(zq::param::store, 0.0f);

    int32_t quiet = c.samplesAfter - 1;  // samples between the store's and the press's
    if (c.recallBetween) {
        setPlain(zq::param::bank, 0.0f);
        pressSlot(5);
        block(1);
        --quiet;
        ASSERT_EQ(fx->loadedSlot.load(), 5);
    }
    run(quiet, 512);
    const uint32_t sequence = fx->sceneSequence.load();
    setPlain(zq::param::store, 1.0f);
    block(1);

    const zq::Scene& now = fx->sceneBanks[1][3];
    if (c.undoes) {
        EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0);
        EXPECT_EQ(fx->storeArmed.load(), 0);
        EXPECT_EQ(fx->undoCountdown, 0);
        EXPECT_EQ(fx->value(zq::param::store), 0.0f);
        EXPECT_EQ(fx->sceneSequence.load() - sequence, 2u);  // one write: the slot, with the pair if it moves
    } else {
        EXPECT_EQ(std::memcmp(&now, &stored, sizeof now), 0);
        EXPECT_EQ(fx->storeArmed.load(), 1);
        EXPECT_EQ(fx->sceneSequence.load(), sequence);
    }
    EXPECT_EQ(fx->loadedBank.load(), c.loadedBank);
    EXPECT_EQ(fx->loadedSlot.load(), c.loadedSlot);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndoTest,
    ::testing::Values(UndoCase{"LastSampleInside", kWindow - 1, false, true, 0, 2},
                      UndoCase{"OnePastTheWindowArms", kWindow, false, false, 1, 3},
                      UndoCase{"RightAfterTheStore", 1, false, true, 0, 2},
                      // The scene recalled since stays loaded: the undo
                      // puts back only the slot.
                      UndoCase{"ARecallSinceKeepsItsSelection", kWindow / 2, true, true, 0, 5}),
    [](const ::testing::TestParamInfo<UndoCase>& info) { return std::string(info.param.name); });

}  // namespace undo_test
}  // namespace zqtest
