// Bass keep: a crossover lane that keeps a unit off the lows.
#include "effect/engine_records.h"

namespace zq {

// Audio thread, before the unit. Not built yet: the unit gets the whole band.
void BassKeepLane::split(float&, float&) noexcept {}

// Audio thread, after the unit. Not built yet: nothing is added back.
void BassKeepLane::merge(float&, float&, bool, float) noexcept {}

}  // namespace zq
