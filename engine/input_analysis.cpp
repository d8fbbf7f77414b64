// Input analysis for the Cut-Up unit's rhythm picks: a low band (below
// about 100 Hz) and a mid band (about 1.5 to 5 kHz) of the mono input, whose
// energies are summed into 32 bins per bar.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>

#include "engine/first_change.h"
#include "engine/unit_records.h"
#include "framework/numeric.h"

namespace {

inline void onePole(float& state, float x, float coefficient) noexcept { state += (x - state) * coefficient; }

inline void flushTiny(float& state) noexcept {
    if (std::fabs(state) < 1e-20f) state = 0.0f;
}

}  // namespace

namespace zq {

// Where prepare runs: one-poles at 100, 1500 and 5000 Hz, states at rest.
void InputAnalysis::prepare(float sampleRate) noexcept {
    for (int k = 0; k < 6; ++k) inputAnalysis[k] = 0.0f;
    inputAnalysis[6] = 1.0f - std::exp(-628.31854f / sampleRate);
    inputAnalysis[7] = 1.0f - std::exp(-9424.778f / sampleRate);
    inputAnalysis[8] = 1.0f - std::exp(-31415.928f / sampleRate);
    energyHistory.clear();
}

// Audio thread (the engine reset) or where prepare runs.
void InputAnalysis::reset() noexcept {
    energyHistory.clear();
    for (int k = 0; k < 6; ++k) inputAnalysis[k] = 0.0f;
}

// Any thread.
int64_t InputAnalysis::analysisBinAt(int64_t clock, int64_t barStart, float samplesPerBar, float sampleRate) noexcept {
    const double sinceBar = static_cast<double>(clock - barStart) + 0.008 * static_cast<double>(sampleRate);
    return std::min<int64_t>(
        zol::floorToInt<int64_t>(sinceBar * 32.0 / std::max(static_cast<double>(samplesPerBar), 1.0)), 32);
}

// Audio thread, per sample.
void InputAnalysis::analyseInput(float left, float right, int64_t clock, int64_t barStart, float samplesPerBar,
                                 float sampleRate) noexcept {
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
    if (!(clock >= w.from && clock < w.until && barStart == w.barStart &&
          std::bit_cast<uint32_t>(samplesPerBar) == w.samplesPerBar && std::bit_cast<uint32_t>(sampleRate) == w.rate)) {
        w.bin = analysisBinAt(clock, barStart, samplesPerBar, sampleRate);
        w.from = clock;
        w.until = firstChange(clock, [&](int64_t c) {
            return analysisBinAt(c, barStart, samplesPerBar, sampleRate) != w.bin;
        });
        w.barStart = barStart;
        w.samplesPerBar = std::bit_cast<uint32_t>(samplesPerBar);
        w.rate = std::bit_cast<uint32_t>(sampleRate);
    }
    const int64_t bin = w.bin;
    if (bin < 0) return;
    if (bin < EnergyHistory::kBins) {
        energyHistory.bins[0][0][bin] += low * low;
        energyHistory.bins[0][1][bin] += mid * mid;
    } else {
        energyHistory.overflow[0] += low * low;
        energyHistory.overflow[1] += mid * mid;
    }
}

}  // namespace zq
