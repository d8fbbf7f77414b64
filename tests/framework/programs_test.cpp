// Program selection and recall, and parameter writes by the host: what the
// cells hold afterwards, what the effect is told, and that the host is
// never told back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "tests/framework/framework_fixture.h"

namespace zqtest {
namespace programs_test {

// Adds counter resets and plain-to-normalised lookups to the shared test-plugin fixture.
class ProgramTest : public TestPluginTest {
protected:
    // Clears the change counters, the dirty flag and the host's automation record, so each check
    // sees only the calls that follow it.
    void resetRecords() {
        fx().parameterChangedCount = 0;
        for (int& c : fx().changedCountPerParam) c = 0;
        fx().stateDirty = 0;
        host->clearAutomations();
    }
    // Converts through the effect's own record, so the expectations follow its mappings.
    float normalized(int32_t index, float plain) { return fx().params[static_cast<size_t>(index)].toNormalized(plain); }
};

TEST_F(ProgramTest, RecallWritesEveryValueTellsTheEffectAndRaisesTheFlag) {
    // Program 1 is selected first, so the following selection of 0 switches from another program.
    ASSERT_EQ(host->dispatch(vst::effSetProgram, 0, 1), 0);
    resetRecords();
    ASSERT_EQ(host->dispatch(vst::effSetProgram, 0, 0), 0);
    EXPECT_EQ(host->dispatch(vst::effGetProgram), 0);

    // These are program 0's plain values in parameter order. Some lie outside their range and
    // arrive clamped.
    const float plains[] = {12.0f, 75.0f, 440.0f, 8.0f, 0.0f, 2.0f, 0.25f, 0.0f, 0.25f, 0.0f};
    for (int32_t i = 0; i < TestEffect::kNumParams; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host->getParameter(i), normalized(i, plains[i]));
        EXPECT_EQ(fx().changedCountPerParam[i], 1);
        // The effect is told the plain value derived back from the stored cell, not the program's
        // raw number.
        EXPECT_EQ(fx().changedPlainPerParam[i], fx().params[static_cast<size_t>(i)].toPlain(host->getParameter(i)));
    }
    // 12 dB lies above the range: the cell holds 1 and the effect sees 6 dB.
    EXPECT_EQ(host->getParameter(TestEffect::kGain), 1.0f);
    EXPECT_EQ(fx().changedPlainPerParam[TestEffect::kGain], 6.0f);
    EXPECT_FLOAT_EQ(host->getParameter(TestEffect::kDepth), 0.5625f);
    EXPECT_EQ(host->getParameter(TestEffect::kMode), 1.0f);
    EXPECT_EQ(fx().changedPlainPerParam[TestEffect::kSteps], 8.0f);

