// Formatting and publishing the eight slot labels. The audio thread writes
// them (and the constructor once, the same way); any host thread reads them
// under the per-slot sequence counters and never blocks the writer.
#include "scenes/slot_names.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "effect/catalogue.h"
#include "effect/scene.h"
#include "effect/tables.h"
#include "effect/zqskarven.h"
#include "framework/platform.h"

namespace zq {

std::atomic<SlotNameWaitHook> slotNameWaitHook{nullptr};

}  // namespace zq

namespace {

// Copies at most limit characters of text (fewer at its zero) into buffer
// of size bytes and zero-terminates it, as snprintf with "%.*s" would;
// returns the characters taken from text. Runs every block for each slot,
// where a formatted print costs far more than the copy.
size_t copyBounded(char* buffer, size_t size, const char* text, size_t limit) noexcept {
    size_t n = 0;
    while (n < limit && text[n] != '\0') ++n;
    if (buffer != nullptr && size > 0) {
        const size_t kept = n < size - 1 ? n : size - 1;
        std::memcpy(buffer, text, kept);
        buffer[kept] = '\0';
    }
    return n;
}

}  // namespace

int32_t ZQSKARVEN::formatSlotName(int32_t slot, char* buffer, size_t size) const {
    const int32_t k = zq::clampIndex(slot, zq::kSlotsPerBank);
    const int32_t bank = zq::clampIndex(paramInt(zq::param::bank), zq::kSceneBanks);

    char text[zq::kSceneNameBytes] = {};
    if (storeArmed.load(std::memory_order_acquire) != 0 && replaceTarget.load(std::memory_order_acquire) == k) {
        copyBounded(text, sizeof text, "REPLACE?", sizeof text);
    } else {
        const zq::Scene& scene = sceneBanks[bank][k];
        if ((scene.used & 1) != 0) copyBounded(text, sizeof text, scene.name, zq::kSceneNameBytes - 1);
    }
    return static_cast<int32_t>(copyBounded(buffer, size, text, sizeof text));
}

void ZQSKARVEN::publishSlotNames() {
    for (int32_t k = 0; k < zq::kSlotsPerBank; ++k) {
        char text[24] = {};
        formatSlotName(k, text, sizeof text);
        uint32_t words[zq::kSlotNameWords];
        zq::packSlotName(text, words);

        bool same = true;
        for (int32_t w = 0; w < zq::kSlotNameWords; ++w)
            same = same && slotNames[k][w].load(std::memory_order_relaxed) == words[w];
        if (same) continue;

        // Odd while the words change; a reader that sees odd, or a counter
        // that moved across its copy, reads again.
        const uint32_t before = slotNameSequence[k].fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        for (int32_t w = 0; w < zq::kSlotNameWords; ++w) slotNames[k][w].store(words[w], std::memory_order_relaxed);
        slotNameSequence[k].store(before + 2, std::memory_order_release);
    }
}

void ZQSKARVEN::readSlotName(int32_t slot, char* buffer, size_t size) const {
    if (buffer == nullptr || size == 0) return;
    const int32_t k = zq::clampIndex(slot, zq::kSlotsPerBank);

    // One copy of the words; true when the counter was even and unchanged
    // across it, so the words are one label, not two half-written ones.
    uint32_t words[zq::kSlotNameWords] = {};
    auto copyWhole = [&]() noexcept {
        const uint32_t before = slotNameSequence[k].load(std::memory_order_acquire);
        for (int32_t w = 0; w < zq::kSlotNameWords; ++w) words[w] = slotNames[k][w].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        return (before & 1u) == 0 && slotNameSequence[k].load(std::memory_order_relaxed) == before;
    };

    // Readers are host threads: a failed attempt gives the writer (whose
    // window is a few stores long) the processor before the next. A writer
    // the system preempted inside its window can outlast the quick
    // attempts; the reader then waits a little longer for it, and would
    // rather show no label than a torn one (the first word of the new label
    // over the rest of the old).
    bool whole = false;
    for (int32_t attempt = 0; attempt < zq::kSlotNameReadAttempts && !whole; ++attempt) {
        if (attempt > 0) std::this_thread::yield();
        whole = copyWhole();
    }
    if (!whole) {
        if (const zq::SlotNameWaitHook hook = zq::slotNameWaitHook.load(std::memory_order_relaxed)) hook(k);
        const int64_t until = zol::platform::monotonicNanos() + zq::kSlotNameWaitNanos;
        do {
            std::this_thread::yield();
            whole = copyWhole();
        } while (!whole && zol::platform::monotonicNanos() < until);
    }
    if (!whole)
        for (uint32_t& w : words) w = 0;

    char text[4 * zq::kSlotNameWords];
    zq::unpackSlotName(words, text);
    std::snprintf(buffer, size, "%s", text);
}
