// The coefficient update and the control-rate modulation: which settings
// each parameter value gives, the Space filters redesigned only when their
// setting changed, the gate pulse, cutoff and flanger targets over a ramp,
// and no NaN reaching a derived setting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/biquad.h"
#include "tests/engine/engine_fixture.h"

namespace zqtest {
namespace dsp_update_test {

using zq::EffectUnit;

constexpr int32_t kParamGateChange = 33;
constexpr int32_t kParamFltCutoff = 36;
constexpr int32_t kParamSpaceTail = 40;

constexpr int32_t kRampRepeat = 0, kRampHold = 1;
constexpr double kTwoQ = 1.41421356;
constexpr double kSentinel = 42.0;  // a coefficient no design produces

class DspUpdateTest : public EngineTest {
protected:
    // Parameters go through the framework's path; the value the engine then
    // reads is the stored one, quantised by the normalised cell.
    float set(int32_t index, float plain) {
        setPlain(index, plain);
        return fx->plainValue(index);
    }
    void update() { fx->updateDspFromParams(); }

    // Marks every section of a set so a redesign is seen.
    static void mark(zq::Biquad (&sections)[4]) {
        for (zq::Biquad& s : sections) s.b0 = kSentinel;
    }
    static int marked(const zq::Biquad (&sections)[4]) {
        int n = 0;
        for (const zq::Biquad& s : sections) n += s.b0 == kSentinel ? 1 : 0;
        return n;
    }
    static void expectDesign(const zq::Biquad (&sections)[4], const zq::Biquad& reference) {
        for (const zq::Biquad& s : sections) {
            // The corner comes from powf: allow for an ulp of it.
            EXPECT_NEAR(s.b0, reference.b0, 1e-6);
            EXPECT_NEAR(s.b1, reference.b1, 1e-6);
            EXPECT_NEAR(s.b2, reference.b2, 1e-6);
            EXPECT_NEAR(s.a1, reference.a1, 1e-6);
            EXPECT_NEAR(s.a2, reference.a2, 1e-6);
        }
    }
    zq::Biquad lowPass(double f) const {
        zq::Biquad b;
        b.designLowPass(f, kTwoQ, static_cast<double>(fx->engineSampleRate));
        return b;
    }
    zq::Biquad highPass(double f) const {
        zq::Biquad b;
        b.designHighPass(f, kTwoQ, static_cast<double>(fx->engineSampleRate));
        return b;
    }
};

// ---- settings copied per block ----

TEST_F(DspUpdateTest, AmountsAreHundredthsAndMotionsOptions) {
    // Amount parameter = On + 1, motion = On + 2; Space's motion is Space Time.
    const float amounts[zq::kNumUnits] = {100.0f, 25.0f, 37.0f, 0.0f, 60.0f, 40.0f, 50.0f, 72.0f};
    const int32_t motions[zq::kNumUnits] = {3, 2, 1, 6, 0, 4, 1, 2};
    // Loop's amount and motion are option lists: what they store is read back.
    float stored[zq::kNumUnits];
    int32_t storedMotion[zq::kNumUnits];
    for (int32_t u = 0; u < zq::kNumUnits; ++u) {
        stored[u] = set(zq::effectFirstParam[u] + 1, amounts[u]);
        if (u != EffectUnit::Space)
            storedMotion[u] = static_cast<int32_t>(set(zq::effectFirstParam[u] + 2, static_cast<float>(motions[u])));
    }
    set(zq::param::echo_time, 7.0f);
    set(zq::param::echo_motion, 0.0f);
    update();
    for (int32_t u = 0; u < zq::kNumUnits; ++u) {
        SCOPED_TRACE(u);
        EXPECT_EQ(fx->unitAmounts[u], stored[u] * 0.01f);
        EXPECT_EQ(fx->unitMotions[u], u == EffectUnit::Space ? 7 : storedMotion[u]);
    }
}

TEST_F(DspUpdateTest, StutRateAndRevLengthReachTheVoices) {
    // Stut Rate picks one of ten repeat lengths by round(9 x amount); Rev
    // Length four, two or one steps by round(2 x amount). Both through the
    // voices the scheduler arms from these settings.
    struct Case {
        float percent;
        double stutterBeats;
        double reverseSteps;
    };
    const Case cases[] = {{0.0f, 1.0, 4},         {24.0f, 0.5, 4},         {25.0f, 0.5, 2},        {44.5f, 0.25, 2},
                          {74.0f, 1.0 / 12.0, 2}, {75.0f, 1.0 / 12.0, 1}, {100.0f, 1.0 / 32.0, 1}};
    fx->samplesPerBeat = 4000.0f;
    fx->samplesPerStep = 1000.0f;
    fx->samplesPerBar = 16000.0f;
    fx->historyClock = int64_t{1} << 40;
    fx->sampleClock = 100000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        set(zq::param::stut_amt, c.percent);
        set(zq::param::rev_amt, c.percent);
        update();
        fx->armStutterVoice(false);
        EXPECT_NEAR(fx->effectRows[EffectUnit::Stutter].voice.schedule.baseLength, c.stutterBeats * 4000.0, 1e-3);
        fx->startReverse(fx->sampleClock);
        EXPECT_EQ(fx->effectRows[EffectUnit::Reverse].voice.span, c.reverseSteps * 1000.0);
    }
}

TEST_F(DspUpdateTest, PatternLengthTriggerAndFilterType) {
    for (float length : {2.0f, 7.0f, 16.0f}) {
        set(zq::param::length, length);
        update();
        EXPECT_EQ(fx->patternLength, static_cast<int32_t>(length));
    }
    for (int32_t option = 0; option < 4; ++option) {
        set(zq::param::timing, static_cast<float>(option));
        update();
        EXPECT_EQ(fx->triggerOnPattern, option == 0 ? 1 : 0) << option;  // "Pattern"
    }
    for (int32_t type = 0; type < 3; ++type) {
        set(zq::param::flt_type, static_cast<float>(type));
        update();
        EXPECT_EQ(fx->filter.filterType, type);
    }
}

TEST_F(DspUpdateTest, EchoDelayFollowsSpaceTimeAndTheTempoWithinTheLine) {
    // 8 kHz: the echo lines hold trunc(1.8 x 8000) + 12 = 14412 samples.
    ASSERT_EQ(fx->space.echoLines[0].size(), 14412u);
    struct Case {
        int32_t option;
        float samplesPerBeat;
        float delay;
    };
    const Case cases[] = {
        {0, 4000.0f, 6000.0f},                 // "1/4D": 1.5 beats
        {1, 4000.0f, 4000.0f},                 // "1/4"
        {3, 4000.0f, 2.0f / 3.0f * 4000.0f},   // "1/8T"
        {8, 4000.0f, 1.0f / 6.0f * 4000.0f},   // "1/16T"
        {8, 3.0f, 1.0f},                       // shorter than a sample: one sample
        {0, 100000.0f, 14408.0f},              // longer than the line: line - 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        set(zq::param::echo_time, static_cast<float>(c.option));
        fx->samplesPerBeat = c.samplesPerBeat;
        update();
        EXPECT_FLOAT_EQ(fx->space.echoDelayTarget, c.delay);
    }
}

TEST_F(DspUpdateTest, SpaceTailVerbFeedAndDuck) {
    for (float tail : {0.0f, 60.0f, 100.0f}) {
        SCOPED_TRACE(tail);
        const float t = set(kParamSpaceTail, tail) * 0.01f;
        update();
        EXPECT_FLOAT_EQ(fx->space.echoFeedbackTarget, 0.15f + 0.8f * t);
        EXPECT_FLOAT_EQ(fx->space.smallReverbFeedbackTarget, 0.78f + 0.1f * t);
        EXPECT_FLOAT_EQ(fx->space.largeReverbFeedback, 0.89f + 0.04f * t);
    }
    EXPECT_FLOAT_EQ(fx->space.echoFeedbackTarget, 0.95f);
    EXPECT_FLOAT_EQ(fx->space.smallReverbFeedbackTarget, 0.88f);
    EXPECT_FLOAT_EQ(fx->space.largeReverbFeedback, 0.93f);

    const float verb = set(zq::param::space_verb, 35.0f);
    const float duck = set(zq::param::space_duck, 80.0f);
    set(zq::param::space_feed, 1.0f);  // "Wet Only"
    update();
    EXPECT_EQ(fx->space.verbAmountTarget, verb * 0.01f);
    EXPECT_EQ(fx->space.duckAmount, duck * 0.01f);
    EXPECT_EQ(fx->space.wetOnly, 1);
    set(zq::param::space_feed, 0.0f);
    update();
    EXPECT_EQ(fx->space.wetOnly, 0);
}

TEST_F(DspUpdateTest, RampSettingsAndTheirStep) {
    const float beats[4] = {8.0f, 4.0f, 2.0f, 1.0f};
    for (int32_t option = 0; option < 4; ++option) {
        set(zq::param::ramp_len, static_cast<float>(option));
        update();
        EXPECT_EQ(fx->rampSettings.rampBeats, beats[option]);
    }
    for (int32_t end = 0; end < 5; ++end) {
        SCOPED_TRACE(end);
        set(zq::param::ramp_end, static_cast<float>(end));
        update();
        EXPECT_EQ(fx->rampEnd, end);
        EXPECT_EQ(fx->rampSettings.rampTail, end > 1 ? 1 : 0);     // "Tail", "Silence", "Drop"
        EXPECT_EQ(fx->rampSettings.rampSilence, end == 3 ? 1 : 0);  // "Silence"
    }
    for (int32_t ending = 0; ending < 4; ++ending) {
        set(zq::param::space_end, static_cast<float>(ending));
        update();
        EXPECT_EQ(fx->space.spaceEnding, ending);
    }
    EXPECT_FLOAT_EQ(fx->space.rampStep, 1.0f / 200.0f);  // 25 ms at 8 kHz
}

TEST_F(DspUpdateTest, FastCutoffSmoothingOnlyForStepsAndRandom) {
    for (int32_t sweep = 0; sweep < 7; ++sweep) {
        set(zq::param::flt_motion, static_cast<float>(sweep));
        update();
        EXPECT_EQ(fx->filter.fastCutoffSmoothing, (sweep == 5 || sweep == 6) ? 1 : 0) << sweep;
    }
}

TEST_F(DspUpdateTest, CutUpSettingsAndHeldUnitsWithoutLoop) {
    const float move = set(zq::param::cut_move, 30.0f);
    const float size = set(zq::param::phs_amt, 90.0f);
    const float wild = set(zq::param::cut_wild, 100.0f);
    set(zq::param::cut_fill, 4.0f);
    set(zq::param::cut_pick, 417.0f);
    set(zq::param::scene_held, 255.0f);
    update();
    EXPECT_EQ(fx->cutUp.move, move * 0.01f);
    EXPECT_EQ(fx->cutUp.size, size * 0.01f);
    EXPECT_EQ(fx->cutUp.wild, wild * 0.01f);
    EXPECT_EQ(fx->cutUp.fill, 4);
    EXPECT_EQ(fx->cutUp.pick, 417);
    EXPECT_EQ(fx->cutUp.held, 0xBF);  // bit 6 (Loop) cleared
    set(zq::param::scene_held, 64.0f);      // Loop alone
    update();
    EXPECT_EQ(fx->cutUp.held, 0);
}

TEST_F(DspUpdateTest, FlangerAndRevSoftSettings) {
    fx->filter.flangerFeedback = 0.9f;
    fx->filter.flangerBlend = 0.1f;
    const float depth = set(zq::param::flange_sweep, 70.0f);
    set(zq::param::flange_rate, 3.0f);
    struct Case {
        float revSoft;
        double fraction;
    };
    const Case cases[] = {{0.0f, 0.02}, {50.0f, 0.02 + 0.43 * std::pow(0.5, 1.5)}, {100.0f, 0.45}};
    for (const Case& c : cases) {
        set(zq::param::rev_fade, c.revSoft);
        update();
        EXPECT_NEAR(fx->revFadeFraction, c.fraction, 1e-7) << c.revSoft;
    }
    EXPECT_EQ(fx->filter.flangerFeedback, 0.5f);  // fixed, written every time
    EXPECT_EQ(fx->filter.flangerBlend, 1.0f);
    EXPECT_EQ(fx->filter.flangeCycle, 3);
    EXPECT_EQ(fx->filter.flangerSweepDepth, depth * 0.01f);
}

TEST_F(DspUpdateTest, StretchSettings) {
    const double cycles[8] = {45, 30, 22, 16, 12, 9, 7, 5};
    for (int32_t option = 0; option < 8; ++option) {
        set(zq::param::vintage_grain, static_cast<float>(option));
        update();
        EXPECT_EQ(fx->stretch.stretchSettings.cycleMs, cycles[option]);
    }
    struct Case {
        float amount;
        double factor;
    };
    const Case cases[] = {{0.0f, 1.0}, {100.0f, 20.0}};
    for (const Case& c : cases) {
        set(zq::param::brk_amt, c.amount);
        update();
        EXPECT_NEAR(fx->stretch.stretchSettings.factor, c.factor, 1e-9 * c.factor);
    }
    // The parameter's default stands for a factor of 8.8.
    setPlain(zq::param::brk_amt, fx->params[zq::param::brk_amt].defaultValue);
    update();
    EXPECT_NEAR(fx->stretch.stretchSettings.factor, 8.8, 1e-4);

    set(zq::param::str_start, 6.0f);
    const float rate = set(zq::param::str_rate, 100.0f);
    const float phase = set(zq::param::str_phase, 12.5f);
    update();
    EXPECT_EQ(fx->stretch.stretchSettings.start, 6);
    EXPECT_EQ(fx->stretch.stretchSettings.lofiRate, 44100.0 - 216.0 * static_cast<double>(rate));
    EXPECT_NEAR(fx->stretch.stretchSettings.lofiRate, 22500.0, 1e-3);
    EXPECT_EQ(fx->stretch.stretchSettings.phaseMs, static_cast<double>(phase));
}

TEST_F(DspUpdateTest, MixAndVolumeReachTheirTargets) {
    // The frame's own targets from Mix and Volume, reached after a few time
    // constants of their 5 ms smoothing.
    transport.playing = false;
    const float mix = set(zq::param::mix, 40.0f);
    const float volume = set(zq::param::volume, -6.0f);
    run(2000, 500);
    EXPECT_FLOAT_EQ(fx->output.mixSmoothed, mix / 100.0f);
    EXPECT_NEAR(fx->output.volumeSmoothed, std::pow(10.0, volume / 20.0), 1e-5);
    EXPECT_NEAR(fx->output.volumeSmoothed, 0.501187, 1e-5);  // 10^(-6/20), from a table of decibels
}

// ---- Space filter designs ----

TEST_F(DspUpdateTest, HighCutDesignsAllFourSectionsOnlyWhenItsValueChanges) {
    make(44100.0);
    struct Case {
        float value;
        double hz;
    };
    const Case cases[] = {{0.0f, 1000.0}, {50.0f, 4000.0}, {25.0f, 2000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        set(zq::param::space_highcut, c.value);
        update();
        EXPECT_EQ(fx->space.spaceHighCutOff, 0);
        EXPECT_EQ(fx->space.spaceHighCutHz, fx->plainValue(zq::param::space_highcut));
        expectDesign(fx->space.spaceHighCut, lowPass(c.hz));
    }
    // The same value again: nothing is designed, block after block.
    mark(fx->space.spaceHighCut);
    update();
    update();
    EXPECT_EQ(marked(fx->space.spaceHighCut), 4);
    // Any change at all designs anew.
    set(zq::param::space_highcut, 25.1f);
    update();
    EXPECT_EQ(marked(fx->space.spaceHighCut), 0);
}

TEST_F(DspUpdateTest, HighCutAboveNinetyNineAndAHalfIsOffAndLeavesTheSections) {
    set(zq::param::space_highcut, 99.4f);
    update();
    EXPECT_EQ(fx->space.spaceHighCutOff, 0);
    mark(fx->space.spaceHighCut);
    const float off = set(zq::param::space_highcut, 99.6f);
    update();
    EXPECT_EQ(fx->space.spaceHighCutOff, 1);
    EXPECT_EQ(fx->space.spaceHighCutHz, off);
    EXPECT_EQ(marked(fx->space.spaceHighCut), 4);
    set(zq::param::space_highcut, 100.0f);
    update();
    EXPECT_EQ(fx->space.spaceHighCutOff, 1);
    EXPECT_EQ(marked(fx->space.spaceHighCut), 4);
    // Back on: designed again.
    set(zq::param::space_highcut, 50.0f);
    update();
    EXPECT_EQ(fx->space.spaceHighCutOff, 0);
    EXPECT_EQ(marked(fx->space.spaceHighCut), 0);
}

TEST_F(DspUpdateTest, LowCutRedesignsOutsideItsHalfHertzDeadBand) {
    make(44100.0);
    const float base = set(zq::param::space_lowcut, 250.0f);
    update();
    EXPECT_EQ(fx->space.spaceLowCutOn, 1);
    EXPECT_EQ(fx->space.spaceLowCutHz, base);
    expectDesign(fx->space.spaceLowCut, highPass(base));

    mark(fx->space.spaceLowCut);
    const float near = set(zq::param::space_lowcut, 250.4f);
    ASSERT_LE(std::fabs(near - base), 0.5f);
    update();
    EXPECT_EQ(marked(fx->space.spaceLowCut), 4) << "within 0.5 Hz: no redesign";
    EXPECT_EQ(fx->space.spaceLowCutHz, base);

    const float moved = set(zq::param::space_lowcut, 251.0f);
    ASSERT_GT(std::fabs(moved - base), 0.5f);
    update();
    EXPECT_EQ(marked(fx->space.spaceLowCut), 0);
    EXPECT_EQ(fx->space.spaceLowCutHz, moved);
    expectDesign(fx->space.spaceLowCut, highPass(moved));
}

TEST_F(DspUpdateTest, LowCutAtTwentyOneHertzOrBelowIsOffWithoutARedesign) {
    const float base = set(zq::param::space_lowcut, 300.0f);
    update();
    mark(fx->space.spaceLowCut);
    set(zq::param::space_lowcut, 20.0f);
    update();
    EXPECT_EQ(fx->space.spaceLowCutOn, 0);
    EXPECT_EQ(fx->space.spaceLowCutHz, base);
    EXPECT_EQ(marked(fx->space.spaceLowCut), 4);
    // On again at the old design: it still stands, nothing to design.
    set(zq::param::space_lowcut, 300.0f);
    update();
    EXPECT_EQ(fx->space.spaceLowCutOn, 1);
    EXPECT_EQ(marked(fx->space.spaceLowCut), 4);
}

TEST_F(DspUpdateTest, PrepareForgetsBothDesignsSoTheNextUpdateDesignsForTheNewRate) {
    set(zq::param::space_lowcut, 400.0f);
    set(zq::param::space_highcut, 50.0f);
    update();
    mark(fx->space.spaceLowCut);
    mark(fx->space.spaceHighCut);
    fx->prepare(44100.0, 512);  // same settings, new rate
    update();
    EXPECT_EQ(marked(fx->space.spaceLowCut), 0);
    EXPECT_EQ(marked(fx->space.spaceHighCut), 0);
    expectDesign(fx->space.spaceLowCut, highPass(fx->plainValue(zq::param::space_lowcut)));
    expectDesign(fx->space.spaceHighCut, lowPass(4000.0));
}

TEST_F(DspUpdateTest, BlocksWithUnchangedSettingsDesignNothing) {
    transport.playing = false;
    block(64);
    mark(fx->space.spaceLowCut);
    mark(fx->space.spaceHighCut);
    run(4096, 256);
    EXPECT_EQ(marked(fx->space.spaceLowCut), 4);
    EXPECT_EQ(marked(fx->space.spaceHighCut), 4);
}

// ---- control-rate modulation ----

class ModulationTest : public DspUpdateTest {
protected:
    void SetUp() override {
        DspUpdateTest::SetUp();
        fx->samplesPerBeat = 4000.0f;  // 120 BPM at 8 kHz
        fx->sampleClock = 1000000;
        set(zq::param::ramp_len, 1.0f);  // 4 beats: a 16000-sample ramp
    }
    // A hand-started run of unit that began elapsed samples ago.
    void runFor(int32_t unit, int64_t elapsed, bool manual = true, float length = 1e12f, float draw = 0.5f) {
        zq::UnitTrigger& t = fx->unitTriggers[unit];
        t.on = 1;
        t.manual = manual ? 1 : 0;
        t.startSample = fx->sampleClock - elapsed;
        t.lengthSamples = length;
        t.randomDraw = draw;
    }
    void modulate() { fx->modulateGateFilter(); }
};

TEST_F(ModulationTest, GateGridStepsGiveTheirPulses) {
    // Step g = trunc(7 x amount) (6 at most): 1/2, 1/3, 1/4, 1/6, 1/8, 1/12, 1/16 beat.
    const double pulses[7] = {0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125, 1.0 / 12.0, 1.0 / 16.0};
    set(kParamGateChange, 0.0f);  // "Steady"
    runFor(EffectUnit::Gate, 0);
    for (int32_t g = 0; g < 7; ++g) {
        set(zq::param::gate_amt, (static_cast<float>(g) + 0.5f) / 7.0f * 100.0f);
        update();
        modulate();
        EXPECT_DOUBLE_EQ(fx->gate.gatePeriodBeats, pulses[g]) << g;
    }
    set(zq::param::gate_amt, 100.0f);
    update();
    modulate();
    EXPECT_DOUBLE_EQ(fx->gate.gatePeriodBeats, 1.0 / 16.0);
    // Off: the period stays where it is.
    fx->unitTriggers[EffectUnit::Gate].on = 0;
    fx->gate.gatePeriodBeats = 0.3;
    modulate();
    EXPECT_EQ(fx->gate.gatePeriodBeats, 0.3);
}

TEST_F(ModulationTest, GateChangeOverTheRamp) {
    set(zq::param::gate_amt, 100.0f);  // m = 3, no triplet
    struct Case {
        int32_t change;
        int32_t rampEnd;
        int64_t elapsed;  // of a 16000-sample ramp
        float draw;
        double pulse;
    };
    const Case cases[] = {
        {1, kRampRepeat, 0, 0.5f, 0.5},           // Faster starts at 1/2 beat
        {1, kRampRepeat, 8000, 0.5f, 0.125},      // halfway: round(1.5) = 2
        {1, kRampRepeat, 15999, 0.5f, 0.0625},    // the end: 1/16
        {1, kRampRepeat, 20000, 0.5f, 0.25},      // the ramp repeats: l = 0.25, round(0.75) = 1
        {1, kRampHold, 20000, 0.5f, 0.0625},      // ... or holds at its end
        {2, kRampRepeat, 0, 0.5f, 0.0625},        // Slower starts at 1/16
        {2, kRampHold, 40000, 0.5f, 0.5},         // and ends at 1/2
        {3, kRampRepeat, 0, 0.99f, 0.0625},       // Random: trunc(0.99 x 4) = 3
        {3, kRampRepeat, 0, 0.3f, 0.25},          // trunc(1.2) = 1
        {3, kRampRepeat, 0, 0.0f, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.change << " " << c.rampEnd << " " << c.elapsed << " " << c.draw);
        set(kParamGateChange, static_cast<float>(c.change));
        set(zq::param::ramp_end, static_cast<float>(c.rampEnd));
        update();
        runFor(EffectUnit::Gate, c.elapsed, true, 1e12f, c.draw);
        modulate();
        EXPECT_DOUBLE_EQ(fx->gate.gatePeriodBeats, c.pulse);
    }
    // A pattern run shorter than the ramp is its own cycle: 4000 of 8000.
    set(kParamGateChange, 1.0f);
    set(zq::param::ramp_end, static_cast<float>(kRampRepeat));
    update();
    runFor(EffectUnit::Gate, 4000, false, 8000.0f);
    modulate();
    EXPECT_DOUBLE_EQ(fx->gate.gatePeriodBeats, 0.125);
}

TEST_F(ModulationTest, CutoffTargetsAtTheEndsOfFltCutoff) {
    struct Case {
        int32_t type;
        float cutoff;
        float hz;
    };
    const Case cases[] = {{0, 0.0f, 18000.0f}, {0, 100.0f, 200.0f}, {1, 0.0f, 30.0f}, {1, 100.0f, 5000.0f},
                          {2, 100.0f, 200.0f}};
    set(zq::param::flt_motion, 0.0f);  // "Steady"
    runFor(EffectUnit::Filter, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " " << c.cutoff);
        set(zq::param::flt_type, static_cast<float>(c.type));
        set(kParamFltCutoff, c.cutoff);
        update();
        modulate();
        EXPECT_NEAR(fx->filter.cutoffTarget, c.hz, 1e-4f * c.hz);
    }
    // Off: the resting cutoff of each type, and no flanger depth.
    fx->unitTriggers[EffectUnit::Filter].on = 0;
    fx->filter.flangerDepthTarget = 0.7f;
    set(zq::param::flt_type, 1.0f);
    update();
    modulate();
    EXPECT_EQ(fx->filter.cutoffTarget, 30.0f);
    EXPECT_EQ(fx->filter.flangerDepthTarget, 0.0f);
    set(zq::param::flt_type, 0.0f);
    update();
    modulate();
    EXPECT_EQ(fx->filter.cutoffTarget, 18000.0f);
}

TEST_F(ModulationTest, FltSweepShapes) {
    // The sweep scales the amount; the cutoff follows 18 kHz x (1/90)^(x^0.8).
    set(zq::param::flt_type, 0.0f);
    const float amount = set(kParamFltCutoff, 80.0f) * 0.01f;
    set(zq::param::ramp_end, static_cast<float>(kRampRepeat));
    fx->beatsPerBar = 4.0;
    struct Case {
        int32_t sweep;
        int64_t elapsed;  // of 16000
        double beat;
        float draw;
        float h;
    };
    const Case cases[] = {
        {1, 4000, 0.0, 0.5f, 0.75f},          // Release: 1 - l
        {2, 4000, 0.0, 0.5f, 0.25f},          // Build: l
        {3, 0, 1.0, 0.5f, 0.5f},              // Drift: a quarter into the bar
        {3, 0, 2.0, 0.5f, 1.0f},              // the bar's middle
        {4, 0, 5.25, 0.5f, 0.5f},             // Wobble: a quarter into the beat
        {4, 0, 5.5, 0.5f, 1.0f},
        {5, 9600, 0.0, 0.5f, 2.0f / 3.0f},    // Steps: floor(4 x 0.6) / 3
        {5, 15999, 0.0, 0.5f, 1.0f},
        {6, 0, 0.0, 0.3f, 0.3f},              // Random: the run's draw
        {9, 0, 0.0, 0.3f, 1.0f},              // unknown: steady
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sweep << " " << c.elapsed << " " << c.beat);
        set(zq::param::flt_motion, static_cast<float>(std::min(c.sweep, 6)));
        update();
        if (c.sweep > 6) fx->unitMotions[EffectUnit::Filter] = c.sweep;
        fx->currentBeat = c.beat;
        runFor(EffectUnit::Filter, c.elapsed, true, 1e12f, c.draw);
        modulate();
        const double y = std::pow(static_cast<double>(c.h * amount), 0.8);
        EXPECT_NEAR(fx->filter.cutoffTarget, 18000.0 * std::pow(1.0 / 90.0, y), 1e-4 * fx->filter.cutoffTarget);
    }
}

