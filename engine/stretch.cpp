// The Stretch unit: slowed-down playback from its own capture.
#include "effect/zqskarven.h"

// Audio thread, per sample in the chain. Not built yet: the sample passes
// unchanged.
void ZQSKARVEN::processStretch(float&, float&) {}
