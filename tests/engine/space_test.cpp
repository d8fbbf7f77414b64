// The Space unit at the end of the chain: first through the effect (the
// chain before it, the ramps that drop it, the output stage that adds the
// wet), then its sound on the record alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/engine/engine_fixture.h"
#include "tests/engine/linked_effect.h"

namespace zqtest {
namespace space_test {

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

constexpr double kFs = 48000.0;
constexpr int64_t kBeat = 24000;  // 120 BPM at 48 kHz; also Space Time "1/4"
constexpr int64_t kRamp25ms = 1200;

// Space Ending options.
constexpr float kSilence = 0.0f;
constexpr float kVerb = 1.0f;
constexpr float kEcho = 2.0f;
constexpr float kBoth = 3.0f;

// A Hann-windowed 1 kHz burst of n samples at amplitude a; sample i.
float burst(int64_t i, int64_t n, double a) {
    if (i < 0 || i >= n) return 0.0f;
    const double w = std::sin(M_PI * static_cast<double>(i) / static_cast<double>(n));
    return static_cast<float>(a * w * w * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / kFs));
}

double energy(const std::vector<float>& v, int64_t from, int64_t to) {
    double e = 0.0;
    for (int64_t i = from; i < to; ++i) e += static_cast<double>(v[static_cast<size_t>(i)]) * v[static_cast<size_t>(i)];
    return e;
}

// Magnitudes of the bilinear-transformed second-order Butterworth sections
// (with prewarped corners), at f for a corner fc: what the cookbook designs
// at Q = 1/sqrt 2 come to, written from the analogue prototype.
double lowPassMagnitude(double f, double fc) {
    const double r = std::tan(M_PI * f / kFs) / std::tan(M_PI * fc / kFs);
    return 1.0 / std::sqrt(1.0 + r * r * r * r);
}
double highPassMagnitude(double f, double fc) {
    const double r = std::tan(M_PI * fc / kFs) / std::tan(M_PI * f / kFs);
    return 1.0 / std::sqrt(1.0 + r * r * r * r);
}

void silence(int64_t, float& l, float& r) { l = r = 0.0f; }

class SpaceHostTest : public ::testing::Test {
protected:
    // A host at rate with blocks of frames, playing at 120 BPM; punches act
    // at the next block's first sample, Engage is on, Space Duck 0, Space Time "1/4".
    void open(double rate = kFs, int32_t frames = 512) {
        host = std::make_unique<Host>(&VSTPluginMain);
        ASSERT_NE(host->effect(), nullptr);
        fx().rngSeed.store(0x2468ACE1u);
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
        setPlain(zq::param::timing, 6.0f);  // Trigger "Free": punches act at once, held open-ended
        setPlain(zq::param::engage, 1.0f);
        setPlain(zq::param::space_duck, 0.0f);
        setPlain(zq::param::echo_time, 1.0f);
    }
    ZQSKARVEN& fx() { return effectObjectOf(host->effect()); }
    void setPlain(int32_t index, float plain) {
        host->setParameter(index, fx().params[static_cast<size_t>(index)].toNormalized(plain));
    }
    void punch(int32_t unit, bool down) { host->setParameter(zq::punchParams[unit], down ? 1.0f : 0.0f); }

    // Runs n samples in blocks of at most frames; in(i, l, r) gives the
    // input of sample i (counted from the first sample run). The output is
    // appended to outL and outR.
    template <class In>
    void run(int64_t n, In in, int32_t frames = 512) {
        std::vector<float> l, r, ol, orr;
        while (n > 0) {
            const int32_t k = static_cast<int32_t>(std::min<int64_t>(n, frames));
            l.resize(static_cast<size_t>(k));
            r.resize(static_cast<size_t>(k));
            for (int32_t i = 0; i < k; ++i) in(clock + i, l[static_cast<size_t>(i)], r[static_cast<size_t>(i)]);
            host->processSeparate(l, r, ol, orr);
            outL.insert(outL.end(), ol.begin(), ol.end());
            outR.insert(outR.end(), orr.begin(), orr.end());
            clock += k;
            n -= k;
        }
    }
    void runSilence(int64_t n, int32_t frames = 512) { run(n, silence, frames); }

    std::unique_ptr<Host> host;
    int64_t clock = 0;
    std::vector<float> outL, outR;
};

// Every unit but Space and Stretch runs on its pattern, some in their bass
// keep, with no ramp that ends: the output is bit for bit what the chain
// gave before Space existed (the hash was taken from that build).
TEST_F(SpaceHostTest, NeverEngagedAndNoRampEndedLeavesTheOutputAsItWas) {
    open();
    setPlain(zq::param::space_duck, 60.0f);  // back to its default
    setPlain(zq::param::echo_time, 2.0f);
    setPlain(zq::param::timing, 3.0f);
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
    // Taken from the build before Space existed, per target: x86_64 and
    // armhf agree; arm64's chain output differed from theirs already then.
    const uint64_t before = std::string_view(ZQ_ARCH_NAME) == "arm64" ? 0x05a5dc297bdedb0full : 0x5b171adeece10d0aull;
    EXPECT_EQ(h, before);
}

// A drop needs no Space: a Gate "Faster" ramp held by hand under Ramp End
// "Drop" ends one beat after the punch, and the chain falls in a 25 ms
// raised cosine to silence (Mix 100 %, no tail to hear).
TEST_F(SpaceHostTest, ADropFadesTheChainAfterARampEndsWithSpaceOff) {
    open(kFs, 64);
    setPlain(zq::param::ramp_end, 4.0f);                          // "Drop"
    setPlain(zq::param::ramp_len, 3.0f);                          // "1/4": one beat
    setPlain(zq::effectFirstParam[EffectUnit::Gate] + 2, 1.0f);   // Gate Change "Faster"
    setPlain(zq::bassKeepParams[EffectUnit::Gate], 0.0f);
    auto tone = [](int64_t, float& l, float& r) {
        l = 0.5f;
        r = -0.25f;
    };
    runSilence(4800, 64);
    punch(EffectUnit::Gate, true);
    run(64, tone, 64);
    const int64_t done = fx().unitTriggers[EffectUnit::Gate].startSample + kBeat;
    ASSERT_EQ(fx().unitTriggers[EffectUnit::Space].on, 0);
    // Block by block up to the ramp's end: no drop yet.
    while (fx().sampleClock + 64 <= done) {
        run(64, tone, 64);
        ASSERT_EQ(fx().space.dropGain, 1.0f);
    }
    run(done - fx().sampleClock, tone, 1);
    // Sample by sample through the fall: k samples after the end the drop
    // has taken k steps of 1/1200.
    for (int64_t k = 1; k <= kRamp25ms + 2; ++k) {
        run(1, tone, 1);
        const double a = std::min(static_cast<double>(k) / 1200.0, 1.0);
        ASSERT_NEAR(fx().space.dropGain, 0.5 + 0.5 * std::cos(M_PI * a), 2e-6) << k;
    }
    EXPECT_EQ(fx().space.dropGain, 0.0f);
    // The output is silence while the ramp stays ended, whatever comes in.
    const size_t from = outL.size();
    run(9600, tone, 64);
    for (size_t i = from; i < outL.size(); ++i) {
        ASSERT_EQ(outL[i], 0.0f) << i;
        ASSERT_EQ(outR[i], 0.0f) << i;
    }
}


// "Wet Only" with the unit on takes the chain out within the 0.8 ms
// smoothing, leaving only the wet (silent until the first repeat); with
// the unit off the chain comes back.
TEST_F(SpaceHostTest, WetOnlyRemovesTheChainWhileTheUnitIsOn) {
    open();
    setPlain(zq::param::space_feed, 1.0f);  // "Wet Only"
    setPlain(zq::param::space_end, kSilence);
    auto tone = [](int64_t i, float& l, float& r) {
        l = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kFs));
        r = 0.5f * l;
    };
    run(4800, tone);
    punch(EffectUnit::Space, true);
    const int64_t on = clock;
    run(kBeat - 600, tone);
    for (int64_t i = on + 480; i < clock; ++i) {
        ASSERT_EQ(outL[static_cast<size_t>(i)], 0.0f) << i - on;
        ASSERT_EQ(outR[static_cast<size_t>(i)], 0.0f) << i - on;
    }
    punch(EffectUnit::Space, false);
    const int64_t off = clock;
    run(kBeat, tone);
    for (int64_t i = off + kRamp25ms + 480; i < clock; ++i) {
        float l, r;
        tone(i, l, r);
        ASSERT_EQ(outL[static_cast<size_t>(i)], l) << i - off;
        ASSERT_EQ(outR[static_cast<size_t>(i)], r) << i - off;
    }
}

