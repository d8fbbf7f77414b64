// Cost of the block that applies a loaded state with the transport stopped
// (scenes copied, the common tail, the engine reset), against the same
// block with nothing waiting. The load itself (setChunk, a host thread's
// work) is outside the timing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_host.h"
#include "framework/plugin.h"
#include "framework/vst2.h"

namespace {

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A version-16 block: 25 named rows of one value, used flags, seed, opening values.
std::vector<uint8_t> stateBlock() {
    std::vector<uint8_t> b = {'Z', 'Q', 'S', 'C'};
    putU32(b, 16);
    putU32(b, 3 + 16 * 2);
    putU32(b, 25);
    putU32(b, 96);
    uint32_t half;
    const float v = 0.5f;
    std::memcpy(&half, &v, sizeof half);
    for (int k = 0; k < 25; ++k) {
        const char name[12] = {'B', 'E', 'N', 'C', 'H'};
        b.insert(b.end(), name, name + 12);
        for (int i = 0; i < 96; ++i) putU32(b, half);
    }
    b.insert(b.end(), 25, uint8_t{1});
    b.insert(b.end(), {'S', 'E', 'E', 'D'});
    putU32(b, 12345);
    b.insert(b.end(), {'O', 'P', 'E', 'N'});
    putU32(b, 272);
    for (int i = 0; i < 272; ++i) putU32(b, half);
    return b;
}

// Argument: 1 applies a state in every timed block, 0 runs the block alone.
void stateBlocks(benchmark::State& state) {
    const bool apply = state.range(0) != 0;
    state.SetLabel(apply ? "applies a version-16 state, stopped" : "nothing waiting, stopped");
    constexpr double kRate = 48000.0;
    constexpr int32_t kFrames = 512;
    zqbench::BenchHost host;
    vst::AEffect* effect = host.openLinked(kRate, kFrames);
    if (!effect) {
        state.SkipWithError("plug-in creation failed");
        return;
    }
    host.time.flags = vst::kVstTempoValid | vst::kVstTimeSigValid;  // stopped
    zol::Plugin& plugin = *static_cast<zol::Plugin*>(effect->object);
    const std::vector<uint8_t> block = stateBlock();
    std::vector<float> inLeft(kFrames, 0.1f), inRight(kFrames, -0.1f), outLeft(kFrames), outRight(kFrames);
    float* inputs[2] = {inLeft.data(), inRight.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    effect->processReplacing(effect, inputs, outputs, kFrames);

    for (auto _ : state) {
        if (apply) {
            state.PauseTiming();
            plugin.setState(block.data(), block.size());
            plugin.stateDirty.store(1, std::memory_order_release);
            state.ResumeTiming();
        }
        effect->processReplacing(effect, inputs, outputs, kFrames);
        benchmark::DoNotOptimize(outLeft.data());
    }
    host.close();
}

}  // namespace

BENCHMARK(stateBlocks)->ArgName("apply")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
