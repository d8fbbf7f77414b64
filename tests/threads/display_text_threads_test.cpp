// Display texts asked for on host threads while the audio side switches
// banks, store mode and the values the texts depend on. Built with
// ThreadSanitizer in the threading test run: no race, and a scene name is
// always one slot's whole label, never a mix of two.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "effect/catalogue.h"
#include "effect/scene.h"
#include "tests/engine/linked_effect.h"

namespace zqtest {
namespace display_text_threads_test {

using Clock = std::chrono::steady_clock;

constexpr int32_t kScene1Name = 61;
constexpr int32_t kScene7Name = 120;

// The slot a Scene Name parameter shows; -1 for any other parameter.
int32_t slotShownBy(int32_t index) {
    if (index >= kScene1Name && index < kScene1Name + 6) return index - kScene1Name;
    if (index == kScene7Name || index == kScene7Name + 1) return index - kScene7Name + 6;
    return -1;
}

TEST(DisplayTextThreads, TextsReadWhileBanksAndValuesChangeAreWhole) {
    Host host(&VSTPluginMain);
    ASSERT_NE(host.effect(), nullptr);
    ZQSKARVEN& fx = effectObjectOf(host.effect());
    host.setSampleRate(44100.0f);
    host.setBlockSize(64);
    host.resume();

    // Every label a slot can show: its scene's name in each bank ("" where
    // the slot is empty). The factory names are capitals already.
    std::vector<std::string> labels[zq::kSlotsPerBank];
    for (int32_t k = 0; k < zq::kSlotsPerBank; ++k) {
        for (int32_t b = 0; b < zq::kSceneBanks; ++b) {
            const zq::Scene& scene = fx.sceneBanks[b][k];
            labels[k].push_back((scene.used & 1) != 0 ? std::string(scene.name) : std::string());
        }
    }

    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(1500);
    std::atomic<bool> stopAudio{false};
    std::atomic<int64_t> blocks{0};
    std::atomic<int64_t> nameReads{0};
    std::atomic<int64_t> brokenNames{0};
    std::atomic<uint32_t> banksSeen{0};  // bit b: slot 0 showed bank b's label
    std::mutex firstBrokenMutex;
    std::string firstBroken;

    std::thread audio([&] {
        std::vector<float> left(64, 0.25f);
        std::vector<float> right(64, -0.25f);
        const int32_t banks[] = {0, 4, 1, 5, 2, 0, 3, 4};  // factory and user banks in turn
        uint32_t x = 2463534242u;  // fixed seed
        for (int64_t n = 0; !stopAudio.load(); ++n) {
            const float bank = static_cast<float>(banks[n % 8]) / 5.0f;
            fx.changeParameterInternally(zq::param::bank, bank, ZQSKARVEN::HostReport::None);
            fx.storeArmed.store((n / 3) % 2 == 0 ? 0 : 1, std::memory_order_release);
            // The values other texts depend on, and a few with texts of their own.
            for (int32_t index : {int32_t{zq::param::speed}, int32_t{zq::param::flt_type}, zq::param::focus_fx, 20, 36,
                                  int32_t{zq::param::cut_move}, int32_t{zq::param::phs_amt},
                                  int32_t{zq::param::str_rate}, int32_t{zq::param::volume}}) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                fx.changeParameterInternally(index, static_cast<float>(x >> 8) / 16777216.0f,
                                             ZQSKARVEN::HostReport::None);
            }
            host.processInPlace(left, right);  // its epilogue publishes the labels
            blocks.store(n + 1);
        }
    });

    auto reader = [&](int32_t first) {
        while (Clock::now() < end) {
            for (int32_t step = 0; step < zq::kNumParams; ++step) {
                const int32_t index = (first + step) % zq::kNumParams;
                const std::string text = host.paramDisplay(index);
                const int32_t slot = slotShownBy(index);
                if (slot < 0) continue;
                nameReads.fetch_add(1);
                const std::vector<std::string>& allowed = labels[slot];
                const auto found = std::find(allowed.begin(), allowed.end(), text);
                if (slot == 0 && found != allowed.end())
                    banksSeen.fetch_or(1u << static_cast<uint32_t>(found - allowed.begin()));
                if (found == allowed.end()) {
                    brokenNames.fetch_add(1);
                    std::lock_guard<std::mutex> lock(firstBrokenMutex);
                    if (firstBroken.empty()) firstBroken = "parameter " + std::to_string(index) + ": \"" + text + "\"";
                }
            }
        }
    };
    std::thread readerA(reader, 0);
    std::thread readerB(reader, 136);

    readerA.join();
    readerB.join();
    stopAudio.store(true);
    audio.join();

    EXPECT_GT(blocks.load(), 8) << "the banks never went round";
    EXPECT_GT(nameReads.load(), 0);
    // The readers saw the labels change: bank A's, and E's or F's.
    EXPECT_NE(banksSeen.load() & 1u, 0u);
    EXPECT_NE(banksSeen.load() & 0x30u, 0u);
    EXPECT_EQ(brokenNames.load(), 0) << firstBroken;
}

}  // namespace display_text_threads_test
}  // namespace zqtest
