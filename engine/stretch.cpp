// The Stretch unit: slowed-down playback from its own capture.
//
// Whether it sounds or not, the unit records its input split into a low and
// a high band and watches it for hits. While its voice sounds it plays that
// capture back from the trigger (or from a hit shortly before it) at
// 1/factor of the original speed. The playback is built from overlapping
// grains: each grain plays its material at normal speed, only the grain
// starts creep forward at 1/factor, so the pitch stays. Lo-fi, smear and a
// level guard follow; restarts and voice changes crossfade with the input.
//
// Everything here runs on the audio thread inside process: fixed work per
// sample, no allocation. The analysis of the hits is summed while they are
// recorded, so a plan does not read the capture back.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "effect/zqskarven.h"
#include "framework/numeric.h"

namespace {

using zq::EffectUnit;
using zq::VoiceKind;

// Stretch Start options.
constexpr int32_t kStartStep = 0;
constexpr int32_t kStartLastHitOffset = 2;  // the last of the "any hit" starts
constexpr int32_t kStartLastKickOffset = 4;  // the last of the kick starts
constexpr int32_t kStartCount = 7;
// Beats the read head runs at speed 1 after the start, per option.
constexpr double kStartOffsetBeats[kStartCount] = {0.0, 0.0, 0.125, 0.0, 0.125, 0.0, 0.125};

constexpr double kMinimumGrain = 32.0;     // samples
constexpr double kUnitSpeedFactor = 1.0001;  // below this the capture passes straight through
constexpr int64_t kWarmUp = 64;            // samples that settle the mid filter before an onset
constexpr double kSmoothingSnap = 0.0001;  // a smoothed value this close to its target takes it

// Lo-fi.
constexpr double kLofiOff = 44099.5;  // Hz: at or above this the lo-fi path is not run
constexpr double kLofiFullRate = 44100.0;
constexpr double kLofiFadeHz = 500.0;  // the rate reduction fades in over its first 500 Hz
constexpr double kLofiFirstTwoQ = 1.0824;  // the two sections of a fourth-order Butterworth
constexpr double kLofiSecondTwoQ = 2.6132;

// Smear.
constexpr double kSmearMaxMs = 30.0;
constexpr double kSmearRightLagMs = 0.3;

// Level guard.
constexpr float kGuardHeadroom = 1.096f;
constexpr float kGuardFloor = 0.000001f;

// Onset detection.
constexpr float kSlowFollow = 0.0005f;
constexpr float kFastAttack = 0.5f;
constexpr float kFastRelease = 0.002f;
constexpr float kOnsetRatio = 2.2f;
constexpr float kOnsetFloor = 0.01f;

constexpr float kRestartStep = 1.0f / 64.0f;

// A double handed on in single precision. A value beyond float's range (or
// not a number) becomes 0: a sample near the float limit may overshoot in
// a filter, and nothing infinite may enter a ring or a state, where it
// would turn into NaN at the next difference and stay.
inline float narrow(double v) noexcept {
    return std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max()) ? static_cast<float>(v) : 0.0f;
}

// narrow on both elements of a pair.
inline zq::FloatPair narrowPair(zq::DoublePair v) noexcept {
    const zq::FloatPair f = zq::toFloats(v);
    const double limit = static_cast<double>(std::numeric_limits<float>::max());
    return zq::FloatPair{std::fabs(v[0]) <= limit ? f[0] : 0.0f, std::fabs(v[1]) <= limit ? f[1] : 0.0f};
}

inline float finiteOr0(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }

// Two cascaded sections, handed over in single precision.
inline float cascade(zq::Biquad& first, zq::Biquad& second, double x) noexcept {
    const float mid = narrow(first.process(x));
    return narrow(second.process(static_cast<double>(mid)));
}

