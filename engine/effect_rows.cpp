// Effect rows: recording rings of Stutter, Reverse and Cut-Up and the voices
// that play them back.
#include "effect/zqskarven.h"

// Audio thread, per sample in the chain. Not built yet: the row neither
// records nor plays, the sample passes unchanged.
void ZQSKARVEN::processEffectRow(int32_t, float&, float&) {}

namespace zq {

// Audio thread (voice arming). Not built yet: no repeat length (0).
double RepeatSchedule::repeatLengthAt(double) const noexcept { return 0.0; }

}  // namespace zq
