// Cost of preparing and resetting the engine, the memory one instance holds
// once prepared, and the worst audio block around a transport restart
// (where the audio thread resets the engine).
//
//   Prepare/<rate>/fresh      prepare of a new instance (every buffer allocated)
//   Prepare/<rate>/again      prepare at the rate it already has (buffers kept)
//   ResetEngine/<rate>        one engine reset (what a restart costs the audio thread)
//   FullClear/<rate>          for comparison: zeroing every ring outright
//   ReverbClear/<rate>        zeroing the reverb lines (which the reset forgets instead)
//   SmallLinesClear/<rate>    zeroing the flanger and smear lines (which the reset does)
//   LineAccess/plain|horizon  one read and one write of a delay line, without and
//                             with its horizon (items per second)
//   RestartBlock/<rate>/<n>   blocks of n frames from a stop into a restart at the
//                             song start; counters give the restart block and the
//                             worst of the 16 blocks that follow it, in microseconds,
//                             and the block's length in microseconds of audio
// Every benchmark reports engine_bytes, the memory of one prepared instance.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "effect/zqskarven.h"
#include "framework/numeric.h"
#include "bench/bench_host.h"
#include "framework/vst2.h"


namespace {

void reportMemory(benchmark::State& state, const ZQSKARVEN& fx) {
    state.counters["engine_bytes"] = static_cast<double>(fx.engineMemoryBytes());
}

void prepareFresh(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto fx = std::make_unique<ZQSKARVEN>();
        state.ResumeTiming();
        fx->prepare(rate, 512);
        state.PauseTiming();
        bytes = fx->engineMemoryBytes();
        fx.reset();
        state.ResumeTiming();
    }
    state.counters["engine_bytes"] = static_cast<double>(bytes);
}

void prepareAgain(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    auto fx = std::make_unique<ZQSKARVEN>();
    fx->prepare(rate, 512);
    for (auto _ : state) fx->prepare(rate, 512);
    reportMemory(state, *fx);
}

void resetEngine(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    auto fx = std::make_unique<ZQSKARVEN>();
    fx->prepare(rate, 512);
    for (auto _ : state) {
        fx->resetEngine();
        benchmark::ClobberMemory();
    }
    reportMemory(state, *fx);
}

// Every line of the engine, as the engine lists them.
template <class Fn>
void forEachLine(ZQSKARVEN& fx, Fn fn) {
    fx.forEachEngineLine([&fn](const zq::LineGroup& group) {
        for (std::vector<float>* line : group) fn(*line);
    });
}

void fullClear(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    auto fx = std::make_unique<ZQSKARVEN>();
    fx->prepare(rate, 512);
    for (auto _ : state) {
        forEachLine(*fx, [](std::vector<float>& line) { std::fill(line.begin(), line.end(), 0.0f); });
        benchmark::ClobberMemory();
    }
    size_t bytes = 0;
    forEachLine(*fx, [&bytes](std::vector<float>& line) { bytes += line.size() * sizeof(float); });
    state.counters["cleared_bytes"] = static_cast<double>(bytes);
    reportMemory(state, *fx);
}

// The lines the reset could clear outright instead of forgetting them: the
// reverbs (forgotten) and the flanger and smear lines (cleared).
template <bool Reverbs>
void partialClear(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    auto fx = std::make_unique<ZQSKARVEN>();
    fx->prepare(rate, 512);
    std::vector<std::vector<float>*> lines;
    auto take = [&lines](const zq::LineGroup& group) {
        for (std::vector<float>* line : group) lines.push_back(line);
    };
    if (Reverbs) {
        fx->space.smallReverb.forEachLine(nullptr, take);
        fx->space.largeReverb.forEachLine(nullptr, take);
    } else {
        // The lines without a horizon.
        fx->forEachEngineLine([&take](const zq::LineGroup& group) {
            if (!group.horizon) take(group);
        });
    }
    for (auto _ : state) {
        for (auto* line : lines) std::fill(line->begin(), line->end(), 0.0f);
        benchmark::ClobberMemory();
    }
    size_t bytes = 0;
    for (auto* line : lines) bytes += line->size() * sizeof(float);
    state.counters["cleared_bytes"] = static_cast<double>(bytes);
}

