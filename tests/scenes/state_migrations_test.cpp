// Loading blocks of every older version: each migration step runs exactly
// for the versions it belongs to, on the scenes and on the live values
// that came with the block, and the worked values come out as derived
// from the step rules by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "effect/tables.h"
#include "scenes/scene_sequence.h"
#include "tests/scenes/state_fixture.h"

namespace zqtest {
namespace state_migrations_test {

constexpr int32_t kChaos = 3, kStutRate = 20, kStutFeel = 21, kStutPattern = 22, kRevLength = 24;
constexpr int32_t kStretchOn = 27, kStretchAmount = 28, kStretchType = 29, kStretchPattern = 30, kGateGrid = 32;
constexpr int32_t kFltSweep = 37, kCutUpSize = 44, kFilterType = 47, kSpaceTime = 48, kPunchMode = 85;
constexpr int32_t kRampTime = 86, kRampEnd = 92, kPunchQuantize = 112, kTrigger = 132, kSpaceHighCut = 134;
constexpr int32_t kFocusEffect = 142, kScenePhrase = 144, kGateShape = 157, kStutEvery = 186, kStutPlace = 194;

class Migration : public ::testing::Test {
protected:
    void SetUp() override {
        fx = std::make_unique<ZQSKARVEN>();
        fx->prepare(48000.0, 256);
    }
    int32_t slot(int32_t p) const { return fx->sceneSlotOf[p]; }
    float norm(int32_t p, float plain) const { return fx->params[static_cast<size_t>(p)].toNormalized(plain); }
    BlockSpec spec(uint32_t version) const { return defaultSpec(*fx, version, version < 3 ? 7 : 25); }
    void load(const BlockSpec& s) {
        const std::vector<uint8_t> bytes = buildBlock(s);
        fx->setState(bytes.data(), bytes.size());
        ASSERT_EQ(fx->loaderPending.load(), 1);
        fx->applyPendingState();
    }
    const float* bankB0() const { return fx->sceneBanks[1][0].values; }
    std::unique_ptr<ZQSKARVEN> fx;
};

// One probe per step, each moved by that step alone, on the scene in bank
// B slot 0 and on the live values the chunk would have set.
class MigrationSteps : public Migration, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(MigrationSteps, EachStepRunsForItsVersionsOnly) {
    const uint32_t v = GetParam();
    const bool step1 = v <= 3, step2 = v <= 7, step3 = v <= 9, step4 = v <= 8, step5 = v <= 5, step6 = v <= 10,
               step7 = v == 12, step8 = v <= 14;
    BlockSpec s = spec(v);
    float* row = s.rows[0].values.data();
    row[slot(kRampEnd)] = 1.0f;
    row[slot(kRevLength)] = 0.2f;
    row[slot(kStretchType)] = 0.0f;
    row[slot(kStutPattern)] = norm(kStutPattern, 28.0f);  // Every 4 - Beat 4
    row[slot(kStutEvery)] = norm(kStutEvery, 2.0f);
    row[slot(kStutPlace)] = norm(kStutPlace, 0.0f);
    row[slot(kRampTime)] = 0.0f;
    row[slot(kGateShape)] = 1.0f / 14.0f;
    row[slot(kCutUpSize)] = 1.0f;
    if (v >= 3) s.used[0] = 1;
    fx->setParameterPlain(kChaos, 50.0f);
    fx->setParameterPlain(kScenePhrase, 0.0f);
    fx->setParameterPlain(kRevLength, 20.0f);
    fx->setParameterPlain(kStretchType, 0.0f);
    fx->setParameterPlain(kStutPattern, 28.0f);
    fx->setParameterPlain(kStutEvery, 2.0f);
    fx->setParameterPlain(kStutPlace, 0.0f);
    fx->setParameterPlain(kRampTime, 0.0f);
    fx->setParameterPlain(kGateShape, 1.0f);
    fx->setParameterPlain(kFocusEffect, 6.0f);  // Loop
    load(s);

    const float* b = bankB0();
    EXPECT_EQ(b[slot(kRampEnd)], step2 ? 0.75f : 1.0f);
    EXPECT_EQ(b[slot(kRevLength)], step3 ? 1.0f - 0.2f : 0.2f);
    EXPECT_EQ(b[slot(kStretchType)], step4 ? 1.0f : 0.0f);
    EXPECT_EQ(b[slot(kStutEvery)], step5 ? norm(kStutEvery, 0.0f) : norm(kStutEvery, 2.0f));
    EXPECT_EQ(b[slot(kStutPlace)], step5 ? norm(kStutPlace, 8.0f) : norm(kStutPlace, 0.0f));
    // Version 2 reverses Ramp Time before placement and step 6 back again.
    EXPECT_EQ(b[slot(kRampTime)], v == 2 ? 0.0f : (step6 ? 1.0f : 0.0f));
    EXPECT_EQ(b[slot(kGateShape)], step7 ? 7.0f / 13.0f : 1.0f / 14.0f);
    EXPECT_EQ(b[slot(kCutUpSize)], step8 ? 0.0f : 1.0f);

