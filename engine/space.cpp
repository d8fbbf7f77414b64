// The Space unit: the last stage of the chain, a send effect. The chain
// sample passes on (scaled only by the drop after an ended ramp); a send of
// it feeds a tempo-synced stereo echo with a saturating, filtered feedback
// loop and a reverb (a small one, crossfaded to a large one for the "Verb"
// ending). The wet pair goes to the output stage, which adds it after the
// engage fade so tails outlive a disengage and a stopped unit.
//
// Around the send sit the behaviours tied to ramps and endings: the drop of
// the chain, the tail fade of a fade-out ramp ending in silence, the echo and
// verb gates that keep or cut the tails after the unit stops, and the clears
// that empty what a closed gate guarded. Every clear forgets a horizon, so it
// costs the same at any rate (the echo lines alone hold 2.8 MB at 192 kHz).
//
// The unit's sample is SpaceUnit::process, a function of its inputs and the
// record alone; ZQSKARVEN::processSpace works out those inputs (which units
// run, where their ramps stand) and calls it.
//
// Nothing non-finite settles in a line or a state: extreme finite input can
// still overflow a float on its way through the filters and combs, so every
// value written into a line, and every filter output narrowed to float, is
// taken as 0 when it is not a finite number (as denormal-sized values are).
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "effect/zqskarven.h"
#include "engine/ring.h"
#include "framework/numeric.h"

namespace {

using zq::EffectUnit;

constexpr float kPi = 3.14159265f;
constexpr float kSnap = 1e-4f;
constexpr float kLineFloor = 1e-15f;
constexpr float kFeedbackDrive = 1.12f;
constexpr double kGlide = 0.0005;  // share of the remaining delay change taken per sample

constexpr int32_t kFeelFadeOut = 3;
constexpr int32_t kFeelFadeTail = 7;
constexpr int32_t kRampEndDrop = 4;
constexpr int32_t kEndingVerb = 1;
constexpr int32_t kEndingEcho = 2;
constexpr int32_t kEndingBoth = 3;

// Stut Feel options whose ramp drops the chain under Ramp End "Drop": "Fade
// Out", "Slower", "Faster", "Step Up", "Fade+Tail", "Step Down", "Zip",
// "Wind Down", "Dive", "Climb".
constexpr bool stutterFeelDrops(int32_t feel) noexcept {
    return (feel >= 3 && feel <= 8) || (feel >= 11 && feel <= 14);
}

inline void smoothToward(float& y, float x, float c) noexcept {
    y += (x - y) * (1.0f - c);
    if (std::fabs(x - y) < kSnap) y = x;
}

// A smoothed value that smoothToward leaves exactly as it is: bit for bit
// its target, and not -0 (which the step's +0 would turn into +0).
inline bool atTarget(float y, float target) noexcept {
    return std::bit_cast<uint32_t>(y) == std::bit_cast<uint32_t>(target) && !std::isnan(y) &&
           !(y == 0.0f && std::signbit(y));
}

// A linear ramp: v moves toward target by at most step.
inline void slewToward(float& v, float target, float step) noexcept {
    v = v < target ? std::min(v + step, target) : std::max(v - step, target);
}

// 0.5 + 0.5 cos(pi x a), exact at both ends.
inline float raisedCosine(float a) noexcept {
    if (a <= 0.0f) return 1.0f;
    if (a >= 1.0f) return 0.0f;
    return 0.5f + 0.5f * std::cos(kPi * a);
}


// One filter section on a float sample; an output beyond float's range (only
// from input near the float limit) is taken as silence.
inline float runSection(zq::Biquad& section, float x) noexcept {
    const double y = section.process(static_cast<double>(x));
    return std::fabs(y) <= static_cast<double>(FLT_MAX) ? static_cast<float>(y) : 0.0f;
}

void clearStates(zq::Biquad& section) noexcept {
    section.z1 = 0.0;
    section.z2 = 0.0;
}

// One sample of one channel of a reverb: Combs damped feedback combs read
// before they are written, their outputs averaged, then Allpasses allpasses
// in series. Every line is read and written through its horizon.
template <int Combs, int Allpasses, class Reverb>
float reverbSample(Reverb& r, int ch, float input, float feedback, float keep, float take, bool& active) noexcept {
    constexpr float kCombScale = 1.0f / static_cast<float>(Combs);
    float sum = 0.0f;
    bool any = false;
    for (int k = 0; k < Combs; ++k) {
        std::vector<float>& line = r.combLines[ch][k];
        zq::RingHorizon& horizon = r.combHorizons[ch][k];
        int32_t& position = r.combPositions[Combs * ch + k];
        float& state = r.combFilterStates[Combs * ch + k];
        const size_t p = static_cast<size_t>(position);
        const float out = horizon.read(line, p);
        state = zq::lineValue(state * keep + out * take);
        const float w = zq::lineValue(input + feedback * state);
        horizon.write(p, line, w);
        any = any || w != 0.0f || state != 0.0f;
        if (++position >= static_cast<int32_t>(line.size())) position = 0;
        sum += out;
    }
    float s = sum * kCombScale;
    for (int k = 0; k < Allpasses; ++k) {
        std::vector<float>& line = r.allpassLines[ch][k];
        zq::RingHorizon& horizon = r.allpassHorizons[ch][k];
        int32_t& position = r.allpassPositions[Allpasses * ch + k];
        const size_t p = static_cast<size_t>(position);
        const float b = horizon.read(line, p);
        const float w = zq::lineValue(s + 0.5f * b);
        horizon.write(p, line, w);
        any = any || w != 0.0f;
        if (++position >= static_cast<int32_t>(line.size())) position = 0;
        s = b - 0.5f * s;
    }
    active = active || any;
    return s;
}

bool statesAtRest(const zq::Biquad* sections, int n) noexcept {
    for (int k = 0; k < n; ++k)
        if (sections[k].z1 != 0.0 || sections[k].z2 != 0.0) return false;
    return true;
}

}  // namespace

