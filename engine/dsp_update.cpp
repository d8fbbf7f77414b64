// The coefficient update that copies the parameters into the engine's unit
// settings, and the control-rate modulation of Gate and Filter.
//
// Neither smooths anything: they set targets, and the per-sample code moves
// the running values toward them. Filter sections are redesigned only when
// their setting changed, so a block whose parameters stand still costs a
// handful of scalar assignments.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "effect/zqskarven.h"
#include "framework/numeric.h"

namespace {

using zq::EffectUnit;


// Space Time "1/4D" .. "1/16T" in beats.
constexpr float kSpaceTimeBeats[9] = {1.5f, 1.0f, 0.75f, 2.0f / 3.0f, 0.5f, 0.375f, 1.0f / 3.0f, 0.25f, 1.0f / 6.0f};
// Ramp Time "2 Bars", "1 Bar", "1/2", "1/4" in beats.
constexpr float kRampTimeBeats[4] = {8.0f, 4.0f, 2.0f, 1.0f};
// Stretch Cycle options in ms.
constexpr double kStretchCycleMs[8] = {45.0, 30.0, 22.0, 16.0, 12.0, 9.0, 7.0, 5.0};
// Flange Cycle "4 Bars", "2 Bars", "1 Bar" (option 3 is the free LFO).
constexpr double kFlangeCycleBars[3] = {4.0, 2.0, 1.0};

constexpr double kButterworthTwoQ = 1.41421356;
// Below this corner the Space designs are no longer meaningful.
constexpr double kMinimumCornerHz = 10.0;

constexpr int32_t kSweepSteady = 0;
constexpr int32_t kSweepRelease = 1;
constexpr int32_t kSweepBuild = 2;
constexpr int32_t kSweepDrift = 3;
constexpr int32_t kSweepWobble = 4;
constexpr int32_t kSweepSteps = 5;
constexpr int32_t kSweepRandom = 6;

constexpr int32_t kChangeSteady = 0;
constexpr int32_t kChangeFaster = 1;
constexpr int32_t kChangeSlower = 2;
constexpr int32_t kChangeRandom = 3;

constexpr int32_t kRampEndHold = 1;
constexpr int32_t kRampEndDrop = 4;


// A parameter's plain value. The framework keeps NaN out of the value
// cells; a raw cell write that slipped one in reads as the parameter's
// default here, so no derived setting (and no rounding below) sees NaN.
float plainOf(const ZQSKARVEN& fx, int32_t index) noexcept {
    const float v = fx.plainValue(index);
    return std::isfinite(v) ? v : fx.params[static_cast<size_t>(index)].defaultValue;
}

// Option index or count: the plain value rounded half away from zero.
int32_t optionOf(const ZQSKARVEN& fx, int32_t index) noexcept { return zol::roundToInt<int32_t>(plainOf(fx, index)); }

// A percentage as a fraction, in single precision.
float percentOf(const ZQSKARVEN& fx, int32_t index) noexcept { return plainOf(fx, index) * 0.01f; }


}  // namespace

