// Applying loaded state and catching up after program recalls, through
// the host: what a mains-on re-arms, which settings a recall keeps while
// the transport plays or is stopped, the Scene Set commands, and the
// opening state that a restart at the song start brings back.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "scenes/scene_sequence.h"
#include "tests/scenes/state_fixture.h"

namespace zqtest {
namespace pending_state_test {

constexpr int32_t kTheme = 146;

class PendingState : public StateHostTest {
protected:
    void loadBlock(const BlockSpec& s) {
        const std::vector<uint8_t> bytes = buildBlock(s);
        fx().setState(bytes.data(), bytes.size());
        fx().stateDirty.store(1);
    }
    bool automated(int32_t index, float value) const {
        for (const AutomateCall& c : host->automations())
            if (c.index == index && c.value == value) return true;
        return false;
    }
};

TEST_F(PendingState, AMainsOnWithNothingWaitingOnlyReArmsTheCaches) {
    host->setParameter(2, 0.4f);
    block();
    block();
    ZQSKARVEN& f = fx();
    f.focusUnit = 3;
    f.focusControlValues[1] = 0.5f;
    f.reportedValues[2].store(0.4f);
    f.patternAnchorBar = 7;
    std::vector<float> cells;
    for (int32_t i = 0; i < f.numParameters(); ++i) cells.push_back(f.value(i));
    host->suspend();
    host->resume();
    EXPECT_EQ(f.focusUnit, -1);
    EXPECT_EQ(f.focusVariant, -1);
    EXPECT_EQ(f.focusControlValues[1], -1.0f);
    EXPECT_TRUE(std::isnan(f.reportedValues[2].load()));
    EXPECT_EQ(f.outputHoldOff, 14400);  // 0.3 s at 48 kHz
    EXPECT_EQ(f.sampleClock, 0);        // stopped: the engine was reset
    EXPECT_EQ(f.patternAnchorBar, 0);
    EXPECT_EQ(f.refreshAllRequest.load(), 1);
    for (int32_t i = 0; i < f.numParameters(); ++i) EXPECT_EQ(f.value(i), cells[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(f.loaderInUse.load(), -1);
    EXPECT_EQ(f.sceneSequence.load() % 2, 0u);
}

// Recalled while playing, the performance settings come back from the
// last block's snapshot; stopped, only the global ones do.
TEST_F(PendingState, ARecallWhilePlayingKeepsThePerformanceSettings) {
    for (bool playing : {true, false}) {
        SCOPED_TRACE(playing ? "playing" : "stopped");
        SetUp();
        if (playing) play(8.0);
        host->setParameter(0, 0.5f);                // Volume
        host->setParameter(2, 0.25f);               // Mix
        fx().setParameterPlain(zq::param::punch_mode, 1.0f);   // Pattern
        fx().setParameterPlain(zq::param::latch, 1.0f);
        block();
        block();
        const float volume = fx().value(0);
        host->dispatch(vst::effSetProgram, 0, 1);   // "Init": defaults and Scene Set "Empty"
        block();
        EXPECT_EQ(fx().value(0) == volume, playing);
        EXPECT_EQ(fx().value(2) == 0.25f, playing);
        EXPECT_EQ(fx().paramInt(zq::param::punch_mode), playing ? 1 : 0);
        EXPECT_EQ(fx().paramInt(zq::param::latch), 0);  // Empty takes the program's Latch
        EXPECT_EQ(fx().loadedSlot.load(), -1);
        EXPECT_EQ(fx().appliedProgram.load(), 1);
        if (playing) {
            EXPECT_NE(fx().sampleClock, 0);  // playing: no engine reset
        }
    }
}

// Every setting a program recall puts back, as one table: the performance
// settings only while playing, the global settings either way, except Latch
// and Focus Locked, which follow the program whenever its recall sends a
// Scene Set command (both programs do: "Factory Scenes" Factory, "Init"
// Empty). Settings outside both lists take the program's value. Most
// global settings are already kept by the recall itself; a host that sends
// the program's values once more before the next block shows that the
// block puts them back all the same.
TEST_F(PendingState, EachRecalledSettingComesBackAsItsListSays) {
    struct Setting {
        int32_t param;
        bool performance;  // put back while playing
        bool global;       // put back playing or stopped, unless a command came
        bool followsCommand;  // takes the program's value when a Scene Set command came
    };
    const Setting table[] = {
        {0, true, false, false},    {1, true, false, false},    {2, true, false, false},    {12, true, false, false},
        {13, true, false, false},   {14, true, false, false},   {15, true, false, false},   {16, true, false, false},
        {17, true, false, false},   {18, true, false, false},   {74, true, false, false},   {80, true, false, false},
        {85, true, false, false},   {132, true, true, false},   {133, true, false, false},  {146, false, true, false},
        {144, false, true, false},  {145, false, true, false},  {143, false, true, true},   {141, false, true, true},
        {142, false, true, false},  {244, false, true, false},  {246, false, true, false},
        // Outside both lists: Chaos, Bank, Punch Quantize, Gate Shape.
        {3, false, false, false},   {111, false, false, false}, {112, false, false, false}, {157, false, false, false},
    };
    const auto programValue = [&](int32_t p) {
        return fx().params[static_cast<size_t>(p)].toNormalized(fx().params[static_cast<size_t>(p)].defaultValue);
    };
    for (int32_t variant = 0; variant < 8; ++variant) {
        const int32_t program = variant & 1;
        const bool playing = (variant & 2) != 0;
        const bool resent = (variant & 4) != 0;
        SCOPED_TRACE(std::string(program == 0 ? "Factory Scenes" : "Init") + (playing ? ", playing" : ", stopped") +
                     (resent ? ", values sent again" : ""));
        SetUp();
        host->dispatch(vst::effSetProgram, 0, 1 - program);  // so that the recall below is one
        block();
        if (playing) play(8.0);
        for (const Setting& s : table) host->setParameter(s.param, programValue(s.param) < 0.5f ? 1.0f : 0.0f);
        block();
        block();
        std::vector<float> before;
        for (const Setting& s : table) before.push_back(fx().value(s.param));
        host->dispatch(vst::effSetProgram, 0, program);
        if (resent)
            for (const Setting& s : table) host->setParameter(s.param, programValue(s.param));
        block();
        for (size_t k = 0; k < std::size(table); ++k) {
            const Setting& s = table[k];
            ASSERT_NE(before[k], programValue(s.param)) << s.param;
            const bool back = !s.followsCommand && ((playing && s.performance) || s.global);
            EXPECT_EQ(fx().value(s.param), back ? before[k] : programValue(s.param)) << s.param;
        }
    }
}

TEST_F(PendingState, SceneSetCommandsUnloadTheSceneButKeepTheBanks) {
    {
        zq::SceneWriteScope w(fx().sceneSequence, fx().sceneWriteDepth);
        zq::publishScene(fx().sceneBanks[2][4], fx().makeScene("KEEP"));
    }
    fx().loadedBank.store(2);
    fx().loadedSlot.store(4);
    block();
    host->dispatch(vst::effSetProgram, 0, 1);  // Empty
    block();
    EXPECT_EQ(fx().loadedSlot.load(), -1);
    EXPECT_EQ(fx().loadedBank.load(), 2);
    EXPECT_STREQ(fx().sceneBanks[2][4].name, "KEEP");
    host->dispatch(vst::effSetProgram, 0, 0);  // Factory
    block();
    EXPECT_EQ(fx().loadedBank.load(), 0);
    EXPECT_EQ(fx().loadedSlot.load(), -1);
    EXPECT_STREQ(fx().sceneBanks[2][4].name, "KEEP");
}

// A Scene Set command that arrives together with a loaded block is dropped,
// however it was raised and whether the transport plays or not: the
// block's scenes and selection stand (Factory would make bank A the loaded
// bank, both would unload the scene) and so do the values the chunk
// brought, never those played before the load. A program recall while
// playing that comes after the load puts back what it overwrote, which is
// the load's; a load after the recall replaced everything the recall wrote.
TEST_F(PendingState, ACommandThatComesWithABlockIsDropped) {
    enum class Raised { Directly, ByProgram, ByParameter };
    struct Row {
        const char* what;
        Raised how;
        int32_t command;  // 1 Factory, 2 Empty
        bool playing;
        bool afterTheLoad = false;  // raised once the chunk is loaded
    };
    const Row rows[] = {
        {"the request word, stopped", Raised::Directly, 1, false},
        {"Factory Scenes recalled, stopped", Raised::ByProgram, 1, false},
        {"Factory Scenes recalled, playing", Raised::ByProgram, 1, true},
        {"Init recalled, stopped", Raised::ByProgram, 2, false},
        {"Init recalled, playing", Raised::ByProgram, 2, true},
        {"Scene Set Factory, stopped", Raised::ByParameter, 1, false},
        {"Scene Set Factory, playing", Raised::ByParameter, 1, true},
        {"Scene Set Empty, stopped", Raised::ByParameter, 2, false},
        {"Scene Set Empty, playing", Raised::ByParameter, 2, true},
        {"Factory Scenes recalled after the load, playing", Raised::ByProgram, 1, true, true},
        {"Init recalled after the load, playing", Raised::ByProgram, 2, true, true},
        {"Scene Set Factory after the load, playing", Raised::ByParameter, 1, true, true},
    };
    // The chunk's Mix is the programs' own (100 %): a load after a recall
    // keeps it even where it equals what the recall wrote.
    constexpr float kLoadedVolume = 0.3f, kLoadedMix = 1.0f;
    constexpr float kLiveVolume = 0.6f, kLiveMix = 0.7f;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        ZQSKARVEN& f = fx();
        const int32_t program = r.command == 1 ? 0 : 1;  // "Factory Scenes" raises Factory, "Init" Empty
        if (r.how == Raised::ByProgram) {
            host->dispatch(vst::effSetProgram, 0, 1 - program);  // so that the recall below is one
            block();
        }
        {
            zq::SceneWriteScope w(f.sceneSequence, f.sceneWriteDepth);
            zq::publishScene(f.sceneBanks[3][2], f.makeScene("OLD"));
        }
        // The chunk: its own Volume and Mix, Scene Set at Keep (so that the
        // load itself asks for nothing), and a block that selects bank D
        // slot 2.
        host->setParameter(zq::param::sceneset, 0.0f);
        host->setParameter(0, kLoadedVolume);
        host->setParameter(2, kLoadedMix);
        BlockSpec s = defaultSpec(f, 16, 25);
        s.selection = 2 + 16 * 3;
        s.rows[18].name = "BLOCK";
        s.used[18] = 1;
        const std::vector<uint8_t> chunk = withEffectBlock(host->getChunk(), buildBlock(s));

        if (r.playing) play(8.0);
        host->setParameter(0, kLiveVolume);
        host->setParameter(2, kLiveMix);
        block();
        block();
        const auto raise = [&] {
            switch (r.how) {
                case Raised::Directly: f.sceneSetCommand.store(r.command); break;
                case Raised::ByProgram: host->dispatch(vst::effSetProgram, 0, program); break;
                case Raised::ByParameter: host->setParameter(zq::param::sceneset, r.command == 1 ? 0.5f : 1.0f); break;
            }
        };
        if (!r.afterTheLoad) raise();
        ASSERT_EQ(host->setChunk(chunk), 1);
        if (r.afterTheLoad) raise();
        ASSERT_EQ(f.sceneSetCommand.load(), r.command);
        block();

        EXPECT_EQ(f.loadedBank.load(), 3);
        EXPECT_EQ(f.loadedSlot.load(), 2);
        EXPECT_STREQ(f.sceneBanks[3][2].name, "BLOCK");
        EXPECT_EQ(f.sceneBanks[3][2].used, 1);
        EXPECT_EQ(f.sceneSetCommand.load(), 0);
        EXPECT_EQ(f.value(0), kLoadedVolume);
        EXPECT_EQ(f.value(2), kLoadedMix);
    }
}

TEST_F(PendingState, AnAppliedBlockClearsRequestsAndHeldButtons) {
    block();
    ZQSKARVEN& f = fx();
    host->setParameter(zq::param::scene1 + 2, 1.0f);  // a slot button held
    host->setParameter(zq::param::store, 1.0f);
    f.punchRequests[1].store(1);
    f.punchHeld[1].store(1);
    f.unitLatched[3] = 1;
    host->setParameter(263, 1.0f);  // Prep held
    BlockSpec s = defaultSpec(f, 16, 25);
    loadBlock(s);
    block();
    EXPECT_EQ(f.slotRequests[2].load(), 0);
    EXPECT_EQ(f.paramInt(zq::param::scene1 + 2), 0);
    EXPECT_EQ(f.paramInt(zq::param::store), 0);
    EXPECT_EQ(f.storeArmed.load(), 0);
    EXPECT_EQ(f.punchRequests[1].load(), 0);
    EXPECT_EQ(f.punchHeld[1].load(), 0);
    EXPECT_EQ(f.unitLatched[3], 0);
    // Prep goes back to off at the end of that block.
    EXPECT_EQ(f.prepResetRequest.load(), 0);
    EXPECT_EQ(f.paramInt(263), 0);
    EXPECT_EQ(f.focusHoldOff.load(), 24000 - 256);  // half a second, then one block
}

// A chunk saved while Rand Scene was down: the loaded selection stands, no
// random scene is rolled over it, and the button is off again.
TEST_F(PendingState, RandSceneDownInALoadedStateRollsNothing) {
    block();
    ZQSKARVEN& f = fx();
    host->setParameter(zq::param::randscene, 1.0f);
    BlockSpec s = defaultSpec(f, 16, 25);
    s.selection = 2 + 16 * 3;
    loadBlock(s);
    block();
    block();
    EXPECT_EQ(f.randomSceneRequest.load(), 0);
    EXPECT_EQ(f.paramInt(zq::param::randscene), 0);
    EXPECT_EQ(f.loadedBank.load(), 3);
    EXPECT_EQ(f.loadedSlot.load(), 2);
    EXPECT_EQ(f.pendingSlot.load(), -1);
}

TEST_F(PendingState, ASilenceGateShapeInAUserSceneBecomesOnOffOn) {
    ZQSKARVEN& f = fx();
    const int32_t shape = f.sceneSlotOf[zq::param::gate_shape];
    BlockSpec s = defaultSpec(f, 16, 25);
    s.rows[17].values[shape] = 12.0f / 13.0f;  // bank D slot 1: Silence
    s.rows[18].values[shape] = 12.4f / 13.0f;  // above 12.0001 / 13: Random
    loadBlock(s);
    block();
    EXPECT_EQ(f.sceneBanks[3][1].values[shape], 11.0f / 13.0f);
    EXPECT_EQ(f.sceneBanks[3][2].values[shape], 1.0f);
}

TEST_F(PendingState, TheLoadedSilenceSceneOfBankEHoldsChop) {
    ZQSKARVEN& f = fx();
    f.setParameterPlain(zq::param::gate_shape, 12.0f);
    BlockSpec s = defaultSpec(f, 16, 25);
    s.selection = 2 + 16 * 4;  // bank E slot 2
    const std::vector<uint8_t> bytes = buildBlock(s);
    f.setState(bytes.data(), bytes.size());
    f.applyPendingState();
    EXPECT_EQ(f.movesSceneActive, 1);
    EXPECT_EQ(f.gate.gateShapeHold, 9);
    EXPECT_EQ(f.paramInt(zq::param::gate_shape), 12);
}

// A load on the applying thread itself, in the middle of an application
// (as a host thread's load may land): the next call applies it.
struct LoadingProbe : ZQSKARVEN {
    std::vector<uint8_t> late;
    void parameterChanged(int32_t index, float plain) override {
        ZQSKARVEN::parameterChanged(index, plain);
        if (!late.empty() && loaderInUse.load() >= 0) {
            std::vector<uint8_t> bytes;
            bytes.swap(late);
            setState(bytes.data(), bytes.size());
        }
    }
};

TEST(PendingStateHandOff, ABlockPublishedDuringACallIsAppliedByTheNext) {
    auto fx = std::make_unique<LoadingProbe>();
    fx->prepare(48000.0, 256);
    BlockSpec first = defaultSpec(*fx, 3, 25);  // its migrations write parameters
    first.rows[0].name = "FIRST";
    BlockSpec second = defaultSpec(*fx, 16, 25);
    second.rows[0].name = "SECOND";
    const std::vector<uint8_t> a = buildBlock(first);
    fx->setState(a.data(), a.size());
    fx->late = buildBlock(second);
    fx->applyPendingState();
    EXPECT_TRUE(fx->late.empty());
    EXPECT_STREQ(fx->sceneBanks[1][0].name, "FIRST");
    EXPECT_EQ(fx->loaderPending.load(), 1);
    EXPECT_EQ(fx->loaderInUse.load(), -1);
    fx->applyPendingState();
    EXPECT_STREQ(fx->sceneBanks[1][0].name, "SECOND");
    EXPECT_EQ(fx->loaderPending.load(), 0);
}

// ---- the opening state ----

TEST_F(PendingState, AChangeWhileStoppedBecomesTheOpeningValue) {
    block();
    host->setParameter(2, 0.4f);
    block();
    play(0.0);
    host->clearAutomations();
    block();
    EXPECT_EQ(fx().value(2), 0.4f);
    EXPECT_FALSE(automated(2, 0.4f));
}

TEST_F(PendingState, ARestartAtTheSongStartUndoesChangesMadeWhilePlaying) {
    fx().setParameterPlain(zq::param::punch_quant, 2.0f);
    block();
    play(0.0);
    block();
    host->setParameter(2, 0.7f);                    // Mix, moved while synced
    fx().setParameterPlain(zq::param::punch_quant, 4.0f);   // outside the opening state
    block();
    stop();
    block();
    play(0.0);
    host->clearAutomations();
    block();
    EXPECT_EQ(fx().value(2), 1.0f);  // Mix's default 100 %
    EXPECT_TRUE(automated(2, 1.0f));
    EXPECT_EQ(fx().paramInt(zq::param::punch_quant), 4);
}

TEST_F(PendingState, NoRestoreAwayFromTheStartOrWhileStillSynced) {
    block();
    play(0.0);
    block();
    host->setParameter(2, 0.7f);
    block();
    host->transport().ppqPos = 0.0;  // jumped back while synced: no restart
    block();
    EXPECT_EQ(fx().value(2), 0.7f);
    stop();
    block();
    play(1.0);  // started away from the song start
    block();
    EXPECT_EQ(fx().value(2), 0.7f);
}

TEST_F(PendingState, BeforeTheFirstBlockARestartRestoresNothing) {
    host->setParameter(2, 0.3f);
    play(0.0);
    host->clearAutomations();
    block();
    EXPECT_EQ(fx().value(2), 0.3f);
    EXPECT_FALSE(automated(2, 1.0f));
}

TEST_F(PendingState, TheOpeningStateComesBackWithTheStateOrFromTheLoadedValues) {
    ZQSKARVEN& f = fx();
    block();
    // With an opening section: its values.
    BlockSpec s = defaultSpec(f, 16, 25);
    s.openSection = true;
    s.open = std::vector<float>(272, 0.0f);
    s.open[kTheme] = 1.0f;
    loadBlock(s);
    block();
    EXPECT_EQ(f.openValues[kTheme], 1.0f);
    play(0.0);
    block();
    EXPECT_EQ(f.paramInt(kTheme), 1);
    stop();
    block();
    // Without one: the loaded parameter values.
    f.setParameterPlain(kTheme, 0.0f);
    BlockSpec plain = defaultSpec(f, 16, 25);
    loadBlock(plain);
    block();
    EXPECT_EQ(f.openValues[kTheme], 0.0f);
    play(0.0);
    block();
    EXPECT_EQ(f.paramInt(kTheme), 0);
}

}  // namespace pending_state_test
}  // namespace zqtest
