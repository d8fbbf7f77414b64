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
};

}  // namespace zqbench