// Both channels through their two cascaded sections (0 and 1 the left, 2
// and 3 the right): per channel what cascade gives, side by side.
inline void cascadePair(zq::Biquad (&sections)[4], float inLeft, float inRight, float& outLeft,
                        float& outRight) noexcept {
    const zq::DoublePair first =
        zq::processPair(sections[0], sections[2], zq::toDoubles(zq::FloatPair{inLeft, inRight}));
    const zq::DoublePair second = zq::processPair(sections[1], sections[3], zq::toDoubles(narrowPair(first)));
    const zq::FloatPair out = narrowPair(second);
    outLeft = out[0];
    outRight = out[1];
}

// a + (b - a) w for w in 0..1. Where the difference overflows in single
// precision (finite values near the float limit), the same in double,
// which lies between a and b and so fits.
inline float blend(float a, float b, float w) noexcept {
    const float r = a + (b - a) * w;
    if (std::isfinite(r)) return r;
    return narrow(static_cast<double>(a) + (static_cast<double>(b) - static_cast<double>(a)) * static_cast<double>(w));
}

// A smoothed value one step toward its target.
inline void smoothToward(double& y, double target, double step) noexcept {
    y += (target - y) * step;
    if (std::fabs(target - y) < kSmoothingSnap) y = target;
}

inline void copyCoefficients(zq::Biquad& to, const zq::Biquad& from) noexcept {
    to.b0 = from.b0;
    to.b1 = from.b1;
    to.b2 = from.b2;
    to.a1 = from.a1;
    to.a2 = from.a2;
}

// One band ring read at a fractional clock position (linear
// interpolation). Positions below 0 are fine: floor, then mask.
inline float readBand(const zq::StretchCapture& sc, const std::vector<float>& line, int64_t mask, double position) noexcept {
    const int64_t i = zol::floorToInt<int64_t>(position);
    const float f = static_cast<float>(position - static_cast<double>(i));
    const float a = sc.bandHorizon.read(line, zq::ringIndex(i, mask));
    const float b = sc.bandHorizon.read(line, zq::ringIndex(i + 1, mask));
    return blend(a, b, f);
}

// Low plus high band of one channel at a fractional position.
inline float readCapture(const zq::StretchCapture& sc, bool right, double position) noexcept {
    const float low = readBand(sc, right ? sc.lowRight : sc.lowLeft, sc.lowMask, position);
    const float high = readBand(sc, right ? sc.highRight : sc.highLeft, sc.highMask, position);
    return finiteOr0(low + high);
}

// A smear line read d samples behind index i (linear interpolation); the
// line's length is no power of two, so positions wrap both ways.
inline float readSmear(const std::vector<float>& line, int64_t i, double d) noexcept {
    const int64_t n = static_cast<int64_t>(line.size());
    const double position = static_cast<double>(i) - d;
    const int64_t k = zol::floorToInt<int64_t>(position);
    const float f = static_cast<float>(position - static_cast<double>(k));
    const float a = line[zq::wrapIndex(k, n)];
    const float b = line[zq::wrapIndex(k + 1, n)];
    return blend(a, b, f);
}


}  // namespace

