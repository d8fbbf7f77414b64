// The coefficient update that copies the parameters into the engine's unit
// settings, and the control-rate modulation of Gate and Filter.
#include "effect/zqskarven.h"

// Audio thread, block prologue and after a scene load. Not built yet: the
// unit settings keep their construction values.
void ZQSKARVEN::updateDspFromParams() {}

// Audio thread, every 16 samples and after each trigger decision. Not built
// yet: the gate period and filter targets stay where they are.
void ZQSKARVEN::modulateGateFilter() {}
