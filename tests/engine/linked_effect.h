// A test host on the effect linked into the test program, so that a test
// can drive the effect as a host does (set-parameter, programs, chunks,
// blocks, recorded automation) and still look at its members.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "effect/zqskarven.h"
#include "framework/numeric.h"
#include "framework/vst2.h"
#include "tests/host/test_host.h"

extern "C" vst::AEffect* VSTPluginMain(vst::HostCallback hostCallback);

namespace zqtest {

inline ZQSKARVEN& effectObjectOf(vst::AEffect* effect) {
    return *static_cast<ZQSKARVEN*>(static_cast<zol::Plugin*>(effect->object));
}

// The framework's set-parameter path without a host: clamp, store, notify.
inline void writeNormalized(ZQSKARVEN& fx, int32_t index, float normalized) {
    const float n = zol::unitClamp(normalized);
    fx.storeValue(index, n);
    fx.parameterChanged(index, fx.params[static_cast<size_t>(index)].toPlain(n));
}

inline float normalizedDefault(const ZQSKARVEN& fx, int32_t index) {
    const zol::ParamDesc& d = fx.params[static_cast<size_t>(index)];
    return zol::unitClamp(d.toNormalized(d.defaultValue));
}

class LinkedEffectTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<Host>(&VSTPluginMain);
        ASSERT_NE(host->effect(), nullptr);
    }
    ZQSKARVEN& fx() { return effectObjectOf(host->effect()); }

    // Rate, block size and mains on, as a host does before its first block.
    void prepare(float rate, int32_t frames) {
        host->setSampleRate(rate);
        host->setBlockSize(frames);
        host->resume();
        frames_ = frames;
    }
    // One block of silence of the prepared size.
    void block() {
        std::vector<float> l(static_cast<size_t>(frames_), 0.0f), r(static_cast<size_t>(frames_), 0.0f);
        host->processInPlace(l, r);
    }
    // A host write of a plain value (an option index, a percentage, ...).
    void setPlain(int32_t index, float plain) {
        host->setParameter(index, fx().params[static_cast<size_t>(index)].toNormalized(plain));
    }
    float plain(int32_t index) { return fx().plainValue(index); }

    std::unique_ptr<Host> host;

private:
    int32_t frames_ = 64;
};

}  // namespace zqtest
