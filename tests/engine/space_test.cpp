// The Space unit at the end of the chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/engine/engine_fixture.h"
#include "tests/engine/linked_effect.h"

namespace zqtest {
namespace {

using zq::EffectUnit;

// Deterministic input without library maths: noise from an LCG plus a
// triangle, so it is the same on every target.
struct InputSource {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    int64_t n = 0;
    float noise() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(static_cast<int32_t>(s >> 40) - (1 << 23)) / static_cast<float>(1 << 23);
    }
    void fill(std::vector<float>& l, std::vector<float>& r) {
        for (size_t i = 0; i < l.size(); ++i, ++n) {
            const int64_t p = n % 200;
            const float tri = static_cast<float>(p < 100 ? p : 200 - p) / 100.0f - 0.5f;
            l[i] = 0.5f * tri + 0.1f * noise();
            r[i] = -0.4f * tri + 0.1f * noise();
        }
    }
};

uint64_t fnv(uint64_t h, const std::vector<float>& v) {
    for (float x : v) {
        const uint32_t b = floatBits(x);
        for (int k = 0; k < 4; ++k) {
            h ^= (b >> (8 * k)) & 0xffu;
            h *= 0x100000001B3ull;
        }
    }
    return h;
}

class SpaceHostTest : public ::testing::Test {
protected:
    void open(double rate, int32_t frames) {
        host = std::make_unique<Host>(&VSTPluginMain);
        ASSERT_NE(host->effect(), nullptr);
        fx().rngSeed.store(0x2468ACE1u);
        rate_ = rate;
        frames_ = frames;
        host->setSampleRate(static_cast<float>(rate));
        host->setBlockSize(frames);
        host->resume();
        Transport& t = host->transport();
        t.flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstTimeSigValid |
                  vst::kVstBarsValid;
        t.sampleRate = rate;
        t.tempo = 120.0;
        t.ppqPos = 0.5;
        t.advance = true;
    }
    ZQSKARVEN& fx() { return effectObjectOf(host->effect()); }
    void setPlain(int32_t index, float plain) {
        host->setParameter(index, fx().params[static_cast<size_t>(index)].toNormalized(plain));
    }

    std::unique_ptr<Host> host;
    double rate_ = 48000.0;
    int32_t frames_ = 512;
};

// Every unit but Space and Stretch runs on its pattern, some in their bass
// keep, with no ramp that ends: the output is bit for bit what the chain
// gave before Space existed (the hash was taken from that build).
TEST_F(SpaceHostTest, NeverEngagedAndNoRampEndedLeavesTheOutputAsItWas) {
    open(48000.0, 512);
    setPlain(zq::param::engage, 1.0f);
    setPlain(zq::param::ramp_end, 0.0f);  // "Repeat": no ramp ends
    setPlain(zq::param::bassbypass, 4.0f);
    for (int32_t u : {EffectUnit::Stutter, EffectUnit::Reverse, EffectUnit::Gate, EffectUnit::Filter, EffectUnit::CutUp})
        setPlain(zq::effectFirstParam[u], 1.0f);
    setPlain(zq::effectFirstParam[EffectUnit::Stutter] + 2, 1.0f);  // Stut Feel "Swing"
    setPlain(zq::effectFirstParam[EffectUnit::Filter] + 2, 3.0f);   // Flt Sweep "Drift"
    setPlain(zq::bassKeepParams[EffectUnit::Gate], 1.0f);
    setPlain(zq::bassKeepParams[EffectUnit::CutUp], 1.0f);
    InputSource in;
    std::vector<float> l(512), r(512), outL, outR;
    uint64_t h = 0xCBF29CE484222325ull;
    int64_t changed = 0;
    for (int b = 0; b < 750; ++b) {  // 8 s
        in.fill(l, r);
        host->processSeparate(l, r, outL, outR);
        h = fnv(fnv(h, outL), outR);
        for (size_t i = 0; i < l.size(); ++i) changed += outL[i] != l[i] ? 1 : 0;
    }
    // The chain is at work for much of the run.
    EXPECT_GT(changed, 750 * 512 / 8);
    EXPECT_EQ(h, 0x5b171adeece10d0aull);
}

}  // namespace
}  // namespace zqtest
