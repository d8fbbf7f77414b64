// The Cut-Up engine: rhythm analysis of a held window and the slices it
// plays.
#include "effect/zqskarven.h"

// Audio thread, per sample before the chain. Not built yet: arms no slice.
void ZQSKARVEN::cutUpTick() {}
