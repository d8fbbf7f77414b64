// Effect rows: the recording rings of Stutter, Reverse and Cut-Up and the
// voices that play them back (repeats with their Stut Feel shapes, reverse
// segments, Cut-Up slices), with the hand-over crossfades of up to two
// fading voices behind the current one.
//
// Positions are sample-clock positions in double precision; samples are
// single precision. Everything here is per sample on the audio thread and
// allocation-free; the repeat schedule is evaluated only at repeat
// boundaries.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "effect/zqskarven.h"
#include "engine/ring.h"
#include "framework/numeric.h"

namespace {

using zq::EffectUnit;
using zq::VoiceKind;

constexpr double kPi = 3.14159265358979;
constexpr double kLn07 = -0.35667494393873245;
constexpr double kNoBoundary = 1e18;
// A reverse segment blends back into the dry input over its last samples.
constexpr double kReverseTail = 64.0;

// Stut Feel options.
enum Feel : int32_t {
    Straight = 0,
    Swing = 1,
    Drop2nd = 2,
    FadeOut = 3,
    Slower = 4,
    Faster = 5,
    StepUp = 6,
    FadeTail = 7,
    StepDown = 8,
    Bounce = 9,
    Scatter = 10,
    Zip = 11,
    WindDown = 12,
    Dive = 13,
    Climb = 14,
    Ping = 15,
    Random = 16,
};


// The shader-style hash the repeat code draws its per-repeat decisions
// from: deterministic for a given trigger draw.
inline double hash(double x) noexcept { return zol::fract(std::sin(x) * 43758.5453); }

inline double smoothstep(double w) noexcept { return w * w * (3.0 - 2.0 * w); }

// Linear interpolation between slots floor(p) and floor(p) + 1 of the ring.
inline void readAt(const zq::EffectRow& row, double p, float& left, float& right) noexcept {
    const int64_t i = zol::floorToInt<int64_t>(p);
    const float f = static_cast<float>(p - static_cast<double>(i));
    const size_t a = zq::ringIndex(i, row.mask);
    const size_t b = zq::ringIndex(i + 1, row.mask);
    const float l0 = row.horizon.read(row.bufferLeft, a);
    const float l1 = row.horizon.read(row.bufferLeft, b);
    const float r0 = row.horizon.read(row.bufferRight, a);
    const float r1 = row.horizon.read(row.bufferRight, b);
    left = l0 + (l1 - l0) * f;
    right = r0 + (r1 - r0) * f;
}

// A fading slice head that would step before the oldest material still in
// the ring turns back there.
inline void stepHead(double& position, double& step, double source, double validFrom) noexcept {
    position += step;
    if (position + source < validFrom) {
        position = 2.0 * (validFrom - source) - position;
        step = -step;
    }
}

}  // namespace

// Audio thread, per sample in the chain: records the unit's input into its
// row, then replaces the sample by the row's output (the current voice,
// crossfaded with the voices still fading out).
void ZQSKARVEN::processEffectRow(int32_t unit, float& left, float& right) {
    if (unit < 0 || unit >= zq::kNumUnits) return;
    zq::EffectRow& row = effectRows[unit];
    if (row.mask <= 0) return;  // a row without a ring plays nothing of its own

    // 1. Recording. A repeat that has run for nearly a ring length stops the
    // recording, so what it repeats stays intact.
    const double guard = static_cast<double>(row.mask + 1) - static_cast<double>(zq::kRecordGuard);
    auto rowRule = [&] {
        return !(row.voice.kind == VoiceKind::Repeat && static_cast<double>(sampleClock - row.voice.startSample) >= guard);
    };
    bool record;
    if (unit == EffectUnit::CutUp) {
        if (unitTriggers[EffectUnit::CutUp].on != 0 && cutUp.windowStart >= 0) {
            // A held window is kept until the ring is about to overwrite it.
            record = static_cast<double>(sampleClock - cutUp.windowStart) < guard;
        } else {
            record = rowRule();
        }
        if (!record) {
            cutUp.recordStart = zq::CutUpState::kRecordingPaused;
        } else if (cutUp.recordStart == zq::CutUpState::kRecordingPaused) {
            cutUp.recordStart = sampleClock;
        }
    } else {
        record = rowRule();
    }
    if (record) row.horizon.write(zq::ringIndex(sampleClock, row.mask), row.bufferLeft, left, row.bufferRight, right);

    // At rest (an Off voice, nothing fading behind it) the row hands its
    // input on unchanged: the voice would copy it and no fade would mix in.
    if (row.voice.kind == VoiceKind::Off && !(row.previousFade > 0.0f)) {
        row.olderFade = 0.0f;
        return;
    }

    row.playVoices(left, right, voiceClock());
}