    EXPECT_EQ(fx->plainValue(kChaos), step1 ? 0.0f : 50.0f);
    EXPECT_EQ(fx->paramInt(kScenePhrase), step2 ? 2 : 0);
    EXPECT_EQ(fx->plainValue(kRevLength), step3 ? 80.0f : 20.0f);
    EXPECT_EQ(fx->paramInt(kStretchType), step4 ? 1 : 0);
    EXPECT_EQ(fx->paramInt(kStutEvery), step5 ? 0 : 2);
    EXPECT_EQ(fx->paramInt(kStutPlace), step5 ? 8 : 0);
    EXPECT_EQ(fx->paramInt(kStutPattern), 28);  // the live pattern itself stays
    EXPECT_EQ(fx->paramInt(kRampTime), v == 2 ? 0 : (step6 ? 3 : 0));
    EXPECT_EQ(fx->paramInt(kGateShape), step7 ? 7 : 1);
    EXPECT_EQ(fx->paramInt(kFocusEffect), step8 ? 5 : 6);
    EXPECT_EQ(fx->sceneSequence.load() % 2, 0u);
}

INSTANTIATE_TEST_SUITE_P(Versions, MigrationSteps, ::testing::Range(2u, 17u));

TEST_F(Migration, VersionFourteenStepsCutUpSizeAndDropsTheLoopFocus) {
    BlockSpec s = spec(14);
    s.rows[0].values[slot(kCutUpSize)] = 1.0f;
    s.rows[1].values[slot(kCutUpSize)] = 0.34f;
    s.rows[2].values[slot(kCutUpSize)] = 0.0f;
    load(s);
    EXPECT_EQ(fx->sceneBanks[1][0].values[slot(kCutUpSize)], 0.0f);
    EXPECT_EQ(fx->sceneBanks[1][1].values[slot(kCutUpSize)], 0.25f);
    EXPECT_EQ(fx->sceneBanks[1][2].values[slot(kCutUpSize)], 0.5f);
}

TEST_F(Migration, VersionTwelveMapsTheFifteenGateShapes) {
    BlockSpec s = spec(12);
    s.rows[0].values[slot(kGateShape)] = 1.0f / 14.0f;
    s.rows[1].values[slot(kGateShape)] = 14.0f / 14.0f;
    s.rows[2].values[slot(kGateShape)] = 0.0f;
    s.rows[3].values[slot(kGateShape)] = 5.0f / 14.0f;
    load(s);
    EXPECT_EQ(fx->sceneBanks[1][0].values[slot(kGateShape)], 7.0f / 13.0f);
    EXPECT_EQ(fx->sceneBanks[1][1].values[slot(kGateShape)], 13.0f / 13.0f);
    EXPECT_EQ(fx->sceneBanks[1][2].values[slot(kGateShape)], 0.0f);
    EXPECT_EQ(fx->sceneBanks[1][3].values[slot(kGateShape)], 4.0f / 13.0f);
}

// Step 2's log-scale Stretch Amount for the five old factors. The expected
// amounts are the factor's logarithm to base 20, worked by hand:
// ln 1.5 / ln 20 = 0.4054651 / 2.9957323 = 0.1353476, ln 2 / ln 20 =
// 0.2313782, ln 4 / ln 20 = 0.4627564, ln 8 / ln 20 = 0.6941347, and 32
// limited to 20 gives 1; the live Stretch Amount of factor 2 is
// 100 x 0.2313782.
TEST_F(Migration, StretchAmountFollowsTheLogOfTheOldFactor) {
    BlockSpec s = spec(7);
    const float stored[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    const float expected[5] = {0.1353476f, 0.2313782f, 0.4627564f, 0.6941347f, 1.0f};  // 1.5, 2, 4, 8, 32 (limited to 20)
    for (int32_t k = 0; k < 5; ++k) s.rows[k].values[slot(kStretchAmount)] = stored[k];
    fx->setParameterPlain(kStretchAmount, 25.0f);  // factor 2
    load(s);
    for (int32_t k = 0; k < 5; ++k) {
        const float got = fx->sceneBanks[1][k].values[slot(kStretchAmount)];
        const float e = expected[k];
        // The worked values are printed to seven places: half a unit of the
        // last place, and one float step beyond it.
        EXPECT_LE(std::fabs(got - e), 0.5e-7f + std::fabs(std::nextafter(e, 2.0f) - e)) << k << ": " << got;
    }
    EXPECT_NEAR(fx->plainValue(kStretchAmount), 23.13782f, 23.13782f * 2.5e-7f);
}

// A version-3 block runs steps 1 to 6 and 8: the chained Space Time
// conversions, Space High Cut from its fixed value, Chaos and Trigger.
TEST_F(Migration, VersionThreeEndsWithTheFixedHighCutAndTheTriggerFromThePunchSettings) {
    BlockSpec s = spec(3);
    s.rows[0].values[slot(kSpaceTime)] = 0.75f;  // old option 3 -> 3 -> reordered 2
    fx->setParameterPlain(kSpaceTime, 3.0f);
    fx->setParameterPlain(kSpaceHighCut, 10.0f);
    fx->setParameterPlain(kPunchMode, 0.0f);
    fx->setParameterPlain(kPunchQuantize, 2.0f);  // 1/16T
    load(s);
    EXPECT_EQ(fx->sceneBanks[1][0].values[slot(kSpaceTime)], 0.25f);
    EXPECT_EQ(fx->paramInt(kSpaceTime), 2);
    EXPECT_EQ(fx->value(kSpaceHighCut), norm(kSpaceHighCut, 100.0f - 68.4f));
    EXPECT_EQ(fx->paramInt(kTrigger), 4);  // 1/16T
    EXPECT_EQ(fx->plainValue(kChaos), 0.0f);

    auto other = std::make_unique<ZQSKARVEN>();
    other->prepare(48000.0, 256);
    other->setParameterPlain(kPunchMode, 1.0f);  // Pattern
    const std::vector<uint8_t> bytes = buildBlock(s);
    other->setState(bytes.data(), bytes.size());
    other->applyPendingState();
    EXPECT_EQ(other->paramInt(kTrigger), 0);  // Pattern
}

// Version 1 scenes held 48 values in older meanings.
TEST_F(Migration, AVersionOneSceneIsRebuiltFromItsFirst48Values) {
    zq::Scene scene = fx->makeScene("OLD NAME");
    float old[zq::kSceneValues];
    for (float& v : old) v = 0.3f;
    old[slot(kStutRate)] = 1.0f / 3.0f;
    old[slot(kStutFeel)] = 3.0f / 9.0f;
    old[slot(kGateGrid)] = 0.7f;  // trunc(3.5) = 3
    old[slot(kFltSweep)] = 0.4f;  // round(2) = 2 -> option 1
    old[slot(kFilterType)] = 0.5f;  // round(1) = 1 -> HP
    fx->convertLegacyScene(scene, old);
    const zq::Scene blank = fx->makeScene("");
    EXPECT_STREQ(scene.name, "OLD NAME");
    EXPECT_EQ(scene.used, 1);
    EXPECT_EQ(scene.values[slot(kStutRate)], norm(kStutRate, 70.0f));
    EXPECT_EQ(scene.values[slot(kStutFeel)], norm(kStutFeel, 0.0f));
    EXPECT_EQ(scene.values[slot(kGateGrid)], norm(kGateGrid, 87.5f));
    EXPECT_EQ(scene.values[slot(kFltSweep)], norm(kFltSweep, 1.0f));
    EXPECT_EQ(scene.values[slot(kFilterType)], norm(kFilterType, 1.0f));
    EXPECT_EQ(scene.values[slot(kStretchOn)], 0.0f);
    EXPECT_EQ(scene.values[slot(kStretchAmount)], blank.values[slot(kStretchAmount)]);
    EXPECT_EQ(scene.values[slot(kStretchType)], norm(kStretchType, 1.0f));
    EXPECT_EQ(scene.values[slot(kStretchPattern)], norm(kStretchPattern, 28.0f));
    EXPECT_EQ(scene.values[1], 0.3f);
    for (int32_t i = 48; i < zq::kSceneValues; ++i) EXPECT_EQ(scene.values[i], blank.values[i]) << i;
}

TEST_F(Migration, AVersionOneBlockFillsBankBAndTheRandomSceneAndResetsBankAndBassBypass) {
    BlockSpec s = spec(1);
    s.rows[2].name = "THIRD";
    s.rows[6].name = "";
    s.selection = 7;
    fx->setParameterPlain(zq::param::bank, 3.0f);
    fx->setParameterPlain(zq::param::bassbypass, 0.0f);
    {
        zq::SceneWriteScope w(fx->sceneSequence, fx->sceneWriteDepth);
        zq::publishScene(fx->sceneBanks[3][5], fx->makeScene("GONE"));
    }
    load(s);
    EXPECT_STREQ(fx->sceneBanks[1][2].name, "THIRD");
    for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(fx->sceneBanks[1][k].used, 1) << k;
    EXPECT_EQ(fx->sceneBanks[1][6].used, 0);
    EXPECT_EQ(fx->sceneBanks[3][5].used, 0);
    EXPECT_STREQ(fx->sceneBanks[3][5].name, "");
    EXPECT_EQ(fx->randomScene.used, 1);
    EXPECT_EQ(fx->loadedBank.load(), 1);
    EXPECT_EQ(fx->loadedSlot.load(), 8);
    EXPECT_EQ(fx->paramInt(zq::param::bank), 1);
    EXPECT_EQ(fx->paramInt(zq::param::bassbypass), 4);
}

}  // namespace state_migrations_test
}  // namespace zqtest
