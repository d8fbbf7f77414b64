// The trigger scheduler: which units run at each pattern step and hand
// event, the random draw of each start, the per-step chances of Filter and
// Space, and the voices of the units that play recorded audio (Stutter's
// repeat voice, Reverse segments, Stretch, the Cut-Up restart). Also the
// pattern questions the rest of the engine asks, the held-unit retrigger
// checks and the engine's own handles on the random generator.
//
// Everything here runs on the audio thread inside process (storeScene and
// generateRandomScene, which also call in, run there as well). Nothing
// allocates: new voices are built on the stack and copied into the row.
#include <algorithm>
#include <cmath>

#include "effect/zqskarven.h"
#include "framework/numeric.h"

namespace {

using zq::EffectUnit;
using zq::Voice;
using zq::VoiceKind;

// Stut Rate steps "1/4" to "1/128" in beats.
constexpr float kStutRateBeats[10] = {1.0f,        2.0f / 3.0f, 0.5f,         1.0f / 3.0f,  0.25f,
                                      1.0f / 6.0f, 0.125f,      1.0f / 12.0f, 1.0f / 16.0f, 1.0f / 32.0f};

// A run that only a release ends.
constexpr float kOpenEndedRun = 1e12f;

constexpr float kVoiceFadeStep = 1.0f / 64.0f;
constexpr float kStretchFadeInStep = 1.0f / 32.0f;

// Parameters read by plain value.

// Stut Feel options the scheduler treats specially.
constexpr int32_t kFeelFadeOut = 3;
constexpr int32_t kFeelFadeTail = 7;
constexpr int32_t kFeelWindDown = 12;

// Ramp End options.
constexpr int32_t kRampRepeat = 0;
constexpr int32_t kRampHold = 1;
constexpr int32_t kRampDrop = 4;

constexpr bool hasBit(uint32_t mask, int32_t e) noexcept { return ((mask >> e) & 1u) != 0; }

// Whether a repeat voice's feel shape starts again every ramp cycle.
bool stutterWrapCycle(int32_t feel, int32_t rampEnd) noexcept {
    if (feel == kFeelFadeTail || feel == kFeelWindDown) return false;
    if (rampEnd == kRampRepeat) return true;
    if (rampEnd == kRampHold || rampEnd == kRampDrop) return false;
    return feel != kFeelFadeOut;  // Tail and Silence
}

}  // namespace

// ---- voice hand-over ----

// Audio thread. The new voice takes over at once; the one it replaces fades
// out by step per sample, and a voice still fading moves one place back.
void ZQSKARVEN::handOverVoice(zq::EffectRow& row, const zq::Voice& next, float step) noexcept {
    if (row.previousFade > 0.0f) {
        row.olderVoice = row.previousVoice;
        row.olderFade = row.previousFade;
        row.olderFadeStep = row.previousFadeStep;
    }
    row.previousVoice = row.voice;
    row.voice = next;
    row.previousFade = 1.0f;
    row.previousFadeStep = step;
}

// Audio thread: fades the row's current voice out into the dry voice.
void ZQSKARVEN::releaseVoice(zq::EffectRow& row, float step) noexcept { handOverVoice(row, Voice{}, step); }

// ---- the random generator ----

// Audio thread. Random scenes follow the bar, every other event the step;
// the slot counts events at one position so they still draw differently.
void ZQSKARVEN::reseedRng(zq::RandomEventKind kind, int32_t index) noexcept {
    const int32_t k = zq::clampIndex(static_cast<int32_t>(kind), zq::kRandomEventKinds);
    const int32_t slot = zq::clampIndex(index, zq::kReseedIndexes);
    rngState = zq::reseed(reseedSlots[k][slot], rngSeed.load(std::memory_order_relaxed), kind, index,
                          zq::reseedPosition(kind, stepPosition, barIndex), positionStepsPerBeat);
}

// Audio thread.
float ZQSKARVEN::nextRandom() noexcept { return zq::nextRandom(rngState); }

// Audio thread. From 0.999 up the roll passes without touching the
// generator, so a chance at 100 % leaves every other draw where it was.
bool ZQSKARVEN::chanceRoll(float probability, int32_t unit) noexcept {
    const int32_t slot = zq::clampIndex(unit, zq::kReseedIndexes);
    return zq::chanceRoll(probability, rngState, reseedSlots[static_cast<int>(zq::RandomEventKind::Chance)][slot],
                          rngSeed.load(std::memory_order_relaxed), unit, stepPosition, positionStepsPerBeat);
}