// Ramp End "Drop" with a Stutter "Climb" ramp: one beat after the punch the
// chain falls in 25 ms (raised cosine) while the Space tails go on; at Mix
// 100 % the output is then the wet alone, so it no longer depends on the
// input at all (a twin whose input stops there gives the same samples).
TEST_F(SpaceHostTest, ADroppedChainLeavesTheWetAlone) {
    auto setUp = [this]() {
        open(kFs, 64);
        setPlain(zq::param::ramp_end, 4.0f);                            // "Drop"
        setPlain(zq::param::ramp_len, 3.0f);                            // "1/4"
        setPlain(zq::effectFirstParam[EffectUnit::Stutter] + 2, 14.0f);  // Stut Feel "Climb"
        setPlain(zq::param::space_verb, 30.0f);
    };
    auto noise = [](int64_t i, float& l, float& r) {
        const uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
        l = static_cast<float>(h >> 8) / 16777216.0f - 0.5f;
        r = 0.5f * l;
    };
    struct Run {
        std::vector<float> left;
        int64_t done;
    };
    auto play = [&](bool inputStops) {
        outL.clear();
        outR.clear();
        clock = 0;
        setUp();
        run(4800, noise, 64);
        punch(EffectUnit::Space, true);
        punch(EffectUnit::Stutter, true);
        run(64, noise, 64);
        const int64_t done = fx().unitTriggers[EffectUnit::Stutter].startSample + kBeat;
        EXPECT_EQ(fx().unitTriggers[EffectUnit::Stutter].manual, 1);
        const int64_t quiet = done + kRamp25ms + 64;
        auto in = [&](int64_t i, float& l, float& r) {
            if (inputStops && i >= quiet) {
                l = r = 0.0f;
            } else {
                noise(i, l, r);
            }
        };
        while (clock < done) run(std::min<int64_t>(64, done - clock), in, 64);
        for (int64_t k = 0; k < kRamp25ms; k += 64) {
            run(64, in, 64);
            const double a = std::min(static_cast<double>(clock - done) / 1200.0, 1.0);
            EXPECT_NEAR(fx().space.dropGain, 0.5 + 0.5 * std::cos(M_PI * a), 2e-6);
        }
        run(quiet + kBeat - clock, in, 64);
        return Run{outL, quiet};
    };
    const Run a = play(false);
    const Run b = play(true);
    ASSERT_EQ(a.done, b.done);
    for (int64_t i = a.done; i < static_cast<int64_t>(a.left.size()); ++i)
        ASSERT_EQ(floatBits(a.left[static_cast<size_t>(i)]), floatBits(b.left[static_cast<size_t>(i)])) << i;
    EXPECT_GT(energy(a.left, a.done, static_cast<int64_t>(a.left.size())), 1e-3);
}

// A Stutter "Fade Out" ramp under Ramp End "Silence" fades send and wet as
// (1 - t)^1.5; a ramp that has ended with the fade at 0 clears echo, small
// reverb and filters once, however long it stays ended, and the next ramp
// once more.
TEST_F(SpaceHostTest, AFadeOutRampFadesTheTailAndClearsOncePerRamp) {
    open(kFs, 64);
    setPlain(zq::param::ramp_end, 3.0f);                           // "Silence"
    setPlain(zq::param::ramp_len, 3.0f);                           // "1/4"
    setPlain(zq::effectFirstParam[EffectUnit::Stutter] + 2, 3.0f);  // Stut Feel "Fade Out"
    setPlain(zq::param::space_end, kBoth);
    auto tone = [](int64_t i, float& l, float& r) {
        l = r = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 500.0 * static_cast<double>(i) / kFs));
    };
    punch(EffectUnit::Space, true);
    run(4800, tone, 64);
    for (int ramp = 0; ramp < 2; ++ramp) {
        SCOPED_TRACE(ramp);
        punch(EffectUnit::Stutter, true);
        run(64, tone, 64);
        const int64_t start = fx().unitTriggers[EffectUnit::Stutter].startSample;
        while (clock < start + kBeat - 64) {
            run(64, tone, 64);
            const double t = static_cast<double>(clock - 1 - start) / static_cast<double>(kBeat);
            ASSERT_NEAR(fx().space.tailFade, std::pow(1.0 - t, 1.5), 1e-4) << t;
        }
        // Ended and faded out: one clear, then none for a second and more.
        const uint32_t generation = fx().space.echoHorizon.generation;
        const uint32_t verbGeneration = fx().space.smallReverb.combHorizons[1][3].generation;
        run(64 + 2 * kRamp25ms, tone, 64);
        EXPECT_EQ(fx().space.tailFade, 0.0f);
        EXPECT_EQ(fx().rampSettings.tailsCleared, 1);
        run(48000, tone, 64);
        EXPECT_EQ(fx().space.echoHorizon.generation, generation + 1u);
        EXPECT_EQ(fx().space.smallReverb.combHorizons[1][3].generation, verbGeneration + 1u);
        punch(EffectUnit::Stutter, false);
        run(9600, tone, 64);
        EXPECT_EQ(fx().rampSettings.tailsCleared, 0);
        EXPECT_EQ(fx().space.tailFade, 1.0f);
    }
}

// The wet is added outside the engage fade: with Engage off and no unit
// left, a tail outlives the disengage under "Both", and under "Silence" it
// is gone 25 ms after the unit stops.
TEST_F(SpaceHostTest, TheWetOutlivesTheEngageFadeUnlessTheEndingCutsIt) {
    for (float ending : {kBoth, kSilence}) {
        SCOPED_TRACE(ending);
        outL.clear();
        outR.clear();
        clock = 0;
        open();
        setPlain(zq::param::engage, 0.0f);
        setPlain(zq::param::space_end, ending);
        setPlain(zq::param::space_verb, 40.0f);
        punch(EffectUnit::Space, true);
        runSilence(4800);
        const int64_t s0 = clock;
        run(9600, [s0](int64_t i, float& l, float& r) { l = r = burst(i - s0, 4800, 0.5); });
        punch(EffectUnit::Space, false);
        const int64_t stop = clock;
        runSilence(2 * kBeat);
        EXPECT_EQ(fx().output.engageFade, 0.0f);
        const double tail = energy(outL, stop + kRamp25ms + 64, clock);
        if (ending == kBoth) {
            EXPECT_GT(energy(outL, s0 + kBeat, s0 + kBeat + 4800), 1.0);  // the first repeat
        } else {
            EXPECT_EQ(tail, 0.0);
        }
    }
}

