// Scene recall: what it writes and what it leaves, the selection and the
// re-send flags it leaves behind, and the Gate Shape hold over sequences of
// recalls with the reports made at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effect/catalogue.h"
#include "scenes/scene_recall.h"
#include "tests/scenes/scene_fixture.h"

namespace zqtest {
namespace recall_test {

constexpr int32_t kGateSlot = 69;  // scene slot of Gate Shape
constexpr float kSilence = 12.0f / 13.0f;
constexpr float kOnOffOn = 11.0f / 13.0f;

TEST(SceneLoadSkipped, SixteenParametersAllInScenesLeavingEightyWrites) {
    int32_t skipped = 0;
    for (int32_t p = 0; p < zq::kNumParams; ++p) skipped += zq::isSceneLoadSkipped(p) ? 1 : 0;
    EXPECT_EQ(skipped, 16);
    int32_t written = 0;
    int32_t skippedInScenes = 0;
    for (int32_t s = 0; s < zq::kSceneValues; ++s) {
        const bool skip = zq::isSceneLoadSkipped(zq::sceneSlotParam[s]);
        skippedInScenes += skip ? 1 : 0;
        if (s >= 1 && !skip) ++written;
    }
    EXPECT_EQ(skippedInScenes, 16);  // stores and states still carry them
    EXPECT_EQ(written, 80);
    EXPECT_FALSE(zq::isSceneLoadSkipped(-1));
    EXPECT_FALSE(zq::isSceneLoadSkipped(zq::kNumParams));
}

TEST(ParamEffect, EachUnitsParametersAndNothingElse) {
    // Unit and the number of parameters it owns, counted from the unit table.
    constexpr int32_t kOwned[zq::kNumUnits] = {8, 8, 8, 12, 14, 12, 7, 11};
    int32_t owned[zq::kNumUnits] = {};
    for (int32_t p = 0; p < zq::kNumParams; ++p) {
        const int32_t e = zq::paramEffect(p);
        ASSERT_GE(e, -1);
        ASSERT_LT(e, zq::kNumUnits);
        if (e >= 0) ++owned[e];
    }
    for (int32_t e = 0; e < zq::kNumUnits; ++e) EXPECT_EQ(owned[e], kOwned[e]) << e;
    struct Probe {
        int32_t param, unit;
    };
    for (const Probe pr : {Probe{19, 0}, Probe{155, 0}, Probe{26, 1}, Probe{157, 2}, Probe{47, 3}, Probe{136, 3},
                           Probe{41, 4}, Probe{245, 4}, Probe{87, 5}, Probe{262, 5}, Probe{261, -1}, Probe{78, 6},
                           Probe{200, 6}, Probe{27, 7}, Probe{249, 7}, Probe{3, -1}, Probe{69, -1}, Probe{86, -1},
                           Probe{-1, -1}, Probe{272, -1}})
        EXPECT_EQ(zq::paramEffect(pr.param), pr.unit) << pr.param;
}

struct RecallCase {
    const char* name;
    int32_t bank, slot;
    bool ownContent;    // the slot (or the random scene) is filled by the test
    float shapeStored;  // the Gate Shape the test stores there (with ownContent)
    float shapeAfter;   // < 0: the scene's own value
    int32_t hold;
    uint8_t moves;
};

class RecallTest : public ::testing::TestWithParam<RecallCase> {};

TEST_P(RecallTest, WritesTheSceneAndKeepsTheSkippedSettings) {
    const RecallCase& c = GetParam();
    auto fx = std::make_unique<ZQSKARVEN>();
    // The skipped settings away from their defaults.
    std::vector<float> kept(zq::kNumParams, -1.0f);
    for (int32_t p : zq::kSceneLoadSkipped) {
        kept[static_cast<size_t>(p)] = normalizedDefault(*fx, p) < 0.5f ? 0.8f : 0.2f;
        writeNormalized(*fx, p, kept[static_cast<size_t>(p)]);
    }
    zq::Scene& target = c.slot == zq::kRandomSceneSlot ? fx->randomScene : fx->sceneBanks[c.bank][c.slot];
    if (c.ownContent) {
        zq::Scene scene = fx->makeScene("MINE");
        uint32_t x = 2463534242u;  // fixed seed
        for (float& v : scene.values) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            v = -0.25f + 1.5f * static_cast<float>(x >> 8) / 16777216.0f;  // some outside 0..1
        }
        scene.values[kGateSlot] = c.shapeStored;
        zq::SceneWriteScope scope(fx->sceneSequence, fx->sceneWriteDepth);
        zq::publishScene(target, scene);
    }
    fx->pendingBank.store(0);
    fx->pendingSlot.store(5);
    fx->refreshButtonsRequest.store(0);
    fx->refreshSceneParamsRequest.store(0);

    fx->loadScene(c.bank, c.slot);

