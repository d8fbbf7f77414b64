// Host feedback: the read-out parameters (lamps, views, names, meter)
// reported to the host at the end of each block.
#include "effect/zqskarven.h"

// Audio thread, epilogue. Not built yet: the latched switches are not
// reported.
void ZQSKARVEN::syncLatchedParams() {}

// Audio thread, epilogue. Not built yet apart from its first step: the
// slot labels are published (store mode, "REPLACE?" and new names reach
// readSlotName); no read-out is sent.
void ZQSKARVEN::updateOutputParams(int32_t) { publishSlotNames(); }