// Space Low Cut switches off at 21 Hz: there the first repeat of a burst
// (Verb 0, High Cut open, nothing but the echo in the output one beat
// later) is the burst itself; just above, the send passes the low cut and
// the repeat is no longer the burst.
TEST_F(SpaceHostTest, TheLowCutIsOffAtTwentyOneHertzAndOnJustAbove) {
    struct Case {
        float lowCut;
        bool filtered;
    };
    for (const Case& c : {Case{21.0f, false}, Case{21.5f, true}}) {
        SCOPED_TRACE(c.lowCut);
        outL.clear();
        outR.clear();
        clock = 0;
        open();
        setPlain(zq::param::space_highcut, 100.0f);
        setPlain(zq::param::space_lowcut, c.lowCut);
        punch(EffectUnit::Space, true);
        runSilence(4800);  // the send is up
        const int64_t s0 = clock;
        constexpr int64_t kBurst = 1920;
        run(kBeat + kBurst + 512, [s0](int64_t i, float& l, float& r) {
            l = burst(i - s0, kBurst, 0.5);
            r = -l;
        });
        double deviation = 0.0;
        for (int64_t i = 0; i < kBurst; ++i) {
            const double sent = burst(i, kBurst, 0.5);
            const size_t at = static_cast<size_t>(s0 + kBeat + i);
            deviation = std::max({deviation, std::fabs(outL[at] - sent), std::fabs(outR[at] + sent)});
        }
        if (c.filtered) {
            EXPECT_GT(deviation, 5e-3);
        } else {
            EXPECT_LT(deviation, 1e-6);
        }
    }
}

// A pattern run's ramp is limited by the run: a Stutter "Fade Out" run on
// its pattern for one beat (the four steps of "Beat 1") under Ramp Time
// "1 Bar" fades the Space tail as (1 - t)^1.5 with t the share of the run
// (not of the bar) that has passed.
TEST_F(SpaceHostTest, APatternRunsRampIsNoLongerThanTheRun) {
    open(kFs, 64);
    host->transport().ppqPos = 3.75;  // the next bar a sixteenth away
    setPlain(zq::param::ramp_end, 3.0f);                           // "Silence"
    setPlain(zq::param::ramp_len, 1.0f);                           // "1 Bar": four beats
    setPlain(zq::effectFirstParam[EffectUnit::Stutter] + 2, 3.0f);  // Stut Feel "Fade Out"
    setPlain(zq::kFirstEveryParam + EffectUnit::Stutter, 2.0f);      // every bar
    setPlain(zq::kFirstPlaceParam + EffectUnit::Stutter, 16.0f);     // "Beat 1": the bar's first four steps
    setPlain(zq::effectFirstParam[EffectUnit::Stutter], 1.0f);       // on its pattern
    const zq::UnitTrigger& stutter = fx().unitTriggers[EffectUnit::Stutter];
    while (stutter.on == 0 && clock < 2 * kBeat) runSilence(64, 64);
    ASSERT_EQ(stutter.on, 1);
    ASSERT_EQ(stutter.manual, 0);
    ASSERT_EQ(stutter.lengthSamples, static_cast<float>(kBeat));
    const int64_t start = stutter.startSample;
    int checked = 0;
    while (clock + 64 < start + kBeat) {
        runSilence(64, 64);
        const double t = static_cast<double>(fx().sampleClock - 1 - start) / static_cast<double>(kBeat);
        ASSERT_NEAR(fx().space.tailFade, std::pow(1.0 - t, 1.5), 1e-4) << t;
        ++checked;
    }
    EXPECT_GT(checked, 300);
    EXPECT_LT(fx().space.tailFade, 0.05f);
}

// ---- The unit's sound: the Space record on its own ----

// A Space record sized, prepared and reset for 48 kHz as the engine does it,
// with the settings the coefficient update gives it for the effect's
// defaults as the host tests above set them, written out by hand: Space Time
// "1/4" at 120 BPM (24,000 samples), Space Tail 60 % (echo feedback
// 0.15 + 0.8 x 0.6, small reverb 0.78 + 0.1 x 0.6, large reverb
// 0.89 + 0.04 x 0.6), Space Verb 0, Space Duck 0, Feed "Send", Ending
// "Both", High Cut 64.6 (a corner of 1 kHz x 2^(4 x 0.646)), Low Cut 250 Hz,
// the 25 ms ramps (1,200 samples). It is fed one sample at a time, the
// chain sample the same as the dry one (no unit before it), in blocks of
// 512 as the engine's prologue sees them.
class SpaceUnitTest : public ::testing::Test {
protected:
    void SetUp() override { build(); }

    void build() {
        unit = zq::SpaceUnit{};
        const zq::EngineSizes sizes = zq::engineSizes(kFs);
        unit.forEachLine(&sizes, [](const zq::LineGroup& group) {
            for (std::vector<float>* line : group) line->assign(group.length, 0.0f);
            if (group.horizon) group.horizon->size(group.length);
        });
        unit.prepare(static_cast<float>(kFs));
        unit.echoDelayTarget = static_cast<float>(kBeat);
        setTail(0.6f);
        unit.verbAmountTarget = 0.0f;
        unit.duckAmount = 0.0f;
        unit.wetOnly = 0;
        unit.spaceEnding = static_cast<int32_t>(kBoth);
        unit.rampStep = 1.0f / static_cast<float>(kRamp25ms);
        setHighCut(64.6);
        setLowCut(250.0);
        unit.reset();
        // The block coefficients, exp(-1 / (T x rate)).
        smoothing = zq::BlockSmoothing{};
        smoothing.fast = static_cast<float>(std::exp(-1.0 / (0.005 * kFs)));
        smoothing.slow = static_cast<float>(std::exp(-1.0 / (0.030 * kFs)));
        smoothing.gate = static_cast<float>(std::exp(-1.0 / (0.0008 * kFs)));
        in = zq::SpaceInputs{};
        tailsCleared = 0;
        clock = 0;
        wetL.clear();
        wetR.clear();
    }
    // Space Tail as a fraction: the three feedback settings.
    void setTail(float tail) {
        unit.echoFeedbackTarget = 0.15f + 0.8f * tail;
        unit.smallReverbFeedbackTarget = 0.78f + 0.1f * tail;
        unit.largeReverbFeedback = 0.89f + 0.04f * tail;
    }
    // Space High Cut: off above 99.5, else a 1 kHz x 2^(4 value / 100) corner.
    void setHighCut(double value) {
        unit.spaceHighCutOff = value > 99.5 ? 1 : 0;
        if (unit.spaceHighCutOff != 0) return;
        for (zq::Biquad& section : unit.spaceHighCut)
            section.designLowPass(1000.0 * std::pow(2.0, 4.0 * value / 100.0), std::sqrt(2.0), kFs);
    }
    // Space Low Cut: off at 21 Hz and below.
    void setLowCut(double hz) {
        unit.spaceLowCutOn = hz > 21.0 ? 1 : 0;
        if (unit.spaceLowCutOn == 0) return;
        for (zq::Biquad& section : unit.spaceLowCut) section.designHighPass(hz, std::sqrt(2.0), kFs);
    }
    void setOn(bool on) { in.spaceOn = on ? 1 : 0; }

