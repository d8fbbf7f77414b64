// The two programs: their names, selection, and what a recall writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "effect/catalogue.h"
#include "tests/effect/catalogue_expectations.h"
#include "tests/effect/effect_fixture.h"

namespace zqtest {
namespace programs_test {


// Computes the expected normalised default in the same way as the parameter tests, through
// toNormalized.
float defaultCell(const ExpectedParam& e) {
    const size_t options = e.options != nullptr ? expectedOptions(e.options).size() : 0;
    return normalizedOf(e.kind, e.minValue, e.maxValue, options, e.defaultValue);
}

TEST_F(EffectHostTest, ProgramsAreNamedAndIndexed) {
    intptr_t result = 0;
    // Program names come by index without selecting a program; index 2 is past the two programs,
    // so the call returns 0 and leaves the buffer as it was.
    EXPECT_EQ(host->text(vst::effGetProgramNameIndexed, 0, 23, &result), "Factory Scenes");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(host->text(vst::effGetProgramNameIndexed, 1, 23, &result), "Init");
    EXPECT_EQ(result, 1);
    char untouched[32];
    std::memset(untouched, '#', sizeof untouched);
    EXPECT_EQ(host->dispatch(vst::effGetProgramNameIndexed, 2, 0, untouched), 0);
    EXPECT_EQ(untouched[0], '#');
}

TEST_F(EffectHostTest, ProgramZeroIsCurrentButNotAppliedAfterCreation) {
    EXPECT_EQ(host->dispatch(vst::effGetProgram), 0);
    EXPECT_EQ(host->programName(), "Factory Scenes");
    EXPECT_EQ(host->getParameter(zq::param::sceneset), 0.0f);  // "Keep": the program's "Factory" was not written
}

// Recalls run Init, Factory Scenes, Init, and six parameters are moved to 0.37 before each one, so
// every recall must restore all defaults from a changed state. The scene set is plain 2 for Init
// and 1 for Factory on 0..2, which gives 1.0 and 0.5.
TEST_F(EffectHostTest, RecallWritesEveryDefaultAndTheProgramsSceneSet) {
    const struct {
        int32_t program;
        const char* name;
        float sceneSet;  // normalised "Factory" or "Empty"
    } cases[] = {{1, "Init", 1.0f}, {0, "Factory Scenes", 0.5f}, {1, "Init", 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Move a few parameters away from their defaults first.
        for (int32_t p : {0, 2, 20, 111, 186, 271}) host->setParameter(p, 0.37f);
        host->dispatch(vst::effSetProgram, 0, c.program);
        EXPECT_EQ(host->dispatch(vst::effGetProgram), c.program);
        EXPECT_EQ(host->programName(), c.name);
        for (const ExpectedParam& e : kExpectedParams) {
            if (e.index == zq::param::sceneset) continue;
            EXPECT_EQ(bitsOf(host->getParameter(e.index)), bitsOf(defaultCell(e))) << e.id;
        }
        EXPECT_EQ(host->getParameter(zq::param::sceneset), c.sceneSet);
    }
    // Neither the host's own parameter writes nor the recalls leave any automation in the host's
    // record.
    EXPECT_TRUE(host->automations().empty());
}

TEST_F(EffectHostTest, SelectingAMissingProgramChangesNothing) {
    // Program 1 is selected and Volume is moved; indices 2 and -1 are out of range, so both the
    // current program and the moved value must stay.
    host->dispatch(vst::effSetProgram, 0, 1);
    host->setParameter(0, 0.25f);
    host->dispatch(vst::effSetProgram, 0, 2);
    host->dispatch(vst::effSetProgram, 0, -1);
    EXPECT_EQ(host->dispatch(vst::effGetProgram), 1);
    EXPECT_EQ(host->getParameter(0), 0.25f);
}

// Programs hold plain values, not normalised cells, and the two programs differ only at the scene
// set: 1 in Factory Scenes and 2 in Init.
TEST_F(EffectObjectTest, ProgramsHoldThePlainDefaultsAndDifferInSceneSetAlone) {
    ASSERT_EQ(fx->numPrograms(), 2);
    const zol::Program& factory = fx->programs[0];
    const zol::Program& init = fx->programs[1];
    ASSERT_EQ(factory.values.size(), 272u);
    ASSERT_EQ(init.values.size(), 272u);
    for (const ExpectedParam& e : kExpectedParams) {
        if (e.index == zq::param::sceneset) continue;
        EXPECT_EQ(bitsOf(factory.values[static_cast<size_t>(e.index)]), bitsOf(e.defaultValue)) << e.id;
        EXPECT_EQ(bitsOf(init.values[static_cast<size_t>(e.index)]), bitsOf(e.defaultValue)) << e.id;
    }
    EXPECT_EQ(factory.values[zq::param::sceneset], 1.0f);
    EXPECT_EQ(init.values[zq::param::sceneset], 2.0f);
}

TEST_F(EffectObjectTest, RecallRaisesStateDirty) {
    // The dirty flag starts clear and each recall raises it, so it is cleared by hand between the
    // two recalls to show that the second recall raises it again.
    EXPECT_EQ(fx->stateDirty.load(), 0);
    EXPECT_EQ(fx->currentProgram.load(), 0);
    fx->setProgram(1);
    EXPECT_EQ(fx->stateDirty.load(), 1);
    EXPECT_EQ(fx->value(zq::param::sceneset), 1.0f);
    fx->stateDirty.store(0);
    fx->setProgram(0);
    EXPECT_EQ(fx->stateDirty.load(), 1);
    EXPECT_EQ(fx->value(zq::param::sceneset), 0.5f);
}

}  // namespace programs_test
}  // namespace zqtest