namespace zq {

// Audio thread (processEffectRow): the row's voices replace the sample.
// Out of line, so a row at rest, most rows most of the time, returns
// without the setup the voices need.
[[gnu::noinline]] void EffectRow::playVoices(float& left, float& right, const VoiceClock& clock) noexcept {
    // 2.-3. The current voice, and the fading ones over it.
    const float inLeft = left;
    const float inRight = right;
    float outLeft, outRight;
    readVoice(voice, inLeft, inRight, outLeft, outRight, clock);
    if (previousFade > 0.0f) {
        float fadeLeft, fadeRight;
        readVoice(previousVoice, inLeft, inRight, fadeLeft, fadeRight, clock);
        if (olderFade > 0.0f) {
            float olderLeft, olderRight;
            readVoice(olderVoice, inLeft, inRight, olderLeft, olderRight, clock);
            fadeLeft += (olderLeft - fadeLeft) * olderFade;
            fadeRight += (olderRight - fadeRight) * olderFade;
            olderFade = std::max(olderFade - olderFadeStep, 0.0f);
        }
        outLeft += (fadeLeft - outLeft) * previousFade;
        outRight += (fadeRight - outRight) * previousFade;
        previousFade = std::max(previousFade - previousFadeStep, 0.0f);
    } else {
        olderFade = 0.0f;
    }

    // 4.
    left = outLeft;
    right = outRight;
}

// Audio thread (ZQSKARVEN::processEffectRow): one output pair of voice v of
// this row; advances the voice's own state (repeat boundaries, slice heads).
void EffectRow::readVoice(Voice& v, float inLeft, float inRight, float& outLeft, float& outRight,
                          const VoiceClock& clock) const noexcept {
    const double t = static_cast<double>(clock.sample - v.startSample);
    switch (v.kind) {
        case VoiceKind::Reverse: {
            if (!(t < v.span)) break;
            float l, r;
            readAt(*this, static_cast<double>(v.reverseFrom) - 1.0 - t, l, r);
            l *= v.reverseGain;
            r *= v.reverseGain;
            const double left = v.span - t;
            if (left < kReverseTail) {
                const float w = static_cast<float>(left / kReverseTail);
                l = inLeft + (l - inLeft) * w;
                r = inRight + (r - inRight) * w;
            }
            outLeft = l;
            outRight = r;
            return;
        }
        case VoiceKind::Repeat: readRepeat(v, t, inLeft, inRight, outLeft, outRight); return;
        case VoiceKind::Slice: readSlice(v, outLeft, outRight, clock); return;
        case VoiceKind::Off:
        case VoiceKind::Stretch:
        default: break;
    }
    outLeft = inLeft;
    outRight = inRight;
}

// Audio thread (readVoice): a repeat voice at t samples after its start.
void EffectRow::readRepeat(Voice& v, double t, float inLeft, float inRight, float& outLeft,
                           float& outRight) const noexcept {
    RepeatSchedule& s = v.schedule;
    const double cycle = std::max(s.cycleLength, 64.0);
    // Where x lies in the feel cycle, 0..1: restarting each cycle, or
    // holding the end.
    auto cycleFraction = [&](double x) {
        return s.wrapCycle != 0 ? std::fmod(x, cycle) / cycle : std::min(x / cycle, 1.0);
    };

    float amplitude;
    double position;
    if (s.feel == WindDown) {
        // A tape stop over one cycle: the read slows linearly to a halt and
        // fades over the last 15 %.
        const double u = std::min(t / cycle, 1.0);
        const double g = u < 0.85 ? 1.0 : 0.5 + 0.5 * std::cos((u - 0.85) * kPi / 0.15);
        amplitude = u < 1.0 ? static_cast<float>(g) * s.level : 0.0f;
        s.envelope = 1.0f;
        position = static_cast<double>(s.repeatStart) + cycle * (u - u * u / 2.0);
    } else {
        double j = t - s.repeatOffset;
        while (j >= s.repeatLength) {
            s.repeatOffset += s.repeatLength;
            s.count += 1;
            // No repeat is longer than the time the voice has run.
            s.repeatLength = std::max(std::min(s.repeatOffset, s.repeatLengthAt(s.repeatOffset)), 64.0);
            const double shape = s.repeatOffset + static_cast<double>(s.repeatStart - s.cycleAnchor);
            if (s.feel == Drop2nd) {
                s.level = s.nextLevel = (s.count & 1) != 0 ? 0.0f : 1.0f;
            } else {
                if (s.feel == FadeOut || s.feel == FadeTail) {
                    const double k = (s.feel == FadeTail || s.fadeToSilence != 0) ? 1.0 : 0.9;
                    s.level = static_cast<float>(std::pow(1.0 - k * cycleFraction(shape), 1.5));
                    s.nextLevel = static_cast<float>(std::pow(1.0 - k * cycleFraction(shape + s.repeatLength), 1.5));
                } else {
                    s.level = s.nextLevel = 1.0f;
                }
                if (s.feel == Dive) {
                    v.speed = std::pow(2.0, -cycleFraction(shape));
                } else if (s.feel == Climb) {
                    // Faster over the same stretch of material: the repeat
                    // shortens by the speed.
                    v.speed = std::pow(2.0, cycleFraction(shape));
                    s.repeatLength = std::max(std::round(s.repeatLength / v.speed), 64.0);
                } else if (s.feel == Ping) {
                    const bool even = (s.count & 1) == 0;
                    v.pingLeft = even ? 1.0f : 0.3f;
                    v.pingRight = even ? 0.3f : 1.0f;
                }
            }
            if (s.chance < 0.999f) {
                const double x = static_cast<double>(s.repeatStart % 100000) * 0.001 +
                                 static_cast<double>(s.count + 1) * 12.9898 + static_cast<double>(s.randomDraw) * 78.233;
                const float h = static_cast<float>(hash(x));
                s.blocked = s.chance <= h ? 1 : 0;
            } else {
                s.blocked = 0;
            }
            j = t - s.repeatOffset;
        }

        // Edges: a short fade at the end of every repeat and at the start of
        // every one after the first.
        const float m = static_cast<float>(s.repeatLength);
        const float jf = static_cast<float>(j);
        const float speed = static_cast<float>(v.speed);
        const float edge = std::min(0.25f * m, 64.0f * std::max(speed, 1.0f));
        float e = std::min((m - jf) / edge, 1.0f);
        if (s.count > 0) e = std::min(e, jf / edge);
        s.envelope = std::max(e, 0.0f);
        if (s.trimFraction < 0.999f) {
            // Only the first part of each repeat sounds; it closes over 32
            // samples.
            const float trim = std::max(m * s.trimFraction, 48.0f);
            e = std::min(e, std::clamp((trim - jf) / 32.0f, 0.0f, 1.0f));
        }
        float level = s.level;
        if (s.nextLevel < s.level) level = s.level + (s.nextLevel - s.level) * jf / std::max(m, 1.0f);
        amplitude = std::max(e, 0.0f) * level;
        position = static_cast<double>(s.repeatStart) + j * v.speed;
    }

    if (s.blocked != 0 && s.count > 0) {
        // A repeat that lost its chance lets the live signal through,
        // shaped by the repeat's edges.
        outLeft = inLeft * s.envelope;
        outRight = inRight * s.envelope;
        return;
    }
    float l, r;
    readAt(*this, position, l, r);
    outLeft = amplitude * l * v.pingLeft;
    outRight = amplitude * r * v.pingRight;
}

// Audio thread (readVoice): a Cut-Up slice loop, following the musical
// clock, with a smoothstep crossfade over each jump of the read position.
void EffectRow::readSlice(Voice& v, float& outLeft, float& outRight, const VoiceClock& clock) const noexcept {
    const double source = static_cast<double>(v.sliceSource);
    const double loop = std::max(std::min(v.sliceLength, v.span), 16.0);
    double g = std::fmod((clock.beat - v.sliceStartBeat) * static_cast<double>(clock.samplesPerBeat) + 0.01, loop);
    if (g < 0.0) g += loop;
    double e = std::fmod(v.sliceOffset + (v.sliceReversed != 0 ? loop - 1.0 - g : g), v.sliceLength);
    if (e < 0.0) e += v.sliceLength;

    if (v.slicePosition >= 0.0) {
        const double d = v.sliceReversed != 0 ? -1.0 : 1.0;
        if (std::fabs(e - (v.slicePosition + d)) > 2.0) {
            // The old head carries on where it was going, or turns back
            // before material the ring no longer holds.
            double q = v.slicePosition + d;
            double dir = d;
            if (q + source < v.validFrom) {
                q = v.slicePosition - d;
                dir = -d;
            }
            if (v.fadeCountdown <= 0.0) {
                v.fadeFromPosition = q;
                v.fadeFromStep = dir;
                v.secondPosition = -1.0;
            } else {
                // A jump inside a running crossfade keeps two old heads.
                if (v.secondPosition >= 0.0 && v.secondWeight >= 0.5) {
                    v.fadeFromPosition = v.secondPosition;
                    v.fadeFromStep = v.secondStep;
                }
                v.secondPosition = q;
                v.secondStep = dir;
                v.secondWeight = smoothstep(std::clamp(1.0 - v.fadeCountdown / v.fadeLength, 0.0, 1.0));
            }
            v.fadeCountdown = v.fadeLength;
        }
    }

    v.slicePosition = e;
    float newLeft, newRight;
    readAt(*this, source + e, newLeft, newRight);
    if (!(v.fadeCountdown > 0.0)) {
        outLeft = newLeft;
        outRight = newRight;
        return;
    }

    float oldLeft, oldRight;
    readAt(*this, source + v.fadeFromPosition, oldLeft, oldRight);
    if (v.secondPosition >= 0.0) {
        float secondLeft, secondRight;
        readAt(*this, source + v.secondPosition, secondLeft, secondRight);
        const float w2 = static_cast<float>(v.secondWeight);
        oldLeft += (secondLeft - oldLeft) * w2;
        oldRight += (secondRight - oldRight) * w2;
        stepHead(v.secondPosition, v.secondStep, source, v.validFrom);
    }
    const float s = static_cast<float>(smoothstep(std::clamp(1.0 - v.fadeCountdown / v.fadeLength, 0.0, 1.0)));
    stepHead(v.fadeFromPosition, v.fadeFromStep, source, v.validFrom);
    v.fadeCountdown -= 1.0;
    if (v.fadeCountdown <= 0.0) v.secondPosition = -1.0;
    outLeft = oldLeft + (newLeft - oldLeft) * s;
    outRight = oldRight + (newRight - oldRight) * s;
}

// Audio thread (voice arming and repeat boundaries): the length in samples
// of a repeat that begins offset samples after the voice's start, by the
// Stut Feel shape, fitted to the shape's next boundary and limited.
double RepeatSchedule::repeatLengthAt(double offset) const noexcept {
    const double f = baseLength;
    const double c = std::max(cycleLength, 64.0);
    const double b = beatLength;
    const double x = offset + static_cast<double>(repeatStart - cycleAnchor);

    // Shape time: the ramps and steps restart every cycle when wrapping.
    double d = 0.0;
    double e = x;
    if (wrapCycle != 0 && (feel == Slower || feel == Faster || feel == StepUp || feel == StepDown)) {
        d = c * std::floor(x / c);
        e = x - d;
    }
    double a = targetLength;
    if (a <= 0.0) a = std::max(f, std::min(c / 4.0, 4.0 * f));

    double length = f;
    double boundary = kNoBoundary;
    const bool inCycle = e < c - 1.0;
    switch (feel) {
        case Slower:
            if (inCycle) {
                length = f * std::pow(a / f, e / c);
                boundary = c;
            } else {
                length = a;
            }
            break;
        case Faster:
            if (inCycle) {
                length = a * std::pow(f / a, e / c);
                boundary = c;
            } else {
                length = f;
            }
            break;
        case Zip: {
            const double m = std::max(b / 32.0, 64.0);
            if (inCycle) {
                length = std::max(m, f * std::pow(m / std::max(m, f), e / c));
                boundary = c;
            } else {
                length = m;
            }
            break;
        }
        case StepUp:
        case StepDown: {
            if (2.0 * f > c / 2.0 + 1.0) break;  // too long to step within the cycle
            const int32_t n = 4.0 * f <= c / 2.0 + 1.0 ? 2 : 1;
            const double big = f * static_cast<double>(1 << n);
            if (e < c / 2.0 - 1.0) {
                length = feel == StepUp ? big : f;
                boundary = c / 2.0;
            } else if (n == 2 && e < 3.0 * c / 4.0 - 1.0) {
                length = 2.0 * f;
                boundary = 3.0 * c / 4.0;
            } else if (feel == StepUp) {
                length = f;
                if (inCycle) boundary = c;
            } else {
                length = big;
            }
            break;
        }
        case Bounce: {
            // A bouncing ball within each beat: repeats shrink by 0.7.
            const double u = std::fmod(e, b);
            const double k = std::floor(std::log(std::max(1.0 - u / b, 0.000001)) / kLn07);
            length = std::max(f / 4.0, 0.3 * b * std::pow(0.7, k));
            boundary = b * (std::floor(e / b) + 1.0);
            break;
        }
        case Scatter: {
            const double r = hash(std::floor(e / 32.0) * 12.9898 + static_cast<double>(randomDraw) * 78.233);
            const int32_t k = std::min(zol::truncToInt<int32_t>(3.0 * r), 2);
            length = k == 0 ? f : k == 1 ? 2.0 * f : std::max(f / 2.0, 64.0);
            break;
        }
        case Random: {
            const double n = std::floor(e / b) + 1.0;
            const double r = hash(n * 12.9898 + static_cast<double>(randomDraw) * 78.233);
            const int32_t k = std::min(zol::truncToInt<int32_t>(3.0 * r), 2);
            length = k == 0 ? f : k == 1 ? 2.0 * f : std::max(b / 16.0, f / 2.0);
            boundary = b * n;
            break;
        }
        default: break;
    }
    if (boundary < 1e17) boundary += d;  // measured from the cycle start
    if (feel == Swing) length *= (count & 1) == 0 ? 4.0 / 3.0 : 2.0 / 3.0;

    // What is left to the boundary splits into a whole number of equal repeats.
    const double rest = boundary - x;
    if (rest >= 64.0 && rest < 2.5 * length) length = rest / std::max(std::ceil(rest / length - 0.05), 1.0);

    return std::round(std::max(std::min(maxLength, length), 64.0));
}

}  // namespace zq
