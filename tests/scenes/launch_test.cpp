// When a chosen scene is recalled: at once without sync or with Launch
// "Now" (which also restarts the pattern cycle), on the sample of the next
// bar start with "Next Bar" for any block size; a Rand Scene press waits the
// same way as slot 8 of the loaded bank; an empty slot does nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "effect/catalogue.h"
#include "scenes/scene_sequence.h"
#include "tests/engine/engine_fixture.h"

namespace zqtest {
namespace launch_test {

// At 8 kHz and 120 BPM from beat 0.5, bar 1 starts at sample 14000 and
// every bar lasts 16000 samples (steps of 500).
constexpr int64_t kBarOne = 14000;

enum class Source { Slot, RandScene };

class LaunchTest : public EngineTest {
protected:
    // Bank B slot 1 holds a scene that switches Filter on, on every step.
    void prepareScenes() {
        fx->rngSeed.store(0x2545F491u);  // a Rand Scene press draws from a fixed seed
        setPlain(zq::param::engage, 1.0f);
        zq::Scene scene = fx->makeScene("FILTER");
        fx->sceneSetEffect(scene.values, zq::Filter, 0, 0 /* All 16ths */, 50.0f);
        fx->sceneWrite(scene.values, zq::param::chance_flt, 100.0f);
        {
            zq::SceneWriteScope scope(fx->sceneSequence, fx->sceneWriteDepth);
            zq::publishScene(fx->sceneBanks[1][0], scene);
        }
        fx->loadScene(4, 1);  // a moves scene sounds: the random scene is counted in bank E
        setPlain(zq::param::bank, 1.0f);
    }
    void press(Source source) {
        const int32_t index = source == Source::Slot ? zq::param::scene1 : zq::param::randscene;
        setPlain(index, 1.0f);
        setPlain(index, 0.0f);
    }
    static int32_t wantBank(Source s) { return s == Source::Slot ? 1 : 4; }
    static int32_t wantSlot(Source s) { return s == Source::Slot ? 0 : zq::kRandomSceneSlot; }
};

struct NextBarCase {
    int32_t frames;
    bool early;  // pressed well before the bar, else in the block that holds its start
    Source source;
};

class NextBarLaunch : public LaunchTest, public ::testing::WithParamInterface<NextBarCase> {};

TEST_P(NextBarLaunch, RecallsOnTheBarStartSample) {
    const NextBarCase& c = GetParam();
    prepareScenes();
    const int64_t pressAt = c.early ? (9000 / c.frames) * c.frames : (kBarOne / c.frames) * c.frames;
    run(pressAt, c.frames);
    const uint32_t sequence = fx->sceneSequence.load();
    press(c.source);

    while (ran <= kBarOne) {
        const bool holdsBarStart = ran + c.frames > kBarOne;
        block(c.frames);
        if (!holdsBarStart) {
            ASSERT_EQ(fx->pendingSlot.load(), wantSlot(c.source)) << ran;
            ASSERT_EQ(fx->pendingBank.load(), wantBank(c.source));
            ASSERT_EQ(fx->loadedSlot.load(), 1) << "recalled before the bar, block ending at " << ran;
            ASSERT_EQ(fx->patternAnchorBar, 0);
        }
    }
    EXPECT_EQ(fx->pendingSlot.load(), -1);
    EXPECT_EQ(fx->loadedBank.load(), wantBank(c.source));
    EXPECT_EQ(fx->loadedSlot.load(), wantSlot(c.source));
    EXPECT_EQ(fx->patternAnchorBar, 1);
    EXPECT_EQ(fx->movesSceneActive, 0);
    // The new random scene at the press, then the loaded pair at the bar.
    EXPECT_EQ(fx->sceneSequence.load() - sequence, c.source == Source::Slot ? 2u : 4u);
    if (c.source == Source::Slot) {
        // The recalled Filter starts on the bar's first step, so the recall
        // came before that sample's step and not after it.
        EXPECT_EQ(fx->unitTriggers[zq::Filter].on, 1);
        EXPECT_EQ(fx->unitTriggers[zq::Filter].startSample, kBarOne);
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, NextBarLaunch,
                         ::testing::Values(NextBarCase{1, true, Source::Slot}, NextBarCase{1, false, Source::Slot},
                                           NextBarCase{37, true, Source::Slot}, NextBarCase{37, false, Source::Slot},
                                           NextBarCase{512, true, Source::Slot}, NextBarCase{512, false, Source::Slot},
                                           NextBarCase{1, false, Source::RandScene},
                                           NextBarCase{37, true, Source::RandScene},
                                           NextBarCase{512, false, Source::RandScene}),
                         [](const ::testing::TestParamInfo<NextBarCase>& info) {
                             return std::string(info.param.source == Source::Slot ? "Slot" : "RandScene") +
                                    std::to_string(info.param.frames) + (info.param.early ? "Early" : "InTheBlock");
                         });

struct AtOnceCase {
    const char* name;
    bool synced;  // with Launch "Now"
    Source source;
};

class AtOnceLaunch : public LaunchTest, public ::testing::WithParamInterface<AtOnceCase> {};

TEST_P(AtOnceLaunch, RecallsInThePressBlock) {
    const AtOnceCase& c = GetParam();
    prepareScenes();
    transport.playing = c.synced;
    setPlain(zq::param::scene_start, 0.0f);  // Now
    run(20000, 500);                         // into bar 1, which started at 14000
    // Step 21 is the sixth of bar 1, the second bar of the cycle.
    if (c.synced) {
        ASSERT_EQ(fx->patternStep, 16 + 5);
    }
    fx->randomBarCounter = 3;
    press(c.source);
    block(500);  // opens no bar

    EXPECT_EQ(fx->pendingSlot.load(), -1);
    EXPECT_EQ(fx->loadedBank.load(), wantBank(c.source));
    EXPECT_EQ(fx->loadedSlot.load(), wantSlot(c.source));
    if (c.synced) {
        // The four-bar cycle and the re-roll count start again at this bar.
        EXPECT_EQ(fx->patternAnchorBar, 1);
        EXPECT_EQ(fx->randomBarCounter, 0);
        // The block's first sample was step 22: now the first bar of the cycle.
        EXPECT_EQ(fx->patternStep, 6);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AtOnceLaunch,
                         ::testing::Values(AtOnceCase{"StoppedSlot", false, Source::Slot},
                                           AtOnceCase{"StoppedRandScene", false, Source::RandScene},
                                           AtOnceCase{"NowSlot", true, Source::Slot},
                                           AtOnceCase{"NowRandScene", true, Source::RandScene}),
                         [](const ::testing::TestParamInfo<AtOnceCase>& info) { return std::string(info.param.name); });

TEST_F(LaunchTest, AnEmptySlotDoesNothing) {
    prepareScenes();
    for (const bool synced : {false, true}) {
        transport.playing = synced;
        const uint32_t sequence = fx->sceneSequence.load();
        setPlain(zq::param::scene1 + 4, 1.0f);  // B 5 is empty
        setPlain(zq::param::scene1 + 4, 0.0f);
        run(kBarOne + 1000, 500);  // across a bar start when synced
        EXPECT_EQ(fx->pendingSlot.load(), -1);
        EXPECT_EQ(fx->loadedBank.load(), 4);
        EXPECT_EQ(fx->loadedSlot.load(), 1);
        EXPECT_EQ(fx->sceneSequence.load(), sequence);
    }
}

}  // namespace launch_test
}  // namespace zqtest
