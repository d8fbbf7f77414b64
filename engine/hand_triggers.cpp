// Hand triggers: punch, tap and latch requests taken from the host's
// threads, the units they make active, and punch quantisation to a grid.
//
// The host's threads only leave requests (parameterChanged); everything here
// runs on the audio thread inside process. The punch queue keeps, per unit,
// three flags across blocks: row 0 started by hand, row 1 waiting to start at
// the next grid cell, row 2 waiting to stop at the next grid cell. Rows 0 and
// 1 never hold at once, and row 2 is only set beside row 0.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "effect/zqskarven.h"
#include "engine/requests.h"
#include "framework/numeric.h"

namespace {

using zq::EffectUnit;


constexpr int32_t kTriggerOptions = 7;
// Trigger "Pattern", "1/4", "1/8", "1/16", "1/16T", "1/32", "Free", in beats
// (0: no grid).
constexpr double kPunchGridBeats[kTriggerOptions] = {0.0, 1.0, 0.5, 0.25, 1.0 / 6.0, 0.125, 0.0};

// Cell boundaries land on the cell they open even when the position is a
// hair short of them.
constexpr double kCellTolerance = 1e-7;

constexpr uint8_t kStarted = 0;
constexpr uint8_t kWaitStart = 1;
constexpr uint8_t kWaitStop = 2;

constexpr uint32_t bit(int32_t e) noexcept { return 1u << static_cast<uint32_t>(e); }

}  // namespace

// Audio thread, block prologue (after the lamp timers, before the
// transport). Takes every unit's punch, tap, latch and tap-focus requests
// and fills handTriggers: per unit 1 for a hand start taken now, or with
// Latch on the unit's new latched state when it changed.
void ZQSKARVEN::takeHandRequests(uint8_t handTriggers[zq::kNumUnits]) {
    const bool latchOn = plainValue(zq::param::latch) >= 0.5f;
    // Switching Latch off lets go of every latched unit.
    if (!latchOn && latchMode == 1) std::fill(std::begin(unitLatched), std::end(unitLatched), uint8_t{0});
    latchMode = latchOn ? 1 : 0;
    const bool focusLocked = plainValue(zq::param::focus_lock) >= 0.5f;

    for (int32_t e = 0; e < zq::kNumUnits; ++e) {
        handTriggers[e] = 0;
        const bool punch = zq::takeRequest(punchRequests[e], uint8_t{0}, std::memory_order_acquire) != 0;
        const bool tap = zq::takeRequest(tapOneShot[e], uint8_t{0}, std::memory_order_acquire) != 0;
        const int32_t latchRequest = zq::takeRequest(latchToggleRequests[e], int32_t{-1}, std::memory_order_acquire);

        // Loop processes nothing: its requests are taken and dropped.
        if (e == EffectUnit::Loop) {
            unitLatched[e] = 0;
            tapFocusRequests[e].store(0, std::memory_order_relaxed);
            continue;
        }

        // A tap with Prep asks for the unit's page whatever Focus Locked says.
        if (zq::takeRequest(tapFocusRequests[e], uint8_t{0}, std::memory_order_acquire) != 0) setFocusEffect(e);

        const bool trigger = punch || tap;
        const bool latchAsked = latchRequest == 0 || latchRequest == 1;
        if ((trigger || (latchAsked && latchOn)) && !focusLocked) setFocusEffect(e);

        if (!latchOn) {
            handTriggers[e] = trigger ? 1 : 0;
        } else if (!latchAsked) {
            if (trigger) {
                unitLatched[e] = unitLatched[e] != 0 ? 0 : 1;
                handTriggers[e] = unitLatched[e];
            }
        } else {
            // A latch request says the state outright, so it wins over a
            // press in the same block.
            const uint8_t want = static_cast<uint8_t>(latchRequest);
            if (unitLatched[e] != want) {
                unitLatched[e] = want;
                handTriggers[e] = want;
            }
        }
    }
}

// Audio thread, block prologue, after the coefficient update: which units
// run this block, and whether the Gate is held by hand.
void ZQSKARVEN::updateUnitsAndGateHold(const uint8_t handTriggers[zq::kNumUnits]) {
    for (int32_t e = 0; e < zq::kNumUnits; ++e) {
        // A hand start keeps the unit active until the scheduler's next
        // pattern step clears unitStarted.
        if (handTriggers[e] == 1) unitStarted[e] = 1;
        unitActive[e] = (isEffectEngaged(e) || unitStarted[e] != 0) ? 1 : 0;
    }

    if (plainValue(zq::param::latch) >= 0.5f) {
        gate.gateHoldActive = unitLatched[EffectUnit::Gate];
    } else if (plainValue(zq::param::p_gate) >= 0.5f) {
        gate.gateHoldActive = 1;
    } else if (plainValue(zq::param::tap3) >= 0.5f) {
        gate.gateHoldActive = tapToggled[EffectUnit::Gate].load(std::memory_order_relaxed) != 0 ? 0 : 1;
    } else {
        gate.gateHoldActive = 0;
    }
}