// ---- pattern questions ----

// Audio thread (process, storeScene).
bool ZQSKARVEN::isEffectEngaged(int32_t unit) const noexcept {
    if (unit < 0 || unit >= zq::kNumUnits || unit == EffectUnit::Loop) return false;
    if (plainValue(zq::param::latch) >= 0.5f) return unitLatched[unit] != 0;
    if (plainValue(zq::punchParams[unit]) >= 0.5f) return true;
    if (plainValue(zq::param::tap1 + unit) >= 0.5f) return tapToggled[unit] == 0;
    return false;
}

// Audio thread.
bool ZQSKARVEN::isPatternStepOn(int32_t unit, int32_t step) const noexcept {
    if (unit < 0 || unit >= zq::kNumUnits) return false;
    const int32_t every = zol::roundToInt<int32_t>(plainValue(zq::kFirstEveryParam + unit));
    const int32_t place = zol::roundToInt<int32_t>(plainValue(zq::kFirstPlaceParam + unit));
    const int32_t bars = zq::everyBars[zq::clampIndex(every, zq::kNumEvery)];
    const uint64_t mask = zq::everyPlaceMask(every, place);

    const int32_t length = std::max(patternLength, 1);
    const int32_t barsInCycle = std::max(1, patternCycleSteps / length);
    const int32_t q = step / length;
    const int32_t s = step - q * length;
    // A cycle shorter than the every-rule plays its last bars, so the place
    // bar is still reached.
    const int32_t bar = bars <= barsInCycle ? q % bars : bars - barsInCycle + q % barsInCycle;
    const int32_t bit = (s + 16 * bar) & 63;
    return ((mask >> bit) & 1u) != 0;
}

// Audio thread.
int32_t ZQSKARVEN::stepsToNextHit(int32_t unit, int32_t step, int32_t limit) const noexcept {
    for (int32_t k = 1; k <= 15; ++k) {
        if (step + k >= limit || !isPatternStepOn(unit, step + k)) return k;
    }
    return 16;
}

// ---- the decision ----

