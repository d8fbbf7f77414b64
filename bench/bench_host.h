// The benchmarks' host: it loads a plug-in library by path as a host does
// (dlopen, the entry point VSTPluginMain or else the older main, effOpen,
// sample rate, block size, mains on; at the end mains off and effClose),
// answers the version query and hands the plug-in a transport that the
// benchmark moves by hand (through the record's user field, which belongs
// to the host). The same path serves this plug-in and any other VST 2.4
// library named on the command line, so both are timed alike.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "framework/vst2.h"

// The plug-in linked into the benchmark itself, for the cases that reach
// into the effect object (its members are only meaningful to code built
// with it, not through another copy loaded by path).
extern "C" vst::AEffect* VSTPluginMain(vst::HostCallback hostCallback);

namespace zqbench {

// This plug-in's library as the build made it.
inline const char* ownPluginPath() { return ZQ_PLUGIN_PATH; }

// Another VST 2.4 library to time beside it (--plugin=PATH); empty: none.
inline std::string& otherPluginPath() {
    static std::string path;
    return path;
}

// An earlier build of this plug-in to time beside this one
// (--baseline=PATH, a copy of its library); empty: none.
inline std::string& baselinePluginPath() {
    static std::string path;
    return path;
}

struct BenchHost {
    vst::VstTimeInfo time{};
    vst::AEffect* effect = nullptr;
    std::string error;  // why open failed

    static intptr_t callback(vst::AEffect* effect, int32_t opcode, int32_t, intptr_t, void*, float) {
        if (opcode == vst::audioMasterVersion) return 2400;
        if (opcode == vst::audioMasterGetTime && effect && effect->user) {
            return reinterpret_cast<intptr_t>(&static_cast<BenchHost*>(effect->user)->time);
        }
        return 0;
    }

    BenchHost() = default;
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;
    ~BenchHost() { close(); }

    // Loads the library at path and creates its effect, opened, prepared for
    // rate and frames and switched on, with the transport at 120 BPM in 4/4
    // (flags and position are the caller's). Null when loading or creation
    // failed (error says which). The library stays loaded until the process
    // ends, as with many hosts: a plug-in may keep state a reload would
    // not expect.
    vst::AEffect* open(const char* path, double rate, int32_t frames) {
        close();
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            error = std::string("cannot load ") + path + ": " + (why ? why : "unknown error");
            return nullptr;
        }
        void* entry = dlsym(library, "VSTPluginMain");
        if (!entry) entry = dlsym(library, "main");
        if (!entry) {
            error = std::string(path) + " exports neither VSTPluginMain nor main";
            return nullptr;
        }
        return start(reinterpret_cast<vst::AEffect* (*)(vst::HostCallback)>(entry), path, rate, frames);
    }

    // The linked plug-in, set up the same way (benchmarks that read or
    // drive the effect object directly).
    vst::AEffect* openLinked(double rate, int32_t frames) {
        close();
        return start(&VSTPluginMain, "the linked plug-in", rate, frames);
    }

private:
    vst::AEffect* start(vst::AEffect* (*create)(vst::HostCallback), const char* what, double rate, int32_t frames) {
        vst::AEffect* created = create(callback);
        if (!created || created->magic != vst::kEffectMagic) {
            error = std::string(what) + " created no effect";
            return nullptr;
        }
        effect = created;
        effect->user = this;
        time.sampleRate = rate;
        time.tempo = 120.0;
        time.timeSigNumerator = 4;
        time.timeSigDenominator = 4;
        effect->dispatcher(effect, vst::effOpen, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        effect->dispatcher(effect, vst::effSetBlockSize, 0, frames, nullptr, 0.0f);
        effect->dispatcher(effect, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
        return effect;
    }

public:
    // Mains off and effClose (the effect is gone afterwards).
    void close() {
        if (!effect) return;
        effect->dispatcher(effect, vst::effMainsChanged, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
        effect = nullptr;
    }
};

}  // namespace zqbench
