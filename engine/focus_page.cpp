// The focus page: four knobs bound to the focused unit's controls.
#include "effect/zqskarven.h"

// Audio thread, block prologue. Not built yet: does nothing.
void ZQSKARVEN::syncFocusPage() {}

// Audio thread (hand triggers). Not built yet: the focus stays.
void ZQSKARVEN::setFocusEffect(int32_t) {}