// Audio thread: at each new pattern step (fromPattern), for hand triggers
// and quantised punch cells, and for latch retriggers (retriggerMask set).
void ZQSKARVEN::triggerEffectsAtStep(int32_t step, int32_t cycleSteps, uint32_t unitMask,
                                     const int64_t* startSamples, bool fromPattern) {
    const bool engagedSynced = engaged != 0 && synced != 0;
    // Trigger "Pattern" in sync: hand triggers wait for the unit's steps.
    const bool patternGated = triggerOnPattern != 0 && synced != 0;
    const uint32_t held = static_cast<uint32_t>(cutUp.held) & 0xBFu;

    bool started[zq::kNumUnits] = {};
    bool newOn[zq::kNumUnits];
    for (int32_t e = 0; e < zq::kNumUnits; ++e) newOn[e] = unitTriggers[e].on != 0;

    for (int32_t e = 0; e < zq::kNumUnits; ++e) {
        zq::UnitTrigger& t = unitTriggers[e];
        if (e == EffectUnit::Loop) {  // Loop never runs
            t = zq::UnitTrigger{};
            newOn[e] = false;
            continue;
        }
        if (!hasBit(unitMask, e)) continue;

        const bool stepOn = synced != 0 && isPatternStepOn(e, step);
        const bool handWant = patternGated ? (unitActive[e] != 0 && stepOn) : punchQueue[0][e] != 0;
        bool patternWant;
        if (fromPattern) {
            patternWant = engagedSynced && plainValue(zq::effectFirstParam[e]) >= 0.5f && (stepOn || hasBit(held, e));
            unitStarted[e] = 0;
        } else {
            patternWant = t.on != 0 && t.manual == 0;  // a pattern run goes on
        }
        bool want = handWant || patternWant;
        newOn[e] = want;

        if (fromPattern && want && (e == EffectUnit::Filter || e == EffectUnit::Space)) {
            const float p = plainValue(e == EffectUnit::Filter ? zq::param::chance_flt : zq::param::chance_space) / 100.0f;
            if (!chanceRoll(p, e)) {
                want = false;
                newOn[e] = false;
            }
        }
        if (!want) {
            t.on = 0;
            continue;
        }

        const bool free = handWant && !patternGated;  // open-ended hand run
        const bool retrigger = hasBit(retriggerMask, e);
        bool start;
        if (retrigger || t.on == 0) {
            start = true;
        } else if (free) {
            start = t.manual == 0;  // a pattern run becomes a hand run
        } else if (t.manual != 0) {
            start = true;  // a hand run becomes a pattern run
        } else {
            // Overlapping hits do not restart a run that has not ended.
            start = !(t.lengthSamples - 1.0f > static_cast<float>(sampleClock - t.startSample));
        }

        if (start) {
            started[e] = true;
            t.startSample = startSamples ? std::min(startSamples[e], sampleClock) : sampleClock;
            t.manual = free ? 1 : 0;
            if (free || (engagedSynced && hasBit(held, e))) {
                t.lengthSamples = kOpenEndedRun;
            } else {
                t.lengthSamples = samplesPerStep * static_cast<float>(stepsToNextHit(e, step, cycleSteps));
            }
        }
        // A latch retrigger keeps the previous draw.
        if ((fromPattern || start) && !retrigger) {
            reseedRng(zq::RandomEventKind::Retrigger, e);
            t.randomDraw = nextRandom();
        }
        t.on = 1;
    }

    if (fromPattern) patternStep = step;
    cutUpReversed = (newOn[EffectUnit::CutUp] && newOn[EffectUnit::Reverse]) ? 1 : 0;

    // Cut-Up: its slices are armed by the Cut-Up engine; here it only
    // restarts or lets go.
    if (hasBit(unitMask, EffectUnit::CutUp)) {
        zq::EffectRow& row = effectRows[EffectUnit::CutUp];
        if (newOn[EffectUnit::CutUp]) {
            if (started[EffectUnit::CutUp]) {
                cutUp.windowStart = -1;
                cutUp.restartRequest = 1;
            }
        } else {
            cutUp.windowStart = -1;
            if (row.voice.kind != VoiceKind::Off) releaseVoice(row, kVoiceFadeStep);
        }
    }

    // Reverse (Cut-Up plays reversed slices itself while both run).
    if (hasBit(unitMask, EffectUnit::CutUp) || hasBit(unitMask, EffectUnit::Reverse)) {
        zq::EffectRow& row = effectRows[EffectUnit::Reverse];
        const zq::UnitTrigger& t = unitTriggers[EffectUnit::Reverse];
        const bool running = row.voice.kind == VoiceKind::Reverse &&
                             row.voice.span - 1.0 > static_cast<double>(sampleClock - row.voice.startSample);
        if (newOn[EffectUnit::Reverse] && !newOn[EffectUnit::CutUp]) {
            const bool startedByHand = started[EffectUnit::Reverse] && t.manual != 0;
            if (!running || startedByHand) startReverse(started[EffectUnit::Reverse] ? t.startSample : sampleClock);
        } else if (row.voice.kind != VoiceKind::Off) {
            // A running segment is otherwise left to end by itself.
            if (!running || cutUpReversed != 0) releaseVoice(row, kVoiceFadeStep);
        }
    }

    // Stretch.
    if (hasBit(unitMask, EffectUnit::Stretch)) {
        zq::EffectRow& row = effectRows[EffectUnit::Stretch];
        const zq::UnitTrigger& t = unitTriggers[EffectUnit::Stretch];
        const int64_t p = started[EffectUnit::Stretch] ? t.startSample : sampleClock;
        if (newOn[EffectUnit::Stretch] && row.voice.kind == VoiceKind::Stretch) {
            // How far the stretched read lags behind the input.
            const double lag = stretch.readLag(sampleClock);
            const bool patternStart = started[EffectUnit::Stretch] && t.manual == 0;
            if (patternStart ||
                lag > static_cast<double>(stretch.stretchSettings.captureLength) - 2.0 * static_cast<double>(samplesPerBeat)) {
                stretch.restartPending = 1;
                stretch.restartAnchor = p;
            }
        } else if (newOn[EffectUnit::Stretch]) {
            stretch.startRun(p);
            Voice v;
            v.kind = VoiceKind::Stretch;
            v.startSample = sampleClock;
            handOverVoice(row, v, kStretchFadeInStep);
        } else if (row.voice.kind != VoiceKind::Off) {
            // A 10 ms fade.
            const int32_t fade = std::max(1, zol::truncToInt<int32_t>(0.01 * static_cast<double>(engineSampleRate)));
            releaseVoice(row, 1.0f / static_cast<float>(fade));
        }
    }

    // Stutter.
    if (hasBit(unitMask, EffectUnit::Stutter)) {
        zq::EffectRow& row = effectRows[EffectUnit::Stutter];
        if (newOn[EffectUnit::Stutter]) {
            if (!(row.voice.kind == VoiceKind::Repeat && !started[EffectUnit::Stutter]))
                armStutterVoice(started[EffectUnit::Stutter]);
        } else if (row.voice.kind != VoiceKind::Off) {
            releaseVoice(row, kVoiceFadeStep);
        }
    }

    // Starts take effect in this very sample.
    modulateGateFilter();

    for (int32_t e = 0; e < zq::kNumUnits; ++e) {
        if (hasBit(unitMask, e)) unitLamps[e] = newOn[e] ? 1 : 0;
    }
    unitLamps[EffectUnit::Reverse] =
        (newOn[EffectUnit::Reverse] || effectRows[EffectUnit::Reverse].voice.kind == VoiceKind::Reverse) ? 1 : 0;
}