// Audio thread, block prologue, after the Gate Shape hold. blockStartBeat is
// the beat of the block's first sample (the host's position while synced).
// Decides what this block's presses and releases do: with a grid (Trigger
// "1/4" to "1/32" while synced) a press in the first third of a cell starts
// at once, moved back to the cell start, a later one waits for the next
// cell, and releases wait for the next cell; without one they act now.
void ZQSKARVEN::punchQuantisePrologue(const uint8_t handTriggers[zq::kNumUnits], double blockStartBeat,
                                      int64_t startSamples[zq::kNumUnits]) {
    const int32_t q = std::clamp(paramInt(zq::param::timing), 0, kTriggerOptions - 1);
    const double grid = kPunchGridBeats[q];
    const bool quantising = synced != 0 && q >= 1 && q <= 5;

    double phase = 0.0;
    bool boundaryPending = false;
    if (quantising) {
        const double x = blockStartBeat / grid;
        const double cellStart = std::floor(x + kCellTolerance);
        const int64_t cell = zol::floorToInt<int64_t>(x + kCellTolerance);
        // A boundary crossed since the last block stays unseen here, so that
        // the block's first sample still fires what waits for it.
        const bool keep = punchQuantActive == 1 && lastPunchGrid == grid && (cell == punchCell || cell == punchCell + 1);
        if (!keep) punchCell = cell;
        boundaryPending = punchCell != cell;
        phase = x - cellStart;
    }
    const bool late = quantising && phase >= 1.0 / 3.0;
    const double backDateBeats = quantising ? grid * std::max(phase, 0.0) : 0.0;

    punchQuantActive = quantising ? 1 : 0;
    lastPunchGrid = grid;
    // Trigger "Pattern" in sync leaves the hand triggers to the pattern steps.
    const bool directFiring = synced == 0 || triggerOnPattern == 0;

    uint32_t mask = 0;
    for (int32_t e = 0; e < zq::kNumUnits; ++e) {
        startSamples[e] = sampleClock;
        uint8_t& started = punchQueue[kStarted][e];
        uint8_t& waitStart = punchQueue[kWaitStart][e];
        uint8_t& waitStop = punchQueue[kWaitStop][e];
        const bool engagedNow = isEffectEngaged(e);
        const bool held = engagedNow || handTriggers[e] == 1;

        if (!quantising) {
            if (waitStart != 0) {
                // The grid went away under a waiting start: it starts now and
                // counts as this block's hand start, so a short press still
                // plays for a block before its release stops it.
                waitStart = 0;
                started = 1;
                mask |= bit(e);
                continue;
            }
            if (!held && waitStop != 0) {
                waitStop = 0;
                started = 0;
                mask |= bit(e);
                continue;
            }
        }

        if (held) {
            waitStop = 0;
            if (started != 0) {
                // A short press on a running unit ends at the next cell.
                if (quantising && !engagedNow) waitStop = 1;
            } else if (waitStart != 0) {
                // Keeps waiting for its cell.
            } else if (late || (boundaryPending && !engagedNow)) {
                // Too late in its cell, or a short press in a block that opens
                // a new cell: it starts with that cell (a short press then
                // lasts a whole cell instead of being stopped by the boundary
                // it started on).
                waitStart = 1;
            } else {
                mask |= bit(e);
                started = 1;
                // Moved back to the start of its cell (at most a third of one).
                startSamples[e] =
                    sampleClock - zol::roundToInt<int64_t>(backDateBeats * static_cast<double>(samplesPerBeat));
                // A short press plays to the next cell.
                if (quantising && !engagedNow) waitStop = 1;
            }
        } else if (waitStart == 0 && started != 0 && waitStop == 0) {
            if (quantising) {
                waitStop = 1;
            } else {
                mask |= bit(e);
                started = 0;
            }
        }
    }

    if (mask != 0 && directFiring)
        triggerEffectsAtStep(patternStep, patternCycleSteps, mask, startSamples, false);
}

// Audio thread, at the start of each sample, after its beat position and
// before the step clock: queued starts and stops fire when the grid cell
// changes, and latched units whose ramp wants a fresh start are retriggered.
// The grid is the one the prologue of this block settled on.
int64_t ZQSKARVEN::punchCellAt(double beat) const noexcept {
    return zol::floorToInt<int64_t>(beat / lastPunchGrid + kCellTolerance);
}

void ZQSKARVEN::punchCellAndLatchRetriggers(double beat, bool latchOn, int64_t startSamples[zq::kNumUnits]) {
    if (punchQuantActive != 0 && lastPunchGrid > 0.0) {
        const int64_t cell = punchCellAt(beat);
        if (cell != punchCell) {
            punchCell = cell;
            uint32_t mask = 0;
            for (int32_t e = 0; e < zq::kNumUnits; ++e) {
                startSamples[e] = sampleClock;
                if (punchQueue[kWaitStart][e] != 0) {
                    punchQueue[kWaitStart][e] = 0;
                    punchQueue[kStarted][e] = 1;
                    mask |= bit(e);
                    // Released already (a short press): it plays this one cell.
                    if (!isEffectEngaged(e)) punchQueue[kWaitStop][e] = 1;
                } else if (punchQueue[kWaitStop][e] != 0) {
                    punchQueue[kWaitStop][e] = 0;
                    punchQueue[kStarted][e] = 0;
                    mask |= bit(e);
                }
            }
            if (mask != 0 && !(triggerOnPattern != 0 && synced != 0))
                triggerEffectsAtStep(patternStep, patternCycleSteps, mask, startSamples, false);
        }
    }

    if (latchOn) {
        uint32_t mask = 0;
        for (int32_t e = 0; e < zq::kNumUnits; ++e)
            if (unitLatched[e] == 1 && needsRetrigger(e)) mask |= bit(e);
        if (mask != 0) {
            retriggerMask = mask;
            triggerEffectsAtStep(patternStep, patternCycleSteps, mask, nullptr, false);
            retriggerMask = 0;
        }
    }
}
