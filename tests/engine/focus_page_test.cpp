// The focus page through the host interface: four knobs that stand for
// four controls of the focused unit, both ways, with the mirrors of the
// unit's Every and Place, and the hold-off that keeps a host's stale knob
// values from driving the controls after a state load.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "effect/tables.h"
#include "framework/vst2.h"
#include "tests/engine/linked_effect.h"

namespace zqtest {
namespace focus_page_test {

constexpr int32_t kFrames = 64;
constexpr int32_t kFltCutoff = 36;

class FocusPageTest : public LinkedEffectTest {
protected:
    void SetUp() override {
        LinkedEffectTest::SetUp();
        prepare(44100.0f, kFrames);
        block();
    }

    void focus(int32_t unit) {
        setPlain(zq::param::focus_fx, static_cast<float>(unit));
        block();
    }
    // The automate calls of one index since the last clear.
    std::vector<float> reportsOf(int32_t index) {
        std::vector<float> out;
        for (const AutomateCall& c : host->automations())
            if (c.index == index) out.push_back(c.value);
        return out;
    }
};

TEST_F(FocusPageTest, KnobsSetTheirControls) {
    struct Case {
        const char* name;
        int32_t unit, knob;
        float value;
        int32_t param;
        float expected;  // plain value of param afterwards
    };
    const Case cases[] = {
        {"Gate Shape at the top is Random", zq::Gate, 1, 1.0f, zq::param::gate_shape, 13.0f},
        {"Gate Shape just below the top", zq::Gate, 1, 10.6f / 12.0f, zq::param::gate_shape, 11.0f},
        {"Stut Trim covers 0..90 %", zq::Stutter, 2, 1.0f, zq::param::stut_gate, 90.0f},
        {"a band lands on its middle", zq::Gate, 0, 0.5f, zq::param::gate_amt, 50.0f},
        {"equal steps over 0..100 %", zq::Stutter, 0, 0.34f, zq::param::stut_amt, 300.0f / 9.0f},
        {"an option index", zq::Space, 0, 0.5f, zq::param::echo_time, 4.0f},
    };
    for (const Case& c : cases) {
        focus(c.unit);
        host->clearAutomations();
        host->setParameter(zq::param::focus1 + c.knob, c.value);
        block();
        EXPECT_NEAR(plain(c.param), c.expected, 1e-3f) << c.name;
        // One report of the control; the knob is not written back.
        EXPECT_EQ(reportsOf(c.param).size(), 1u) << c.name;
        EXPECT_TRUE(reportsOf(zq::param::focus1 + c.knob).empty()) << c.name;
        EXPECT_EQ(fx().value(zq::param::focus1 + c.knob), c.value) << c.name;
    }
    // A continuous control takes the knob value as its own normalised value.
    focus(zq::Filter);
    host->setParameter(zq::param::focus1, 0.25f);
    block();
    EXPECT_EQ(fx().value(kFltCutoff), 0.25f);
}

TEST_F(FocusPageTest, NoKnobPositionGivesSilence) {
    for (int32_t k = 0; k <= 240; ++k) {
        fx().focusControlSet(zq::Gate, 1, static_cast<float>(k) / 240.0f);
        EXPECT_NE(zol::roundToInt<int32_t>(plain(zq::param::gate_shape)), 12) << k;
    }
}

TEST_F(FocusPageTest, ControlsMoveTheirKnobs) {
    struct Case {
        const char* name;
        int32_t unit, param;
        float plainValue;
        int32_t knob;
        float expected;  // knob value afterwards
    };
    const Case cases[] = {
        {"Silence shows just below the top", zq::Gate, zq::param::gate_shape, 12.0f, 1, 11.5f / 12.0f},
        {"Random shows at the top", zq::Gate, zq::param::gate_shape, 13.0f, 1, 1.0f},
        {"a sounding shape", zq::Gate, zq::param::gate_shape, 5.0f, 1, 5.0f / 12.0f},
        {"Stut Trim above 90 % shows the top", zq::Stutter, zq::param::stut_gate, 100.0f, 2, 1.0f},
        {"Stut Trim 45 % shows the middle", zq::Stutter, zq::param::stut_gate, 45.0f, 2, 0.5f},
        {"band 3 of 7", zq::Gate, zq::param::gate_amt, 55.0f, 0, 0.5f},
    };
    for (const Case& c : cases) {
        focus(c.unit);
        host->clearAutomations();
        setPlain(c.param, c.plainValue);
        block();
        EXPECT_NEAR(fx().value(zq::param::focus1 + c.knob), c.expected, 1e-6f) << c.name;
        EXPECT_EQ(reportsOf(zq::param::focus1 + c.knob).size(), 1u) << c.name;
        // The page's own knob write is no move: the control stays (Silence
        // outside a gate hold is turned into another shape after the block,
        // so that case ends here).
        if (c.param == zq::param::gate_shape && c.plainValue == 12.0f) continue;
        block();
        EXPECT_EQ(plain(c.param), c.plainValue) << c.name;
    }
}

TEST_F(FocusPageTest, LoopIsShownAsCutUpInTheSameBlock) {
    host->clearAutomations();
    setPlain(zq::param::focus_fx, static_cast<float>(zq::Loop));
    block();
    EXPECT_EQ(plain(zq::param::focus_fx), static_cast<float>(zq::CutUp));
    const std::vector<float> reports = reportsOf(zq::param::focus_fx);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], fx().value(zq::param::focus_fx));
    EXPECT_EQ(fx().focusUnit, zq::CutUp);
}

