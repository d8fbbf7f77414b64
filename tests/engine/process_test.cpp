// The audio process frame: silence and the disengaged output exactly as the
// output formula gives them, the channel layouts a host may hand over,
// volume, mix, the engage fade and the meter on the engine's members, the
// live and opening snapshots, bad input samples and an allocation-free
// block path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "framework/vst2.h"
#include "tests/engine/engine_fixture.h"
#include "tests/host/test_host.h"
#include "tests/scenes/state_fixture.h"

namespace zqtest {
namespace process_test {


std::vector<float> tone(size_t n, float phase, float level = 0.8f) {
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = level * std::sin(phase + 0.013f * static_cast<float>(i));
    return s;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// ---- through the host ----

class ProcessHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<Host>(ZQ_PLUGIN_PATH);
        ASSERT_NE(host->effect(), nullptr);
        host->setSampleRate(48000.0f);
        host->setBlockSize(512);
        host->resume();
        Transport& t = host->transport();
        t.flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstTimeSigValid;
        t.sampleRate = 48000.0;
        t.ppqPos = 0.5;
        t.advance = true;
    }
    std::unique_ptr<Host> host;
};

TEST_F(ProcessHostTest, SilenceGivesExactSilenceWhilePlaying) {
    host->setParameter(zq::param::engage, 1.0f);
    std::vector<float> l(512, 0.0f), r(512, 0.0f), outL, outR;
    for (int k = 0; k < 20; ++k) {
        host->processSeparate(l, r, outL, outR);
        for (float v : outL) ASSERT_EQ(floatBits(v), 0u);
        for (float v : outR) ASSERT_EQ(floatBits(v), 0u);
    }
}

// Nothing engaged at the defaults: out = 1 x (d + 0 x (mixed - d) + 1 x 0 x f),
// which is the input, bit for bit, in place and to separate buffers.
TEST_F(ProcessHostTest, DefaultsGiveTheDryInputExactlyInPlaceAndSeparate) {
    for (int32_t frames : {512, 1, 37, 300}) {
        const std::vector<float> left = tone(static_cast<size_t>(frames), 0.2f);
        const std::vector<float> right = tone(static_cast<size_t>(frames), 2.1f);
        std::vector<float> l = left, r = right;
        host->processInPlace(l, r);
        EXPECT_TRUE(sameBits(l, left)) << frames;
        EXPECT_TRUE(sameBits(r, right)) << frames;
        std::vector<float> outL(static_cast<size_t>(frames), 5.0f), outR(static_cast<size_t>(frames), -5.0f);
        host->processSeparate(left, right, outL, outR);
        EXPECT_TRUE(sameBits(outL, left)) << frames;
        EXPECT_TRUE(sameBits(outR, right)) << frames;
    }
}

TEST_F(ProcessHostTest, VolumeScalesTheDryInput) {
    ZQSKARVEN& fx = *static_cast<ZQSKARVEN*>(static_cast<zol::Plugin*>(host->effect()->object));
    const std::vector<float> left = tone(512, 0.4f), right = tone(512, 1.3f);
    for (float dB : {-24.0f, -6.0f, 0.0f, 6.0f}) {
        host->setParameter(zq::param::volume, (dB + 24.0f) / 30.0f);
        std::vector<float> outL, outR;
        for (int k = 0; k < 10; ++k) host->processSeparate(left, right, outL, outR);  // 100 ms: settled
        const float gain = std::pow(10.0f, dB / 20.0f);
        EXPECT_NEAR(fx.output.volumeSmoothed, gain, 1e-6f * gain) << dB;
        for (size_t i = 0; i < 512; ++i) {
            ASSERT_EQ(outL[i], fx.output.volumeSmoothed * left[i]) << dB;
            ASSERT_EQ(outR[i], fx.output.volumeSmoothed * right[i]) << dB;
        }
    }
}

TEST_F(ProcessHostTest, NullInputsGiveSilenceAndZeroFramesRunNothing) {
    std::vector<float> outL(64, 3.0f), outR(64, 3.0f);
    float* outs[2] = {outL.data(), outR.data()};
    host->process(nullptr, outs, 64);
    for (size_t i = 0; i < 64; ++i) {
        ASSERT_EQ(floatBits(outL[i]), 0u);
        ASSERT_EQ(floatBits(outR[i]), 0u);
    }
    host->process(nullptr, outs, 0);
    float* ins[2] = {outL.data(), outR.data()};
    host->process(ins, outs, 0);
}

TEST_F(ProcessHostTest, AMissingSecondOutputLeavesTheFirstExact) {
    const std::vector<float> left = tone(256, 0.9f), right = tone(256, 0.1f);
    std::vector<float> outL(256, 0.0f);
    float* ins[2] = {const_cast<float*>(left.data()), const_cast<float*>(right.data())};
    float* outs[2] = {outL.data(), nullptr};
    host->process(ins, outs, 256);
    EXPECT_TRUE(sameBits(outL, left));
}

TEST_F(ProcessHostTest, ABlockAllocatesNothing) {
    if (!allocations::available()) GTEST_SKIP() << "no allocation counter in sanitizer builds";
    host->setParameter(zq::param::engage, 1.0f);
    for (int32_t on : {19, 23, 31, 35, 39, 43, 27}) host->setParameter(on, 1.0f);
    std::vector<float> l = tone(512, 0.3f), r = tone(512, 0.7f);
    host->processInPlace(l, r);  // first block: anything lazy happens here
    allocations::start();
    for (int k = 0; k < 50; ++k) host->processInPlace(l, r);
    EXPECT_EQ(allocations::stop(), 0);
}

// A restart resets the engine, switches the units off and tells the host:
// still no allocation on the audio thread.
TEST_F(ProcessHostTest, ARestartAllocatesNothing) {
    if (!allocations::available()) GTEST_SKIP() << "no allocation counter in sanitizer builds";
    std::vector<float> l = tone(512, 0.3f), r = tone(512, 0.7f);
    host->processInPlace(l, r);
    for (int32_t on : {19, 23, 35}) host->setParameter(on, 1.0f);
    Transport& t = host->transport();
    t.flags = 0;  // stopped
    host->processInPlace(l, r);
    t.flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid;
    t.ppqPos = 0.0;
    host->clearAutomations();
    allocations::start();
    host->processInPlace(l, r);
    EXPECT_EQ(allocations::stop(), 0);
    EXPECT_EQ(host->automationsOf({19, 23, 35}).size(), 3u);  // the units switched off
}

// Applying a loaded state (an old one with every migration, a current
// one) and a program recall happen at the start of a block on the audio
// thread: with the transport stopped they reset the engine too. The host
// feedback that follows is counted with them: the bulk re-send at the end
// of that block, and the names, tiles and views once the 0.3 s hold-off is
// over (14400 samples at 48 kHz: the 30th block of 512). None of it
// allocates.
TEST_F(ProcessHostTest, ABlockThatAppliesAStateOrARecallAllocatesNothing) {
    if (!allocations::available()) GTEST_SKIP() << "no allocation counter in sanitizer builds";
    std::vector<float> l = tone(512, 0.3f), r = tone(512, 0.7f);
    host->processInPlace(l, r);
    host->transport().flags = 0;  // stopped
    host->processInPlace(l, r);
    constexpr int64_t kFirstAfterHoldOff = 30;
    // The applying block, then the blocks of the hold-off and the one after.
    auto feedbackBlocksAllocateNothing = [&](const char* what) {
        host->clearAutomations();
        const int64_t first = host->blocksProcessed() + 1;
        allocations::start();
        host->processInPlace(l, r);
        EXPECT_EQ(allocations::stop(), 0) << what << ": the applying block";
        allocations::start();
        for (int64_t b = 2; b <= kFirstAfterHoldOff; ++b) host->processInPlace(l, r);
        EXPECT_EQ(allocations::stop(), 0) << what << ": the hold-off and the read-outs after it";

        size_t bulk = 0;
        std::set<int32_t> after;
        for (const AutomateCall& c : host->automations()) {
            if (c.block == first) ++bulk;
            if (c.block == first + kFirstAfterHoldOff - 1) after.insert(c.index);
        }
        EXPECT_GE(bulk, 163u) << what;
        for (int32_t index : {61, 264, 111, 122, 130, 131, 95, 60, 8})  // names, tiles, Bank, slots, views
            EXPECT_EQ(after.count(index), 1u) << what << " " << index;
    };
    const std::vector<uint8_t> chunk = host->getChunk();
    for (uint32_t version : {1u, 16u}) {
        BlockSpec s = uniformSpec(version, version < 3 ? 7 : 25, 0.5f);
        s.openSection = version >= 3;
        s.open.assign(272, 0.25f);
        ASSERT_EQ(host->setChunk(withEffectBlock(chunk, buildBlock(s))), 1);
        feedbackBlocksAllocateNothing(version < 3 ? "chunk version 1" : "chunk version 16");
    }
    const std::vector<uint8_t> applied = host->getChunk();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(applied.data() + effectBlockLengthAt(applied) + 4 + 20)), "ROW");
    host->dispatch(vst::effSetProgram, 0, 1);
    feedbackBlocksAllocateNothing("program recall");
}

