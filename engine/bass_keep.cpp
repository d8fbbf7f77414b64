// Bass keep: the lanes' look-ahead and their design. The per-sample split
// and merge are in engine/bass_keep_lane.h.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/unit_records.h"
#include "effect/zqskarven.h"
#include "framework/numeric.h"

namespace {

using zq::EffectUnit;

// Twice the Q of a Butterworth section: two in series make a fourth-order
// Linkwitz-Riley crossover, whose low and high halves sum flat.
constexpr double kCrossoverTwoQ = 1.41421356;

// Bass Bypass "Off", "60 Hz" .. "250 Hz".
constexpr float bassKeepCrossoverHz[8] = {0.0f, 60.0f, 80.0f, 100.0f, 120.0f, 150.0f, 200.0f, 250.0f};

inline void clearSections(zq::Biquad (&sections)[4]) noexcept {
    for (zq::Biquad& s : sections) {
        s.z1 = 0.0;
        s.z2 = 0.0;
    }
}

}  // namespace

namespace zq {

// A mispredicted stretch pauses the running ahead for this many stretches:
// while a unit works, its lane's input is not the dry one.
constexpr int32_t kAheadPauseAfterMiss = 16;

void BassKeepLane::design(float crossover, double rate) noexcept {
    for (Biquad& section : lowPass) section.designLowPass(crossover, kCrossoverTwoQ, rate);
    for (Biquad& section : highPass) section.designHighPass(crossover, kCrossoverTwoQ, rate);
    envelopeDecay = static_cast<float>(std::exp(-1.0 / (3.0 * rate)));
    gainSmoothing = static_cast<float>(1.0 - std::exp(-1.0 / (0.05 * rate)));
}

void BassKeepLane::restart() noexcept {
    clearSections(lowPass);
    clearSections(highPass);
    fade = 0.0f;
    inEnvelope = 0.0f;
    outEnvelope = 0.0f;
    gain = 1.0f;
}

void BassKeepLane::runAhead(const float* dryLeft, const float* dryRight, int32_t n) noexcept {
    BassKeepLane* const self[1] = {this};
    runAhead(self, 1, dryLeft, dryRight, n);
}

void BassKeepLane::runAhead(BassKeepLane* const* lanes, int32_t count, const float* dryLeft, const float* dryRight,
                            int32_t n) noexcept {
    // Lanes whose two crossovers both run ahead go in pairs through one
    // pass (the lanes share nothing, so the order does not matter).
    BassKeepLane* chained[kNumUnits];
    int32_t pending = 0;
    for (int32_t k = 0; k < count; ++k) {
        BassKeepLane& lane = *lanes[k];
        lane.settleAhead();
        // The low-pass sees the lane's input, the high-pass the unit's
        // output: each pauses on its own (the first unit's lane always gets
        // the dry input, whatever its unit does).
        if (lane.lowAhead.takeMissed()) lane.lowPause = kAheadPauseAfterMiss;
        if (lane.highAhead.takeMissed()) lane.highPause = kAheadPauseAfterMiss;
        if (lane.lowPause > 0) {
            --lane.lowPause;
            continue;
        }
        if (lane.highPause > 0) {
            --lane.highPause;
            lane.fillAhead(dryLeft, dryRight, n);
            lane.lowAhead.run(lane.lowPass, n);
            continue;
        }
        if (pending < kNumUnits) chained[pending++] = &lane;
    }
    int32_t k = 0;
    for (; k + 1 < pending; k += 2) {
        BassKeepLane& a = *chained[k];
        BassKeepLane& b = *chained[k + 1];
        a.fillAhead(dryLeft, dryRight, n);
        AheadCascade<false>::runChainedTwice(a.lowAhead, a.lowPass, a.highAhead, a.highPass, b.lowAhead, b.lowPass,
                                             b.highAhead, b.highPass, n);
    }
    if (k < pending) {
        BassKeepLane& a = *chained[k];
        a.fillAhead(dryLeft, dryRight, n);
        AheadCascade<false>::runChained(a.lowAhead, a.lowPass, a.highAhead, a.highPass, n);
    }
}

void BassKeepLane::fillAhead(const float* dryLeft, const float* dryRight, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        lowAhead.in[0][i] = dryLeft[i];
        lowAhead.in[1][i] = dryRight[i];
    }
}

void BassKeepLane::settleAhead() noexcept {
    lowAhead.settle(lowPass);
    highAhead.settle(highPass);
}

}  // namespace zq

// Audio thread, the last step of every coefficient update: a new crossover
// redesigns all eight lanes at once; then each lane is switched on or off.
void ZQSKARVEN::updateBassKeep() {
    // A scene recall inside a block lands here between samples.
    for (zq::BassKeepLane& lane : bassKeepLanes) lane.settleAhead();
    const int32_t option = zol::roundToInt<int32_t>(plainValue(zq::param::bassbypass));
    const float crossover = bassKeepCrossoverHz[std::clamp(option, 0, 7)];
    const double rate = static_cast<double>(engineSampleRate);

    if (crossover != bassKeepCrossover) {
        bassKeepCrossover = crossover;
        if (option >= 1) {
            for (zq::BassKeepLane& lane : bassKeepLanes) lane.design(crossover, rate);
            filter.flangerLowCoefficient = 1.0f - std::exp(-6.2831855f * crossover / engineSampleRate);
        } else {
            // Without a crossover the flanger splits at 150 Hz; the lanes keep
            // their last design, unused.
            filter.flangerLowCoefficient = 1.0f - std::exp(-942.47784f / engineSampleRate);
        }
    }

    for (int32_t u = 0; u < zq::kNumUnits; ++u) {
        const int32_t keepParam = zq::bassKeepParams[u];
        const bool active = option >= 1 && u != EffectUnit::Space && u != EffectUnit::Loop && keepParam >= 0 &&
                            plainValue(keepParam) >= 0.5f;
        if (active && bassKeepActive[u] == 0) {
            // A lane that comes into use starts from rest and fades its
            // high-pass in.
            bassKeepLanes[u].restart();
        }
        bassKeepActive[u] = active ? 1 : 0;
    }
}
