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
constexpr float kLargeIdleSeconds = 8.0f;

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

}  // namespace zq

// Audio thread, per sample at the end of the chain: left and right are the
// chain sample (scaled here by the drop), dryLeft and dryRight the dry input
// (for the ducking); wet receives the wet output pair.
void ZQSKARVEN::processSpace(float& left, float& right, float dryLeft, float dryRight, float wet[2],
                             const zq::BlockSmoothing& smoothing) {
    const zq::UnitTrigger& stutter = unitTriggers[EffectUnit::Stutter];
    const zq::UnitTrigger& gateTrigger = unitTriggers[EffectUnit::Gate];
    const zq::UnitTrigger& filterTrigger = unitTriggers[EffectUnit::Filter];
    const bool spaceOn = unitTriggers[EffectUnit::Space].on != 0;

    // 6. Ducking: a transient above the recent peak pulls the wet down.
    auto duck = [&] {
        const float peak = std::max(std::fabs(dryLeft), std::fabs(dryRight));
        space.inputPeak = std::max(space.inputPeak * space.inputPeakDecay, peak);
        const float d = space.inputPeak > 1e-4f
                            ? std::clamp((peak - 0.35f * space.inputPeak) / (0.65f * space.inputPeak), 0.0f, 1.0f)
                            : 0.0f;
        space.duckEnvelope = d > space.duckEnvelope ? d : space.duckEnvelope * space.duckRelease;
        if (space.duckEnvelope < kLineFloor) space.duckEnvelope = 0.0f;
        const float target = 1.0f - 0.9f * space.duckAmount * space.duckEnvelope;
        space.duckGain +=
            (target - space.duckGain) * (target < space.duckGain ? space.duckAttack : 1.0f - space.duckRelease);
    };
    // 8. The echo delay glides toward its target.
    auto glide = [&] { space.echoDelay += (static_cast<double>(space.echoDelayTarget) - space.echoDelay) * kGlide; };

    // At rest (every unit the steps below look at off, nothing dropping or
    // fading, both gates settled open or closed and cleared, the smoothed
    // amounts at their targets, no large reverb, the lines quiet) steps 1-5,
    // 7 and 9 would set every value to what it already is and step 10 would
    // give a silent wet: only the ducking and the glide move.
    {
        const bool echoOpen = spaceOn || space.spaceEnding == kEndingEcho || space.spaceEnding == kEndingBoth;
        const bool verbOpen = spaceOn || space.spaceEnding == kEndingVerb || space.spaceEnding == kEndingBoth;
        auto gateSettled = [](bool open, float closing, float gain, uint8_t cleared) {
            return open ? zol::isPositiveZero(closing) && gain == 1.0f && cleared == 0
                        : closing == 1.0f && gain == 0.0f && cleared == 1;
        };
        const bool rest =
            !spaceOn && stutter.on == 0 && gateTrigger.on == 0 && filterTrigger.on == 0 && space.rampStep >= 0.0f &&
            zol::isPositiveZero(space.dropAmount) && space.dropGain == 1.0f && space.tailFade == 1.0f &&
            gateSettled(echoOpen, space.spaceGateClosing[0], space.spaceGateGain[0], space.echoCleared) &&
            gateSettled(verbOpen, space.spaceGateClosing[1], space.spaceGateGain[1], space.verbCleared) &&
            atTarget(space.verbAmount, space.verbAmountTarget) &&
            atTarget(space.echoFeedback, space.echoFeedbackTarget) &&
            atTarget(space.smallReverbFeedback, space.smallReverbFeedbackTarget) && zol::isPositiveZero(space.spaceSend) &&
            zol::isPositiveZero(space.wetOnlyGain) && space.spaceEnding != kEndingVerb && zol::isPositiveZero(space.largeMix) &&
            space.largeActive == 0 && space.spaceQuietSamples > static_cast<int64_t>(space.echoLines[0].size());
        if (rest) {
            left *= space.dropGain;
            right *= space.dropGain;
            rampSettings.tailsCleared = 0;
            duck();
            glide();
            wet[0] = 0.0f;
            wet[1] = 0.0f;
            return;
        }
    }

    // 1. Ramp end and drop.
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
    space.dropAmount = std::clamp(space.dropAmount + (ended ? space.rampStep : -space.rampStep), 0.0f, 1.0f);
    space.dropGain = raisedCosine(space.dropAmount);
    left *= space.dropGain;
    right *= space.dropGain;

    // 2. Tail fade: (1 - t)^1.5 over a fade-out ramp that ends in silence.
    const float fadeTarget = silentEnd ? std::pow(1.0f - fadeProgress, 1.5f) : 1.0f;
    slewToward(space.tailFade, fadeTarget, space.rampStep);

    // 3. Silent end: once per ended ramp, with the tail faded out, echo,
    // small reverb and every filter state start from silence.
    if (!ended) {
        rampSettings.tailsCleared = 0;
    } else if (space.tailFade <= 0.0f && rampSettings.tailsCleared == 0) {
        space.echoHorizon.forget();
        space.smallReverb.reset();
        for (zq::Biquad& s : space.spaceLowCut) clearStates(s);
        for (zq::Biquad& s : space.spaceHighCut) clearStates(s);
        for (zq::Biquad& s : space.echoHighPass) clearStates(s);
        rampSettings.tailsCleared = 1;
    }

    // 4. Echo and verb gates: Space Ending decides what outlives the unit.
    const bool echoOpen = spaceOn || space.spaceEnding == kEndingEcho || space.spaceEnding == kEndingBoth;
    const bool verbOpen = spaceOn || space.spaceEnding == kEndingVerb || space.spaceEnding == kEndingBoth;
    float& echoClosing = space.spaceGateClosing[0];
    float& verbClosing = space.spaceGateClosing[1];
    echoClosing = std::clamp(echoClosing + (echoOpen ? -space.rampStep : space.rampStep), 0.0f, 1.0f);
    verbClosing = std::clamp(verbClosing + (verbOpen ? -space.rampStep : space.rampStep), 0.0f, 1.0f);
    space.spaceGateGain[0] = raisedCosine(echoClosing);
    space.spaceGateGain[1] = raisedCosine(verbClosing);
    if (echoClosing >= 1.0f && space.echoCleared == 0) {
        // Both lines under their one horizon, and the feedback path's filters.
        space.echoHorizon.forget();
        clearStates(space.spaceHighCut[0]);  // left 1
        clearStates(space.spaceHighCut[1]);  // right 1
        clearStates(space.echoHighPass[0]);
        clearStates(space.echoHighPass[1]);
        space.echoCleared = 1;
    } else if (echoClosing <= 0.0f) {
        space.echoCleared = 0;
    }
    if (verbClosing >= 1.0f && space.verbCleared == 0) {
        // The large reverb too: a closed gate clears everything it guards, or
        // a "Verb" tail would run on unheard and come back when it reopens.
        // Its share is heading for 0 (the gate is closed only away from
        // "Verb"); it is put there so the reverb stays off.
        space.smallReverb.reset();
        space.largeReverb.reset();
        space.largeMix = 0.0f;
        space.largeActive = 0;
        space.largeIdleSamples = 0;
        space.verbCleared = 1;
    } else if (verbClosing <= 0.0f) {
        space.verbCleared = 0;
    }

    // 5. Smoothed amounts and gains.
    smoothToward(space.verbAmount, space.verbAmountTarget, smoothing.slow);
    smoothToward(space.echoFeedback, space.echoFeedbackTarget, smoothing.slow);
    smoothToward(space.smallReverbFeedback, space.smallReverbFeedbackTarget, smoothing.slow);
    smoothToward(space.spaceSend, spaceOn ? 1.0f : 0.0f, smoothing.fast);
    smoothToward(space.wetOnlyGain, spaceOn && space.wetOnly != 0 ? 1.0f : 0.0f, smoothing.gate);

    // 6. Ducking.
    duck();

    // 7. The large reverb's share of the reverb input.
    slewToward(space.largeMix, space.spaceEnding == kEndingVerb ? 1.0f : 0.0f, space.rampStep);

    // 8. The echo delay glide.
    glide();

    // 9. Reverb normalisation and the large reverb's idle reset.
    const float smallNorm = std::sqrt(std::max(0.0f, 1.0f - space.smallReverbFeedback * space.smallReverbFeedback));
    float largeNorm = 0.0f;
    if (space.largeActive != 0 || space.largeMix > 0.0f) {
        largeNorm = std::sqrt(std::max(0.0f, 1.0f - space.largeReverbFeedback * space.largeReverbFeedback)) /
                    std::max(smallNorm, 0.001f);
        if (space.largeMix > 0.0f) {
            space.largeIdleSamples = 0;
        } else if (space.largeActive != 0) {
            const int32_t idleBefore = space.largeIdleSamples++;
            if (idleBefore >= zol::truncToInt<int32_t>(kLargeIdleSeconds * engineSampleRate)) {
                space.largeActive = 0;
                space.largeReverb.reset();
            }
        }
        if (space.largeMix > 0.0f) space.largeActive = 1;
    }

    // 10. Per channel: send, echo tap and feedback, reverbs, wet. With every
    // line and state at 0 for longer than the longest line and no send,
    // all of it comes to exact zeros: the wet is 0 and nothing is run (a
    // line of zeros is the same whatever its position).
    const int64_t length = static_cast<int64_t>(space.echoLines[0].size());
    if (space.spaceSend == 0.0f && space.spaceQuietSamples > length) {
        wet[0] = 0.0f;
        wet[1] = 0.0f;
        return;
    }
    const double delay = std::clamp(space.echoDelay, 1.0, static_cast<double>(length - 3));
    const double readPosition = static_cast<double>(space.echoWrite) - delay;
    const int64_t base = zol::floorToInt<int64_t>(readPosition);
    const double fraction = readPosition - static_cast<double>(base);
    const size_t tap0 = zq::wrapIndex(base, length);
    const size_t tap1 = zq::wrapIndex(base + 1, length);
    const float echoGain = space.spaceGateGain[0];
    const float verbGain = space.spaceGateGain[1];
    const float dryShare = 1.0f - 0.5f * space.verbAmount;
    float written[2];
    float* const chain[2] = {&left, &right};
    bool active = false;  // anything but 0 written or kept
    for (int ch = 0; ch < 2; ++ch) {
        float x = *chain[ch] * space.spaceSend * space.tailFade;
        if (space.spaceLowCutOn != 0) {
            x = runSection(space.spaceLowCut[2 * ch], x);
            x = runSection(space.spaceLowCut[2 * ch + 1], x);
        }

        const std::vector<float>& line = space.echoLines[ch];
        const double a = static_cast<double>(space.echoHorizon.read(line, tap0));
        const double b = static_cast<double>(space.echoHorizon.read(line, tap1));
        const float tap = static_cast<float>(a + (b - a) * fraction);

        float y = tap;
        if (space.spaceHighCutOff == 0) y = runSection(space.spaceHighCut[ch], y);
        y = runSection(space.echoHighPass[ch], y);
        const float fb = echoGain * space.echoFeedback * y * kFeedbackDrive;
        // The send term is gated too: the send's own smoothing reaches 0 only
        // after the gate's clear, and must not refill the cleared lines.
        written[ch] = zq::lineValue(fb / (std::fabs(fb) + 1.0f) + dryShare * x * echoGain);

        const float e = tap * echoGain;
        const float v = verbGain * space.verbAmount * smallNorm * (x + 0.3f * e);
        float reverb = space.smallReverb.process(ch, (1.0f - space.largeMix) * v, space.smallReverbFeedback, active);
        if (space.largeActive != 0)
            reverb += space.largeReverb.process(ch, largeNorm * v * space.largeMix, space.largeReverbFeedback, active);

        float w = space.duckGain * (space.verbAmount * reverb * verbGain * 1.5f + (1.0f - space.verbAmount) * e);
        if (space.spaceHighCutOff == 0) w = runSection(space.spaceHighCut[2 + ch], w);
        wet[ch] = zq::lineValue(w);
    }
    if (length > 0)
        space.echoHorizon.write(static_cast<size_t>(space.echoWrite), space.echoLines[0], written[0],
                                space.echoLines[1], written[1]);

    active = active || written[0] != 0.0f || written[1] != 0.0f;
    if (!active) {
        // Every filter state counts, also of sections switched off now: they
        // would carry on from their states once switched on again.
        active = !statesAtRest(space.spaceLowCut, 4) || !statesAtRest(space.spaceHighCut, 4) ||
                 !statesAtRest(space.echoHighPass, 2);
    }
    space.spaceQuietSamples =
        active ? 0 : (space.spaceQuietSamples < INT32_MAX ? space.spaceQuietSamples + 1 : space.spaceQuietSamples);
}

// Audio thread, per sample in the output stage: the echo lines' shared write
// position moves on, wrapping at their (not power-of-two) length.
void ZQSKARVEN::advanceEchoWrite() {
    if (++space.echoWrite >= static_cast<int32_t>(space.echoLines[0].size())) space.echoWrite = 0;
}
