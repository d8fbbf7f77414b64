// The output stage: dry, chain and Space tail mixed, the engage fade and
// the volume.
#include "effect/zqskarven.h"

// Audio thread: one output sample from the dry input d, the chain output c
// and the Space wet output s. The wet output is added outside the engage
// fade, so tails outlive a disengage.
float ZQSKARVEN::outputSample(float d, float c, float s) const noexcept {
    const float mixed = d + mixSmoothed * (c * (1.0f - wetOnlyGain) - d);
    const float chainPart = engageFade * (mixed - d);
    const float tailPart = mixSmoothed * s * tailFade;
    // With neither the chain nor a tail audible the input is handed on as it
    // came, not as d + 0: the sum would turn -0 into +0 and, under
    // flush-to-zero, a denormal into 0, so a disengaged plug-in would not be
    // bit-transparent. Likewise a unity volume does not touch the sample.
    const float sum = (chainPart == 0.0f && tailPart == 0.0f) ? d : d + chainPart + tailPart;
    return volumeSmoothed == 1.0f ? sum : volumeSmoothed * sum;
}