    for (int32_t s = 0; s < zq::kSceneValues; ++s) {
        const int32_t p = zq::sceneSlotParam[s];
        if (zq::isSceneLoadSkipped(p)) {
            EXPECT_EQ(fx->value(p), kept[static_cast<size_t>(p)]) << "skipped parameter " << p;
        } else if (s == kGateSlot && c.shapeAfter >= 0.0f) {
            EXPECT_EQ(fx->value(p), c.shapeAfter);
        } else {
            EXPECT_EQ(fx->value(p), zol::unitClamp(target.values[s])) << "parameter " << p;
        }
    }
    EXPECT_EQ(fx->gate.gateShapeHold, c.hold);
    EXPECT_EQ(fx->movesSceneActive, c.moves);
    EXPECT_EQ(fx->pendingSlot.load(), -1);
    EXPECT_EQ(fx->loadedBank.load(), c.bank);
    EXPECT_EQ(fx->loadedSlot.load(), c.slot);
    EXPECT_EQ(fx->refreshButtonsRequest.load(), 1);
    EXPECT_EQ(fx->refreshSceneParamsRequest.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, RecallTest,
    ::testing::Values(RecallCase{"FactoryDubEcho", 0, 1, false, 0.0f, -1.0f, -1, 0},
                      // A moves scene keeps its Silence and holds the shape before it (Chop).
                      RecallCase{"MovesDropOut", 4, 2, false, 0.0f, kSilence, 9, 1},
                      RecallCase{"StoredWithSilence", 2, 4, true, kSilence, kOnOffOn, -1, 0},
                      RecallCase{"StoredAboveSilence", 3, 7, true, 12.2f / 13.0f, 1.0f, -1, 0},
                      RecallCase{"StoredPulse", 1, 0, true, 0.0f, 0.0f, -1, 0},
                      RecallCase{"Random", 3, zq::kRandomSceneSlot, false, 0.0f, -1.0f, -1, 0},
                      // Counted in bank E, but no moves scene: no Silence.
                      RecallCase{"RandomInBankE", 4, zq::kRandomSceneSlot, true, kSilence, kOnOffOn, -1, 0}),
    [](const ::testing::TestParamInfo<RecallCase>& info) { return std::string(info.param.name); });

// Sequences of recalls with the transport stopped; the reports a recall
// makes at once are gathered around each recall (the end-of-block re-send
// is not one of them).
struct Recall {
    int32_t bank, slot;
    bool hostSilenceFirst = false;  // the host sets Silence just before
};
struct HoldCase {
    const char* name;
    int32_t shapeBefore;  // option set by the host first
    std::vector<Recall> recalls;
    int32_t shapeAfter;  // -1: the last scene's own option
    int32_t hold;
    std::vector<int32_t> reported;  // Gate Shape options reported at once
};

class GateShapeHoldTest : public SceneHostTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(GateShapeHoldTest, FollowsTheRecalls) {
    const HoldCase& c = GetParam();
    setPlain(zq::param::gate_shape, static_cast<float>(c.shapeBefore));
    block();
    std::vector<int32_t> reported;
    for (const Recall& r : c.recalls) {
        if (r.hostSilenceFirst) setPlain(zq::param::gate_shape, 12.0f);
        if (r.slot == zq::kRandomSceneSlot) {
            // A random scene whose Gate was not drawn copies the live shape.
            zq::Scene scene = fx().randomScene;
            scene.values[kGateSlot] = fx().value(zq::param::gate_shape);
            zq::SceneWriteScope scope(fx().sceneSequence, fx().sceneWriteDepth);
            zq::publishScene(fx().randomScene, scene);
        }
        host->clearAutomations();
        fx().loadScene(r.bank, r.slot);
        for (const AutomateCall& call : host->automations()) {
            ASSERT_EQ(call.index, zq::param::gate_shape) << "a recall reports nothing else at once";
            reported.push_back(zol::roundToInt<int32_t>(call.value * 13.0f));
        }
        block();  // the frame keeps or lets go of the hold
    }
    int32_t want = c.shapeAfter;
    if (want < 0) {
        const Recall& last = c.recalls.back();
        want = zol::roundToInt<int32_t>(fx().sceneBanks[last.bank][last.slot].values[kGateSlot] * 13.0f);
    }
    EXPECT_EQ(fx().paramInt(zq::param::gate_shape), want);
    EXPECT_EQ(fx().gate.gateShapeHold, c.hold);
    EXPECT_EQ(reported, c.reported);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, GateShapeHoldTest,
    ::testing::Values(HoldCase{"DropOutOverPulseHoldsPulse", 0, {{4, 2}}, 12, 0, {}},
                      HoldCase{"ASceneOfBankADropsTheHold", 0, {{4, 2}, {0, 0}}, -1, -1, {}},
                      HoldCase{"VerbTailAfterDropOutKeepsPulseHeld", 0, {{4, 2}, {4, 0}}, 12, 0, {}},
                      HoldCase{"HostSilenceJustBeforeHoldsChop", 0, {{4, 2, true}}, 12, 9, {}},
                      HoldCase{"RandomSceneUnderHeldSilenceGivesOnOffOn",
                               0,
                               {{4, 2}, {4, zq::kRandomSceneSlot}},
                               11,
                               -1,
                               {11}}),
    [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

}  // namespace recall_test
}  // namespace zqtest
