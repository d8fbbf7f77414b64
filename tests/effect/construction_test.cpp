// What construction leaves behind: the framework identity, the engine's
// starting values, the random seed, and clean creation and teardown.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "effect/zqskarven.h"
#include "tests/effect/effect_fixture.h"

extern "C" vst::AEffect* VSTPluginMain(vst::HostCallback hostCallback);

namespace zqtest {
namespace construction_test {

TEST(ConstructionSeed, MixesTheClockAndTheAddress) {
    // Worked out apart from the code, in arbitrary-precision integers taken
    // modulo 2^64 (a few lines of Python): z = (clock XOR address) +
    // 0x76454731B0CF1186; z ^= z >> 30; z *= 0xBF58476D1CE4E5B9; z ^= z >> 27;
    // z *= 0x94D049BB133111EB; seed = low 32 bits of (z ^ z >> 31 ^ z >> 32), OR 1.
    const struct {
        int64_t clock;
        uint64_t address;
        uint32_t seed;
    } cases[] = {
        {0, 0, 0x319EA0F9u},
        {123456789012345, 0x7F0012345670ull, 0xD637AEBDu},
        {123456789012345, 0x7F0012345680ull, 0x47FAD097u},  // same clock, another object
        {-1, 0x1000, 0x3CABB527u},
    };
    for (const auto& c : cases) EXPECT_EQ(zq::constructionSeed(c.clock, c.address), c.seed) << c.clock;
}

TEST(ConstructionSeed, IsOddAndNeverZero) {
    for (int64_t t = -1000; t < 1000; ++t) {
        const uint32_t s = zq::constructionSeed(t * 7919, static_cast<uint64_t>(t) * 64);
        ASSERT_EQ(s & 1u, 1u) << t;
    }
}

TEST_F(EffectObjectTest, SetsTheFrameworkIdentityAndDefaults) {
    EXPECT_STREQ(fx->productName, "ZQ-SKARVEN");
    EXPECT_STREQ(fx->vendorName, "ZI Zuzev");
    EXPECT_EQ(fx->uniqueId, vst::fourCC('Z', 'q', 'S', 'k'));
    EXPECT_EQ(fx->version, 2502);
    EXPECT_FALSE(fx->isSynth);
    EXPECT_FALSE(fx->receivesMidi);
    EXPECT_FALSE(fx->sendsMidi);
    EXPECT_EQ(fx->numInputs, 2);
    EXPECT_EQ(fx->numOutputs, 2);
    EXPECT_EQ(fx->initialDelay, 0);
    EXPECT_EQ(fx->tailSize, 0);
    EXPECT_EQ(fx->hostEffect, nullptr);
    EXPECT_EQ(fx->hostCallback, nullptr);
    EXPECT_EQ(fx->currentProgram.load(), 0);
    EXPECT_EQ(fx->sampleRate.load(), 44100.0);
    EXPECT_EQ(fx->blockSize.load(), 128);
    EXPECT_FALSE(fx->prepared.load());
    EXPECT_EQ(fx->stateDirty.load(), 0);
    EXPECT_TRUE(fx->chunkBuffer.empty());
    EXPECT_EQ(fx->midiInCount.load(), 0);
    EXPECT_EQ(fx->midiOutCount, 0);
    EXPECT_EQ(fx->rngSeed.load() & 1u, 1u);
}

// Only what construction alone sets is checked member by member: the
// state an engine reset also sets (voices, fades, triggers, the bass-keep
// lanes, the reseed slots, the step position, every unit's state) is
// checked by the reset tests, where an engine played hard and then reset
// plays bit for bit as a fresh one. The musical clock starts at 120 BPM
// and 44.1 kHz: a 16th is 44100 x 60 / 120 / 4 = 5512.5 samples.
TEST_F(EffectObjectTest, EngineStartsAtItsConstructionValues) {
    EXPECT_EQ(fx->engineSampleRate, 44100.0f);
    EXPECT_EQ(fx->tempo, 120.0f);
    EXPECT_EQ(fx->stepsPerBeat, 4);
    EXPECT_EQ(fx->patternLength, 16);
    EXPECT_EQ(fx->samplesPerStep, 5512.5f);
    EXPECT_EQ(fx->samplesPerBeat, 22050.0f);
    EXPECT_EQ(fx->samplesPerBar, 88200.0f);
    EXPECT_EQ(fx->patternCycleSteps, 64);
    EXPECT_EQ(fx->engaged, 1);
    EXPECT_EQ(fx->rngState, 0x9E3779B9u);  // 2^32 divided by the golden ratio, rounded
    EXPECT_EQ(fx->revFadeFraction, 0.02);
    EXPECT_EQ(fx->rampSettings.rampBeats, 4.0f);
    EXPECT_EQ(fx->rampSettings.rampTail | fx->rampSettings.rampSilence | fx->rampSettings.tailsCleared, 0);
    EXPECT_EQ(fx->gate.randomShapeBeat, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(fx->gate.randomShape, 9);
    EXPECT_EQ(fx->beatsPerBar, 4.0);
    EXPECT_EQ(fx->gate.gateShapeHold, -1);
    EXPECT_EQ(fx->barIndex, 0);
    EXPECT_EQ(fx->patternAnchorBar, 0);
    EXPECT_EQ(fx->engineRan.load(), 0);
    EXPECT_EQ(fx->transportSynced.load(), 0);
}

TEST_F(EffectObjectTest, CachesStartUnknownAndEveryReadoutIsDueForSending) {
    for (int32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(fx->slotStatesShown[k], -1);
        EXPECT_EQ(fx->latchToggleRequests[k].load(), -1);
        EXPECT_EQ(fx->latchedShown[k], -1);
        EXPECT_EQ(fx->slotNameHashes[k], -1);
        EXPECT_EQ(fx->tileIndexes[k], -1);
        EXPECT_EQ(fx->punchRequests[k].load(), 0);
        EXPECT_EQ(fx->tapOneShot[k].load(), 0);
        EXPECT_EQ(fx->slotRequests[k].load(), 0);
    }
    for (int32_t v : fx->viewsShown) EXPECT_EQ(v, -1);
    for (int32_t v : fx->readoutsShown) EXPECT_EQ(v, 0);
    EXPECT_EQ(fx->focusUnit, -1);
    EXPECT_EQ(fx->focusVariant, -1);
    for (float v : fx->focusControlValues) EXPECT_EQ(v, -1.0f);
    EXPECT_EQ(fx->focusRuleValues[0].load(), -1);
    EXPECT_EQ(fx->focusRuleValues[1].load(), -1);
    for (const auto& v : fx->reportedValues) EXPECT_TRUE(std::isnan(v.load()));
    EXPECT_EQ(fx->refreshAllRequest.load(), 1);
    EXPECT_EQ(fx->refreshButtonsRequest.load(), 1);
    EXPECT_EQ(fx->refreshSceneParamsRequest.load(), 1);
    EXPECT_EQ(fx->refreshNamesRequest.load(), 1);
    EXPECT_EQ(fx->forceNamesRefresh.load(), 1);
    EXPECT_EQ(fx->sceneSetCommand.load(), 0);
    EXPECT_EQ(fx->focusHoldOff.load(), 0);
    EXPECT_EQ(fx->outputHoldOff, 0);
    EXPECT_EQ(fx->internalUpdate.load(), 0);
    EXPECT_EQ(fx->internalUpdateThread.load(), 0u);
    EXPECT_EQ(fx->audioThreadBusy.load(), 0);
    EXPECT_EQ(fx->audioThread.load(), 0u);
}

TEST_F(EffectObjectTest, NoSceneIsLoadedOrPendingAndTheLoaderIsIdle) {
    EXPECT_EQ(fx->loadedSlot.load(), -1);
    EXPECT_EQ(fx->loadedBank.load(), 0);
    EXPECT_EQ(fx->pendingSlot.load(), -1);
    EXPECT_EQ(fx->pendingBank.load(), 0);
    EXPECT_EQ(fx->replaceTarget.load(), -1);
    EXPECT_EQ(fx->currentBank, -1);
    EXPECT_EQ(fx->storeArmed.load(), 0);
    EXPECT_EQ(fx->storeButton, 0);
    EXPECT_EQ(fx->undoCountdown, 0);
    EXPECT_EQ(fx->sceneSequence.load(), 0u);
    const int32_t undoPlace[4] = {1, 0, 0, 0};
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(fx->undoPlace[i], undoPlace[i]);
    EXPECT_EQ(fx->loaderInUse.load(), -1);
    EXPECT_EQ(fx->loaderPublished.load(), 0);
    EXPECT_EQ(fx->loaderTaken, 0);
    EXPECT_EQ(fx->loaderPending.load(), 0);
    for (const zq::LoaderSlot& s : fx->loaderSlots) {
        EXPECT_EQ(s.bank, 1);
        EXPECT_EQ(s.version, 3);
        EXPECT_EQ(s.slot, 0);
        EXPECT_FALSE(s.hasOpen);
        EXPECT_EQ(s.scenes[24].used, 0);
        EXPECT_EQ(s.openValues[271], 0.0f);
    }
    EXPECT_EQ(fx->openValid, 0);
    EXPECT_EQ(fx->openSnapshotValid.load(), 0);
    EXPECT_EQ(fx->appliedProgram.load(), 0);
    EXPECT_EQ(fx->acceptedProgram.load(), 0);
}

// Nothing is allocated for the engine until prepare; the fade steps, which
// the reset leaves to the code that arms a fade, start at one 64th.
TEST_F(EffectObjectTest, NoEngineLineIsAllocatedBeforePrepare) {
    for (const zq::EffectRow& r : fx->effectRows) {
        EXPECT_TRUE(r.bufferLeft.empty());
        EXPECT_TRUE(r.bufferRight.empty());
        EXPECT_EQ(r.mask, 0);
        EXPECT_EQ(r.previousFadeStep, 1.0f / 64.0f);
        EXPECT_EQ(r.olderFadeStep, 1.0f / 64.0f);
    }
    // Every line and horizon of the engine stays empty until prepare.
    int32_t lines = 0;
    std::as_const(*fx).forEachEngineLine([&lines](const zq::ConstLineGroup& g) {
        for (const std::vector<float>* line : g) {
            EXPECT_TRUE(line->empty());
            ++lines;
        }
        if (g.horizon) {
            EXPECT_EQ(g.horizon->length, 0u);
            EXPECT_TRUE(g.horizon->stamps.empty());
        }
    });
    // Two per row; the Stretch capture's four band rings and two smear
    // lines; two echo lines, 12 small and 24 large reverb lines; two
    // flanger lines.
    EXPECT_EQ(lines, 2 * zq::kNumUnits + 6 + 2 + 12 + 24 + 2);
}

TEST(Construction, TwoEffectsGetTheirOwnSeeds) {
    std::set<uint32_t> seeds;
    std::vector<std::unique_ptr<ZQSKARVEN>> effects;
    for (int i = 0; i < 8; ++i) {
        effects.push_back(std::make_unique<ZQSKARVEN>());
        seeds.insert(effects.back()->rngSeed.load());
    }
    EXPECT_EQ(seeds.size(), effects.size());
}

intptr_t answerVersion(vst::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == vst::audioMasterVersion ? 2400 : 0;
}

// Run under the sanitizer build, a leak or a bad free anywhere in building
// or tearing down fails the run. Through the entry point linked into this
// program the effect is built and closed exactly as a host does it.
TEST(Construction, CreatingAndClosingManyTimesRunsClean) {
    for (int i = 0; i < 300; ++i) {
        vst::AEffect* e = VSTPluginMain(i % 2 == 0 ? answerVersion : nullptr);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->numParams, 272);
        e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
    }
}

// The same through the library a host loads, with a block in between.
TEST(Construction, LoadingTheLibraryManyTimesRunsClean) {
    for (int i = 0; i < 20; ++i) {
        Host host(ZQ_PLUGIN_PATH);
        ASSERT_NE(host.effect(), nullptr);
        std::vector<float> l(64, 0.5f), r(64, -0.5f);
        host.processInPlace(l, r);
        host.close();
        EXPECT_EQ(host.effect(), nullptr);
    }
}

}  // namespace construction_test
}  // namespace zqtest