namespace zq {

// Audio thread, per sample (the Space unit).
float SmallReverb::process(int ch, float input, float feedback, bool& active) noexcept {
    return reverbSample<4, 2>(*this, ch, input, feedback, 0.3f, 0.7f, active);
}

// Audio thread, per sample (the Space unit, while the large reverb is active).
float LargeReverb::process(int ch, float input, float feedback, bool& active) noexcept {
    return reverbSample<8, 4>(*this, ch, input, feedback, 0.4f, 0.6f, active);
}

// Audio thread, in the block prologue.
void SpaceUnit::beginBlock() noexcept {
    if (echoDelay < 1.0f) echoDelay = echoDelayTarget;
}

// Audio thread, per sample at the end of the chain.
void SpaceUnit::process(float& left, float& right, float dryLeft, float dryRight, float wet[2], const SpaceInputs& in,
                        const BlockSmoothing& smoothing, uint8_t& tailsCleared) noexcept {
    const bool spaceOn = in.spaceOn != 0;

    // 6. Ducking: a transient above the recent peak pulls the wet down.
    auto duck = [&] {
        const float peak = std::max(std::fabs(dryLeft), std::fabs(dryRight));
        inputPeak = std::max(inputPeak * inputPeakDecay, peak);
        const float d =
            inputPeak > 1e-4f ? std::clamp((peak - 0.35f * inputPeak) / (0.65f * inputPeak), 0.0f, 1.0f) : 0.0f;
        duckEnvelope = d > duckEnvelope ? d : duckEnvelope * duckRelease;
        if (duckEnvelope < kLineFloor) duckEnvelope = 0.0f;
        const float target = 1.0f - 0.9f * duckAmount * duckEnvelope;
        duckGain += (target - duckGain) * (target < duckGain ? duckAttack : 1.0f - duckRelease);
    };
    // 8. The echo delay glides toward its target.
    auto glide = [&] { echoDelay += (static_cast<double>(echoDelayTarget) - echoDelay) * kGlide; };

    // At rest (every unit the steps below look at off, nothing dropping or
    // fading, both gates settled open or closed and cleared, the smoothed
    // amounts at their targets, no large reverb, the lines quiet) steps 1-5,
    // 7 and 9 would set every value to what it already is and step 10 would
    // give a silent wet: only the ducking and the glide move.
    {
        const bool echoOpen = spaceOn || spaceEnding == kEndingEcho || spaceEnding == kEndingBoth;
        const bool verbOpen = spaceOn || spaceEnding == kEndingVerb || spaceEnding == kEndingBoth;
        auto gateSettled = [](bool open, float closing, float gain, uint8_t cleared) {
            return open ? zol::isPositiveZero(closing) && gain == 1.0f && cleared == 0
                        : closing == 1.0f && gain == 0.0f && cleared == 1;
        };
        const bool rest =
            !spaceOn && in.rampUnitsOn == 0 && rampStep >= 0.0f && zol::isPositiveZero(dropAmount) &&
            dropGain == 1.0f && tailFade == 1.0f &&
            gateSettled(echoOpen, spaceGateClosing[0], spaceGateGain[0], echoCleared) &&
            gateSettled(verbOpen, spaceGateClosing[1], spaceGateGain[1], verbCleared) &&
            atTarget(verbAmount, verbAmountTarget) && atTarget(echoFeedback, echoFeedbackTarget) &&
            atTarget(smallReverbFeedback, smallReverbFeedbackTarget) && zol::isPositiveZero(spaceSend) &&
            zol::isPositiveZero(wetOnlyGain) && spaceEnding != kEndingVerb && zol::isPositiveZero(largeMix) &&
            largeActive == 0 && spaceQuietSamples > static_cast<int64_t>(echoLines[0].size());
        if (rest) {
            left *= dropGain;
            right *= dropGain;
            tailsCleared = 0;
            duck();
            glide();
            wet[0] = 0.0f;
            wet[1] = 0.0f;
            return;
        }
    }

    // 1. The drop after an ended ramp.
    const bool ended = in.ended != 0;
    const bool silentEnd = in.silentEnd != 0;
    const float fadeProgress = in.fadeProgress;
    dropAmount = std::clamp(dropAmount + (ended ? rampStep : -rampStep), 0.0f, 1.0f);
    dropGain = raisedCosine(dropAmount);
    left *= dropGain;
    right *= dropGain;

    // 2. Tail fade: (1 - t)^1.5 over a fade-out ramp that ends in silence.
    const float fadeTarget = silentEnd ? std::pow(1.0f - fadeProgress, 1.5f) : 1.0f;
    slewToward(tailFade, fadeTarget, rampStep);

    // 3. Silent end: once per ended ramp, with the tail faded out, echo,
    // small reverb and every filter state start from silence.
    if (!ended) {
        tailsCleared = 0;
    } else if (tailFade <= 0.0f && tailsCleared == 0) {
        echoHorizon.forget();
        smallReverb.reset();
        for (Biquad& s : spaceLowCut) clearStates(s);
        for (Biquad& s : spaceHighCut) clearStates(s);
        for (Biquad& s : echoHighPass) clearStates(s);
        tailsCleared = 1;
    }

    // 4. Echo and verb gates: Space Ending decides what outlives the unit.
    const bool echoOpen = spaceOn || spaceEnding == kEndingEcho || spaceEnding == kEndingBoth;
    const bool verbOpen = spaceOn || spaceEnding == kEndingVerb || spaceEnding == kEndingBoth;
    float& echoClosing = spaceGateClosing[0];
    float& verbClosing = spaceGateClosing[1];
    echoClosing = std::clamp(echoClosing + (echoOpen ? -rampStep : rampStep), 0.0f, 1.0f);
    verbClosing = std::clamp(verbClosing + (verbOpen ? -rampStep : rampStep), 0.0f, 1.0f);
    spaceGateGain[0] = raisedCosine(echoClosing);
    spaceGateGain[1] = raisedCosine(verbClosing);
    if (echoClosing >= 1.0f && echoCleared == 0) {
        // Both lines under their one horizon, and the feedback path's filters.
        echoHorizon.forget();
        clearStates(spaceHighCut[0]);  // left 1
        clearStates(spaceHighCut[1]);  // right 1
        clearStates(echoHighPass[0]);
        clearStates(echoHighPass[1]);
        echoCleared = 1;
    } else if (echoClosing <= 0.0f) {
        echoCleared = 0;
    }
    if (verbClosing >= 1.0f && verbCleared == 0) {
        // The large reverb too: a closed gate clears everything it guards, or
        // a "Verb" tail would run on unheard and come back when it reopens.
        // Its share is heading for 0 (the gate is closed only away from
        // "Verb"); it is put there so the reverb stays off.
        smallReverb.reset();
        largeReverb.reset();
        largeMix = 0.0f;
        largeActive = 0;
        largeIdleSamples = 0;
        verbCleared = 1;
    } else if (verbClosing <= 0.0f) {
        verbCleared = 0;
    }

    // 5. Smoothed amounts and gains.
    smoothToward(verbAmount, verbAmountTarget, smoothing.slow);
    smoothToward(echoFeedback, echoFeedbackTarget, smoothing.slow);
    smoothToward(smallReverbFeedback, smallReverbFeedbackTarget, smoothing.slow);
    smoothToward(spaceSend, spaceOn ? 1.0f : 0.0f, smoothing.fast);
    smoothToward(wetOnlyGain, spaceOn && wetOnly != 0 ? 1.0f : 0.0f, smoothing.gate);

    // 6. Ducking.
    duck();

    // 7. The large reverb's share of the reverb input.
    slewToward(largeMix, spaceEnding == kEndingVerb ? 1.0f : 0.0f, rampStep);

    // 8. The echo delay glide.
    glide();

    // 9. Reverb normalisation and the large reverb's idle reset.
    const float smallNorm = std::sqrt(std::max(0.0f, 1.0f - smallReverbFeedback * smallReverbFeedback));
    float largeNorm = 0.0f;
    if (largeActive != 0 || largeMix > 0.0f) {
        largeNorm = std::sqrt(std::max(0.0f, 1.0f - largeReverbFeedback * largeReverbFeedback)) /
                    std::max(smallNorm, 0.001f);
        if (largeMix > 0.0f) {
            largeIdleSamples = 0;
        } else if (largeActive != 0) {
            const int32_t idleBefore = largeIdleSamples++;
            if (idleBefore >= largeIdleLimit) {
                largeActive = 0;
                largeReverb.reset();
            }
        }
        if (largeMix > 0.0f) largeActive = 1;
    }

    // 10. Per channel: send, echo tap and feedback, reverbs, wet. With every
    // line and state at 0 for longer than the longest line and no send,
    // all of it comes to exact zeros: the wet is 0 and nothing is run (a
    // line of zeros is the same whatever its position).
    const int64_t length = static_cast<int64_t>(echoLines[0].size());
    if (spaceSend == 0.0f && spaceQuietSamples > length) {
        wet[0] = 0.0f;
        wet[1] = 0.0f;
        return;
    }
    const double delay = std::clamp(echoDelay, 1.0, static_cast<double>(length - 3));
    const double readPosition = static_cast<double>(echoWrite) - delay;
    const int64_t base = zol::floorToInt<int64_t>(readPosition);
    const double fraction = readPosition - static_cast<double>(base);
    const size_t tap0 = wrapIndex(base, length);
    const size_t tap1 = wrapIndex(base + 1, length);
    const float echoGain = spaceGateGain[0];
    const float verbGain = spaceGateGain[1];
    const float dryShare = 1.0f - 0.5f * verbAmount;
    float written[2];
    float* const chain[2] = {&left, &right};
    bool active = false;  // anything but 0 written or kept
    for (int ch = 0; ch < 2; ++ch) {
        float x = *chain[ch] * spaceSend * tailFade;
        if (spaceLowCutOn != 0) {
            x = runSection(spaceLowCut[2 * ch], x);
            x = runSection(spaceLowCut[2 * ch + 1], x);
        }

        const std::vector<float>& line = echoLines[ch];
        const double a = static_cast<double>(echoHorizon.read(line, tap0));
        const double b = static_cast<double>(echoHorizon.read(line, tap1));
        const float tap = static_cast<float>(a + (b - a) * fraction);

        float y = tap;
        if (spaceHighCutOff == 0) y = runSection(spaceHighCut[ch], y);
        y = runSection(echoHighPass[ch], y);
        const float fb = echoGain * echoFeedback * y * kFeedbackDrive;
        // The send term is gated too: the send's own smoothing reaches 0 only
        // after the gate's clear, and must not refill the cleared lines.
        written[ch] = lineValue(fb / (std::fabs(fb) + 1.0f) + dryShare * x * echoGain);

        const float e = tap * echoGain;
        const float v = verbGain * verbAmount * smallNorm * (x + 0.3f * e);
        float reverb = smallReverb.process(ch, (1.0f - largeMix) * v, smallReverbFeedback, active);
        if (largeActive != 0)
            reverb += largeReverb.process(ch, largeNorm * v * largeMix, largeReverbFeedback, active);

        float w = duckGain * (verbAmount * reverb * verbGain * 1.5f + (1.0f - verbAmount) * e);
        if (spaceHighCutOff == 0) w = runSection(spaceHighCut[2 + ch], w);
        wet[ch] = lineValue(w);
    }
    if (length > 0)
        echoHorizon.write(static_cast<size_t>(echoWrite), echoLines[0], written[0], echoLines[1], written[1]);

    active = active || written[0] != 0.0f || written[1] != 0.0f;
    if (!active) {
        // Every filter state counts, also of sections switched off now: they
        // would carry on from their states once switched on again.
        active = !statesAtRest(spaceLowCut, 4) || !statesAtRest(spaceHighCut, 4) || !statesAtRest(echoHighPass, 2);
    }
    spaceQuietSamples = active ? 0 : (spaceQuietSamples < INT32_MAX ? spaceQuietSamples + 1 : spaceQuietSamples);
}

// Audio thread, per sample in the output stage.
void SpaceUnit::advanceEchoWrite() noexcept {
    if (++echoWrite >= static_cast<int32_t>(echoLines[0].size())) echoWrite = 0;
}

}  // namespace zq

