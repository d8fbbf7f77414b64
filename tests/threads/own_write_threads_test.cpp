// Own-write marks from several threads: the audio thread's mark, nested
// scopes on one thread while others write, every thread of the slot count
// inside a scope at once, and marks kept to their own effect. Built with
// ThreadSanitizer in the threading test run, and quick enough for the
// ordinary builds too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "framework/platform.h"
#include "tests/engine/linked_effect.h"

namespace zqtest {
namespace own_write_threads_test {

// A host-style press of Scene 1 from the calling thread: true when it was
// taken as a host write (it raised the slot request).
bool pressIsHostWrite(ZQSKARVEN& fx) {
    fx.slotRequests[0].store(0);
    fx.slotLamps[0].store(0);
    writeNormalized(fx, zq::param::scene1, 1.0f);
    const bool host = fx.slotRequests[0].exchange(0) == 1;
    writeNormalized(fx, zq::param::scene1, 0.0f);
    return host;
}

bool pressIsHostWriteFromAnotherThread(ZQSKARVEN& fx) {
    bool host = false;
    std::thread([&] { host = pressIsHostWrite(fx); }).join();
    return host;
}

TEST(OwnWrite, TheAudioThreadMarkCoversOnlyTheThreadItNames) {
    ZQSKARVEN fx;
    EXPECT_TRUE(pressIsHostWrite(fx));
    fx.audioThread.store(zol::platform::currentThreadId());
    fx.audioThreadBusy.store(1);
    EXPECT_FALSE(pressIsHostWrite(fx));
    EXPECT_TRUE(pressIsHostWriteFromAnotherThread(fx));
    fx.audioThreadBusy.store(0);
    EXPECT_TRUE(pressIsHostWrite(fx));
}

TEST(OwnWrite, ScopesAreNestedAndPerThread) {
    ZQSKARVEN fx;
    {
        ZQSKARVEN::OwnWriteScope outer(fx);
        {
            ZQSKARVEN::OwnWriteScope inner(fx);
            EXPECT_FALSE(pressIsHostWrite(fx));
        }
        EXPECT_FALSE(pressIsHostWrite(fx));  // the inner scope left the outer mark
        // Another thread's host write meanwhile is a host write ...
        EXPECT_TRUE(pressIsHostWriteFromAnotherThread(fx));
        // ... and another thread's own writes, begun and ended during ours,
        // leave this thread's writes its own.
        std::thread([&] {
            ZQSKARVEN::OwnWriteScope theirs(fx);
            EXPECT_FALSE(pressIsHostWrite(fx));
        }).join();
        EXPECT_FALSE(pressIsHostWrite(fx));
        EXPECT_EQ(fx.internalUpdate.load(), 1);
    }
    EXPECT_EQ(fx.internalUpdate.load(), 0);
    EXPECT_TRUE(pressIsHostWrite(fx));
    // Closed scopes give their place back: many threads in turn all mark.
    for (int32_t t = 0; t < 3 * ZQSKARVEN::kOwnWriteSlots; ++t) {
        std::thread([&] {
            ZQSKARVEN::OwnWriteScope theirs(fx);
            EXPECT_FALSE(pressIsHostWrite(fx)) << t;
        }).join();
    }
    EXPECT_EQ(fx.internalUpdate.load(), 0);
}

TEST(OwnWrite, EveryThreadInsideAtOnceIsMarkedUpToTheSlotCount) {
    ZQSKARVEN fx;
    std::atomic<int32_t> inside{0};
    std::atomic<bool> release{false};
    std::atomic<int32_t> marked{0};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < ZQSKARVEN::kOwnWriteSlots; ++t) {
        threads.emplace_back([&] {
            ZQSKARVEN::OwnWriteScope own(fx);
            inside.fetch_add(1);
            while (inside.load() < ZQSKARVEN::kOwnWriteSlots) std::this_thread::yield();
            if (fx.isOwnWrite()) marked.fetch_add(1);
            while (!release.load()) std::this_thread::yield();
        });
    }
    while (inside.load() < ZQSKARVEN::kOwnWriteSlots) std::this_thread::yield();
    EXPECT_FALSE(fx.isOwnWrite());  // this thread holds no scope
    release.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(marked.load(), ZQSKARVEN::kOwnWriteSlots);
    EXPECT_EQ(fx.internalUpdate.load(), 0);
}

TEST(OwnWrite, AMarkOnOneEffectLeavesAnotherAlone) {
    ZQSKARVEN a;
    ZQSKARVEN b;
    ZQSKARVEN::OwnWriteScope own(a);
    EXPECT_FALSE(pressIsHostWrite(a));
    EXPECT_TRUE(pressIsHostWrite(b));
    {
        ZQSKARVEN::OwnWriteScope other(b);
        EXPECT_FALSE(pressIsHostWrite(b));
        EXPECT_FALSE(pressIsHostWrite(a));
    }
    EXPECT_TRUE(pressIsHostWrite(b));
    EXPECT_FALSE(pressIsHostWrite(a));
}

}  // namespace own_write_threads_test
}  // namespace zqtest
