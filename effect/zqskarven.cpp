// Construction and destruction of the effect.
#include "effect/zqskarven.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/platform.h"
#include "framework/vst2.h"

namespace {

// Frees a buffer's storage now rather than whenever the member goes.
void release(std::vector<float>& buffer) noexcept { std::vector<float>().swap(buffer); }

}  // namespace

ZQSKARVEN::ZQSKARVEN() {
    // 1. Identity and framework defaults (the rest keep the base's values:
    //    no MIDI, no latency, 44.1 kHz and 128-sample blocks until told).
    productName = "ZQ-SKARVEN";
    vendorName = "ZI Zuzev";
    uniqueId = vst::fourCC('Z', 'q', 'S', 'k');
    version = 2502;
    isSynth = false;
    receivesMidi = false;
    sendsMidi = false;
    numInputs = 2;
    numOutputs = 2;
    initialDelay = 0;
    tailSize = 0;

    // 2-3. The effect's overrides and the engine defaults are in place through
    //      the class itself and its member initialisers.

    // 4. The 272 parameters, each cell at its normalised default.
    zq::addCatalogue(*this);

    // 5. The random seed; rngState keeps its construction value.
    rngSeed.store(zq::constructionSeed(zol::platform::monotonicNanos(), reinterpret_cast<uintptr_t>(this)),
                  std::memory_order_relaxed);

    // 6. Opening-state flags.
    for (int32_t p = 0; p < zq::kNumParams; ++p) openStateParam[p] = zq::isOpenStateParam(p) ? 1 : 0;

    // 7. No parameter in a scene yet, nothing known to the host.
    for (int32_t p = 0; p < zq::kNumParams; ++p) {
        sceneSlotOf[p] = -1;
        reportedValues[p].store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
    }

    // 8. The scene slot map's inverse.
    for (int32_t s = 0; s < zq::kSceneValues; ++s) sceneSlotOf[zq::sceneSlotParam[s]] = s;

    // 9. Factory banks A, E and F, empty user banks B to D, the random scene.
    buildSceneMemory();

    // 10. "Factory Scenes" and "Init".
    addFactoryPrograms();

    // 11. The labels of the bank that Bank selects (A at its default).
    publishSlotNames();
}

ZQSKARVEN::~ZQSKARVEN() {
    // The engine's buffers, then the framework part.
    forEachEngineLine([](const zq::LineGroup& group) noexcept {
        for (std::vector<float>* line : group) release(*line);
        if (group.horizon) std::vector<uint32_t>().swap(group.horizon->stamps);
    });
}

zol::Plugin* zol::createPlugin() { return new ZQSKARVEN(); }
