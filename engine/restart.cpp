// A transport start at the beginning of the song: the opening state comes
// back, the engine starts from silence and every unit is switched off, so a
// performance always starts the same way.
#include <limits>

#include "effect/zqskarven.h"

namespace {


}  // namespace

// Audio thread, block prologue, when the transport starts below 0.25
// quarter notes after a block that was not synced.
void ZQSKARVEN::restartAtSongStart() {
    restoreOpenState();
    resetEngine();
    filter.freeLfoPhase = 0.0;
    filter.coefficientCounter = 0;
    // All the history a Reverse segment may want counts as recorded: the
    // rings read as silence before the restart.
    historyClock = (int64_t{1} << 61) - 1;
    filter.updateCoefficients();
    allEffectsOff();
}

// Audio thread (a restart).
void ZQSKARVEN::allEffectsOff() {
    for (int32_t e = 0; e < zq::kNumUnits; ++e) {
        unitLatched[e] = 0;
        const int32_t on = zq::effectFirstParam[e];
        if (plainValue(on) >= 0.5f) changeParameterInternally(on, params[on].toNormalized(0.0f), HostReport::Now);
    }
    retriggerMask = 0;
    latchMode = plainValue(zq::param::latch) >= 0.5f ? 1 : 0;
    publishLoadedScene(loadedBank.load(std::memory_order_relaxed), -1);
    pendingSlot.store(-1, std::memory_order_release);
    movesSceneActive = 0;
    gate.gateShapeHold = -1;
    fixGateShape();

    randomBarCounter = 0;
    // Far in the past: the first sample after the restart is a new step.
    positionStepsPerBeat = 0;
    stepPosition = -(int64_t{1} << 62);
    gate.gateCell = zq::kNoPosition;
    gate.randomShapeBeat = zq::kNoPosition;
    cutUp.analysisBlock = zq::kNoPosition;  // the rhythm analysis is stale
    cutUp.analysisPick = -1;
    gate.gateBlocked = 0;
    refreshButtonsRequest.store(1, std::memory_order_relaxed);
    refreshSceneParamsRequest.store(1, std::memory_order_relaxed);
}
