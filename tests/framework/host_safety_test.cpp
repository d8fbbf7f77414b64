// Whatever the host passes and whatever the effect throws, nothing escapes
// into the host's C code and nothing is read through a bad pointer: null
// records, null channel arrays, NaN values, unusable sample rates and
// exceptions from every virtual operation.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "framework/platform.h"
#include "tests/framework/framework_fixture.h"

namespace zqtest {
namespace host_safety_test {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A null record is passed to every entry point. Every opcode from -1 to 81 answers 0, with or
// without a buffer, and getParameter gives 0. The zero process and parameterChanged counts show
// that setParameter and processReplacing never reached the effect.
TEST_F(TestPluginTest, ANullRecordIsAnsweredWithZeroEverywhere) {
    vst::AEffect& e = *effect();
    for (int32_t op = -1; op <= 81; ++op) {
        char buffer[256] = {};
        EXPECT_EQ(e.dispatcher(nullptr, op, 0, 1, buffer, 1.0f), 0) << op;
        EXPECT_EQ(e.dispatcher(nullptr, op, 0, 0, nullptr, 0.0f), 0) << op;
    }
    e.setParameter(nullptr, 0, 0.5f);
    EXPECT_EQ(e.getParameter(nullptr, 0), 0.0f);
    Stereo s(32);
    e.processReplacing(nullptr, s.ptrs, s.ptrs, 32);
    EXPECT_EQ(fx().processCount, 0);
    EXPECT_EQ(fx().parameterChangedCount, 0);
}

TEST_F(TestPluginTest, ARecordWithoutObjectIsAnsweredWithZeroAndNotFreed) {
    // A copy of the record with no object: effClose must not free it (it
    // lives on this stack) and no opcode may answer.
    vst::AEffect orphan = *effect();
    orphan.object = nullptr;
    // Every opcode from 0 to 80, effClose among them, answers 0 through the orphan.
    for (int32_t op = 0; op <= 80; ++op) {
        char buffer[256] = {};
        EXPECT_EQ(orphan.dispatcher(&orphan, op, 0, 1, buffer, 1.0f), 0) << op;
    }
    orphan.setParameter(&orphan, 0, 0.5f);
    EXPECT_EQ(orphan.getParameter(&orphan, 0), 0.0f);
    Stereo s(32);
    orphan.processReplacing(&orphan, s.ptrs, s.ptrs, 32);
    EXPECT_EQ(fx().processCount, 0);
    // The real effect's depth is still 0.25, so the setParameter through the orphan went nowhere.
    EXPECT_EQ(host->getParameter(TestEffect::kDepth), 0.25f);
}

TEST_F(TestPluginTest, NullChannelArraysAndEntriesAreHandled) {
    host->resume();
    Stereo in(32), out(32, 9.0f);
    in.ramp(1.0f);
    // A null output array, or null arrays on both sides, must not crash.
    EXPECT_NO_FATAL_FAILURE(host->process(in.ptrs, nullptr, 32));
    EXPECT_NO_FATAL_FAILURE(host->process(nullptr, nullptr, 32));

    // The left input entry is null: the left output is cleared instead of copied, while the right
    // input is copied through.
    float* inputs[2] = {nullptr, in.ptrs[1]};
    host->process(inputs, out.ptrs, 32);
    EXPECT_TRUE(allZero(out.left));  // cleared, and no input to copy
    EXPECT_EQ(out.right, in.right);

    // Null output entries, with and without inputs, must be got through without harm.
    float* none[2] = {nullptr, nullptr};
    host->process(none, none, 32);
    host->process(in.ptrs, none, 32);
    // The effect keeps working afterwards.
    host->process(in.ptrs, out.ptrs, 32);
    EXPECT_EQ(out.left, in.left);
}

// NaN of either sign leaves each parameter at 0.25 and raises no parameterChanged. Infinities are
// clamped to 1 and 0.
TEST_F(TestPluginTest, NaNFromTheHostIsIgnored) {
    for (int32_t i = 0; i < TestEffect::kNumParams; ++i) {
        host->setParameter(i, 0.25f);
        fx().parameterChangedCount = 0;
        host->setParameter(i, kNaN);
        host->setParameter(i, -kNaN);
        EXPECT_EQ(host->getParameter(i), 0.25f) << i;
        EXPECT_EQ(fx().parameterChangedCount, 0) << i;
    }
    host->setParameter(TestEffect::kGain, kInf);
    EXPECT_EQ(host->getParameter(TestEffect::kGain), 1.0f);
    host->setParameter(TestEffect::kGain, -kInf);
    EXPECT_EQ(host->getParameter(TestEffect::kGain), 0.0f);
}

// NaN, infinite, zero, negative and too-large rates are refused: the rate stays 48000 and prepared
// stays true. The block that follows does not prepare again, so prepareCount stays 1.
TEST_F(TestPluginTest, UnusableSampleRatesAreIgnored) {
    host->setSampleRate(48000.0f);
    host->resume();
    ASSERT_TRUE(fx().prepared.load());
    for (float rate : {kNaN, kInf, -kInf, 0.0f, -0.0f, -44100.0f, 768001.0f, 1e9f}) {
        EXPECT_EQ(host->dispatch(vst::effSetSampleRate, 0, 0, nullptr, rate), 0) << rate;
        EXPECT_EQ(fx().sampleRate.load(), 48000.0) << rate;
        EXPECT_TRUE(fx().prepared.load()) << rate;
    }
    Stereo s(16);
    host->processInPlace(s.left, s.right);
    EXPECT_EQ(fx().prepareCount, 1);

    // Rates from 768000 down to 0.5 are taken. Each one clears prepared, and the next block
    // prepares at that rate.
    for (float rate : {768000.0f, 8000.0f, 1.0f, 0.5f}) {
        host->setSampleRate(rate);
        EXPECT_EQ(fx().sampleRate.load(), static_cast<double>(rate));
        EXPECT_FALSE(fx().prepared.load());
        host->processInPlace(s.left, s.right);
        EXPECT_EQ(fx().preparedRate, static_cast<double>(rate));
    }
}

// Runs an action with one of the effect's throwing switches on.
class ThrowingEffectTest : public TestPluginTest {
protected:
    // A version 2 chunk with one entry, "gain" with plain value 6 and normalised value 1, and a
    // three-byte block.
    std::vector<uint8_t> validChunk() {
        ChunkBuilder c(2, 1);
        c.entry("gain", 6.0f, 1.0f).block({1, 2, 3});
        return c.bytes;
    }
};

// Each row turns on one throw switch, runs a call that reaches the throw, and expects 0 with no
// exception. The switch is turned off again before the next row, so each row sees only its own
// throw.
TEST_F(ThrowingEffectTest, TheDispatcherAnswersZeroWhenTheEffectThrows) {
    struct Row {
        const char* what;
        bool TestEffect::*flag;
        std::function<intptr_t(Host&)> call;
    };
    const std::vector<uint8_t> chunk = validChunk();
    const Row rows[] = {
        {"prepare on resume", &TestEffect::throwInPrepare, [](Host& h) { return h.dispatch(vst::effMainsChanged, 0, 1); }},
        {"apply on resume", &TestEffect::throwInApply, [](Host& h) { return h.dispatch(vst::effMainsChanged, 0, 1); }},
        {"setState", &TestEffect::throwInSetState, [&](Host& h) { return h.setChunk(chunk); }},
        {"parameterChanged in a chunk", &TestEffect::throwInParameterChanged,
         [&](Host& h) { return h.setChunk(chunk); }},
        {"getState", &TestEffect::throwInGetState,
         [](Host& h) {
             void* data = nullptr;
             return h.dispatch(vst::effGetChunk, 0, 0, &data);
         }},
        {"parameterChanged in text entry", &TestEffect::throwInParameterChanged,
         [](Host& h) { return h.dispatch(vst::effString2Parameter, 0, 0, const_cast<char*>("1.5")); }},
        {"parameterChanged in a program", &TestEffect::throwInParameterChanged,
         [](Host& h) { return h.dispatch(vst::effSetProgram, 0, 1); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The pointer to member picks which switch the row turns on.
        fx().*(r.flag) = true;
        intptr_t answer = -1;
        EXPECT_NO_THROW(answer = r.call(*host));
        EXPECT_EQ(answer, 0);
        fx().*(r.flag) = false;
    }

    // When getText throws, the display answers 0. Once the switch is off, the display equals the
    // parameter's own formatting of its current plain value again.
    fx().throwInGetText = true;
    char buffer[64];
    std::memset(buffer, 0xA5, sizeof buffer);
    EXPECT_EQ(host->dispatch(vst::effGetParamDisplay, TestEffect::kGain, 0, buffer), 0);
    fx().throwInGetText = false;
    EXPECT_EQ(host->paramDisplay(TestEffect::kGain), fx().params[0].formatValue(fx().plainValue(0)));
}

// An exception from parameterChanged does not escape setParameter or getParameter, and a later set
// is taken as usual.
TEST_F(ThrowingEffectTest, ParameterCallbacksSwallowTheEffectsException) {
    fx().throwInParameterChanged = true;
    EXPECT_NO_THROW(host->setParameter(TestEffect::kGain, 0.5f));
    EXPECT_NO_THROW(host->getParameter(TestEffect::kGain));
    fx().throwInParameterChanged = false;
    host->setParameter(TestEffect::kGain, 0.25f);
    EXPECT_EQ(host->getParameter(TestEffect::kGain), 0.25f);
}

// The rounding mode is set to upward before the block. After the throwing block, flush-to-zero is
// still off and rounding is still upward, so the host's floating-point mode survives the exception
// path.
TEST_F(ThrowingEffectTest, AThrowingProcessGivesSilenceAndKeepsTheHostsMode) {
    std::fenv_t saved;
    std::fegetenv(&saved);
    std::fesetenv(FE_DFL_ENV);
    std::fesetround(FE_UPWARD);
    host->resume();
    fx().throwInProcess = true;

    Stereo in(64), out(64, 9.0f);
    in.ramp(1.0f);
    EXPECT_NO_THROW(host->process(in.ptrs, out.ptrs, 64));
    // The effect ran once before it threw.
    EXPECT_EQ(fx().processCount, 1);
    EXPECT_TRUE(allZero(out.left));
    EXPECT_TRUE(allZero(out.right));
    EXPECT_FALSE(zol::platform::flushToZeroEnabled());
    EXPECT_EQ(std::fegetround(), FE_UPWARD);

    // In place: the effect wrote 0.5 before throwing; silence all the same.
    Stereo io(64);
    io.ramp(1.0f);
    EXPECT_NO_THROW(host->processInPlace(io.left, io.right));
    EXPECT_TRUE(allZero(io.left));
    EXPECT_TRUE(allZero(io.right));

    // A null entry among the outputs is left alone.
    float* outputs[2] = {nullptr, out.ptrs[1]};
    std::fill(out.right.begin(), out.right.end(), 9.0f);
    EXPECT_NO_THROW(host->process(in.ptrs, outputs, 64));
    // The right output is zeroed even though the left entry is null.
    EXPECT_TRUE(allZero(out.right));

    fx().throwInProcess = false;
    // With the switch off, the next block copies input to output again.
    host->process(in.ptrs, out.ptrs, 64);
    EXPECT_EQ(out.left, in.left);
    // Puts back the environment saved at the start of the test.
    std::fesetenv(&saved);
}

TEST_F(ThrowingEffectTest, AThrowingApplyInABlockGivesSilence) {
    // Marking the state dirty makes the block reach apply, which throws, so both outputs must come
    // out silent.
    fx().stateDirty = 1;
    fx().throwInApply = true;
    Stereo in(32), out(32, 9.0f);
    in.ramp(1.0f);
    EXPECT_NO_THROW(host->process(in.ptrs, out.ptrs, 32));
    EXPECT_TRUE(allZero(out.left));
    EXPECT_TRUE(allZero(out.right));
    fx().throwInApply = false;
}

// A prepare that fails in a block (no memory for a new rate) does not stop
// the block: the effect still runs and the next block prepares again.
TEST_F(ThrowingEffectTest, AThrowingPrepareInABlockStillRunsTheEffectAndRetries) {
    // With prepared false, the block tries to prepare and the prepare throws. The effect still
    // processes: the count rises by one and output equals input. Prepared stays false, so the next
    // block prepares again, once.
    fx().prepared = false;
    fx().throwInPrepare = true;
    const int processedBefore = fx().processCount;
    Stereo in(32), out(32, 9.0f);
    in.ramp(1.0f);
    EXPECT_NO_THROW(host->process(in.ptrs, out.ptrs, 32));
    EXPECT_EQ(fx().processCount, processedBefore + 1);
    EXPECT_EQ(out.left, in.left);
    EXPECT_FALSE(fx().prepared.load());

    fx().throwInPrepare = false;
    const int preparedBefore = fx().prepareCount;
    host->process(in.ptrs, out.ptrs, 32);
    EXPECT_EQ(fx().prepareCount, preparedBefore + 1);
    EXPECT_TRUE(fx().prepared.load());
}

}  // namespace host_safety_test
}  // namespace zqtest
