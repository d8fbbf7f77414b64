// Shared pieces of the effect tests: a host on the real plug-in library, a
// directly constructed effect, and stereo buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effect/zqskarven.h"
#include "framework/param.h"
#include "framework/vst2.h"
#include "tests/host/test_host.h"

namespace zqtest {

// One host with the effect loaded from its library, as a VST 2.4 host would.
class EffectHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<Host>(ZQ_PLUGIN_PATH);
        ASSERT_TRUE(host->libraryLoaded());
        ASSERT_NE(host->effect(), nullptr);
    }
    vst::AEffect& effect() { return *host->effect(); }

    std::unique_ptr<Host> host;
};

// One effect object built directly, for the tables and members the host
// cannot see.
class EffectObjectTest : public ::testing::Test {
protected:
    void SetUp() override { fx = std::make_unique<ZQSKARVEN>(); }

    std::unique_ptr<ZQSKARVEN> fx;
};

// The bit pattern of a float, for comparisons that must be exact.
inline uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The normalised form of a plain value, as the framework computes it, for a
// record with the given shape.
inline float normalizedOf(zol::ParamKind kind, float lo, float hi, size_t options, float plain) {
    zol::ParamDesc d;
    d.kind = kind;
    d.minValue = lo;
    d.maxValue = hi;
    d.options.assign(options, std::string("x"));
    return d.toNormalized(plain);
}

}  // namespace zqtest
