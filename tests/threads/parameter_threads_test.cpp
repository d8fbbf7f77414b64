// Parameter writes from several host threads against a running audio
// thread: host writes, button presses, program recalls and chunk get/set,
// and internal changes made on two threads at once. Built with
// ThreadSanitizer in the threading test run, and quick enough for the
// ordinary builds too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/linked_effect.h"

namespace zqtest {
namespace parameter_threads_test {

using Clock = std::chrono::steady_clock;


// Parameters the random writer leaves alone: the buttons (their presses are
// counted), Store and Bank (so that every slot press recalls a factory
// scene) and the focus knobs (the internal writers own them). It does write
// the last parameter, also while a program recall sweeps on another thread:
// that must not end the sweep, or the rest of it (the focus knobs among it)
// would count as host writes.
bool reservedForTheTest(int32_t i) {
    return i == zq::param::randscene || i == zq::param::store || i == zq::param::bank || (i >= 12 && i <= 18) || i == 74 ||
           (i >= 103 && i <= 110) || (i >= 137 && i <= 140) || (i >= 159 && i <= 166);
}

TEST(ParameterThreads, PressesAreTakenOnceWhileEverythingElseRuns) {
    Host host(&VSTPluginMain);
    ASSERT_NE(host.effect(), nullptr);
    ZQSKARVEN& fx = effectObjectOf(host.effect());
    host.setSampleRate(44100.0f);
    host.setBlockSize(64);
    host.resume();
    // Every button released. The effect's own block is left out: applying
    // a loaded block rightly drops waiting slot requests and takes the
    // focus knobs over anew, which this test does not count (the state
    // threads test does).
    std::vector<uint8_t> chunk = host.getChunk();
    {
        const size_t block = chunk.size() - 9953 - 4;  // no block has run: no opening values yet
        ASSERT_EQ(chunk[block] | (chunk[block + 1] << 8) | (chunk[block + 2] << 16), 9953);
        chunk.resize(block);
        chunk.insert(chunk.end(), 4, uint8_t{0});
    }
    // Nor does the chunk carry the focus knobs: loading them is a host write
    // that the focus page rightly takes for a knob move once the page has
    // moved them. The framework skips entries whose id it does not know.
    for (int32_t k = 1; k <= 4; ++k) {
        const std::string id = std::string("\x06") + "focus" + std::to_string(k);
        auto at = std::search(chunk.begin(), chunk.end(), id.begin(), id.end());
        ASSERT_NE(at, chunk.end()) << id;
        at[1] = 'x';
    }
    fx.engineRan.store(1);  // recalls put the kept parameters back

    const auto runFor = std::chrono::milliseconds(2000);
    const Clock::time_point end = Clock::now() + runFor;
    std::atomic<bool> stopAudio{false};
    std::atomic<bool> audioFailed{false};
    std::atomic<int64_t> blocks{0};
    // Recalls the scene controller made, per slot (0..7) and for the random
    // scene (8). Bank A is shown and the transport is stopped, so each press
    // recalls in the block that takes it; consecutive presses name different
    // scenes, so each recall shows as a change of the loaded slot.
    int64_t taken[9] = {};
    int64_t pressed[9] = {};
    // Flags a misclassified internal write would raise.
    std::atomic<int64_t> strayMoves{0};

    std::thread audio([&] {
        std::vector<float> left(64, 0.25f);
        std::vector<float> right(64, -0.25f);
        int64_t n = 0;
        int32_t loaded = fx.loadedSlot.load();
        while (!stopAudio.load()) {
            host.processInPlace(left, right);
            const int32_t now = fx.loadedSlot.load();
            if (now != loaded && now >= 0 && now <= 8) ++taken[now];
            loaded = now;
            // Internal changes on the audio thread, outside process.
            fx.changeParameterInternally(zq::param::focus1, (n & 1) ? 0.3f : 0.6f, ZQSKARVEN::HostReport::Now);
            strayMoves += fx.focusKnobMoved[0].exchange(0) + fx.focusKnobMoved[1].exchange(0);
            ++n;
            blocks.store(n);
        }
    });

    // Waits until the audio side has finished `count` more blocks.
    auto waitBlocks = [&](int64_t count) {
        const int64_t target = blocks.load() + count;
        const Clock::time_point limit = Clock::now() + std::chrono::seconds(20);
        while (blocks.load() < target) {
            if (Clock::now() > limit) {
                audioFailed.store(true);
                return;
            }
            std::this_thread::yield();
        }
    };

    // Every press is separated from its release by at least one block.
    std::thread presser([&] {
        for (int32_t k = 0; Clock::now() < end && !audioFailed.load(); k = (k + 1) % 9) {
            const int32_t index = k < 8 ? zq::param::scene1 + k : zq::param::randscene;
            host.setParameter(index, 1.0f);
            ++pressed[k];
            waitBlocks(2);
            host.setParameter(index, 0.0f);
            waitBlocks(1);
        }
    });
    // Punch buttons hammered without waiting: the edge exchange under load.
    std::thread puncher([&] {
        for (uint32_t i = 0; Clock::now() < end; ++i) host.setParameter(12 + static_cast<int32_t>(i % 7), (i / 7) & 1);
    });
    std::thread writer([&] {
        uint32_t x = 12345u;  // fixed seed
        while (Clock::now() < end) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const int32_t index = static_cast<int32_t>(x % zq::kNumParams);
            if (reservedForTheTest(index)) continue;
            host.setParameter(index, static_cast<float>(x >> 8) / 16777216.0f);
            (void)host.getParameter(index);
        }
    });
    std::thread state([&] {
        for (int32_t i = 0; Clock::now() < end; ++i) {
            (void)host.getChunk();
            host.setChunk(chunk);
            // Each program twice in a row: a recall of the accepted program
            // writes the focus knobs unprotected, and must not move them.
            if (i % 4 == 0) host.dispatch(vst::effSetProgram, 0, (i / 8) % 2);
        }
    });
    // A second thread making internal changes at the same time as the audio
    // thread (as a resume call applying state would).
    std::thread own([&] {
        for (uint32_t i = 0; Clock::now() < end; ++i)
            fx.changeParameterInternally(zq::param::focus1 + 1, (i & 1) ? 0.2f : 0.7f, ZQSKARVEN::HostReport::None);
    });

