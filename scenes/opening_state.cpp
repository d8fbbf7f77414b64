// The opening state: the settings a performance starts from, put back when
// the transport starts at the beginning of the song.
#include "effect/zqskarven.h"

// Audio thread (a restart, before the engine reset): every opening-state
// parameter that drifted from its opening value gets it back, and the host
// is told at once.
void ZQSKARVEN::restoreOpenState() {
    if (openValid != 1) return;
    for (int32_t p = 0; p < zq::kNumParams; ++p) {
        if (openStateParam[p] == 0 || openValues[p] == value(p)) continue;
        changeParameterInternally(p, openValues[p], HostReport::Now);
    }
    updateDspFromParams();
    refreshButtonsRequest.store(1, std::memory_order_release);
    refreshSceneParamsRequest.store(1, std::memory_order_release);
}
