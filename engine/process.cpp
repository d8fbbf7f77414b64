// The audio callback: one block prologue, one pass over the samples and an
// epilogue. The units' own processing lives in their files; this one says
// when, in which order and with what they run.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "effect/zqskarven.h"
#include "engine/first_change.h"
#include "framework/numeric.h"
#include "framework/platform.h"

namespace {

using zq::EffectUnit;


// A sample that is not a finite number is taken as silence before it can
// reach a filter state, a ring or the meter.
inline float finiteOrZero(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }

// y moves toward x with coefficient c and lands on it once close.
inline void smoothToward(float& y, float x, float c) noexcept {
    y += (x - y) * (1.0f - c);
    if (std::fabs(x - y) < 1e-4f) y = x;
}

inline float smoothingCoefficient(double seconds, float rate) noexcept {
    return static_cast<float>(std::exp(-1.0 / (seconds * static_cast<double>(rate))));
}

// Clears the audio-thread mark however process is left, an exception
// included.
struct AudioThreadMark {
    std::atomic<uint8_t>& busy;
    ~AudioThreadMark() { busy.store(0, std::memory_order_release); }
};

// The input pair of sample i: channel 0, and channel 1 (or channel 0 again
// for a host with one output). No output channel: silence.
inline void readInput(const zol::ProcessContext& c, int32_t outputs, int32_t i, float& left, float& right) noexcept {
    left = 0.0f;
    right = 0.0f;
    if (outputs < 1) return;
    if (c.inputs && c.numInputs >= 1 && c.inputs[0]) left = finiteOrZero(c.inputs[0][i]);
    if (outputs == 1) {
        right = left;
    } else if (c.inputs && c.numInputs >= 2 && c.inputs[1]) {
        right = finiteOrZero(c.inputs[1][i]);
    }
}

inline void writeOutput(const zol::ProcessContext& c, int32_t outputs, int32_t i, float left, float right) noexcept {
    if (!c.outputs) return;
    if (outputs >= 1 && c.outputs[0]) c.outputs[0][i] = left;
    if (outputs >= 2 && c.outputs[1]) c.outputs[1][i] = right;
}

}  // namespace

