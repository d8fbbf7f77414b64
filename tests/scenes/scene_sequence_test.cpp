// The scene memory's sequence lock on one thread: what the counter does
// around nested writers, and which copies a reader accepts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "scenes/scene_sequence.h"

namespace zqtest {
namespace scene_sequence_test {

zq::Scene stamped(float v, char c, uint8_t used) {
    zq::Scene s;
    for (float& x : s.values) x = v;
    std::memset(s.name, c, sizeof s.name - 1);
    s.used = used;
    return s;
}

TEST(SceneSequence, OnlyTheOutermostWriterMovesTheCounter) {
    std::atomic<uint32_t> sequence{6};
    int32_t depth = 0;
    {
        zq::SceneWriteScope outer(sequence, depth);
        EXPECT_EQ(sequence.load(), 7u);
        {
            zq::SceneWriteScope inner(sequence, depth);
            EXPECT_EQ(depth, 2);
            EXPECT_EQ(sequence.load(), 7u);
        }
        // An inner writer ending does not make the memory look quiet.
        EXPECT_EQ(sequence.load(), 7u);
    }
    EXPECT_EQ(sequence.load(), 8u);
    EXPECT_EQ(depth, 0);
}

TEST(SceneSequence, PublishAndCopyMoveEveryWord) {
    const zq::Scene source = stamped(0.25f, 'Q', 1);
    zq::Scene target;
    std::atomic<uint32_t> sequence{0};
    int32_t depth = 0;
    {
        zq::SceneWriteScope scope(sequence, depth);
        zq::publishScene(target, source);
    }
    zq::Scene copy;
    EXPECT_TRUE(zq::readSceneMemory(sequence, [&] { zq::copySceneWords(target, copy); }));
    EXPECT_EQ(std::memcmp(&copy, &source, sizeof copy), 0);
}

TEST(SceneSequence, ACopyIsAcceptedOnlyWhenNoWriterWasAtWork) {
    zq::Scene memory = stamped(1.0f, 'A', 1);
    std::atomic<uint32_t> sequence{0};
    int32_t depth = 0;
    zq::Scene copy;
    auto copyIt = [&] { zq::copySceneWords(memory, copy); };

    EXPECT_TRUE(zq::readSceneMemory(sequence, copyIt));
    {
        // A copy taken while a writer is inside its scope.
        zq::SceneWriteScope scope(sequence, depth);
        EXPECT_FALSE(zq::readSceneMemory(sequence, copyIt));
    }
    // A writer that starts and ends during the copy.
    EXPECT_FALSE(zq::readSceneMemory(sequence, [&] {
        zq::copySceneWords(memory, copy);
        zq::SceneWriteScope scope(sequence, depth);
        zq::publishScene(memory, stamped(2.0f, 'B', 1));
    }));
    EXPECT_TRUE(zq::readSceneMemory(sequence, copyIt));
    EXPECT_EQ(copy.values[95], 2.0f);
    EXPECT_EQ(copy.name[0], 'B');
}

}  // namespace scene_sequence_test
}  // namespace zqtest