    EXPECT_EQ(fx().programSeenByChange, 0);  // set before the first write
    EXPECT_EQ(fx().stateDirty.load(), 1);
    // A recall is not reported back to the host as automation.
    EXPECT_TRUE(host->automations().empty());
}

// These host writes touch parameters that program 1 does not set, so they must survive the recall.
TEST_F(ProgramTest, AShortProgramSetsOnlyItsFirstValues) {
    host->setParameter(TestEffect::kSteps, 0.9f);
    host->setParameter(TestEffect::kMode, 0.0f);
    host->setParameter(TestEffect::kMeter, 0.7f);
    resetRecords();
    ASSERT_EQ(host->dispatch(vst::effSetProgram, 0, 1), 0);
    EXPECT_EQ(host->dispatch(vst::effGetProgram), 1);
    // Program 1 holds three values, so exactly three change calls are made.
    EXPECT_EQ(fx().parameterChangedCount, 3);
    EXPECT_EQ(fx().programSeenByChange, 1);
    EXPECT_FLOAT_EQ(host->getParameter(TestEffect::kGain), 0.4f);
    EXPECT_FLOAT_EQ(host->getParameter(TestEffect::kDepth), 0.01f);
    EXPECT_EQ(host->getParameter(TestEffect::kCutoff), normalized(TestEffect::kCutoff, 100.0f));
    EXPECT_EQ(host->getParameter(TestEffect::kSteps), 0.9f);
    EXPECT_EQ(host->getParameter(TestEffect::kMode), 0.0f);
    EXPECT_EQ(host->getParameter(TestEffect::kMeter), 0.7f);
    EXPECT_EQ(fx().stateDirty.load(), 1);
    EXPECT_TRUE(host->automations().empty());
}

TEST_F(ProgramTest, ProgramNameFollowsTheSelection) {
    host->dispatch(vst::effSetProgram, 0, 1);
    EXPECT_EQ(host->programName(), TestEffect::kSecondProgramName);
    host->dispatch(vst::effSetProgram, 0, 0);
    // The longer name of program 0 is cut to 23 characters.
    EXPECT_EQ(host->programName(), std::string(TestEffect::kFirstProgramName).substr(0, 23));
}

TEST_F(ProgramTest, ValuesOutsideTheProgramsSelectNothing) {
    // These are values past the two programs, negative values, and both int32_t extremes.
    std::vector<intptr_t> values = {2, 3, -1, -2, std::numeric_limits<int32_t>::max(),
                                    std::numeric_limits<int32_t>::min()};
    if (sizeof(intptr_t) == 8) {
        // These would select program 0 or 1 if cut to 32 bits.
        const intptr_t two32 = static_cast<intptr_t>(int64_t{1} << 32);
        values.insert(values.end(), {two32, two32 + 1, -two32, -two32 + 1, std::numeric_limits<intptr_t>::max(),
                                     std::numeric_limits<intptr_t>::min()});
    }
    // Starting on program 1 means a wrong fall-back to program 0 would show up.
    host->dispatch(vst::effSetProgram, 0, 1);
    for (intptr_t v : values) {
        resetRecords();
        EXPECT_EQ(host->dispatch(vst::effSetProgram, 0, v), 0);
        EXPECT_EQ(host->dispatch(vst::effGetProgram), 1) << v;
        EXPECT_EQ(fx().parameterChangedCount, 0) << v;
        EXPECT_EQ(fx().stateDirty.load(), 0) << v;
    }
}

TEST_F(ProgramTest, HostParameterWritesAreClampedTellTheEffectAndAreNotEchoed) {
    resetRecords();
    host->setParameter(TestEffect::kGain, 0.3f);
    EXPECT_EQ(host->getParameter(TestEffect::kGain), 0.3f);
    EXPECT_EQ(fx().lastChangedIndex, TestEffect::kGain);
    // -24 + 0.3 × 30 = -15.
    EXPECT_FLOAT_EQ(fx().lastChangedPlain, -15.0f);
    host->setParameter(TestEffect::kMode, 0.6f);
    // The cell keeps the host's unrounded 0.6, while the effect is told the rounded plain value 1.
    EXPECT_EQ(host->getParameter(TestEffect::kMode), 0.6f);
    EXPECT_EQ(fx().lastChangedPlain, 1.0f);
    host->setParameter(TestEffect::kDepth, 1.5f);
    // Host values outside 0..1, infinity included, are clamped before they are stored.
    EXPECT_EQ(host->getParameter(TestEffect::kDepth), 1.0f);
    host->setParameter(TestEffect::kDepth, -0.2f);
    EXPECT_EQ(host->getParameter(TestEffect::kDepth), 0.0f);
    host->setParameter(TestEffect::kDepth, std::numeric_limits<float>::infinity());
    EXPECT_EQ(host->getParameter(TestEffect::kDepth), 1.0f);
    EXPECT_EQ(fx().parameterChangedCount, 5);
    // Five writes reach the effect, but host writes leave the dirty flag at 0 and are not echoed
    // as automation.
    EXPECT_EQ(fx().stateDirty.load(), 0);
    EXPECT_TRUE(host->automations().empty());
}

TEST_F(ProgramTest, ParameterCallbacksCheckTheIndex) {
    resetRecords();
    for (int32_t index : std::initializer_list<int32_t>{-1, TestEffect::kNumParams, std::numeric_limits<int32_t>::min(),
                                                       std::numeric_limits<int32_t>::max()}) {
        // Writes to an invalid index are dropped, and reads from one return 0.
        host->setParameter(index, 0.5f);
        EXPECT_EQ(host->getParameter(index), 0.0f) << index;
    }
    EXPECT_EQ(fx().parameterChangedCount, 0);
}

TEST_F(ProgramTest, RecallAfterHostWritesRestoresTheProgramExactly) {
    host->dispatch(vst::effSetProgram, 0, 0);
    std::vector<float> recalled;
    for (int32_t i = 0; i < TestEffect::kNumParams; ++i) recalled.push_back(host->getParameter(i));
    // Every cell is overwritten with the same value. Switching away and back must then restore the
    // recorded values exactly.
    for (int32_t i = 0; i < TestEffect::kNumParams; ++i) host->setParameter(i, 0.123f);
    host->dispatch(vst::effSetProgram, 0, 1);
    host->dispatch(vst::effSetProgram, 0, 0);
    for (int32_t i = 0; i < TestEffect::kNumParams; ++i) EXPECT_EQ(host->getParameter(i), recalled[i]) << i;
}

}  // namespace programs_test
}  // namespace zqtest
