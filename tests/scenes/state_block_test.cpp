// Saving and loading the effect state through the host: the block of a new
// effect inside its chunk, the opening values after a block, a round trip
// of user scenes and the selection, a save while a loaded block waits, and
// a save that never takes a copy the scene memory's writer was changing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "scenes/scene_sequence.h"
#include "tests/scenes/state_fixture.h"

namespace zqtest {
namespace state_block_test {

constexpr size_t kChunkBeforeBlock = 4697;
constexpr size_t kBlockBytes = 9953;
constexpr size_t kRowsAt = 20;
constexpr size_t kUsedAt = 20 + 25 * 396;

TEST_F(StateHostTest, ANewEffectSavesItsDefaultScenesAndSeed) {
    const std::vector<uint8_t> chunk = host->getChunk();
    ASSERT_EQ(chunk.size(), 14650u);
    ASSERT_EQ(wordAt(chunk, kChunkBeforeBlock - 4), kBlockBytes);
    const std::vector<uint8_t> b(chunk.begin() + kChunkBeforeBlock, chunk.end());
    EXPECT_TRUE(tagAt(b, 0, "ZQSC"));
    EXPECT_EQ(wordAt(b, 4), 16u);
    EXPECT_EQ(wordAt(b, 8), 255u);
    EXPECT_EQ(wordAt(b, 12), 25u);
    EXPECT_EQ(wordAt(b, 16), 96u);
    const zq::Scene blank = fx().makeScene("");
    for (size_t k = 0; k < 25; ++k) {
        const size_t row = kRowsAt + 396 * k;
        const char* expectedName = k == 24 ? "RANDOM" : "";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + row)), expectedName) << k;
        for (size_t i = std::strlen(expectedName); i < 12; ++i) EXPECT_EQ(b[row + i], 0) << k;
        EXPECT_EQ(0, std::memcmp(b.data() + row + 12, blank.values, sizeof blank.values)) << k;  // bit for bit
        EXPECT_EQ(b[kUsedAt + k], k == 24 ? 1 : 0) << k;
    }
    EXPECT_TRUE(tagAt(b, kUsedAt + 25, "SEED"));
    EXPECT_EQ(wordAt(b, kUsedAt + 29), fx().rngSeed.load());
    EXPECT_NE(wordAt(b, kUsedAt + 29), 0u);
}

TEST_F(StateHostTest, AfterABlockTheSaveEndsWithTheOpeningValues) {
    host->setParameter(2, 0.3f);  // Mix, an opening-state parameter
    block();
    const std::vector<uint8_t> chunk = host->getChunk();
    ASSERT_EQ(chunk.size(), 15746u);
    const size_t open = kChunkBeforeBlock + kBlockBytes;
    EXPECT_TRUE(tagAt(chunk, open, "OPEN"));
    EXPECT_EQ(wordAt(chunk, open + 4), 272u);
    for (int32_t p = 0; p < 272; ++p) {
        if (fx().openStateParam[p] == 0) continue;
        EXPECT_EQ(floatAt(chunk, open + 8 + 4 * p), fx().value(p)) << p;
    }
    EXPECT_EQ(floatAt(chunk, open + 8 + 8), 0.3f);
}

// Scenes written straight into the user banks, as the store would.
void writeUserScenes(ZQSKARVEN& fx) {
    zq::SceneWriteScope write(fx.sceneSequence, fx.sceneWriteDepth);
    const char* names[] = {"KICK", "SNARE", "HATS"};
    for (int32_t b = 1; b <= 3; ++b) {
        zq::Scene s = fx.makeScene(names[b - 1]);
        for (int32_t i = 0; i < zq::kSceneValues; ++i) s.values[i] = static_cast<float>((i * 7 + b) % 11) / 10.0f;
        s.values[fx.sceneSlotOf[zq::param::gate_shape]] = 0.0f;  // no Silence shape to be fixed on load
        zq::publishScene(fx.sceneBanks[b][b + 1], s);
    }
    zq::Scene r = fx.makeScene("RANDOM");
    r.values[3] = 0.625f;
    zq::publishScene(fx.randomScene, r);
    fx.loadedBank.store(2);
    fx.loadedSlot.store(3);
}

TEST_F(StateHostTest, UserScenesAndTheSelectionComeBackInAFreshInstance) {
    writeUserScenes(fx());
    block();
    const std::vector<uint8_t> saved = host->getChunk();
    const std::vector<uint8_t> block1 = effectBlockOf(fx(), saved);
    EXPECT_EQ(wordAt(block1, 8), 3u + 16u * 2u);
    EXPECT_EQ(block1[kUsedAt + 8 + 3], 1);  // bank C slot 3

    Host other(&VSTPluginMain);
    other.setSampleRate(48000.0f);
    other.setBlockSize(256);
    other.resume();
    ASSERT_EQ(other.setChunk(saved), 1);
    std::vector<float> l(256, 0.0f), r(256, 0.0f);
    other.processInPlace(l, r);
    ZQSKARVEN& copy = effectObjectOf(other.effect());
    EXPECT_STREQ(copy.sceneBanks[2][3].name, "SNARE");
    EXPECT_EQ(copy.loadedBank.load(), 2);
    EXPECT_EQ(copy.loadedSlot.load(), 3);
    EXPECT_EQ(effectBlockOf(copy, other.getChunk()), block1);
}

