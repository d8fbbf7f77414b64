// Stutter and Reverse through a host: engaged by their patterns while the
// transport plays, they repeat and reverse a ramp (sample n carries
// n / 65536) exactly where their voices say, crossfade on re-arming, come
// back to the dry signal after their fade, and a reverse in a bar shorter
// than its segment reads only what has been recorded. Hand-held runs are
// driven through the scheduler directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/engine/engine_fixture.h"
#include "tests/engine/linked_effect.h"

namespace zqtest {
namespace effect_rows_host_test {

using zq::EffectUnit;
using zq::VoiceKind;

constexpr int32_t kParamRevShape = 25;
constexpr int32_t kEvery1 = 2;
constexpr int32_t kPlaceQuarters = 13;
constexpr int32_t kPlaceWholeBar = 27;
constexpr double kRate = 8000.0;  // 120 BPM: a step is 1000 samples, a 4/4 bar 16000

float ramp(int64_t n) { return static_cast<float>(n) / 65536.0f; }

class RowsHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<Host>(&VSTPluginMain);
        ASSERT_NE(host->effect(), nullptr);
        fx().rngSeed.store(0x13579BDFu);
        // Only the unit under test runs, on the full band, engaged from
        // the first sample (the reset at mains-on takes Engage as it is).
        for (int32_t u = 0; u < zq::kNumUnits; ++u) setPlain(zq::effectFirstParam[u], 0.0f);
        setPlain(zq::param::engage, 1.0f);
        setPlain(zq::param::bassbypass, 0.0f);
        setPlain(zq::param::ramp_end, 0.0f);  // "Repeat"
        fx().rampEnd = 0;
        host->setSampleRate(static_cast<float>(kRate));
        host->setBlockSize(256);
        host->resume();
        Transport& t = host->transport();
        t.flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstTimeSigValid;
        t.sampleRate = kRate;
        t.tempo = 120.0;
        t.ppqPos = 4.0;  // a bar start, past the restart zone
        t.advance = true;
    }
    ZQSKARVEN& fx() { return effectObjectOf(host->effect()); }
    void setPlain(int32_t index, float plain) {
        host->setParameter(index, fx().params[static_cast<size_t>(index)].toNormalized(plain));
    }
    void pattern(int32_t unit, int32_t every, int32_t place) {
        setPlain(zq::kFirstEveryParam + unit, static_cast<float>(every));
        setPlain(zq::kFirstPlaceParam + unit, static_cast<float>(place));
        setPlain(zq::effectFirstParam[unit], 1.0f);
    }
    // The unit settings, as parameters and as the engine's copies of them
    // (the same values either way).
    void stutter(float ratePercent, int32_t feel) {
        setPlain(zq::param::stut_amt, ratePercent);
        setPlain(zq::param::stut_motion, static_cast<float>(feel));
        fx().unitAmounts[EffectUnit::Stutter] = ratePercent / 100.0f;
        fx().unitMotions[EffectUnit::Stutter] = feel;
    }
    void reverse(float lengthPercent) {
        setPlain(zq::param::rev_amt, lengthPercent);
        setPlain(kParamRevShape, 0.0f);  // "Classic"
        fx().unitAmounts[EffectUnit::Reverse] = lengthPercent / 100.0f;
        fx().unitMotions[EffectUnit::Reverse] = 0;
    }
    // Plays n samples of the ramp (continuing it) through the host.
    void play(int64_t n) {
        std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
        for (int64_t k = 0; k < n; ++k) {
            l[static_cast<size_t>(k)] = ramp(played + k);
            r[static_cast<size_t>(k)] = -ramp(played + k);
        }
        std::vector<float> ol, orr;
        host->processInBlocks(l, r, ol, orr, 256);
        out.insert(out.end(), ol.begin(), ol.end());
        outRight.insert(outRight.end(), orr.begin(), orr.end());
        played += n;
    }