// Audio thread, once per host block.
void ZQSKARVEN::process(zol::ProcessContext& context) {
    // 1. Frame and the audio-thread mark.
    const int32_t frames = std::max(context.numFrames, 0);
    const int32_t outputs = std::clamp(context.numOutputs, 0, 2);
    audioThread.store(zol::platform::currentThreadId(), std::memory_order_relaxed);
    audioThreadBusy.store(1, std::memory_order_release);
    const AudioThreadMark mark{audioThreadBusy};

    // An engine without its buffers (before the first prepare, or after one
    // that failed) passes the input through.
    if (enginePrepared.load(std::memory_order_acquire) == 0) {
        for (int32_t i = 0; i < frames; ++i) {
            float left, right;
            readInput(context, outputs, i, left, right);
            writeOutput(context, outputs, i, left, right);
        }
        return;
    }

    // 2. A transport start near the song start restores the opening state.
    const bool transportUsable = context.hasTimeInfo && context.playing && context.ppqValid &&
                                 std::isfinite(context.ppqPos) && std::fabs(context.ppqPos) < 1e12;
    const bool syncStart = transportUsable && synced == 0;
    if (syncStart || openSwitchedOff.load(std::memory_order_acquire) != 0) {
        // Edits made since the last block came while the transport was not
        // synced (or while the plug-in was off, which counts as a stop):
        // they join the opening values before this block's own changes (a
        // restart's put-back among them) are kept out.
        followUnsyncedEdits(!transportUsable);
    }
    if (syncStart && context.ppqPos < 0.249999999) restartAtSongStart();

    // 3. Focus hold-off.
    // Lowered from the value read: a load that stores a new hold-off in
    // between keeps it (the exchange then fails and leaves it alone).
    int32_t holdOff = focusHoldOff.load(std::memory_order_relaxed);
    if (holdOff >= 1)
        focusHoldOff.compare_exchange_strong(holdOff, std::max(holdOff - frames, 0), std::memory_order_relaxed);

    // 4. Lamp timers: a lit lamp goes out after one second.
    const int32_t lampLife = zol::truncToInt<int32_t>(static_cast<double>(engineSampleRate));
    for (int32_t k = 0; k <= zq::kSlotsPerBank; ++k) {
        std::atomic<uint8_t>& lamp = k < zq::kSlotsPerBank ? slotLamps[k] : randomLamp;
        if (lamp.load(std::memory_order_relaxed) != 1) continue;
        const int32_t age = lampAges[k].load(std::memory_order_relaxed) + frames;
        lampAges[k].store(age, std::memory_order_relaxed);
        if (age >= lampLife) lamp.store(0, std::memory_order_relaxed);
    }

    // 5. Latch and hand requests.
    uint8_t handTriggers[zq::kNumUnits] = {};
    takeHandRequests(handTriggers);
    const bool handTriggerTaken = std::any_of(std::begin(handTriggers), std::end(handTriggers),
                                              [](uint8_t v) { return v == 1; });

    // 6-11. Transport, tempo, step rate and bar length.
    double blockStartBeat = 0.0;
    double beatIncrement = 0.0;
    followTransport(context, frames, handTriggerTaken, blockStartBeat, beatIncrement);

    // 12. From here on a program recall is caught up with (and keeps the
    // parameters it must keep).
    engineRan.store(1, std::memory_order_release);

    // 13. Per-block controllers.
    sceneBankTick(synced != 0, frames);
    syncFocusPage();

    // 14. Gains and the coefficient update.
    // The gain follows the Volume cell; the power only when the cell moved.
    const float volumeCell = value(zq::param::volume);
    if (blockInputs.volumeValid == 0 || std::bit_cast<uint32_t>(volumeCell) != blockInputs.volumeCell) {
        blockInputs.volumeGain = std::pow(10.0f, params[zq::param::volume].toPlain(volumeCell) / 20.0f);
        blockInputs.volumeCell = std::bit_cast<uint32_t>(volumeCell);
        blockInputs.volumeValid = 1;
    }
    const float volumeGain = blockInputs.volumeGain;
    engaged = plainValue(zq::param::engage) >= 0.5f ? 1 : 0;
    const float mix = plainValue(zq::param::mix);
    // The update derives its settings from the cells, the tempo and the
    // rate alone (and sets the same ones again for the same inputs): with
    // none of them moved since it last ran it would change nothing.
    const uint32_t dspWrites = cellWriteCount();
    if (blockInputs.dspForced != 0 || dspWrites != blockInputs.dspCells ||
        samplesPerBeat != blockInputs.dspSamplesPerBeat || engineSampleRate != blockInputs.dspSampleRate) {
        updateDspFromParams();
        blockInputs.dspForced = 0;
        blockInputs.dspCells = dspWrites;
        blockInputs.dspSamplesPerBeat = samplesPerBeat;
        blockInputs.dspSampleRate = engineSampleRate;
    }

    // 15. Units and Gate hold.
    updateUnitsAndGateHold(handTriggers);

    // 16. A Gate Shape held at "Silence" by a scene goes back once that
    // scene is no longer loaded.
    fixGateShape();
    if (gate.gateShapeHold >= 0) {
        const int32_t shape = paramInt(zq::param::gate_shape);
        if (shape == zq::option::gateShapeSilence &&
            !(movesSceneActive == 1 && loadedSlot.load(std::memory_order_acquire) >= 0)) {
            const float n = params[zq::param::gate_shape].toNormalized(static_cast<float>(gate.gateShapeHold));
            changeParameterInternally(zq::param::gate_shape, zol::unitClamp(n), HostReport::Now);
            gate.gateShapeHold = -1;
        } else if (shape != zq::option::gateShapeSilence) {
            gate.gateShapeHold = -1;
        }
    }

    // 17. Punch quantisation.
    int64_t startSamples[zq::kNumUnits];
    std::fill(std::begin(startSamples), std::end(startSamples), sampleClock);
    punchQuantisePrologue(handTriggers, blockStartBeat, startSamples);

    // 18. The chain is heard while engaged or while any unit runs or waits.
    bool anyUnit = false;
    for (int32_t e = 0; e < zq::kNumUnits; ++e)
        anyUnit = anyUnit || unitActive[e] != 0 || punchQueue[0][e] != 0 || punchQueue[1][e] != 0;
    const float engageTarget = (engaged != 0 || anyUnit) ? 1.0f : 0.0f;
    space.beginBlock();

    // 19. Smoothing for this block.
    // The coefficients depend on the rate alone: computed when it changes.
    if (blockInputs.smoothingValid == 0 || engineSampleRate != blockInputs.smoothingRate) {
        for (int32_t fastCutoff = 0; fastCutoff < 2; ++fastCutoff) {
            zq::BlockSmoothing& s = blockInputs.smoothing[fastCutoff];
            s.fast = smoothingCoefficient(0.005, engineSampleRate);
            s.slow = smoothingCoefficient(0.030, engineSampleRate);
            s.gate = smoothingCoefficient(0.0008, engineSampleRate);
            s.flanger = smoothingCoefficient(0.010, engineSampleRate);
            s.cutoff = smoothingCoefficient(fastCutoff != 0 ? 0.002 : 0.010, engineSampleRate);
            s.engageStep = static_cast<float>(1.0 / (0.015 * static_cast<double>(engineSampleRate)));
        }
        blockInputs.smoothingRate = engineSampleRate;
        blockInputs.smoothingValid = 1;
    }
    const zq::BlockSmoothing smoothing = blockInputs.smoothing[filter.fastCutoffSmoothing != 0 ? 1 : 0];

    // 20. Latch for the per-sample retriggers.
    const bool latchOn = plainValue(zq::param::latch) >= 0.5f;
    const float revSoft = plainValue(zq::param::rev_fade) / 100.0f;
    const float mixTarget = mix / 100.0f;

    // The beat of sample i of the block. Rising through the block, it lets
    // the step and the punch cell be worked out where they change: up to
    // `until` they stay at `value` (while nothing else moved them).
    auto beatAt = [&](int32_t i) { return blockStartBeat + static_cast<double>(i) * beatIncrement; };
    const bool beatsRise = std::isfinite(blockStartBeat) && std::isfinite(beatIncrement) && beatIncrement >= 0.0;
    struct {
        int32_t until = 0;
        int64_t value = 0;
        double grid = 0.0;
    } cellQuiet;
    struct {
        int32_t until = 0;
        int64_t value = 0;
        int32_t stepsPerBeat = 0;
    } stepQuiet;

    // The dry input of the current stretch of 64 samples, read at its start.
    // A host processing in place overwrites only samples already read.
    float aheadLeft[64], aheadRight[64];
    for (int32_t i = 0; i < frames; ++i) {
        // 0. Every 64 samples the bass-keep crossovers of the recorded-audio
        // units and the Stretch band split run ahead over the dry input,
        // which is what they see while the units before them are at rest;
        // where it is not, they fall back to sample by sample with the same
        // results.
        if ((i & 63) == 0) {
            const int32_t n = std::min(frames - i, int32_t{64});
            for (int32_t k = 0; k < n; ++k) readInput(context, outputs, i + k, aheadLeft[k], aheadRight[k]);
            zq::BassKeepLane* lanes[4];
            int32_t laneCount = 0;
            for (const int32_t unit : {EffectUnit::CutUp, EffectUnit::Reverse, EffectUnit::Stretch, EffectUnit::Stutter})
                if (bassKeepActive[unit] != 0) lanes[laneCount++] = &bassKeepLanes[unit];
            zq::BassKeepLane::runAhead(lanes, laneCount, aheadLeft, aheadRight, n);
            // Inside its bass keep the capture takes the lane's part above
            // the crossover.
            const zq::BassKeepLane& stretchLane = bassKeepLanes[EffectUnit::Stretch];
            const bool inLane = bassKeepActive[EffectUnit::Stretch] != 0;
            if (!stretch.stretchCapture.lowLeft.empty() && !stretch.stretchCapture.smearLeft.empty() &&
                (!inLane || stretchLane.highAhead.valid != 0)) {
                stretch.stretchCapture.runAhead(inLane ? stretchLane.highAhead.in[0] : aheadLeft,
                                                inLane ? stretchLane.highAhead.in[1] : aheadRight, n);
            }
        }

        // 1. The dry pair, which is also the working sample.
        const float dryLeft = aheadLeft[i & 63];
        const float dryRight = aheadRight[i & 63];
        float left = dryLeft;
        float right = dryRight;

        // 2-4. Beat position, hand cells and retriggers, step clock.
        const double beat = beatAt(i);
        // Without Latch the punch cell and the step only act where they
        // change; between those samples the calls would find them as they
        // are and return.
        const bool cellRuns = punchQuantActive != 0 && lastPunchGrid > 0.0;
        const bool cellStill = !cellRuns || (i < cellQuiet.until && punchCell == cellQuiet.value &&
                                             lastPunchGrid == cellQuiet.grid);
        if (latchOn || !cellStill) {
            punchCellAndLatchRetriggers(beat, latchOn, startSamples);
            if (beatsRise && punchQuantActive != 0 && lastPunchGrid > 0.0 && punchCellAt(beat) == punchCell) {
                cellQuiet.value = punchCell;
                cellQuiet.grid = lastPunchGrid;
                cellQuiet.until = zq::firstChange(i, frames, [&](int32_t j) { return punchCellAt(beatAt(j)) != cellQuiet.value; });
            }
        }
        if (!(i < stepQuiet.until && stepPosition == stepQuiet.value && positionStepsPerBeat == stepsPerBeat &&
              stepsPerBeat == stepQuiet.stepsPerBeat)) {
            advanceStepClock(beat);
            if (beatsRise && positionStepsPerBeat == stepsPerBeat && stepAt(beat) == stepPosition) {
                stepQuiet.value = stepPosition;
                stepQuiet.stepsPerBeat = stepsPerBeat;
                stepQuiet.until = zq::firstChange(i, frames, [&](int32_t j) { return stepAt(beatAt(j)) != stepQuiet.value; });
            }
        }

        // 5. Control rate: the first sample after a reset, then every 16th.
        currentBeat = beat;
        if (controlCounter++ % 16u == 0u) modulateGateFilter();

        // 6-7. Analysis and the Cut-Up engine.
        analysis.analyseInput(dryLeft, dryRight, sampleClock, barStartSample, samplesPerBar, engineSampleRate);
        cutUpTick();

        // 8. A held Reverse plays on: the next segment starts where the
        // previous one ended.
        {
            const zq::UnitTrigger& rev = unitTriggers[EffectUnit::Reverse];
            const zq::Voice& v = effectRows[EffectUnit::Reverse].voice;
            if (rev.on != 0 && rev.manual != 0 && cutUpReversed == 0 && v.kind == zq::VoiceKind::Reverse &&
                !(v.span > static_cast<double>(sampleClock - v.startSample))) {
                startReverse(v.startSample + zol::truncToInt<int64_t>(v.span));
            }
        }

        // 9. The chain. Each recorded-audio unit may be wrapped in its bass keep.
        auto wrapped = [&](int32_t unit, auto&& unitStep, auto&& activeAfter) {
            zq::BassKeepLane& lane = bassKeepLanes[unit];
            const bool keep = bassKeepActive[unit] != 0;
            if (keep) lane.split(left, right);
            unitStep();
            if (keep) lane.merge(left, right, activeAfter(), bassKeepFadeStep);
        };
        wrapped(EffectUnit::CutUp, [&] { processEffectRow(EffectUnit::CutUp, left, right); },
                [&] { return rowVoiceRunning(EffectUnit::CutUp) || unitTriggers[EffectUnit::CutUp].on != 0; });
        wrapped(
            EffectUnit::Reverse,
            [&] {
                shapeReverseVoice(revSoft, smoothing.fast);
                processEffectRow(EffectUnit::Reverse, left, right);
            },
            [&] { return rowVoiceRunning(EffectUnit::Reverse); });
        wrapped(EffectUnit::Stretch, [&] { processStretch(left, right); },
                [&] { return rowVoiceRunning(EffectUnit::Stretch) || unitTriggers[EffectUnit::Stretch].on != 0; });
        wrapped(EffectUnit::Stutter, [&] { processEffectRow(EffectUnit::Stutter, left, right); },
                [&] { return rowVoiceRunning(EffectUnit::Stutter) || unitTriggers[EffectUnit::Stutter].on != 0; });
        processGate(left, right, smoothing);
        processFilter(left, right, smoothing);

        // 10. Space, then the output stage.
        float wet[2] = {0.0f, 0.0f};
        processSpace(left, right, dryLeft, dryRight, wet, smoothing);

        output.advance(mixTarget, volumeGain, engageTarget, smoothing);
        advanceEchoWrite();

        const float outLeft = output.outputSample(dryLeft, left, wet[0], space.wetOnlyGain, space.tailFade);
        const float outRight = output.outputSample(dryRight, right, wet[1], space.wetOnlyGain, space.tailFade);
        writeOutput(context, outputs, i, outLeft, outRight);
        if (outputs >= 1) output.followMeter(outLeft, outputs >= 2 ? outRight : outLeft);

        // 11. Clocks.
        ++sampleClock;
        ++historyClock;
    }

    // Epilogue (the mark is cleared on the way out).
    syncLatchedParams();
    updateOpenSnapshot();
    updateOutputParams(frames);
}

