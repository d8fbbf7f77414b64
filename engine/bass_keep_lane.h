// Bass keep: a crossover lane that keeps a unit off the lows.
//
// split hands the unit the input minus its low band; merge high-passes the
// unit's output (faded in while the unit works), adds the kept low band back
// and holds the result within a little over the input's peak. A lane whose
// unit left the high band untouched, faded out and with no gain reduction
// gives back the input exactly, so an idle lane is inaudible bit for bit.
//
// split and merge are defined here, inline: they run per sample around
// each unit, called from the chain in other files, and the compiler may
// fold them into a caller where that pays (it does not into the chain's
// loop, whose registers they would crowd). The look-ahead and the design
// are in engine/bass_keep.cpp.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/ahead_cascade.h"
#include "engine/biquad.h"

namespace zq {

// A crossover lane that keeps a unit off the lows.
struct BassKeepLane {
    Biquad lowPass[4];   // left first, left second, right first, right second
    Biquad highPass[4];  // same order
    float fade = 0.0f;
    float lowLeft = 0.0f;
    float lowRight = 0.0f;
    float highLeft = 0.0f;
    float highRight = 0.0f;
    float inLeft = 0.0f;
    float inRight = 0.0f;
    float inEnvelope = 0.0f;
    float outEnvelope = 0.0f;
    float gain = 1.0f;
    float envelopeDecay = 0.99999f;
    float gainSmoothing = 0.0005f;
    // ---- process frame and scheduler ----
    // Audio thread (defined below): split takes the unit's input and
    // leaves it the part the unit works on; merge puts the kept lows back,
    // fading the lane by fadeStep per sample as active comes and goes.
    inline void split(float& left, float& right) noexcept;
    inline void merge(float& left, float& right, bool active, float fadeStep) noexcept;
    // The crossovers run ahead over the dry input, which is what the lane
    // sees while every unit before it is at rest (the high-pass over the
    // part of it above the crossover, which is what a unit at rest gives
    // back); split and merge take those results while the prediction holds.
    AheadCascade<false> lowAhead;
    AheadCascade<false> highAhead;
    int32_t lowPause = 0;  // stretches to skip after a mispredicted one
    int32_t highPause = 0;
    // Audio thread (engine/bass_keep.cpp), at the start of each stretch of
    // n (at most 64) samples: this lane, or count lanes at once (pairs of
    // them share one pass).
    void runAhead(const float* dryLeft, const float* dryRight, int32_t n) noexcept;
    static void runAhead(BassKeepLane* const* lanes, int32_t count, const float* dryLeft, const float* dryRight,
                         int32_t n) noexcept;
    void fillAhead(const float* dryLeft, const float* dryRight, int32_t n) noexcept;
    // Audio thread, before the lane's states or designs change inside a
    // block: the sections as sample-by-sample processing leaves them.
    void settleAhead() noexcept;

    // Audio thread (the coefficient update, engine/bass_keep.cpp): every
    // section designed for crossover Hz at rate, two in series a
    // fourth-order Linkwitz-Riley low or high half, and the guard's
    // followers for rate. The states are kept.
    void design(float crossover, double rate) noexcept;
    // Audio thread (the coefficient update): a lane coming into use starts
    // from rest, its high-pass faded out and no gain reduction.
    void restart() noexcept;
};

namespace bass_keep {

// The merged output may peak at most this much above the input's envelope.
constexpr float kGuardHeadroom = 1.096f;
constexpr float kGuardFloor = 0.000001f;

// Both channels through their two cascaded sections (sections 0 and 1 the
// left, 2 and 3 the right), handed over in single precision: per channel
// what first.process then second.process would give, side by side.
inline void cascadePair(Biquad (&sections)[4], float& left, float& right) noexcept {
    const DoublePair x = toDoubles(FloatPair{left, right});
    const DoublePair first = processPair(sections[0], sections[2], x);
    const DoublePair second = processPair(sections[1], sections[3], toDoubles(toFloats(first)));
    const FloatPair out = toFloats(second);
    left = out[0];
    right = out[1];
}

// The magnitude a peak follower takes from a sample: a non-finite one counts
// as silence, so one bad sample cannot pin the follower (and with it the
// guard gain) for good.
inline float peakOf(float x) noexcept { return std::isfinite(x) ? std::fabs(x) : 0.0f; }

inline float follow(float held, float decay, float a, float b) noexcept {
    return std::max(std::max(peakOf(a), peakOf(b)), held * decay);
}

}  // namespace bass_keep

// Audio thread, before the unit: the unit is left the part above the
// crossover.
inline void BassKeepLane::split(float& left, float& right) noexcept {
    inLeft = left;
    inRight = right;
    if (!lowAhead.take(lowPass, inLeft, inRight, lowLeft, lowRight)) {
        lowLeft = inLeft;
        lowRight = inRight;
        bass_keep::cascadePair(lowPass, lowLeft, lowRight);
    }
    highLeft = inLeft - lowLeft;
    highRight = inRight - lowRight;
    left = highLeft;
    right = highRight;
    inEnvelope = bass_keep::follow(inEnvelope, envelopeDecay, inLeft, inRight);
}

// Audio thread, after the unit: left and right are the unit's output.
inline void BassKeepLane::merge(float& left, float& right, bool active, float fadeStep) noexcept {
    fade = active ? std::min(fade + fadeStep, 1.0f) : std::max(fade - fadeStep, 0.0f);

    // The high-pass runs on every sample, so it is settled whenever it is
    // faded in.
    float hl, hr;
    if (!highAhead.take(highPass, left, right, hl, hr)) {
        hl = left;
        hr = right;
        bass_keep::cascadePair(highPass, hl, hr);
    }
    float yl = left + (hl - left) * fade;
    float yr = right + (hr - right) * fade;

    if (right == highRight && left == highLeft && fade == 0.0f && gain >= 1.0f) {
        left = inLeft;
        right = inRight;
        outEnvelope = outEnvelope * envelopeDecay;
        return;
    }

    yl += lowLeft;
    yr += lowRight;
    outEnvelope = bass_keep::follow(outEnvelope, envelopeDecay, yl, yr);

    const float target =
        outEnvelope <= bass_keep::kGuardFloor
            ? 1.0f
            : std::min(std::max(inEnvelope, bass_keep::kGuardFloor) * bass_keep::kGuardHeadroom / outEnvelope, 1.0f);
    if (active) {
        // Down at once, back up over about 50 ms.
        gain = target < gain ? target : gain + (target - gain) * gainSmoothing;
    } else {
        gain = std::min(gain + fadeStep, 1.0f);
    }
    left = gain * yl;
    right = gain * yr;
}

}  // namespace zq
