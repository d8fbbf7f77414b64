// The entry point and the effect record: what a host gets on creation, with
// and without a host callback, and what effClose leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/framework/framework_fixture.h"

namespace zqtest {
namespace creation_test {

// Checks what the plugin's entry point gives a host: the AEffect record's magic, function
// pointers, counts and flags, the link back from the TestEffect object, and the single version
// query sent through the host callback. The Creation tests load the plugin library through Host,
// varying the callback and its version answer. The LinkedEffectTest ones call VSTPluginMain
// directly after setting TestEffect::config, and use TestEffect::liveInstances to see whether
// objects are built and destroyed. Later tests cover a synth, an effect without programs and null
// names.
TEST_F(TestPluginTest, RecordCarriesTheEffectsIdentityAndCounts) {
    const vst::AEffect& e = *effect();
    EXPECT_EQ(e.magic, vst::kEffectMagic);
    EXPECT_EQ(e.magic, 0x56737450);  // "VstP", first character in the most significant byte
    EXPECT_NE(e.dispatcher, nullptr);
    // Only the single-precision replacing path is offered; the older process and the double path
    // are absent.
    EXPECT_EQ(e.process, nullptr);
    EXPECT_NE(e.setParameter, nullptr);
    EXPECT_NE(e.getParameter, nullptr);
    EXPECT_NE(e.processReplacing, nullptr);
    EXPECT_EQ(e.processDoubleReplacing, nullptr);
    EXPECT_EQ(e.numPrograms, 2);
    EXPECT_EQ(e.numParams, TestEffect::kNumParams);
    EXPECT_EQ(e.numInputs, 2);
    EXPECT_EQ(e.numOutputs, 2);
    EXPECT_EQ(e.flags, vst::effFlagsCanReplacing | vst::effFlagsProgramChunks);
    // These are bit values 16 and 32 together, pinning the number the host actually reads.
    EXPECT_EQ(e.flags, 48);
    EXPECT_EQ(e.reserved1, 0);
    EXPECT_EQ(e.reserved2, 0);
    EXPECT_EQ(e.initialDelay, TestEffect::kInitialDelay);
    EXPECT_EQ(e.realQualities, 0);
    EXPECT_EQ(e.offQualities, 0);
    EXPECT_EQ(e.ioRatio, 1.0f);
    EXPECT_NE(e.object, nullptr);
    EXPECT_EQ(e.user, host.get());  // the host's field, set by the host after creation
    EXPECT_EQ(e.uniqueID, TestEffect::kUniqueId);
    EXPECT_EQ(e.version, TestEffect::kVersion);
    // All reserved future bytes are zero.
    EXPECT_TRUE(std::all_of(std::begin(e.future), std::end(e.future), [](char c) { return c == 0; }));

    // The object knows its record and the host's callback.
    EXPECT_EQ(fx().hostEffect, effect());
    EXPECT_NE(fx().hostCallback, nullptr);
    // Creation asks the host for its version exactly once.
    EXPECT_EQ(host->versionQueries(), 1);
}

// Only a version answer of 0 (a host that predates version 2) refuses the
// effect; any other answer is enough. The host is asked once.
TEST(Creation, OnlyAVersionAnswerOfZeroGivesNoEffect) {
    const struct {
        intptr_t answer;
        bool created;
    } cases[] = {{0, false}, {1, true}, {2300, true}, {-1, true}};
    for (const auto& c : cases) {
        HostOptions options;
        options.versionAnswer = c.answer;
        Host host(ZQ_TEST_PLUGIN_PATH, options);
        ASSERT_TRUE(host.libraryLoaded());
        EXPECT_EQ(host.effect() != nullptr, c.created) << c.answer;
        EXPECT_EQ(host.versionQueries(), 1) << c.answer;
    }
}

TEST(Creation, ANullCallbackGivesAWorkingEffectThatNeverCallsTheHost) {
    HostOptions options;
    options.nullCallback = true;
    Host host(ZQ_TEST_PLUGIN_PATH, options);
    ASSERT_NE(host.effect(), nullptr);
    // With no callback there is no one to ask, so no version query is made, and the effect is
    // still created.
    EXPECT_EQ(host.versionQueries(), 0);
    TestEffect& fx = testEffectOf(host.effect());
    EXPECT_EQ(fx.hostCallback, nullptr);

    // The output starts at 3.0, so output equal to the input shows the block was copied through.
    Stereo in(64), out(64, 3.0f);
    in.ramp(1.0f);
    host.resume();
    host.process(in.ptrs, out.ptrs, 64);
    EXPECT_EQ(fx.processCount, 1);
    // No time info can be obtained without a callback.
    EXPECT_FALSE(fx.lastContext.hasTimeInfo);
    EXPECT_EQ(host.timeQueries(), 0);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(host.paramName(TestEffect::kGain), "Gain");
    host.setParameter(TestEffect::kGain, 0.25f);
    EXPECT_EQ(host.getParameter(TestEffect::kGain), 0.25f);
}

TEST(Creation, InstancesAreIndependent) {
    Host a(ZQ_TEST_PLUGIN_PATH), b(ZQ_TEST_PLUGIN_PATH);
    ASSERT_NE(a.effect(), nullptr);
    ASSERT_NE(b.effect(), nullptr);
    // Each instance has its own record and object, so a change in a stays out of b, which keeps
    // its default 0.25.
    EXPECT_NE(a.effect(), b.effect());
    EXPECT_NE(a.effect()->object, b.effect()->object);
    a.setParameter(TestEffect::kDepth, 0.9f);
    EXPECT_EQ(a.getParameter(TestEffect::kDepth), 0.9f);
    EXPECT_EQ(b.getParameter(TestEffect::kDepth), 0.25f);
}

TEST(Creation, CreatingAgainAfterCloseWorks) {
    for (int round = 0; round < 3; ++round) {
        Host host(ZQ_TEST_PLUGIN_PATH);
        ASSERT_NE(host.effect(), nullptr);
        host.resume();
        Stereo s(32);
        host.processInPlace(s.left, s.right);
        host.close();
        // close clears the Host's record pointer. The loop checks that a fresh effect can be built
        // again each round.
        EXPECT_EQ(host.effect(), nullptr);
    }
}

// The linked entry point, with creation variants of the test effect.

TEST_F(LinkedEffectTest, AVersionAnswerOfZeroMakesNoObject) {
    HostOptions options;
    options.versionAnswer = 0;
    // VSTPluginMain is called directly. The zero liveInstances count shows no object is built, so
    // the version answer is checked before construction.
    Host host(&VSTPluginMain, options);
    EXPECT_EQ(host.effect(), nullptr);
    EXPECT_EQ(host.versionQueries(), 1);
    EXPECT_EQ(TestEffect::liveInstances, 0);
}

TEST_F(LinkedEffectTest, EffCloseDestroysTheObject) {
    Host host(&VSTPluginMain);
    ASSERT_NE(host.effect(), nullptr);
    EXPECT_EQ(TestEffect::liveInstances, 1);
    host.close();
    EXPECT_EQ(TestEffect::liveInstances, 0);
}

TEST_F(LinkedEffectTest, AThrowingConstructorGivesNullAndNoException) {
    TestEffect::config.throwOnCreate = true;
    vst::AEffect* effect = nullptr;
    // Called without a callback, the entry point lets no exception escape from the throwing
    // constructor and returns null.
    EXPECT_NO_THROW(effect = VSTPluginMain(nullptr));
    EXPECT_EQ(effect, nullptr);
    Host host(&VSTPluginMain);
    EXPECT_EQ(host.effect(), nullptr);
    // The version question is still asked once, before the constructor throws.
    EXPECT_EQ(host.versionQueries(), 1);
    EXPECT_EQ(TestEffect::liveInstances, 0);
}

TEST_F(LinkedEffectTest, ASynthDeclaresItselfAsOne) {
    TestEffect::config.synth = true;
    Host host(&VSTPluginMain);
    ASSERT_NE(host.effect(), nullptr);
    // A synth adds effFlagsIsSynth to the two usual flags.
    EXPECT_EQ(host.effect()->flags, vst::effFlagsCanReplacing | vst::effFlagsProgramChunks | vst::effFlagsIsSynth);
    EXPECT_EQ(host.dispatch(vst::effGetPlugCategory), vst::kPlugCategSynth);
    EXPECT_EQ(host.dispatch(vst::effGetNumMidiInputChannels), 16);
    // canDo answers 1 for a supported feature and -1 for an unsupported one.
    EXPECT_EQ(host.dispatch(vst::effCanDo, 0, 0, const_cast<char*>("receiveVstEvents")), 1);
    EXPECT_EQ(host.dispatch(vst::effCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent")), 1);
    EXPECT_EQ(host.dispatch(vst::effCanDo, 0, 0, const_cast<char*>("sendVstEvents")), -1);
}

TEST_F(LinkedEffectTest, AnEffectWithoutProgramsShowsOneDefault) {
    TestEffect::config.withoutPrograms = true;
    Host host(&VSTPluginMain);
    ASSERT_NE(host.effect(), nullptr);
    EXPECT_EQ(host.effect()->numPrograms, 1);
    EXPECT_EQ(host.programName(), "Default");
    intptr_t result = -1;
    // Index 0 gives Default with result 1, while indices 1 and -1 leave the buffer untouched and
    // give 0.
    EXPECT_EQ(host.text(vst::effGetProgramNameIndexed, 0, 23, &result), "Default");
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(host.textUntouched(vst::effGetProgramNameIndexed, 1, &result));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(host.textUntouched(vst::effGetProgramNameIndexed, -1, &result));
    EXPECT_EQ(result, 0);
    // With a null buffer the result still tells which index exists.
    EXPECT_EQ(host.dispatch(vst::effGetProgramNameIndexed, 0, 0, nullptr), 1);
    EXPECT_EQ(host.dispatch(vst::effGetProgramNameIndexed, 1, 0, nullptr), 0);

    TestEffect& fx = testEffectOf(host.effect());
    fx.parameterChangedCount = 0;
    // Selecting program 0 returns 0, changes no parameter and raises no dirty flag.
    EXPECT_EQ(host.dispatch(vst::effSetProgram, 0, 0), 0);
    EXPECT_EQ(host.dispatch(vst::effGetProgram), 0);
    EXPECT_EQ(fx.parameterChangedCount, 0);
    EXPECT_EQ(fx.stateDirty.load(), 0);
}

TEST_F(LinkedEffectTest, NullNamesAreAnsweredWithEmptyTexts) {
    TestEffect::config.nullNames = true;
    Host host(&VSTPluginMain);
    ASSERT_NE(host.effect(), nullptr);
    intptr_t result = 0;
    // Empty names still count as answered, with result 1.
    EXPECT_EQ(host.text(vst::effGetEffectName, 0, 31, &result), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(host.text(vst::effGetVendorString, 0, 63, &result), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(host.text(vst::effGetProductString, 0, 63, &result), "");
    EXPECT_EQ(result, 1);
}

}  // namespace creation_test
}  // namespace zqtest
