// The Gate and Filter units: the fifth and sixth stages of the chain.
//
// The Gate multiplies the working sample by a smoothed gain that follows one
// of fourteen shapes over each gate pulse; the Filter blends the sample with
// a trapezoidal state-variable filter (low- or high-pass) or a short stereo
// flanger with a level guard. Each wraps itself in its bass-keep lane when
// that lane is active.
//
// The records (zq::GateUnit, zq::FilterUnit) do the work from their state
// and the inputs handed to them, so their sound can be driven without an
// effect; the thin ZQSKARVEN wrappers gather what is engine-wide (the
// triggers, the beat, the chance roll with the engine's generator, the
// parameter reads, the rate and the lanes) and call them.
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

// Audio thread, per sample in the chain, after Stutter: the Gate's inputs
// from the engine (its trigger, the beat, the chance roll of a pulse that
// begins here with the engine's generator, Gate Shape's option and cell,
// its lane), then the record.
void ZQSKARVEN::processGate(float& left, float& right, const zq::BlockSmoothing& smoothing) {
    const zq::UnitTrigger& trigger = unitTriggers[EffectUnit::Gate];
    zq::BassKeepLane* const lane = bassKeepActive[EffectUnit::Gate] != 0 ? &bassKeepLanes[EffectUnit::Gate] : nullptr;
    if (gate.atRest(trigger.on != 0, lane)) return;  // without a call, the common idle case
    zq::GateUnit::Input in;
    if (trigger.on != 0) {
        in.on = 1;
        in.beat = currentBeat;
        in.pulse = gate.pulseAt(in.beat);
        // The chance is rolled once, on the first sample of each pulse.
        if (gate.begins(in.pulse)) {
            const float p = plainValue(zq::param::chance_gate) / 100.0f;
            in.blocked = p < kChanceAlways ? (chanceRoll(p, EffectUnit::Gate) ? 0 : 1) : 0;
        }
        in.shape = paramInt(zq::param::gate_shape);
        in.shapeCell = value(zq::param::gate_shape);
        in.randomDraw = trigger.randomDraw;
    }
    gate.process(left, right, in, smoothing, lane, bassKeepFadeStep);
}

// Audio thread, per sample while the Gate is on.
zq::GateUnit::Pulse zq::GateUnit::pulseAt(double beat) const noexcept {
    const double q = beat / gatePeriodBeats;
    return Pulse{q, zol::floorToInt<int64_t>(q)};
}

// Audio thread, per sample in the chain (through ZQSKARVEN::processGate).
void zq::GateUnit::process(float& left, float& right, const Input& in, const BlockSmoothing& smoothing,
                           BassKeepLane* lane, float fadeStep) noexcept {
    float target = 1.0f;
    if (in.on != 0) {
        const double beat = in.beat;
        const double q = in.pulse.position;
        const int64_t cell = in.pulse.cell;
        const double t = std::clamp(q - std::floor(q), 0.0, 1.0);

        if (cell != gateCell) {
            gateCell = cell;
            gateBlocked = in.blocked;
        }

        int32_t shape = std::clamp(in.shape, 0, zq::option::gateShapeRandom);
        if (shape == zq::option::gateShapeSilence) {
            if (gateHoldActive == 1) {
                shape = gateShapeHold >= 0 ? std::min(gateShapeHold, zq::option::gateShapeRandom) : zq::option::gateShapeChop;
            } else if (gateShapeHold >= 0) {
                shape = zq::option::gateShapeSilence;
            } else {
                shape = in.shapeCell * 13.0f > kSilenceAboveRandom ? zq::option::gateShapeRandom : zq::option::gateShapeOnOffOn;
            }
        }

        if (shape == zq::option::gateShapeRandom) {
            const int64_t b = zol::floorToInt<int64_t>(beat);
            if (b != randomShapeBeat) {
                randomShapeBeat = b;
                // The beat enters in double precision, so no integer sum can
                // overflow at either end of the clock.
                const double r = static_cast<double>(in.randomDraw);
                const double s = std::sin(78.233 * r + 12.9898 * (static_cast<double>(b) + 1.0)) * 43758.5453;
                const double h = s - std::floor(s);
                const int32_t k = std::clamp(zol::truncToInt<int32_t>(13.0 * h), 0, 12);
                randomShape = k == 0 ? 0 : (k == 1 ? zq::option::gateShapeRiseFall : k - 1);
            }
            shape = std::clamp(randomShape, 0, zq::option::gateShapeSilence);
        }

        if (gateBlocked == 0) target = static_cast<float>(shapeGain(shape, t));
    }

    if (atRest(in.on != 0, lane)) return;

    // Toward 1 also while the Gate is off, so a stop never clicks.
    smoothToward(gateGain, target, smoothing.gate);

    if (lane != nullptr) {
        lane->split(left, right);
        left *= gateGain;
        right *= gateGain;
        lane->merge(left, right, in.on != 0 || gateGain < kGateIdle, fadeStep);
    } else {
        left *= gateGain;
        right *= gateGain;
    }
}