    // Runs n samples; in(i, l, r) gives the input of sample i (counted from
    // the first sample run). The wet pair is appended to wetL and wetR.
    template <class In>
    void run(int64_t n, In input) {
        for (int64_t k = 0; k < n; ++k, ++clock) {
            if (clock % 512 == 0) unit.beginBlock();
            float l, r, wet[2];
            input(clock, l, r);
            float chainL = l, chainR = r;
            unit.process(chainL, chainR, l, r, wet, in, smoothing, tailsCleared);
            unit.advanceEchoWrite();
            wetL.push_back(wet[0]);
            wetR.push_back(wet[1]);
        }
    }
    void runSilence(int64_t n) { run(n, silence); }

    zq::SpaceUnit unit;
    zq::BlockSmoothing smoothing;
    zq::SpaceInputs in;
    uint8_t tailsCleared = 0;
    int64_t clock = 0;
    std::vector<float> wetL, wetR;
};

// The echo at Space Time "1/4" and 120 BPM, without the cuts: the first
// repeat is the burst itself, 24,000 samples later, and the high and low
// cut sections never run.
TEST_F(SpaceUnitTest, TheFirstRepeatIsTheSendOneDelayLaterAndOpenCutsRunNoSection) {
    setHighCut(100.0);
    setLowCut(20.0);
    setOn(true);
    runSilence(12000);
    ASSERT_EQ(unit.spaceSend, 1.0f);
    ASSERT_EQ(unit.echoDelay, 24000.0);
    const int64_t s0 = clock;
    constexpr int64_t kBurst = 1920;
    auto input = [s0](int64_t i, float& l, float& r) {
        l = burst(i - s0, kBurst, 0.5);
        r = -l;
    };
    run(kBeat + kBurst + 100, input);
    for (int64_t i = s0 + kBurst; i < s0 + kBeat; ++i) {
        ASSERT_EQ(wetL[static_cast<size_t>(i)], 0.0f) << i;
        ASSERT_EQ(wetR[static_cast<size_t>(i)], 0.0f) << i;
    }
    for (int64_t i = 0; i < kBurst; ++i) {
        float l, r;
        input(s0 + i, l, r);
        // Lines hold nothing below 1e-15 (a sine's zero crossings).
        const float expected = std::fabs(l) >= 1e-15f ? l : 0.0f;
        ASSERT_EQ(wetL[static_cast<size_t>(s0 + kBeat + i)], expected) << i;
        ASSERT_EQ(wetR[static_cast<size_t>(s0 + kBeat + i)], -expected) << i;
    }
    for (const zq::Biquad* set : {unit.spaceHighCut, unit.spaceLowCut})
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(set[k].z1, 0.0) << k;
            EXPECT_EQ(set[k].z2, 0.0) << k;
        }
    // At 99 and 22 Hz both cuts work again: every section runs.
    setHighCut(99.0);
    setLowCut(22.0);
    const int64_t s1 = clock;
    auto again = [s1](int64_t i, float& l, float& r) { l = r = burst(i - s1, kBurst, 0.5); };
    run(kBurst / 2, again);  // the send passes the low cut ...
    for (int k = 0; k < 4; ++k) EXPECT_NE(unit.spaceLowCut[k].z1, 0.0) << k;
    run(kBeat, again);  // ... its echo the high cut
    for (int k = 0; k < 4; ++k) EXPECT_NE(unit.spaceHighCut[k].z1, 0.0) << k;
}

// At a small level the loop is linear: each repeat is the one before times
// 1.12 x feedback x the loop sections' gains at 1 kHz (the first high-cut
// section at Space High Cut's corner, the 250 Hz high-pass), the repeats a
// beat apart plus the loop filters' few samples of delay.
TEST_F(SpaceUnitTest, EachRepeatIsTheLastTimesTheLoopGain) {
    setTail(0.5f);  // feedback 0.15 + 0.8 x 0.5 = 0.55
    unit.reset();
    setOn(true);
    runSilence(24000);
    const int64_t s0 = clock;
    constexpr int64_t kBurst = 1920;
    run(7 * kBeat, [s0](int64_t i, float& l, float& r) { l = r = burst(i - s0, kBurst, 1e-3); });

    const double corner = 1000.0 * std::pow(2.0, 4.0 * 0.646);  // Space High Cut 64.6
    const double loop = 1.12 * 0.55 * lowPassMagnitude(1000.0, corner) * highPassMagnitude(1000.0, 250.0);
    double previousEnergy = 0.0, previousCentre = 0.0;
    for (int k = 1; k <= 6; ++k) {
        const int64_t from = s0 + k * kBeat - 2000, to = s0 + k * kBeat + kBurst + 2000;
        double e = 0.0, moment = 0.0;
        for (int64_t i = from; i < to; ++i) {
            const double v = wetL[static_cast<size_t>(i)];
            e += v * v;
            moment += v * v * static_cast<double>(i);
        }
        const double centre = moment / e;
        if (k > 1) {
            EXPECT_NEAR(std::sqrt(e / previousEnergy), loop, 2e-3 * loop) << k;
            EXPECT_GE(centre - previousCentre, 24000.0) << k;
            EXPECT_LE(centre - previousCentre, 24006.0) << k;
        }
        previousEnergy = e;
        previousCentre = centre;
    }
}

// A Space Time change glides: the delay takes 0.0005 of the remaining
// difference each sample and ends on the new length, where a click comes
// back exactly one new delay later.
TEST_F(SpaceUnitTest, ASpaceTimeChangeGlidesOntoTheNewLength) {
    setHighCut(100.0);
    setLowCut(20.0);
    setOn(true);
    runSilence(512);
    ASSERT_EQ(unit.echoDelay, 24000.0);  // taken at once after the reset, not glided to
    unit.echoDelayTarget = 12000.0f;     // "1/8"
    int64_t k = 0;
    double previous = 24000.0;
    for (int b = 0; b < 200; ++b) {
        runSilence(512);
        k += 512;
        const double expected = 12000.0 + 12000.0 * std::pow(1.0 - 0.0005, static_cast<double>(k));
        ASSERT_NEAR(unit.echoDelay, expected, 1e-6 * 12000.0) << k;
        ASSERT_LE(unit.echoDelay, previous);
        previous = unit.echoDelay;
    }
    runSilence(200000);
    EXPECT_NEAR(unit.echoDelay, 12000.0, 1e-6);
    const int64_t s0 = clock;
    run(13000, [s0](int64_t i, float& l, float& r) { l = r = i == s0 ? 0.5f : 0.0f; });
    EXPECT_NEAR(wetL[static_cast<size_t>(s0 + 12000)], 0.5f, 1e-6f);
    EXPECT_NEAR(wetL[static_cast<size_t>(s0 + 11999)], 0.0f, 1e-6f);
    EXPECT_NEAR(wetL[static_cast<size_t>(s0 + 12001)], 0.0f, 1e-6f);
}

