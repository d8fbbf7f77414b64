// The output stage: dry, chain and Space tail mixed, the engage fade, the
// volume and the output meter. The per-sample steps are inline in the
// record (engine/unit_records.h); this file sets the record up.
#include <cmath>

#include "engine/unit_records.h"

namespace zq {

// Where prepare runs: the meter's second-order follower per sample, natural
// angular frequency squared (2.5 pi)^2 and damping term 4 pi.
void OutputStage::prepare(float sampleRate) noexcept {
    meterCoefficients[0] = 61.685032f / sampleRate;
    meterCoefficients[1] = 12.566371f / sampleRate;
    meterCoefficients[2] = 1.0f / sampleRate;
}

// Audio thread (the engine reset) or where prepare runs.
void OutputStage::reset(float engage, float mixPercent, float volumeDb) noexcept {
    meterLevel = 0.0f;
    meterVelocity = 0.0f;
    engageFade = engage >= 0.5f ? 1.0f : 0.0f;
    mixSmoothed = mixPercent / 100.0f;
    volumeSmoothed = std::pow(10.0f, volumeDb / 20.0f);
}

}  // namespace zq