namespace zq {

// ---- onset windows ----

namespace {

void startWindow(OnsetWindow& w, const Biquad& design, int64_t position) noexcept {
    w.position = position;
    w.next = position - kWarmUp;
    w.midLowPass[0] = design;
    w.midLowPass[1] = design;
    for (Biquad& s : w.midLowPass) {
        s.z1 = 0.0;
        s.z2 = 0.0;
    }
    w.high = w.low = w.mid = 0.0;
    w.longHigh = w.longLow = 0.0;
}

}  // namespace

// Audio thread: takes clock positions next .. min(window end, now) from the
// capture. h and l are the two channels of a band summed (in double, so
// the sum of two samples near the float limit stays finite).
void StretchCapture::catchUp(OnsetWindow& w, int64_t now) noexcept {
    if (w.next == std::numeric_limits<int64_t>::max()) return;
    const int64_t end = std::min(w.position + longWindow - 1, now);
    for (; w.next <= end; ++w.next) {
        const size_t i = ringIndex(w.next, lowMask);
        // The four rings share one horizon and slot: one look at its stamp
        // serves the four reads (a stale slot reads 0 in each).
        const bool fresh = bandHorizon.fresh(i);
        const double h = static_cast<double>(fresh ? highLeft[i] : 0.0f) + static_cast<double>(fresh ? highRight[i] : 0.0f);
        const double l = static_cast<double>(fresh ? lowLeft[i] : 0.0f) + static_cast<double>(fresh ? lowRight[i] : 0.0f);
        const int64_t k = w.next - w.position;
        if (k < shortWindow) {
            const double m = cascade(w.midLowPass[0], w.midLowPass[1], h);
            if (k >= 0) {
                w.high += h * h;
                w.low += l * l;
                w.mid += m * m;
            }
        }
        if (k >= 0) {
            w.longHigh += h * h;
            w.longLow += l * l;
        }
    }
}

// Audio thread.
void StretchCapture::recordOnset(int64_t position, int64_t now) noexcept {
    const uint32_t slot = onsetCount & 63u;
    onsets[slot] = position;
    startWindow(onsetWindows[slot], midDesign, position);
    catchUp(onsetWindows[slot], now);
    ++onsetCount;
}

// Audio thread, once per sample after the capture is written. Onsets are
// recorded in time order and their windows are equally long, so the open
// ones are the newest: the walk stops at the first complete one.
void StretchCapture::advanceOnsetWindows(int64_t now) noexcept {
    for (uint32_t j = 0; j < 64u; ++j) {
        const uint32_t slot = (onsetCount - 1u - j) & 63u;
        OnsetWindow& w = onsetWindows[slot];
        if (onsets[slot] == 0 || w.position != onsets[slot]) break;
        if (w.next > w.position + longWindow - 1) break;
        catchUp(w, now);
    }
}

// A mispredicted stretch pauses the running ahead for this many stretches.
constexpr int32_t kAheadPauseAfterMiss = 16;

// Audio thread, at the start of each stretch of samples.
void StretchCapture::runAhead(const float* dryLeft, const float* dryRight, int32_t n) noexcept {
    lowAhead.settle(splitLowPass);
    highAhead.settle(splitHighPass);
    const bool missed = lowAhead.takeMissed() | highAhead.takeMissed();
    if (missed) aheadPause = kAheadPauseAfterMiss;
    if (aheadPause > 0) {
        --aheadPause;
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        lowAhead.in[0][i] = dryLeft[i];
        lowAhead.in[1][i] = dryRight[i];
    }
    AheadCascade<true>::runSideBySide(lowAhead, splitLowPass, highAhead, splitHighPass, n);
}

// Audio thread (the onset search). A slot whose window was never started
// (an onset written in directly) is summed here from the capture, which is
// what the whole analysis would cost without the running sums.
StretchCapture::OnsetMeasure StretchCapture::measureOnset(OnsetWindow& w, int64_t now) noexcept {
    catchUp(w, now);
    OnsetMeasure m{w.high, w.low, w.mid, w.longHigh, w.longLow};
    // The slots after now hold audio one capture length old: they count as
    // silence, so the mid filter rings out on zeros (on copies: a later
    // plan sees the real samples). Once its states are 0 every further
    // output is exactly 0.
    const int64_t shortEnd = w.position + shortWindow - 1;
    if (w.next <= shortEnd) {
        Biquad first = w.midLowPass[0];
        Biquad second = w.midLowPass[1];
        for (int64_t q = w.next; q <= shortEnd; ++q) {
            if (first.z1 == 0.0 && first.z2 == 0.0 && second.z1 == 0.0 && second.z2 == 0.0) break;
            const double y = cascade(first, second, 0.0);
            if (q >= w.position) m.mid += y * y;
        }
    }
    return m;
}

// ---- the onset search ----

// Audio thread (the grain plan). Candidates are the recorded onsets of the
// two beats up to the anchor; the kick and snare starts classify them by
// their band shares over a short window (and a long one for kicks with a
// bright attack).
double StretchUnit::searchStart(int64_t anchor, int32_t start, float samplesPerBeat, int64_t now) noexcept {
    StretchCapture& sc = stretchCapture;
    const double earliest = static_cast<double>(anchor) - 2.0 * static_cast<double>(samplesPerBeat);
    const bool classify = start > kStartLastHitOffset;
    const bool wantKick = start <= kStartLastKickOffset;

    struct Candidate {
        int64_t position;
        double level;
        bool kick;
        double midShare;
    };
    Candidate candidates[64];
    int32_t count = 0;
    double loudest = -std::numeric_limits<double>::infinity();
    for (int32_t k = 0; k < 64; ++k) {
        const int64_t p = sc.onsets[k];
        if (p == 0 || static_cast<double>(p) < earliest || p > anchor) continue;
        Candidate& c = candidates[count++];
        c.position = p;
        c.level = 0.0;
        c.kick = false;
        c.midShare = 0.0;
        if (!classify) continue;
        OnsetWindow& w = sc.onsetWindows[k];
        if (w.position != p || w.next == std::numeric_limits<int64_t>::max()) startWindow(w, sc.midDesign, p);
        const StretchCapture::OnsetMeasure m = sc.measureOnset(w, now);
        const double total = m.high + m.low;
        const double denominator = std::max(total, 1e-12);
        c.level = 10.0 * std::log10(total + 1e-12);
        c.midShare = m.mid / denominator;
        const bool longKick = m.longLow / std::max(m.longLow + m.longHigh, 1e-12) > 0.8;
        c.kick = m.low / denominator > 0.45 || longKick;
        loudest = std::max(loudest, c.level);
    }

    bool found = false;
    int64_t best = anchor;
    for (int32_t k = 0; k < count; ++k) {
        const Candidate& c = candidates[k];
        bool accepted = true;
        if (classify) {
            accepted = wantKick ? c.kick : (!c.kick && c.level > loudest - 8.0 && c.midShare > 0.25);
        }
        if (accepted && (!found || c.position > best)) {
            best = c.position;
            found = true;
        }
    }
    return found ? static_cast<double>(best) : static_cast<double>(anchor);
}

// ---- the scheduler's view ----

// Audio thread (the trigger scheduler).
void StretchUnit::startRun(int64_t position) noexcept {
    StretchCapture& sc = stretchCapture;
    sc.anchor = position;
    sc.startPosition = static_cast<double>(position);
    sc.startOffset = 0.0;
    sc.plannedAnchor = -1;
    sc.outEnvelope = 0.0f;
    sc.gain = 1.0f;
}

// Audio thread (the trigger scheduler).
double StretchUnit::readLag(int64_t now) const noexcept {
    const StretchCapture& sc = stretchCapture;
    double lag = static_cast<double>(now - sc.anchor) * (1.0 - 1.0 / stretchSettings.factor) +
                 (static_cast<double>(sc.anchor) - sc.startPosition);
    if (sc.plannedAnchor == sc.anchor) lag = std::max(lag, static_cast<double>(now) - sc.readHead);
    return lag;
}

// ---- the unit ----

// Audio thread, per sample in the chain (inside the Stretch lane when its
// bass keep is on). While the voice does not sound the pair is left exactly
// as it came: the lane's bypass relies on that.
void StretchUnit::process(float& left, float& right, EffectRow& row, int64_t sampleClock,
                          float samplesPerBeat) noexcept {
    StretchCapture& sc = stretchCapture;
    if (sc.lowLeft.empty() || sc.smearLeft.empty()) return;  // not prepared
    const int64_t t = sampleClock;
    // What the capture and the followers take in: a non-finite sample from
    // an earlier unit counts as silence.
    const float xl = finiteOr0(left);
    const float xr = finiteOr0(right);

    // 1. Band capture (the two masks are equal: one horizon guards all four rings).
    float lowL, lowR, highL, highR;
    if (!sc.lowAhead.take(sc.splitLowPass, xl, xr, lowL, lowR)) cascadePair(sc.splitLowPass, xl, xr, lowL, lowR);
    if (!sc.highAhead.take(sc.splitHighPass, xl, xr, highL, highR))
        cascadePair(sc.splitHighPass, xl, xr, highL, highR);
    const size_t slot = zq::ringIndex(t, sc.lowMask);
    sc.bandHorizon.renew(slot, sc.lowLeft, sc.lowRight, sc.highLeft, sc.highRight);
    sc.lowLeft[slot] = lowL;
    sc.lowRight[slot] = lowR;
    sc.highLeft[slot] = highL;
    sc.highRight[slot] = highR;
    sc.advanceOnsetWindows(t);

    // 2. Onset detection. Halving before the sum keeps two samples near the
    // float limit finite (the same value otherwise).
    const float a = std::fabs(xl * 0.5f + xr * 0.5f);
    const float fastStep = a > sc.fastEnvelope ? kFastAttack : kFastRelease;
    sc.slowEnvelope += kSlowFollow * (a - sc.slowEnvelope);
    sc.fastEnvelope += fastStep * (a - sc.fastEnvelope);
    const int64_t spacing = zol::truncToInt<int64_t>(0.125 * static_cast<double>(samplesPerBeat));
    if (sc.fastEnvelope > kOnsetRatio * sc.slowEnvelope + kOnsetFloor && t - sc.lastOnset > spacing) {
        sc.lastOnset = t;
        // Dated 1 ms early: the follower reacts a little after the hit.
        sc.recordOnset(t - zol::truncToInt<int64_t>(0.001 * static_cast<double>(sc.sampleRate)), t);
    }

    // 3. Input envelope for the level guard.
    sc.inEnvelope = std::max(std::max(std::fabs(xl), std::fabs(xr)), sc.inEnvelope * sc.envelopeDecay);

    // 4. The stretch runs while its voice sounds or fades.
    const bool current = row.voice.kind == VoiceKind::Stretch;
    const bool fading = row.previousFade > 0.0f && row.previousVoice.kind == VoiceKind::Stretch;
    const bool runs = current || fading;
    float sl = xl;
    float sr = xr;
    if (runs) {
        // 5. Factor: a new plan takes its target at once.
        const double target = std::max(stretchSettings.factor, 1.0);
        const bool newPlan = sc.anchor != sc.plannedAnchor;
        if (newPlan) {
            sc.factor = target;
        } else {
            smoothToward(sc.factor, target, sc.factorSmoothing);
        }

        // 6. The grain plan, once per anchor.
        const double rate = static_cast<double>(sc.sampleRate);
        const double g = std::max(stretchSettings.cycleMs * 0.001 * rate, kMinimumGrain);
        const double v = static_cast<double>(t - sc.anchor);
        if (newPlan) {
            sc.plannedAnchor = sc.anchor;
            const int32_t start = std::clamp(stretchSettings.start, kStartStep, kStartCount - 1);
            sc.startPosition = static_cast<double>(sc.anchor);
            if (start != kStartStep) sc.startPosition = searchStart(sc.anchor, start, samplesPerBeat, t);
            sc.cycleLength = g;
            sc.previousGrainLength = g;
            sc.startOffset = kStartOffsetBeats[start] * static_cast<double>(samplesPerBeat);
            const double r = sc.startOffset > 0.0 ? 1.0 : 1.0 / sc.factor;
            sc.cycleStart = g * std::floor(v / g);
            sc.grainStart = sc.startPosition + sc.cycleStart * r;
            sc.previousGrainStart = sc.startPosition + (sc.cycleStart - g) * r;
            sc.readHead = sc.startPosition + v * r;
        }

        // 7. Grain cycling.
        const double speed = sc.readHead < sc.startPosition + sc.startOffset ? 1.0 : 1.0 / sc.factor;
        if (sc.cycleStart + sc.cycleLength <= v) {
            const double first = sc.cycleStart + sc.cycleLength;  // the first boundary passed
            const double further = std::floor((v - first) / g);
            const double boundary = first + further * g;
            if (further == 0.0) {
                sc.previousGrainStart = sc.grainStart;
                sc.previousGrainLength = sc.cycleLength;
            } else {
                sc.previousGrainStart = sc.readHead - (v - (boundary - g)) * speed;
                sc.previousGrainLength = g;
            }
            sc.grainStart = sc.readHead - (v - boundary) * speed;
            sc.cycleStart = boundary;
            sc.cycleLength = g;
        }
        sc.readHead += speed;

        // 8. Grain output: the new grain fades in over the old one.
        if (sc.factor <= kUnitSpeedFactor && sc.startOffset <= 0.0 && sc.startPosition == static_cast<double>(sc.anchor)) {
            sl = finiteOr0(lowL + highL);
            sr = finiteOr0(lowR + highR);
        } else {
            const double u = v - sc.cycleStart;
            const double now = static_cast<double>(t);
            const double newAt = std::min(sc.grainStart + u, now);
            const double oldAt = std::min(sc.previousGrainStart + sc.previousGrainLength + u, now);
            const float w = static_cast<float>(std::min(u / sc.cycleLength, 1.0));
            sl = blend(readCapture(sc, false, oldAt), readCapture(sc, false, newAt), w);
            sr = blend(readCapture(sc, true, oldAt), readCapture(sc, true, newAt), w);
        }

        // 9. Lo-fi: anti-alias low-pass, then sample and hold.
        smoothToward(sc.lofiRate, std::clamp(stretchSettings.lofiRate, 22500.0, kLofiFullRate), sc.rateSmoothing);
        if (sc.lofiRate < kLofiOff) {
            if (sc.lofiCounter % 16u == 0u) {
                const double corner = std::max(std::min(0.45 * sc.lofiRate, 19000.0), 10.0);
                sc.lofiLowPass[0].designLowPass(corner, kLofiFirstTwoQ, rate);
                sc.lofiLowPass[1].designLowPass(corner, kLofiSecondTwoQ, rate);
                copyCoefficients(sc.lofiLowPass[2], sc.lofiLowPass[0]);
                copyCoefficients(sc.lofiLowPass[3], sc.lofiLowPass[1]);
            }
            ++sc.lofiCounter;
            const float fl = cascade(sc.lofiLowPass[0], sc.lofiLowPass[1], static_cast<double>(sl));
            const float fr = cascade(sc.lofiLowPass[2], sc.lofiLowPass[3], static_cast<double>(sr));
            // Below a host rate of 44.1 kHz the lo-fi rate can lie above
            // the host's: the phase then passes more than one hold in a
            // sample. A sample can take only once, so the phase keeps just
            // its fraction and stays below 1; otherwise it would pile up and
            // a later, lower rate would take at every sample until it had
            // worked the pile off. Below 2 (always so at 44.1 kHz and above)
            // this takes exactly 1 away.
            sc.holdPhase += sc.lofiRate / rate;
            if (sc.holdPhase >= 1.0) {
                sc.heldLeft = fl;
                sc.heldRight = fr;
                sc.holdPhase -= std::floor(sc.holdPhase);
            }
            const float mix = static_cast<float>(std::clamp((kLofiFullRate - sc.lofiRate) / kLofiFadeHz, 0.0, 1.0));
            sl = blend(sl, sc.heldLeft, mix);
            sr = blend(sr, sc.heldRight, mix);
        }

        // 10. Smear: a short feedback echo, the right side 0.3 ms later.
        smoothToward(sc.phaseMs, std::clamp(stretchSettings.phaseMs, 0.0, kSmearMaxMs), sc.phaseSmoothing);
        const int64_t lineLength = static_cast<int64_t>(sc.smearLeft.size());
        const int64_t i = sc.smearIndex;
        if (sc.phaseMs > 0.0001) {
            const double m = std::min(2.0 * sc.phaseMs, 1.0);
            const double dl = std::max(sc.phaseMs * 0.001 * rate, 1.0);
            const double dr = std::max((sc.phaseMs + kSmearRightLagMs * m) * 0.001 * rate, 1.0);
            const float smearL = lineValue(readSmear(sc.smearLeft, i, dl) * 0.5f + sl);
            const float smearR = lineValue(readSmear(sc.smearRight, i, dr) * 0.5f + sr);
            sc.smearLeft[static_cast<size_t>(i)] = smearL;
            sc.smearRight[static_cast<size_t>(i)] = smearR;
            const float mf = static_cast<float>(m);
            sl = blend(sl, 0.75f * smearL, mf);
            sr = blend(sr, 0.75f * smearR, mf);
        } else {
            sc.smearLeft[static_cast<size_t>(i)] = sl;
            sc.smearRight[static_cast<size_t>(i)] = sr;
        }
        sc.smearIndex = static_cast<int32_t>((i + 1) % lineLength);

        // 11. Level guard: at most 1.096 times the input's envelope; a cut
        // acts at once, the recovery over 50 ms.
        sc.outEnvelope = std::max(std::max(std::fabs(sl), std::fabs(sr)), sc.outEnvelope * sc.envelopeDecay);
        float guard = 1.0f;
        if (sc.outEnvelope > kGuardFloor)
            guard = std::min(std::max(sc.inEnvelope, kGuardFloor) * kGuardHeadroom / sc.outEnvelope, 1.0f);
        sc.gain = guard < sc.gain ? guard : sc.gain + (guard - sc.gain) * sc.gainSmoothing;
        sl *= sc.gain;
        sr *= sc.gain;
    }

    // 12. Restart: fade out over 64 samples, re-anchor, fade in over 64.
    if (restartPending == 1) {
        restartFade -= kRestartStep;
        if (restartFade <= 0.0f) {
            restartFade = 0.0f;
            restartPending = 0;
            sc.startOffset = 0.0;
            sc.plannedAnchor = -1;
            sc.outEnvelope = 0.0f;
            sc.gain = 1.0f;
            sc.anchor = std::min(t, restartAnchor);
            sc.startPosition = static_cast<double>(sc.anchor);
            sl = xl;
            sr = xr;
        }
    } else {
        restartFade = std::min(restartFade + kRestartStep, 1.0f);
    }

    // 13. Voice crossfade. Idle: the pair stays exactly as it came.
    if (!runs) {
        if (row.previousFade > 0.0f) row.previousFade = std::max(row.previousFade - row.previousFadeStep, 0.0f);
        return;
    }
    if (restartFade < 1.0f) {
        sl = blend(xl, sl, restartFade);
        sr = blend(xr, sr, restartFade);
    }
    const float cl = current ? sl : xl;
    const float cr = current ? sr : xr;
    if (row.previousFade > 0.0f) {
        const bool previous = row.previousVoice.kind == VoiceKind::Stretch;
        left = blend(cl, previous ? sl : xl, row.previousFade);
        right = blend(cr, previous ? sr : xr, row.previousFade);
        row.previousFade = std::max(row.previousFade - row.previousFadeStep, 0.0f);
    } else {
        left = cl;
        right = cr;
    }
}

}  // namespace zq

// Audio thread, per sample in the chain.
void ZQSKARVEN::processStretch(float& left, float& right) {
    stretch.process(left, right, effectRows[EffectUnit::Stretch], sampleClock, samplesPerBeat);
}
