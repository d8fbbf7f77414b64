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

TEST_F(EffectObjectTest, EngineStartsAtItsConstructionValues) {
    EXPECT_EQ(fx->engineSampleRate, 44100.0f);
    EXPECT_EQ(fx->tempo, 120.0f);
    EXPECT_EQ(fx->stepsPerBeat, 4);
    EXPECT_EQ(fx->patternLength, 16);
    EXPECT_EQ(fx->samplesPerStep, 5512.5f);
    EXPECT_EQ(fx->samplesPerBeat, 22050.0f);
    EXPECT_EQ(fx->samplesPerBar, 88200.0f);
    EXPECT_EQ(fx->stepPosition, -4611686018427387904LL);
    EXPECT_EQ(fx->patternCycleSteps, 64);
    EXPECT_EQ(fx->engaged, 1);
    EXPECT_EQ(fx->rngState, 0x9E3779B9u);
    for (const auto& kind : fx->reseedSlots) {
        for (const zq::ReseedSlot& s : kind) {
            EXPECT_EQ(s.position, std::numeric_limits<int64_t>::min());
            EXPECT_EQ(s.stepsPerBeat, 0);
            EXPECT_EQ(s.count, 0);
        }
    }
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
    EXPECT_EQ(fx->liveSnapshotValid.load(), 0);
    EXPECT_EQ(fx->appliedProgram, 0);
    EXPECT_EQ(fx->acceptedProgram.load(), 0);
}

void expectDefaultVoice(const zq::Voice& v) {
    EXPECT_EQ(v.kind, zq::VoiceKind::Off);
    EXPECT_EQ(v.sliceLength, 1.0);
    EXPECT_EQ(v.slicePosition, -1.0);
    EXPECT_EQ(v.secondPosition, -1.0);
    EXPECT_EQ(v.fadeLength, 64.0);
    EXPECT_EQ(v.fadeFromStep, 1.0);
    EXPECT_EQ(v.secondStep, 1.0);
    EXPECT_EQ(v.speed, 1.0);
    EXPECT_EQ(v.pingLeft, 1.0f);
    EXPECT_EQ(v.pingRight, 1.0f);
    EXPECT_EQ(v.reverseGain, 1.0f);
    EXPECT_EQ(v.startSample, 0);
    EXPECT_EQ(v.span, 0.0);
    EXPECT_EQ(v.schedule.maxLength, 1e18);
    EXPECT_EQ(v.schedule.beatLength, 22050.0);
    EXPECT_EQ(v.schedule.trimFraction, 1.0f);
    EXPECT_EQ(v.schedule.chance, 1.0f);
    EXPECT_EQ(v.schedule.envelope, 1.0f);
    EXPECT_EQ(v.schedule.wrapCycle, 1);
    EXPECT_EQ(v.schedule.level, 1.0f);
    EXPECT_EQ(v.schedule.randomDraw, 0.5f);
    EXPECT_EQ(v.schedule.nextLevel, 1.0f);
    EXPECT_EQ(v.schedule.repeatLength, 0.0);
    EXPECT_EQ(v.schedule.count, 0);
}

void expectPassThrough(const zq::Biquad& b) {
    EXPECT_EQ(b.b0, 1.0);
    EXPECT_EQ(b.b1, 0.0);
    EXPECT_EQ(b.b2, 0.0);
    EXPECT_EQ(b.a1, 0.0);
    EXPECT_EQ(b.a2, 0.0);
    EXPECT_EQ(b.z1, 0.0);
    EXPECT_EQ(b.z2, 0.0);
}

TEST_F(EffectObjectTest, RowsVoicesTriggersAndLanesStartIdle) {
    for (const zq::EffectRow& r : fx->effectRows) {
        EXPECT_TRUE(r.bufferLeft.empty());
        EXPECT_TRUE(r.bufferRight.empty());
        EXPECT_EQ(r.mask, 0);
        EXPECT_EQ(r.previousFade, 0.0f);
        EXPECT_EQ(r.olderFade, 0.0f);
        EXPECT_EQ(r.previousFadeStep, 1.0f / 64.0f);
        EXPECT_EQ(r.olderFadeStep, 1.0f / 64.0f);
        expectDefaultVoice(r.voice);
        expectDefaultVoice(r.previousVoice);
        expectDefaultVoice(r.olderVoice);
    }
    for (const zq::UnitTrigger& t : fx->unitTriggers) {
        EXPECT_EQ(t.on, 0);
        EXPECT_EQ(t.manual, 0);
        EXPECT_EQ(t.startSample, 0);
        EXPECT_EQ(t.lengthSamples, 1.0f);
        EXPECT_EQ(t.randomDraw, 0.5f);
    }
    for (const zq::BassKeepLane& l : fx->bassKeepLanes) {
        EXPECT_EQ(l.gain, 1.0f);
        EXPECT_EQ(l.envelopeDecay, 0.99999f);
        EXPECT_EQ(l.gainSmoothing, 0.0005f);
        EXPECT_EQ(l.fade, 0.0f);
        EXPECT_EQ(l.inEnvelope, 0.0f);
        for (const zq::Biquad& b : l.lowPass) expectPassThrough(b);
        for (const zq::Biquad& b : l.highPass) expectPassThrough(b);
    }
    for (const zq::Biquad& b : fx->space.spaceLowCut) expectPassThrough(b);
    for (const zq::Biquad& b : fx->space.spaceHighCut) expectPassThrough(b);
    for (const zq::Biquad& b : fx->space.echoHighPass) expectPassThrough(b);
    for (const zq::Biquad& b : fx->stretch.stretchCapture.splitLowPass) expectPassThrough(b);
    for (const zq::Biquad& b : fx->stretch.stretchCapture.lofiLowPass) expectPassThrough(b);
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