// Audio thread: whether a row's current voice still sounds.
bool ZQSKARVEN::rowVoiceRunning(int32_t unit) const noexcept {
    const zq::Voice& v = effectRows[unit].voice;
    if (v.kind == zq::VoiceKind::Reverse) return v.span > static_cast<double>(sampleClock - v.startSample);
    return v.kind != zq::VoiceKind::Off;
}

// Audio thread: the Reverse voice's envelope, from Rev Shape over the
// segment and, with Rev Soft, a smoothstep at both edges.
void ZQSKARVEN::shapeReverseVoice(float revSoft, float smoothing) noexcept {
    zq::Voice& v = effectRows[EffectUnit::Reverse].voice;
    const bool reverse = v.kind == zq::VoiceKind::Reverse;
    // At rest the envelope stands at its target of 1, where the smoothing
    // step adds exactly 0 and leaves it there.
    if (!reverse && reverseEnvelope == 1.0f) {
        v.reverseGain = 1.0f;
        return;
    }
    const double span = std::max(v.span, 1.0);
    const double elapsed = static_cast<double>(sampleClock - v.startSample);
    float shape = 1.0f;
    if (reverse) {
        const double t = std::clamp(elapsed / span, 0.0, 1.0);
        double g = 1.0;
        switch (unitMotions[EffectUnit::Reverse]) {
            case 1: g = t; break;                         // Swell
            case 2: g = 1.0 - t; break;                   // Fade
            case 3: g = 1.0 - std::fabs(2.0 * t - 1.0); break;  // Arc
            default: break;                               // Classic
        }
        shape = static_cast<float>(g * g);
    }
    smoothToward(reverseEnvelope, shape, smoothing);
    v.reverseGain = reverseEnvelope;
    if (revSoft > 0.005f && reverse) {
        const double fade = std::max(0.002 * static_cast<double>(engineSampleRate), revFadeFraction * span);
        const double x = std::clamp(std::min(elapsed, span - elapsed) / fade, 0.0, 1.0);
        v.reverseGain = reverseEnvelope * static_cast<float>(x * x * (3.0 - 2.0 * x));
    }
}

// Audio thread: the opening values follow the cells while the transport is
// not running in sync; the snapshot is what getState saves.
void ZQSKARVEN::updateOpenSnapshot() {
    const bool following = synced == 0;
    // With no cell written and no snapshot loaded since the last pass, every
    // cell still equals the value it last saw and the snapshot already holds
    // the opening values: a pass would store what is there.
    const uint32_t writes = cellWriteCount();
    const uint32_t loads = stateLoads.load(std::memory_order_acquire);
    if (openValid != 0 && blockInputs.openTaken != 0 && writes == blockInputs.openCells &&
        loads == blockInputs.openLoads) {
        if ((openFollows.load(std::memory_order_relaxed) != 0) != following) publishOpenState(following);
        openSnapshotValid.store(1, std::memory_order_release);
        return;
    }
    blockInputs.openCells = writes;
    blockInputs.openLoads = loads;
    blockInputs.openTaken = 1;

    const bool first = openValid == 0;
    for (int32_t p = 0; p < zq::kNumParams; ++p) {
        if (openStateParam[p] == 0) continue;
        const float cell = value(p);
        if (first || (following && cell != lastSeenValues[p])) openValues[p] = cell;
        lastSeenValues[p] = cell;
    }
    publishOpenState(following);
}