TEST_F(FocusPageTest, ANewPageReportsAllFourKnobs) {
    // Both pages with every knob at 0: the host has seen the values already.
    for (int32_t p : {20, 21, 155, 147, 24, 25, 156, 148}) host->setParameter(p, 0.0f);
    focus(zq::Stutter);
    block();
    host->clearAutomations();
    focus(zq::Reverse);
    for (int32_t k = 0; k < 4; ++k) {
        const std::vector<float> reports = reportsOf(zq::param::focus1 + k);
        ASSERT_EQ(reports.size(), 1u) << k;
        EXPECT_EQ(reports[0], 0.0f) << k;
    }
    // Filter Type between HP and Flange is a page change too.
    focus(zq::Filter);
    setPlain(zq::param::flt_type, 1.0f);
    block();
    host->clearAutomations();
    setPlain(zq::param::flt_type, 2.0f);
    block();
    for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(reportsOf(zq::param::focus1 + k).size(), 1u) << k;
    host->clearAutomations();
    block();
    for (int32_t k = 0; k < 4; ++k) EXPECT_TRUE(reportsOf(zq::param::focus1 + k).empty()) << k;
}

TEST_F(FocusPageTest, AKnobMoveWithAFocusChangeShowsTheNewControl) {
    focus(zq::Stutter);
    setPlain(zq::param::echo_time, 2.0f);
    block();
    const float stutRate = fx().value(zq::param::stut_amt);
    host->setParameter(zq::param::focus1, 1.0f);
    setPlain(zq::param::focus_fx, static_cast<float>(zq::Space));
    block();
    EXPECT_EQ(fx().value(zq::param::stut_amt), stutRate);
    EXPECT_EQ(plain(zq::param::echo_time), 2.0f);
    EXPECT_FLOAT_EQ(fx().value(zq::param::focus1), 2.0f / 8.0f);
}

TEST_F(FocusPageTest, EveryAndPlaceMirrorTheFocusedUnit) {
    focus(zq::Gate);
    const int32_t every = zq::kFirstEveryParam + zq::Gate;
    const int32_t place = zq::kFirstPlaceParam + zq::Gate;
    // Mirror to unit ...
    setPlain(zq::param::focus_every, 2.0f);
    setPlain(zq::param::focus_place, 2.0f);
    block();
    EXPECT_EQ(plain(every), 2.0f);
    EXPECT_EQ(plain(place), 2.0f);
    // ... unit to mirror, reported always.
    host->clearAutomations();
    setPlain(every, 1.0f);
    block();
    EXPECT_EQ(plain(zq::param::focus_every), 1.0f);
    EXPECT_EQ(reportsOf(zq::param::focus_every).size(), 1u);
    // A new focus shows the new unit's rules.
    setPlain(zq::kFirstPlaceParam + zq::Filter, 4.0f);
    focus(zq::Filter);
    EXPECT_EQ(plain(zq::param::focus_place), 4.0f);
    EXPECT_EQ(plain(place), 2.0f);
}

