// The block in which a Stretch plan is made: a "Last Kick" start whose two
// beats before the trigger hold a full onset ring (64 onsets, more than
// the hits of two beats could leave, so they are put in by hand). Every
// onset is a candidate and is classified.
//
//   StretchPlan/<rate>/<frames>/0   "Step" start, no search (for comparison)
//   StretchPlan/<rate>/<frames>/1   onsets recorded as they would be found,
//                                   with their running window sums
//   StretchPlan/<rate>/<frames>/2   onsets written straight into the ring:
//                                   the plan sums every window from the
//                                   capture, i.e. the analysis done at once
//
// Counters: plan_block_us (mean time of the block that makes the plan),
// worst_us (the worst of that block and the 16 after it, over all runs) and
// block_audio_us (the block's length in audio).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_host.h"
#include "effect/zqskarven.h"
#include "framework/numeric.h"
#include "framework/vst2.h"

namespace {

constexpr int32_t kStartStep = 0;
constexpr int32_t kStartLastKick = 3;
constexpr int32_t kTriggerFree = 6;

ZQSKARVEN& objectOf(vst::AEffect* effect) {
    return *static_cast<ZQSKARVEN*>(static_cast<zol::Plugin*>(effect->object));
}

void setPlain(vst::AEffect* effect, int32_t index, float plain) {
    const ZQSKARVEN& fx = objectOf(effect);
    effect->setParameter(effect, index, fx.params[static_cast<size_t>(index)].toNormalized(plain));
}

void stretchPlan(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const double rate = static_cast<double>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    const int64_t mode = state.range(2);

    zqbench::BenchHost host;
    vst::AEffect* effect = host.openLinked(rate, frames);
    if (!effect) {
        state.SkipWithError("plug-in creation failed");
        return;
    }
    ZQSKARVEN& fx = objectOf(effect);
    const int32_t punch = zq::punchParams[zq::EffectUnit::Stretch];
    setPlain(effect, zq::param::timing, static_cast<float>(kTriggerFree));
    setPlain(effect, zq::param::str_start, static_cast<float>(mode == 0 ? kStartStep : kStartLastKick));
    const int32_t valid = vst::kVstTempoValid | vst::kVstPpqPosValid | vst::kVstBarsValid | vst::kVstTimeSigValid;
    host.time.flags = valid | vst::kVstTransportPlaying;
    host.time.ppqPos = 1.0;
    const double quarterPerFrame = 120.0 / 60.0 / rate;

    std::vector<float> inLeft(static_cast<size_t>(frames)), inRight(inLeft.size());
    std::vector<float> outLeft(inLeft.size()), outRight(inLeft.size());
    float* inputs[2] = {inLeft.data(), inRight.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    uint32_t seed = 1u;
    auto blockOf = [&] {
        for (size_t i = 0; i < inLeft.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            inLeft[i] = 0.3f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
            inRight[i] = inLeft[i];
        }
        effect->processReplacing(effect, inputs, outputs, frames);
        host.time.ppqPos += frames * quarterPerFrame;
    };

    // Two beats at 120 BPM: one second.
    const int32_t spanBlocks = zol::truncToInt<int32_t>(rate / frames);
    double planSum = 0.0;
    double worst = 0.0;
    for (auto _ : state) {
        // Stopped and faded out, then a second of noise and the onsets of the
        // two beats before the trigger.
        setPlain(effect, punch, 0.0f);
        for (int32_t b = 0; b < spanBlocks / 4; ++b) blockOf();
        zq::StretchCapture& sc = fx.stretch.stretchCapture;
        int64_t written[64];
        for (int32_t b = 0; b < spanBlocks; ++b) {
            blockOf();
            const int32_t k = (b * 64) / spanBlocks;
            if (((b + 1) * 64) / spanBlocks != k && k < 64) {
                const int64_t now = fx.sampleClock - 1;
                written[k] = now - 48;
                if (mode == 1) sc.recordOnset(written[k], now);
            }
        }
        if (mode == 2) {
            for (int32_t k = 0; k < 64; ++k) {
                sc.onsetWindows[k] = zq::OnsetWindow{};
                sc.onsets[k] = written[k];
            }
        }

        setPlain(effect, punch, 1.0f);
        const auto t0 = Clock::now();
        blockOf();
        const double plan = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(plan);
        planSum += plan;
        worst = std::max(worst, plan);
        for (int b = 0; b < 16; ++b) {
            const auto t1 = Clock::now();
            blockOf();
            worst = std::max(worst, std::chrono::duration<double>(Clock::now() - t1).count());
        }
        if (fx.effectRows[zq::EffectUnit::Stretch].voice.kind != zq::VoiceKind::Stretch) {
            state.SkipWithError("the Stretch voice did not start");
            break;
        }
        benchmark::DoNotOptimize(outLeft.data());
    }
    state.counters["plan_block_us"] = 1e6 * planSum / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["worst_us"] = 1e6 * worst;
    state.counters["block_audio_us"] = 1e6 * frames / rate;
    effect->dispatcher(effect, vst::effMainsChanged, 0, 0, nullptr, 0.0f);
    host.close();
}

}  // namespace

BENCHMARK(stretchPlan)
    ->Name("StretchPlan")
    ->ArgsProduct({{48000, 192000}, {64}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);
