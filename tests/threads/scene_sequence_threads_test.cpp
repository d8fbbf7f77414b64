// The scene memory's sequence lock under a real writer: one thread stamps a
// generation into every word of a scene, others copy it; an accepted copy
// must hold one generation throughout. Built with ThreadSanitizer in the
// threading test run (every word is reached atomically, so no report), and
// quick enough for the ordinary builds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "scenes/scene_sequence.h"

namespace zqtest {
namespace scene_sequence_threads_test {

using Clock = std::chrono::steady_clock;

zq::Scene generation(uint32_t g) {
    zq::Scene s;
    for (int32_t i = 0; i < zq::kSceneValues; ++i) s.values[i] = static_cast<float>(g);  // exact below 2^24
    for (int32_t i = 0; i < zq::kSceneNameBytes; ++i) s.name[i] = static_cast<char>('A' + g % 26u);
    s.used = static_cast<uint8_t>(g & 1u);
    return s;
}

// Whether a copy is generation g in every word.
bool isWhole(const zq::Scene& s) {
    const uint32_t g = static_cast<uint32_t>(s.values[0]);
    const zq::Scene want = generation(g);
    for (int32_t i = 0; i < zq::kSceneValues; ++i)
        if (s.values[i] != want.values[i]) return false;
    for (int32_t i = 0; i < zq::kSceneNameBytes; ++i)
        if (s.name[i] != want.name[i]) return false;
    return s.used == want.used;
}

TEST(SceneSequenceThreads, AnAcceptedCopyNeverMixesTwoGenerations) {
    zq::Scene memory = generation(0);
    std::atomic<uint32_t> sequence{0};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> written{0};

    std::thread writer([&] {
        int32_t depth = 0;
        for (uint32_t g = 1; !stop.load(std::memory_order_relaxed) && g < (1u << 24); ++g) {
            const zq::Scene next = generation(g);
            {
                zq::SceneWriteScope scope(sequence, depth);
                zq::publishScene(memory, next);
            }
            written.store(g, std::memory_order_relaxed);
            // Quiet moments now and then, so readers get whole copies too.
            if ((g & 7u) == 0u) std::this_thread::yield();
        }
    });

    constexpr int kReaders = 3;
    std::atomic<int64_t> accepted{0};
    std::atomic<int64_t> refused{0};
    std::atomic<int64_t> mixed{0};
    std::atomic<int64_t> backwards{0};
    std::vector<std::thread> readers;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(600);
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            uint32_t last = 0;
            zq::Scene copy;
            while (Clock::now() < end) {
                if (!zq::readSceneMemory(sequence, [&] { zq::copySceneWords(memory, copy); })) {
                    refused.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                accepted.fetch_add(1, std::memory_order_relaxed);
                if (!isWhole(copy)) mixed.fetch_add(1, std::memory_order_relaxed);
                const uint32_t g = static_cast<uint32_t>(copy.values[0]);
                if (g < last) backwards.fetch_add(1, std::memory_order_relaxed);
                last = g;
            }
        });
    }
    for (auto& t : readers) t.join();
    stop.store(true);
    writer.join();

    EXPECT_EQ(mixed.load(), 0) << "an accepted copy mixed two generations";
    EXPECT_EQ(backwards.load(), 0) << "a reader saw an older generation after a newer one";
    EXPECT_GT(accepted.load(), 0);
    EXPECT_GT(written.load(), 100u);
    EXPECT_EQ(sequence.load() % 2u, 0u);
}

}  // namespace scene_sequence_threads_test
}  // namespace zqtest