// Audio thread: a new repeat voice for the Stutter row.
void ZQSKARVEN::armStutterVoice(bool startedNow) {
    const zq::UnitTrigger& t = unitTriggers[EffectUnit::Stutter];
    zq::EffectRow& row = effectRows[EffectUnit::Stutter];
    const int64_t p = startedNow ? t.startSample : sampleClock;

    Voice v;
    v.kind = VoiceKind::Repeat;
    v.startSample = p;
    zq::RepeatSchedule& s = v.schedule;
    s.repeatStart = p;
    s.cycleAnchor = p;
    const int32_t rate = std::clamp(zol::roundToInt<int32_t>(9.0f * unitAmounts[EffectUnit::Stutter]), 0, 9);
    s.baseLength = static_cast<double>(kStutRateBeats[rate] * samplesPerBeat);
    double cycle = static_cast<double>(rampSettings.rampBeats * samplesPerBeat);
    if (t.manual == 0) cycle = std::min(cycle, static_cast<double>(t.lengthSamples));
    s.cycleLength = cycle;
    // A repeat of a pattern hit is at most half the hit.
    s.maxLength = t.manual != 0 ? 1e18 : std::max(0.5 * static_cast<double>(t.lengthSamples), 64.0);
    s.beatLength = static_cast<double>(samplesPerBeat);
    s.feel = std::clamp(unitMotions[EffectUnit::Stutter], 0, 16);
    s.trimFraction = std::max((100.0f - plainValue(zq::param::stut_gate)) / 100.0f, 0.1f);
    s.chance = plainValue(zq::param::chance_stut) / 100.0f;
    s.randomDraw = t.randomDraw;
    s.wrapCycle = stutterWrapCycle(s.feel, rampEnd) ? 1 : 0;
    s.fadeToSilence = (s.feel == kFeelFadeTail || rampSettings.rampTail != 0) ? 1 : 0;
    s.repeatLength = s.repeatLengthAt(0.0);
    if (s.feel == kFeelFadeOut || s.feel == kFeelFadeTail) {
        const double k = s.feel == kFeelFadeTail ? 1.0 : 0.9;
        const double cycleK = std::max(s.cycleLength, 64.0);
        const double x = s.wrapCycle ? std::fmod(s.repeatLength, cycleK) / cycleK : std::min(s.repeatLength / cycleK, 1.0);
        s.nextLevel = static_cast<float>(std::pow(1.0 - k * x, 1.5));
    }

    if (row.voice.kind == VoiceKind::Off && p == sampleClock) {
        row.voice = v;  // nothing to fade from
    } else {
        handOverVoice(row, v, kVoiceFadeStep);
    }
}

// Audio thread: a reverse segment on the Reverse row, when Rev Chance
// allows and the recorded history reaches back far enough.
void ZQSKARVEN::startReverse(int64_t requestedStart) {
    const int32_t n = std::max(zol::roundToInt<int32_t>(2.0f * unitAmounts[EffectUnit::Reverse]), 0);
    const int32_t steps = n <= 2 ? (1 << (2 - n)) : 1;
    if (!chanceRoll(plainValue(zq::param::chance_rev) / 100.0f, EffectUnit::Reverse)) return;

    zq::EffectRow& row = effectRows[EffectUnit::Reverse];
    const int64_t start = std::min(requestedStart, sampleClock);
    const int64_t age = sampleClock - start;
    const int32_t length = zol::truncToInt<int32_t>(samplesPerStep * static_cast<float>(steps));
    const int64_t lead = zol::truncToInt<int64_t>(samplesPerBar);
    // The segment plays the bar before the start: it must have been
    // recorded and must still be in the ring.
    if (historyClock - age < lead + length + 64) return;
    if (age + lead + length + 64 >= row.mask - 4095) return;

    Voice v;
    v.kind = VoiceKind::Reverse;
    v.startSample = start;
    // A bar shorter than the segment (1/8 time, say) would put the read
    // start past the start of the segment, ahead of the write head, into
    // whatever the ring held a ring length ago. The segment then ends at
    // its start instead: backwards from there it reads only recorded input.
    v.reverseFrom = std::min(start + length - lead, start);
    v.span = static_cast<double>(length);
    handOverVoice(row, v, kVoiceFadeStep);
}