// Audio thread, per sample in the chain, after the Gate: the Filter's
// trigger, the rate and its lane from the engine, then the record.
void ZQSKARVEN::processFilter(float& left, float& right, const zq::BlockSmoothing& smoothing) {
    zq::BassKeepLane* const lane =
        bassKeepActive[EffectUnit::Filter] != 0 ? &bassKeepLanes[EffectUnit::Filter] : nullptr;
    filter.process(left, right, unitTriggers[EffectUnit::Filter].on != 0, smoothing, engineSampleRate, lane,
                   bassKeepFadeStep);
}

// Audio thread, per sample in the chain (through ZQSKARVEN::processFilter).
void zq::FilterUnit::process(float& left, float& right, bool on, const BlockSmoothing& smoothing, float sampleRate,
                             BassKeepLane* lane, float fadeStep) noexcept {
    // At rest (off, its amount at +0 and the silent state already set) the
    // smoothing keeps +0 and the silent branch would write what is already
    // there: only the lane runs, with the pair passing the unit unchanged.
    if (!on && zol::isPositiveZero(filterAmount) && flangerGuard == 1.0f &&
        zol::isPositiveZero(filterChannels[0].ic1eq) && zol::isPositiveZero(filterChannels[0].ic2eq) &&
        zol::isPositiveZero(filterChannels[1].ic1eq) && zol::isPositiveZero(filterChannels[1].ic2eq)) {
        if (lane != nullptr) {
            lane->split(left, right);
            lane->merge(left, right, false, fadeStep);
        }
        return;
    }

    smoothToward(filterAmount, on ? 1.0f : 0.0f, smoothing.fast);
    if (lane != nullptr) lane->split(left, right);
    float* const io[2] = {&left, &right};
    const float dry[2] = {left, right};

    if (filterAmount <= kSilentAmount) {
        // Silent: the filter starts from rest next time.
        for (FilterChannel& fc : filterChannels) fc.ic1eq = fc.ic2eq = 0.0f;
        flangerGuard = 1.0f;
    } else if (filterType == zq::option::filterFlange) {
        for (FilterChannel& fc : filterChannels) fc.ic1eq = fc.ic2eq = 0.0f;

        flangerDepth += (flangerDepthTarget - flangerDepth) * (1.0f - smoothing.flanger);
        flangerDepth = finiteOrZero(flangerDepth);
        const float d = std::clamp(flangerDepth, 0.0f, 1.0f);
        // 0.3 ms at depth 0 up to 6 ms at depth 1.
        const float delay = sampleRate * 0.0003f * std::pow(20.0f, d);
        const float r = static_cast<float>(flangerWrite) - delay;
        const int32_t i = zol::floorToInt<int32_t>(r);
        const float f = r - static_cast<float>(i);
        const int64_t mask = flangerMask;
        const size_t tap0 = zq::ringIndex(i, mask);
        const size_t tap1 = zq::ringIndex(static_cast<int64_t>(i) + 1, mask);
        const size_t write = zq::ringIndex(flangerWrite, mask);

        float hp[2], tap[2];
        for (int ch = 0; ch < 2; ++ch) {
            const float x = dry[ch];
            std::vector<float>& line = flangerLines[ch];
            flangerLow[ch] = finiteOrZero(flangerLow[ch] + (x - flangerLow[ch]) * flangerLowCoefficient);
            hp[ch] = x - flangerLow[ch];
            tap[ch] = line[tap0] + (line[tap1] - line[tap0]) * f;
            flangerDamp[ch] = finiteOrZero(flangerDamp[ch] + (tap[ch] - flangerDamp[ch]) * 0.5f);
            float w = 0.75f * flangerFeedback * flangerDamp[ch] + hp[ch];
            w = w / (1.0f + 0.3f * std::fabs(w));
            if (!(std::fabs(w) >= kLineFloor) || !std::isfinite(w)) w = 0.0f;
            line[write] = w;
        }
        flangerWrite = static_cast<int32_t>(zq::ringIndex(static_cast<int64_t>(flangerWrite) + 1, mask));

        float y[2];
        for (int ch = 0; ch < 2; ++ch) {
            const float wet = (hp[ch] + flangerBlend * tap[ch]) / (1.0f + flangerBlend);
            y[ch] = flangerLow[ch] + 1.3f * (1.0f - 0.45f * flangerFeedback) * wet;
        }

        // Level guard: fast down, slow up. A non-finite peak counts as
        // silence, so it cannot pin a follower (and the guard) for good.
        const float in = std::max(std::fabs(finiteOrZero(dry[0])), std::fabs(finiteOrZero(dry[1])));
        const float out = std::max(std::fabs(finiteOrZero(y[0])), std::fabs(finiteOrZero(y[1])));
        flangerEnvelope[0] = finiteOrZero(std::max(flangerEnvelope[0] * flangerEnvelopeDecay, in));
        flangerEnvelope[1] = finiteOrZero(std::max(flangerEnvelope[1] * flangerEnvelopeDecay, out));
        const float target =
            std::min(1.0f, kGuardHeadroom * flangerEnvelope[0] / std::max(flangerEnvelope[1], kGuardFloor));
        flangerGuard += (target - flangerGuard) * (target < flangerGuard ? kGuardDown : kGuardUp);
        if (!std::isfinite(flangerGuard)) flangerGuard = 1.0f;

        for (int ch = 0; ch < 2; ++ch)
            *io[ch] = dry[ch] + (y[ch] * flangerGuard - dry[ch]) * filterAmount;
    } else {
        cutoffHz += (cutoffTarget - cutoffHz) * (1.0f - smoothing.cutoff);
        if (coefficientCounter % 16u == 0u) updateCoefficients();
        ++coefficientCounter;

        const bool highPass = filterType == zq::option::filterHighPass;
        for (int ch = 0; ch < 2; ++ch) {
            FilterChannel& fc = filterChannels[ch];
            const float x = dry[ch];
            const float m = x - fc.ic2eq;
            const float band = fc.a1 * fc.ic1eq + fc.a2 * m;
            const float low = fc.ic2eq + fc.a2 * fc.ic1eq + fc.a3 * m;
            fc.ic1eq = 2.0f * band - fc.ic1eq;
            fc.ic2eq = 2.0f * low - fc.ic2eq;
            if (!std::isfinite(fc.ic1eq) || !std::isfinite(fc.ic2eq)) fc.ic1eq = fc.ic2eq = 0.0f;
            const float y = highPass ? x - fc.k * band - low : low;
            *io[ch] = x + (y - x) * filterAmount;
        }
    }

    if (lane != nullptr) lane->merge(left, right, filterAmount > kSilentAmount, fadeStep);
}

// Audio thread: every 16 filter samples (from process), and at a transport
// restart.
void zq::FilterUnit::updateCoefficients() noexcept {
    const float fc = std::clamp(finiteOrZero(cutoffHz), 20.0f, 18000.0f);
    for (FilterChannel& ch : filterChannels) {
        if (!(ch.sampleRate > 0.0f)) continue;  // not prepared yet
        const float limited = std::min(std::max(fc, 5.0f), ch.maxCutoff);
        ch.g = std::tan(kPi * limited / ch.sampleRate);
        ch.k = kFilterDamping;
        ch.a1 = 1.0f / (1.0f + ch.g * (ch.g + ch.k));
        ch.a2 = ch.g * ch.a1;
        ch.a3 = ch.g * ch.a2;
    }
}
