// The scene bank controller that runs once per block: bank changes, store
// mode, slot buttons, undo and lamps.
#include "effect/zqskarven.h"

// Audio thread, block prologue. Not built yet: does nothing.
void ZQSKARVEN::sceneBankTick(bool, int32_t) {}