// What goes on after the unit stops, per Space Ending: the gates that stay
// open, what the closed ones cleared, and whether anything is still heard.
TEST_F(SpaceUnitTest, SpaceEndingDecidesWhatOutlivesTheUnit) {
    struct Case {
        float ending;
        bool echoKept, verbKept;
        float largeShare;
    };
    const Case cases[] = {
        {kSilence, false, false, 0.0f},
        {kVerb, false, true, 1.0f},
        {kEcho, true, false, 0.0f},
        {kBoth, true, true, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        build();
        unit.spaceEnding = static_cast<int32_t>(c.ending);
        unit.verbAmountTarget = 0.5f;
        unit.reset();
        setOn(true);
        runSilence(4800);
        const int64_t s0 = clock;
        run(9600, [s0](int64_t i, float& l, float& r) { l = r = burst(i - s0, 9600, 0.5); });
        const uint32_t echoGeneration = unit.echoHorizon.generation;
        const uint32_t verbGeneration = unit.smallReverb.combHorizons[0][0].generation;
        setOn(false);
        const int64_t stop = clock;
        runSilence(kRamp25ms + 512);  // the gates have moved all the way
        EXPECT_EQ(unit.spaceGateGain[0], c.echoKept ? 1.0f : 0.0f);
        EXPECT_EQ(unit.spaceGateGain[1], c.verbKept ? 1.0f : 0.0f);
        EXPECT_EQ(unit.echoCleared, c.echoKept ? 0 : 1);
        EXPECT_EQ(unit.verbCleared, c.verbKept ? 0 : 1);
        // A clear forgets, once: it never fills the lines.
        EXPECT_EQ(unit.echoHorizon.generation, echoGeneration + (c.echoKept ? 0u : 1u));
        EXPECT_EQ(unit.smallReverb.combHorizons[0][0].generation, verbGeneration + (c.verbKept ? 0u : 1u));
        EXPECT_EQ(unit.largeMix, c.largeShare);
        runSilence(kBeat);
        const double after = energy(wetL, stop + kRamp25ms + 200, clock);
        if (c.echoKept || c.verbKept) {
            EXPECT_GT(after, 1e-6);
        } else {
            EXPECT_EQ(after, 0.0);
            // Re-engaged on silence, nothing old comes back.
            setOn(true);
            const int64_t again = clock;
            runSilence(2 * kBeat);
            EXPECT_EQ(energy(wetL, again, clock) + energy(wetR, again, clock), 0.0);
        }
    }
}

// The send keeps writing until its own 5 ms smoothing has reached 0, well
// after the gate's clear at 25 ms; gated by the echo gate it writes exact
// zeros once the gate has closed, so re-engaging within a delay on silence
// brings nothing of the old tone back.
TEST_F(SpaceUnitTest, AClosedEchoGateLetsNoSendIntoTheClearedLines) {
    unit.spaceEnding = static_cast<int32_t>(kSilence);
    setOn(true);
    runSilence(4800);
    auto tone = [](int64_t i, float& l, float& r) {
        l = r = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kFs));
    };
    run(9600, tone);
    setOn(false);
    run(4800, tone);  // the tone goes on for 100 ms after the stop
    ASSERT_EQ(unit.echoCleared, 1);
    runSilence(4800);
    setOn(true);
    const int64_t again = clock;
    runSilence(kBeat + 4800);
    EXPECT_EQ(energy(wetL, again, clock) + energy(wetR, again, clock), 0.0);
}

// "Verb": the large reverb takes the reverb input over in 25 ms; once its
// share is back at 0 it runs on for exactly int(8 fs) samples while the
// verb gate stays open ("Both", or the unit held), then it is reset.
TEST_F(SpaceUnitTest, TheLargeReverbTakesOverAndIsResetEightSecondsAfterItsShareEnds) {
    struct Case {
        float thenEnding;
        bool release;
    };
    for (const Case& c : {Case{kBoth, true}, Case{kSilence, false}}) {
        SCOPED_TRACE(c.thenEnding);
        build();
        unit.spaceEnding = static_cast<int32_t>(kVerb);
        unit.verbAmountTarget = 0.6f;
        unit.reset();
        setOn(true);
        auto tone = [](int64_t i, float& l, float& r) {
            l = r = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 330.0 * static_cast<double>(i) / kFs));
        };
        run(kRamp25ms + 8, tone);  // 25 ms and a little
        EXPECT_EQ(unit.largeMix, 1.0f);
        EXPECT_EQ(unit.largeActive, 1);
        run(4800, tone);
        if (c.release) setOn(false);
        unit.spaceEnding = static_cast<int32_t>(c.thenEnding);
        run(512, tone);
        while (unit.largeMix > 0.0f) runSilence(1);
        const int64_t zero = clock - 1;  // the sample where the share reached 0
        const uint32_t generation = unit.largeReverb.combHorizons[1][7].generation;
        runSilence(384000 - 600);
        ASSERT_EQ(unit.largeActive, 1);
        while (unit.largeActive != 0 && clock < zero + 384010) runSilence(1);
        EXPECT_EQ(clock - 1 - zero, 384000);  // 8 s at 48 kHz
        EXPECT_EQ(unit.largeReverb.combHorizons[1][7].generation, generation + 1u);
        EXPECT_EQ(unit.spaceGateGain[1], 1.0f);
    }
}

// A verb gate that has closed clears the large reverb too, at once: its
// tail would otherwise run on for up to 8 s and come back when the gate
// reopens.
TEST_F(SpaceUnitTest, AClosedVerbGateResetsTheLargeReverbAtOnce) {
    unit.spaceEnding = static_cast<int32_t>(kVerb);
    unit.verbAmountTarget = 0.8f;
    unit.reset();
    setOn(true);
    const int64_t s0 = clock;
    run(24000, [s0](int64_t i, float& l, float& r) { l = r = burst(i - s0, 9600, 0.5); });
    ASSERT_EQ(unit.largeActive, 1);
    const uint32_t generation = unit.largeReverb.combHorizons[0][0].generation;
    setOn(false);
    unit.spaceEnding = static_cast<int32_t>(kSilence);
    runSilence(kRamp25ms + 512);
    EXPECT_EQ(unit.verbCleared, 1);
    EXPECT_EQ(unit.largeActive, 0);
    EXPECT_EQ(unit.largeIdleSamples, 0);
    EXPECT_EQ(unit.largeReverb.combHorizons[0][0].generation, generation + 1u);
    // Reopened on silence: nothing of the old tail.
    unit.spaceEnding = static_cast<int32_t>(kVerb);
    setOn(true);
    const int64_t again = clock;
    runSilence(48000);
    EXPECT_EQ(energy(wetL, again, clock) + energy(wetR, again, clock), 0.0);
}

