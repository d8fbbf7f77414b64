// The engine reset: the rings forgotten in constant time read exactly as
// rings cleared in full would (the engine's own lines and the horizon on
// its own, against a model that really clears); an instance played hard
// or disturbed by hand and then reset (a restart, a resume, the state
// loader's reset) plays bit for bit as a fresh one, with the same automate
// calls; what no output shows checked where it stands; sizes,
// coefficients and parameters kept, and no allocation on the way (it runs
// on the audio thread).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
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

// What the reset sets that no output shows: the first step after a reset
// decides every trigger, voice, Gate cell and Cut-Up window afresh, the
// lanes, fades and counters start over from what it decides, and the
// lines read relative to their write positions, so leaving these stale
// would change nothing heard in the runs above (each was tried, by leaving
// its line out of the reset). They are checked where they stand.
TEST(ResetEngine, SetsWhatTheFirstStepHidesFromTheOutput) {
    auto fx = preparedEffect(44100.0);
    disturb(*fx);
    fx->resetEngine();
    const zq::Voice rest;
    for (const zq::EffectRow& row : fx->effectRows) {
        for (const zq::Voice* v : {&row.voice, &row.previousVoice, &row.olderVoice}) {
            EXPECT_EQ(v->kind, rest.kind);
            EXPECT_EQ(v->speed, rest.speed);
            EXPECT_EQ(v->schedule.count, rest.schedule.count);
        }
    }
    const zq::UnitTrigger idle;
    for (const zq::UnitTrigger& t : fx->unitTriggers) {
        EXPECT_EQ(t.on, idle.on);
        EXPECT_EQ(t.manual, idle.manual);
        EXPECT_EQ(t.startSample, idle.startSample);
        EXPECT_EQ(t.lengthSamples, idle.lengthSamples);
        EXPECT_EQ(t.randomDraw, idle.randomDraw);
    }
    for (const auto& kind : fx->reseedSlots)
        for (const zq::ReseedSlot& slot : kind) EXPECT_EQ(slot.position, std::numeric_limits<int64_t>::min());
    for (int u = 0; u < zq::kNumUnits; ++u) {
        EXPECT_EQ(fx->unitActive[u], 0);
        EXPECT_EQ(fx->unitLamps[u], 0);
    }
    for (int u = 0; u < zq::kNumUnits; ++u) {
        EXPECT_EQ(fx->unitStarted[u], 0);
        EXPECT_EQ(fx->unitLampsShown[u], 0);
    }
    // The clocks start over; the first sample is a new step.
    EXPECT_EQ(fx->stepPosition, -(int64_t{1} << 62));
    EXPECT_EQ(fx->historyClock, 0);
    EXPECT_EQ(fx->positionStepsPerBeat, 0);
    EXPECT_EQ(fx->freeBeatPosition, 0.0);
    EXPECT_EQ(fx->barStartSample, 0);
    EXPECT_EQ(fx->randomBarCounter, 0);
    EXPECT_EQ(fx->punchQuantActive, 0);
    EXPECT_EQ(fx->cutUpReversed, 0);
    EXPECT_EQ(fx->stretch.restartPending, 0);
    EXPECT_EQ(fx->stretch.restartFade, 1.0f);
    EXPECT_EQ(fx->reverseEnvelope, 1.0f);
    const zq::CutUpState& c = fx->cutUp;
    for (int64_t v : {c.holdUntilStep, c.sixteenth, c.eighth, c.analysisBlock})
        EXPECT_EQ(v, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(c.windowStart, -1);
    EXPECT_EQ(c.fillActive, 0);
    EXPECT_EQ(c.restartRequest, 0);
    EXPECT_EQ(c.category, -1);
    EXPECT_EQ(c.analysisPick, -1);
    EXPECT_EQ(c.nextDecision, 0.0);
    EXPECT_EQ(fx->gate.gateBlocked, 0);
    EXPECT_EQ(fx->gate.gatePeriodBeats, 0.5);
    EXPECT_EQ(fx->gate.gateCell, std::numeric_limits<int64_t>::min());
    // The echo writes from the start of its cleared line; open gates, no
    // ducking, the large reverb idle.
    EXPECT_EQ(fx->space.echoWrite, 0);
    EXPECT_EQ(fx->space.duckGain, 1.0f);
    for (int g = 0; g < 2; ++g) EXPECT_EQ(fx->space.spaceGateGain[g], 1.0f);
    EXPECT_EQ(fx->space.largeMix, 0.0f);
    EXPECT_EQ(fx->space.largeActive, 0);
    EXPECT_EQ(fx->space.tailFade, 1.0f);
    EXPECT_EQ(fx->rampSettings.tailsCleared, 0);
    EXPECT_EQ(fx->analysis.energyHistory.bins[2][1][5], 0.0f);
    for (const zq::BassKeepLane& lane : fx->bassKeepLanes) {
        EXPECT_EQ(lane.lowPass[0].z1, 0.0);
        EXPECT_EQ(lane.highPass[3].z2, 0.0);
        EXPECT_EQ(lane.fade, 0.0f);
        EXPECT_EQ(lane.inEnvelope, 0.0f);
        EXPECT_EQ(lane.outEnvelope, 0.0f);
        EXPECT_EQ(lane.gain, 1.0f);
    }
}

// What the reset must leave alone: the fade steps belong to the code that
// arms a fade, the onset count and the Cut-Up settings copy stay, and the
// designs and coefficients stand until their settings change.
TEST(ResetEngine, LeavesWhatItDoesNotName) {
    auto fx = preparedEffect(44100.0);
    disturb(*fx);
    const float analysisCoefficient = fx->analysis.inputAnalysis[6];
    const double splitDesign = fx->stretch.stretchCapture.splitLowPass[1].b0;
    fx->resetEngine();
    for (const zq::EffectRow& row : fx->effectRows) EXPECT_EQ(row.previousFadeStep, 0.125f);
    EXPECT_EQ(fx->stretch.stretchCapture.onsetCount, 9u);
    EXPECT_EQ(fx->cutUp.pick, 123);
    EXPECT_EQ(fx->analysis.inputAnalysis[6], analysisCoefficient);
    EXPECT_GT(analysisCoefficient, 0.0f);
    EXPECT_EQ(fx->stretch.stretchCapture.splitLowPass[1].b0, splitDesign);
    EXPECT_NE(splitDesign, 1.0);
    for (const zq::FilterChannel& ch : fx->filter.filterChannels) EXPECT_EQ(ch.sampleRate, 44100.0f);
}

// The engage fade, mix and volume go straight to what the parameters ask.
// The gains are 10^(dB / 20), from a table of decibels: -6 dB 0.50118723,
// +6 dB 1.9952623, -24 dB 0.063095734.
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

// ---- a reset engine against a fresh one ----
//
// Two instances set up alike; one is played hard first (every unit by its
// pattern with its bass keep, then punched on top, the Stutter motion and
// the tempo changing, noisy input), the other not at all. After the reset
// both get the same input and settings: every output sample and every
// automate call must be the same, so no state of the play survives the
// reset where it could be heard or seen by the host.

constexpr int32_t kTimeFlags = vst::kVstTempoValid | vst::kVstPpqPosValid | vst::kVstBarsValid | vst::kVstTimeSigValid;

// The parameters the play moves: Engage, and each unit's switch, pattern
// and motion, its punch and its bass keep.
std::vector<int32_t> playedParameters() {
    std::vector<int32_t> indexes{zq::param::engage};
    for (int u = 0; u < zq::kNumUnits; ++u) {
        indexes.push_back(zq::effectFirstParam[u] + zq::kGroupOn);
        indexes.push_back(zq::effectFirstParam[u] + zq::kGroupMotion);
        indexes.push_back(zq::effectFirstParam[u] + zq::kGroupPattern);
        indexes.push_back(zq::punchParams[u]);
        if (zq::bassKeepParams[u] >= 0) indexes.push_back(zq::bassKeepParams[u]);
    }
    return indexes;
}

// Every unit (but one left out, when asked) on by a pattern of its own
// with its bass keep; punched too when asked. variant picks other patterns
// and motions.
void playEveryUnit(zqtest::Host& h, bool punched, int variant, int leftOut = -1) {
    h.setParameter(zq::param::engage, 1.0f);  // off by default (and at a restart): nothing would be heard
    for (int u = 0; u < zq::kNumUnits; ++u) {
        if (u == leftOut) continue;
        const float shift = 0.13f * static_cast<float>(variant + u);
        h.setParameter(zq::effectFirstParam[u] + zq::kGroupOn, 1.0f);
        h.setParameter(zq::effectFirstParam[u] + zq::kGroupPattern, shift - std::floor(shift));
        h.setParameter(zq::effectFirstParam[u] + zq::kGroupMotion, 0.25f * static_cast<float>((variant + u) % 5));
        h.setParameter(zq::punchParams[u], punched ? 1.0f : 0.0f);
        if (zq::bassKeepParams[u] >= 0) h.setParameter(zq::bassKeepParams[u], 1.0f);
    }
}

void startPlaying(zqtest::Host& h, double ppq, double tempo) {
    zqtest::Transport& t = h.transport();
    t.flags = kTimeFlags | vst::kVstTransportPlaying;
    t.ppqPos = ppq;
    t.samplePos = 0.0;
    t.tempo = tempo;
    t.advance = true;
}

struct TwinRun {
    static constexpr int32_t kFrames = 64;
    // A low rate keeps the runs cheap (the suite also runs under emulation).
    // At 16 kHz the fresh instance's 0.3 s hold-off and the meter's 0.1 s
    // period are whole numbers of blocks, so the read-outs of both fall in
    // the same blocks once the hold-off is over.
    static constexpr double kRate = 16000.0;
    zqtest::Host played{&VSTPluginMain}, fresh{&VSTPluginMain};
    std::vector<float> inLeft = std::vector<float>(kFrames), inRight = std::vector<float>(kFrames);
    std::vector<float> out[2];
    Lcg noise{7};
    int64_t n = 0;
    std::vector<float> defaults;

    void setUp() {
        for (zqtest::Host* h : {&played, &fresh}) {
            h->setSampleRate(static_cast<float>(kRate));
            h->setBlockSize(kFrames);
            h->resume();
            objectOf(*h).rngSeed.store(0x2468ACE1u);
            h->transport().sampleRate = kRate;
            h->transport().flags = kTimeFlags;
        }
        for (int32_t i : playedParameters()) defaults.push_back(fresh.getParameter(i));
    }
    void nextInput() {
        for (int32_t i = 0; i < kFrames; ++i, ++n) {
            const float tone = static_cast<float>(0.3 * std::sin(0.031 * static_cast<double>(n)));
            // Bursts every 5000 samples give the onset and rhythm analyses hits.
            const float burst = (n % 5000) < 300 ? 0.4f * noise.sample() : 0.0f;
            inLeft[static_cast<size_t>(i)] = tone + burst + 0.05f * noise.sample();
            inRight[static_cast<size_t>(i)] = -tone + burst + 0.05f * noise.sample();
        }
    }
    void playOnly(int32_t blocks) {
        for (int32_t k = 0; k < blocks; ++k) {
            nextInput();
            played.processSeparate(inLeft, inRight, out[0], out[1]);
        }
    }
    // Blocks in s seconds.
    static int32_t blocksIn(double s) { return static_cast<int32_t>(s * kRate) / kFrames; }
    // The disturbance: close to three seconds, Cut-Up's window and
    // Stretch's plans included; it ends with every setting back where the
    // fresh instance has it.
    void playHard() {
        startPlaying(played, 0.0, 300.0);
        playEveryUnit(played, false, 0);
        playOnly(blocksIn(1.7));  // by pattern, past two bars: Cut-Up takes its window
        played.transport().tempo = 173.0;
        playEveryUnit(played, true, 1);
        playOnly(blocksIn(0.6));
        playEveryUnit(played, true, 2);
        playOnly(blocksIn(0.4));
        const std::vector<int32_t> indexes = playedParameters();
        for (size_t i = 0; i < indexes.size(); ++i) played.setParameter(indexes[i], defaults[i]);
        played.transport().flags = kTimeFlags;  // stop, in the middle of the tails
        playOnly(1);
        played.clearAutomations();
    }
    // Both instances from here on, block by block; the units must change
    // the sound, or the comparison would show nothing.
    void compare(int32_t blocks, const char* phase) {
        std::vector<float> freshOut[2];
        int64_t changed = 0;
        for (int32_t k = 0; k < blocks; ++k) {
            nextInput();
            played.processSeparate(inLeft, inRight, out[0], out[1]);
            fresh.processSeparate(inLeft, inRight, freshOut[0], freshOut[1]);
            for (int ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < kFrames; ++i) {
                    const size_t at = static_cast<size_t>(i);
                    ASSERT_EQ(bitsOf(out[ch][at]), bitsOf(freshOut[ch][at]))
                        << phase << ", block " << k << ", channel " << ch << ", frame " << i;
                    if (out[ch][at] != (ch == 0 ? inLeft : inRight)[at]) ++changed;
                }
        }
        if (blocks > 1) {
            EXPECT_GT(changed, blocks * kFrames / 5) << phase;  // a tenth of the samples or more
        }
    }
    // Every unit by pattern, then punched, on both.
    void compareEveryUnit(int leftOut = -1) {
        // The first block takes the reset (a restart puts the opening state
        // back in it); the settings come after it.
        compare(1, "the first block");
        if (testing::Test::HasFatalFailure()) return;
        for (zqtest::Host* h : {&played, &fresh}) playEveryUnit(*h, false, 3, leftOut);
        compare(blocksIn(1.6), "by pattern");  // two bars: every pattern comes round
        if (testing::Test::HasFatalFailure()) return;
        for (zqtest::Host* h : {&played, &fresh}) playEveryUnit(*h, true, 4, leftOut);
        compare(blocksIn(0.5), "punched");
    }
    // The automate calls of both since the reset, the block each came in
    // counted from the reset's block. A fresh instance applies its opening
    // state in its first block: it sends every read-out once the 0.3 s
    // the host is given to digest that have passed, and nothing before.
    // The calls are compared from the block after that bulk.
    static constexpr int64_t kFreshHoldOffBlocks = static_cast<int64_t>(0.3 * kRate) / kFrames + 2;
    void expectSameAutomation(int64_t playedFirst, int64_t freshFirst) {
        const int64_t skipBlocks = kFreshHoldOffBlocks;
        auto since = [skipBlocks](const std::vector<zqtest::AutomateCall>& calls, int64_t first) {
            std::vector<std::tuple<int64_t, int32_t, uint32_t>> out;
            for (const zqtest::AutomateCall& c : calls)
                if (c.block - first >= skipBlocks) out.emplace_back(c.block - first, c.index, bitsOf(c.value));
            return out;
        };
        const auto a = since(played.automations(), playedFirst);
        const auto b = since(fresh.automations(), freshFirst);
        EXPECT_GT(a.size(), 10u);  // lamps, meter and read-outs came
        EXPECT_TRUE(a == b) << a.size() << " automate calls after the reset, " << b.size() << " from the fresh instance";
    }
};

// How a reset comes, and how both instances go on after it.
struct ResetPath {
    const char* name;
    void (*disturbAndReset)(TwinRun&);
    double startPpq;      // where both play on from
    int leftOut;          // a unit kept off on both (-1: none)
    bool sameAutomation;  // whether the host must see the same calls
};

void PrintTo(const ResetPath& p, std::ostream* os) { *os << p.name; }

class ResetPaths : public testing::TestWithParam<ResetPath> {};

TEST_P(ResetPaths, APlayedThenResetInstancePlaysAsAFreshOne) {
    const ResetPath& path = GetParam();
    TwinRun run;
    run.setUp();
    ASSERT_NE(run.fresh.effect(), nullptr);
    path.disturbAndReset(run);
    const int64_t playedFirst = run.played.blocksProcessed() + 1;
    const int64_t freshFirst = run.fresh.blocksProcessed() + 1;
    for (zqtest::Host* h : {&run.played, &run.fresh}) startPlaying(*h, path.startPpq, 300.0);
    run.compareEveryUnit(path.leftOut);
    if (path.sameAutomation) run.expectSameAutomation(playedFirst, freshFirst);
}

const ResetPath kResetPaths[] = {
    // A start at the song start resets the engine on the audio thread.
    {"RestartAfterHardPlay", [](TwinRun& run) { run.playHard(); }, 0.0, -1, true},
    // A suspend and resume (the host's mains switch) prepares the engine
    // again, which resets it; play then goes on mid-song, without a
    // restart. The free LFO and the Filter's coefficient count run on
    // through a prepare (only a restart sets them to 0), so the Filter
    // stays off. The focus page's shown values are host feedback, which a
    // prepare leaves as they are, while the fresh instance shows its page
    // for the first time: the calls are not compared.
    {"ResumeAfterHardPlay",
     [](TwinRun& run) {
         run.playHard();
         run.played.suspend();
         run.played.resume();
     },
     16.0, zq::Filter, false},
    // Every state the reset returns to rest put somewhere else by hand
    // (the drops, tail fades, plans and fades that play reaches only now
    // and then among them), then the reset the state loader runs on the
    // audio thread while the transport stands; play goes on mid-song.
    {"EveryStateDisturbedByHand",
     [](TwinRun& run) {
         ZQSKARVEN& fx = objectOf(run.played);
         disturb(fx);
         fx.resetEngine();
     },
     16.0, -1, true},
};

INSTANTIATE_TEST_SUITE_P(ResetEngine, ResetPaths, testing::ValuesIn(kResetPaths),
                         [](const testing::TestParamInfo<ResetPath>& info) { return std::string(info.param.name); });

}  // namespace reset_test