// ---- directly on the engine ----

class ProcessTest : public EngineTest {
protected:
    // A block with explicit channel lists.
    void processRaw(float** inputs, int32_t numInputs, float** outputs, int32_t numOutputs, int32_t frames) {
        zol::ProcessContext c;
        c.inputs = inputs;
        c.outputs = outputs;
        c.numInputs = numInputs;
        c.numOutputs = numOutputs;
        c.numFrames = frames;
        fx->process(c);
    }
};

TEST_F(ProcessTest, OneOutputTakesTheLeftInputForBothSidesAndMetersItTwice) {
    setPlain(zq::param::engage, 1.0f);
    std::vector<float> inL(400, 0.5f), inR(400, -0.25f), out(400, 9.0f), spare(400, 9.0f);
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {out.data(), spare.data()};
    processRaw(ins, 2, outs, 1, 400);
    for (size_t i = 0; i < 400; ++i) ASSERT_EQ(out[i], 0.5f);
    for (float v : spare) ASSERT_EQ(v, 9.0f);  // a second channel the host did not give
    EXPECT_GT(fx->output.meterLevel, 0.0f);
    const float level = fx->output.meterLevel;

    // No output at all: nothing written, the meter stays.
    processRaw(ins, 2, outs, 0, 400);
    for (float v : spare) ASSERT_EQ(v, 9.0f);
    EXPECT_EQ(fx->output.meterLevel, level);
    processRaw(ins, 2, nullptr, 2, 400);
}