// Audio thread: block prologue, after a scene recall at a bar start and
// from the opening-state restore.
void ZQSKARVEN::updateDspFromParams() {
    patternLength = std::clamp(optionOf(*this, zq::param::length), 2, 16);

    for (int32_t u = 0; u < zq::kNumUnits; ++u) {
        unitAmounts[u] = percentOf(*this, zq::effectFirstParam[u] + zq::kGroupAmount);
        // Space's motion slot holds an unused parameter; its motion is Space Time.
        const int32_t motion = u == EffectUnit::Space ? zq::param::echo_time : zq::effectFirstParam[u] + zq::kGroupMotion;
        unitMotions[u] = optionOf(*this, motion);
    }
    filter.filterType = optionOf(*this, zq::param::flt_type);

    // Echo delay: never below one sample, never beyond what the line holds
    // (with room for the interpolating read).
    {
        const int32_t time = std::clamp(optionOf(*this, zq::param::echo_time), 0, 8);
        const float d = kSpaceTimeBeats[time] * samplesPerBeat;
        const float longest = std::max(static_cast<float>(space.echoLines[0].size()) - 4.0f, 1.0f);
        space.echoDelayTarget = d < 1.0f ? 1.0f : std::min(d, longest);
    }
    const float tail = unitAmounts[EffectUnit::Space];
    space.echoFeedbackTarget = 0.15f + 0.8f * tail;
    space.smallReverbFeedbackTarget = 0.78f + 0.1f * tail;
    space.largeReverbFeedback = 0.89f + 0.04f * tail;
    space.verbAmountTarget = percentOf(*this, zq::param::space_verb);
    space.wetOnly = optionOf(*this, zq::param::space_feed) == 1 ? 1 : 0;
    space.duckAmount = percentOf(*this, zq::param::space_duck);

    const int32_t sweep = unitMotions[EffectUnit::Filter];
    filter.fastCutoffSmoothing = (sweep == kSweepSteps || sweep == kSweepRandom) ? 1 : 0;

    rampSettings.rampBeats = kRampTimeBeats[std::clamp(optionOf(*this, zq::param::ramp_len), 0, 3)];
    rampEnd = std::clamp(optionOf(*this, zq::param::ramp_end), 0, 4);
    space.spaceEnding = std::clamp(optionOf(*this, zq::param::space_end), 0, 3);
    rampSettings.rampTail = rampEnd > 1 ? 1 : 0;
    rampSettings.rampSilence = rampEnd == 3 ? 1 : 0;
    space.rampStep = 1.0f / std::max(0.025f * engineSampleRate, 1.0f);  // 25 ms

    cutUp.move = std::clamp(percentOf(*this, zq::param::cut_move), 0.0f, 1.0f);
    cutUp.size = std::clamp(unitAmounts[EffectUnit::CutUp], 0.0f, 1.0f);
    cutUp.wild = std::clamp(percentOf(*this, zq::param::cut_wild), 0.0f, 1.0f);
    cutUp.fill = std::clamp(optionOf(*this, zq::param::cut_fill), 0, 4);
    cutUp.pick = optionOf(*this, zq::param::cut_pick);
    cutUp.held = optionOf(*this, zq::param::scene_held) & 0xBF;  // Loop (bit 6) is never held

    filter.flangerFeedback = 0.5f;
    filter.flangerBlend = 1.0f;
    filter.flangeCycle = std::clamp(optionOf(*this, zq::param::flange_rate), 0, 3);
    revFadeFraction = 0.02 + 0.43 * std::pow(static_cast<double>(percentOf(*this, zq::param::rev_fade)), 1.5);
    filter.flangerSweepDepth = percentOf(*this, zq::param::flange_sweep);

    // Space high cut: exact comparison, so the same value never redesigns.
    // Above 99.5 the cut is off and its sections are not run (nor touched).
    {
        const float value = plainOf(*this, zq::param::space_highcut);
        if (value != space.spaceHighCutHz) {
            space.spaceHighCutHz = value;
            space.spaceHighCutOff = value > 99.5f ? 1 : 0;
            if (space.spaceHighCutOff == 0) {
                const float x = 4.0f * std::max(value, 0.0f) * 0.01f;
                const float fc = 1000.0f * std::pow(2.0f, x);  // 1 kHz at 0, 4 kHz at 50
                const double corner = std::max(static_cast<double>(fc), kMinimumCornerHz);
                for (zq::Biquad& section : space.spaceHighCut)
                    section.designLowPass(corner, kButterworthTwoQ, static_cast<double>(engineSampleRate));
            }
        }
    }

    const float amount = std::clamp(unitAmounts[EffectUnit::Stretch], 0.0f, 1.0f);
    stretch.stretchSettings.factor = std::pow(20.0, static_cast<double>(amount));
    stretch.stretchSettings.cycleMs = kStretchCycleMs[std::clamp(optionOf(*this, zq::param::vintage_grain), 0, 7)];
    stretch.stretchSettings.start = std::clamp(optionOf(*this, zq::param::str_start), 0, 6);
    stretch.stretchSettings.lofiRate = 44100.0 - 216.0 * static_cast<double>(plainOf(*this, zq::param::str_rate));
    stretch.stretchSettings.phaseMs = static_cast<double>(plainOf(*this, zq::param::str_phase));

    // Space low cut: a 0.5 Hz dead band keeps a knob's jitter from
    // redesigning; switched off at 21 Hz and below, keeping its design.
    {
        const float value = plainOf(*this, zq::param::space_lowcut);
        space.spaceLowCutOn = value > 21.0f ? 1 : 0;
        if (space.spaceLowCutOn != 0 && std::fabs(value - space.spaceLowCutHz) > 0.5f) {
            space.spaceLowCutHz = value;
            const double corner = std::max(static_cast<double>(value), kMinimumCornerHz);
            for (zq::Biquad& section : space.spaceLowCut)
                section.designHighPass(corner, kButterworthTwoQ, static_cast<double>(engineSampleRate));
        }
    }

    triggerOnPattern = optionOf(*this, zq::param::timing) == 0 ? 1 : 0;

    updateBassKeep();
}

