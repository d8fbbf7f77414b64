// Cost of processing audio, reported as the real-time ratio: seconds of CPU
// per second of audio on one core (0.01 means 1% of a core).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "framework/vst2.h"

extern "C" vst::AEffect* VSTPluginMain(vst::HostCallback hostCallback);

namespace {

// A host that plays at 120 BPM, starting after the song's first quarter
// note so no transport restart falls inside the timing.
struct BenchHost {
    vst::VstTimeInfo time{};

    static intptr_t callback(vst::AEffect* effect, int32_t opcode, int32_t, intptr_t, void*, float) {
        if (opcode == vst::audioMasterVersion) return 2400;
        if (opcode == vst::audioMasterGetTime && effect && effect->user) {
            return reinterpret_cast<intptr_t>(&static_cast<BenchHost*>(effect->user)->time);
        }
        return 0;
    }
};

intptr_t creationCallback(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    if (!effect && opcode == vst::audioMasterVersion) return 2400;
    return BenchHost::callback(effect, opcode, index, value, ptr, opt);
}

// The On switches of the units that process audio, in catalogue order
// (Stutter, Reverse, Gate, Filter, Space, Cut-Up, Stretch).
constexpr int32_t kUnitOnParams[] = {19, 23, 31, 35, 39, 43, 27};
constexpr int32_t kEngageParam = 1;

// Arguments: sample rate, block size, and 1 to engage every unit through
// Engage and its On switch (they then run on their step patterns).
void processBlocks(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    const bool engaged = state.range(2) != 0;

    BenchHost host;
    vst::AEffect* effect = VSTPluginMain(creationCallback);
    if (!effect) {
        state.SkipWithError("plug-in creation failed");
        return;
    }
    effect->user = &host;
    host.time.sampleRate = rate;
    host.time.tempo = 120.0;
    host.time.ppqPos = 0.25;
    host.time.timeSigNumerator = 4;
    host.time.timeSigDenominator = 4;
    host.time.flags = vst::kVstTransportPlaying | vst::kVstTempoValid | vst::kVstPpqPosValid | vst::kVstBarsValid |
                      vst::kVstTimeSigValid;
    effect->dispatcher(effect, vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    effect->dispatcher(effect, vst::effSetBlockSize, 0, frames, nullptr, 0.0f);
    effect->dispatcher(effect, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
    if (engaged) {
        effect->setParameter(effect, kEngageParam, 1.0f);
        for (int32_t on : kUnitOnParams) effect->setParameter(effect, on, 1.0f);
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
    state.counters["engaged"] = engaged ? 1 : 0;
    effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace

BENCHMARK(processBlocks)
    ->ArgNames({"rate", "frames", "engaged"})
    ->ArgsProduct({{44100, 48000}, {64, 512}, {0, 1}});

BENCHMARK_MAIN();