    std::unique_ptr<Host> host;
    std::vector<float> out, outRight;
    int64_t played = 0;
};

// Stut Rate "1/16" (a quarter beat, 1000 samples) on every step of the
// bar: the first bar repeats the ramp from its start, every repeat after
// the first opening over 64 samples; the next bar re-arms from its own
// start, crossfading from the old voice over 64 samples.
TEST_F(RowsHostTest, StutterByPatternRepeatsFromTheHitAndCrossfadesOnReArming) {
    stutter(400.0f / 9.0f, 0);  // "Straight"
    pattern(EffectUnit::Stutter, kEvery1, kPlaceWholeBar);
    play(20000);
    const zq::EffectRow& row = fx().effectRows[EffectUnit::Stutter];
    ASSERT_EQ(row.voice.kind, VoiceKind::Repeat);
    ASSERT_EQ(row.voice.startSample, 16000);

    auto repeatAt = [](int64_t start, int64_t t, bool first) {
        const int64_t j = t % 1000;
        const float closing = std::min((1000.0f - static_cast<float>(j)) / 64.0f, 1.0f);
        const float e = first ? closing : std::min(closing, static_cast<float>(j) / 64.0f);
        return e * ramp(start + j);
    };
    for (int64_t n = 0; n < 16000; ++n) {
        ASSERT_NEAR(out[static_cast<size_t>(n)], repeatAt(0, n, n < 1000), 1e-6) << n;
        ASSERT_NEAR(outRight[static_cast<size_t>(n)], -repeatAt(0, n, n < 1000), 1e-6) << n;
    }
    for (int64_t k = 0; k < 64; ++k) {
        const float next = repeatAt(16000, k, true);
        const float old = repeatAt(0, 16000 + k, false);
        const float fade = 1.0f - static_cast<float>(k) / 64.0f;
        ASSERT_NEAR(out[static_cast<size_t>(16000 + k)], next + (old - next) * fade, 1e-6) << k;
    }
    for (int64_t n = 16064; n < 20000; ++n)
        ASSERT_NEAR(out[static_cast<size_t>(n)], repeatAt(16000, n - 16000, n < 17000), 1e-6) << n;
}

// A one-step hit repeats for its step (at most half the hit per repeat)
// and, released at the next step, fades out over 64 samples into the
// exact dry signal.
TEST_F(RowsHostTest, AReleasedStutterReturnsToTheExactDrySignal) {
    stutter(400.0f / 9.0f, 0);
    pattern(EffectUnit::Stutter, kEvery1, kPlaceQuarters);
    play(8000);
    for (int64_t n = 100; n < 400; ++n) ASSERT_NEAR(out[static_cast<size_t>(n)], ramp(n), 1e-6) << n;
    for (int64_t n = 600; n < 900; ++n) ASSERT_NEAR(out[static_cast<size_t>(n)], ramp(n - 500), 1e-6) << n;
    for (int64_t n = 1064; n < 4000; ++n) ASSERT_EQ(floatBits(out[static_cast<size_t>(n)]), floatBits(ramp(n))) << n;
    for (int64_t n = 4100; n < 4400; ++n) ASSERT_NEAR(out[static_cast<size_t>(n)], ramp(n), 1e-6) << n;
    for (int64_t n = 4600; n < 4900; ++n) ASSERT_NEAR(out[static_cast<size_t>(n)], ramp(n - 500), 1e-6) << n;
    for (int64_t n = 5064; n < 8000; ++n) ASSERT_EQ(floatBits(out[static_cast<size_t>(n)]), floatBits(ramp(n))) << n;
}

