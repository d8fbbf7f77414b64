// Input analysis for the Cut-Up unit's rhythm picks: a low band (below
// about 100 Hz) and a mid band (about 1.5 to 5 kHz) of the mono input, whose
// energies are summed into 32 bins per bar.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>

#include "effect/zqskarven.h"
#include "engine/first_change.h"
#include "framework/numeric.h"

namespace {

inline void onePole(float& state, float x, float coefficient) noexcept { state += (x - state) * coefficient; }

inline void flushTiny(float& state) noexcept {
    if (std::fabs(state) < 1e-20f) state = 0.0f;
}

}  // namespace

// Any thread: the energy bin of clock position clock in the current bar,
// looking 8 ms ahead so a hit lands in the bin of the step it belongs to.
// It never falls as clock rises.
int64_t ZQSKARVEN::analysisBinAt(int64_t clock) const noexcept {
    const double sinceBar = static_cast<double>(clock - barStartSample) + 0.008 * static_cast<double>(engineSampleRate);
    return std::min<int64_t>(
        zol::floorToInt<int64_t>(sinceBar * 32.0 / std::max(static_cast<double>(samplesPerBar), 1.0)), 32);
}

// Audio thread, per sample, with the dry pair (already finite).
void ZQSKARVEN::analyseInput(float left, float right) noexcept {
    float* a = inputAnalysis;
    const float lowCoefficient = a[6];
    const float highPassCoefficient = a[7];
    const float midCoefficient = a[8];
    const float m = (left + right) * 0.5f;

    // Mid band: two one-pole high-passes at 1500 Hz, then two low-passes at 5000 Hz.
    onePole(a[2], m, highPassCoefficient);
    const float h1 = m - a[2];
    onePole(a[3], h1, highPassCoefficient);
    const float h2 = h1 - a[3];
    onePole(a[4], h2, midCoefficient);
    onePole(a[5], a[4], midCoefficient);
    const float mid = a[5];

    // Low band: two low-passes at 100 Hz.
    onePole(a[0], m, lowCoefficient);
    onePole(a[1], a[0], lowCoefficient);
    flushTiny(a[0]);
    flushTiny(a[1]);
    const float low = a[1];

    // The bin rises with the clock while the bar start, the bar length and
    // the rate stand still, so it is worked out once per bin: a window of
    // clock positions that all share it, found with the same formula.
    AnalysisBinWindow& w = analysisBinWindow;
    if (!(sampleClock >= w.from && sampleClock < w.until && barStartSample == w.barStart &&
          std::bit_cast<uint32_t>(samplesPerBar) == w.samplesPerBar && std::bit_cast<uint32_t>(engineSampleRate) == w.rate)) {
        w.bin = analysisBinAt(sampleClock);
        w.from = sampleClock;
        w.until = zq::firstChange(sampleClock, [&](int64_t c) { return analysisBinAt(c) != w.bin; });
        w.barStart = barStartSample;
        w.samplesPerBar = std::bit_cast<uint32_t>(samplesPerBar);
        w.rate = std::bit_cast<uint32_t>(engineSampleRate);
    }
    const int64_t bin = w.bin;
    if (bin < 0) return;
    if (bin < zq::EnergyHistory::kBins) {
        energyHistory.bins[0][0][bin] += low * low;
        energyHistory.bins[0][1][bin] += mid * mid;
    } else {
        energyHistory.overflow[0] += low * low;
        energyHistory.overflow[1] += mid * mid;
    }
}
