// A save never mixes two states: while a loaded block is applied (its
// scenes copied and its parameters migrated) the scene counter stays odd
// throughout, and a chunk taken meanwhile waits and pairs the migrated
// cells with the migrated scenes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/scenes/state_fixture.h"

namespace zqtest {
namespace state_consistency_test {

// Records, for every parameter write made while a state is applied,
// whether the scene counter was odd at that moment.
struct ParityProbe : ZQSKARVEN {
    bool recording = false;
    int32_t writes = 0;
    int32_t evenWrites = 0;
    void parameterChanged(int32_t index, float plain) override {
        if (recording) {
            ++writes;
            if ((sceneSequence.load() & 1u) == 0) ++evenWrites;
        }
        ZQSKARVEN::parameterChanged(index, plain);
    }
};

TEST(StateConsistency, TheCounterStaysOddAcrossEveryStepOfAnApplication) {
    for (uint32_t version : {1u, 3u, 12u, 16u}) {
        auto fx = std::make_unique<ParityProbe>();
        fx->prepare(48000.0, 256);
        const std::vector<uint8_t> bytes = buildBlock(defaultSpec(*fx, version, version < 3 ? 7 : 25));
        fx->setState(bytes.data(), bytes.size());
        const uint32_t before = fx->sceneSequence.load();
        fx->recording = true;
        fx->applyPendingState();
        fx->recording = false;
        if (version < 16) {
            EXPECT_GT(fx->writes, 0) << version;
        }
        EXPECT_EQ(fx->evenWrites, 0) << version;
        EXPECT_EQ(fx->sceneSequence.load(), before + 2) << version;  // one window, however many steps
    }
}

// Takes a chunk on another thread in the middle of the migrations and
// holds the application there for a while.
struct ChunkDuringApplication : ZQSKARVEN {
    bool armed = false;
    std::thread saver;
    std::vector<uint8_t> saved;
    std::atomic<bool> savedEarly{false};
    void parameterChanged(int32_t index, float plain) override {
        ZQSKARVEN::parameterChanged(index, plain);
        if (!armed) return;
        armed = false;
        std::atomic<bool> done{false};
        saver = std::thread([this, &done] {
            saved = getChunk();
            done.store(true);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        savedEarly.store(done.load());
        if (done.load()) saver.join();  // already finished: nothing waits on done
    }
};

TEST(StateConsistency, AChunkTakenDuringAnApplicationHoldsTheFinishedState) {
    auto fx = std::make_unique<ChunkDuringApplication>();
    fx->prepare(48000.0, 256);
    fx->setParameterPlain(zq::param::ramp_len, 0.0f);
    BlockSpec s = defaultSpec(*fx, 3, 25);
    s.rows[4].name = "MIGRATED";
    s.used[4] = 1;
    const std::vector<uint8_t> bytes = buildBlock(s);
    fx->setState(bytes.data(), bytes.size());
    fx->armed = true;
    fx->applyPendingState();
    if (fx->saver.joinable()) fx->saver.join();
    EXPECT_FALSE(fx->savedEarly.load()) << "the chunk did not wait for the application";
    const std::vector<uint8_t> after = fx->getChunk();
    EXPECT_EQ(fx->saved, after);
    EXPECT_EQ(fx->paramInt(zq::param::ramp_len), 3);  // step 6 ran before the save was taken
}

}  // namespace state_consistency_test
}  // namespace zqtest
