// Cost of processing audio, reported as the real-time ratio: seconds of CPU
// per second of audio on one core (0.01 means 1% of a core).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "effect/catalogue.h"
#include "effect/tables.h"
#include "bench/bench_host.h"
#include "framework/vst2.h"

namespace {

constexpr int32_t kEngageParam = zq::param::engage;

// What a case engages: units by their On switch (they then run on their
// step patterns) and, optionally, the bass keep of every unit that has one.
struct BenchCase {
    const char* label;
    uint32_t units;  // bit u: unit u (EffectUnit order) switched on
    bool everyBassKeep;
};
constexpr uint32_t unitBit(int32_t u) { return 1u << static_cast<uint32_t>(u); }
constexpr uint32_t kGateFilterCutUp = unitBit(zq::Gate) | unitBit(zq::Filter) | unitBit(zq::CutUp);
constexpr uint32_t kEveryUnit = 0xffu & ~unitBit(zq::Loop);
constexpr BenchCase kCases[] = {
    {"idle", 0u, false},
    {"every unit", kEveryUnit, false},
    {"Gate", unitBit(zq::Gate), false},
    {"Filter", unitBit(zq::Filter), false},
    {"Cut-Up", unitBit(zq::CutUp), false},
    {"Gate+Filter+Cut-Up", kGateFilterCutUp, false},
    {"Gate, every bass keep", unitBit(zq::Gate), true},
    {"Filter, every bass keep", unitBit(zq::Filter), true},
    {"Cut-Up, every bass keep", unitBit(zq::CutUp), true},
    {"Gate+Filter+Cut-Up, every bass keep", kGateFilterCutUp, true},
    {"every unit, every bass keep", kEveryUnit, true},
};

// Arguments: sample rate, block size, and the index of the case in kCases.
void processBlocks(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    const BenchCase& bench = kCases[static_cast<size_t>(state.range(2))];
    state.SetLabel(bench.label);

    zqbench::BenchHost host;
    vst::AEffect* effect = host.open(rate, frames);
    if (!effect) {
        state.SkipWithError("plug-in creation failed");
        return;
    }
    host.time.ppqPos = 0.25;
    host.time.flags = vst::kVstTransportPlaying | vst::kVstTempoValid | vst::kVstPpqPosValid | vst::kVstBarsValid |
                      vst::kVstTimeSigValid;
    if (bench.units != 0u) effect->setParameter(effect, kEngageParam, 1.0f);
    for (int32_t u = 0; u < zq::kNumUnits; ++u) {
        if ((bench.units & unitBit(u)) != 0u) effect->setParameter(effect, zq::effectFirstParam[u], 1.0f);
        if (bench.everyBassKeep && zq::bassKeepParams[u] >= 0)
            effect->setParameter(effect, zq::bassKeepParams[u], 1.0f);
    }

    // A 220 Hz tone at -12 dB, the same block every time.
    std::vector<float> inLeft(static_cast<size_t>(frames)), inRight(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i) {
        const float s = static_cast<float>(0.25 * std::sin(2.0 * M_PI * 220.0 * i / rate));
        inLeft[static_cast<size_t>(i)] = s;
        inRight[static_cast<size_t>(i)] = s;
    }
    std::vector<float> outLeft(inLeft.size()), outRight(inRight.size());
    float* inputs[2] = {inLeft.data(), inRight.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    const double quarterPerFrame = 120.0 / 60.0 / rate;

    for (auto _ : state) {
        effect->processReplacing(effect, inputs, outputs, frames);
        host.time.samplePos += frames;
        host.time.ppqPos += frames * quarterPerFrame;
        host.time.barStartPos = std::floor(host.time.ppqPos / 4.0) * 4.0;
        benchmark::DoNotOptimize(outLeft.data());
    }
    // Measured time divided by the audio it produced.
    const double audioSeconds = static_cast<double>(state.iterations()) * frames / rate;
    state.counters["realtime_ratio"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rate"] = rate;
    state.counters["frames"] = frames;
    state.counters["case"] = static_cast<double>(state.range(2));
    effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace

BENCHMARK(processBlocks)
    ->ArgNames({"rate", "frames", "case"})
    ->ArgsProduct({{44100, 48000}, {64, 512}, benchmark::CreateDenseRange(0, std::size(kCases) - 1, 1)});

BENCHMARK_MAIN();
