// Bass keep: a crossover lane that keeps a unit off the lows.
#include "effect/engine_records.h"
#include "effect/zqskarven.h"

namespace zq {

// Audio thread, before the unit. Not built yet: the unit gets the whole band.
void BassKeepLane::split(float&, float&) noexcept {}

// Audio thread, after the unit. Not built yet: nothing is added back.
void BassKeepLane::merge(float&, float&, bool, float) noexcept {}

}  // namespace zq

// Audio thread, the last step of every coefficient update. Not built yet:
// no lane is designed or switched on, so every unit works on the full band.
void ZQSKARVEN::updateBassKeep() {}
