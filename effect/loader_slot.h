// The state loader's hand-off record: one parsed effect state block that
// waits for the audio thread (filled by setState, taken by applyPendingState).
#pragma once

#include <cstdint>

#include "effect/catalogue.h"
#include "effect/scene.h"

namespace zq {

// One parsed effect state block waiting for the audio thread.
struct LoaderSlot {
    static constexpr int32_t kRows = 25;
    static constexpr int32_t kLegacyRows = 7;
    Scene scenes[kRows] = {};
    float legacyValues[kLegacyRows][kSceneValues] = {};
    int32_t slot = 0;
    int32_t bank = 1;
    int32_t version = 3;
    float openValues[kNumParams] = {};
    bool hasOpen = false;
    // Every value cell as the loaded chunk left it, before anything else
    // wrote one: a cell that differs when the block is applied was edited
    // after the load.
    float cells[kNumParams] = {};
};

}  // namespace zq
