// The engine reset: the rings forgotten in constant time read exactly as
// rings cleared in full would (the engine's own lines and the horizon on
// its own, against a model that really clears), every voice, fade, trigger
// and unit state back at rest, sizes, coefficients and parameters kept,
// and no allocation on the way (it runs on the audio thread).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "effect/zqskarven.h"
#include "engine/ring.h"
#include "framework/vst2.h"
#include "tests/host/test_host.h"

extern "C" vst::AEffect* VSTPluginMain(vst::HostCallback hostCallback);

namespace reset_test {

uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// A small deterministic generator, the same on every target.
struct Lcg {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
    float sample() { return static_cast<float>(next() % 2001u) / 1000.0f - 1.0f; }
};

// A pair of lines that really are cleared, next to the pair under a horizon.
struct Model {
    std::vector<float> left, right;
    void clear() {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
    }
};

struct Guarded {
    std::vector<float> left, right;
    zq::RingHorizon horizon;
};

void expectSameReads(const Guarded& g, const Model& m) {
    for (size_t i = 0; i < m.left.size(); ++i) {
        ASSERT_EQ(g.horizon.read(g.left, i), m.left[i]) << "left slot " << i;
        ASSERT_EQ(g.horizon.read(g.right, i), m.right[i]) << "right slot " << i;
    }
}

class RingHorizonAgainstFullClear : public testing::TestWithParam<size_t> {};

TEST_P(RingHorizonAgainstFullClear, ReadsTheSameAfterAnySequenceOfWritesAndResets) {
    const size_t n = GetParam();
    Guarded g{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f), {}};
    g.horizon.size(n);
    Model m{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
    Lcg rng{n};
    for (int round = 0; round < 40; ++round) {
        // Bursts of sequential writes (recording), scattered single writes
        // (a delay line's write slot after a jump), then sometimes a reset.
        const size_t start = rng.next() % n;
        const size_t run = rng.next() % (2 * n);
        for (size_t k = 0; k < run; ++k) {
            const size_t i = (start + k) % n;
            const float l = rng.sample(), r = rng.sample();
            g.horizon.write(i, g.left, l, g.right, r);
            m.left[i] = l;
            m.right[i] = r;
        }
        for (int k = 0; k < 5; ++k) {
            const size_t i = rng.next() % n;
            const float v = rng.sample();
            g.horizon.renew(i, g.left, g.right);
            g.left[i] = v;
            m.left[i] = v;
        }
        if (rng.next() % 3 == 0) {
            g.horizon.forget();
            m.clear();
        }
        expectSameReads(g, m);
        if (HasFatalFailure()) return;
    }
}

// Shorter than a chunk, not a multiple of it, and a power of two.
INSTANTIATE_TEST_SUITE_P(Lengths, RingHorizonAgainstFullClear, testing::Values(16, 255, 257, 1371, 4096));

TEST(RingHorizon, ForgetsCorrectlyWhenItsGenerationWrapsAround) {
    Guarded g{std::vector<float>(600, 0.0f), std::vector<float>(600, 0.0f), {}};
    g.horizon.size(600);
    g.horizon.generation = std::numeric_limits<uint32_t>::max();
    g.horizon.write(10, g.left, 1.0f, g.right, 2.0f);
    g.horizon.write(590, g.left, 3.0f, g.right, 4.0f);
    g.horizon.forget();  // wraps: no stamp may match the new generation
    for (size_t i : {size_t{10}, size_t{590}, size_t{300}}) {
        EXPECT_EQ(g.horizon.read(g.left, i), 0.0f);
        EXPECT_EQ(g.horizon.read(g.right, i), 0.0f);
    }
    g.horizon.write(11, g.left, 5.0f, g.right, 6.0f);
    EXPECT_EQ(g.horizon.read(g.left, 11), 5.0f);
    EXPECT_EQ(g.horizon.read(g.left, 10), 0.0f) << "the renewed chunk was zeroed";
}

TEST(RingIndex, NegativePositionsWrapWithTheMask) {
    EXPECT_EQ(zq::ringIndex(-1, 4095), 4095u);
    EXPECT_EQ(zq::ringIndex(-4096, 4095), 0u);
    EXPECT_EQ(zq::ringIndex(std::numeric_limits<int64_t>::min(), 4095), 0u);
    EXPECT_EQ(zq::ringIndex(4097, 4095), 1u);
    // Lines of tuned length wrap once in either direction.
    EXPECT_EQ(zq::wrapIndex(-1, 79392), 79391u);
    EXPECT_EQ(zq::wrapIndex(-79392, 79392), 0u);
    EXPECT_EQ(zq::wrapIndex(79392, 79392), 0u);
    EXPECT_EQ(zq::wrapIndex(2 * 79392 - 1, 79392), 79391u);
}

std::unique_ptr<ZQSKARVEN> preparedEffect(double rate) {
    auto fx = std::make_unique<ZQSKARVEN>();
    fx->prepare(rate, 128);
    return fx;
}

// Every group of lines of the engine that a horizon guards, as the engine
// lists them (rows that record nothing have empty lines and are left out).
std::vector<zq::LineGroup> guardedGroups(ZQSKARVEN& fx) {
    std::vector<zq::LineGroup> groups;
    fx.forEachEngineLine([&groups](const zq::LineGroup& g) {
        if (g.horizon && g.length > 0) groups.push_back(g);
    });
    return groups;
}

// Writes value(position, line) at clock positions [from, to) the way the
// engine records: slot = position AND mask (or modulo a tuned length).
template <class Value>
void record(const zq::LineGroup& g, int64_t from, int64_t to, Value value) {
    const int64_t n = static_cast<int64_t>(g.horizon->length);
    const bool powerOfTwo = (n & (n - 1)) == 0;
    for (int64_t p = from; p < to; ++p) {
        const size_t i = powerOfTwo ? zq::ringIndex(p, n - 1) : static_cast<size_t>(p % n);
        switch (g.count) {
            case 1: g.horizon->renew(i, *g.lines[0]); break;
            case 2: g.horizon->renew(i, *g.lines[0], *g.lines[1]); break;
            default: g.horizon->renew(i, *g.lines[0], *g.lines[1], *g.lines[2], *g.lines[3]); break;
        }
        for (int32_t l = 0; l < g.count; ++l) (*g.lines[l])[i] = value(p, static_cast<size_t>(l));
    }
}

TEST(ResetEngine, EveryRingReadsAsAfterAFullClear) {
    // Record more than a whole ring, reset, record a little: every slot
    // (including those a negative position reaches, at the ring's end)
    // reads what a ring cleared at the reset and written the same way holds.
    auto fx = preparedEffect(48000.0);
    const std::vector<zq::LineGroup> groups = guardedGroups(*fx);
    // The three recording rings, the band rings, the echo and 36 reverb lines.
    ASSERT_EQ(groups.size(), 3u + 1u + 1u + 12u + 24u);
    auto before = [](int64_t p, size_t l) { return 0.5f + static_cast<float>((p * 7 + static_cast<int64_t>(l)) % 97) * 0.001f; };
    auto after = [](int64_t p, size_t l) { return -0.25f - static_cast<float>((p * 3 + static_cast<int64_t>(l)) % 89) * 0.001f; };
    for (const zq::LineGroup& g : groups) record(g, 0, static_cast<int64_t>(g.horizon->length) + 300, before);

    fx->resetEngine();

    const int64_t written = 1000;  // the clock restarts at 0
    for (const zq::LineGroup& g : groups) {
        record(g, 0, written, after);
        const int64_t n = static_cast<int64_t>(g.horizon->length);
        for (size_t l = 0; l < static_cast<size_t>(g.count); ++l) {
            // The model: a cleared line with the same writes.
            std::vector<float> model(static_cast<size_t>(n), 0.0f);
            for (int64_t p = 0; p < written; ++p) model[static_cast<size_t>(p % n)] = after(p, l);
            for (int64_t i = 0; i < n; ++i) {
                ASSERT_EQ(g.horizon->read(*g.lines[l], static_cast<size_t>(i)), model[static_cast<size_t>(i)])
                    << "line length " << n << ", line " << l << ", slot " << i;
            }
        }
    }
}

// The lines without a horizon: the flanger and smear lines.
std::vector<std::vector<float>*> plainLines(ZQSKARVEN& fx) {
    std::vector<std::vector<float>*> lines;
    fx.forEachEngineLine([&lines](const zq::LineGroup& g) {
        if (!g.horizon) lines.insert(lines.end(), g.begin(), g.end());
    });
    return lines;
}

TEST(ResetEngine, SmallLinesAreClearedOutright) {
    auto fx = preparedEffect(192000.0);
    const std::vector<std::vector<float>*> lines = plainLines(*fx);
    const std::vector<const std::vector<float>*> expected = {&fx->stretch.stretchCapture.smearLeft,
                                                             &fx->stretch.stretchCapture.smearRight, &fx->filter.flangerLines[0],
                                                             &fx->filter.flangerLines[1]};
    ASSERT_EQ(std::vector<const std::vector<float>*>(lines.begin(), lines.end()), expected);
    for (std::vector<float>* line : lines) std::fill(line->begin(), line->end(), 0.5f);
    fx->resetEngine();
    for (const std::vector<float>* line : lines)
        for (float v : *line) ASSERT_EQ(v, 0.0f);
}

// Puts every member the reset returns to rest somewhere else.
void disturb(ZQSKARVEN& fx) {
    for (zq::EffectRow& row : fx.effectRows) {
        row.voice.kind = zq::VoiceKind::Repeat;
        row.voice.speed = 2.0;
        row.voice.schedule.count = 5;
        row.previousVoice.kind = zq::VoiceKind::Slice;
        row.olderVoice.kind = zq::VoiceKind::Reverse;
        row.previousFade = 0.5f;
        row.olderFade = 0.25f;
        row.previousFadeStep = 0.125f;
    }
    for (zq::UnitTrigger& t : fx.unitTriggers) t = {1, 1, 99, 1e12f, 0.1f};
    for (auto& kind : fx.reseedSlots)
        for (zq::ReseedSlot& slot : kind) slot = {42, 8, 3};
    fx.stepPosition = 1234;
    zq::StretchCapture& sc = fx.stretch.stretchCapture;
    sc.onsets[3] = 77;
    sc.onsetCount = 9;
    sc.fastEnvelope = sc.slowEnvelope = sc.inEnvelope = sc.outEnvelope = 0.5f;
    sc.lastOnset = 5;
    sc.gain = 0.5f;
    sc.factor = 4.0;
    sc.lofiRate = 30000.0;
    sc.phaseMs = 3.0;
    sc.plannedAnchor = 8;
    sc.heldLeft = sc.heldRight = 0.5f;
    sc.holdPhase = 0.5;
    sc.smearIndex = 17;
    sc.splitLowPass[1].z1 = 0.5;
    sc.splitHighPass[2].z2 = 0.5;
    sc.lofiLowPass[3].z1 = 0.5;
    fx.stretch.restartPending = 1;
    fx.stretch.restartFade = 0.25f;
    fx.gate.gateBlocked = 1;
    fx.cutUp.windowStart = 500;
    fx.cutUp.recordStart = 600;
    fx.cutUp.holdUntilStep = fx.cutUp.sixteenth = fx.cutUp.eighth = fx.cutUp.analysisBlock = 3;
    fx.cutUp.fillActive = fx.cutUp.restartRequest = 1;
    fx.cutUp.category = 2;
    fx.cutUp.analysisPick = 7;
    fx.cutUp.nextDecision = 99.0;
    fx.cutUp.pick = 123;  // a setting: kept
    fx.gate.gateGain = 0.0f;
    fx.gate.gatePeriodBeats = 0.125;
    fx.gate.gateCell = 9;
    fx.filter.filterAmount = 1.0f;
    fx.filter.cutoffHz = fx.filter.cutoffTarget = 500.0f;
    for (zq::FilterChannel& c : fx.filter.filterChannels) c.ic1eq = c.ic2eq = 0.5f;
    fx.filter.flangerWrite = 300;
    fx.filter.flangerLow[0] = fx.filter.flangerDamp[1] = fx.filter.flangerEnvelope[0] = 0.5f;
    fx.filter.flangerDepth = fx.filter.flangerDepthTarget = 0.5f;
    fx.filter.flangerGuard = 0.5f;
    fx.filter.flangerLowCoefficient = 0.5f;
    fx.space.echoWrite = 400;
    fx.space.echoDelay = 1000.0f;
    fx.space.echoFeedbackTarget = 0.6f;
    fx.space.smallReverbFeedbackTarget = 0.7f;
    fx.space.verbAmountTarget = 0.8f;
    fx.space.spaceSend = fx.space.wetOnlyGain = fx.space.duckEnvelope = fx.space.inputPeak = 0.5f;
    fx.space.duckGain = 0.25f;
    fx.space.smallReverb.combPositions[5] = 10;
    fx.space.smallReverb.allpassPositions[3] = 11;
    fx.space.smallReverb.combFilterStates[7] = 0.5f;
    fx.space.largeReverb.combPositions[15] = 12;
    fx.space.largeReverb.allpassPositions[7] = 13;
    fx.space.largeReverb.combFilterStates[15] = 0.5f;
    for (zq::Biquad& b : fx.space.spaceLowCut) b.z1 = b.z2 = 0.5;
    for (zq::Biquad& b : fx.space.spaceHighCut) b.z1 = b.z2 = 0.5;
    for (zq::Biquad& b : fx.space.echoHighPass) b.z1 = b.z2 = 0.5;
    fx.space.largeMix = 0.5f;
    fx.space.largeActive = 1;
    fx.space.largeIdleSamples = 50;
    fx.space.spaceGateClosing[0] = fx.space.spaceGateClosing[1] = 1.0f;
    fx.space.spaceGateGain[0] = fx.space.spaceGateGain[1] = 0.0f;
    fx.space.echoCleared = fx.space.verbCleared = 1;
    fx.space.dropAmount = 0.5f;
    fx.space.dropGain = 0.5f;
    fx.space.tailFade = 0.0f;
    fx.rampSettings.tailsCleared = 1;
    fx.sampleClock = fx.historyClock = 5000;
    fx.controlCounter = 17;
    fx.positionStepsPerBeat = 8;
    fx.freeBeatPosition = 12.5;
    fx.barStartSample = 300;
    fx.randomBarCounter = 3;
    for (int u = 0; u < zq::kNumUnits; ++u) {
        fx.unitActive[u] = fx.unitStarted[u] = fx.unitLamps[u] = fx.unitLampsShown[u] = 1;
        fx.punchQueue[0][u] = fx.punchQueue[1][u] = fx.punchQueue[2][u] = 1;
    }
    fx.cutUpReversed = 1;
    fx.punchQuantActive = 1;
    fx.analysis.energyHistory.bins[2][1][5] = 0.5f;
    fx.analysis.energyHistory.overflow[1] = 0.5f;
    for (int k = 0; k < 6; ++k) fx.analysis.inputAnalysis[k] = 0.5f;
    fx.reverseEnvelope = 0.0f;
    fx.output.meterLevel = fx.output.meterVelocity = 0.5f;
    fx.meterTimer = 100;
    fx.output.engageFade = 0.5f;
    fx.output.mixSmoothed = fx.output.volumeSmoothed = 0.5f;
    for (zq::BassKeepLane& lane : fx.bassKeepLanes) {
        lane.lowPass[0].z1 = lane.highPass[3].z2 = 0.5;
        lane.fade = lane.inEnvelope = lane.outEnvelope = 0.5f;
        lane.gain = 0.25f;
    }
}

void expectDefaultVoice(const zq::Voice& v) {
    const zq::Voice d;
    EXPECT_EQ(v.kind, d.kind);
    EXPECT_EQ(v.speed, d.speed);
    EXPECT_EQ(v.slicePosition, d.slicePosition);
    EXPECT_EQ(v.schedule.count, d.schedule.count);
    EXPECT_EQ(v.schedule.maxLength, d.schedule.maxLength);
    EXPECT_EQ(v.schedule.randomDraw, d.schedule.randomDraw);
}

TEST(ResetEngine, ReturnsEveryUnitToRest) {
    auto fx = preparedEffect(44100.0);
    disturb(*fx);
    fx->resetEngine();

    for (const zq::EffectRow& row : fx->effectRows) {
        expectDefaultVoice(row.voice);
        expectDefaultVoice(row.previousVoice);
        expectDefaultVoice(row.olderVoice);
        EXPECT_EQ(row.previousFade, 0.0f);
        EXPECT_EQ(row.olderFade, 0.0f);
        EXPECT_EQ(row.previousFadeStep, 0.125f) << "the fade steps are the arming code's, not the reset's";
    }
    for (const zq::UnitTrigger& t : fx->unitTriggers) {
        EXPECT_EQ(t.on, 0);
        EXPECT_EQ(t.manual, 0);
        EXPECT_EQ(t.startSample, 0);
        EXPECT_EQ(t.lengthSamples, 1.0f);
        EXPECT_EQ(t.randomDraw, 0.5f);
    }
    for (const auto& kind : fx->reseedSlots)
        for (const zq::ReseedSlot& slot : kind) {
            EXPECT_EQ(slot.position, std::numeric_limits<int64_t>::min());
            EXPECT_EQ(slot.stepsPerBeat, 0);
            EXPECT_EQ(slot.count, 0);
        }
    EXPECT_EQ(fx->stepPosition, -(int64_t{1} << 62));
    EXPECT_EQ(fx->sampleClock, 0);
    EXPECT_EQ(fx->historyClock, 0);
    EXPECT_EQ(fx->controlCounter, 0u);
    EXPECT_EQ(fx->positionStepsPerBeat, 0);
    EXPECT_EQ(fx->freeBeatPosition, 0.0);
    EXPECT_EQ(fx->barStartSample, 0);
    EXPECT_EQ(fx->randomBarCounter, 0);
    for (int u = 0; u < zq::kNumUnits; ++u) {
        EXPECT_EQ(fx->unitActive[u], 0);
        EXPECT_EQ(fx->unitStarted[u], 0);
        EXPECT_EQ(fx->unitLamps[u], 0);
        EXPECT_EQ(fx->unitLampsShown[u], 0);
        for (int q = 0; q < 3; ++q) EXPECT_EQ(fx->punchQueue[q][u], 0);
    }
    EXPECT_EQ(fx->cutUpReversed, 0);
    EXPECT_EQ(fx->punchQuantActive, 0);
    EXPECT_EQ(fx->analysis.energyHistory.bins[2][1][5], 0.0f);
    EXPECT_EQ(fx->analysis.energyHistory.overflow[1], 0.0f);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(fx->analysis.inputAnalysis[k], 0.0f);
    EXPECT_GT(fx->analysis.inputAnalysis[6], 0.0f) << "coefficients are kept";
    EXPECT_EQ(fx->reverseEnvelope, 1.0f);
    EXPECT_EQ(fx->output.meterLevel, 0.0f);
    EXPECT_EQ(fx->output.meterVelocity, 0.0f);
    EXPECT_EQ(fx->meterTimer, 0);

    const zq::StretchCapture& sc = fx->stretch.stretchCapture;
    for (int64_t o : sc.onsets) EXPECT_EQ(o, 0);
    EXPECT_EQ(sc.onsetCount, 9u) << "kept";
    EXPECT_EQ(sc.fastEnvelope, 0.0f);
    EXPECT_EQ(sc.slowEnvelope, 0.0f);
    EXPECT_EQ(sc.lastOnset, -1000000);
    EXPECT_EQ(sc.inEnvelope, 0.0f);
    EXPECT_EQ(sc.outEnvelope, 0.0f);
    EXPECT_EQ(sc.gain, 1.0f);
    EXPECT_EQ(sc.factor, 1.0);
    EXPECT_EQ(sc.lofiRate, 44100.0);
    EXPECT_EQ(sc.phaseMs, 0.0);
    EXPECT_EQ(sc.plannedAnchor, -1);
    EXPECT_EQ(sc.heldLeft, 0.0f);
    EXPECT_EQ(sc.heldRight, 0.0f);
    EXPECT_EQ(sc.holdPhase, 0.0);
    EXPECT_EQ(sc.smearIndex, 0);
    EXPECT_EQ(sc.splitLowPass[1].z1, 0.0);
    EXPECT_EQ(sc.splitHighPass[2].z2, 0.0);
    EXPECT_EQ(sc.lofiLowPass[3].z1, 0.0);
    EXPECT_NE(sc.splitLowPass[1].b0, 1.0) << "designs are kept";
    EXPECT_EQ(fx->stretch.restartPending, 0);
    EXPECT_EQ(fx->stretch.restartFade, 1.0f);

    EXPECT_EQ(fx->gate.gateBlocked, 0);
    const zq::CutUpState& c = fx->cutUp;
    for (int64_t v : {c.holdUntilStep, c.sixteenth, c.eighth, c.analysisBlock})
        EXPECT_EQ(v, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(c.fillActive, 0);
    EXPECT_EQ(c.restartRequest, 0);
    EXPECT_EQ(c.recordStart, 0);
    EXPECT_EQ(c.windowStart, -1);
    EXPECT_EQ(c.category, -1);
    EXPECT_EQ(c.analysisPick, -1);
    EXPECT_EQ(c.nextDecision, 0.0);
    EXPECT_EQ(c.pick, 123) << "settings are kept";

    EXPECT_EQ(fx->gate.gateGain, 1.0f);
    EXPECT_EQ(fx->gate.gatePeriodBeats, 0.5);
    EXPECT_EQ(fx->gate.gateCell, std::numeric_limits<int64_t>::min());

    EXPECT_EQ(fx->filter.filterAmount, 0.0f);
    EXPECT_EQ(fx->filter.cutoffHz, 18000.0f);
    EXPECT_EQ(fx->filter.cutoffTarget, 18000.0f);
    for (const zq::FilterChannel& ch : fx->filter.filterChannels) {
        EXPECT_EQ(ch.ic1eq, 0.0f);
        EXPECT_EQ(ch.ic2eq, 0.0f);
        EXPECT_EQ(ch.sampleRate, 44100.0f) << "coefficients are kept";
    }
    EXPECT_EQ(fx->filter.flangerWrite, 0);
    EXPECT_EQ(fx->filter.flangerLow[0], 0.0f);
    EXPECT_EQ(fx->filter.flangerDamp[1], 0.0f);
    EXPECT_EQ(fx->filter.flangerEnvelope[0], 0.0f);
    EXPECT_EQ(fx->filter.flangerDepth, 0.0f);
    EXPECT_EQ(fx->filter.flangerDepthTarget, 0.0f);
    EXPECT_EQ(fx->filter.flangerGuard, 1.0f);
    EXPECT_NEAR(fx->filter.flangerLowCoefficient, 1.0 - std::exp(-2.0 * 3.14159265358979 * 150.0 / 44100.0), 1e-6);

    EXPECT_EQ(fx->space.echoWrite, 0);
    EXPECT_EQ(fx->space.echoDelay, 0.0f);
    EXPECT_EQ(fx->space.echoFeedback, 0.6f);
    EXPECT_EQ(fx->space.smallReverbFeedback, 0.7f);
    EXPECT_EQ(fx->space.verbAmount, 0.8f);
    EXPECT_EQ(fx->space.spaceSend, 0.0f);
    EXPECT_EQ(fx->space.wetOnlyGain, 0.0f);
    EXPECT_EQ(fx->space.duckEnvelope, 0.0f);
    EXPECT_EQ(fx->space.duckGain, 1.0f);
    EXPECT_EQ(fx->space.inputPeak, 0.0f);
    EXPECT_EQ(fx->space.smallReverb.combPositions[5], 0);
    EXPECT_EQ(fx->space.smallReverb.allpassPositions[3], 0);
    EXPECT_EQ(fx->space.smallReverb.combFilterStates[7], 0.0f);
    EXPECT_EQ(fx->space.largeReverb.combPositions[15], 0);
    EXPECT_EQ(fx->space.largeReverb.allpassPositions[7], 0);
    EXPECT_EQ(fx->space.largeReverb.combFilterStates[15], 0.0f);
    for (const zq::Biquad* set : {fx->space.spaceLowCut, fx->space.spaceHighCut})
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(set[k].z1, 0.0);
            EXPECT_EQ(set[k].z2, 0.0);
        }
    for (const zq::Biquad& b : fx->space.echoHighPass) {
        EXPECT_EQ(b.z1, 0.0);
        EXPECT_EQ(b.z2, 0.0);
    }
    EXPECT_EQ(fx->space.largeMix, 0.0f);
    EXPECT_EQ(fx->space.largeActive, 0);
    EXPECT_EQ(fx->space.largeIdleSamples, 0);
    for (int g = 0; g < 2; ++g) {
        EXPECT_EQ(fx->space.spaceGateClosing[g], 0.0f);
        EXPECT_EQ(fx->space.spaceGateGain[g], 1.0f);
    }
    EXPECT_EQ(fx->space.echoCleared, 0);
    EXPECT_EQ(fx->space.verbCleared, 0);
    // No drop, tail fade or clear carried across a reset.
    EXPECT_EQ(fx->space.dropAmount, 0.0f);
    EXPECT_EQ(fx->space.dropGain, 1.0f);
    EXPECT_EQ(fx->space.tailFade, 1.0f);
    EXPECT_EQ(fx->rampSettings.tailsCleared, 0);

    for (const zq::BassKeepLane& lane : fx->bassKeepLanes) {
        EXPECT_EQ(lane.lowPass[0].z1, 0.0);
        EXPECT_EQ(lane.highPass[3].z2, 0.0);
        EXPECT_EQ(lane.fade, 0.0f);
        EXPECT_EQ(lane.inEnvelope, 0.0f);
        EXPECT_EQ(lane.outEnvelope, 0.0f);
        EXPECT_EQ(lane.gain, 1.0f);
    }
}

// The engage fade, mix and volume go straight to what the parameters ask.
struct OutputCase {
    float engage, mixPercent, volumeDb;
    float fade, mix, volume;
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << "Engage " << c.engage << ", Mix " << c.mixPercent << " %, Volume " << c.volumeDb << " dB";
}

class ResetOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(ResetOutput, SetsTheSmoothedGainsToTheirTargets) {
    const OutputCase c = GetParam();
    auto fx = preparedEffect(48000.0);
    fx->setParameterPlain(1, c.engage);
    fx->setParameterPlain(2, c.mixPercent);
    fx->setParameterPlain(0, c.volumeDb);
    fx->output.engageFade = 0.5f;
    fx->output.mixSmoothed = fx->output.volumeSmoothed = 0.25f;
    fx->resetEngine();
    EXPECT_EQ(fx->output.engageFade, c.fade);
    EXPECT_NEAR(fx->output.mixSmoothed, c.mix, 1e-6);
    EXPECT_NEAR(fx->output.volumeSmoothed, c.volume, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Settings, ResetOutput,
                         testing::Values(OutputCase{1.0f, 100.0f, 0.0f, 1.0f, 1.0f, 1.0f},
                                         OutputCase{0.0f, 50.0f, -6.0f, 0.0f, 0.5f, 0.50118723f},
                                         OutputCase{1.0f, 0.0f, 6.0f, 1.0f, 0.0f, 1.9952623f},
                                         OutputCase{0.0f, 25.0f, -24.0f, 0.0f, 0.25f, 0.063095734f}),
                         [](const testing::TestParamInfo<OutputCase>& info) {
                             const OutputCase& c = info.param;
                             const int db = static_cast<int>(c.volumeDb);
                             return std::string(c.engage >= 0.5f ? "Engaged" : "Disengaged") + "_Mix" +
                                    std::to_string(static_cast<int>(c.mixPercent)) + "_" +
                                    (db < 0 ? "Minus" + std::to_string(-db) : std::to_string(db)) + "dB";
                         });

TEST(ResetEngine, KeepsSizesCoefficientsAndParameters) {
    auto fx = preparedEffect(96000.0);
    fx->storeValue(0, 0.3f);  // Volume
    fx->bassKeepCrossover = 120.0f;
    fx->space.spaceLowCutHz = 300.0f;
    const size_t memory = fx->engineMemoryBytes();
    const float* cutUpData = fx->effectRows[zq::CutUp].bufferLeft.data();
    fx->resetEngine();
    EXPECT_EQ(fx->engineMemoryBytes(), memory);
    EXPECT_EQ(fx->effectRows[zq::CutUp].bufferLeft.data(), cutUpData);
    EXPECT_EQ(fx->effectRows[zq::CutUp].mask, 2 * 1048576 - 1);
    EXPECT_EQ(fx->value(0), 0.3f);
    EXPECT_EQ(fx->bassKeepCrossover, 120.0f) << "designs stand until the settings change";
    EXPECT_EQ(fx->space.spaceLowCutHz, 300.0f);
    EXPECT_EQ(fx->engineSampleRate, 96000.0f);
    EXPECT_EQ(fx->enginePrepared.load(), 1);
}

TEST(ResetEngine, AllocatesNothing) {
    if (!zqtest::allocations::available()) GTEST_SKIP() << "no allocation counter in sanitizer builds";
    auto fx = preparedEffect(192000.0);
    disturb(*fx);
    zqtest::allocations::start();
    fx->resetEngine();
    fx->resetEngine();
    EXPECT_EQ(zqtest::allocations::stop(), 0);
}

// Through the audio process: play long enough to fill the rings with a
// few units on, stop, and start again at the song start (a restart, which
// resets the engine on the audio thread). The output from then on must be
// the same, bit for bit, as that of a twin whose every line was zeroed in
// full at that moment.
ZQSKARVEN& objectOf(zqtest::Host& host) {
    return *static_cast<ZQSKARVEN*>(static_cast<zol::Plugin*>(host.effect()->object));
}

void zeroEveryLine(ZQSKARVEN& fx) {
    fx.forEachEngineLine([](const zq::LineGroup& g) {
        for (std::vector<float>* line : g) std::fill(line->begin(), line->end(), 0.0f);
    });
}

TEST(ResetEngine, OutputAfterARestartEqualsTheOutputAfterAFullClear) {
    constexpr int32_t kFrames = 512;
    constexpr double kRate = 48000.0;
    zqtest::Host a(&VSTPluginMain), b(&VSTPluginMain);
    ASSERT_NE(a.effect(), nullptr);
    ASSERT_NE(b.effect(), nullptr);
    const int32_t timeFlags = vst::kVstTempoValid | vst::kVstPpqPosValid | vst::kVstBarsValid | vst::kVstTimeSigValid;
    for (zqtest::Host* h : {&a, &b}) {
        h->setSampleRate(static_cast<float>(kRate));
        h->setBlockSize(kFrames);
        h->resume();
        objectOf(*h).rngSeed.store(0x2468ACE1u);
        // Stutter, Reverse, Space and Stretch on.
        for (int32_t on : {zq::effectFirstParam[zq::Stutter], zq::effectFirstParam[zq::Reverse],
                           zq::effectFirstParam[zq::Space], zq::effectFirstParam[zq::Stretch]})
            h->setParameter(on, 1.0f);
        zqtest::Transport& t = h->transport();
        t.sampleRate = kRate;
        t.tempo = 120.0;
        t.flags = timeFlags | vst::kVstTransportPlaying;
        t.ppqPos = 1.0;
        t.advance = true;
    }
    std::vector<float> inLeft(kFrames), inRight(kFrames), outA[2], outB[2];
    Lcg noise{7};
    int64_t n = 0;
    auto nextInput = [&]() {
        for (int32_t i = 0; i < kFrames; ++i, ++n) {
            const float tone = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(n)));
            inLeft[static_cast<size_t>(i)] = tone + 0.05f * noise.sample();
            inRight[static_cast<size_t>(i)] = -tone + 0.05f * noise.sample();
        }
    };
    auto block = [&](bool compare) {
        nextInput();
        a.processSeparate(inLeft, inRight, outA[0], outA[1]);
        b.processSeparate(inLeft, inRight, outB[0], outB[1]);
        if (compare) {
            for (int ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < kFrames; ++i)
                    ASSERT_EQ(bitsOf(outA[ch][static_cast<size_t>(i)]), bitsOf(outB[ch][static_cast<size_t>(i)]))
                        << "channel " << ch << " frame " << i;
        }
    };
    // Six seconds of play fill every line but the longest rings' far ends.
    for (int k = 0; k < 560; ++k) block(false);
    for (zqtest::Host* h : {&a, &b}) h->transport().flags = timeFlags;  // stop
    block(false);
    for (zqtest::Host* h : {&a, &b}) {
        h->transport().flags = timeFlags | vst::kVstTransportPlaying;
        h->transport().ppqPos = 0.0;
        h->transport().samplePos = 0.0;
    }
    zeroEveryLine(objectOf(b));
    for (int k = 0; k < 200; ++k) {
        block(true);
        if (HasFatalFailure()) return;
    }
    // The engine clock restarted at the restart block.
    EXPECT_EQ(objectOf(a).sampleClock, int64_t{200} * kFrames);
}

}  // namespace reset_test