TEST_F(ProcessTest, ZeroFramesStillRunThePrologueAndEpilogue) {
    fx->slotLamps[2].store(1);
    fx->lampAges[2].store(7990);
    block(0);
    EXPECT_EQ(fx->sampleClock, 0);
    EXPECT_EQ(fx->engineRan.load(), 1);
    EXPECT_EQ(fx->openSnapshotValid.load(), 1);
    EXPECT_EQ(fx->slotLamps[2].load(), 1);  // no time passed
    block(10);
    EXPECT_EQ(fx->slotLamps[2].load(), 0);  // one second (8000 samples) reached
}

TEST_F(ProcessTest, BadInputSamplesAreSilenceAndDoNotReachAnyState) {
    setPlain(zq::param::engage, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> inL = tone(256, 0.5f), inR = tone(256, 1.5f);
    inL[10] = nan;
    inR[10] = -inf;
    inL[11] = inf;
    inR[12] = nan;
    block(256, inL.data(), inR.data());
    for (size_t i = 0; i < 256; ++i) {
        ASSERT_TRUE(std::isfinite(left[i])) << i;
        ASSERT_TRUE(std::isfinite(right[i])) << i;
    }
    EXPECT_EQ(left[10], 0.0f);
    EXPECT_EQ(right[10], 0.0f);
    EXPECT_EQ(left[11], 0.0f);
    EXPECT_EQ(right[12], 0.0f);
    EXPECT_EQ(left[13], inL[13]);
    for (float s : fx->analysis.inputAnalysis) EXPECT_TRUE(std::isfinite(s));
    EXPECT_TRUE(std::isfinite(fx->output.meterLevel));
    for (const auto& bar : fx->analysis.energyHistory.bins)
        for (const auto& band : bar)
            for (float v : band) ASSERT_TRUE(std::isfinite(v));
    // And the next block is untouched by them.
    const std::vector<float> more = tone(64, 0.1f);
    block(64, more.data(), more.data());
    EXPECT_EQ(left, more);
}

TEST_F(ProcessTest, AnUnpreparedEnginePassesTheInput) {
    ZQSKARVEN raw;
    std::vector<float> inL = tone(32, 0.2f), inR = tone(32, 0.8f), outL(32), outR(32);
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};
    zol::ProcessContext c;
    c.inputs = ins;
    c.outputs = outs;
    c.numInputs = 2;
    c.numOutputs = 2;
    c.numFrames = 32;
    raw.process(c);
    EXPECT_EQ(outL, inL);
    EXPECT_EQ(outR, inR);
    EXPECT_EQ(raw.audioThreadBusy.load(), 0);
}