// Audio thread, per sample at the end of the chain: works out which units
// run and where their ramps stand, and runs the Space unit on the sample.
void ZQSKARVEN::processSpace(float& left, float& right, float dryLeft, float dryRight, float wet[2],
                             const zq::BlockSmoothing& smoothing) {
    const zq::UnitTrigger& stutter = unitTriggers[EffectUnit::Stutter];
    const zq::UnitTrigger& gateTrigger = unitTriggers[EffectUnit::Gate];
    const zq::UnitTrigger& filterTrigger = unitTriggers[EffectUnit::Filter];
    zq::SpaceInputs in;
    in.spaceOn = unitTriggers[EffectUnit::Space].on != 0 ? 1 : 0;
    in.rampUnitsOn = stutter.on != 0 || gateTrigger.on != 0 || filterTrigger.on != 0 ? 1 : 0;
    // Only a running unit's ramp ends: with all three off nothing has ended.
    if (in.rampUnitsOn != 0) {
        // Ramp end: a fade-out ramp's progress, or an ended ramp under "Drop".
        const double rampSamples = static_cast<double>(rampSettings.rampBeats) * static_cast<double>(samplesPerBeat);
        auto rampLength = [rampSamples](const zq::UnitTrigger& t) {
            return t.manual != 0 ? rampSamples : std::min(rampSamples, static_cast<double>(t.lengthSamples));
        };
        auto elapsed = [this](const zq::UnitTrigger& t) { return static_cast<double>(sampleClock - t.startSample); };
        auto rampDone = [&](const zq::UnitTrigger& t) { return elapsed(t) >= rampLength(t); };

        bool ended = false;
        bool silentEnd = false;
        float fadeProgress = 0.0f;
        const int32_t feel = unitMotions[EffectUnit::Stutter];
        if (stutter.on != 0 && (feel == kFeelFadeTail || (feel == kFeelFadeOut && rampSettings.rampTail != 0))) {
            silentEnd = feel == kFeelFadeOut && rampSettings.rampSilence != 0;
            const double t = std::min(elapsed(stutter) / std::max(rampLength(stutter), 1.0), 1.0);
            if (silentEnd) fadeProgress = static_cast<float>(std::max(t, 0.0));
            ended = t >= 1.0;
        }
        if (rampEnd == kRampEndDrop && !ended) {
            const int32_t change = unitMotions[EffectUnit::Gate];
            const int32_t sweep = unitMotions[EffectUnit::Filter];
            ended = (stutter.on != 0 && stutterFeelDrops(feel) && rampDone(stutter)) ||
                    (gateTrigger.on != 0 && (change == 1 || change == 2) && rampDone(gateTrigger)) ||
                    (filterTrigger.on != 0 && (sweep == 1 || sweep == 2 || sweep == 5) && rampDone(filterTrigger));
        }
    in.ended = ended ? 1 : 0;
        in.silentEnd = silentEnd ? 1 : 0;
        in.fadeProgress = fadeProgress;
    }
    space.process(left, right, dryLeft, dryRight, wet, in, smoothing, rampSettings.tailsCleared);
}

// Audio thread, per sample in the output stage.
void ZQSKARVEN::advanceEchoWrite() { space.advanceEchoWrite(); }