// Audio thread: every 16 samples, and right after the trigger scheduler
// has armed units (so a start is heard in the same sample).
void ZQSKARVEN::modulateGateFilter() {
    // The free LFO: one cycle every 8 seconds.
    filter.freeLfoPhase += 16.0 / static_cast<double>(8.0f * engineSampleRate);
    if (filter.freeLfoPhase >= 1.0) filter.freeLfoPhase -= 1.0;

    // How far a unit is through its ramp, 0..1: repeating for Ramp End
    // "Repeat", "Tail" and "Silence", holding at 1 for "Hold" and "Drop".
    auto rampProgress = [this](const zq::UnitTrigger& t) -> float {
        const double ramp = static_cast<double>(rampSettings.rampBeats * samplesPerBeat);
        double cycle = t.manual != 0 ? ramp : std::min(ramp, static_cast<double>(t.lengthSamples));
        // A run shorter than a sample is a one-sample cycle (a zero cycle
        // would make the progress, and with it every target, NaN).
        if (!(cycle >= 1.0)) cycle = 1.0;
        const double elapsed = static_cast<double>(sampleClock - t.startSample);
        if (rampEnd == kRampEndHold || rampEnd == kRampEndDrop) return static_cast<float>(std::min(elapsed / cycle, 1.0));
        return static_cast<float>(std::fmod(elapsed, cycle) / cycle);
    };

    const zq::UnitTrigger& gateTrigger = unitTriggers[EffectUnit::Gate];
    if (gateTrigger.on != 0) {
        const float grid = std::clamp(unitAmounts[EffectUnit::Gate], 0.0f, 1.0f);
        const int32_t g = std::clamp(zol::truncToInt<int32_t>(7.0f * grid), 0, 6);
        int32_t m = g / 2;
        const bool triplet = g % 2 != 0;
        switch (unitMotions[EffectUnit::Gate]) {
            case kChangeFaster: m = zol::roundToInt<int32_t>(static_cast<float>(m) * rampProgress(gateTrigger)); break;
            case kChangeSlower: m = zol::roundToInt<int32_t>((1.0f - rampProgress(gateTrigger)) * static_cast<float>(m)); break;
            case kChangeRandom:
                m = std::min(m, zol::truncToInt<int32_t>(gateTrigger.randomDraw * static_cast<float>(m + 1)));
                break;
            case kChangeSteady:
            default: break;
        }
        m = std::clamp(m, 0, 3);
        gate.gatePeriodBeats = (triplet ? 2.0 / 3.0 : 1.0) * std::ldexp(0.5, -m);
    }

    const zq::UnitTrigger& trigger = unitTriggers[EffectUnit::Filter];
    if (trigger.on != 0) {
        float h = 1.0f;
        switch (unitMotions[EffectUnit::Filter]) {
            case kSweepSteady: h = 1.0f; break;
            case kSweepRelease: h = 1.0f - rampProgress(trigger); break;
            case kSweepBuild: h = rampProgress(trigger); break;
            case kSweepDrift:  // a triangle over one bar
                h = static_cast<float>(1.0 - std::fabs(2.0 * zol::fract(currentBeat / std::max(beatsPerBar, 1.0)) - 1.0));
                break;
            case kSweepWobble:  // a triangle over one beat
                h = static_cast<float>(1.0 - std::fabs(2.0 * zol::fract(currentBeat) - 1.0));
                break;
            case kSweepSteps:
                h = static_cast<float>(std::min(zol::floorToInt<int32_t>(4.0f * rampProgress(trigger)), 3)) / 3.0f;
                break;
            case kSweepRandom: h = trigger.randomDraw; break;
            default: h = 1.0f; break;
        }
        const float x = h * unitAmounts[EffectUnit::Filter];
        const float y = std::pow(std::clamp(x, 0.0f, 1.0f), 0.8f);
        // HP sweeps 30 Hz up to 5 kHz, LP 18 kHz down to 200 Hz.
        filter.cutoffTarget = filter.filterType == zq::option::filterHighPass ? 30.0f * std::pow(166.66667f, y)
                                                                   : 18000.0f * std::pow(0.011111111f, y);

        double phase = filter.freeLfoPhase;
        if (filter.flangeCycle >= 0 && filter.flangeCycle < 3)
            phase = currentBeat / (std::max(beatsPerBar, 1.0) * kFlangeCycleBars[filter.flangeCycle]);
        const float depth = filter.flangerSweepDepth;
        const float c = std::cos(6.2831855f * static_cast<float>(zol::fract(phase)));
        // The sweep swings depth wide around the cutoff amount, the centre
        // kept far enough from the ends that the swing stays inside 0..1.
        const float centre = x < 0.5f * depth ? 0.5f * depth : std::min(x, 1.0f - 0.5f * depth);
        filter.flangerDepthTarget = centre - 0.5f * depth * c;
    } else {
        filter.cutoffTarget = filter.filterType == zq::option::filterHighPass ? 30.0f : 18000.0f;
        filter.flangerDepthTarget = 0.0f;
    }
}
