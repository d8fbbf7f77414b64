// Cost of one random scene on the audio thread: a scene whose units are
// drawn, and one that re-rolls seven units kept by Keep FX (so the density
// check has work: seven units on their drawn patterns start far above the
// limit). Each iteration makes the first scene of a new bar.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "effect/catalogue.h"
#include "effect/scene.h"
#include "effect/tables.h"
#include "effect/zqskarven.h"
#include "scenes/random_scene.h"

namespace {


void randomScene(benchmark::State& state) {
    const bool keepSeven = state.range(0) != 0;
    state.SetLabel(keepSeven ? "Keep FX, seven units on" : "units drawn");

    auto fx = std::make_unique<ZQSKARVEN>();
    fx->rngSeed.store(0x13579BDFu);
    if (keepSeven) {
        fx->storeValue(zq::param::random_scope, 1.0f);
        fx->loadedSlot.store(0);
        for (int32_t u = 0; u < zq::kNumUnits; ++u)
            if (u != zq::Loop) fx->storeValue(zq::effectFirstParam[u], 1.0f);
    }

    zq::Scene scene;
    int64_t bar = 0;
    for (auto _ : state) {
        fx->barIndex = bar++;
        fx->generateRandomScene(scene);
        benchmark::DoNotOptimize(scene);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(randomScene)->Name("RandomScene")->Arg(0)->Arg(1);

}  // namespace