TEST_F(ModulationTest, FlangeDepthSwingsAroundTheSweptAmount) {
    set(zq::param::flt_motion, 0.0f);
    set(zq::param::flange_rate, 2.0f);  // "1 Bar"
    fx->beatsPerBar = 4.0;
    runFor(EffectUnit::Filter, 0);

    // Depth 0: the target is the swept amount itself.
    const float amount = set(kParamFltCutoff, 70.0f) * 0.01f;
    set(zq::param::flange_sweep, 0.0f);
    update();
    for (double beat : {0.0, 1.0, 2.7}) {
        fx->currentBeat = beat;
        modulate();
        EXPECT_FLOAT_EQ(fx->filter.flangerDepthTarget, amount);
    }
    // Depth 100 %: centred at 0.5 and swung over 0..1 once per bar.
    set(zq::param::flange_sweep, 100.0f);
    update();
    const struct {
        double beat;
        float target;
    } swing[] = {{0.0, 0.0f}, {1.0, 0.5f}, {2.0, 1.0f}, {3.0, 0.5f}, {4.0, 0.0f}};
    for (const auto& s : swing) {
        fx->currentBeat = s.beat;
        modulate();
        EXPECT_NEAR(fx->filter.flangerDepthTarget, s.target, 1e-6f) << s.beat;
    }
    // Depth 50 % and a small amount: the centre stays a quarter up.
    set(kParamFltCutoff, 10.0f);
    set(zq::param::flange_sweep, 50.0f);
    set(zq::param::flange_rate, 0.0f);  // "4 Bars": beat 4 is a quarter of the cycle
    update();
    fx->currentBeat = 4.0;
    modulate();
    EXPECT_NEAR(fx->filter.flangerDepthTarget, 0.25f, 1e-6f);
}

