// The focus page: four knobs bound to the focused unit's controls.
#include "effect/zqskarven.h"

// Audio thread, block prologue. Not built yet: does nothing.
void ZQSKARVEN::syncFocusPage() {}

// Audio thread (hand triggers). Until the page itself is built this only
// records which unit was asked for; Focus Effect and the knobs stay.
void ZQSKARVEN::setFocusEffect(int32_t unit) { handFocusUnit = unit; }
