/*
 * Keeps the recall record as one atomic 64-bit word holding two float bit patterns, and holds the
 * rules each application of a recall follows. note folds every recall into that word until take
 * empties it; forget clears it. recallView turns the raw program, command and block state into a
 * view. putBackValue and selectionAfterRecall read only that view and a record.
 */
#include "scenes/program_recall.h"

#include <algorithm>
#include <iterator>

#include "effect/catalogue.h"
#include "framework/le_bytes.h"
#include "framework/numeric.h"

namespace zq {

namespace {

// The overwritten value's bits go in the high half and the written value's in the low half; unpack
// splits them the same way.
constexpr uint64_t pack(uint32_t overwrote, uint32_t wrote) noexcept {
    return (static_cast<uint64_t>(overwrote) << 32) | wrote;
}

RecallRecord unpack(uint64_t word) noexcept {
    return {zol::floatFromBits(static_cast<uint32_t>(word >> 32)), zol::floatFromBits(static_cast<uint32_t>(word))};
}

template <size_t N>
constexpr bool listed(const int32_t (&list)[N], int32_t index) noexcept {
    return std::find(std::begin(list), std::end(list), index) != std::end(list);
}

}  // namespace

static_assert(std::atomic<uint64_t>::is_always_lock_free, "a record is one lock-free word on every target");

void RecallRecordWord::note(float before, float written) noexcept {
    uint64_t old = word_.load(std::memory_order_relaxed);
    for (;;) {
        const RecallRecord r = unpack(old);
        // An empty record starts from before; otherwise the first recall's overwrote is kept, so
        // 0.2→0.5 then 0.5→0.8 leaves {0.2, 0.8}.
        const uint32_t first = zol::floatBits(r.empty() ? before : r.overwrote);
        // On failure compare_exchange_weak reloads old, so the loop retries against a concurrent
        // take or forget.
        if (word_.compare_exchange_weak(old, pack(first, zol::floatBits(written)), std::memory_order_relaxed))
            return;
    }
}

RecallRecord RecallRecordWord::take() noexcept { return unpack(word_.exchange(kEmpty, std::memory_order_relaxed)); }

RecallRecord RecallRecordWord::peek() const noexcept { return unpack(word_.load(std::memory_order_relaxed)); }

void RecallRecordWord::forget() noexcept { word_.store(kEmpty, std::memory_order_relaxed); }

RecallView recallView(int32_t program, int32_t appliedProgram, int32_t command, bool pending, bool ran,
                      bool playing) noexcept {
    // A pending block zeroes the command, so it neither counts as a recall nor holds back Latch
    // and Focus Locked.
    const int32_t carried = pending ? 0 : command;
    return {program != appliedProgram || carried != 0, ran, playing, pending, carried};
}

std::optional<float> putBackValue(int32_t index, float cell, const RecallRecord& record,
                                  const RecallView& view) noexcept {
    if (!view.recall || !view.ran || record.empty() || cell != record.wrote) return std::nullopt;
    const float back = zol::unitClamp(record.overwrote);
    // Checked before the pending test, so performance settings come back even with a block
    // waiting; index 132 sits in both lists.
    if (view.playing && listed(performanceRestoreList, index)) return back;
    if (view.pending || !listed(settingsRestoreList, index)) return std::nullopt;
    if ((view.command == 1 || view.command == 2) && (index == param::latch || index == param::focus_lock))
        return std::nullopt;
    return back;
}

SceneSelection selectionAfterRecall(SceneSelection now, const RecallView& view) noexcept {
    // Factory (1) sets bank 0 and clears the slot; Empty (2) clears the slot only.
    if (view.command == 1) now.bank = 0;
    if (view.command == 1 || view.command == 2) now.slot = -1;
    return now;
}

}  // namespace zq