TEST_F(ModulationTest, TheFreeLfoCyclesInEightSecondsAndDrivesFreeFlanging) {
    fx->filter.freeLfoPhase = 0.0;
    // 8 kHz: 16 / 64000 per call, 4000 calls per cycle.
    for (int k = 0; k < 1000; ++k) modulate();
    EXPECT_NEAR(fx->filter.freeLfoPhase, 0.25, 1e-9);
    for (int k = 0; k < 3000; ++k) modulate();
    EXPECT_GE(fx->filter.freeLfoPhase, 0.0);
    EXPECT_LT(fx->filter.freeLfoPhase, 1.0);
    EXPECT_LT(std::min(fx->filter.freeLfoPhase, 1.0 - fx->filter.freeLfoPhase), 1e-9);

    // "Free": the flanger follows the LFO, not the beat.
    set(zq::param::flange_rate, 3.0f);
    set(zq::param::flange_sweep, 100.0f);
    set(kParamFltCutoff, 50.0f);
    update();
    runFor(EffectUnit::Filter, 0);
    fx->filter.freeLfoPhase = 0.5 - 16.0 / 64000.0;  // this call lands on 0.5
    fx->currentBeat = 0.0;
    modulate();
    EXPECT_NEAR(fx->filter.flangerDepthTarget, 1.0f, 1e-6f);
}

