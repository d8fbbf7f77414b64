// The Gate and Filter units.
#include "effect/zqskarven.h"

// Audio thread, per sample in the chain. Not built yet: the sample passes
// unchanged.
void ZQSKARVEN::processGate(float&, float&, const zq::BlockSmoothing&) {}

// Audio thread, per sample in the chain. Not built yet: the sample passes
// unchanged.
void ZQSKARVEN::processFilter(float&, float&, const zq::BlockSmoothing&) {}

// Audio thread (a restart). Not built yet: the filter channels keep their
// coefficients.
void ZQSKARVEN::updateFilterCoefficients() {}
