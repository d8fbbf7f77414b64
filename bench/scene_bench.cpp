// Cost of the scene memory's audio-thread work: recalling a scene (80
// parameter writes with their change handling and the Gate Shape rule) and
// storing one (a copy of the scene parameters published word by word).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_host.h"
#include "effect/zqskarven.h"
#include "framework/vst2.h"

namespace {

ZQSKARVEN* openEffect(zqbench::BenchHost& host, vst::AEffect*& effect) {
    effect = host.openLinked(44100.0, 512);
    if (!effect) return nullptr;
    return static_cast<ZQSKARVEN*>(static_cast<zol::Plugin*>(effect->object));
}

// One recall per iteration, walking the sixteen scenes of banks A and E so
// that every recall changes values (and bank E's Silence scenes take the
// Gate Shape hold path).
void sceneRecall(benchmark::State& state) {
    zqbench::BenchHost host;
    vst::AEffect* effect = nullptr;
    ZQSKARVEN* fx = openEffect(host, effect);
    if (!fx) {
        state.SkipWithError("plug-in creation failed");
        return;
    }
    int32_t n = 0;
    for (auto _ : state) {
        fx->loadScene((n & 8) != 0 ? 4 : 0, n & 7);
        n = (n + 1) & 15;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    host.close();
}
BENCHMARK(sceneRecall)->Name("Scene/recall")->Unit(benchmark::kMicrosecond);

// One store per iteration into the slots of bank B.
void sceneStore(benchmark::State& state) {
    zqbench::BenchHost host;
    vst::AEffect* effect = nullptr;
    ZQSKARVEN* fx = openEffect(host, effect);
    if (!fx) {
        state.SkipWithError("plug-in creation failed");
        return;
    }
    int32_t n = 0;
    for (auto _ : state) {
        fx->storeScene(1, n);
        n = (n + 1) & 7;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    host.close();
}
BENCHMARK(sceneStore)->Name("Scene/store")->Unit(benchmark::kMicrosecond);

}  // namespace