// ---- no NaN in any derived setting ----

TEST_F(ModulationTest, NaNCellsAndDegenerateRunsNeverReachTheSettings) {
    // Every cell written NaN behind the framework's back: a continuous
    // parameter reads as its default (option lists and counts already map
    // NaN to their first entry).
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int32_t p = 0; p < zq::kNumParams; ++p) fx->storeValue(p, nan);
    update();
    for (int32_t u = 0; u < zq::kNumUnits; ++u) {
        const zol::ParamDesc& d = fx->params[static_cast<size_t>(zq::effectFirstParam[u] + 1)];
        const float plain = d.toPlain(nan);
        EXPECT_EQ(fx->unitAmounts[u], (std::isfinite(plain) ? plain : d.defaultValue) * 0.01f) << u;
    }
    EXPECT_EQ(fx->unitAmounts[EffectUnit::Stutter], (400.0f / 9.0f) * 0.01f);
    for (float v : {fx->space.echoDelayTarget, fx->space.echoFeedbackTarget, fx->space.smallReverbFeedbackTarget, fx->space.largeReverbFeedback,
                    fx->space.verbAmountTarget, fx->space.duckAmount, fx->space.rampStep, fx->filter.flangerSweepDepth, fx->space.spaceHighCutHz,
                    fx->space.spaceLowCutHz, fx->cutUp.move, fx->cutUp.size, fx->cutUp.wild})
        EXPECT_TRUE(std::isfinite(v));
    for (double v : {fx->revFadeFraction, fx->stretch.stretchSettings.factor, fx->stretch.stretchSettings.lofiRate,
                     fx->stretch.stretchSettings.phaseMs})
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(fx->space.spaceLowCutOn, 1);  // the 250 Hz default
    for (const zq::Biquad& b : fx->space.spaceLowCut) EXPECT_TRUE(std::isfinite(b.b0));
    for (const zq::Biquad& b : fx->space.spaceHighCut) EXPECT_TRUE(std::isfinite(b.b0));

    // Runs of zero length (a cycle of nothing) for every change and sweep.
    for (int32_t motion = 0; motion < 7; ++motion) {
        for (int32_t end : {kRampRepeat, kRampHold}) {
            fx->rampEnd = end;
            fx->unitMotions[EffectUnit::Gate] = std::min(motion, 3);
            fx->unitMotions[EffectUnit::Filter] = motion;
            fx->unitAmounts[EffectUnit::Gate] = 1.0f;
            fx->unitAmounts[EffectUnit::Filter] = 1.0f;
            runFor(EffectUnit::Gate, 0, false, 0.0f);
            runFor(EffectUnit::Filter, 0, false, 0.0f);
            modulate();
            EXPECT_TRUE(std::isfinite(fx->gate.gatePeriodBeats)) << motion;
            EXPECT_GT(fx->gate.gatePeriodBeats, 0.0);
            EXPECT_TRUE(std::isfinite(fx->filter.cutoffTarget)) << motion;
            EXPECT_TRUE(std::isfinite(fx->filter.flangerDepthTarget)) << motion;
        }
    }
}

}  // namespace dsp_update_test
}  // namespace zqtest
