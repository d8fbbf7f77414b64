// Hand triggers: punch, tap and latch requests taken from the host's
// threads, the units they make active, and punch quantisation to a grid.
#include "effect/zqskarven.h"

// Audio thread, block prologue. Not built yet: takes no request, so no hand
// trigger fires (handTriggers stays all 0).
void ZQSKARVEN::takeHandRequests(uint8_t[zq::kNumUnits]) {}

// Audio thread, block prologue. Not built yet: unitActive, unitStarted and
// gateHoldActive keep their values.
void ZQSKARVEN::updateUnitsAndGateHold(const uint8_t[zq::kNumUnits]) {}

// Audio thread, block prologue. Not built yet: queues and fires nothing.
void ZQSKARVEN::punchQuantisePrologue(const uint8_t[zq::kNumUnits], int64_t[zq::kNumUnits]) {}

// Audio thread, per sample before the step clock. Not built yet: no grid
// cells, no latch retriggers.
void ZQSKARVEN::punchCellAndLatchRetriggers(double, bool, int64_t[zq::kNumUnits]) {}
