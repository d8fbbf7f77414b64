// The benchmarks' host: it answers the version query and hands the plug-in a
// transport that the benchmark moves by hand (through the record's user
// field, which belongs to the host).
#pragma once

#include <cstdint>

#include "framework/vst2.h"

extern "C" vst::AEffect* VSTPluginMain(vst::HostCallback hostCallback);

namespace zqbench {

struct BenchHost {
    vst::VstTimeInfo time{};

    static intptr_t callback(vst::AEffect* effect, int32_t opcode, int32_t, intptr_t, void*, float) {
        if (opcode == vst::audioMasterVersion) return 2400;
        if (opcode == vst::audioMasterGetTime && effect && effect->user) {
            return reinterpret_cast<intptr_t>(&static_cast<BenchHost*>(effect->user)->time);
        }
        return 0;
    }

    // Creates the plug-in, prepared for rate and frames and switched on, with
    // the transport at 120 BPM in 4/4 (flags and position are the caller's).
    // Null when creation failed.
    vst::AEffect* open(double rate, int32_t frames) {
        vst::AEffect* effect = VSTPluginMain(callback);
        if (!effect) return nullptr;
        effect->user = this;
        time.sampleRate = rate;
        time.tempo = 120.0;
        time.timeSigNumerator = 4;
        time.timeSigDenominator = 4;
        effect->dispatcher(effect, vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        effect->dispatcher(effect, vst::effSetBlockSize, 0, frames, nullptr, 0.0f);
        effect->dispatcher(effect, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
        return effect;
    }
};

}  // namespace zqbench
