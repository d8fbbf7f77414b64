// The dispatcher's answers: plain values, texts within their limits, index
// checks, capability answers, pin and parameter properties, and silence for
// every opcode it does not answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "tests/framework/framework_fixture.h"

namespace zqtest {
namespace dispatcher_test {

// Returns at most the first limit characters of text, so each expected string matches what a field
// of that size can hold. For example, cut("abcdef", 3) gives "abc", and a text shorter than limit
// comes back whole.
std::string cut(const char* text, size_t limit) { return std::string(text).substr(0, limit); }

// The opcodes the dispatcher answers. Every other opcode from 0 to 79 goes into the silence test
// below, so an opcode newly answered by the dispatcher must be added here or that test will expect
// it to return zero.
const std::set<int32_t> kAnswered = {1,  2,  3,  5,  6,  7,  8,  10, 11, 12, 23, 24, 25, 26, 27,
                                     29, 33, 34, 35, 45, 47, 48, 49, 51, 52, 56, 58, 77, 78, 79};

TEST_F(TestPluginTest, UnansweredOpcodesReturnZeroAndTouchNothing) {
    // Values outside 0..79, including both int32 extremes, are tried along with the unanswered
    // opcodes inside that range.
    std::vector<int32_t> opcodes = {-1, std::numeric_limits<int32_t>::min(), 80, 81, 100, 1000,
                                    std::numeric_limits<int32_t>::max()};
    // Adds each opcode below 80 that kAnswered does not list.
    for (int32_t op = 0; op < 80; ++op)
        if (!kAnswered.count(op)) opcodes.push_back(op);

    // Reset so that any parameterChanged call made by an unanswered opcode shows up as a nonzero
    // count at the end.
    fx().parameterChangedCount = 0;
    // The chunk before any call; it is compared at the end to show that no opcode changed the
    // stored state.
    const std::vector<uint8_t> before = host->getChunk();
    for (int32_t op : opcodes) {
        // Each opcode is tried with index 0, 1 and -1, so an index check cannot hide an answer.
        for (int32_t index : {0, 1, -1}) {
            unsigned char buffer[512];
            // Filled with a sentinel byte, so any byte the dispatcher writes differs from it and
            // fails the check below.
            std::memset(buffer, 0xA5, sizeof buffer);
            EXPECT_EQ(host->dispatch(op, index, 1, buffer, 1.0f), 0) << "opcode " << op;
            EXPECT_TRUE(std::all_of(buffer, buffer + sizeof buffer, [](unsigned char b) { return b == 0xA5; }))
                << "opcode " << op << " wrote into the host's buffer";
            // A second call with value 0, a null pointer and opt 0 must also give zero.
            EXPECT_EQ(host->dispatch(op, index, 0, nullptr, 0.0f), 0) << "opcode " << op;
        }
    }
    // With the three checks below, this shows that no opcode changed a parameter, the current
    // program, the dirty flag or the saved chunk.
    EXPECT_EQ(fx().parameterChangedCount, 0);
    EXPECT_EQ(fx().currentProgram.load(), 0);
    EXPECT_EQ(fx().stateDirty.load(), 0);
    EXPECT_EQ(host->getChunk(), before);
}

// One case: the opcode, the value argument passed with index 0, and the expected return.
struct ValueCase {
    int32_t opcode;
    intptr_t value;
    intptr_t answer;
};

TEST_F(TestPluginTest, PlainValueOpcodesAnswerTheirValues) {
    // The rows run in order on one host. The last effGetProgram row expects 1 only because the
    // effSetProgram row before it selected program 1. effSetProcessPrecision answers 1 only for
    // value 0.
    const ValueCase cases[] = {
        {vst::effGetProgram, 0, 0},
        {vst::effGetPlugCategory, 0, vst::kPlugCategEffect},
        {vst::effGetVendorVersion, 0, TestEffect::kVersion},
        {vst::effGetTailSize, 0, TestEffect::kTailSize},
        {vst::effGetVstVersion, 0, 2400},
        {vst::effSetProcessPrecision, 0, 1},
        {vst::effSetProcessPrecision, 1, 0},
        {vst::effSetProcessPrecision, 2, 0},
        {vst::effGetNumMidiInputChannels, 0, 0},
        {vst::effGetNumMidiOutputChannels, 0, 0},
        {vst::effSetBlockSize, 256, 0},
        {vst::effMainsChanged, 1, 0},
        {vst::effMainsChanged, 0, 0},
        {vst::effSetProgram, 1, 0},
        {vst::effGetProgram, 0, 1},
    };
    // Index is always 0; the row's value is passed as the third argument.
    for (const auto& c : cases)
        EXPECT_EQ(host->dispatch(c.opcode, 0, c.value), c.answer) << "opcode " << c.opcode << " value " << c.value;
}

// Only one flag is on at a time, each cleared before the next is set. isSynth alone gives 16 input
// channels and the synth category.
TEST_F(TestPluginTest, MidiAnswersFollowTheObjectsDeclarations) {
    fx().receivesMidi = true;
    EXPECT_EQ(host->dispatch(vst::effGetNumMidiInputChannels), 16);
    EXPECT_EQ(host->dispatch(vst::effGetNumMidiOutputChannels), 0);
    fx().receivesMidi = false;
    fx().sendsMidi = true;
    EXPECT_EQ(host->dispatch(vst::effGetNumMidiInputChannels), 0);
    EXPECT_EQ(host->dispatch(vst::effGetNumMidiOutputChannels), 16);
    fx().sendsMidi = false;
    fx().isSynth = true;
    EXPECT_EQ(host->dispatch(vst::effGetNumMidiInputChannels), 16);
    EXPECT_EQ(host->dispatch(vst::effGetPlugCategory), vst::kPlugCategSynth);
    fx().isSynth = false;
}

// One case: a text opcode, the field length handed to the host's text helper, and the text
// expected after cutting.
struct TextCase {
    int32_t opcode;
    size_t limit;
    std::string expected;
};

// Name fields take 31 characters and vendor and product fields take 63; each expected text is cut
// to its field.
TEST_F(TestPluginTest, IdentityTextsAreCutToTheirFields) {
    const TextCase cases[] = {
        {vst::effGetEffectName, 31, cut(TestEffect::kProductName, 31)},
        {vst::effGetVendorString, 63, cut(TestEffect::kVendorName, 63)},
        {vst::effGetProductString, 63, cut(TestEffect::kProductName, 63)},
    };
    for (const auto& c : cases) {
        intptr_t result = 0;
        EXPECT_EQ(host->text(c.opcode, 0, c.limit, &result), c.expected) << "opcode " << c.opcode;
        // Each identity opcode answers 1.
        EXPECT_EQ(result, 1);
        // A null pointer still gets 1, so the answer does not depend on having a buffer to write
        // into.
        EXPECT_EQ(host->dispatch(c.opcode, 0, 0, nullptr), 1) << "opcode " << c.opcode << " with a null pointer";
    }
}

// Name, label and default display for each parameter. kLong's display is "0.5" followed by 28
// zeros, 31 characters in all, so the field limit shows up in the display as well.
TEST_F(TestPluginTest, ParameterNamesLabelsAndDefaultDisplays) {
    struct Row {
        int32_t index;
        std::string name, label, display;
    };
    const Row rows[] = {
        {TestEffect::kGain, "Gain", "dB", "0.0"},
        {TestEffect::kDepth, "Depth", "%", "50.0"},
        {TestEffect::kSteps, "Steps", "steps", "4"},
        {TestEffect::kEnable, "Enable", "", "On"},
        {TestEffect::kMode, "Mode", "", "Hard"},
        {TestEffect::kMeter, "Meter", "", "0.00"},
        {TestEffect::kNothing, "Nothing", "", ""},
        {TestEffect::kLong, cut(TestEffect::kLongParamName, 31), cut(TestEffect::kLongParamLabel, 31),
         "0.5" + std::string(28, '0')},
        {TestEffect::kSingle, "Single", "", "Only"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.index);
        // Seeded with -1, so the expected 0 can only come from the call.
        intptr_t result = -1;
        EXPECT_EQ(host->text(vst::effGetParamName, r.index, 31, &result), r.name);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(host->text(vst::effGetParamLabel, r.index, 31, &result), r.label);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(host->text(vst::effGetParamDisplay, r.index, 31, &result), r.display);
        EXPECT_EQ(result, 0);
    }
    // kCutoff is checked outside the rows, through the host's per-parameter helpers.
    EXPECT_EQ(host->paramName(TestEffect::kCutoff), "Cutoff");
    EXPECT_EQ(host->paramLabel(TestEffect::kCutoff), "Hz");
}

// Display texts after setting normalised values. Cutoff shows "20" at 0 and the effect's own text
// at 1. Enable at 0.49 reads "Off", so any value below one half is off. Steps at 1 shows the top
// step, 16.
TEST_F(TestPluginTest, DisplayFollowsTheValueAndTheEffectsOwnText) {
    host->setParameter(TestEffect::kCutoff, 0.0f);
    EXPECT_EQ(host->paramDisplay(TestEffect::kCutoff), "20");
    host->setParameter(TestEffect::kCutoff, 1.0f);
    EXPECT_EQ(host->paramDisplay(TestEffect::kCutoff), "20.00 kHz");  // the effect's own text
    host->setParameter(TestEffect::kGain, 0.0f);
    EXPECT_EQ(host->paramDisplay(TestEffect::kGain), "-24.0");
    host->setParameter(TestEffect::kMode, 1.0f);
    EXPECT_EQ(host->paramDisplay(TestEffect::kMode), "Fold");
    host->setParameter(TestEffect::kEnable, 0.49f);
    EXPECT_EQ(host->paramDisplay(TestEffect::kEnable), "Off");
    host->setParameter(TestEffect::kSteps, 1.0f);
    EXPECT_EQ(host->paramDisplay(TestEffect::kSteps), "16");
}

// Every parameter text opcode is given indices just outside 0..kNumParams-1 and the int32
// extremes; each must leave the buffer as it was and answer 0.
TEST_F(TestPluginTest, ParameterTextOpcodesCheckTheIndex) {
    for (int32_t op : {vst::effGetParamName, vst::effGetParamLabel, vst::effGetParamDisplay}) {
        for (int32_t index : std::initializer_list<int32_t>{-1, TestEffect::kNumParams, TestEffect::kNumParams + 1,
                                                           std::numeric_limits<int32_t>::min(),
                                                           std::numeric_limits<int32_t>::max()}) {
            intptr_t result = -1;
            EXPECT_TRUE(host->textUntouched(op, index, &result)) << "opcode " << op << " index " << index;
            EXPECT_EQ(result, 0);
        }
        // Index 0 is valid, so the null pointer alone must make the answer 0.
        EXPECT_EQ(host->dispatch(op, 0, 0, nullptr), 0) << "opcode " << op << " with a null pointer";
    }
}

// Every parameter except kMeter answers 1. Indices -1 and kNumParams are out of range and answer
// 0.
TEST_F(TestPluginTest, CanBeAutomatedFollowsTheRecords) {
    for (int32_t i = 0; i < TestEffect::kNumParams; ++i)
        EXPECT_EQ(host->dispatch(vst::effCanBeAutomated, i), i == TestEffect::kMeter ? 0 : 1) << i;
    EXPECT_EQ(host->dispatch(vst::effCanBeAutomated, -1), 0);
    EXPECT_EQ(host->dispatch(vst::effCanBeAutomated, TestEffect::kNumParams), 0);
}

// Both program-name opcodes cut names to 23 characters. effGetProgramName answers 0, while
// effGetProgramNameIndexed answers 1 for the valid indices 0 and 1.
TEST_F(TestPluginTest, ProgramNamesAreCutToTwentyThreeCharacters) {
    intptr_t result = -1;
    EXPECT_EQ(host->text(vst::effGetProgramName, 0, 23, &result), cut(TestEffect::kFirstProgramName, 23));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(host->text(vst::effGetProgramNameIndexed, 0, 23, &result), cut(TestEffect::kFirstProgramName, 23));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(host->text(vst::effGetProgramNameIndexed, 1, 23, &result), TestEffect::kSecondProgramName);
    EXPECT_EQ(result, 1);
    // Index 2 is past the two programs, and -1 and 1000 are also out of range. Each leaves the
    // text untouched and answers 0, with a buffer or with a null pointer.
    for (int32_t index : {2, -1, 1000}) {
        EXPECT_TRUE(host->textUntouched(vst::effGetProgramNameIndexed, index, &result)) << index;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(host->dispatch(vst::effGetProgramNameIndexed, index, 0, nullptr), 0) << index;
    }
    // A valid index with a null pointer still answers 1, unlike the out-of-range indices above.
    EXPECT_EQ(host->dispatch(vst::effGetProgramNameIndexed, 1, 0, nullptr), 1);
    EXPECT_EQ(host->dispatch(vst::effGetProgramName, 0, 0, nullptr), 0);

    // A current program outside the list shows the empty text.
    fx().currentProgram = 7;
    EXPECT_EQ(host->programName(), "");
    fx().currentProgram = -3;
    EXPECT_EQ(host->programName(), "");
    // Set back to a valid program before the test ends.
    fx().currentProgram = 0;
}

// Only exact strings match: a change of case, a trailing space, a missing last letter or a newline
// all give 0. The MIDI strings answer -1 while both MIDI flags are off and 1 once both are on.
// "receiveVstTimeInfo" answers 1 with the flags off.
TEST_F(TestPluginTest, CapabilitiesAreAnsweredByExactText) {
    struct Row {
        const char* text;
        intptr_t answer;
    };
    const Row rows[] = {
        {"receiveVstTimeInfo", 1}, {"receiveVstEvents", -1}, {"receiveVstMidiEvent", -1},
        {"sendVstEvents", -1},     {"sendVstMidiEvent", -1}, {"bypass", -1},
        {"offline", -1},           {"MPE", 0},               {"", 0},
        {"ReceiveVstTimeInfo", 0}, {"receiveVstTimeInfo ", 0}, {"receiveVstTimeInf", 0},
        {"Bypass", 0},             {"sendVstEvents\n", 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(host->dispatch(vst::effCanDo, 0, 0, const_cast<char*>(r.text)), r.answer) << '"' << r.text << '"';
    // A null text answers 0.
    EXPECT_EQ(host->dispatch(vst::effCanDo, 0, 0, nullptr), 0);

    fx().receivesMidi = true;
    fx().sendsMidi = true;
    for (const char* text : {"receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents", "sendVstMidiEvent"})
        EXPECT_EQ(host->dispatch(vst::effCanDo, 0, 0, const_cast<char*>(text)), 1) << text;
    fx().receivesMidi = false;
    fx().sendsMidi = false;
}

// True when every byte in [begin, end) equals value. An empty range is true, so a label that fills
// its whole field passes.
bool allBytes(const char* begin, const char* end, unsigned char value) {
    return std::all_of(begin, end, [value](char c) { return static_cast<unsigned char>(c) == value; });
}

// For inputs and outputs alike, index 0 gets flags 3 and index 1 gets flags 1; the labels number
// the pins from 1.
TEST_F(TestPluginTest, PinPropertiesNameEachPinAndPairTheStereoOnes) {
    struct Row {
        int32_t opcode, index;
        const char* label;
        const char* shortLabel;
        int32_t flags;
    };
    const Row rows[] = {
        {vst::effGetInputProperties, 0, "In 1", "In1", 3},
        {vst::effGetInputProperties, 1, "In 2", "In2", 1},
        {vst::effGetOutputProperties, 0, "Out 1", "Out1", 3},
        {vst::effGetOutputProperties, 1, "Out 2", "Out2", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.label));
        vst::VstPinProperties pin;
        // The sentinel fill lets the checks below show that the whole record was zeroed, not just
        // terminated after the label.
        std::memset(&pin, 0xA5, sizeof pin);
        EXPECT_EQ(host->dispatch(r.opcode, r.index, 0, &pin), 1);
        EXPECT_STREQ(pin.label, r.label);
        EXPECT_STREQ(pin.shortLabel, r.shortLabel);
        EXPECT_EQ(pin.flags, r.flags);
        EXPECT_EQ(pin.arrangementType, 0);
        // The whole record was zeroed first.
        EXPECT_TRUE(allBytes(pin.label + std::strlen(r.label), pin.label + sizeof pin.label, 0));
        EXPECT_TRUE(allBytes(pin.shortLabel + std::strlen(r.shortLabel), pin.shortLabel + sizeof pin.shortLabel, 0));
        EXPECT_TRUE(allBytes(pin.future, pin.future + sizeof pin.future, 0));
    }
    for (int32_t op : {vst::effGetInputProperties, vst::effGetOutputProperties}) {
        // Indices outside the two pins answer 0 and leave every byte of the sentinel fill in
        // place.
        for (int32_t index : {-1, 2, 100}) {
            vst::VstPinProperties pin;
            std::memset(&pin, 0xA5, sizeof pin);
            EXPECT_EQ(host->dispatch(op, index, 0, &pin), 0) << op << " " << index;
            EXPECT_TRUE(allBytes(reinterpret_cast<char*>(&pin), reinterpret_cast<char*>(&pin) + sizeof pin, 0xA5));
        }
        // Index 0 is valid, so only the null pointer makes this answer 0.
        EXPECT_EQ(host->dispatch(op, 0, 0, nullptr), 0);
    }
}

TEST_F(TestPluginTest, PinLabelsStayInsideTheirFields) {
    // The count is saved here and put back at the end of the test.
    const int32_t saved = fx().numOutputs;
    fx().numOutputs = 200000;  // only read by this query here; no block runs
    vst::VstPinProperties pin;
    std::memset(&pin, 0xA5, sizeof pin);
    // With 200000 outputs, index 123457 is valid. The label numbers it 123458 (index plus one),
    // and the short label keeps only its first seven characters.
    EXPECT_EQ(host->dispatch(vst::effGetOutputProperties, 123457, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "Out 123458");
    EXPECT_STREQ(pin.shortLabel, "Out1234");
    EXPECT_EQ(pin.flags, 1);  // odd index: not the first of a stereo pair
    // Index 2 is even and output 3 exists, so it gets flags 3.
    EXPECT_EQ(host->dispatch(vst::effGetOutputProperties, 2, 0, &pin), 1);
    EXPECT_EQ(pin.flags, 3);
    // With three outputs, index 2 is the last one.
    fx().numOutputs = 3;
    EXPECT_EQ(host->dispatch(vst::effGetOutputProperties, 2, 0, &pin), 1);
    EXPECT_EQ(pin.flags, 1);  // even, but no partner
    fx().numOutputs = saved;
}

// Flags 10 goes with an integer range: Steps 2..16, Mode 0..2 and Nothing 0..0, each with step and
// large step 1. Enable gets flags 1 and no range, and continuous parameters get 0. kLong's label
// is cut to 63 characters and its short label to 7.
TEST_F(TestPluginTest, ParameterPropertiesByKind) {
    struct Row {
        int32_t index;
        int32_t flags, minInteger, maxInteger, step;
        std::string label, shortLabel;
    };
    const Row rows[] = {
        {TestEffect::kGain, 0, 0, 0, 0, "Gain", "Gain"},
        {TestEffect::kCutoff, 0, 0, 0, 0, "Cutoff", "Cutoff"},
        {TestEffect::kSteps, 10, 2, 16, 1, "Steps", "Steps"},
        {TestEffect::kEnable, 1, 0, 0, 0, "Enable", "Enable"},
        {TestEffect::kMode, 10, 0, 2, 1, "Mode", "Mode"},
        {TestEffect::kNothing, 10, 0, 0, 1, "Nothing", "Nothing"},
        {TestEffect::kLong, 0, 0, 0, 0, cut(TestEffect::kLongParamName, 63), cut(TestEffect::kLongParamName, 7)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.index);
        vst::VstParameterProperties p;
        std::memset(&p, 0xA5, sizeof p);
        // ASSERT ends the test if a valid index is refused, since the field checks would then only
        // report sentinel bytes.
        ASSERT_EQ(host->dispatch(vst::effGetParameterProperties, r.index, 0, &p), 1);
        EXPECT_EQ(p.flags, r.flags);
        EXPECT_EQ(p.minInteger, r.minInteger);
        EXPECT_EQ(p.maxInteger, r.maxInteger);
        EXPECT_EQ(p.stepInteger, r.step);
        EXPECT_EQ(p.largeStepInteger, r.step);
        EXPECT_EQ(std::string(p.label), r.label);
        EXPECT_EQ(std::string(p.shortLabel), r.shortLabel);
        EXPECT_EQ(p.stepFloat, 0.0f);
        EXPECT_EQ(p.smallStepFloat, 0.0f);
        EXPECT_EQ(p.largeStepFloat, 0.0f);
        EXPECT_EQ(p.displayIndex, 0);
        EXPECT_EQ(p.category, 0);
        EXPECT_EQ(p.numParametersInCategory, 0);
        EXPECT_EQ(p.reserved, 0);
        // The bytes after both labels, the whole category label and the future bytes are all zero,
        // so the record was zeroed before it was filled.
        EXPECT_TRUE(allBytes(p.label + r.label.size(), p.label + sizeof p.label, 0));
        EXPECT_TRUE(allBytes(p.shortLabel + r.shortLabel.size(), p.shortLabel + sizeof p.shortLabel, 0));
        EXPECT_TRUE(allBytes(p.categoryLabel, p.categoryLabel + sizeof p.categoryLabel, 0));
        EXPECT_TRUE(allBytes(p.future, p.future + sizeof p.future, 0));
    }
    // Out-of-range indices answer 0 and leave the whole record as filled.
    for (int32_t index : std::initializer_list<int32_t>{-1, TestEffect::kNumParams, 100000}) {
        vst::VstParameterProperties p;
        std::memset(&p, 0xA5, sizeof p);
        EXPECT_EQ(host->dispatch(vst::effGetParameterProperties, index, 0, &p), 0) << index;
        EXPECT_TRUE(allBytes(reinterpret_cast<char*>(&p), reinterpret_cast<char*>(&p) + sizeof p, 0xA5));
    }
    EXPECT_EQ(host->dispatch(vst::effGetParameterProperties, 0, 0, nullptr), 0);
}

// effGetChunk with a null pointer answers 0.
TEST_F(TestPluginTest, GetChunkNeedsAPointer) { EXPECT_EQ(host->dispatch(vst::effGetChunk, 0, 0, nullptr), 0); }

// Setting either the sample rate or the block size clears prepared. The resume in between prepares
// again, so the second clear is seen on its own.
TEST_F(TestPluginTest, SampleRateAndBlockSizeAreTakenAndClearPreparation) {
    host->resume();
    ASSERT_TRUE(fx().prepared.load());
    EXPECT_EQ(host->dispatch(vst::effSetSampleRate, 0, 0, nullptr, 48000.0f), 0);
    EXPECT_EQ(fx().sampleRate.load(), 48000.0);
    EXPECT_FALSE(fx().prepared.load());
    host->resume();
    ASSERT_TRUE(fx().prepared.load());
    EXPECT_EQ(host->dispatch(vst::effSetBlockSize, 0, 333), 0);
    EXPECT_EQ(fx().blockSize.load(), 333);
    EXPECT_FALSE(fx().prepared.load());
}

}  // namespace dispatcher_test
}  // namespace zqtest