// After a state load, while not playing in sync, stale knob values replayed
// by the host mark the knob only; the next block puts the knob back to its
// value at load unless the control has moved since.
TEST_F(FocusPageTest, StaleKnobValuesAfterALoadAreUndone) {
    focus(zq::Stutter);
    setPlain(zq::param::stut_gate, 45.0f);
    block();
    const std::vector<uint8_t> chunk = host->getChunk();
    const float atLoad = fx().value(zq::param::focus1 + 2);
    ASSERT_FLOAT_EQ(atLoad, 0.5f);
    host->setChunk(chunk);
    block();

    // Within the dead band: nothing at all.
    host->setParameter(zq::param::focus1 + 2, atLoad + 0.003f);
    block();
    EXPECT_FLOAT_EQ(plain(zq::param::stut_gate), 45.0f);

    // Beyond it: the knob returns, the control stays.
    host->setParameter(zq::param::focus1 + 2, 0.9f);
    block();
    EXPECT_FLOAT_EQ(plain(zq::param::stut_gate), 45.0f);
    EXPECT_FLOAT_EQ(fx().value(zq::param::focus1 + 2), atLoad);

    // The control changed meanwhile: the knob shows the control.
    host->setParameter(zq::param::focus1 + 2, 0.9f);
    setPlain(zq::param::stut_gate, 9.0f);
    block();
    EXPECT_FLOAT_EQ(fx().value(zq::param::focus1 + 2), 0.1f);

    // Playing in sync, knob moves act during the hold-off.
    Transport& t = host->transport();
    t.flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstTimeSigValid;
    t.ppqPos = 1.0;
    t.advance = true;
    block();
    ASSERT_GE(fx().focusHoldOff.load(), 1);
    host->setParameter(zq::param::focus1 + 2, 0.8f);
    block();
    EXPECT_NEAR(plain(zq::param::stut_gate), 72.0f, 1e-3f);
}

// A knob the host moves while playing in sync during the hold-off is taken
// over as the host's own value, not as the stepped position of its control.
// So when the transport stops before the hold-off has run out and the host
// sends that value again, it is no stale value: the knob stays where the
// host put it and the plug-in sends nothing for the knobs. (Stut Rate has
// ten steps, so 0.37 sets step 3 while the control shows at 3/9: the two
// differ by more than the hold-off's dead band.)
TEST_F(FocusPageTest, AKnobTakenOverWhilePlayingStaysWhenTheTransportStops) {
    constexpr float kKnob = 0.37f;
    for (EchoMode mode : {EchoMode::Immediate, EchoMode::AfterBlock}) {
        SCOPED_TRACE(mode == EchoMode::Immediate ? "echo at once" : "echo after the block");
        host = std::make_unique<Host>(&VSTPluginMain);
        prepare(44100.0f, kFrames);
        host->setEchoMode(mode);
        block();
        focus(zq::Stutter);
        setPlain(zq::param::stut_amt, 0.0f);
        Transport& t = host->transport();
        t.flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstTimeSigValid;
        t.ppqPos = 8.0;  // well past the song start: no restart
        t.advance = true;
        block();
        ASSERT_EQ(fx().transportSynced.load(), 1);

        ASSERT_EQ(host->setChunk(host->getChunk()), 1);
        block();  // applied while playing; the bulk re-send is echoed
        const float atLoad = fx().value(zq::param::focus1);
        ASSERT_EQ(atLoad, 0.0f);
        host->clearAutomations();

        host->setParameter(zq::param::focus1, kKnob);
        block();
        ASSERT_GE(fx().focusHoldOff.load(), 1);
        EXPECT_NEAR(plain(zq::param::stut_amt), 100.0f / 3.0f, 1e-3f);

        t.flags = 0;
        t.advance = false;
        block();
        ASSERT_EQ(fx().transportSynced.load(), 0);
        ASSERT_GE(fx().focusHoldOff.load(), 1);
        host->setParameter(zq::param::focus1, kKnob);  // the host sends its knob again

        // Through the rest of the hold-off (half a second) and a little past it.
        for (int32_t b = 0; b < 360; ++b) block();
        ASSERT_EQ(fx().focusHoldOff.load(), 0);
        EXPECT_EQ(host->getParameter(zq::param::focus1), kKnob);
        EXPECT_NEAR(plain(zq::param::stut_amt), 100.0f / 3.0f, 1e-3f);
        for (const AutomateCall& c :
             host->automationsOf({zq::param::focus1, zq::param::focus1 + 1, zq::param::focus1 + 2, zq::param::focus1 + 3}))
            ADD_FAILURE() << "knob call for " << c.index << " with " << c.value << " in block " << c.block;
    }
}

TEST_F(FocusPageTest, HandTriggersMoveTheFocusOnlyWhereAllowed) {
    focus(zq::Stutter);
    setPlain(zq::param::focus_lock, 1.0f);
    setPlain(zq::punchParams[zq::Reverse], 1.0f);
    block();
    EXPECT_EQ(plain(zq::param::focus_fx), static_cast<float>(zq::Stutter));
    setPlain(zq::punchParams[zq::Reverse], 0.0f);
    host->clearAutomations();
    setPlain(zq::param::focus_lock, 0.0f);
    setPlain(zq::punchParams[zq::Reverse], 1.0f);
    block();
    EXPECT_EQ(plain(zq::param::focus_fx), static_cast<float>(zq::Reverse));
    EXPECT_EQ(reportsOf(zq::param::focus_fx).size(), 1u);
    // The new page shows in the same block.
    EXPECT_EQ(reportsOf(zq::param::focus1).size(), 1u);
}

}  // namespace focus_page_test
}  // namespace zqtest
