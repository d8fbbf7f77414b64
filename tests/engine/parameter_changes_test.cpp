// parameterChanged and the internal change: own writes, program recall with
// kept parameters, one request per button press, latch toggles, Scene Set,
// the focus flags, and what internal changes tell the host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "effect/tables.h"
#include "framework/platform.h"
#include "tests/engine/linked_effect.h"

namespace zqtest {
namespace parameter_changes_test {

using Report = ZQSKARVEN::HostReport;

uint32_t bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

constexpr int32_t kPrep = 263;
constexpr int32_t kLastParam = 271;

// The kept parameters as listed for a program recall (inclusive runs).
std::set<int32_t> keptSet() {
    const int32_t runs[][2] = {{61, 66},   {95, 95},   {120, 121}, {122, 129}, {130, 131}, {132, 132},
                               {137, 140}, {142, 142}, {144, 146}, {168, 171}, {172, 173}, {176, 176},
                               {177, 184}, {185, 185}, {202, 203}, {244, 244}, {246, 246}, {264, 271}};
    std::set<int32_t> s;
    for (const auto& r : runs)
        for (int32_t i = r[0]; i <= r[1]; ++i) s.insert(i);
    return s;
}

// ---------------------------------------------------------------- recall

TEST(KeptOnProgramChange, ExactlyTheSessionParameters) {
    const std::set<int32_t> kept = keptSet();
    for (int32_t i = -1; i <= 272; ++i) EXPECT_EQ(ZQSKARVEN::isKeptOnProgramChange(i), kept.count(i) == 1) << i;
    // Focus Locked and Latch sit among the focus controls but follow the program.
    EXPECT_FALSE(ZQSKARVEN::isKeptOnProgramChange(141));
    EXPECT_FALSE(ZQSKARVEN::isKeptOnProgramChange(143));
}

// A value in range for each parameter that differs from its default.
float awayFromDefault(const ZQSKARVEN& fx, int32_t index) {
    return normalizedDefault(fx, index) > 0.5f ? 0.25f : 0.75f;
}

class ProgramRecallTest : public LinkedEffectTest {
protected:
    // Moves every parameter away from its default through the host.
    void moveAll() {
        for (int32_t i = 0; i < zq::kNumParams; ++i) host->setParameter(i, awayFromDefault(fx(), i));
    }
};

TEST_F(ProgramRecallTest, BeforeTheFirstBlockEveryParameterTakesTheProgramsValue) {
    moveAll();
    host->clearAutomations();
    host->dispatch(vst::effSetProgram, 0, 1);
    const zol::Program& init = fx().programs[1];
    for (int32_t i = 0; i < zq::kNumParams; ++i) {
        const zol::ParamDesc& d = fx().params[static_cast<size_t>(i)];
        EXPECT_EQ(bits(fx().value(i)), bits(zol::unitClamp(d.toNormalized(init.values[static_cast<size_t>(i)]))))
            << i;
    }
    EXPECT_EQ(fx().acceptedProgram.load(), 1);
    EXPECT_TRUE(host->automations().empty());
}

TEST_F(ProgramRecallTest, AfterTheEngineRanKeptParametersComeBack) {
    ZQSKARVEN& e = fx();
    // Launch (145) is left alone: never accepted since construction, it must
    // stay at its default rather than drop to 0.
    constexpr int32_t kUntouched = 145;
    ASSERT_EQ(normalizedDefault(e, kUntouched), 1.0f);
    for (int32_t i = 0; i < zq::kNumParams; ++i)
        if (i != kUntouched) host->setParameter(i, awayFromDefault(e, i));
    // An own write counts as accepted too.
    ASSERT_TRUE(e.changeParameterInternally(130, 0.5f, Report::Now));
    e.engineRan.store(1);
    host->clearAutomations();

    host->dispatch(vst::effSetProgram, 0, 1);
    const zol::Program& init = e.programs[1];
    for (int32_t i = 0; i < zq::kNumParams; ++i) {
        SCOPED_TRACE(i);
        const zol::ParamDesc& d = e.params[static_cast<size_t>(i)];
        const float programValue = zol::unitClamp(d.toNormalized(init.values[static_cast<size_t>(i)]));
        if (i == 130) {
            EXPECT_EQ(e.value(i), 0.5f);
        } else if (i == kUntouched) {
            EXPECT_EQ(e.value(i), 1.0f);
        } else if (ZQSKARVEN::isKeptOnProgramChange(i)) {
            EXPECT_EQ(bits(e.value(i)), bits(awayFromDefault(e, i)));
        } else {
            EXPECT_EQ(bits(e.value(i)), bits(programValue));
        }
    }
    EXPECT_EQ(e.acceptedProgram.load(), 1);  // 271 ended the sweep
    EXPECT_TRUE(host->automations().empty());
    // The put-back is the plug-in's own write: what the host saw is unchanged.
    EXPECT_EQ(e.reportedValues[137].load(), awayFromDefault(e, 137));

    // With the sweep over, a host write to a kept parameter sticks ...
    host->setParameter(137, 0.8f);
    EXPECT_EQ(e.value(137), 0.8f);
    // ... and selecting the accepted program again protects nothing.
    host->dispatch(vst::effSetProgram, 0, 1);
    for (int32_t i = 0; i < zq::kNumParams; ++i) {
        const zol::ParamDesc& d = e.params[static_cast<size_t>(i)];
        EXPECT_EQ(bits(e.value(i)), bits(zol::unitClamp(d.toNormalized(init.values[static_cast<size_t>(i)])))) << i;
    }
    EXPECT_TRUE(host->automations().empty());
}

TEST_F(ProgramRecallTest, TheFirstBlockArmsTheProtection) {
    constexpr int32_t kKept = 185;  // Place View
    host->setParameter(kKept, 0.5f);
    host->dispatch(vst::effSetProgram, 0, 1);
    EXPECT_EQ(fx().value(kKept), 0.0f);  // no block yet: the program's value

    host->setSampleRate(44100.0f);
    host->setBlockSize(64);
    host->resume();
    std::vector<float> left(64, 0.0f);
    std::vector<float> right(64, 0.0f);
    host->processInPlace(left, right);
    host->setParameter(kKept, 0.5f);
    host->clearAutomations();
    host->dispatch(vst::effSetProgram, 0, 0);
    EXPECT_EQ(fx().value(kKept), 0.5f);
    EXPECT_EQ(fx().acceptedProgram.load(), 0);
    EXPECT_TRUE(host->automations().empty());
}

TEST_F(ProgramRecallTest, TheLastParameterEndsTheSweep) {
    ZQSKARVEN& e = fx();
    e.engineRan.store(1);
    // As setProgram does before its first write: this thread is the recall's.
    e.programRecallThread.store(zol::platform::currentThreadId());
    e.currentProgram.store(1);
    host->setParameter(137, 0.9f);  // kept: put back to its default
    EXPECT_EQ(e.value(137), 0.0f);
    host->setParameter(0, 0.3f);  // not kept: takes the value
    EXPECT_EQ(e.value(0), 0.3f);
    EXPECT_EQ(e.acceptedProgram.load(), 0);
    host->setParameter(kLastParam, 0.5f);
    EXPECT_EQ(e.acceptedProgram.load(), 1);
    EXPECT_EQ(e.value(kLastParam), 0.0f);  // itself kept, so put back
    e.programRecallThread.store(0);        // setProgram's writes are over
    host->setParameter(137, 0.9f);
    EXPECT_EQ(e.value(137), 0.9f);
    EXPECT_EQ(e.focusKnobMoved[0].load(), 1);
}

// An effect that lets a test act once at one point of a program recall, as
// another thread of the host would: the action runs on a thread of its own,
// joined before the recall writes on.
class RecallProbe : public ZQSKARVEN {
public:
    void parameterChanged(int32_t index, float plain) override {
        ZQSKARVEN::parameterChanged(index, plain);
        if (index != actAt || !action || std::this_thread::get_id() != recaller) return;
        std::function<void()> act = std::move(action);
        action = nullptr;
        std::thread other(act);
        other.join();
    }
    // Recalls program, running act on another thread right after the
    // recall's write of index.
    void recallWith(int32_t program, int32_t index, std::function<void()> act) {
        actAt = index;
        action = std::move(act);
        recaller = std::this_thread::get_id();
        setProgram(program);
        action = nullptr;
    }
    void block() {
        std::vector<float> l(64, 0.0f), r(64, 0.0f);
        float* channels[2] = {l.data(), r.data()};
        processBlock(channels, channels, 64);
    }
    bool focusFlagsRaised() {
        bool any = false;
        for (int32_t k = 0; k < 4; ++k)
            any = (focusKnobMoved[k].exchange(0) | focusKnobTouched[k].exchange(0)) != 0 || any;
        for (int32_t j = 0; j < 2; ++j) any = focusRuleChanged[j].exchange(0) != 0 || any;
        return any;
    }

private:
    int32_t actAt = -1;
    std::function<void()> action;
    std::thread::id recaller;
};

// A host thread writing the last parameter while a recall sweeps does not
// end the sweep: the kept parameters after that point still come back and
// nothing counts as a knob or rule change. What that thread writes is a
// host write and stands, kept parameters included.
TEST(ProgramSweep, AnotherThreadsWriteOfTheLastParameterLeavesItRunning) {
    auto fx = std::make_unique<RecallProbe>();
    fx->engineRan.store(1);
    const int32_t kept[] = {132, 137, 138, 139, 140, 144, 145, 146, 168, 185, 202, 203, 244, 246, 264};
    for (int32_t i : kept) writeNormalized(*fx, i, awayFromDefault(*fx, i));
    writeNormalized(*fx, zq::param::focus_fx, 2.0f / 7.0f);
    (void)fx->focusFlagsRaised();

    fx->recallWith(1, 100, [&] {
        writeNormalized(*fx, kLastParam, 0.5f);
        writeNormalized(*fx, zq::param::focus_fx, 5.0f / 7.0f);  // kept, not yet reached by the sweep
    });
    for (int32_t i : kept) EXPECT_EQ(bits(fx->value(i)), bits(awayFromDefault(*fx, i))) << i;
    EXPECT_EQ(fx->value(zq::param::focus_fx), 5.0f / 7.0f);
    EXPECT_EQ(fx->value(kLastParam), 0.5f);
    EXPECT_EQ(fx->reportedValues[kLastParam].load(), 0.5f);
    EXPECT_FALSE(fx->focusFlagsRaised());
    EXPECT_EQ(fx->acceptedProgram.load(), 1);
    const zol::Program& init = fx->programs[1];
    for (int32_t i = 0; i < zq::kNumParams; ++i) {
        if (ZQSKARVEN::isKeptOnProgramChange(i)) continue;
        const zol::ParamDesc& d = fx->params[static_cast<size_t>(i)];
        EXPECT_EQ(bits(fx->value(i)), bits(zol::unitClamp(d.toNormalized(init.values[static_cast<size_t>(i)])))) << i;
    }
}

// Recalling the accepted program again gives every parameter the program's
// value, the focus knobs among them, but those writes are not knob moves:
// a block that runs while the recall is under way must not set the focused
// unit's controls from the program's knob values over the program's own.
TEST(ProgramSweep, ARecallOfTheAcceptedProgramMovesNoControlFromItsKnobs) {
    auto fx = std::make_unique<RecallProbe>();
    fx->block();
    writeNormalized(*fx, zq::param::focus1, 0.9f);  // the host turns Stut Rate up from its knob
    fx->block();
    fx->block();
    const zol::Program& factory = fx->programs[0];
    const float programRate = zol::unitClamp(fx->params[zq::param::stut_amt].toNormalized(factory.values[zq::param::stut_amt]));
    const float programKnob = zol::unitClamp(fx->params[zq::param::focus1].toNormalized(factory.values[zq::param::focus1]));
    ASSERT_NE(fx->value(zq::param::stut_amt), programRate);
    ASSERT_NE(fx->focusKnobValues[0].load(), programKnob);
    ASSERT_EQ(fx->acceptedProgram.load(), 0);

    bool flagsMidway = false;
    fx->recallWith(0, zq::param::focus1 + 3, [&] {
        flagsMidway = fx->focusKnobMoved[0].load() != 0;
        fx->block();
    });
    EXPECT_FALSE(flagsMidway);
    EXPECT_FALSE(fx->focusFlagsRaised());
    EXPECT_EQ(fx->value(zq::param::stut_amt), programRate);
    fx->block();  // applies the recall
    EXPECT_EQ(fx->value(zq::param::stut_amt), programRate);
}

TEST(AcceptedValues, StartAtEachParametersDefault) {
    ZQSKARVEN fx;
    for (int32_t i = 0; i < zq::kNumParams; ++i) EXPECT_EQ(bits(fx.acceptedValue(i)), bits(normalizedDefault(fx, i))) << i;
    writeNormalized(fx, 144, 0.0f);
    EXPECT_EQ(fx.acceptedValue(144), 0.0f);
}

// ---------------------------------------------------------------- buttons

enum class ButtonKind { Punch, Tap, Slot, RandScene };

struct Button {
    ButtonKind kind;
    int32_t k;  // unit, or scene slot
    int32_t index;
    const char* name;
};

std::vector<Button> allButtons() {
    std::vector<Button> b;
    for (int32_t k = 0; k < 8; ++k) {
        b.push_back({ButtonKind::Punch, k, zq::punchParams[k], "punch"});
        b.push_back({ButtonKind::Tap, k, 159 + k, "tap"});
        b.push_back({ButtonKind::Slot, k, 103 + k, "slot"});
    }
    b.push_back({ButtonKind::RandScene, 0, 8, "rand scene"});
    return b;
}

std::atomic<uint8_t>& requestOf(ZQSKARVEN& f, const Button& b) {
    switch (b.kind) {
        case ButtonKind::Punch: return f.punchRequests[b.k];
        case ButtonKind::Tap: return f.tapOneShot[b.k];
        case ButtonKind::Slot: return f.slotRequests[b.k];
        case ButtonKind::RandScene: break;
    }
    return f.randomSceneRequest;
}

std::atomic<uint8_t>& heldOf(ZQSKARVEN& f, const Button& b) {
    switch (b.kind) {
        case ButtonKind::Punch: return f.punchHeld[b.k];
        case ButtonKind::Tap: return f.tapHeld[b.k];
        case ButtonKind::Slot: return f.slotLamps[b.k];
        case ButtonKind::RandScene: break;
    }
    return f.randomLamp;
}

using ButtonTest = LinkedEffectTest;

TEST_F(ButtonTest, OnePressOneRequest) {
    ZQSKARVEN& e = fx();
    for (const Button& b : allButtons()) {
        SCOPED_TRACE(testing::Message() << b.name << " " << b.index);
        auto take = [&] { return requestOf(e, b).exchange(0); };
        host->setParameter(b.index, 1.0f);
        EXPECT_EQ(heldOf(e, b).load(), 1);
        EXPECT_EQ(take(), 1);
        // Held: the pressed value again, any pressed value, raises nothing.
        host->setParameter(b.index, 1.0f);
        host->setParameter(b.index, 0.5f);
        EXPECT_EQ(take(), 0);
        host->setParameter(b.index, 0.0f);
        EXPECT_EQ(heldOf(e, b).load(), 0);
        EXPECT_EQ(take(), 0);
        // Pressed twice before the audio thread takes it: still one request.
        host->setParameter(b.index, 1.0f);
        host->setParameter(b.index, 0.0f);
        host->setParameter(b.index, 1.0f);
        EXPECT_EQ(take(), 1);
        host->setParameter(b.index, 0.0f);
    }
    EXPECT_TRUE(host->automations().empty());
}

TEST_F(ButtonTest, ButtonsWriteOnlyTheirOwnRequest) {
    ZQSKARVEN& e = fx();
    const std::vector<Button> buttons = allButtons();
    for (const Button& pressed : buttons) {
        host->setParameter(pressed.index, 1.0f);
        for (const Button& other : buttons)
            EXPECT_EQ(requestOf(e, other).exchange(0), &requestOf(e, other) == &requestOf(e, pressed) ? 1 : 0)
                << pressed.index << " -> " << other.index;
        host->setParameter(pressed.index, 0.0f);
    }
}

TEST_F(ButtonTest, ATapWithPrepAsksForFocusAndIsMarkedUntilReleased) {
    ZQSKARVEN& e = fx();
    host->setParameter(kPrep, 1.0f);
    host->setParameter(161, 1.0f);  // Gate's tap
    EXPECT_EQ(e.tapFocusRequests[2].load(), 1);
    EXPECT_EQ(e.tapToggled[2].load(), 1);
    EXPECT_EQ(e.tapOneShot[2].load(), 0);
    host->setParameter(161, 0.0f);
    EXPECT_EQ(e.tapToggled[2].load(), 0);
    EXPECT_EQ(e.tapHeld[2].load(), 0);
    EXPECT_EQ(e.tapFocusRequests[2].exchange(0), 1);  // stays until taken
    host->setParameter(kPrep, 0.0f);
    host->setParameter(161, 1.0f);
    EXPECT_EQ(e.tapOneShot[2].load(), 1);
    EXPECT_EQ(e.tapFocusRequests[2].load(), 0);
    EXPECT_EQ(e.tapToggled[2].load(), 0);
}

TEST_F(ButtonTest, SlotAndRandSceneWritesRestartTheirLampAge) {
    ZQSKARVEN& e = fx();
    for (auto& a : e.lampAges) a.store(500);
    host->setParameter(105, 1.0f);  // Scene 3
    host->setParameter(8, 0.0f);    // Rand Scene, a release counts too
    for (int32_t k = 0; k < 9; ++k) EXPECT_EQ(e.lampAges[k].load(), (k == 2 || k == 8) ? 0 : 500) << k;
}

TEST_F(ButtonTest, AnInternalWriteOfAButtonRaisesNothing) {
    ZQSKARVEN& e = fx();
    for (const Button& b : allButtons()) {
        ASSERT_TRUE(e.changeParameterInternally(b.index, 1.0f, Report::None));
        EXPECT_EQ(requestOf(e, b).load(), 0) << b.index;
        EXPECT_EQ(heldOf(e, b).load(), 0) << b.index;
        EXPECT_EQ(e.acceptedValue(b.index), 1.0f);
        EXPECT_TRUE(std::isnan(e.reportedValues[b.index].load()));
    }
}

// ------------------------------------------------------- latch, scene set

TEST(LatchToggle, RaisedOnlyWhenTheWrittenStateDiffersFromTheShownOne) {
    const struct {
        int32_t shown;
        float written;
        int32_t request;
    } cases[] = {{-1, 1.0f, 1}, {-1, 0.0f, 0}, {0, 1.0f, 1}, {1, 1.0f, -1}, {0, 0.0f, -1}, {1, 0.0f, 0}};
    for (int32_t unit = 0; unit < zq::kNumUnits; ++unit) {
        for (const auto& c : cases) {
            ZQSKARVEN fx;
            fx.latchedShown[unit].store(c.shown);
            writeNormalized(fx, 250 + unit, c.written);
            for (int32_t k = 0; k < zq::kNumUnits; ++k)
                EXPECT_EQ(fx.latchToggleRequests[k].load(), k == unit ? c.request : -1)
                    << "unit " << unit << " shown " << c.shown << " written " << c.written;
        }
    }
}

TEST(SceneSet, KeepSendsNothingFactoryAndEmptySendTheirCommand) {
    const struct {
        float normalized;
        int32_t command;
    } cases[] = {{0.0f, 0}, {0.5f, 1}, {1.0f, 2}};
    for (const auto& c : cases) {
        for (bool own : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.normalized << (own ? " own" : " host"));
            ZQSKARVEN fx;
            if (own)
                fx.changeParameterInternally(zq::param::sceneset, c.normalized, Report::None);
            else
                writeNormalized(fx, zq::param::sceneset, c.normalized);
            EXPECT_EQ(fx.sceneSetCommand.load(), c.command);
        }
    }
}

TEST_F(ProgramRecallTest, RecallingAProgramSendsItsSceneSetCommand) {
    host->dispatch(vst::effSetProgram, 0, 1);
    EXPECT_EQ(fx().sceneSetCommand.exchange(0), 2);  // Init: "Empty"
    fx().engineRan.store(1);
    host->dispatch(vst::effSetProgram, 0, 0);
    EXPECT_EQ(fx().sceneSetCommand.exchange(0), 1);  // Factory Scenes: "Factory"
}

// ----------------------------------------------------------------- focus

TEST(FocusKnobs, MovesAndTouchesByHoldOffAndSync) {
    const struct {
        int32_t holdOff;
        uint8_t synced;
        float plain;  // the knob's last taken value is 50
        uint8_t moved;
        uint8_t touched;
    } cases[] = {
        {0, 0, 50.0005f, 0, 0},   // below the move threshold
        {0, 0, 50.01f, 1, 0},     // a move
        {0, 0, 49.99f, 1, 0},     // either way
        {1, 0, 50.2f, 0, 0},      // hold-off: a small change is neither
        {1, 0, 50.5f, 0, 1},      // hold-off: a larger one is a touch only
        {500, 1, 50.01f, 1, 0},   // synced: the hold-off does not apply
    };
    for (int32_t k = 0; k < 4; ++k) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "knob " << k << " plain " << c.plain << " hold-off " << c.holdOff);
            ZQSKARVEN fx;
            fx.focusKnobValues[k].store(0.5f);
            fx.focusHoldOff.store(c.holdOff);
            fx.transportSynced.store(c.synced);
            fx.storeValue(zq::param::focus1 + k, c.plain * 0.01f);
            fx.parameterChanged(zq::param::focus1 + k, c.plain);
            for (int32_t j = 0; j < 4; ++j) {
                EXPECT_EQ(fx.focusKnobMoved[j].load(), j == k ? c.moved : 0);
                EXPECT_EQ(fx.focusKnobTouched[j].load(), j == k ? c.touched : 0);
            }
        }
    }
}

