// Recalling a scene into the live parameters, and the Gate Shape rule that
// lets only a loaded moves scene keep "Silence".
#include "effect/zqskarven.h"
#include "framework/numeric.h"
#include "scenes/scene_recall.h"

namespace {

constexpr int32_t kMovesBank = 4;  // E

}  // namespace

// Audio thread (the bank controller, the bar start, New Roll). Scene
// contents are read plainly: this is the thread that writes them.
void ZQSKARVEN::loadScene(int32_t bank, int32_t slot) {
    const int32_t old = paramInt(zq::param::gate_shape);
    const int32_t b = zq::clampIndex(bank, zq::kSceneBanks);
    const bool random = slot == zq::kRandomSceneSlot;
    const int32_t k = random ? zq::kRandomSceneSlot : zq::clampIndex(slot, zq::kSlotsPerBank);
    const zq::Scene& source = random ? randomScene : sceneBanks[b][k];

    // Scene slot 0 (Chaos) is skipped like the other macros. The host hears
    // of the new values from the re-send at the end of the block.
    {
        OwnWriteScope own(*this);
        for (int32_t s = 1; s < zq::kSceneValues; ++s) {
            const int32_t p = zq::sceneSlotParam[s];
            if (zq::isSceneLoadSkipped(p)) continue;
            changeParameterInternally(p, source.values[s], HostReport::None);
        }
    }

    // A moves scene may bring "Silence"; the shape before it is held so it
    // can come back when the moves scene is left.
    movesSceneActive = (b == kMovesBank && !random) ? 1 : 0;
    if (movesSceneActive == 0 || paramInt(zq::param::gate_shape) != zq::option::gateShapeSilence) {
        gate.gateShapeHold = -1;
    } else if (gate.gateShapeHold < 0) {
        gate.gateShapeHold = old == zq::option::gateShapeSilence ? zq::option::gateShapeChop
                                                                 : zq::clampIndex(old, zq::option::gateShapeCount);
    }
    fixGateShape();

    publishLoadedScene(b, k);
    pendingSlot.store(-1, std::memory_order_release);
    refreshButtonsRequest.store(1, std::memory_order_release);
    refreshSceneParamsRequest.store(1, std::memory_order_release);
}

// Audio thread (a recall, every block after the coefficient update,
// allEffectsOff, a state application).
void ZQSKARVEN::fixGateShape() {
    if (gate.gateShapeHold >= 0 || paramInt(zq::param::gate_shape) != zq::option::gateShapeSilence) return;
    // A value just above "Silence" leans toward "Random".
    const float scaled = value(zq::param::gate_shape) * static_cast<float>(zq::option::gateShapeLast);
    const int32_t option = scaled > 12.0001f ? zq::option::gateShapeRandom : zq::option::gateShapeOnOffOn;
    changeParameterInternally(zq::param::gate_shape,
                              params[zq::param::gate_shape].toNormalized(static_cast<float>(option)), HostReport::Now);
}
