// Following the host's transport: sync, tempo, the free-running clock, step
// rate and bar length once per block, and per sample the step clock with its
// bar changes, the scene recall and random scenes of a bar start and the
// pattern step that drives the scheduler.
#include <algorithm>
#include <cmath>

#include "effect/zqskarven.h"
#include "framework/numeric.h"

namespace {

// New Roll "Once", "8 Bars", "4 Bars", "2 Bars", "1 Bar".
constexpr int32_t kRandomSceneBars[5] = {0, 8, 4, 2, 1};

// floor(a / b) for b > 0, also for negative a.
constexpr int64_t floorDiv(int64_t a, int64_t b) noexcept {
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

// Audio thread, block prologue: everything about the transport that holds
// for the whole block.
void ZQSKARVEN::followTransport(const zol::ProcessContext& c, int32_t frames, bool handTriggerTaken,
                                double& blockStartBeat, double& beatIncrement) {
    // Sync: time information, playing, a usable position.
    const uint8_t wasSynced = synced;
    synced = (c.hasTimeInfo && c.playing && c.ppqValid && std::isfinite(c.ppqPos) && std::fabs(c.ppqPos) < 1e12)
                 ? 1
                 : 0;
    // From a sync start the four-bar cycle counts from bar 0 of the song.
    if (synced != 0 && wasSynced == 0) patternAnchorBar = 0;
    transportSynced.store(synced, std::memory_order_relaxed);
    hostPlaying.store((c.hasTimeInfo && c.playing) ? 1 : 0, std::memory_order_relaxed);

    // Tempo, 50..300 BPM; kept when the host gives none usable.
    if (c.hasTimeInfo && c.tempoValid && c.tempo > 1.0) {
        // Limited in double first: a host tempo beyond float's range would
        // make the narrowing undefined.
        float t = static_cast<float>(std::fmin(c.tempo, 300.0));
        if (c.tempo < 49.99999809265137) t = 50.0f;
        tempo = t;
    }

    beatIncrement = static_cast<double>(tempo) / 60.0 / static_cast<double>(engineSampleRate);
    stepsPerBeat = paramInt(zq::param::speed) == 1 ? 8 : 4;

    // A hand trigger on the free clock lands on the next step boundary.
    if (synced == 0 && handTriggerTaken) {
        const double spb = static_cast<double>(stepsPerBeat);
        freeBeatPosition = std::ceil(freeBeatPosition * spb - 1e-9) / spb;
    }
    blockStartBeat = synced != 0 ? c.ppqPos : freeBeatPosition;
    freeBeatPosition = blockStartBeat + static_cast<double>(frames) * beatIncrement;

    // Bar length in quarter-note beats (4/4: 4, 6/8: 3, 7/4: 7).
    const int32_t numeratorPart = c.timeSigNumerator > 0 ? 4 * std::min(c.timeSigNumerator, 32) : 16;
    const int32_t denominatorPart = c.timeSigDenominator > 0 ? std::min(c.timeSigDenominator, 32) : 4;
    beatsPerBar = static_cast<double>(numeratorPart) / static_cast<double>(denominatorPart);
    samplesPerStep = static_cast<float>(1.0 / static_cast<double>(stepsPerBeat) / beatIncrement);
    samplesPerBeat = static_cast<float>(1.0 / beatIncrement);
    samplesPerBar = static_cast<float>(beatsPerBar / beatIncrement);
}

// Audio thread, per sample: the step clock. A new step moves the bar, may
// recall a scene or roll a random one at the bar start, and asks the
// scheduler what plays.
int64_t ZQSKARVEN::stepAt(double beat) const noexcept {
    return zol::floorToInt<int64_t>(beat * static_cast<double>(stepsPerBeat) + 1e-7);
}

void ZQSKARVEN::advanceStepClock(double beat) {
    const double scaled = beat * static_cast<double>(stepsPerBeat);
    const int64_t step = stepAt(beat);

    if (stepsPerBeat == positionStepsPerBeat) {
        if (step == stepPosition) return;
        // Small backward jitter of the host position is no new step; a jump
        // back of 0.05 step or more is.
        if (stepPosition > step && static_cast<double>(stepPosition) - scaled < 0.05) return;
    }

    stepPosition = step;
    positionStepsPerBeat = stepsPerBeat;
    const int64_t stepsPerBar =
        std::max<int64_t>(1, zol::roundToInt<int64_t>(beatsPerBar * static_cast<double>(stepsPerBeat)));
    const int64_t bar = floorDiv(step, stepsPerBar);
    if (bar != barIndex) analysis.energyHistory.nextBar();
    barIndex = bar;
    const int64_t stepInBar = step - bar * stepsPerBar;

    if (pendingSlot.load(std::memory_order_acquire) >= 0 && synced != 0 && stepInBar == 0) {
        // The scene chosen for the next bar, which also re-anchors the cycle.
        const int32_t slot = pendingSlot.load(std::memory_order_acquire);
        if (slot >= 0) loadScene(pendingBank.load(std::memory_order_acquire), slot);
        patternAnchorBar = bar;
        updateDspFromParams();
        randomBarCounter = 0;
    } else if (synced != 0 && stepInBar == 0 && loadedSlot.load(std::memory_order_acquire) == zq::kRandomSceneSlot &&
               engaged != 0) {
        const int32_t roll = paramInt(zq::param::random_roll);
        if (roll >= 1) {
            randomBarCounter += 1;
            // Counted with >= so that shortening New Roll mid-count rolls at
            // the next bar instead of never.
            if (randomBarCounter >= kRandomSceneBars[std::min(roll, 4)]) {
                randomBarCounter = 0;
                // A new random scene, recalled at once; the pattern cycle
                // keeps its anchor.
                renewRandomScene();
                startRandomView();
                loadScene(loadedBank.load(std::memory_order_acquire), zq::kRandomSceneSlot);
                updateDspFromParams();
            }
        }
    }

    // Which bar of the four-bar cycle, from its low two bits.
    const int64_t cycleBar = (bar - patternAnchorBar) & 3;
    patternStep = zol::truncToInt<int32_t>(static_cast<double>(cycleBar * stepsPerBar + stepInBar));
    barStartSample =
        sampleClock - zol::roundToInt<int64_t>(static_cast<double>(stepInBar) * static_cast<double>(samplesPerStep));
    patternCycleSteps = zol::truncToInt<int32_t>(static_cast<double>(4 * stepsPerBar));
    triggerEffectsAtStep(patternStep, patternCycleSteps, 0xffu, nullptr, true);
}