// Above about 93 % Space Tail the loop gain passes 1: at 100 % with "Echo"
// the echo sustains itself after the unit stops, finite, its lines below
// 1 + the send's peak, not dying away over 60 s. At a low tail it dies out
// into exact zeros.
TEST_F(SpaceUnitTest, SelfOscillationIsKeptAndALowTailEndsInExactZeros) {
    struct Case {
        float tail;
        bool sustains;
    };
    for (const Case& c : {Case{1.0f, true}, Case{0.2f, false}}) {
        SCOPED_TRACE(c.tail);
        build();
        unit.spaceEnding = static_cast<int32_t>(kEcho);
        setTail(c.tail);
        unit.reset();
        setOn(true);
        runSilence(4800);
        const int64_t s0 = clock;
        run(9600, [s0](int64_t i, float& l, float& r) { l = r = burst(i - s0, 4800, 0.5); });
        setOn(false);
        // The wet is taken a second at a time (kept whole, 60 s of it would
        // cost more than the unit itself): every sample finite, the energy
        // of each second.
        bool finite = true;
        auto takeWet = [&](double& left, double& right) {
            for (const std::vector<float>* wet : {&wetL, &wetR})
                for (float v : *wet) finite = finite && std::isfinite(v);
            left = energy(wetL, 0, static_cast<int64_t>(wetL.size()));
            right = energy(wetR, 0, static_cast<int64_t>(wetR.size()));
            wetL.clear();
            wetR.clear();
        };
        double leftEnergy[60], rightEnergy[60], unused[2];
        takeWet(unused[0], unused[1]);
        float linePeak = 0.0f;
        for (int second = 0; second < 60; ++second) {
            runSilence(48000);
            takeWet(leftEnergy[second], rightEnergy[second]);
            for (const std::vector<float>& line : unit.echoLines)
                for (float v : line) {
                    ASSERT_TRUE(std::isfinite(v));
                    linePeak = std::max(linePeak, std::fabs(v));
                }
        }
        // The send's peak is the burst's (0.5) through the low cut.
        EXPECT_LT(linePeak, 1.0f + 0.5f * 1.05f);
        EXPECT_TRUE(finite);
        const double early = leftEnergy[10];  // 50 s before the end
        const double late = leftEnergy[59];   // the last second
        if (c.sustains) {
            EXPECT_GT(early, 1.0);
            EXPECT_GT(late, 0.5 * early);
        } else {
            double last20 = 0.0;
            for (int second = 40; second < 60; ++second) last20 += leftEnergy[second] + rightEnergy[second];
            EXPECT_EQ(last20, 0.0);
        }
    }
}

// A transient in the dry input pulls the wet down by 0.9 x Space Duck / 100
// within a millisecond; envelope and gain recover with 60 ms time constants,
// so t after the transient the gain is 1 - 0.9 d (1 + t / 60 ms) e^(-t / 60 ms).
// Seen as the wet of the first repeat against a twin without ducking.
TEST_F(SpaceUnitTest, ATransientDucksTheWetAndItRecovers) {
    auto runTwin = [this](float duck) {
        build();
        setHighCut(100.0);
        unit.duckAmount = duck;
        setOn(true);
        runSilence(4800);
        const int64_t s0 = clock;
        run(2 * kBeat, [s0](int64_t i, float& l, float& r) {
            const int64_t k = i - s0;
            l = r = k < 14400 ? static_cast<float>(0.2 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(k) / kFs))
                              : (k == kBeat + 2400 ? 0.9f : 0.0f);
        });
        return std::make_pair(s0 + kBeat + 2400, wetL);
    };
    const auto [transient, plain] = runTwin(0.0f);
    for (float duck : {1.0f, 0.5f}) {
        SCOPED_TRACE(duck);
        const auto [at, ducked] = runTwin(duck);
        ASSERT_EQ(at, transient);
        auto ratio = [&](int64_t offset) {
            double a = 0.0, b = 0.0;
            for (int64_t i = at + offset - 24; i < at + offset + 24; ++i) {
                a += static_cast<double>(ducked[static_cast<size_t>(i)]) * ducked[static_cast<size_t>(i)];
                b += static_cast<double>(plain[static_cast<size_t>(i)]) * plain[static_cast<size_t>(i)];
            }
            return std::sqrt(a / b);
        };
        const double depth = 0.9 * duck;
        EXPECT_NEAR(ratio(48), 1.0 - depth, 0.02);
        for (double t : {0.06, 0.2}) {
            const double expected = 1.0 - depth * (1.0 + t / 0.06) * std::exp(-t / 0.06);
            EXPECT_NEAR(ratio(static_cast<int64_t>(t * kFs)), expected, 0.01) << t;
        }
    }
}

// The ducking compares each input sample with the recent peak, which falls
// with a two-second time constant: t seconds after a peak P it stands at
// P e^(-t / 2), whatever the rate. Each sample multiplies it by a
// single-precision factor and rounds, each within half an ulp, so after n
// samples it lies within 2 n 2^-24 of that (relative). A quieter sample
// leaves it falling; a louder one takes its place at once.
TEST_F(SpaceUnitTest, TheInputPeakFallsWithATwoSecondTimeConstant) {
    for (const double rate : {kFs, 44100.0}) {
        SCOPED_TRACE(rate);
        build();
        unit.prepare(static_cast<float>(rate));
        run(1, [](int64_t, float& l, float& r) {
            l = 0.8f;
            r = -0.5f;  // the louder channel counts
        });
        ASSERT_EQ(unit.inputPeak, 0.8f);
        int64_t since = 0;
        for (const double t : {0.25, 1.0, 2.0}) {
            const auto n = static_cast<int64_t>(t * rate);
            runSilence(n - since);
            since = n;
            const double expected = 0.8 * std::exp(-static_cast<double>(n) / (2.0 * rate));
            EXPECT_NEAR(unit.inputPeak, expected, expected * 2.0 * static_cast<double>(n) / 16777216.0) << t << " s";
        }
        const float fallen = unit.inputPeak;  // 0.8 e^-1, about 0.29
        run(1, [](int64_t, float& l, float& r) { l = r = 0.2f; });
        EXPECT_LT(unit.inputPeak, fallen);
        EXPECT_GT(unit.inputPeak, 0.2f);
        run(1, [](int64_t, float& l, float& r) {
            l = 0.1f;
            r = 0.6f;
        });
        EXPECT_EQ(unit.inputPeak, 0.6f);
    }
}