TEST(FocusRules, ChangedWhenTheOptionDiffersFromTheTakenOne) {
    const struct {
        int32_t index;
        float plain;
        uint8_t changed;
    } cases[] = {{202, 1.0f, 0}, {202, 2.0f, 1}, {202, 0.0f, 1}, {203, 8.0f, 0}, {203, 9.0f, 1}};
    for (const auto& c : cases) {
        ZQSKARVEN fx;
        fx.focusRuleValues[0].store(1);
        fx.focusRuleValues[1].store(8);
        const float n = fx.params[static_cast<size_t>(c.index)].toNormalized(c.plain);
        writeNormalized(fx, c.index, n);
        EXPECT_EQ(fx.focusRuleChanged[c.index - 202].load(), c.changed) << c.index << " " << c.plain;
        EXPECT_EQ(fx.focusRuleChanged[1 - (c.index - 202)].load(), 0);
    }
}

// ------------------------------------------------- internal change report

using InternalChangeTest = LinkedEffectTest;

TEST_F(InternalChangeTest, AtOnceAutomatableOnlyWhenTheHostLacksTheValueOthersAlways) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        int32_t index;  // Volume is automatable, Bank View is not
        float reported;
        float value;
        bool sent;
    } cases[] = {
        {"automatable, unknown", 0, kNaN, 0.4f, true},
        {"automatable, known", 0, 0.4f, 0.4f, false},
        {"automatable, other", 0, 0.3f, 0.4f, true},
        {"automatable, clamped to known", 0, 1.0f, 1.7f, false},
        {"read-out, unknown", 130, kNaN, 0.5f, true},
        {"read-out, known", 130, 0.5f, 0.5f, true},
        {"read-out, other", 130, 0.0f, 0.5f, true},
    };
    ZQSKARVEN& e = fx();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e.reportedValues[c.index].store(c.reported);
        host->clearAutomations();
        ASSERT_TRUE(e.changeParameterInternally(c.index, c.value, Report::Now));
        const float cell = zol::unitClamp(c.value);
        EXPECT_EQ(e.value(c.index), cell);
        EXPECT_EQ(e.acceptedValue(c.index), cell);
        EXPECT_EQ(e.reportedValues[c.index].load(), cell);
        const std::vector<AutomateCall> calls = host->automations();
        if (c.sent) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].index, c.index);
            EXPECT_EQ(bits(calls[0].value), bits(cell));
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
}

