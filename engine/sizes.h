// Every buffer length that follows from the sample rate, in one place so
// that prepare and its tests agree on them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/ring.h"
#include "framework/numeric.h"

namespace zq {

inline constexpr int32_t kReverbMinLength = 16;
inline constexpr int32_t kFlangerMinLength = 1024;
inline constexpr int32_t kRightTuningOffset = 23;  // the right channel's lines are this much longer (at 44.1 kHz)

inline constexpr int32_t kSmallCombTunings[4] = {1116, 1188, 1277, 1356};
inline constexpr int32_t kSmallAllpassTunings[2] = {556, 441};
inline constexpr int32_t reverbCombTunings[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
inline constexpr int32_t kLargeAllpassTunings[4] = {556, 441, 341, 225};
inline constexpr float kLargeCombStretch = 1.4f;

template <int Combs, int Allpasses>
struct ReverbLengths {
    int32_t comb[2][Combs];
    int32_t allpass[2][Allpasses];
};

struct EngineSizes {
    int64_t capture;     // K: the Reverse row and the Stretch band rings
    int64_t stutter;     // E
    int64_t cutUpRow;    // 2K
    int64_t reverseRow;  // K
    int64_t stutterRow;  // E
    int64_t echoLine;
    int64_t smearLine;
    int64_t flangerLine;
    ReverbLengths<4, 2> small;
    ReverbLengths<8, 4> large;
};

// A reverb line tuned for 44.1 kHz, scaled to the rate in single precision
// and truncated; never shorter than 16 samples.
inline int32_t reverbLineLength(float sampleRate, float tuning) noexcept {
    return std::max(zol::truncToInt<int32_t>(sampleRate * tuning / 44100.0f), kReverbMinLength);
}

inline EngineSizes engineSizes(double sampleRate) noexcept {
    EngineSizes s{};
    // At least 10.2 s (capture) and 5.2 s (stutter) of audio, and 4096 samples.
    s.capture = powerOfTwoAtLeast(10.2 * sampleRate, 12);
    s.stutter = powerOfTwoAtLeast(5.2 * sampleRate, 12);
    s.cutUpRow = 2 * s.capture;
    s.reverseRow = s.capture;
    s.stutterRow = s.stutter;

    const float sr = static_cast<float>(sampleRate);
    // 1.8 s of echo plus room for the interpolation taps.
    s.echoLine = zol::truncToInt<int64_t>(1.8f * sr) + 12;
    s.smearLine = zol::floorToInt<int64_t>(sampleRate * 0.031) + 4;
    // The deepest flanger tap lies 6 ms (plus two interpolation samples)
    // behind the write slot; the line must hold it at every rate, or the
    // read would wrap onto the newest samples.
    s.flangerLine = std::max<int64_t>(kFlangerMinLength, powerOfTwoAtLeast(0.006 * sampleRate + 2.0, 10));

    for (int ch = 0; ch < 2; ++ch) {
        const int32_t offset = kRightTuningOffset * ch;
        for (int k = 0; k < 4; ++k)
            s.small.comb[ch][k] = reverbLineLength(sr, static_cast<float>(kSmallCombTunings[k] + offset));
        for (int k = 0; k < 2; ++k)
            s.small.allpass[ch][k] = reverbLineLength(sr, static_cast<float>(kSmallAllpassTunings[k] + offset));
        for (int k = 0; k < 8; ++k)
            s.large.comb[ch][k] =
                reverbLineLength(sr, static_cast<float>(reverbCombTunings[k] + offset) * kLargeCombStretch);
        for (int k = 0; k < 4; ++k)
            s.large.allpass[ch][k] = reverbLineLength(sr, static_cast<float>(kLargeAllpassTunings[k] + offset));
    }
    return s;
}

}  // namespace zq