// Finite input near the float limit overflows filters and combs on its
// way; nothing non-finite may stay in a line or a state, and the unit
// works on afterwards.
TEST_F(SpaceUnitTest, ABlockNearTheFloatLimitLeavesEveryLineAndStateFinite) {
    unit.spaceEnding = static_cast<int32_t>(kVerb);
    unit.verbAmountTarget = 0.5f;
    setTail(1.0f);
    unit.reset();
    setOn(true);
    auto tone = [](int64_t i, float& l, float& r) {
        l = r = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 700.0 * static_cast<double>(i) / kFs));
    };
    run(24000, tone);
    run(512, [](int64_t i, float& l, float& r) {
        l = (i % 2 == 0) ? 3e38f : -3e38f;
        r = -l;
    });
    auto finite = [](const std::vector<float>& line) {
        return std::all_of(line.begin(), line.end(), [](float v) { return std::isfinite(v); });
    };
    for (const auto& line : unit.echoLines) EXPECT_TRUE(finite(line));
    for (const auto& channel : unit.smallReverb.combLines)
        for (const auto& line : channel) EXPECT_TRUE(finite(line));
    for (const auto& channel : unit.smallReverb.allpassLines)
        for (const auto& line : channel) EXPECT_TRUE(finite(line));
    for (const auto& channel : unit.largeReverb.combLines)
        for (const auto& line : channel) EXPECT_TRUE(finite(line));
    for (const auto& channel : unit.largeReverb.allpassLines)
        for (const auto& line : channel) EXPECT_TRUE(finite(line));
    for (float v : unit.smallReverb.combFilterStates) EXPECT_TRUE(std::isfinite(v));
    for (float v : unit.largeReverb.combFilterStates) EXPECT_TRUE(std::isfinite(v));
    for (const zq::Biquad* set : {unit.spaceLowCut, unit.spaceHighCut})
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(set[k].z1) && std::isfinite(set[k].z2));
    for (const zq::Biquad& b : unit.echoHighPass) EXPECT_TRUE(std::isfinite(b.z1) && std::isfinite(b.z2));
    for (float v : {unit.duckEnvelope, unit.duckGain, unit.inputPeak, unit.tailFade, unit.dropGain})
        EXPECT_TRUE(std::isfinite(v));
    // And on normal input it works again: a finite wet with a tail.
    const int64_t from = clock;
    run(2 * kBeat, tone);
    for (int64_t i = from; i < clock; ++i) {
        ASSERT_TRUE(std::isfinite(wetL[static_cast<size_t>(i)])) << i;
        ASSERT_TRUE(std::isfinite(wetR[static_cast<size_t>(i)])) << i;
    }
    EXPECT_GT(energy(wetL, clock - kBeat, clock), 1.0);
}

// A tail that has died out leaves the unit as a fresh one: once every line
// and state has held only zeros for longer than the echo line, a new send
// gives exactly what it gives after a reset (lines are neither run nor
// needed while nothing is sent).
TEST_F(SpaceUnitTest, ADeadTailLeavesTheUnitAsAfterAReset) {
    auto setUp = [this]() {
        build();
        setTail(0.2f);
        unit.verbAmountTarget = 0.4f;
        unit.reset();
    };
    auto noise = [](int64_t i, float& l, float& r) {
        const uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
        l = static_cast<float>(h >> 8) / 16777216.0f - 0.5f;
        r = -0.5f * l;
    };
    auto playAgain = [&]() {
        setOn(true);
        const int64_t from = clock;
        run(48000, [from, &noise](int64_t i, float& l, float& r) { noise(i - from, l, r); });
        return std::vector<float>(wetL.begin() + from, wetL.end());
    };
    setUp();
    setOn(true);
    run(9600, noise);
    setOn(false);
    runSilence(30 * 48000);
    ASSERT_GT(unit.spaceQuietSamples, static_cast<int32_t>(unit.echoLines[0].size()));
    const std::vector<float> afterTail = playAgain();

    setUp();
    runSilence(48000);
    const std::vector<float> fresh = playAgain();
    ASSERT_EQ(afterTail.size(), fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) ASSERT_EQ(floatBits(afterTail[i]), floatBits(fresh[i])) << i;
    EXPECT_GT(energy(fresh, 0, static_cast<int64_t>(fresh.size())), 1.0);
}


// ---- The reverb path against a plain model ----

// Reverb line lengths at kFs, worked out from their tunings: every line is
// rate x (tuning + 23 on the right) / 44100 samples (at least 16), the
// large reverb's combs 1.4 times longer, all in single precision and
// truncated.
int reverbLength(int tuning, int ch, bool stretched) {
    const float t = static_cast<float>(tuning + 23 * ch);
    const float n = static_cast<float>(kFs) * (stretched ? t * 1.4f : t) / 44100.0f;
    return std::max(static_cast<int>(n), 16);
}

// One channel of a reverb as its rule reads, in double precision: damped
// feedback combs (the line's sample out, the damping state kept by keep
// and fed by take of it, the input plus feedback x state written back),
// their mean, then the allpasses in series (0.5 in, 0.5 out).
struct ReferenceReverb {
    struct Line {
        std::vector<double> v;
        size_t at = 0;
        double state = 0.0;
    };
    std::vector<Line> combs, allpasses;
    double keep, take;

    ReferenceReverb(std::initializer_list<int> combLengths, std::initializer_list<int> allpassLengths, double keep_,
                    double take_)
        : keep(keep_), take(take_) {
        for (int n : combLengths) combs.push_back(Line{std::vector<double>(static_cast<size_t>(n), 0.0)});
        for (int n : allpassLengths) allpasses.push_back(Line{std::vector<double>(static_cast<size_t>(n), 0.0)});
    }
    double step(double input, double feedback) {
        double sum = 0.0;
        for (Line& c : combs) {
            const double out = c.v[c.at];
            c.state = c.state * keep + out * take;
            c.v[c.at] = input + feedback * c.state;
            c.at = (c.at + 1) % c.v.size();
            sum += out;
        }
        double s = sum / static_cast<double>(combs.size());
        for (Line& a : allpasses) {
            const double b = a.v[a.at];
            a.v[a.at] = s + 0.5 * b;
            a.at = (a.at + 1) % a.v.size();
            s = b - 0.5 * s;
        }
        return s;
    }
};

ReferenceReverb smallReference(int ch) {
    return ReferenceReverb({reverbLength(1116, ch, false), reverbLength(1188, ch, false),
                            reverbLength(1277, ch, false), reverbLength(1356, ch, false)},
                           {reverbLength(556, ch, false), reverbLength(441, ch, false)}, 0.3, 0.7);
}

ReferenceReverb largeReference(int ch) {
    return ReferenceReverb({reverbLength(1116, ch, true), reverbLength(1188, ch, true), reverbLength(1277, ch, true),
                            reverbLength(1356, ch, true), reverbLength(1422, ch, true), reverbLength(1491, ch, true),
                            reverbLength(1557, ch, true), reverbLength(1617, ch, true)},
                           {reverbLength(556, ch, false), reverbLength(441, ch, false), reverbLength(341, ch, false),
                            reverbLength(225, ch, false)},
                           0.4, 0.6);
}

// The Space record with the cuts open, no echo feedback (the echo is the
// send once, one delay later) and a short echo delay, so that within a few
// thousand samples the wet holds the echo, the reverb of the send and the
// reverb of the echo. The lines of the record are the lengths the model
// works out.
class SpaceReverbTest : public SpaceUnitTest {
protected:
    static constexpr int64_t kDelay = 700;
    static constexpr float kVerbAmount = 0.6f;

    void SetUp() override {
        build();
        setHighCut(100.0);
        setLowCut(20.0);
        unit.echoFeedbackTarget = 0.0f;
        unit.echoDelayTarget = static_cast<float>(kDelay);
        unit.verbAmountTarget = kVerbAmount;
        unit.reset();
        for (int ch = 0; ch < 2; ++ch) {
            const ReferenceReverb small = smallReference(ch), large = largeReference(ch);
            for (int k = 0; k < 4; ++k) ASSERT_EQ(unit.smallReverb.combLines[ch][k].size(), small.combs[k].v.size());
            for (int k = 0; k < 2; ++k)
                ASSERT_EQ(unit.smallReverb.allpassLines[ch][k].size(), small.allpasses[k].v.size());
            for (int k = 0; k < 8; ++k) ASSERT_EQ(unit.largeReverb.combLines[ch][k].size(), large.combs[k].v.size());
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(unit.largeReverb.allpassLines[ch][k].size(), large.allpasses[k].v.size());
        }
        setOn(true);
        runSilence(4800);  // the send smoothed up to 1, every line still silent
        ASSERT_EQ(unit.spaceSend, 1.0f);
        ASSERT_EQ(unit.echoDelay, static_cast<double>(kDelay));
        ASSERT_EQ(unit.duckGain, 1.0f);
    }