TEST_F(ProcessTest, MixAndVolumeSmoothOverFiveMilliseconds) {
    setPlain(zq::param::mix, 50.0f);
    setPlain(zq::param::volume, -6.0f);
    const float c = std::exp(-1.0f / (0.005f * 8000.0f));
    const float volume = std::pow(10.0f, -6.0f / 20.0f);
    block(1);
    EXPECT_NEAR(fx->output.mixSmoothed, 1.0f + (0.5f - 1.0f) * (1.0f - c), 1e-6f);
    EXPECT_NEAR(fx->output.volumeSmoothed, 1.0f + (volume - 1.0f) * (1.0f - c), 1e-6f);
    run(8000, 512);  // far past the time constant: snapped onto the targets
    EXPECT_EQ(fx->output.mixSmoothed, 0.5f);
    EXPECT_NEAR(fx->output.volumeSmoothed, volume, 1e-6f);
}

TEST_F(ProcessTest, TheEngageFadeIsALinearFifteenMillisecondRamp) {
    const float step = static_cast<float>(1.0 / (0.015 * 8000.0));  // 120 samples
    setPlain(zq::param::engage, 1.0f);
    block(30);
    EXPECT_NEAR(fx->output.engageFade, 30.0f * step, 1e-5f);
    block(60);
    EXPECT_NEAR(fx->output.engageFade, 90.0f * step, 1e-5f);
    block(100);
    EXPECT_EQ(fx->output.engageFade, 1.0f);
    setPlain(zq::param::engage, 0.0f);
    block(60);
    EXPECT_NEAR(fx->output.engageFade, 1.0f - 60.0f * step, 1e-5f);
    block(100);
    EXPECT_EQ(fx->output.engageFade, 0.0f);
}

// The meter takes what leaves, not what comes in: at -6 dB a level of 0.5
// reads about 0.25 (its dynamics are the output stage's own test).
TEST_F(ProcessTest, TheMeterFollowsTheOutputLevel) {
    setPlain(zq::param::volume, -6.0f);
    std::vector<float> in(512, 0.5f);
    for (int k = 0; k < 40; ++k) block(512, in.data(), in.data());  // 2.5 s
    EXPECT_NEAR(fx->output.meterLevel, 0.5f * std::pow(10.0f, -6.0f / 20.0f), 0.005f);
    std::vector<float> quiet(512, 0.0f);
    for (int k = 0; k < 40; ++k) block(512, quiet.data(), quiet.data());
    EXPECT_NEAR(fx->output.meterLevel, 0.0f, 0.01f);
}

TEST_F(ProcessTest, EachBlockKeepsTheOpeningValues) {
    setPlain(2, 40.0f);
    setPlain(143, 1.0f);
    transport.playing = false;
    block(8);

    // Stopped: the opening values follow the cells.
    EXPECT_EQ(fx->openSnapshot[2].load(), fx->value(2));
    setPlain(2, 70.0f);
    block(8);
    EXPECT_EQ(fx->openSnapshot[2].load(), fx->value(2));
    // Playing in sync: they keep what the performance started from.
    const float opening = fx->value(2);
    transport.playing = true;
    blockAt(1.0, 8);
    setPlain(2, 10.0f);
    block(8);
    EXPECT_EQ(fx->openSnapshot[2].load(), opening);
}