// Suspended, a load and then a save: no block has applied the load, so the
// save must hold the loaded block, and give a fresh instance what the
// original gets from it.
class SuspendedLoad : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SuspendedLoad, TheSaveHoldsTheLoadedBlock) {
    const uint32_t version = GetParam();
    Host a(&VSTPluginMain);
    ZQSKARVEN& fa = effectObjectOf(a.effect());
    a.setSampleRate(48000.0f);
    a.setBlockSize(256);
    BlockSpec s = defaultSpec(fa, version, 25);
    s.rows[9].name = "LOADED";
    s.rows[9].values[6] = 0.375f;  // Stut Rate and Space Time: values the older steps move
    s.rows[9].values[34] = 0.5f;
    s.used[9] = 1;
    s.selection = 9 + 16;
    s.seed = 4242;
    s.openSection = true;
    s.open = std::vector<float>(272, 0.5f);
    const std::vector<uint8_t> loaded = buildBlock(s);
    fa.setParameterPlain(zq::param::echo_time, 1.0f);  // a live value the version-3 steps convert
    const std::vector<uint8_t> chunk = withEffectBlock(a.getChunk(), loaded);

    a.suspend();
    ASSERT_EQ(a.setChunk(chunk), 1);
    const std::vector<uint8_t> saved = a.getChunk();
    EXPECT_EQ(effectBlockOf(fa, saved), loaded);

    Host b(&VSTPluginMain);
    ZQSKARVEN& fb = effectObjectOf(b.effect());
    b.setSampleRate(48000.0f);
    b.setBlockSize(256);
    ASSERT_EQ(b.setChunk(saved), 1);
    for (Host* h : {&a, &b}) {
        h->resume();
        std::vector<float> l(256, 0.0f), r(256, 0.0f);
        h->processInPlace(l, r);
    }
    EXPECT_STREQ(fb.sceneBanks[2][1].name, "LOADED");  // row 9: bank C slot 1
    EXPECT_EQ(a.getChunk(), b.getChunk());
    EXPECT_EQ(fb.value(zq::param::echo_time), fa.value(zq::param::echo_time));
}

INSTANTIATE_TEST_SUITE_P(Versions, SuspendedLoad, ::testing::Values(16u, 3u));

// A save while the scene writer is at work waits for it, however long it
// takes, and then saves the finished scenes (never 25 zeroed rows).
TEST_F(StateHostTest, ASaveWaitsForTheSceneWriter) {
    ZQSKARVEN& f = fx();
    std::vector<uint8_t> saved;
    std::atomic<bool> done{false};
    std::thread saver;
    {
        zq::SceneWriteScope write(f.sceneSequence, f.sceneWriteDepth);
        saver = std::thread([&] {
            f.getState(saved);
            done.store(true);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(done.load());
        zq::Scene s = f.makeScene("LATE");
        zq::publishScene(f.sceneBanks[3][7], s);
    }
    saver.join();
    ASSERT_EQ(saved.size(), kBlockBytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data() + kRowsAt + 396 * 23)), "LATE");
    EXPECT_EQ(saved[kUsedAt + 23], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data() + kRowsAt + 396 * 24)), "RANDOM");
}

// An epilogue that ran between the load and its application wrote the old
// opening values over the loaded ones; the application puts them back, so
// the next save holds the loaded ones.
TEST_F(StateHostTest, TheApplicationRestoresTheLoadedOpeningSnapshot) {
    block();
    ZQSKARVEN& f = fx();
    BlockSpec s = defaultSpec(f, 16, 25);
    s.openSection = true;
    s.open = std::vector<float>(272, 0.0f);
    s.open[2] = 0.125f;  // Mix
    const std::vector<uint8_t> bytes = buildBlock(s);
    f.setState(bytes.data(), bytes.size());
    EXPECT_EQ(f.openSnapshot[2].load(), 0.125f);
    f.updateOpenSnapshot();  // the epilogue of a block that was running
    EXPECT_NE(f.openSnapshot[2].load(), 0.125f);
    f.applyPendingState();
    EXPECT_EQ(f.openSnapshot[2].load(), 0.125f);
    std::vector<uint8_t> saved;
    f.getState(saved);
    ASSERT_EQ(saved.size(), 11049u);
    EXPECT_EQ(floatAt(saved, kBlockBytes + 8 + 8), 0.125f);
}

}  // namespace state_block_test
}  // namespace zqtest
