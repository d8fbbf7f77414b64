// Saving while a state is applied or loads arrive from two threads and the audio thread changes the scene memory:
// every save holds the scenes of one state, and every applied block is
// written whole. Built with ThreadSanitizer in the threading test run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "framework/plugin.h"
#include "scenes/scene_sequence.h"
#include "scenes/state_block.h"
#include "tests/scenes/state_fixture.h"

namespace zqtest {
namespace state_threads_test {

using Clock = std::chrono::steady_clock;

// All 96 values of all 25 rows of a state block are one value.
bool uniformRows(const std::vector<uint8_t>& block, float& value) {
    if (block.size() < 20 + 25 * 396) return false;
    value = floatAt(block, 20 + 12);
    for (size_t k = 0; k < 25; ++k)
        for (size_t i = 0; i < 96; ++i)
            if (floatAt(block, 20 + 396 * k + 12 + 4 * i) != value) return false;
    return true;
}

bool uniformMemory(ZQSKARVEN& fx, float& value) {
    value = fx.randomScene.values[0];
    for (int32_t b = 1; b <= 3; ++b)
        for (const zq::Scene& s : fx.sceneBanks[b])
            for (float v : s.values)
                if (v != value) return false;
    for (float v : fx.randomScene.values)
        if (v != value) return false;
    return true;
}

// The normalised value a framework chunk holds for parameter index (its
// entries are in index order: an id length, the id, plain, normalised).
float cellOf(const std::vector<uint8_t>& chunk, int32_t index) {
    size_t pos = 12;
    for (int32_t i = 0; i < index; ++i) pos += 1 + chunk[pos] + 8;
    return floatAt(chunk, pos + 1 + chunk[pos] + 4);
}

// The effect behind the host, prepared at 48 kHz for blocks of 64 and on.
ZQSKARVEN& switchedOn(Host& host) {
    host.setSampleRate(48000.0f);
    host.setBlockSize(64);
    host.resume();
    return effectObjectOf(host.effect());
}

TEST(StateThreads, SavesHoldOneStateWhileLoadsAndSceneWritesRun) {
    Host host(&VSTPluginMain);
    ASSERT_NE(host.effect(), nullptr);
    ZQSKARVEN& fx = switchedOn(host);
    // Loads carry markers 0.01 .. 0.16; the audio thread writes 0.5 and up
    // (all below the Silence range of Gate Shape, which a load fixes).
    const std::vector<uint8_t> base = host.getChunk();
    std::vector<std::vector<uint8_t>> chunks;
    for (int32_t m = 1; m <= 16; ++m) {
        BlockSpec s = uniformSpec(16, 25, static_cast<float>(m) / 100.0f);
        s.seed = static_cast<uint32_t>(m);
        chunks.push_back(withEffectBlock(base, buildBlock(s)));
    }

    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(1500);
    std::atomic<bool> stopAudio{false};
    std::atomic<int64_t> blocks{0}, mixedBlocks{0}, saves{0}, mixedSaves{0}, loads{0};

    std::thread audio([&] {
        std::vector<float> left(64, 0.1f), right(64, -0.1f);
        for (int64_t n = 0; !stopAudio.load(); ++n) {
            host.processInPlace(left, right);
            float v = 0.0f;
            if (n > 0 && !uniformMemory(fx, v)) ++mixedBlocks;  // from the first write on
            if (n % 3 == 0) {
                // The store or a random scene, as the audio thread makes them.
                zq::SceneWriteScope write(fx.sceneSequence, fx.sceneWriteDepth);
                zq::Scene s = fx.makeScene("AUDIO");
                for (float& x : s.values) x = 0.5f + static_cast<float>(n % 64) / 256.0f;
                for (int32_t b = 1; b <= 3; ++b)
                    for (zq::Scene& target : fx.sceneBanks[b]) zq::publishScene(target, s);
                zq::publishScene(fx.randomScene, s);
            }
            blocks.store(n + 1);
        }
    });
    // The scene memory holds one state (the audio thread's) from here on.
    while (blocks.load() < 1) std::this_thread::yield();
    // Two loading threads: one slot is never filled by both at once.
    const auto loading = [&](size_t first) {
        for (size_t i = first; Clock::now() < end; ++i) {
            host.setChunk(chunks[i % chunks.size()]);
            ++loads;
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
    };
    std::thread loader(loading, 0);
    std::thread loader2(loading, 7);
    std::thread saver([&] {
        while (Clock::now() < end) {
            const std::vector<uint8_t> chunk = host.getChunk();
            const std::vector<uint8_t> block = effectBlockOf(fx, chunk);
            float v = 0.0f;
            if (!uniformRows(block, v)) ++mixedSaves;
            ++saves;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });

    loader.join();
    loader2.join();
    saver.join();
    stopAudio.store(true);
    audio.join();
    EXPECT_GT(saves.load(), 10);  // only that each side ran (sanitizer builds are slow)
    EXPECT_GT(loads.load(), 20);
    EXPECT_GT(blocks.load(), 20);
    EXPECT_EQ(mixedSaves.load(), 0) << "a save mixed the scenes of two states";
    EXPECT_EQ(mixedBlocks.load(), 0) << "an applied block was not written whole";
    EXPECT_EQ(fx.loaderInUse.load(), -1);
    EXPECT_EQ(fx.sceneSequence.load() % 2, 0u);
}

// The application of a loaded block, held after its scenes and cells are
// in place and before its opening values are taken, until a save reads the
// state again (or returns).
namespace held {
std::atomic<int> stage{0};  // 1: the application waits; 2: let go
void atOpenValues() {
    stage.store(1);
    while (stage.load() != 2) std::this_thread::yield();
}
void onSaveRetry() { stage.store(2); }
struct Hooks {
    Hooks() {
        stage.store(0);
        zq::openValuesHook.store(&atOpenValues);
        zol::stateRetryHook.store(&onSaveRetry);
    }
    ~Hooks() {
        zq::openValuesHook.store(nullptr);
        zol::stateRetryHook.store(nullptr);
    }
};
}  // namespace held

TEST(StateThreads, ASaveDuringAStateApplicationHoldsTheLoadedScenesWithTheirOpeningValues) {
    Host host(&VSTPluginMain);
    ASSERT_NE(host.effect(), nullptr);
    ZQSKARVEN& fx = switchedOn(host);
    std::vector<float> left(64, 0.1f), right(64, -0.1f);
    host.processInPlace(left, right);  // the instance's own opening values exist
    const std::vector<uint8_t> before = effectBlockOf(fx, host.getChunk());
    constexpr size_t kOpenValues = 20 + 25 * 396 + 25 + 8 + 8;
    const float ownVolume = floatAt(before, kOpenValues + 4 * zq::param::volume);

    // A chunk with another Volume and a block with other scenes and
    // another opening Volume again.
    const float loadedVolume = ownVolume == 0.125f ? 0.375f : 0.125f;
    Host other(&VSTPluginMain);
    other.setParameter(zq::param::volume, 0.625f);
    other.setParameter(zq::param::scene1 + 2, 1.0f);  // saved with a slot button down
    ASSERT_NE(ownVolume, 0.625f);
    BlockSpec spec = uniformSpec(16, 25, 0.25f);
    spec.openSection = true;
    for (size_t p = 0; p < 272; ++p) spec.open.push_back(floatAt(before, kOpenValues + 4 * p));
    spec.open[zq::param::volume] = loadedVolume;
    ASSERT_EQ(host.setChunk(withEffectBlock(other.getChunk(), buildBlock(spec))), 1);

    std::vector<uint8_t> chunk;
    {
        const held::Hooks hooks;
        std::thread audio([&] { host.processInPlace(left, right); });
        while (held::stage.load() != 1) std::this_thread::yield();
        chunk = host.getChunk();
        held::stage.store(2);  // a save that never read again must not hang the test
        audio.join();
    }
    const std::vector<uint8_t> saved = effectBlockOf(fx, chunk);
    // The cells are those the application leaves: the button it let go.
    EXPECT_EQ(cellOf(chunk, zq::param::scene1 + 2), 0.0f);
    EXPECT_EQ(cellOf(chunk, zq::param::volume), 0.625f);
    float rows = 0.0f;
    ASSERT_TRUE(uniformRows(saved, rows));
    ASSERT_TRUE(tagAt(saved, kOpenValues - 8, "OPEN"));
    const float open = floatAt(saved, kOpenValues + 4 * zq::param::volume);
    // One state whole: the loaded scenes with the loaded opening values.
    EXPECT_EQ(rows, 0.25f);
    EXPECT_EQ(open, loadedVolume) << "the loaded scenes were saved with the opening values from before the load";
}

// A save that reads again lets the held recall go.
struct LetGoOnSaveRetry {
    LetGoOnSaveRetry() { zol::stateRetryHook.store(&held_recall::letGo); }
    ~LetGoOnSaveRetry() { zol::stateRetryHook.store(nullptr); }
};

// A save taken while a recall writes its parameters holds the recall whole:
// byte for byte the save taken once the recall is done.
TEST(StateThreads, ASaveDuringAProgramRecallHoldsTheWholeRecall) {
    Host host(&VSTPluginMain);
    ASSERT_NE(host.effect(), nullptr);
    switchedOn(host);
    std::vector<float> left(64, 0.1f), right(64, -0.1f);
    host.processInPlace(left, right);
    // Away from the program's values before and after the held write.
    host.setParameter(zq::param::volume, 0.25f);
    host.setParameter(zq::param::latch, 1.0f);
    host.processInPlace(left, right);

    std::vector<uint8_t> during;
    {
        const held_recall::Hold hold(40);
        const LetGoOnSaveRetry letGo;
        std::thread recalling([&] { host.dispatch(vst::effSetProgram, 0, 1); });
        hold.waitUntilHeld();
        during = host.getChunk();
        held_recall::letGo();  // a save that never waited must not hang the test
        recalling.join();
    }
    const std::vector<uint8_t> after = host.getChunk();
    EXPECT_EQ(cellOf(during, zq::param::latch), 0.0f) << "the save holds the recall half written";
    EXPECT_EQ(during, after);
}

// Programs picked over and over on a control thread while the audio thread
// plays blocks as fast as it can, so that blocks begin in the middle of
// recalls and of one another's applications: once a block has run after
// each recall, the performance settings are back where they were played.
TEST(StateThreads, RecallsDuringPlaybackKeepThePerformanceSettings) {
    Host host(&VSTPluginMain);
    ASSERT_NE(host.effect(), nullptr);
    switchedOn(host);
    host.transport().flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid;
    host.transport().ppqPos = 16.0;
    host.transport().advance = true;
    constexpr float kVolume = 0.3f, kMix = 0.7f;
    host.setParameter(zq::param::volume, kVolume);
    host.setParameter(zq::param::mix, kMix);
    std::vector<float> left(64, 0.1f), right(64, -0.1f);
    host.processInPlace(left, right);

    std::atomic<bool> stopAudio{false};
    std::thread audio([&] {
        std::vector<float> l(64, 0.1f), r(64, -0.1f);
        while (!stopAudio.load()) host.processInPlace(l, r);
    });
    int32_t moved = 0;
    constexpr int32_t kRecalls = 200;
    uint32_t x = 2463534242u;  // fixed seed
    for (int32_t i = 0; i < kRecalls; ++i) {
        // A different moment within the block each time (a block runs a few
        // tens of microseconds).
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        volatile uint32_t spin = x % 20000u;
        while (spin > 0) spin = spin - 1u;
        host.dispatch(vst::effSetProgram, 0, i % 2);
        // One whole block that began after the recall, which applies it.
        const int64_t seen = host.blocksProcessed();
        while (host.blocksProcessed() < seen + 2) std::this_thread::yield();
        if (host.getParameter(zq::param::volume) != kVolume || host.getParameter(zq::param::mix) != kMix) ++moved;
    }
    stopAudio.store(true);
    audio.join();
    EXPECT_EQ(moved, 0) << "of " << kRecalls << " recalls brought in the program's Volume or Mix";
}

}  // namespace state_threads_test
}  // namespace zqtest