// Rev Length 100 % reverses one step of the bar before each quarter hit
// once enough history exists: it fades in from the dry
// signal over 64 samples, plays backwards, blends back over its last 64
// and leaves the exact dry signal.
TEST_F(RowsHostTest, ReverseByPatternPlaysTheBarBeforeBackwards) {
    reverse(100.0f);
    pattern(EffectUnit::Reverse, kEvery1, kPlaceQuarters);
    play(36000);
    const int64_t start = 32000;
    for (int64_t t = 0; t < 1000; ++t) {
        const float rev = ramp(start + 1000 - 16000 - 1 - t);
        const float dry = ramp(start + t);
        float expected = rev;
        if (t < 64) expected = rev + (dry - rev) * (1.0f - static_cast<float>(t) / 64.0f);
        if (1000 - t < 64) expected = dry + (rev - dry) * static_cast<float>((1000.0 - static_cast<double>(t)) / 64.0);
        ASSERT_NEAR(out[static_cast<size_t>(start + t)], expected, 1e-6) << t;
    }
    for (int64_t n = start + 1000; n < start + 4000; ++n)
        ASSERT_EQ(floatBits(out[static_cast<size_t>(n)]), floatBits(ramp(n))) << n;
    // A segment needs a bar, a segment and 64 samples of history: the hits
    // before 20000 start nothing and leave the exact dry signal.
    // The segment from the hit at 32000 was released once it had played.
    EXPECT_EQ(fx().effectRows[EffectUnit::Reverse].voice.kind, VoiceKind::Off);
    EXPECT_EQ(fx().effectRows[EffectUnit::Reverse].previousVoice.startSample, 32000);
    for (int64_t n = 0; n < 20000; ++n) ASSERT_EQ(floatBits(out[static_cast<size_t>(n)]), floatBits(ramp(n))) << n;
}

// In 1/8 time a bar (2000 samples) is shorter than a four-step segment
// (4000): each segment reads backwards from its own start, so every sample
// it plays was recorded before it is played.
TEST_F(RowsHostTest, AReverseLongerThanTheBarReadsOnlyRecordedInput) {
    Transport& tr = host->transport();
    tr.timeSigNumerator = 1;
    tr.timeSigDenominator = 8;
    reverse(0.0f);  // four steps
    pattern(EffectUnit::Reverse, kEvery1, kPlaceQuarters);
    play(24000);
    bool reversed = false;
    for (int64_t n = 0; n < 24000; ++n) {
        const double from = static_cast<double>(out[static_cast<size_t>(n)]) * 65536.0;
        ASSERT_LE(from, static_cast<double>(n) + 1e-3) << n;  // never ahead of the write head
        if (std::fabs(from - static_cast<double>(n)) > 0.5) reversed = true;
    }
    EXPECT_TRUE(reversed);
    // The first segment with history starts at the hit at 8000 and plays
    // 7999, 7998, ... after its 64-sample fade-in.
    for (int64_t t = 64; t < 3936; ++t)
        ASSERT_NEAR(out[static_cast<size_t>(8000 + t)], ramp(7999 - t), 1e-6) << t;
}

// Punch Stut held through the host with Trigger "Free" (no grid): the
// repeats start where the press lands and go on while held; the release
// fades them out over 64 samples into the exact dry signal.
TEST_F(RowsHostTest, StutterPunchedByHandRepeatsFromThePressUntilReleased) {
    const int32_t kParamPunchStut = zq::punchParams[EffectUnit::Stutter];
    constexpr int32_t kTriggerFree = zq::optionIndex(zq::OptionList::timing, "Free");
    stutter(400.0f / 9.0f, 0);
    setPlain(zq::param::timing, static_cast<float>(kTriggerFree));
    play(2560);
    for (int64_t n = 0; n < 2560; ++n) ASSERT_EQ(floatBits(out[static_cast<size_t>(n)]), floatBits(ramp(n))) << n;
    setPlain(kParamPunchStut, 1.0f);
    // Held for 81920 samples, longer than the ring (65536 at 8 kHz): the
    // recording stops behind the repeat, so its material stays intact.
    play(81920);
    ASSERT_EQ(fx().effectRows[EffectUnit::Stutter].mask + 1, 65536);
    const zq::EffectRow& row = fx().effectRows[EffectUnit::Stutter];
    ASSERT_EQ(row.voice.kind, VoiceKind::Repeat);
    EXPECT_EQ(fx().unitTriggers[EffectUnit::Stutter].manual, 1);
    const int64_t p = row.voice.startSample;
    ASSERT_GE(p, 2560 - 1000);
    ASSERT_LE(p, 2560 + 256);
    for (int64_t n = std::max<int64_t>(p, 2560); n < 2560 + 81920; ++n) {
        const int64_t j = (n - p) % 1000;
        if (j < 64 || j > 936) continue;
        ASSERT_NEAR(out[static_cast<size_t>(n)], ramp(p + j), 1e-6) << n;
    }
    setPlain(kParamPunchStut, 0.0f);
    const int64_t released = played;
    play(2560);
    EXPECT_EQ(row.voice.kind, VoiceKind::Off);
    for (int64_t n = released + 256 + 64; n < played; ++n)
        ASSERT_EQ(floatBits(out[static_cast<size_t>(n)]), floatBits(ramp(n))) << n;
}

