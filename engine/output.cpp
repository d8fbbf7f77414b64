// The output stage: dry, chain and Space tail mixed, the engage fade and
// the volume.
#include "effect/zqskarven.h"

// Audio thread: one output sample from the dry input d, the chain output c
// and the Space wet output s. The wet output is added outside the engage
// fade, so tails outlive a disengage.
float ZQSKARVEN::outputSample(float d, float c, float s) const noexcept {
    const float mixed = d + mixSmoothed * (c * (1.0f - space.wetOnlyGain) - d);
    const float chainPart = engageFade * (mixed - d);
    const float tailPart = mixSmoothed * s * space.tailFade;
    return volumeSmoothed * (d + chainPart + tailPart);
}