TEST_F(InternalChangeTest, AlwaysSendsEvenWhatTheHostHas) {
    ZQSKARVEN& e = fx();
    for (int32_t index : {0, 130}) {
        e.reportedValues[index].store(0.5f);
        host->clearAutomations();
        ASSERT_TRUE(e.changeParameterInternally(index, 0.5f, Report::Always));
        ASSERT_EQ(host->automations().size(), 1u) << index;
        EXPECT_EQ(host->automations()[0].index, index);
        EXPECT_EQ(host->automations()[0].value, 0.5f);
    }
}

TEST_F(InternalChangeTest, AHostWriteMakesTheValueKnown) {
    ZQSKARVEN& e = fx();
    host->setParameter(2, 0.3f);
    host->clearAutomations();
    e.changeParameterInternally(2, 0.3f, Report::Now);
    EXPECT_TRUE(host->automations().empty());
    e.changeParameterInternally(2, 0.4f, Report::Now);
    ASSERT_EQ(host->automations().size(), 1u);
    EXPECT_EQ(host->automations()[0].value, 0.4f);
    // Clamping reaches the host too.
    host->clearAutomations();
    e.changeParameterInternally(2, -3.0f, Report::Now);
    ASSERT_EQ(host->automations().size(), 1u);
    EXPECT_EQ(host->automations()[0].value, 0.0f);
}