// ---- held by hand (the trigger state set directly) ----

class HandRowsTest : public EngineTest {
protected:
    // Runs the Stutter row over clock from..to-1 with the ramp, as the
    // chain would.
    void rowRun(int64_t from, int64_t to) {
        for (int64_t n = from; n < to; ++n) {
            fx->sampleClock = n;
            float l = ramp(n), r = -l;
            fx->processEffectRow(EffectUnit::Stutter, l, r);
            out.push_back(l);
        }
        fx->sampleClock = to;
    }
    void hand(bool down) {
        fx->punchQueue[0][EffectUnit::Stutter] = down ? 1 : 0;
        int64_t starts[zq::kNumUnits];
        for (int64_t& s : starts) s = fx->sampleClock;
        fx->triggerEffectsAtStep(fx->patternStep, fx->patternCycleSteps, 1u << EffectUnit::Stutter, starts, false);
    }
    std::vector<float> out;
};

// A hand-held Stutter is open-ended: its repeats go on past any pattern
// hit length, and its material stays intact for a hold of several ring
// lengths; released, it is dry after 64 samples.
TEST_F(HandRowsTest, AHeldStutterKeepsItsMaterialAndReleasesToDry) {
    fx->unitAmounts[EffectUnit::Stutter] = 4.0f / 9.0f;  // a quarter beat: 1000 samples here
    fx->unitMotions[EffectUnit::Stutter] = 0;
    fx->samplesPerBeat = 4000.0f;  // 120 BPM at 8 kHz
    rowRun(0, 3000);
    hand(true);
    const zq::Voice& v = fx->effectRows[EffectUnit::Stutter].voice;
    ASSERT_EQ(v.kind, VoiceKind::Repeat);
    EXPECT_EQ(fx->unitTriggers[EffectUnit::Stutter].manual, 1);
    EXPECT_EQ(v.schedule.maxLength, 1e18);
    const int64_t ring = fx->effectRows[EffectUnit::Stutter].mask + 1;
    const int64_t hold = 3 * ring;
    out.clear();
    rowRun(3000, 3000 + hold);
    for (int64_t t = hold - 2000; t < hold; ++t) {
        const int64_t j = t % 1000;
        if (j < 64 || j > 936) continue;
        ASSERT_EQ(out[static_cast<size_t>(t)], ramp(3000 + j)) << t;
    }
    hand(false);
    EXPECT_EQ(fx->effectRows[EffectUnit::Stutter].voice.kind, VoiceKind::Off);
    out.clear();
    rowRun(3000 + hold, 3000 + hold + 500);
    for (size_t k = 64; k < 500; ++k) ASSERT_EQ(out[k], ramp(3000 + hold + static_cast<int64_t>(k))) << k;
}

}  // namespace effect_rows_host_test
}  // namespace zqtest
