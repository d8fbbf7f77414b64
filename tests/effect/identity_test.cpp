// What a host sees of the effect as a whole: the effect record, the identity
// answers, capabilities and pins, and that audio passes through untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/effect/effect_fixture.h"

namespace zqtest {
namespace identity_test {

// Reads the AEffect record straight after loading, with no dispatcher call first, so the entry
// point itself must fill these fields; 272 parameters and 2 programs match the catalogue and
// program tests.
TEST_F(EffectHostTest, RecordCarriesTheEffectsIdentityAndCounts) {
    const vst::AEffect& e = effect();
    EXPECT_EQ(e.magic, vst::kEffectMagic);
    EXPECT_EQ(e.numPrograms, 2);
    EXPECT_EQ(e.numParams, 272);
    EXPECT_EQ(e.numInputs, 2);
    EXPECT_EQ(e.numOutputs, 2);
    EXPECT_EQ(e.flags, 48);  // replacing processing and program chunks, no editor
    EXPECT_EQ(e.initialDelay, 0);
    EXPECT_EQ(e.ioRatio, 1.0f);
    // "ZqSk", first character in the most significant byte.
    EXPECT_EQ(e.uniqueID, 0x5A71536B);
    EXPECT_EQ(e.version, 2502);
    EXPECT_NE(e.processReplacing, nullptr);
    // A null double-precision callback tells the host to send 32-bit float audio only, through
    // processReplacing.
    EXPECT_EQ(e.processDoubleReplacing, nullptr);
}

// Each text query is checked for its string and also for the dispatcher's return value, which the
// helper leaves in result; 2400 is how VST 2.4 reports its version.
TEST_F(EffectHostTest, AnswersIdentityQueries) {
    intptr_t result = 0;
    EXPECT_EQ(host->text(vst::effGetEffectName, 0, 31, &result), "ZQ-SKARVEN");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(host->text(vst::effGetVendorString, 0, 63, &result), "ZI Zuzev");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(host->text(vst::effGetProductString, 0, 63, &result), "ZQ-SKARVEN");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(host->dispatch(vst::effGetVendorVersion), 2502);
    EXPECT_EQ(host->dispatch(vst::effGetPlugCategory), vst::kPlugCategEffect);
    EXPECT_EQ(host->dispatch(vst::effGetVstVersion), 2400);
    EXPECT_EQ(host->dispatch(vst::effGetTailSize), 0);
    EXPECT_EQ(host->dispatch(vst::effGetNumMidiInputChannels), 0);
    EXPECT_EQ(host->dispatch(vst::effGetNumMidiOutputChannels), 0);
}

// Capability answers follow the VST 2 convention: 1 for yes, -1 for no, and 0 for a string the
// effect does not answer, as with "MPE".
TEST_F(EffectHostTest, AnswersCapabilityQueries) {
    const struct {
        const char* text;
        intptr_t answer;
    } cases[] = {
        {"receiveVstTimeInfo", 1}, {"receiveVstEvents", -1}, {"receiveVstMidiEvent", -1}, {"sendVstEvents", -1},
        {"sendVstMidiEvent", -1},  {"bypass", -1},           {"offline", -1},             {"MPE", 0},
    };
    for (const auto& c : cases) {
        // effCanDo takes a writable char pointer, so each literal is copied into a string and its
        // data() is passed.
        std::string text = c.text;
        EXPECT_EQ(host->dispatch(vst::effCanDo, 0, 0, text.data()), c.answer) << c.text;
    }
}

TEST_F(EffectHostTest, DescribesTwoStereoPairedPinsEachWay) {
    const struct {
        int32_t opcode;
        int32_t index;
        const char* label;
        const char* shortLabel;
        int32_t flags;
    } cases[] = {
        {vst::effGetInputProperties, 0, "In 1", "In1", 3},
        {vst::effGetInputProperties, 1, "In 2", "In2", 1},
        {vst::effGetOutputProperties, 0, "Out 1", "Out1", 3},
        {vst::effGetOutputProperties, 1, "Out 2", "Out2", 1},
    };
    for (const auto& c : cases) {
        // The struct is filled with 0x55 before the call, so a field the effect leaves unwritten,
        // or a label left unterminated, shows up instead of reading as zero.
        vst::VstPinProperties pin{};
        std::memset(&pin, 0x55, sizeof pin);
        ASSERT_EQ(host->dispatch(c.opcode, c.index, 0, &pin), 1);
        EXPECT_STREQ(pin.label, c.label);
        EXPECT_STREQ(pin.shortLabel, c.shortLabel);
        // Under the VST 2 pin bits, flags 3 mark the first pin of each pair as active and stereo,
        // and flags 1 mark the second as active only.
        EXPECT_EQ(pin.flags, c.flags) << c.label;
        EXPECT_EQ(pin.arrangementType, 0);
    }
    // Index 2 is one past the two pins on each side and must be refused with 0.
    vst::VstPinProperties pin{};
    EXPECT_EQ(host->dispatch(vst::effGetInputProperties, 2, 0, &pin), 0);
    EXPECT_EQ(host->dispatch(vst::effGetOutputProperties, 2, 0, &pin), 0);
}

// A signal with every kind of value a copy could disturb: signs, zeros,
// denormals and extremes.
std::vector<float> awkwardSignal(size_t n, float phase) {
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = std::sin(phase + 0.01f * static_cast<float>(i)) * 0.9f;
    // Buffers of four frames or fewer keep the plain sine, so the one-frame block tests only an
    // ordinary value; the 37, 300 and 512 frame blocks carry all four special samples.
    if (n > 4) {
        s[0] = -0.0f;
        s[1] = std::numeric_limits<float>::denorm_min();
        s[2] = 1.0f;
        s[3] = -std::numeric_limits<float>::max();
    }
    return s;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    // memcmp is used rather than == so that -0 against +0, or two different denormals, count as
    // differences.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// What the output stage gives for a dry signal at the default settings: the
// sample itself, except that it adds zeros (so -0 comes out as +0) and runs
// with flush-to-zero (so a denormal comes out as +0).
std::vector<float> dryThroughOutputStage(std::vector<float> s) {
    for (float& v : s) {
        // == 0.0f holds for both zeros, so -0 becomes +0 here; 1.0 and -max pass unchanged.
        if (v == 0.0f || std::fpclassify(v) == FP_SUBNORMAL) v = 0.0f;
    }
    return s;
}

TEST_F(EffectHostTest, PassesAudioThroughExactlyInPlace) {
    // One resumed host processes blocks of 512, 1, 37 and 300 frames in turn, none larger than the
    // declared block size, and each block is checked against the expected dry copy.
    host->setSampleRate(48000.0f);
    host->setBlockSize(512);
    host->resume();
    for (int32_t frames : {512, 1, 37, 300}) {
        const std::vector<float> left = awkwardSignal(static_cast<size_t>(frames), 0.3f);
        const std::vector<float> right = awkwardSignal(static_cast<size_t>(frames), 1.7f);
        std::vector<float> l = left, r = right;
        host->processInPlace(l, r);
        EXPECT_TRUE(sameBits(l, dryThroughOutputStage(left))) << frames;
        EXPECT_TRUE(sameBits(r, dryThroughOutputStage(right))) << frames;
    }
}

TEST_F(EffectHostTest, PassesAudioThroughExactlyToSeparateOutputs) {
    host->resume();
    const std::vector<float> left = awkwardSignal(1000, 0.1f);
    const std::vector<float> right = awkwardSignal(1000, 2.2f);
    // The outputs start at 123 and -7, so any sample the effect fails to write is caught; 1000
    // frames in blocks of 128 end with a partial block of 104.
    std::vector<float> outLeft(1000, 123.0f), outRight(1000, -7.0f);
    host->processInBlocks(left, right, outLeft, outRight, 128);
    EXPECT_TRUE(sameBits(outLeft, dryThroughOutputStage(left)));
    EXPECT_TRUE(sameBits(outRight, dryThroughOutputStage(right)));
}

TEST_F(EffectHostTest, SilenceStaysExactSilence) {
    // Nothing is resumed before processing, and the output must be +0 in every bit, not -0.
    std::vector<float> l(256, 0.0f), r(256, 0.0f), outLeft, outRight;
    host->processSeparate(l, r, outLeft, outRight);
    for (float v : outLeft) ASSERT_EQ(bitsOf(v), 0u);
    for (float v : outRight) ASSERT_EQ(bitsOf(v), 0u);
}

// The effect's own process, with the channel layouts a host may hand over.
TEST_F(EffectObjectTest, ProcessCopiesOnlyWhereThereIsAnInputAndAnOutput) {
    // Three outputs against two inputs: output 0 has input 0, output 1 is null and output 2 has no
    // input, so only outL receives a copy and the others keep their zeros.
    float inL[4] = {1, 2, 3, 4}, inR[4] = {5, 6, 7, 8};
    float outL[4] = {}, outR[4] = {}, extra[4] = {};
    float* ins[2] = {inL, inR};
    float* outs[3] = {outL, nullptr, extra};
    zol::ProcessContext c;
    c.inputs = ins;
    c.outputs = outs;
    c.numInputs = 2;
    c.numOutputs = 3;
    c.numFrames = 4;
    fx->process(c);
    EXPECT_EQ(std::vector<float>(outL, outL + 4), std::vector<float>(inL, inL + 4));
    EXPECT_EQ(std::vector<float>(extra, extra + 4), std::vector<float>(4, 0.0f));  // no input 2
    EXPECT_EQ(std::vector<float>(outR, outR + 4), std::vector<float>(4, 0.0f));    // output 1 was null

    // With input 0 null and output 1 restored, only the second channel pair has both ends, and
    // outR must receive inR.
    float* noInputs[2] = {nullptr, inR};
    c.inputs = noInputs;
    outs[1] = outR;
    fx->process(c);
    EXPECT_EQ(std::vector<float>(outR, outR + 4), std::vector<float>(inR, inR + 4));
    // First the input array is null, then the output array as well; process must simply return.
    c.inputs = nullptr;
    fx->process(c);  // nothing to copy, nothing to crash on
    c.outputs = nullptr;
    fx->process(c);
}

}  // namespace identity_test
}  // namespace zqtest
