// The opening state: the settings a performance starts from, put back when
// the transport starts at the beginning of the song.
#include "effect/zqskarven.h"
#include "scenes/scene_sequence.h"

// Audio thread (a restart, before the engine reset): every opening-state
// parameter that drifted from its opening value gets it back, and the host
// is told at once.
void ZQSKARVEN::restoreOpenState() {
    if (openValid != 1) return;
    for (int32_t p = 0; p < zq::kNumParams; ++p) {
        if (openStateParam[p] == 0 || openValues[p] == value(p)) continue;
        changeParameterInternally(p, openValues[p], HostReport::Now);
    }
    updateDspFromParams();
    refreshButtonsRequest.store(1, std::memory_order_release);
    refreshSceneParamsRequest.store(1, std::memory_order_release);
}

// Audio thread (block prologue): the first synced block after one that was
// not, or the first block after a switch-off. Edits made since the last
// block join the opening values, as a stopped block would take them, before
// this block's own changes (a restart's put-back among them). The
// switch-off is taken inside the window: a save sees it raised with the
// values before, or cleared with the values after.
void ZQSKARVEN::followUnsyncedEdits(bool follows) {
    const zq::SceneWriteScope window(openSequence, openWriteDepth);
    openSwitchedOff.store(0, std::memory_order_relaxed);
    if (openValid == 0) return;  // the first pass takes every cell anyway
    for (int32_t p = 0; p < zq::kNumParams; ++p) {
        if (openStateParam[p] == 0) continue;
        const float cell = value(p);
        if (cell == lastSeenValues[p]) continue;
        openValues[p] = cell;
        lastSeenValues[p] = cell;
    }
    publishOpenState(follows);
}

// Any thread.
bool ZQSKARVEN::editsAreOpening() const noexcept {
    return openFollows.load(std::memory_order_relaxed) != 0 || openSwitchedOff.load(std::memory_order_relaxed) != 0;
}

// The opening values' writer (audio thread, or the thread of a mains-on).
// A save copies these under openSequence, so the window makes it see all of
// one pass or all of the one before.
void ZQSKARVEN::publishOpenState(bool follows) {
    const zq::SceneWriteScope window(openSequence, openWriteDepth);
    for (int32_t p = 0; p < zq::kNumParams; ++p) {
        if (openStateParam[p] == 0) continue;
        openSnapshot[p].store(openValues[p], std::memory_order_relaxed);
        openSeen[p].store(lastSeenValues[p], std::memory_order_relaxed);
    }
    openFollows.store(follows ? 1 : 0, std::memory_order_relaxed);
    openValid = 1;
    openSnapshotValid.store(1, std::memory_order_release);
}

// Control thread, inside getState's attempt, under openSequence. Edits the
// last pass has not seen are taken as one more block with the transport
// stopped would take them: only while the last block was not synced or the
// plug-in was switched off since (a synced block keeps them out, and the
// plug-in cannot tell a stop that no block has seen yet).
void ZQSKARVEN::foldOpenValues(float (&out)[zq::kNumParams]) const {
    const bool fromCells = openFromCells.load(std::memory_order_relaxed) != 0;
    const bool follows = editsAreOpening();
    for (int32_t p = 0; p < zq::kNumParams; ++p) {
        const float snapshot = openSnapshot[p].load(std::memory_order_relaxed);
        if (openStateParam[p] == 0) {
            out[p] = snapshot;
            continue;
        }
        const float cell = savedValue(p);
        const bool edited = follows && cell != openSeen[p].load(std::memory_order_relaxed);
        out[p] = fromCells || edited ? cell : snapshot;
    }
}

// Control thread (setChunk, or setState refusing the block it was handed):
// the parameters were loaded with no block to go with them.
void ZQSKARVEN::stateBlockAbsent() {
    forgetRecall();
    openFromCells.store(1, std::memory_order_release);
}

// The thread of a mains-off.
void ZQSKARVEN::suspend() { openSwitchedOff.store(1, std::memory_order_release); }
