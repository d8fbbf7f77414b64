// The Gate and Filter units: the fifth and sixth stages of the chain.
//
// The Gate multiplies the working sample by a smoothed gain that follows one
// of fourteen shapes over each gate pulse; the Filter blends the sample with
// a trapezoidal state-variable filter (low- or high-pass) or a short stereo
// flanger with a level guard. Each wraps itself in its bass-keep lane when
// that lane is active.
//
// Neither unit lets a non-finite value settle in its own state: the input is
// already finite, but extreme finite input can still overflow a filter
// state, so every state that feeds back is flushed to 0 where it would
// otherwise keep the value for good.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "effect/zqskarven.h"
#include "engine/ring.h"
#include "framework/numeric.h"

namespace {

using zq::EffectUnit;


// Thresholds in the precision of the values they are compared with.
constexpr float kChanceAlways = 0.999f;        // from here a pulse is never rolled
constexpr float kSilenceAboveRandom = 12.0001f;  // Gate Shape cell x 13 above this: "Random"
constexpr float kSnap = 1e-4f;
constexpr float kSilentAmount = 1e-4f;
constexpr float kGateIdle = 0.9999f;
constexpr float kLineFloor = 1e-15f;
constexpr float kGuardFloor = 1e-6f;
constexpr float kGuardHeadroom = 1.096f;
constexpr float kGuardDown = 0.08f;
constexpr float kGuardUp = 0.0005f;

// The damping k of the state-variable filter (both modes).
constexpr float kFilterDamping = 1.208f;
constexpr float kPi = 3.14159265f;

inline float finiteOrZero(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }

inline void smoothToward(float& y, float x, float c) noexcept {
    y += (x - y) * (1.0f - c);
    if (std::fabs(x - y) < kSnap) y = x;
}

inline double smoothstep(double x) noexcept {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

// Gain of shape (0..12) at pulse phase t in [0, 1).
double shapeGain(int32_t shape, double t) noexcept {
    switch (shape) {
        case 0: {  // Pulse: full at a quarter, closed at three quarters
            double u = t - 0.25;
            u -= std::floor(u);
            const double tri = u < 0.5 ? 2.0 * u : 2.0 - 2.0 * u;
            return 1.0 - smoothstep(tri);
        }
        case 1: return t;                                // Swell
        case 2: return 1.0 - t;                          // Fade
        case 3: return t * t;                            // Slow Rise
        case 4: return 1.0 - t * t;                      // Slow Fade
        case 5: return 1.0 - (1.0 - t) * (1.0 - t);      // Fast Rise
        case 6: return (1.0 - t) * (1.0 - t);            // Fast Fade
        case 7: return 1.0 - std::fabs(2.0 * t - 1.0);   // Rise-Fall
        case 8: return std::fabs(2.0 * t - 1.0);         // Dip
        case 9: return t < 0.5 ? 1.0 : 0.0;              // Chop
        case 10: return t < 0.5 ? 0.0 : 1.0;             // Off-On
        case 11: return (t < 0.25 || t >= 0.75) ? 1.0 : 0.0;  // On-Off-On
        default: return 0.0;                             // Silence
    }
}

}  // namespace

// Audio thread, per sample in the chain, after Stutter.
void ZQSKARVEN::processGate(float& left, float& right, const zq::BlockSmoothing& smoothing) {
    float target = 1.0f;
    const zq::UnitTrigger& trigger = unitTriggers[EffectUnit::Gate];
    if (trigger.on != 0) {
        const double beat = currentBeat;
        const double q = beat / gate.gatePeriodBeats;
        const int64_t cell = zol::floorToInt<int64_t>(q);
        const double t = std::clamp(q - std::floor(q), 0.0, 1.0);

        // The chance is rolled once, on the first sample of each pulse.
        if (cell != gate.gateCell) {
            gate.gateCell = cell;
            const float p = plainValue(zq::param::chance_gate) / 100.0f;
            gate.gateBlocked = p < kChanceAlways ? (chanceRoll(p, EffectUnit::Gate) ? 0 : 1) : 0;
        }

        int32_t shape = std::clamp(paramInt(zq::param::gate_shape), 0, zq::option::gateShapeRandom);
        if (shape == zq::option::gateShapeSilence) {
            if (gate.gateHoldActive == 1) {
                shape = gate.gateShapeHold >= 0 ? std::min(gate.gateShapeHold, zq::option::gateShapeRandom) : zq::option::gateShapeChop;
            } else if (gate.gateShapeHold >= 0) {
                shape = zq::option::gateShapeSilence;
            } else {
                shape = value(zq::param::gate_shape) * 13.0f > kSilenceAboveRandom ? zq::option::gateShapeRandom : zq::option::gateShapeOnOffOn;
            }
        }

        if (shape == zq::option::gateShapeRandom) {
            const int64_t b = zol::floorToInt<int64_t>(beat);
            if (b != gate.randomShapeBeat) {
                gate.randomShapeBeat = b;
                // The beat enters in double precision, so no integer sum can
                // overflow at either end of the clock.
                const double r = static_cast<double>(trigger.randomDraw);
                const double s = std::sin(78.233 * r + 12.9898 * (static_cast<double>(b) + 1.0)) * 43758.5453;
                const double h = s - std::floor(s);
                const int32_t k = std::clamp(zol::truncToInt<int32_t>(13.0 * h), 0, 12);
                gate.randomShape = k == 0 ? 0 : (k == 1 ? zq::option::gateShapeRiseFall : k - 1);
            }
            shape = std::clamp(gate.randomShape, 0, zq::option::gateShapeSilence);
        }

        if (gate.gateBlocked == 0) target = static_cast<float>(shapeGain(shape, t));
    }

    // At rest (off, its gain already 1) and without a lane the Gate leaves
    // the pair alone: the smoothing would keep 1 and the product be the
    // sample itself.
    if (trigger.on == 0 && gate.gateGain == 1.0f && bassKeepActive[EffectUnit::Gate] == 0) return;

    // Toward 1 also while the Gate is off, so a stop never clicks.
    smoothToward(gate.gateGain, target, smoothing.gate);

    if (bassKeepActive[EffectUnit::Gate] != 0) {
        zq::BassKeepLane& lane = bassKeepLanes[EffectUnit::Gate];
        lane.split(left, right);
        left *= gate.gateGain;
        right *= gate.gateGain;
        lane.merge(left, right, trigger.on != 0 || gate.gateGain < kGateIdle, bassKeepFadeStep);
    } else {
        left *= gate.gateGain;
        right *= gate.gateGain;
    }
}

// Audio thread, per sample in the chain, after the Gate.
void ZQSKARVEN::processFilter(float& left, float& right, const zq::BlockSmoothing& smoothing) {
    const bool keep = bassKeepActive[EffectUnit::Filter] != 0;
    zq::BassKeepLane& lane = bassKeepLanes[EffectUnit::Filter];

    // At rest (off, its amount at +0 and the silent state already set) the
    // smoothing keeps +0 and the silent branch would write what is already
    // there: only the lane runs, with the pair passing the unit unchanged.
    if (unitTriggers[EffectUnit::Filter].on == 0 && zol::isPositiveZero(filter.filterAmount) &&
        filter.flangerGuard == 1.0f &&
        zol::isPositiveZero(filter.filterChannels[0].ic1eq) && zol::isPositiveZero(filter.filterChannels[0].ic2eq) &&
        zol::isPositiveZero(filter.filterChannels[1].ic1eq) && zol::isPositiveZero(filter.filterChannels[1].ic2eq)) {
        if (keep) {
            lane.split(left, right);
            lane.merge(left, right, false, bassKeepFadeStep);
        }
        return;
    }

    smoothToward(filter.filterAmount, unitTriggers[EffectUnit::Filter].on != 0 ? 1.0f : 0.0f, smoothing.fast);
    if (keep) lane.split(left, right);
    float* const io[2] = {&left, &right};
    const float dry[2] = {left, right};

    if (filter.filterAmount <= kSilentAmount) {
        // Silent: the filter starts from rest next time.
        for (zq::FilterChannel& fc : filter.filterChannels) fc.ic1eq = fc.ic2eq = 0.0f;
        filter.flangerGuard = 1.0f;
    } else if (filter.filterType == zq::option::filterFlange) {
        for (zq::FilterChannel& fc : filter.filterChannels) fc.ic1eq = fc.ic2eq = 0.0f;

        filter.flangerDepth += (filter.flangerDepthTarget - filter.flangerDepth) * (1.0f - smoothing.flanger);
        filter.flangerDepth = finiteOrZero(filter.flangerDepth);
        const float d = std::clamp(filter.flangerDepth, 0.0f, 1.0f);
        // 0.3 ms at depth 0 up to 6 ms at depth 1.
        const float delay = engineSampleRate * 0.0003f * std::pow(20.0f, d);
        const float r = static_cast<float>(filter.flangerWrite) - delay;
        const int32_t i = zol::floorToInt<int32_t>(r);
        const float f = r - static_cast<float>(i);
        const int64_t mask = filter.flangerMask;
        const size_t tap0 = zq::ringIndex(i, mask);
        const size_t tap1 = zq::ringIndex(static_cast<int64_t>(i) + 1, mask);
        const size_t write = zq::ringIndex(filter.flangerWrite, mask);

        float hp[2], tap[2];
        for (int ch = 0; ch < 2; ++ch) {
            const float x = dry[ch];
            std::vector<float>& line = filter.flangerLines[ch];
            filter.flangerLow[ch] =
                finiteOrZero(filter.flangerLow[ch] + (x - filter.flangerLow[ch]) * filter.flangerLowCoefficient);
            hp[ch] = x - filter.flangerLow[ch];
            tap[ch] = line[tap0] + (line[tap1] - line[tap0]) * f;
            filter.flangerDamp[ch] = finiteOrZero(filter.flangerDamp[ch] + (tap[ch] - filter.flangerDamp[ch]) * 0.5f);
            float w = 0.75f * filter.flangerFeedback * filter.flangerDamp[ch] + hp[ch];
            w = w / (1.0f + 0.3f * std::fabs(w));
            if (!(std::fabs(w) >= kLineFloor) || !std::isfinite(w)) w = 0.0f;
            line[write] = w;
        }
        filter.flangerWrite = static_cast<int32_t>(zq::ringIndex(static_cast<int64_t>(filter.flangerWrite) + 1, mask));

        float y[2];
        for (int ch = 0; ch < 2; ++ch) {
            const float wet = (hp[ch] + filter.flangerBlend * tap[ch]) / (1.0f + filter.flangerBlend);
            y[ch] = filter.flangerLow[ch] + 1.3f * (1.0f - 0.45f * filter.flangerFeedback) * wet;
        }

        // Level guard: fast down, slow up. A non-finite peak counts as
        // silence, so it cannot pin a follower (and the guard) for good.
        const float in = std::max(std::fabs(finiteOrZero(dry[0])), std::fabs(finiteOrZero(dry[1])));
        const float out = std::max(std::fabs(finiteOrZero(y[0])), std::fabs(finiteOrZero(y[1])));
        filter.flangerEnvelope[0] = finiteOrZero(std::max(filter.flangerEnvelope[0] * filter.flangerEnvelopeDecay, in));
        filter.flangerEnvelope[1] =
            finiteOrZero(std::max(filter.flangerEnvelope[1] * filter.flangerEnvelopeDecay, out));
        const float target =
            std::min(1.0f, kGuardHeadroom * filter.flangerEnvelope[0] / std::max(filter.flangerEnvelope[1], kGuardFloor));
        filter.flangerGuard += (target - filter.flangerGuard) * (target < filter.flangerGuard ? kGuardDown : kGuardUp);
        if (!std::isfinite(filter.flangerGuard)) filter.flangerGuard = 1.0f;

        for (int ch = 0; ch < 2; ++ch)
            *io[ch] = dry[ch] + (y[ch] * filter.flangerGuard - dry[ch]) * filter.filterAmount;
    } else {
        filter.cutoffHz += (filter.cutoffTarget - filter.cutoffHz) * (1.0f - smoothing.cutoff);
        if (filter.coefficientCounter % 16u == 0u) updateFilterCoefficients();
        ++filter.coefficientCounter;

        const bool highPass = filter.filterType == zq::option::filterHighPass;
        for (int ch = 0; ch < 2; ++ch) {
            zq::FilterChannel& fc = filter.filterChannels[ch];
            const float x = dry[ch];
            const float m = x - fc.ic2eq;
            const float band = fc.a1 * fc.ic1eq + fc.a2 * m;
            const float low = fc.ic2eq + fc.a2 * fc.ic1eq + fc.a3 * m;
            fc.ic1eq = 2.0f * band - fc.ic1eq;
            fc.ic2eq = 2.0f * low - fc.ic2eq;
            if (!std::isfinite(fc.ic1eq) || !std::isfinite(fc.ic2eq)) fc.ic1eq = fc.ic2eq = 0.0f;
            const float y = highPass ? x - fc.k * band - low : low;
            *io[ch] = x + (y - x) * filter.filterAmount;
        }
    }

    if (keep) lane.merge(left, right, filter.filterAmount > kSilentAmount, bassKeepFadeStep);
}

// Audio thread: every 16 filter samples, and at a transport restart.
void ZQSKARVEN::updateFilterCoefficients() {
    const float fc = std::clamp(finiteOrZero(filter.cutoffHz), 20.0f, 18000.0f);
    for (zq::FilterChannel& ch : filter.filterChannels) {
        if (!(ch.sampleRate > 0.0f)) continue;  // not prepared yet
        const float limited = std::min(std::max(fc, 5.0f), ch.maxCutoff);
        ch.g = std::tan(kPi * limited / ch.sampleRate);
        ch.k = kFilterDamping;
        ch.a1 = 1.0f / (1.0f + ch.g * (ch.g + ch.k));
        ch.a2 = ch.g * ch.a1;
        ch.a3 = ch.g * ch.a2;
    }
}
