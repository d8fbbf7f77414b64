// Recalling a stored scene into the parameters.
#include "effect/zqskarven.h"

// Audio thread (a pending scene at the bar start, a new random scene). Not
// built yet: loads nothing.
void ZQSKARVEN::loadScene(int32_t, int32_t) {}

// Audio thread (block prologue, allEffectsOff). Not built yet: leaves Gate
// Shape as it is.
void ZQSKARVEN::fixGateShape() {}
