// Cost of processing audio, reported as the real-time ratio: seconds of CPU
// per second of audio on one core (0.01 means 1% of a core).
//
// The plug-in is loaded from its library by path, as a host loads it.
// With --plugin=PATH another VST 2.4 library is timed on the same path,
// with the same blocks and transport (it must change the signal, or its
// case fails), and a closing table gives this plug-in's ratio over the
// other's for each rate and block size timed in the run.
//
//   Process/<rate>/<frames>/<case>  units engaged by their On switches
//   Punch/<rate>/<frames>/<case>    units engaged by their punches (held)
//   Other/<rate>/<frames>           the other library
//   Baseline/<rate>/<frames>/<case> the Punch cases through an earlier build
//                                   of this plug-in (--baseline=PATH): a
//                                   second table gives this build over it
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_host.h"
#include "effect/catalogue.h"
#include "effect/tables.h"
#include "framework/vst2.h"

namespace {

// What a case engages: units (by their On switch, so they run on their step
// patterns, or by their punch, held from the first block) and, optionally,
// the bass keep of every unit that has one.
struct BenchCase {
    const char* label;
    uint32_t units;  // bit u: unit u (EffectUnit order)
    bool everyBassKeep;
};
constexpr uint32_t unitBit(int32_t u) { return 1u << static_cast<uint32_t>(u); }
constexpr uint32_t kGateFilterCutUp = unitBit(zq::Gate) | unitBit(zq::Filter) | unitBit(zq::CutUp);
constexpr uint32_t kSpaceStretch = unitBit(zq::Space) | unitBit(zq::Stretch);
constexpr uint32_t kEveryUnit = 0xffu & ~unitBit(zq::Loop);
constexpr BenchCase kSwitchCases[] = {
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
// The last one is the headline: the whole chain.
constexpr BenchCase kPunchCases[] = {
    {"idle", 0u, false},
    {"Space", unitBit(zq::Space), false},
    {"Stretch", unitBit(zq::Stretch), false},
    {"Space+Stretch", kSpaceStretch, false},
    {"every unit, every bass keep", kEveryUnit, true},
};
constexpr size_t kHeadline = std::size(kPunchCases) - 1;

// A 220 Hz tone at -12 dB with a little noise, the same block every time.
void fillInput(std::vector<float>& left, std::vector<float>& right, double rate) {
    uint32_t noise = 0x12345678u;
    for (size_t i = 0; i < left.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const float n = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
        const float s = static_cast<float>(0.25 * std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / rate));
        left[i] = s + 0.02f * n;
        right[i] = s - 0.02f * n;
    }
}

// Times blocks of frames through an opened effect with the transport
// playing at 120 BPM from 0.25 quarter notes. Returns whether the output
// differed from the input before the timing began.
bool timeBlocks(benchmark::State& state, zqbench::BenchHost& host, double rate, int32_t frames) {
    vst::AEffect* effect = host.effect;
    host.time.ppqPos = 0.25;
    host.time.flags = vst::kVstTransportPlaying | vst::kVstTempoValid | vst::kVstPpqPosValid | vst::kVstBarsValid |
                      vst::kVstTimeSigValid;
    std::vector<float> inLeft(static_cast<size_t>(frames)), inRight(static_cast<size_t>(frames));
    fillInput(inLeft, inRight, rate);
    std::vector<float> outLeft(inLeft.size()), outRight(inRight.size());
    float* inputs[2] = {inLeft.data(), inRight.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    const double quarterPerFrame = 120.0 / 60.0 / rate;
    auto oneBlock = [&] {
        effect->processReplacing(effect, inputs, outputs, frames);
        host.time.samplePos += frames;
        host.time.ppqPos += frames * quarterPerFrame;
        host.time.barStartPos = std::floor(host.time.ppqPos / 4.0) * 4.0;
    };

    // Half a second untimed: the units and the other plug-in settle (a
    // punch's first cell, a reverb's pre-delay), and the output must have
    // differed from the input somewhere in it.
    bool changed = false;
    const int64_t warmBlocks = static_cast<int64_t>(0.5 * rate) / frames + 1;
    for (int64_t b = 0; b < warmBlocks; ++b) {
        oneBlock();
        changed = changed || std::memcmp(inLeft.data(), outLeft.data(), inLeft.size() * sizeof(float)) != 0 ||
                  std::memcmp(inRight.data(), outRight.data(), inRight.size() * sizeof(float)) != 0;
    }

    for (auto _ : state) {
        oneBlock();
        benchmark::DoNotOptimize(outLeft.data());
    }
    // Measured time divided by the audio it produced.
    const double audioSeconds = static_cast<double>(state.iterations()) * frames / rate;
    state.counters["realtime_ratio"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rate"] = rate;
    state.counters["frames"] = frames;
    return changed;
}

bool openOwn(benchmark::State& state, zqbench::BenchHost& host, double rate, int32_t frames,
             const char* path = zqbench::ownPluginPath()) {
    if (host.open(path, rate, frames)) return true;
    state.SkipWithError(host.error.c_str());
    return false;
}

// Arguments: sample rate, block size, and the index of the case in kSwitchCases.
void processBlocks(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    const BenchCase& bench = kSwitchCases[static_cast<size_t>(state.range(2))];
    state.SetLabel(bench.label);
    zqbench::BenchHost host;
    if (!openOwn(state, host, rate, frames)) return;
    vst::AEffect* effect = host.effect;
    if (bench.units != 0u) effect->setParameter(effect, zq::param::engage, 1.0f);
    for (int32_t u = 0; u < zq::kNumUnits; ++u) {
        if ((bench.units & unitBit(u)) != 0u) effect->setParameter(effect, zq::effectFirstParam[u], 1.0f);
        if (bench.everyBassKeep && zq::bassKeepParams[u] >= 0)
            effect->setParameter(effect, zq::bassKeepParams[u], 1.0f);
    }
    timeBlocks(state, host, rate, frames);
    state.counters["case"] = static_cast<double>(state.range(2));
}

// Arguments: sample rate, block size, and the index of the case in kPunchCases.
void punchBlocksOf(benchmark::State& state, const char* path) {
    const double rate = static_cast<double>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    const BenchCase& bench = kPunchCases[static_cast<size_t>(state.range(2))];
    state.SetLabel(bench.label);
    zqbench::BenchHost host;
    if (!openOwn(state, host, rate, frames, path)) return;
    vst::AEffect* effect = host.effect;
    for (int32_t u = 0; u < zq::kNumUnits; ++u) {
        if ((bench.units & unitBit(u)) != 0u) effect->setParameter(effect, zq::punchParams[u], 1.0f);
        if (bench.everyBassKeep && zq::bassKeepParams[u] >= 0)
            effect->setParameter(effect, zq::bassKeepParams[u], 1.0f);
    }
    const bool changed = timeBlocks(state, host, rate, frames);
    if (bench.units != 0u && !changed) state.SkipWithError("the punched units left the signal as it was");
    state.counters["case"] = static_cast<double>(state.range(2));
}

void punchBlocks(benchmark::State& state) { punchBlocksOf(state, zqbench::ownPluginPath()); }
void baselineBlocks(benchmark::State& state) { punchBlocksOf(state, zqbench::baselinePluginPath().c_str()); }

// Arguments: sample rate and block size.
void otherBlocks(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    zqbench::BenchHost host;
    if (!host.open(zqbench::otherPluginPath().c_str(), rate, frames)) {
        state.SkipWithError(host.error.c_str());
        return;
    }
    state.SetLabel(zqbench::otherPluginPath());
    if (!timeBlocks(state, host, rate, frames)) state.SkipWithError("the other plug-in left the signal as it was");
}

// The console report, plus a closing table of this plug-in's real-time
// ratio over the other's, per rate and block size.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const auto ratio = run.counters.find("realtime_ratio");
            const auto rate = run.counters.find("rate");
            const auto frames = run.counters.find("frames");
            if (ratio == run.counters.end() || rate == run.counters.end() || frames == run.counters.end()) continue;
            const Key key{static_cast<int64_t>(rate->second.value), static_cast<int64_t>(frames->second.value)};
            const std::string name = run.benchmark_name();
            if (name.rfind("Other/", 0) == 0) {
                other_[key] = ratio->second.value;
            } else if (name.rfind("Punch/", 0) == 0 || name.rfind("Baseline/", 0) == 0) {
                const auto c = run.counters.find("case");
                auto& table = name[0] == 'P' ? ours_ : baseline_;
                if (c != run.counters.end()) table[key][static_cast<size_t>(c->second.value)] = ratio->second.value;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        printTable("the other plug-in", other_, nullptr);
        printTable("the baseline build", {}, &baseline_);
    }

private:
    using Key = std::pair<int64_t, int64_t>;
    using Cases = std::map<size_t, double>;

    // Our ratio over the other plug-in's (one figure per rate and size) or
    // over the baseline build's in the same case.
    void printTable(const char* over, const std::map<Key, double>& other, const std::map<Key, Cases>* perCase) const {
        std::map<Key, double> keys = other;
        if (perCase) {
            for (const auto& [key, cases] : *perCase) keys[key] = 0.0;
        }
        if (keys.empty()) return;
        std::printf("\nReal-time ratio, this plug-in (units punched) over %s:\n", over);
        std::printf("%8s %7s %12s", "rate", "frames", perCase ? "" : "other");
        for (const BenchCase& c : kPunchCases) std::printf("  %s", c.label);
        std::printf("\n");
        for (const auto& [key, single] : keys) {
            std::printf("%8lld %7lld", static_cast<long long>(key.first), static_cast<long long>(key.second));
            if (perCase) {
                std::printf("%12s", "");
            } else {
                std::printf(" %12.3g", single);
            }
            const auto ours = ours_.find(key);
            for (size_t c = 0; c < std::size(kPunchCases); ++c) {
                double below = single;
                if (perCase) {
                    const auto row = perCase->find(key);
                    below = row != perCase->end() && row->second.count(c) != 0 ? row->second.at(c) : 0.0;
                }
                if (ours != ours_.end() && ours->second.count(c) != 0 && below > 0.0) {
                    std::printf("  %.3f", ours->second.at(c) / below);
                } else {
                    std::printf("  -");
                }
            }
            std::printf("%s\n", "");
        }
        std::printf("(headline: \"%s\")\n", kPunchCases[kHeadline].label);
    }

    std::map<Key, double> other_;
    std::map<Key, Cases> ours_;
    std::map<Key, Cases> baseline_;
};

}  // namespace

BENCHMARK(processBlocks)
    ->Name("Process")
    ->ArgNames({"rate", "frames", "case"})
    ->ArgsProduct({{44100, 48000}, {64, 512}, benchmark::CreateDenseRange(0, std::size(kSwitchCases) - 1, 1)});
BENCHMARK(punchBlocks)
    ->Name("Punch")
    ->ArgNames({"rate", "frames", "case"})
    ->ArgsProduct({{48000, 192000}, {64, 512}, benchmark::CreateDenseRange(0, std::size(kPunchCases) - 1, 1)});

// --plugin=PATH and --baseline=PATH are taken out before the benchmark
// library sees the arguments; they add the Other cases at the rates and
// sizes of Punch, and the Baseline cases beside Punch.
int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const char* prefix = "--plugin=";
        const char* baseline = "--baseline=";
        if (i > 0 && std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) {
            zqbench::otherPluginPath() = argv[i] + std::strlen(prefix);
        } else if (i > 0 && std::strncmp(argv[i], baseline, std::strlen(baseline)) == 0) {
            zqbench::baselinePluginPath() = argv[i] + std::strlen(baseline);
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    if (!zqbench::otherPluginPath().empty()) {
        benchmark::RegisterBenchmark("Other", otherBlocks)
            ->ArgNames({"rate", "frames"})
            ->ArgsProduct({{48000, 192000}, {64, 512}});
    }
    if (!zqbench::baselinePluginPath().empty()) {
        benchmark::RegisterBenchmark("Baseline", baselineBlocks)
            ->ArgNames({"rate", "frames", "case"})
            ->ArgsProduct({{48000, 192000}, {64, 512}, benchmark::CreateDenseRange(0, std::size(kPunchCases) - 1, 1)});
    }
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