// ---- held-unit retriggers ----

// Audio thread: a unit held by hand whose ramp has ended starts again at
// the next every-cycle boundary, for the shapes that need a fresh ramp.
bool ZQSKARVEN::needsRetrigger(int32_t unit) {
    if (unit < 0 || unit >= zq::kNumUnits) return false;
    const zq::UnitTrigger& t = unitTriggers[unit];
    if (t.on == 0 || t.manual == 0) return false;

    bool dueByFeel = false;
    if (unit == EffectUnit::Stutter) {
        if (stutterRetriggerDue()) return true;
        const int32_t feel = unitMotions[EffectUnit::Stutter];
        dueByFeel = feel == kFeelFadeTail || feel == kFeelWindDown || (feel == kFeelFadeOut && rampSettings.rampTail != 0);
    }
    if (!dueByFeel) {
        if (rampEnd != kRampDrop) return false;
        const int32_t m = unitMotions[unit];
        bool listed = false;
        if (unit == EffectUnit::Filter) listed = m == 1 || m == 2 || m == 5;
        else if (unit == EffectUnit::Gate) listed = m == 1 || m == 2;
        else if (unit == EffectUnit::Stutter) listed = (m >= 3 && m <= 8) || (m >= 11 && m <= 14);
        if (!listed) return false;
    }

    const double ramp = static_cast<double>(rampSettings.rampBeats) * static_cast<double>(samplesPerBeat);
    const double elapsed = static_cast<double>(sampleClock - t.startSample);
    if (ramp > elapsed) return false;
    const int32_t every = zol::roundToInt<int32_t>(plainValue(zq::kFirstEveryParam + unit));
    const double cycle = std::max(static_cast<double>(zq::everyBars[zq::clampIndex(every, zq::kNumEvery)]) *
                                      static_cast<double>(samplesPerBar),
                                  64.0);
    return cycle * (std::floor(ramp / cycle + 1e-6) + 1.0) <= elapsed;
}

// Audio thread: a finished one-shot ramp is armed again only when the
// settings it was armed with have changed.
bool ZQSKARVEN::stutterRetriggerDue() {
    const Voice& v = effectRows[EffectUnit::Stutter].voice;
    if (v.kind != VoiceKind::Repeat) return false;
    const zq::RepeatSchedule& s = v.schedule;
    if (s.feel != kFeelFadeOut && s.feel != kFeelFadeTail && s.feel != kFeelWindDown) return false;

    const zq::UnitTrigger& t = unitTriggers[EffectUnit::Stutter];
    const int32_t feelNow = unitMotions[EffectUnit::Stutter];
    const bool rampRunning = std::max(s.cycleLength, 64.0) > static_cast<double>(sampleClock - s.repeatStart);
    auto rampChanged = [&] {
        double r = static_cast<double>(rampSettings.rampBeats) * static_cast<double>(samplesPerBeat);
        if (t.manual == 0) r = std::min(r, static_cast<double>(t.lengthSamples));
        return std::fabs(r - s.cycleLength) > 1.0;
    };

    if (s.feel == kFeelWindDown) {
        if (rampRunning) return false;
        if (feelNow != kFeelWindDown) return true;
        return rampChanged();
    }
    if (s.wrapCycle != 0) return false;
    if (s.feel == kFeelFadeOut && s.fadeToSilence == 0) return false;
    if (rampRunning) return false;
    const bool fadeNow = feelNow == kFeelFadeTail || rampSettings.rampTail != 0;
    if (feelNow != s.feel || fadeNow != (s.fadeToSilence != 0)) return true;
    if (s.feel == kFeelFadeOut && stutterWrapCycle(feelNow, rampEnd)) return true;
    return rampChanged();
}
