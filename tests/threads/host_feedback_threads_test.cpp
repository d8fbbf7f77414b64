// The read-outs and the focus page at work while host threads write the
// focus knobs, the Latched switches and the slot buttons and load chunks,
// and the audio thread plays with a host that echoes every report. Built
// with ThreadSanitizer in the threading test run: no data race, the
// blocks keep coming, and every automation call is a valid index and a
// value in 0..1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "framework/vst2.h"
#include "tests/engine/linked_effect.h"

namespace zqtest {
namespace host_feedback_threads_test {

using Clock = std::chrono::steady_clock;

TEST(HostFeedbackThreads, FeedbackRunsWhileHostThreadsWriteAndLoad) {
    Host host(&VSTPluginMain);
    ASSERT_NE(host.effect(), nullptr);
    host.setSampleRate(44100.0f);
    host.setBlockSize(64);
    host.resume();
    host.setEchoMode(EchoMode::AfterBlock);
    Transport& t = host.transport();
    t.flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstTimeSigValid;
    t.ppqPos = 1.0;
    t.advance = true;
    host.setParameter(zq::param::engage, 1.0f);
    const std::vector<uint8_t> chunk = host.getChunk();

    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(1500);
    std::atomic<bool> stopAudio{false};
    std::atomic<int64_t> blocks{0};

    std::thread audio([&] {
        std::vector<float> left(64), right(64);
        int64_t n = 0;
        while (!stopAudio.load()) {
            for (int32_t i = 0; i < 64; ++i) {
                left[static_cast<size_t>(i)] = 0.4f * std::sin(0.03f * static_cast<float>(n * 64 + i));
                right[static_cast<size_t>(i)] = -left[static_cast<size_t>(i)];
            }
            host.processInPlace(left, right);
            blocks.store(++n);
        }
    });
    std::thread knobs([&] {
        for (uint32_t i = 0; Clock::now() < end; ++i) {
            host.setParameter(137 + static_cast<int32_t>(i % 4), static_cast<float>(i % 97) / 96.0f);
            if (i % 64 == 0) host.setParameter(142, static_cast<float>((i / 64) % 8) / 7.0f);
            if (i % 50 == 0) host.setParameter(202, static_cast<float>((i / 50) % 3) / 2.0f);
        }
    });
    std::thread latches([&] {
        for (uint32_t i = 0; Clock::now() < end; ++i) {
            host.setParameter(zq::param::latch, (i / 16) % 2 == 0 ? 1.0f : 0.0f);
            host.setParameter(250 + static_cast<int32_t>(i % 8), static_cast<float>((i / 8) % 2));
            (void)host.getParameter(250 + static_cast<int32_t>(i % 8));
        }
    });
    std::thread slots([&] {
        for (uint32_t i = 0; Clock::now() < end; ++i) {
            const int32_t index = zq::param::scene1 + static_cast<int32_t>(i % 8);
            host.setParameter(index, 1.0f);
            std::this_thread::yield();
            host.setParameter(index, 0.0f);
            if (i % 32 == 0) host.setParameter(zq::param::bank, static_cast<float>((i / 32) % 6) / 5.0f);
        }
    });
    std::thread loader([&] {
        while (Clock::now() < end) {
            host.setChunk(chunk);
            (void)host.getChunk();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    knobs.join();
    latches.join();
    slots.join();
    loader.join();
    stopAudio.store(true);
    audio.join();

    EXPECT_GT(blocks.load(), 20);
    for (const AutomateCall& c : host.automations()) {
        ASSERT_TRUE(c.index >= 0 && c.index < zq::kNumParams) << c.index;
        ASSERT_TRUE(c.value >= 0.0f && c.value <= 1.0f) << c.index << " " << c.value;
    }
    EXPECT_LE(host.maxAutomateDepth(), 1);
}

}  // namespace host_feedback_threads_test
}  // namespace zqtest
