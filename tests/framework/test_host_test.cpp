// The test host's own checks, on a stand-in effect whose dispatcher writes
// what the test tells it to: the text guard must catch a missing terminator
// and bytes written past it, and the transport must move on per block.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/framework/framework_fixture.h"

namespace zqtest {
namespace test_host_test {

// What the stand-in dispatcher writes into a text buffer.
std::string standInText;
bool standInTerminates = true;
size_t standInScribble = 0;  // a byte written this far after the terminator (0: none)
vst::VstTimeInfo standInTime{};
bool standInHadTime = false;

intptr_t standInDispatcher(vst::AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float) {
    if (opcode == vst::effGetParamName && ptr) {
        char* out = static_cast<char*>(ptr);
        std::memcpy(out, standInText.data(), standInText.size());
        if (standInTerminates) out[standInText.size()] = 0;
        if (standInScribble) out[standInText.size() + standInScribble] = 'x';
    }
    return 0;
}

vst::HostCallback standInHost = nullptr;

void standInProcess(vst::AEffect* effect, float**, float**, int32_t) {
    const intptr_t answer = standInHost(effect, vst::audioMasterGetTime, 0, 0x3E00, nullptr, 0.0f);
    standInHadTime = answer != 0;
    if (answer) standInTime = *reinterpret_cast<const vst::VstTimeInfo*>(answer);
}

vst::AEffect standIn{};

vst::AEffect* standInMain(vst::HostCallback host) {
    standInHost = host;
    standIn = vst::AEffect{};
    standIn.magic = vst::kEffectMagic;
    standIn.dispatcher = &standInDispatcher;
    standIn.processReplacing = &standInProcess;
    return &standIn;
}

TEST(TestHostText, AcceptsATextEndingWithinTheLimit) {
    Host host(&standInMain);
    standInText = std::string(31, 'a');
    standInTerminates = true;
    standInScribble = 0;
    EXPECT_EQ(host.paramName(0), standInText);
}

TEST(TestHostText, ReportsAMissingTerminator) {
    Host host(&standInMain);
    standInText = std::string(32, 'a');
    standInTerminates = true;
    standInScribble = 0;
    EXPECT_NONFATAL_FAILURE(host.paramName(0), "no zero byte");
    standInText = "abc";
    standInTerminates = false;
    EXPECT_NONFATAL_FAILURE(host.paramName(0), "no zero byte");
}

TEST(TestHostText, ReportsBytesWrittenAfterTheTerminator) {
    Host host(&standInMain);
    standInText = "abc";
    standInTerminates = true;
    for (size_t scribble : {size_t{1}, size_t{100}, size_t{252}}) {
        standInScribble = scribble;
        EXPECT_NONFATAL_FAILURE(host.paramName(0), "after the terminator");
    }
    standInScribble = 0;
    EXPECT_FALSE(host.textUntouched(vst::effGetParamName, 0));
    EXPECT_TRUE(host.textUntouched(vst::effGetParamLabel, 0));
}

TEST(TestHostTransport, AdvancesPositionsBarsAndCycles) {
    Host host(&standInMain);
    Transport& t = host.transport();
    t.advance = true;
    t.flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid;
    t.sampleRate = 48000.0;
    t.tempo = 120.0;  // 24000 frames per quarter note
    Stereo s(16);
    host.process(s.ptrs, s.ptrs, 24000);
    ASSERT_TRUE(standInHadTime);
    EXPECT_EQ(standInTime.ppqPos, 0.0);  // the answer describes the block's start
    EXPECT_EQ(standInTime.flags, t.flags);
    EXPECT_EQ(t.ppqPos, 1.0);
    EXPECT_EQ(t.samplePos, 24000.0);
    for (int i = 0; i < 4; ++i) host.process(s.ptrs, s.ptrs, 24000);
    EXPECT_EQ(t.ppqPos, 5.0);
    EXPECT_EQ(t.barStartPos, 4.0);

    t.timeSigNumerator = 6;
    t.timeSigDenominator = 8;  // bars of three quarter notes
    host.process(s.ptrs, s.ptrs, 24000);
    EXPECT_EQ(t.ppqPos, 6.0);
    EXPECT_EQ(t.barStartPos, 6.0);

    t.flags |= vst::kVstTransportCycleActive;
    t.cycleStartPos = 4.0;
    t.cycleEndPos = 7.0;
    host.process(s.ptrs, s.ptrs, 36000);  // 7.5 wraps to 4.5
    EXPECT_EQ(t.ppqPos, 4.5);
    EXPECT_EQ(t.samplePos, 6 * 24000.0 + 36000.0);

    t.answer = false;
    host.process(s.ptrs, s.ptrs, 16);
    EXPECT_FALSE(standInHadTime);
    EXPECT_EQ(host.timeQueries(), 8);
    EXPECT_EQ(host.lastTimeMask(), 0x3E00);
}

}  // namespace test_host_test
}  // namespace zqtest
