// The Space unit: the echo and reverb send at the end of the chain.
#include "effect/zqskarven.h"

// Audio thread, per sample at the end of the chain. Not built yet: the chain
// sample passes unchanged and the wet output stays silent.
void ZQSKARVEN::processSpace(float&, float&, float, float, float[2], const zq::BlockSmoothing&) {}

// Audio thread, per sample in the output stage. Not built yet: the echo
// write position stays.
void ZQSKARVEN::advanceEchoWrite() {}