    presser.join();
    puncher.join();
    writer.join();
    state.join();
    own.join();
    waitBlocks(2);
    stopAudio.store(true);
    audio.join();

    ASSERT_FALSE(audioFailed.load()) << "the audio thread stopped finishing blocks";
    int64_t total = 0;
    for (int32_t k = 0; k < 9; ++k) {
        EXPECT_EQ(taken[k], pressed[k]) << "recalls of button " << k;
        total += pressed[k];
    }
    EXPECT_GT(total, 9);
    EXPECT_EQ(strayMoves.load(), 0) << "an internal write was taken for a host write";
    EXPECT_EQ(fx.internalUpdate.load(), 0);
}

TEST(ParameterThreads, SimultaneousPressesOfOneButtonRaiseOneRequest) {
    Host host(&VSTPluginMain);
    ASSERT_NE(host.effect(), nullptr);
    ZQSKARVEN& fx = effectObjectOf(host.effect());
    constexpr int kRounds = 200;
    constexpr int kThreads = 4;
    int64_t taken = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                host.setParameter(zq::param::scene1, 1.0f);
            });
        }
        for (auto& t : threads) t.join();
        taken += fx.slotRequests[0].exchange(0);
        host.setParameter(zq::param::scene1, 0.0f);
    }
    EXPECT_EQ(taken, kRounds);
}

}  // namespace parameter_threads_test
}  // namespace zqtest