// What reading and writing through a horizon costs per sample: a comb-like
// line (read the slot, write it back) with and without the horizon.
template <bool Guarded>
void lineAccess(benchmark::State& state) {
    const size_t n = 1116;
    std::vector<float> line(n, 0.0f);
    zq::RingHorizon horizon;
    horizon.size(n);
    size_t position = 0;
    float feedback = 0.0f;
    for (auto _ : state) {
        for (int k = 0; k < 1024; ++k) {
            const float out = Guarded ? horizon.read(line, position) : line[position];
            feedback = out * 0.7f + 0.001f;
            if (Guarded) {
                horizon.write(position, line, feedback);
            } else {
                line[position] = feedback;
            }
            if (++position == n) position = 0;
        }
        benchmark::DoNotOptimize(feedback);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

void restartBlock(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const double rate = static_cast<double>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));

    zqbench::BenchHost host;
    vst::AEffect* effect = host.open(zqbench::ownPluginPath(), rate, frames);
    if (!effect) {
        state.SkipWithError(host.error.c_str());
        return;
    }
    const int32_t valid = vst::kVstTempoValid | vst::kVstPpqPosValid | vst::kVstBarsValid | vst::kVstTimeSigValid;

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

    // Fill the rings first so the restart has something to forget.
    host.time.flags = valid | vst::kVstTransportPlaying;
    host.time.ppqPos = 1.0;
    const int32_t warmBlocks = zol::truncToInt<int32_t>(12.0 * rate / frames);
    for (int32_t b = 0; b < warmBlocks; ++b) {
        effect->processReplacing(effect, inputs, outputs, frames);
        host.time.ppqPos += frames * quarterPerFrame;
    }

    double worstAfter = 0.0;
    double restartSum = 0.0;
    for (auto _ : state) {
        // A stopped block, then play from the song start: the restart.
        host.time.flags = valid;
        effect->processReplacing(effect, inputs, outputs, frames);
        host.time.flags = valid | vst::kVstTransportPlaying;
        host.time.ppqPos = 0.0;
        host.time.samplePos = 0.0;
        const auto t0 = Clock::now();
        effect->processReplacing(effect, inputs, outputs, frames);
        const double restart = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(restart);
        restartSum += restart;
        for (int b = 0; b < 16; ++b) {
            host.time.ppqPos += frames * quarterPerFrame;
            host.time.samplePos += frames;
            const auto t1 = Clock::now();
            effect->processReplacing(effect, inputs, outputs, frames);
            worstAfter = std::max(worstAfter, std::chrono::duration<double>(Clock::now() - t1).count());
        }
        benchmark::DoNotOptimize(outLeft.data());
    }
    state.counters["restart_block_us"] = 1e6 * restartSum / static_cast<double>(state.iterations());
    state.counters["worst_after_us"] = 1e6 * worstAfter;
    state.counters["block_audio_us"] = 1e6 * frames / rate;
}

}  // namespace

BENCHMARK(prepareFresh)->Name("Prepare/fresh")->Arg(48000)->Arg(192000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(prepareAgain)->Name("Prepare/again")->Arg(48000)->Arg(192000)->Unit(benchmark::kMillisecond);
BENCHMARK(resetEngine)->Name("ResetEngine")->Arg(48000)->Arg(192000)->Unit(benchmark::kMicrosecond);
BENCHMARK(fullClear)->Name("FullClear")->Arg(48000)->Arg(192000)->Unit(benchmark::kMicrosecond);
BENCHMARK(partialClear<true>)->Name("ReverbClear")->Arg(48000)->Arg(192000)->Unit(benchmark::kMicrosecond);
BENCHMARK(partialClear<false>)->Name("SmallLinesClear")->Arg(48000)->Arg(192000)->Unit(benchmark::kMicrosecond);
BENCHMARK(lineAccess<false>)->Name("LineAccess/plain");
BENCHMARK(lineAccess<true>)->Name("LineAccess/horizon");
BENCHMARK(restartBlock)
    ->Name("RestartBlock")
    ->Args({48000, 64})
    ->Args({192000, 64})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50);