    // The wet of channel ch the rule gives for send x (from the sample the
    // send starts) and the large reverb's share mix(n) at sample n: the
    // echo is the send's (1 - verb / 2) one delay later; the reverb input
    // is verb x the small reverb's norm x (send + 0.3 echo), the small
    // reverb taking (1 - mix) of it and the large one mix x its norm; the
    // wet is 1.5 x verb x the reverbs' sum plus (1 - verb) x the echo.
    template <class Mix>
    std::vector<double> referenceWet(int ch, const std::vector<double>& x, Mix mix) const {
        const double verb = kVerbAmount;
        const double smallFeedback = unit.smallReverbFeedbackTarget;
        const double largeFeedback = unit.largeReverbFeedback;
        const double smallNorm = std::sqrt(1.0 - smallFeedback * smallFeedback);
        const double largeNorm = std::sqrt(1.0 - largeFeedback * largeFeedback) / smallNorm;
        ReferenceReverb small = smallReference(ch), large = largeReference(ch);
        std::vector<double> wet(x.size());
        for (size_t n = 0; n < x.size(); ++n) {
            const double e = n >= static_cast<size_t>(kDelay) ? (1.0 - 0.5 * verb) * x[n - kDelay] : 0.0;
            const double v = verb * smallNorm * (x[n] + 0.3 * e);
            const double m = mix(n);
            const double r = small.step((1.0 - m) * v, smallFeedback) + large.step(largeNorm * v * m, largeFeedback);
            wet[n] = 1.5 * verb * r + (1.0 - verb) * e;
        }
        return wet;
    }

    // Runs the send x (the same on both channels, the right one scaled by
    // rightGain) and compares the record's wet with the model's, sample by
    // sample within tolerance; returns the model's energy from sample from on.
    template <class Mix>
    double compare(const std::vector<double>& x, double rightGain, Mix mix, double tolerance, size_t from) {
        const int64_t s0 = clock;
        run(static_cast<int64_t>(x.size()), [&](int64_t i, float& l, float& r) {
            l = static_cast<float>(x[static_cast<size_t>(i - s0)]);
            r = static_cast<float>(rightGain * x[static_cast<size_t>(i - s0)]);
        });
        double tailEnergy = 0.0;
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<double> send(x);
            for (double& v : send) v = static_cast<double>(static_cast<float>((ch == 0 ? 1.0 : rightGain) * v));
            const std::vector<double> expected = referenceWet(ch, send, mix);
            const std::vector<float>& wet = ch == 0 ? wetL : wetR;
            for (size_t n = 0; n < x.size(); ++n) {
                const double got = wet[static_cast<size_t>(s0) + n];
                if (std::fabs(got - expected[n]) > tolerance) {
                    ADD_FAILURE() << "channel " << ch << " sample " << n << ": " << got << " against " << expected[n];
                    return 0.0;
                }
                if (n >= from) tailEnergy += expected[n] * expected[n];
            }
        }
        return tailEnergy;
    }
};

// An impulse through the send: the echo a delay later at (1 - verb / 2),
// the small reverb (four combs damped 0.3 / 0.7, their mean, two allpasses)
// of the impulse and of 0.3 x that echo, the wet 1.5 x verb x the reverb
// plus (1 - verb) x the echo; over 6,000 samples, four passes of the
// shortest comb, against the plain model.
TEST_F(SpaceReverbTest, AnImpulseGivesTheSmallReverbAndEchoTheModelGives) {
    std::vector<double> x(6000, 0.0);
    x[0] = 0.5;
    const double tail = compare(x, -0.6, [](size_t) { return 0.0; }, 1e-6, 2 * 1214);
    // The comparison covers real reverb: well above the tolerance long
    // after the first comb pass.
    EXPECT_GT(tail, 1e-4);
    EXPECT_EQ(unit.largeActive, 0);
}

// Space Ending "Verb" hands the reverb input to the large reverb over
// 25 ms: its share rises by 1 / 1,200 each sample from the switch, the
// small reverb keeping the rest; a noise burst across the crossfade, with
// both reverbs (the large one with eight combs damped 0.4 / 0.6, four
// allpasses, its own norm), against the model.
TEST_F(SpaceReverbTest, TheVerbEndingCrossfadesToTheLargeReverbOverTwentyFiveMilliseconds) {
    std::vector<double> x(7000, 0.0);
    uint32_t h = 0x12345678u;
    for (size_t n = 0; n < 2400; ++n) {
        h = h * 1664525u + 1013904223u;
        x[n] = 0.4 * (static_cast<double>(h >> 8) / 16777216.0 - 0.5);
    }
    unit.spaceEnding = static_cast<int32_t>(kVerb);
    auto mix = [](size_t n) { return std::min(static_cast<double>(n + 1) / 1200.0, 1.0); };
    const double tail = compare(x, 0.5, mix, 2e-6, 2400);
    EXPECT_GT(tail, 1e-3);
    EXPECT_EQ(unit.largeMix, 1.0f);
}

// An engine reset after the unit has stopped under "Silence" (both gates
// closed, what they guarded cleared) leaves it as a fresh record: the
// gates open again at once, so a send right after the reset sounds bit for
// bit as on a record that never ran.
TEST_F(SpaceUnitTest, AResetAfterClosedGatesSoundsAsAFreshRecord) {
    auto setUp = [this]() {
        build();
        unit.spaceEnding = static_cast<int32_t>(kSilence);
        unit.verbAmountTarget = 0.4f;
        unit.reset();
    };
    auto play = [this]() {
        setOn(true);
        run(kBeat + 4800, [](int64_t i, float& l, float& r) {
            l = burst(i, 2400, 0.5);
            r = -0.5f * l;
        });
        return std::make_pair(wetL, wetR);
    };
    setUp();
    const auto fresh = play();

    setUp();
    setOn(true);
    run(9600, [](int64_t i, float& l, float& r) { l = r = burst(i, 9600, 0.5); });
    setOn(false);
    runSilence(kRamp25ms + 512);
    ASSERT_EQ(unit.spaceGateClosing[0], 1.0f);
    ASSERT_EQ(unit.spaceGateClosing[1], 1.0f);
    // The engine reset: every line forgotten, then the record's own reset,
    // at the start of a block.
    unit.forEachLine(nullptr, [](const zq::LineGroup& group) { zq::clearLines(group); });
    unit.reset();
    tailsCleared = 0;
    clock = 0;
    wetL.clear();
    wetR.clear();
    const auto after = play();
    ASSERT_EQ(after.first.size(), fresh.first.size());
    for (size_t i = 0; i < fresh.first.size(); ++i) {
        ASSERT_EQ(floatBits(after.first[i]), floatBits(fresh.first[i])) << i;
        ASSERT_EQ(floatBits(after.second[i]), floatBits(fresh.second[i])) << i;
    }
    EXPECT_GT(energy(fresh.first, kBeat, kBeat + 2400), 1.0);
}

}  // namespace space_test
}  // namespace zqtest