TEST_F(InternalChangeTest, LaterRaisesTheResendFlagAndTellsNothingNow) {
    ZQSKARVEN& e = fx();
    const struct {
        Report report;
        uint8_t scene, buttons, all;
    } cases[] = {{Report::SceneParams, 1, 0, 0}, {Report::Buttons, 0, 1, 0}, {Report::All, 0, 0, 1}, {Report::None, 0, 0, 0}};
    for (const auto& c : cases) {
        e.refreshSceneParamsRequest.store(0);
        e.refreshButtonsRequest.store(0);
        e.refreshAllRequest.store(0);
        host->clearAutomations();
        ASSERT_TRUE(e.changeParameterInternally(20, 0.9f, c.report));
        EXPECT_EQ(e.value(20), 0.9f);
        EXPECT_TRUE(host->automations().empty());
        EXPECT_TRUE(std::isnan(e.reportedValues[20].load()));
        EXPECT_EQ(e.refreshSceneParamsRequest.load(), c.scene);
        EXPECT_EQ(e.refreshButtonsRequest.load(), c.buttons);
        EXPECT_EQ(e.refreshAllRequest.load(), c.all);
    }
}

TEST_F(InternalChangeTest, RefusesNaNAndIndicesOutOfRange) {
    ZQSKARVEN& e = fx();
    const float before = e.value(20);
    EXPECT_FALSE(e.changeParameterInternally(20, std::numeric_limits<float>::quiet_NaN(), Report::Now));
    EXPECT_EQ(bits(e.value(20)), bits(before));
    EXPECT_FALSE(e.changeParameterInternally(272, 0.5f, Report::Now));
    EXPECT_FALSE(e.changeParameterInternally(-1, 0.5f, Report::Now));
    EXPECT_TRUE(host->automations().empty());
    EXPECT_EQ(e.internalUpdate.load(), 0);
}

