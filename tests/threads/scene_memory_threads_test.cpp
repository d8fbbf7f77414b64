// The scene memory shared between the audio thread and host threads: a host
// thread presses slot, Store and Rand Scene buttons while others copy the
// user banks, the random scene and the loaded pair under the sequence lock
// and read the slot labels, and the audio thread plays with New Roll at
// "1 Bar". Built with ThreadSanitizer in the threading test run (every
// shared word is reached atomically), and quick enough for ordinary builds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "effect/catalogue.h"
#include "scenes/scene_name.h"
#include "scenes/scene_sequence.h"
#include "tests/engine/linked_effect.h"

namespace zqtest {
namespace scene_memory_threads_test {

using Clock = std::chrono::steady_clock;

constexpr float kRate = 8000.0f;
constexpr int32_t kFrames = 64;
constexpr int32_t kUndoWindow = 32000;  // four seconds at 8 kHz

struct Copy {
    zq::Scene user[3][zq::kSlotsPerBank];
    zq::Scene random;
    int32_t loadedBank = 0;
    int32_t loadedSlot = 0;
};

TEST(SceneMemoryThreads, ButtonsCopiesAndLabelsWhileNewRollPlays) {
    Host host(&VSTPluginMain);
    ASSERT_NE(host.effect(), nullptr);
    ZQSKARVEN& fx = effectObjectOf(host.effect());
    host.setSampleRate(kRate);
    host.setBlockSize(kFrames);
    host.resume();
    Transport& t = host.transport();
    t.flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid;
    t.sampleRate = kRate;
    t.tempo = 300.0;  // a bar is 100 blocks
    t.ppqPos = 0.5;
    t.advance = true;
    host.setParameter(zq::param::engage, 1.0f);
    host.setParameter(zq::param::random_roll, 1.0f);  // 1 Bar

    // The names a label or a stored scene can have here.
    std::set<std::string> names = {"SCENE", "RANDOM"};
    for (int32_t k = 0; k < zq::kSlotsPerBank; ++k) {
        char label[zq::kSceneNameBytes];
        zq::shortenSceneName(fx.sceneBanks[0][k].name, label);
        names.insert(label);
        names.insert(fx.sceneBanks[0][k].name);
    }
    std::set<std::string> labels = names;
    labels.insert("");
    labels.insert("REPLACE?");

    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<int64_t> blocks{0};
    std::atomic<uint8_t> undoOpen{0};
    int64_t storesSeen = 0;  // audio thread's count, read after it ends

    std::thread audio([&] {
        std::vector<float> left(kFrames, 0.25f), right(kFrames, -0.25f);
        while (!stop.load()) {
            host.processInPlace(left, right);
            // A store sets the full window after the block's countdown.
            if (fx.undoCountdown == kUndoWindow) ++storesSeen;
            undoOpen.store(fx.undoCountdown >= 1 ? 1 : 0);
            blocks.fetch_add(1);
        }
    });

    std::atomic<int32_t> failedAt{0};
    auto waitFor = [&](auto&& done, int32_t line = __builtin_LINE()) {
        const Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (Clock::now() > limit) {
                failedAt.store(line);
                failed.store(true);
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    };
    auto waitBlocks = [&](int64_t n) {
        const int64_t target = blocks.load() + n;
        return waitFor([&] { return blocks.load() >= target; });
    };
    auto press = [&](int32_t index) {
        host.setParameter(index, 1.0f);
        waitBlocks(2);
        host.setParameter(index, 0.0f);
        waitBlocks(1);
    };

    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(2500);
    int64_t recalls = 0;
    int64_t randoms = 0;
    int64_t stores = 0;
    std::thread presser([&] {
        bool usedB[zq::kSlotsPerBank] = {};
        for (int32_t round = 0; Clock::now() < end && !failed.load(); ++round) {
            // A new random scene, recalled at the next bar; New Roll then
            // rolls every bar while the next steps run.
            press(zq::param::randscene);
            if (!waitFor([&] { return fx.pendingSlot.load() == -1 && fx.loadedSlot.load() == 8; })) break;
            ++randoms;

            // Store into bank B (arming in bank A shows B), replacing a used
            // slot after its question.
            if (!waitFor([&] { return undoOpen.load() == 0; })) break;
            const int32_t j = round % zq::kSlotsPerBank;
            host.setParameter(zq::param::store, 1.0f);
            if (!waitFor([&] { return fx.storeArmed.load() == 1; })) break;
            // A slot press taken by the block that arms counts in the bank
            // shown before (bank A: no store), so it waits for the next one.
            waitBlocks(1);
            press(zq::param::scene1 + j);
            if (usedB[j]) {
                if (!waitFor([&] { return fx.replaceTarget.load() == j; })) break;
                press(zq::param::scene1 + j);
            }
            if (!waitFor([&] { return fx.storeArmed.load() == 0; })) break;
            host.setParameter(zq::param::store, 0.0f);
            usedB[j] = true;
            ++stores;

            // A factory scene, recalled at the next bar.
            host.setParameter(zq::param::bank, 0.0f);
            waitBlocks(1);
            const int32_t k = (round * 3) % zq::kSlotsPerBank;
            press(zq::param::scene1 + k);
            if (!waitFor([&] {
                    return fx.pendingSlot.load() == -1 && fx.loadedBank.load() == 0 && fx.loadedSlot.load() == k;
                }))
                break;
            ++recalls;
        }
    });

    std::atomic<int64_t> accepted{0};
    std::atomic<int64_t> broken{0};
    std::thread copier([&] {
        Copy copy;
        while (Clock::now() < end) {
            const bool whole = zq::readSceneMemory(fx.sceneSequence, [&] {
                for (int32_t b = 0; b < 3; ++b)
                    for (int32_t k = 0; k < zq::kSlotsPerBank; ++k) zq::copySceneWords(fx.sceneBanks[b + 1][k], copy.user[b][k]);
                zq::copySceneWords(fx.randomScene, copy.random);
                copy.loadedBank = fx.loadedBank.load(std::memory_order_relaxed);
                copy.loadedSlot = fx.loadedSlot.load(std::memory_order_relaxed);
            });
            if (!whole) continue;
            accepted.fetch_add(1);
            bool ok = copy.random.used == 1 && std::string(copy.random.name) == "RANDOM";
            for (const auto& bank : copy.user)
                for (const zq::Scene& s : bank) {
                    if (s.name[zq::kSceneNameBytes - 1] != '\0') ok = false;
                    else if (s.used == 0) ok = ok && s.name[0] == '\0';
                    else ok = ok && s.used == 1 && names.count(s.name) == 1;
                }
            ok = ok && copy.loadedBank >= 0 && copy.loadedBank <= 1 && copy.loadedSlot >= -1 && copy.loadedSlot <= 8;
            if (!ok) broken.fetch_add(1);
        }
    });

    // A label reader never blocks the writer, but it does wait for it: after
    // its quick attempts it waits up to 20 ms more for a whole copy, and a
    // slot it cannot read whole reads as empty. So every label read is one
    // of the texts a slot can show, or empty, and never a mix of two.
    std::atomic<int64_t> reads{0};
    std::atomic<int64_t> knownLabels{0};
    std::atomic<int64_t> overlongLabels{0};
    std::thread reader([&] {
        while (Clock::now() < end) {
            for (int32_t k = 0; k < zq::kSlotsPerBank; ++k) {
                char text[32];
                std::memset(text, 'x', sizeof text);
                fx.readSlotName(k, text, sizeof text);
                reads.fetch_add(1);
                if (std::strlen(text) > 11) overlongLabels.fetch_add(1);
                if (labels.count(text) == 1) knownLabels.fetch_add(1);
            }
        }
    });

    presser.join();
    copier.join();
    reader.join();
    waitBlocks(2);
    stop.store(true);
    audio.join();

    ASSERT_FALSE(failed.load()) << "a press was not answered in time, waiting at line " << failedAt.load();
    EXPECT_GT(randoms, 0);
    EXPECT_GT(recalls, 0);
    EXPECT_GT(stores, 0);
    EXPECT_EQ(storesSeen, stores);
    EXPECT_GT(accepted.load(), 0);
    EXPECT_EQ(broken.load(), 0) << "an accepted copy was not one version of the scene memory";
    EXPECT_EQ(overlongLabels.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(knownLabels.load(), reads.load()) << "a label read was none of the texts a slot can show";
    EXPECT_EQ(fx.sceneSequence.load() % 2u, 0u);
    EXPECT_EQ(fx.sceneWriteDepth, 0);
}

}  // namespace scene_memory_threads_test
}  // namespace zqtest