TEST_F(ProcessTest, EnergyOfTheInputGoesIntoTheBarsBins) {
    transport.startPpq = 0.5;
    const std::vector<float> in = tone(16000, 0.0f, 0.5f);
    for (size_t at = 0; at < in.size(); at += 500) block(500, &in[at], &in[at]);  // through beat 4.5
    ASSERT_EQ(fx->barIndex, 1);
    float previousBar = 0.0f;
    for (float v : fx->analysis.energyHistory.bins[1][0]) previousBar += v;
    EXPECT_GT(previousBar, 0.0f);
    // The first bar's early bins saw nothing (the run began at beat 0.5).
    EXPECT_EQ(fx->analysis.energyHistory.bins[1][0][0], 0.0f);
    EXPECT_GT(fx->analysis.energyHistory.bins[0][0][0], 0.0f);
}

}  // namespace process_test
}  // namespace zqtest

namespace zqtest {
namespace process_test {

// Gate Shape held at "Silence" for a scene goes back to the held shape once
// no such scene is loaded; a shape changed meanwhile just drops the hold.
TEST_F(EngineTest, AHeldGateShapeIsReleasedOnceItsSceneIsGone) {
    constexpr int32_t kGateShape = 157, kSilence = 12;
    setPlain(kGateShape, static_cast<float>(kSilence));
    fx->gate.gateShapeHold = 3;
    fx->movesSceneActive = 1;
    fx->loadedSlot.store(2);
    block(16);
    EXPECT_EQ(fx->gate.gateShapeHold, 3);  // the scene still holds it
    EXPECT_EQ(fx->paramInt(kGateShape), kSilence);
    fx->loadedSlot.store(-1);
    block(16);
    EXPECT_EQ(fx->gate.gateShapeHold, -1);
    EXPECT_EQ(fx->paramInt(kGateShape), 3);

    fx->gate.gateShapeHold = 5;
    block(16);  // the shape is no longer "Silence"
    EXPECT_EQ(fx->gate.gateShapeHold, -1);
    EXPECT_EQ(fx->paramInt(kGateShape), 3);
}

TEST_F(EngineTest, TheFocusHoldOffCountsDownByTheFrames) {
    fx->focusHoldOff.store(100);
    block(30);
    EXPECT_EQ(fx->focusHoldOff.load(), 70);
    block(100);
    EXPECT_EQ(fx->focusHoldOff.load(), 0);
}

}  // namespace process_test
}  // namespace zqtest

namespace zqtest {
namespace process_test {

// Bins are 1/32 of a bar, counted 8 ms ahead of the sample: at 8 kHz and
// 120 BPM a bin is 500 samples and the look-ahead 64.
TEST_F(EngineTest, AnImpulseLandsInTheBinOfItsPlaceInTheBar) {
    for (const auto& [at, bin] : {std::pair{2935, 9}, std::pair{2936, 10}, std::pair{3435, 10}, std::pair{3436, 11}}) {
        make(kRate);
        transport = TestTransport{};  // from beat 0.5: the bar began 2000 samples earlier
        std::vector<float> in(4000, 0.0f);
        in[static_cast<size_t>(at)] = 1.0f;
        block(4000, in.data(), in.data());
        const auto& low = fx->analysis.energyHistory.bins[0][0];
        for (int32_t b = 0; b < bin; ++b) EXPECT_EQ(low[b], 0.0f) << at << " bin " << b;
        EXPECT_GT(low[bin], 0.0f) << at;
    }
}

TEST(EnergyHistory, ANewBarMovesEveryBarBackAndOpensWithTheOverflow) {
    zq::EnergyHistory h;
    for (int bar = 0; bar < 4; ++bar) h.bins[bar][1][5] = static_cast<float>(bar + 1);
    h.bins[0][0][31] = 9.0f;
    h.overflow[0] = 3.0f;
    h.overflow[1] = 4.0f;
    h.nextBar();
    EXPECT_EQ(h.bins[1][1][5], 1.0f);
    EXPECT_EQ(h.bins[2][1][5], 2.0f);
    EXPECT_EQ(h.bins[3][1][5], 3.0f);  // the oldest bar is gone
    EXPECT_EQ(h.bins[1][0][31], 9.0f);
    EXPECT_EQ(h.bins[0][0][0], 3.0f);
    EXPECT_EQ(h.bins[0][1][0], 4.0f);
    EXPECT_EQ(h.bins[0][1][5], 0.0f);
    EXPECT_EQ(h.bins[0][0][31], 0.0f);
    EXPECT_EQ(h.overflow[0], 0.0f);
    EXPECT_EQ(h.overflow[1], 0.0f);
}

}  // namespace process_test
}  // namespace zqtest