TEST(InternalChange, WithoutAHostOnlyTheRecordChanges) {
    ZQSKARVEN fx;  // no host callback, no host record
    EXPECT_TRUE(fx.changeParameterInternally(0, 0.2f, Report::Now));
    EXPECT_EQ(fx.reportedValues[0].load(), 0.2f);
}

// ------------------------------------------------------ own-write marks

TEST(OwnWrite, RecordsTheValueAsAcceptedButNotAsKnownToTheHost) {
    ZQSKARVEN fx;
    ZQSKARVEN::OwnWriteScope own(fx);
    writeNormalized(fx, 0, 0.6f);
    EXPECT_EQ(fx.acceptedValue(0), 0.6f);
    EXPECT_TRUE(std::isnan(fx.reportedValues[0].load()));
}

}  // namespace parameter_changes_test
}  // namespace zqtest

namespace zqtest {
namespace parameter_changes_test {

// The put-back of a recall is an internal change; on a thread that has never
// written before it must still allocate nothing (it may be the audio thread).
TEST(InternalChangeAllocation, APutBackOnAFreshThreadAllocatesNothing) {
    if (!allocations::available()) GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    Host host(ZQ_PLUGIN_PATH);  // loaded as a host loads it
    ASSERT_NE(host.effect(), nullptr);
    host.setSampleRate(44100.0f);
    host.setBlockSize(64);
    host.resume();
    std::vector<float> left(64, 0.0f);
    std::vector<float> right(64, 0.0f);
    host.processInPlace(left, right);
    host.setParameter(137, 0.4f);
    long counted = -1;
    std::thread([&] {
        allocations::start();
        host.dispatch(vst::effSetProgram, 0, 1);
        counted = allocations::stop();
    }).join();
    EXPECT_EQ(counted, 0);
    EXPECT_EQ(host.getParameter(137), 0.4f);  // the put-back ran
}

}  // namespace parameter_changes_test
}  // namespace zqtest
