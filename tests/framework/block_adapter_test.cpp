// The block adapter: preparation on demand, the hand-over of replaced state,
// block-size growth, the host's time answer, output clearing, the processor's
// floating-point mode, and MIDI output.
#include <gtest/gtest.h>

#include <cfenv>
#include <string>

#include "framework/platform.h"
#include "tests/framework/framework_fixture.h"

namespace zqtest {
namespace block_adapter_test {

// Fixture over the small test plug-in, whose effect records what the adapter did: counters, the
// last process context, flags on the output buffers, and a call log.
class BlockAdapterTest : public TestPluginTest {
protected:
    // One in-place stereo block of the given frame count, passed through the host as a real
    // plug-in call would be.
    void block(int32_t frames = 128) {
        Stereo s(frames);
        host->processInPlace(s.left, s.right);
    }
    // The call log, one letter per call in order; as the tests read it, P is a prepare, A an apply
    // of state, X a processed block, and S is logged at once by a chunk load.
    std::string log() { return std::string(fx().callLog, fx().callLogLength); }
    // Only the length is reset, so the counters keep counting and log() reads from here on.
    void clearLog() { fx().callLogLength = 0; }
};

// Two resumes prepare once, at the announced rate and size, and apply once each ("PAA"); suspend
// logs nothing, and the next block is already prepared, so it adds only X.
TEST_F(BlockAdapterTest, ResumePreparesOnceAndAppliesEveryTime) {
    host->setSampleRate(48000.0f);
    host->setBlockSize(256);
    host->resume();
    host->resume();
    EXPECT_EQ(fx().prepareCount, 1);
    EXPECT_EQ(fx().preparedRate, 48000.0);
    EXPECT_EQ(fx().preparedBlockSize, 256);
    EXPECT_EQ(fx().applyCount, 2);
    EXPECT_EQ(log(), "PAA");
    host->suspend();
    EXPECT_EQ(log(), "PAA");
    block();
    EXPECT_EQ(log(), "PAAX");
}

// Announced 128, then 512 frames arrive: the block size grows to the largest seen without a second
// prepare, a smaller block leaves it at 512, and numFrames follows each block.
TEST_F(BlockAdapterTest, LargerBlocksGrowTheBlockSizeWithoutPreparingAgain) {
    host->setBlockSize(128);
    host->resume();
    block(512);
    EXPECT_EQ(fx().prepareCount, 1);
    EXPECT_EQ(fx().blockSize.load(), 512);
    EXPECT_TRUE(fx().prepared.load());
    EXPECT_EQ(fx().lastContext.numFrames, 512);
    block(64);
    EXPECT_EQ(fx().blockSize.load(), 512);
    EXPECT_EQ(fx().lastContext.numFrames, 64);
    block(1024);
    EXPECT_EQ(fx().blockSize.load(), 1024);
    EXPECT_EQ(fx().prepareCount, 1);
}

// With no resume the first block prepares with the host's announced defaults (44100, 128) while
// the block size takes the 512 frames; "PX" shows no apply.
TEST_F(BlockAdapterTest, AnUnpreparedFirstBlockPreparesWithTheAnnouncedSize) {
    block(512);
    EXPECT_EQ(fx().prepareCount, 1);
    EXPECT_EQ(fx().preparedRate, 44100.0);
    EXPECT_EQ(fx().preparedBlockSize, 128);
    EXPECT_EQ(fx().blockSize.load(), 512);
    EXPECT_EQ(log(), "PX");
}

// An announced size of 0 or -5 cannot size the preparation, so the block's 300 frames are used;
// each new announcement prepares once, two in all.
TEST_F(BlockAdapterTest, ABlockSizeOfZeroOrLessPreparesWithTheFrameCount) {
    for (int32_t announced : {0, -5}) {
        host->setBlockSize(announced);
        block(300);
        EXPECT_EQ(fx().preparedBlockSize, 300) << announced;
    }
    EXPECT_EQ(fx().prepareCount, 2);
}

// A new rate marks only the next block for preparing; that block logs "PX", a prepare with no
// apply, and the one after prepares nothing.
TEST_F(BlockAdapterTest, ANewSampleRateOrBlockSizePreparesTheNextBlockOnly) {
    host->resume();
    block();
    host->setSampleRate(96000.0f);
    clearLog();
    block();
    EXPECT_EQ(log(), "PX");
    EXPECT_EQ(fx().prepareCount, 2);
    EXPECT_EQ(fx().preparedRate, 96000.0);
    EXPECT_EQ(fx().lastContext.sampleRate, 96000.0);
    block();
    EXPECT_EQ(fx().prepareCount, 2);

    host->setBlockSize(64);
    // 32 frames under a new announced 64: prepared and sized at 64, not 32, and the next block
    // does not prepare again.
    block(32);
    EXPECT_EQ(fx().prepareCount, 3);
    EXPECT_EQ(fx().preparedBlockSize, 64);
    EXPECT_EQ(fx().blockSize.load(), 64);
    block(32);
    EXPECT_EQ(fx().prepareCount, 3);
}

// A program change logs nothing on the control thread; the next block applies before it processes
// ("AX"), later blocks only process.
TEST_F(BlockAdapterTest, ReplacedStateIsAppliedInTheNextBlockOnly) {
    host->resume();
    block();
    clearLog();
    host->dispatch(vst::effSetProgram, 0, 1);
    EXPECT_EQ(log(), "");  // nothing on the control thread
    block();
    EXPECT_EQ(log(), "AX");
    block();
    EXPECT_EQ(log(), "AXX");

    const std::vector<uint8_t> chunk = host->getChunk();
    clearLog();
    // A chunk load logs S at once but its apply waits for the next block ("SAXX"), which also
    // lowers stateDirty back to 0.
    ASSERT_EQ(host->setChunk(chunk), 1);
    EXPECT_EQ(log(), "S");
    block();
    block();
    EXPECT_EQ(log(), "SAXX");
    EXPECT_EQ(fx().stateDirty.load(), 0);
}

// Resume applies, yet the flag raised by the program change is left standing, so the first block
// applies again: "PAAXX" rather than "PAXX".
TEST_F(BlockAdapterTest, ResumeLeavesARaisedFlagForTheNextBlock) {
    host->dispatch(vst::effSetProgram, 0, 1);
    host->resume();
    block();
    block();
    EXPECT_EQ(log(), "PAAXX");
}

// Frame counts of 0 or below return before anything: no process, no prepare, not even a time
// query.
TEST_F(BlockAdapterTest, NoBlockForZeroOrNegativeFrameCounts) {
    Stereo s(16);
    for (int32_t frames : {0, -1, -128}) host->process(s.ptrs, s.ptrs, frames);
    EXPECT_EQ(fx().processCount, 0);
    EXPECT_EQ(fx().prepareCount, 0);
    EXPECT_EQ(host->timeQueries(), 0);
    EXPECT_EQ(log(), "");
}

// One time query per block; the second check shows the mask 0x3E00 is exactly the five validity
// flags ORed together.
TEST_F(BlockAdapterTest, TheHostIsAskedForTheTimeOncePerBlock) {
    for (int i = 0; i < 5; ++i) block();
    EXPECT_EQ(host->timeQueries(), 5);
    EXPECT_EQ(host->lastTimeMask(), 0x3E00);
    EXPECT_EQ(host->lastTimeMask(), vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstBarsValid |
                                        vst::kVstCyclePosValid | vst::kVstTimeSigValid);
}

// With no answer the context keeps its defaults even though the transport holds 140 BPM and
// playing: 120 BPM, 4/4, every position 0, all flags false; frames, channels and the host's rate
// are still filled.
TEST_F(BlockAdapterTest, WithoutATimeAnswerTheContextHoldsTheDefaults) {
    host->transport().answer = false;
    host->transport().tempo = 140.0;
    host->transport().flags = vst::kVstTransportPlaying | vst::kVstTempoValid;
    block(100);
    EXPECT_EQ(host->timeQueries(), 1);
    const zol::ProcessContext& c = fx().lastContext;
    EXPECT_FALSE(c.hasTimeInfo);
    EXPECT_FALSE(c.playing);
    EXPECT_FALSE(c.recording);
    EXPECT_FALSE(c.cycleActive);
    EXPECT_FALSE(c.tempoValid);
    EXPECT_FALSE(c.ppqValid);
    EXPECT_EQ(c.tempo, 120.0);
    EXPECT_EQ(c.ppqPos, 0.0);
    EXPECT_EQ(c.barStartPos, 0.0);
    EXPECT_EQ(c.cycleStartPos, 0.0);
    EXPECT_EQ(c.cycleEndPos, 0.0);
    EXPECT_EQ(c.samplePos, 0.0);
    EXPECT_EQ(c.timeSigNumerator, 4);
    EXPECT_EQ(c.timeSigDenominator, 4);
    EXPECT_EQ(c.numFrames, 100);
    EXPECT_EQ(c.numInputs, 2);
    EXPECT_EQ(c.numOutputs, 2);
    EXPECT_EQ(c.sampleRate, 44100.0);
}

// Each row sets one group of flags; a field is taken only when its flag is set and defaults
// otherwise. For "cycle": cycleStartPos 2 and cycleEndPos 6, but tempo 120, ppqPos 0 and 4/4.
TEST_F(BlockAdapterTest, TheContextTakesOnlyTheFieldsWhoseFlagsAreSet) {
    struct Row {
        const char* name;
        int32_t flags;
    };
    const Row rows[] = {
        {"none", 0},
        {"playing+ppq", vst::kVstTransportPlaying | vst::kVstPpqPosValid},
        {"tempo", vst::kVstTempoValid},
        {"bars", vst::kVstBarsValid},
        {"cycle", vst::kVstCyclePosValid},
        {"time signature", vst::kVstTimeSigValid},
        {"recording", vst::kVstTransportRecording},
        {"cycle active", vst::kVstTransportCycleActive},
        {"everything", vst::kVstTransportPlaying | vst::kVstTransportRecording | vst::kVstTransportCycleActive |
                           vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstBarsValid | vst::kVstCyclePosValid |
                           vst::kVstTimeSigValid | vst::kVstTransportChanged | vst::kVstNanosValid},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Transport& t = host->transport();
        t.answer = true;
        t.flags = r.flags;
        t.samplePos = 12345.0;
        t.ppqPos = 5.5;
        t.tempo = 140.0;
        t.barStartPos = 4.0;
        t.cycleStartPos = 2.0;
        t.cycleEndPos = 6.0;
        t.timeSigNumerator = 7;
        t.timeSigDenominator = 8;
        block();
        const zol::ProcessContext& c = fx().lastContext;
        // True when the row's flags hold this bit.
        const auto has = [&](int32_t bit) { return (r.flags & bit) != 0; };
        EXPECT_TRUE(c.hasTimeInfo);
        EXPECT_EQ(c.samplePos, 12345.0);  // always taken
        EXPECT_EQ(c.playing, has(vst::kVstTransportPlaying));
        EXPECT_EQ(c.recording, has(vst::kVstTransportRecording));
        EXPECT_EQ(c.cycleActive, has(vst::kVstTransportCycleActive));
        EXPECT_EQ(c.tempoValid, has(vst::kVstTempoValid));
        EXPECT_EQ(c.ppqValid, has(vst::kVstPpqPosValid));
        EXPECT_EQ(c.tempo, has(vst::kVstTempoValid) ? 140.0 : 120.0);
        EXPECT_EQ(c.ppqPos, has(vst::kVstPpqPosValid) ? 5.5 : 0.0);
        EXPECT_EQ(c.barStartPos, has(vst::kVstBarsValid) ? 4.0 : 0.0);
        EXPECT_EQ(c.cycleStartPos, has(vst::kVstCyclePosValid) ? 2.0 : 0.0);
        EXPECT_EQ(c.cycleEndPos, has(vst::kVstCyclePosValid) ? 6.0 : 0.0);
        EXPECT_EQ(c.timeSigNumerator, has(vst::kVstTimeSigValid) ? 7 : 4);
        EXPECT_EQ(c.timeSigDenominator, has(vst::kVstTimeSigValid) ? 8 : 4);
    }
}

// Separate outputs pre-filled with 9.0 are zero when the effect sees them; in place the output is
// the input, so it is not cleared and the ramp survives.
TEST_F(BlockAdapterTest, SeparateOutputsAreClearedAndInPlaceBuffersKept) {
    host->resume();
    Stereo in(64), out(64, 9.0f);
    in.ramp(1.0f);
    host->process(in.ptrs, out.ptrs, 64);
    EXPECT_TRUE(fx().outputZeroOnEntry[0]);
    EXPECT_TRUE(fx().outputZeroOnEntry[1]);
    EXPECT_FALSE(fx().outputIsInput[0]);
    EXPECT_EQ(out.left, in.left);  // the test effect copies its input
    EXPECT_EQ(out.right, in.right);

    Stereo io(64);
    io.ramp(1.0f);
    const Stereo original = io;
    host->process(io.ptrs, io.ptrs, 64);
    EXPECT_TRUE(fx().outputIsInput[0]);
    EXPECT_TRUE(fx().outputIsInput[1]);
    EXPECT_FALSE(fx().outputZeroOnEntry[0]);
    EXPECT_EQ(io.left, original.left);
    EXPECT_EQ(io.right, original.right);
}

// Output 0 aliases input 1, so clearing it would wipe that input's ramp before the effect reads
// it; it is kept while output 1, separate, is cleared.
TEST_F(BlockAdapterTest, AnOutputThatIsAnyInputIsKept) {
    host->resume();
    Stereo in(32), other(32, 9.0f);
    in.ramp(1.0f);
    float* outputs[2] = {in.ptrs[1], other.ptrs[0]};  // output 0 is input 1
    host->process(in.ptrs, outputs, 32);
    EXPECT_TRUE(fx().outputIsInput[0]);
    EXPECT_FALSE(fx().outputZeroOnEntry[0]);  // input 1 still held its ramp
    EXPECT_TRUE(fx().outputZeroOnEntry[1]);
}

// A null output entry is skipped without dropping the block: the other output is still cleared and
// filled.
TEST_F(BlockAdapterTest, NullOutputEntriesAreSkipped) {
    host->resume();
    Stereo in(32), out(32, 9.0f);
    in.ramp(1.0f);
    float* outputs[2] = {nullptr, out.ptrs[1]};
    host->process(in.ptrs, outputs, 32);
    EXPECT_EQ(fx().processCount, 1);
    EXPECT_TRUE(fx().outputNull[0]);
    EXPECT_TRUE(fx().outputZeroOnEntry[1]);
    EXPECT_EQ(out.right, in.right);
}

// With no input array every output is cleared and the effect still runs once; with nothing to copy
// the outputs stay zero.
TEST_F(BlockAdapterTest, WithoutAnInputArrayEveryOutputIsCleared) {
    host->resume();
    Stereo out(32, 9.0f);
    host->process(nullptr, out.ptrs, 32);
    EXPECT_EQ(fx().processCount, 1);
    EXPECT_TRUE(fx().outputZeroOnEntry[0]);
    EXPECT_TRUE(fx().outputZeroOnEntry[1]);
    EXPECT_TRUE(allZero(out.left));
    EXPECT_TRUE(allZero(out.right));
}

// Puts the default floating-point environment in place for the test.
class FpModeTest : public BlockAdapterTest {
protected:
    // The runner's environment is saved and the default put in place, so flush-to-zero starts off;
    // TearDown puts the saved one back.
    void SetUp() override {
        BlockAdapterTest::SetUp();
        std::fegetenv(&saved_);
        std::fesetenv(FE_DFL_ENV);
    }
    void TearDown() override { std::fesetenv(&saved_); }

private:
    std::fenv_t saved_{};
};

// Over three blocks running, flush-to-zero is on inside each process call and off again once it
// returns.
TEST_F(FpModeTest, FlushToZeroIsOnDuringProcessAndOffAgainAfter) {
    ASSERT_FALSE(zol::platform::flushToZeroEnabled());
    host->resume();
    for (int i = 0; i < 3; ++i) {
        block();
        EXPECT_TRUE(fx().flushToZeroInProcess);
        EXPECT_FALSE(zol::platform::flushToZeroEnabled());
    }
}

// A rounding mode the host set survives the block, and flush-to-zero is off again afterwards.
TEST_F(FpModeTest, TheHostsOwnModeIsPutBack) {
    host->resume();
    std::fesetround(FE_TOWARDZERO);
    block();
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    EXPECT_FALSE(zol::platform::flushToZeroEnabled());

    // A host that runs with flush-to-zero on keeps it.
    const zol::platform::FpState before = zol::platform::enableFlushToZero();
    // With flush-to-zero already on, the block leaves it on: the adapter restores what it found
    // rather than clearing it. The test's own state is put back after.
    block();
    EXPECT_TRUE(fx().flushToZeroInProcess);
    EXPECT_TRUE(zol::platform::flushToZeroEnabled());
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    zol::platform::restoreFpState(before);
}

// Three events go out in one send call; each is a 32-byte MIDI event at deltaFrames i, note-on
// 0x90 for note 60+i at velocity 100, every other field 0. The list count reads 0 after the send.
TEST_F(BlockAdapterTest, MidiOutputIsSentWhenTheEffectDeclaresIt) {
    host->resume();
    fx().sendsMidi = true;
    fx().midiToSend = 3;
    block();
    EXPECT_EQ(host->midiSends(), 1);
    const auto sent = host->midiReceived();
    ASSERT_EQ(sent.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const vst::VstMidiEvent& e = sent[static_cast<size_t>(i)];
        EXPECT_EQ(e.type, vst::kVstMidiType);
        EXPECT_EQ(e.byteSize, 32);
        EXPECT_EQ(e.deltaFrames, i);
        EXPECT_EQ(e.flags, 0);
        EXPECT_EQ(e.noteLength, 0);
        EXPECT_EQ(e.noteOffset, 0);
        EXPECT_EQ(static_cast<uint8_t>(e.midiData[0]), 0x90);
        EXPECT_EQ(static_cast<uint8_t>(e.midiData[1]), 60 + i);
        EXPECT_EQ(static_cast<uint8_t>(e.midiData[2]), 100);
        EXPECT_EQ(e.midiData[3], 0);
        EXPECT_EQ(e.detune, 0);
        EXPECT_EQ(e.noteOffVelocity, 0);
        EXPECT_EQ(e.reserved1, 0);
        EXPECT_EQ(e.reserved2, 0);
    }
    EXPECT_EQ(fx().midiOutCount, 0);

    // With no events there is no send call, so the count stays at 1.
    fx().midiToSend = 0;
    block();
    EXPECT_EQ(host->midiSends(), 1);  // nothing to send, no call
}

// An effect that declares no MIDI output is never sent for; its count reads 3 after two blocks of
// 3, not 6.
TEST_F(BlockAdapterTest, MidiOutputStaysWithAnEffectThatDeclaresNone) {
    host->resume();
    fx().midiToSend = 3;
    block();
    block();
    EXPECT_EQ(host->midiSends(), 0);
    // The list starts empty for every block, so nothing piles up.
    EXPECT_EQ(fx().midiOutCount, 3);
}

// A list at kMaxMidiEvents goes out in a single send carrying every event.
TEST_F(BlockAdapterTest, AFullMidiOutputListIsSentWhole) {
    host->resume();
    fx().sendsMidi = true;
    fx().midiToSend = zol::kMaxMidiEvents;
    block();
    EXPECT_EQ(host->midiSends(), 1);
    EXPECT_EQ(host->midiReceived().size(), static_cast<size_t>(zol::kMaxMidiEvents));
}

// With a null callback the adapter cannot ask the time or send MIDI; the block still runs once and
// its context has no time info.
TEST(BlockAdapterWithoutCallback, NoMidiOutputAndNoTimeQuestion) {
    HostOptions options;
    options.nullCallback = true;
    Host host(ZQ_TEST_PLUGIN_PATH, options);
    ASSERT_NE(host.effect(), nullptr);
    TestEffect& fx = testEffectOf(host.effect());
    fx.sendsMidi = true;
    fx.midiToSend = 2;
    Stereo s(64);
    host.processInPlace(s.left, s.right);
    EXPECT_EQ(fx.processCount, 1);
    EXPECT_EQ(host.midiSends(), 0);
    EXPECT_EQ(host.timeQueries(), 0);
    EXPECT_FALSE(fx.lastContext.hasTimeInfo);
}

}  // namespace block_adapter_test
}  // namespace zqtest
