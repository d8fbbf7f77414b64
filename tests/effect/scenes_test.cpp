// The scene record's maps, the default snapshot, the builders, and the
// factory content the constructor puts into the scene memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "effect/catalogue.h"
#include "effect/scene.h"
#include "effect/tables.h"
#include "tests/effect/catalogue_expectations.h"
#include "tests/effect/effect_fixture.h"

namespace zqtest {
namespace scenes_test {

using zq::Scene;

// Adds lookups by id and builders of the expected snapshot in normalised form, so each check can
// name parameters by id.
class SceneTest : public EffectObjectTest {
protected:
    // Searches the records linearly; an unknown id records a failure and returns 0 so the test can
    // carry on.
    int32_t indexOf(const std::string& id) const {
        for (size_t i = 0; i < fx->params.size(); ++i)
            if (fx->params[i].id == id) return static_cast<int32_t>(i);
        ADD_FAILURE() << "no parameter " << id;
        return 0;
    }
    float normalized(int32_t p, float plain) const { return fx->params[static_cast<size_t>(p)].toNormalized(plain); }
    // Reads the value a scene holds for a parameter by way of the effect's parameter-to-slot map.
    float slotValue(const Scene& s, const std::string& id) const {
        return s.values[fx->sceneSlotOf[indexOf(id)]];
    }
    // The default snapshot with the given plain values changed.
    std::vector<float> expectedValues(const std::vector<std::pair<const char*, float>>& changes) const {
        // Starts from every slot's default, normalised through that slot's own record, then
        // overwrites the named parameters with their plain values normalised; naming a parameter
        // that has no slot is reported as a failure.
        std::vector<float> v(zq::kSceneValues);
        for (int32_t s = 0; s < zq::kSceneValues; ++s) {
            const zol::ParamDesc& d = fx->params[static_cast<size_t>(zq::sceneSlotParam[s])];
            v[static_cast<size_t>(s)] = d.toNormalized(d.defaultValue);
        }
        for (const auto& [id, plain] : changes) {
            const int32_t p = indexOf(id);
            EXPECT_GE(fx->sceneSlotOf[p], 0) << id;
            v[static_cast<size_t>(fx->sceneSlotOf[p])] = normalized(p, plain);
        }
        return v;
    }
    void expectValues(const Scene& s, const std::vector<float>& expected) const {
        // Every slot is compared by bits, and a mismatch names the slot and the id of its
        // parameter.
        for (int32_t k = 0; k < zq::kSceneValues; ++k)
            EXPECT_EQ(bitsOf(s.values[k]), bitsOf(expected[static_cast<size_t>(k)]))
                << "slot " << k << " (" << fx->params[static_cast<size_t>(zq::sceneSlotParam[k])].id << ")";
    }
};

TEST_F(SceneTest, SlotMapAndItsInverseCoverTheNinetySixSceneParameters) {
    // A set built from the slot-to-parameter map holds 96 entries, which shows that no parameter
    // holds two slots.
    std::set<int32_t> params(std::begin(zq::sceneSlotParam), std::end(zq::sceneSlotParam));
    EXPECT_EQ(params.size(), 96u);
    int inNoSlot = 0;
    for (const ExpectedParam& e : kExpectedParams) {
        // The effect's map must agree with the expectation for every parameter, and where there is
        // a slot, the forward map must point back to that parameter.
        EXPECT_EQ(fx->sceneSlotOf[e.index], e.sceneSlot) << e.id;
        if (e.sceneSlot >= 0) {
            EXPECT_EQ(zq::sceneSlotParam[e.sceneSlot], e.index);
        }
        inNoSlot += e.sceneSlot < 0 ? 1 : 0;
    }
    // 272 less the 96 scene parameters leaves 176 with no slot; Volume is one of them, and the
    // first and last slots belong to parameters 3 and 262.
    EXPECT_EQ(inNoSlot, 176);
    EXPECT_EQ(fx->sceneSlotOf[0], -1);
    EXPECT_EQ(fx->sceneSlotOf[3], 0);
    EXPECT_EQ(fx->sceneSlotOf[262], 95);
}

TEST_F(SceneTest, OpeningStateHoldsTheSceneParametersAndSixteenGlobals) {
    int open = 0;
    for (const ExpectedParam& e : kExpectedParams) {
        EXPECT_EQ(zq::isOpenStateParam(e.index), e.openState) << e.id;
        EXPECT_EQ(fx->openStateParam[e.index], e.openState ? 1 : 0) << e.id;
        open += e.openState ? 1 : 0;
    }
    // 112 parameters are kept in the opening state, the 96 scene parameters and 16 globals;
    // indices -1 and 272, outside the records, are refused.
    EXPECT_EQ(open, 112);
    EXPECT_FALSE(zq::isOpenStateParam(12));  // a punch button
    EXPECT_TRUE(zq::isOpenStateParam(111));  // Bank
    EXPECT_FALSE(zq::isOpenStateParam(-1));
    EXPECT_FALSE(zq::isOpenStateParam(272));
}

TEST_F(SceneTest, MakeSceneGivesTheNamedDefaultSnapshot) {
    // A new scene carries the given name, is marked used and holds every default; three slots with
    // easily missed values are spot-checked.
    const Scene s = fx->makeScene("CONFETTI");
    EXPECT_STREQ(s.name, "CONFETTI");
    EXPECT_EQ(s.used, 1);
    expectValues(s, expectedValues({}));
    EXPECT_EQ(s.values[4], 0.0f);                                  // Speed "1/16"
    EXPECT_NEAR(s.values[14], 0.72595f, 1e-5f);                    // Stretch Amount: default 72.595 of 0..100
    EXPECT_EQ(bitsOf(s.values[69]), bitsOf(9.0f / 13.0f));         // Gate Shape "Chop"

    // A long name is cut to its first eleven characters.
    EXPECT_STREQ(fx->makeScene("FOURTEEN CHARS").name, "FOURTEEN CH");
    EXPECT_STREQ(fx->makeScene("").name, "");
    // A null name gives an empty string, the scene is still marked used, and every byte of the
    // name array is zero.
    const Scene unnamed = fx->makeScene(nullptr);
    EXPECT_STREQ(unnamed.name, "");
    EXPECT_EQ(unnamed.used, 1);
    for (char c : std::string(unnamed.name, sizeof unnamed.name)) EXPECT_EQ(c, '\0');
}

TEST_F(SceneTest, InitSceneBankLeavesEightUnusedDefaultSnapshots) {
    // The bank is first filled with a used flag, a name and a changed value, so the reset must
    // clear all three.
    Scene bank[zq::kSlotsPerBank];
    for (Scene& s : bank) {
        s.used = 1;
        std::strcpy(s.name, "OLD");
        s.values[0] = 0.25f;
    }
    fx->initSceneBank(bank);
    for (const Scene& s : bank) {
        EXPECT_EQ(s.used, 0);
        EXPECT_STREQ(s.name, "");
        expectValues(s, expectedValues({}));
    }
}

TEST_F(SceneTest, SceneSetPatternWritesThePatternWithItsEveryAndPlace) {
    Scene s = fx->makeScene("X");
    // Gate with pattern 26 writes the pattern into record 34, and the table's every and place,
    // plain 1 and 9, into Gate's Every and Place records 188 and 196.
    fx->sceneSetPattern(s.values, zq::Gate, 26);  // "Every 2 - Call"
    EXPECT_EQ(slotValue(s, "gate_pat"), normalized(34, 26));
    EXPECT_EQ(slotValue(s, "every3"), normalized(188, 1));   // 2 Bars
    EXPECT_EQ(slotValue(s, "place3"), normalized(196, 9));   // Call

    // Out of range: the stored pattern is clamped by the normalisation and
    // the pair comes from the nearest end of the table.
    fx->sceneSetPattern(s.values, zq::Stutter, -4);
    // With -4, the pattern cell clamps to 0 and the pair comes from the table's first row, both at
    // the top of their ranges; with 40, the cell clamps to 1 and the pair comes from the last row,
    // both at 0.
    EXPECT_EQ(slotValue(s, "stut_pat"), 0.0f);
    EXPECT_EQ(slotValue(s, "every1"), 1.0f);                 // 1 Bar
    EXPECT_EQ(slotValue(s, "place1"), 1.0f);                 // Whole Bar
    fx->sceneSetPattern(s.values, zq::Stutter, 40);
    EXPECT_EQ(slotValue(s, "stut_pat"), 1.0f);
    EXPECT_EQ(slotValue(s, "every1"), 0.0f);                 // 4 Bars
    EXPECT_EQ(slotValue(s, "place1"), 0.0f);                 // Last 16th
}

TEST_F(SceneTest, SceneSetEffectSwitchesAUnitOnWithItsSettings) {
    Scene s = fx->makeScene("X");
    // Stretch with motion 0, pattern 31 and amount 50 switches the unit on, stores the amount as
    // 0.5, and writes pattern 31 together with its place, which lands at the top of the place
    // range.
    fx->sceneSetEffect(s.values, zq::Stretch, 0, 31, 50.0f);
    EXPECT_EQ(slotValue(s, "brk_on"), 1.0f);
    EXPECT_EQ(slotValue(s, "brk_amt"), 0.5f);
    EXPECT_EQ(slotValue(s, "brk_motion"), 0.0f);
    EXPECT_EQ(slotValue(s, "brk_pat"), normalized(30, 31));
    EXPECT_EQ(slotValue(s, "place8"), 1.0f);

    // Space's motion goes to Space Time; its own motion parameter stays.
    Scene space = fx->makeScene("X");
    // An amount of 200 lies beyond the range and is stored as 1.0.
    fx->sceneSetEffect(space.values, zq::Space, 7, 27, 200.0f);
    EXPECT_EQ(slotValue(space, "echo_time"), normalized(48, 7));
    EXPECT_EQ(slotValue(space, "echo_motion"), 0.0f);
    EXPECT_EQ(slotValue(space, "echo_amt"), 1.0f);  // clamped to the range

    // A unit outside the eight changes nothing.
    Scene same = fx->makeScene("X");
    // Unit 8 is one past the eight units and -1 is below them; neither of these, nor pattern unit
    // 99, may touch the snapshot.
    fx->sceneSetEffect(same.values, 8, 1, 1, 1.0f);
    fx->sceneSetEffect(same.values, -1, 1, 1, 1.0f);
    fx->sceneSetPattern(same.values, 99, 1);
    expectValues(same, expectedValues({}));
}

TEST_F(SceneTest, SceneSetCutUpWritesTheGroupAndNonstop) {
    Scene s = fx->makeScene("X");
    // The arguments land as cut_pick 999, cut_move 10, phs_amt 20, cut_wild 30 and chance_slice
    // 40, while cut_fill gets 4 without being passed in; 999 goes through the same normalisation
    // in the expectation, so its clamping need not be known here.
    fx->sceneSetCutUp(s.values, 999, 10.0f, 20.0f, 30.0f, 40.0f);
    expectValues(s, expectedValues({{"phs_amt", 20.0f}, {"cut_move", 10.0f}, {"cut_wild", 30.0f},
                                    {"cut_pick", 999.0f}, {"chance_slice", 40.0f}, {"cut_fill", 4.0f}}));
}

TEST_F(SceneTest, SceneWriteSkipsParametersInNoSlot) {
    Scene s = fx->makeScene("X");
    // Volume has slot -1, and -1 and 272 are outside the records; all three writes must leave the
    // defaults in place.
    fx->sceneWrite(s.values, 0, -24.0f);    // Volume is in no scene
    fx->sceneWrite(s.values, -1, 1.0f);
    fx->sceneWrite(s.values, 272, 1.0f);
    expectValues(s, expectedValues({}));
}

// One factory scene: its bank and slot, its name, and the plain values in which it differs from
// the defaults.
struct FactoryCase {
    int32_t bank;
    int32_t slot;
    const char* name;
    std::vector<std::pair<const char*, float>> changes;
};

// Each factory scene: the default snapshot with exactly these plain values.
const std::vector<FactoryCase> kFactory = {
    {0, 0, "LIFT", {{"flt_on", 1.0f}, {"flt_amt", 80.0f}, {"flt_motion", 2.0f}, {"flt_pat", 31.0f}, {"place4", 27.0f}}},
    {0, 1, "DUB ECHO", {{"echo_on", 1.0f}, {"echo_amt", 95.0f}, {"place5", 15.0f}, {"space_end", 2.0f}}},
    {0, 2, "SWELL", {{"rev_on", 1.0f}, {"rev_amt", 0.0f}, {"rev_motion", 1.0f}}},
    {0, 3, "SHUFFLE", {{"phs_on", 1.0f}, {"phs_amt", 25.0f}, {"chance_slice", 100.0f}, {"cut_move", 75.0f}, {"cut_wild", 30.0f}, {"cut_pick", 11.0f}, {"cut_fill", 4.0f}}},
    {0, 4, "REPEAT", {{"phs_on", 1.0f}, {"phs_amt", 20.0f}, {"phs_pat", 23.0f}, {"chance_slice", 100.0f}, {"place6", 8.0f}, {"cut_move", 30.0f}, {"cut_wild", 20.0f}, {"cut_pick", 61.0f}, {"cut_fill", 4.0f}}},
    {0, 5, "JUGGLE", {{"phs_on", 1.0f}, {"chance_slice", 100.0f}, {"cut_wild", 5.0f}, {"cut_pick", 23.0f}, {"cut_fill", 4.0f}}},
    {0, 6, "REC STOP", {{"stut_on", 1.0f}, {"stut_amt", 0.0f}, {"stut_motion", 12.0f}, {"stut_pat", 30.0f}, {"place1", 23.0f}}},
    {0, 7, "REWIND", {{"stut_on", 1.0f}, {"stut_amt", 0.0f}, {"stut_motion", 14.0f}, {"rev_on", 1.0f}, {"rev_amt", 0.0f}, {"rev_pat", 28.0f}, {"ramp_len", 3.0f}, {"every2", 0.0f}}},
    {4, 0, "VERB TAIL", {{"gate_on", 1.0f}, {"gate_amt", 250.0f / 7.0f}, {"echo_on", 1.0f}, {"echo_amt", 80.0f}, {"echo_pat", 23.0f}, {"space_verb", 60.0f}, {"gate_shape", 12.0f}, {"place5", 15.0f}, {"space_end", 1.0f}}},
    {4, 1, "BRAKE", {{"stut_on", 1.0f}, {"stut_amt", 0.0f}, {"stut_motion", 12.0f}, {"ramp_len", 3.0f}}},
    {4, 2, "DROP OUT", {{"gate_on", 1.0f}, {"gate_amt", 250.0f / 7.0f}, {"gate_pat", 28.0f}, {"gate_shape", 12.0f}, {"every3", 0.0f}, {"place3", 8.0f}}},
    {4, 3, "BURST", {{"stut_on", 1.0f}, {"stut_amt", 800.0f / 9.0f}, {"stut_motion", 0.0f}, {"stut_pat", 17.0f}, {"phs_on", 1.0f}, {"phs_amt", 5.0f}, {"phs_pat", 17.0f}, {"chance_stut", 60.0f}, {"chance_slice", 75.0f}, {"every1", 1.0f}, {"place1", 18.0f}, {"place6", 18.0f}, {"cut_move", 95.0f}, {"cut_wild", 50.0f}, {"cut_pick", 37.0f}, {"cut_fill", 4.0f}}},
    {4, 4, "RISER", {{"stut_on", 1.0f}, {"stut_motion", 14.0f}, {"stut_pat", 30.0f}, {"gate_on", 1.0f}, {"gate_amt", 250.0f / 7.0f}, {"gate_pat", 33.0f}, {"flt_on", 1.0f}, {"flt_amt", 70.0f}, {"flt_motion", 1.0f}, {"flt_pat", 30.0f}, {"flt_type", 0.0f}, {"ramp_len", 2.0f}, {"gate_shape", 12.0f}, {"every3", 0.0f}, {"place1", 23.0f}, {"place3", 0.0f}, {"place4", 23.0f}}},
    {4, 5, "TUMBLE", {{"stut_on", 1.0f}, {"stut_motion", 13.0f}, {"ramp_len", 3.0f}}},
    {4, 6, "MICRO", {{"gate_on", 1.0f}, {"gate_amt", 450.0f / 7.0f}, {"gate_pat", 30.0f}, {"every3", 0.0f}}},
    {4, 7, "HALF TIME", {{"brk_on", 1.0f}, {"brk_amt", 23.137821f}, {"brk_pat", 31.0f}, {"place8", 27.0f}}},
    {5, 0, "THE ONE", {{"stut_on", 1.0f}, {"stut_motion", 0.0f}, {"every1", 1.0f}, {"place1", 16.0f}}},
    {5, 1, "ANCHOR", {{"echo_on", 1.0f}, {"echo_amt", 45.0f}, {"echo_time", 1.0f}, {"every5", 2.0f}, {"place5", 2.0f}}},
    {5, 2, "HALFWAY", {{"echo_on", 1.0f}, {"echo_amt", 70.0f}, {"place5", 1.0f}}},
    {5, 3, "SNIPS", {{"gate_on", 1.0f}, {"gate_amt", 450.0f / 7.0f}, {"gate_pat", 23.0f}, {"every3", 2.0f}, {"place3", 11.0f}}},
    {5, 4, "INHALE", {{"rev_on", 1.0f}, {"rev_amt", 100.0f}, {"rev_motion", 1.0f}, {"place2", 10.0f}}},
    {5, 5, "STALL", {{"stut_on", 1.0f}, {"stut_amt", 200.0f / 3.0f}, {"stut_motion", 4.0f}, {"ramp_len", 3.0f}, {"every1", 1.0f}, {"place1", 14.0f}}},
    {5, 6, "CONFETTI", {{"rev_on", 1.0f}, {"rev_amt", 100.0f}, {"phs_on", 1.0f}, {"phs_amt", 15.0f}, {"phs_pat", 17.0f}, {"chance_rev", 50.0f}, {"chance_slice", 80.0f}, {"every6", 2.0f}, {"place2", 6.0f}, {"place6", 21.0f}, {"cut_move", 85.0f}, {"cut_wild", 85.0f}, {"cut_pick", 41.0f}, {"cut_fill", 4.0f}}},
    {5, 7, "MAYHEM", {{"stut_on", 1.0f}, {"stut_amt", 200.0f / 3.0f}, {"stut_motion", 5.0f}, {"stut_pat", 31.0f}, {"flt_on", 1.0f}, {"flt_motion", 2.0f}, {"flt_pat", 31.0f}, {"echo_on", 1.0f}, {"echo_pat", 29.0f}, {"phs_on", 1.0f}, {"phs_amt", 20.0f}, {"phs_pat", 31.0f}, {"echo_time", 4.0f}, {"chance_slice", 100.0f}, {"every5", 0.0f}, {"every6", 0.0f}, {"place1", 27.0f}, {"place4", 27.0f}, {"place5", 3.0f}, {"place6", 27.0f}, {"cut_move", 80.0f}, {"cut_wild", 70.0f}, {"cut_pick", 53.0f}, {"cut_fill", 4.0f}}},
};

TEST_F(SceneTest, FactoryBanksHoldTheirScenesValueByValue) {
    // Banks 0, 4 and 5 hold eight scenes each, 24 in all; because the expected snapshot starts
    // from the defaults, a slot that is changed but not listed fails too.
    ASSERT_EQ(kFactory.size(), 24u);
    for (const FactoryCase& c : kFactory) {
        SCOPED_TRACE(c.name);
        const Scene& s = fx->sceneBanks[c.bank][c.slot];
        EXPECT_STREQ(s.name, c.name);
        EXPECT_EQ(s.used, 1);
        expectValues(s, expectedValues(c.changes));
    }
}

// BURST's Cut-Up Every stays at "2 Bars" although its pattern stands for "1 Bar".
TEST_F(SceneTest, BurstKeepsItsEveryAgainstItsPattern) {
    // Pattern 17's table row gives every plain 2, which would normalise to 1.0, yet every6 stays
    // at 0.5 (plain 1), and every1 is 0.5 as listed for BURST.
    const Scene& burst = fx->sceneBanks[4][3];
    ASSERT_STREQ(burst.name, "BURST");
    EXPECT_EQ(slotValue(burst, "phs_pat"), normalized(46, 17));
    EXPECT_EQ(zq::patternToEveryPlace[17].every, 2);
    EXPECT_EQ(slotValue(burst, "every6"), 0.5f);  // "2 Bars"
    EXPECT_EQ(slotValue(burst, "every1"), 0.5f);
}

TEST_F(SceneTest, UserBanksAreEmptyAndTheRandomSceneIsADefaultSnapshot) {
    // Every scene in banks 1 to 3 is unused, unnamed and at its defaults.
    for (int32_t b = 1; b <= 3; ++b) {
        for (const Scene& s : fx->sceneBanks[b]) {
            EXPECT_EQ(s.used, 0);
            EXPECT_STREQ(s.name, "");
            expectValues(s, expectedValues({}));
        }
    }
    // The random scene is a named, used default snapshot, whereas the undo scene is unused and all
    // zero rather than a default snapshot.
    EXPECT_STREQ(fx->randomScene.name, "RANDOM");
    EXPECT_EQ(fx->randomScene.used, 1);
    expectValues(fx->randomScene, expectedValues({}));
    EXPECT_EQ(fx->undoScene.used, 0);
    for (float v : fx->undoScene.values) EXPECT_EQ(v, 0.0f);
}

}  // namespace scenes_test
}  // namespace zqtest
