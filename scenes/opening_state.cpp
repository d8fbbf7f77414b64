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

// Audio thread (block prologue, the previous block not synced and this one
// synced).
void ZQSKARVEN::followUnsyncedEdits() {
    if (openValid == 0) return;  // the first pass takes every cell anyway
    for (int32_t p = 0; p < zq::kNumParams; ++p) {
        if (openStateParam[p] == 0) continue;
        const float cell = value(p);
        if (cell == lastSeenValues[p]) continue;
        openValues[p] = cell;
        lastSeenValues[p] = cell;
    }
    publishOpenState(false);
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
// stopped would take them: only while the last block was not synced (a
// synced block keeps them out, and the plug-in cannot tell a stop that no
// block has seen yet).
void ZQSKARVEN::foldOpenValues(float (&out)[zq::kNumParams]) const {
    const bool fromCells = openFromCells.load(std::memory_order_relaxed) != 0;
    const bool follows = openFollows.load(std::memory_order_relaxed) != 0;
    for (int32_t p = 0; p < zq::kNumParams; ++p) {
        const float snapshot = openSnapshot[p].load(std::memory_order_relaxed);
        if (openStateParam[p] == 0) {
            out[p] = snapshot;
            continue;
        }
        const float cell = value(p);
        const bool edited = follows && cell != openSeen[p].load(std::memory_order_relaxed);
        out[p] = fromCells || edited ? cell : snapshot;
    }
}

// Control thread (setChunk, or setState refusing the block it was handed):
// the parameters were loaded with no block to go with them.
void ZQSKARVEN::stateBlockAbsent() { openFromCells.store(1, std::memory_order_release); }
