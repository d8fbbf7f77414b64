// The catch-up after a program recall, as one rule: which live settings the
// application puts back, with what, and the scene selection it leaves. The
// application itself and a save taken before it both ask these functions,
// so that a project saved in between reopens as the instance goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>

namespace zq {

// What the recalls since the last application did to one live setting: the
// value the first of them overwrote, and the value the last one wrote.
// Empty when none wrote it.
struct RecallRecord {
    float overwrote = std::numeric_limits<float>::quiet_NaN();
    float wrote = std::numeric_limits<float>::quiet_NaN();
    bool empty() const noexcept { return wrote != wrote; }  // NaN
};

// One record as one word: the recalling thread notes, the applying thread
// takes, and each sees the pair whole.
class RecallRecordWord {
public:
    // Recalling thread: the recall replaced before with written. A record
    // no application has taken yet keeps what the first recall overwrote.
    void note(float before, float written) noexcept;
    // Applying thread: the record, leaving it empty.
    RecallRecord take() noexcept;
    // Any thread: the record as it stands.
    RecallRecord peek() const noexcept;
    // Loading thread: a load replaced what the recalls wrote.
    void forget() noexcept;

private:
    static constexpr uint64_t kEmpty = 0x7FC000007FC00000ull;  // both halves NaN
    std::atomic<uint64_t> word_{kEmpty};
};

// What the next application of a recall works from.
struct RecallView {
    bool recall;      // a program other than the applied one, or a Scene Set command
    bool ran;         // a block has run since creation
    bool playing;     // the last block played (synced or free-running)
    bool pending;     // a loaded block waits for the same application
    int32_t command;  // the Scene Set command carried out: 1 Factory, 2 Empty, 0 none
};

// A command that comes with a waiting block is dropped: it counts neither
// as a recall nor in the rule below.
RecallView recallView(int32_t program, int32_t appliedProgram, int32_t command, bool pending, bool ran,
                      bool playing) noexcept;

// The value the application puts back into parameter index, whose cell
// holds cell, or nothing when it leaves the cell alone. A setting comes back
// only when a recall wrote it and its cell still holds that value (an edit
// since keeps the edit); while the last block played, the performance
// settings; with no block waiting, the global settings too, except Latch
// and Focus Locked, which follow a program that sends a Scene Set command.
// Nothing comes back before the first block.
std::optional<float> putBackValue(int32_t index, float cell, const RecallRecord& record,
                                  const RecallView& view) noexcept;

struct SceneSelection {
    int32_t bank;
    int32_t slot;  // -1: no scene loaded
};
// The selection the application leaves without a waiting block (which
// brings its own, and drops the command): Factory loads bank A with no
// scene, Empty unloads the scene.
SceneSelection selectionAfterRecall(SceneSelection now, const RecallView& view) noexcept;

// Parameter indices, in the order the application puts them back.
inline constexpr int32_t performanceRestoreList[] = {0, 1, 2, 12, 13, 14, 15, 16, 17, 18, 74, 80, 85, 132, 133};
inline constexpr int32_t settingsRestoreList[] = {146, 144, 145, 143, 141, 142, 132, 244, 246};

}  // namespace zq
