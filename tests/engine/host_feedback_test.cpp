// Host feedback: the meter scale and the slot-name numbers directly; the
// bulk re-send, its hold-off, the lamps and the views through the host as it
// sees them block by block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "effect/tables.h"
#include "framework/vst2.h"
#include "scenes/scene_sequence.h"
#include "tests/engine/linked_effect.h"

namespace zqtest {
namespace host_feedback_test {

constexpr int32_t kFrames = 64;

TEST(VuMeterStep, FollowsTheMeterScale) {
    struct Case {
        float level;
        int32_t step;
    };
    // Levels chosen for a meter reading d = 20 log10(1.11 level) + 10 dB.
    const Case cases[] = {
        {0.0f, 0},
        {-1.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {0.0268953f, 0},   // -20.5 dB
        {0.0506614f, 3},   // -15 dB: 0.11 x 31 = 3.41
        {0.1427832f, 12},  // -6 dB: 0.38 x 31 = 11.78
        {0.2689534f, 23},  // -0.5 dB: 0.7275 x 31 = 22.55
        {0.3586551f, 29},  // +2 dB: 0.92 x 31 = 28.52
        {0.4262624f, 31},  // +3.5 dB
        {100.0f, 31},
        {std::numeric_limits<float>::infinity(), 31},
    };
    for (const Case& c : cases) EXPECT_EQ(ZQSKARVEN::vuMeterStep(c.level), c.step) << c.level;
}

TEST(SlotNameNumbers, HashAndTileIndex) {
    struct Case {
        const char* text;
        int32_t hash, tile;
    };
    const Case cases[] = {
        {"", 289, 0},           {"LIFT", 911, 28},     {"DUB ECHO", 679, 10},
        {"SCENE", 271, 26},     {"REPLACE?", 755, 27}, {"MY GROOVE", 814, 34},
        {"CAF\xc9 N", 568, 34},  // a byte above 127 hashes as unsigned on every target
        {"SWELL", 360, 3},      {"BRAKE", 360, 15},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZQSKARVEN::slotNameHash(c.text), c.hash) << c.text;
        EXPECT_EQ(ZQSKARVEN::tileNameIndex(c.text), c.tile) << c.text;
    }
}

class FeedbackHostTest : public LinkedEffectTest {
protected:
    void SetUp() override {
        LinkedEffectTest::SetUp();
        prepare(44100.0f, kFrames);
    }
    std::vector<AutomateCall> callsOfBlock(int64_t b) {
        std::vector<AutomateCall> out;
        for (const AutomateCall& c : host->automations())
            if (c.block == b) out.push_back(c);
        return out;
    }
    static bool lampOrNextBar(int32_t i) { return (i >= 52 && i <= 59) || i == 73 || i == 79; }
};

struct IndexRange {
    int32_t first, last;
};

// Left out of every re-send: the parameters a host must not be told to
// automate back (Stretch Type, Cut-Up Order, Edit Beat, Punch Loop, the Loop
// unit's On, Length, Feel and Pattern, Loop Lamp, Random Mode, Cut-Up Feel,
// Loop Style, Flange Feedback and Blend, Edit Bar, Edit Every, Edit Place,
// Edit Fits, View 6 and 7, Focus Rate, Edit Effect, Bass Loop, Scene Phrase,
// Loop and Stretch Chance, Loop Edge, the retired Screen Press, Q3 Active,
// Button 7 View, Loop Every, Loop Place, Focus Phase, the Every and Beat
// Views, Meters, Latched Loop). Typed in as a list, so that the tests do
// not take the plug-in's own answer for what it must leave out.
constexpr IndexRange kNeverResent[] = {
    {29, 29},   {45, 45},   {51, 51},   {74, 74},   {75, 78},   {79, 79},   {83, 83},   {87, 87},
    {88, 88},   {89, 89},   {90, 90},   {94, 94},   {96, 96},   {97, 97},   {98, 98},   {99, 99},
    {100, 100}, {101, 101}, {102, 102}, {118, 118}, {144, 144}, {153, 153}, {154, 154}, {158, 158},
    {165, 165}, {174, 174}, {183, 183}, {192, 192}, {200, 200}, {204, 204}, {205, 211}, {212, 243},
    {244, 244}, {256, 256},
};
// Left out of the bulk re-send besides: the buttons (Rand Scene, the
// punches with Punch Loop, Scene 1..8, Screen Press), the lamps and Next
// Bar, Theme, Focus Pattern and VU In.
constexpr IndexRange kNotInTheBulk[] = {
    {8, 8}, {12, 18}, {74, 74}, {103, 110}, {159, 166}, {52, 59}, {73, 73}, {79, 79}, {146, 146}, {167, 167}, {175, 175},
};

template <size_t N>
bool inRanges(const IndexRange (&ranges)[N], int32_t index) {
    for (const IndexRange& r : ranges)
        if (index >= r.first && index <= r.last) return true;
    return false;
}
bool neverResent(int32_t index) { return inRanges(kNeverResent, index); }
bool leftOutOfBulk(int32_t index) { return neverResent(index) || inRanges(kNotInTheBulk, index); }

// After a chunk load: the bulk's own calls end the block in index order,
// 163 of them, then 0.3 s of nothing, then the computed read-outs.
TEST_F(FeedbackHostTest, AChunkLoadResendsInBulkThenHoldsOff) {
    for (int32_t k = 0; k < 4; ++k) block();
    const std::vector<uint8_t> chunk = host->getChunk();
    host->setChunk(chunk);
    host->clearAutomations();
    const int64_t first = host->blocksProcessed() + 1;
    block();
    const std::vector<AutomateCall> bulkBlock = callsOfBlock(first);
    // Exactly the parameters not left out, each once, in index order.
    std::vector<int32_t> bulk;
    for (int32_t i = 0; i < zq::kNumParams; ++i)
        if (!leftOutOfBulk(i)) bulk.push_back(i);
    ASSERT_EQ(bulk.size(), 163u);
    ASSERT_GE(bulkBlock.size(), bulk.size());
    const size_t from = bulkBlock.size() - bulk.size();
    for (size_t k = 0; k < bulk.size(); ++k) {
        const AutomateCall& c = bulkBlock[from + k];
        EXPECT_EQ(c.index, bulk[k]) << "call " << k;
        EXPECT_EQ(c.value, fx().value(c.index)) << c.index;
    }
    // Whatever comes before the bulk in that block is none of the left-out ones either.
    for (size_t k = 0; k < from; ++k) EXPECT_FALSE(neverResent(bulkBlock[k].index)) << bulkBlock[k].index;

    // trunc(0.3 x 44100) = 13230 samples: blocks 1 to 207 send nothing more.
    for (int32_t b = 2; b <= 208; ++b) block();
    for (int64_t b = first + 1; b < first + 207; ++b) EXPECT_TRUE(callsOfBlock(b).empty()) << b - first + 1;
    std::set<int32_t> after;
    for (const AutomateCall& c : callsOfBlock(first + 207)) after.insert(c.index);
    for (int32_t index : {111, 60, 8, 61, 264, 122, 129, 130, 131, 95}) EXPECT_EQ(after.count(index), 1u) << index;

    // Then, with nothing changing, at most VU Out, at most once per 0.1 s.
    host->clearAutomations();
    for (int32_t b = 0; b < 200; ++b) block();
    std::vector<int64_t> meterBlocks;
    for (const AutomateCall& c : host->automations()) {
        EXPECT_EQ(c.index, 176);
        meterBlocks.push_back(c.block);
    }
    for (size_t k = 1; k < meterBlocks.size(); ++k) EXPECT_GE((meterBlocks[k] - meterBlocks[k - 1]) * kFrames, 4410);
}

TEST(FeedbackConstruction, WithoutMainsOnEverythingComesInTheFirstBlock) {
    Host host(&VSTPluginMain);
    ASSERT_NE(host.effect(), nullptr);
    std::vector<float> l(kFrames, 0.0f), r(kFrames, 0.0f);
    host.processInPlace(l, r);
    std::set<int32_t> sent;
    for (const AutomateCall& c : host.automations()) sent.insert(c.index);
    for (int32_t index : {0, 111, 60, 8, 61, 264, 122, 130, 131, 95}) EXPECT_EQ(sent.count(index), 1u) << index;
}

// Lamps and Next Bar are written to their cells only, and a cell that
// disagrees with its unit is put right even when the cache agrees.
TEST_F(FeedbackHostTest, LampsChangeCellsOnlyAndFollowTheirUnits) {
    for (int32_t k = 0; k < 210; ++k) block();  // past the hold-off
    host->setParameter(zq::lampParams[zq::Gate], 1.0f);  // lit against a unit that is off
    host->setParameter(59, 1.0f);                       // Next Bar with no scene waiting
    host->clearAutomations();
    block();
    EXPECT_EQ(host->getParameter(zq::lampParams[zq::Gate]), 0.0f);
    EXPECT_EQ(host->getParameter(59), 0.0f);
    host->setParameter(zq::param::stut_on, 1.0f);
    for (int32_t k = 0; k < 4; ++k) {
        block();
        for (int32_t u = 0; u < zq::kNumUnits; ++u)
            EXPECT_EQ(host->getParameter(zq::lampParams[u]), fx().unitLamps[u] != 0 ? 1.0f : 0.0f) << u;
    }
    for (const AutomateCall& c : host->automations()) EXPECT_FALSE(lampOrNextBar(c.index)) << c.index;
}

// The computed views, one case per state, on updateOutputParams itself.
TEST_F(FeedbackHostTest, SlotStatesAndViews) {
    for (int32_t k = 0; k < 300; ++k) block();  // past the hold-off
    ZQSKARVEN& f = fx();
    auto showBank = [&](int32_t bank) {
        f.changeParameterInternally(zq::param::bank, f.params[zq::param::bank].toNormalized(static_cast<float>(bank)),
                                    ZQSKARVEN::HostReport::None);
    };
    struct Case {
        const char* name;
        int32_t bank;
        bool armed;
        int32_t loadedBank, loadedSlot, replace;
        int32_t states[8];
        int32_t bankView;
    };
    // Bank B: slots 0 and 2 used, the rest empty; A is a factory bank (all used).
    const Case cases[] = {
        {"bank B", 1, false, 1, 2, -1, {0, 3, 1, 3, 3, 3, 3, 3}, 1},
        {"store mode on B", 1, true, 1, 2, 0, {18, 9, 7, 9, 9, 9, 9, 9}, 7},
        {"REPLACE? on the loaded slot", 1, true, 1, 2, 2, {6, 9, 19, 9, 9, 9, 9, 9}, 7},
        {"store mode on A", 0, true, 1, 2, -1, {12, 12, 12, 12, 12, 12, 12, 12}, 6},
        {"loaded elsewhere", 0, false, 0, 5, -1, {0, 0, 0, 0, 0, 1, 0, 0}, 0},
    };
    for (int32_t i = 0; i < 8; ++i) f.sceneBanks[1][i].used = (i == 0 || i == 2) ? 1 : 0;
    for (const Case& c : cases) {
        showBank(c.bank);
        f.storeArmed.store(c.armed ? 1 : 0);
        f.loadedBank.store(c.loadedBank);
        f.loadedSlot.store(c.loadedSlot);
        f.replaceTarget.store(c.replace);
        f.pendingSlot.store(-1);
        f.updateOutputParams(kFrames);
        for (int32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(f.plainValue(122 + i), static_cast<float>(c.states[i])) << c.name << " slot " << i;
        }
        EXPECT_EQ(f.plainValue(130), static_cast<float>(c.bankView)) << c.name;
    }
    f.storeArmed.store(0);
    f.replaceTarget.store(-1);

    // Waiting for the next bar on the bank shown.
    f.pendingBank.store(0);
    f.pendingSlot.store(3);
    f.updateOutputParams(kFrames);
    EXPECT_EQ(f.plainValue(122 + 3), 2.0f);
    EXPECT_EQ(f.plainValue(59), 1.0f);  // Next Bar

    // Store View: 1 while the store shows, 2 in the undo window after it.
    f.undoCountdown = 1000;
    f.storeViewTimer = 10;
    f.updateOutputParams(kFrames);
    EXPECT_EQ(f.plainValue(131), 1.0f);
    f.storeViewTimer = 0;
    f.updateOutputParams(kFrames);
    EXPECT_EQ(f.plainValue(131), 2.0f);
    f.undoCountdown = 0;

    // Random View: 2 while its timer runs, 1 while the random scene waits.
    f.randomViewTimer = 10;
    f.randomViewGap = 0;
    f.updateOutputParams(kFrames);
    EXPECT_EQ(f.plainValue(95), 2.0f);
    f.randomViewTimer = 0;
    f.pendingSlot.store(8);
    f.updateOutputParams(kFrames);
    EXPECT_EQ(f.plainValue(95), 1.0f);
    f.pendingSlot.store(-1);

    // Filter in Flange: page 7, and Button 4 View adds 6 to its focus mark.
    f.changeParameterInternally(142, f.params[142].toNormalized(3.0f), ZQSKARVEN::HostReport::None);
    f.filter.filterType = 2;
    f.updateOutputParams(kFrames);
    EXPECT_EQ(f.plainValue(172), 7.0f);
    EXPECT_EQ(f.plainValue(173), 7.0f);
    EXPECT_EQ(f.plainValue(177 + zq::Filter), 7.0f);
    // A lit unit shows 4 on its button.
    f.unitLamps[zq::Reverse] = 1;
    f.updateOutputParams(kFrames);
    EXPECT_EQ(f.plainValue(177 + zq::Reverse), 4.0f);
    // Q views over 0..24: Filter Type option 2 of 3 is the top.
    f.changeParameterInternally(zq::param::flt_type, 1.0f, ZQSKARVEN::HostReport::None);
    f.updateOutputParams(kFrames);
    EXPECT_EQ(f.plainValue(168 + 2), 24.0f);
}

// The Q views of the focused unit through the host: a stepped control
// spreads its steps, bands or options evenly over 0..24, rounded half away
// from zero; a continuous control shows 24 x its normalised value, rounded
// the same way. Each value below is worked out by hand from the control's
// own number of steps.
TEST_F(FeedbackHostTest, QViewsSpreadEachControlOverZeroTo24) {
    struct Case {
        const char* name;
        int32_t unit, param;
        float plainValue;
        int32_t knob;   // Q(knob + 1) View
        float view;
    };
    const Case cases[] = {
        {"Filter Type HP, the middle of 3 options", zq::Filter, zq::param::flt_type, 1.0f, 2, 12.0f},
        {"Filter Type Flange, the top of 3 options", zq::Filter, zq::param::flt_type, 2.0f, 2, 24.0f},
        {"Filter Type LP, the bottom", zq::Filter, zq::param::flt_type, 0.0f, 2, 0.0f},
        {"Flt Sweep option 1 of 7: 24 / 6", zq::Filter, 37, 1.0f, 1, 4.0f},
        {"Flt Cutoff at 0.3125: 7.5 rounds up", zq::Filter, 36, 31.25f, 0, 8.0f},
        {"Stut Rate step 3 of 10: 3 x 24 / 9 = 8", zq::Stutter, zq::param::stut_amt, 100.0f / 3.0f, 0, 8.0f},
        {"Stut Feel option 3 of 17: 4.5 rounds up", zq::Stutter, 21, 3.0f, 1, 5.0f},
        {"Stut Feel option 11 of 17: 16.5 rounds up", zq::Stutter, 21, 11.0f, 1, 17.0f},
        {"Rev Length step 1 of 3", zq::Reverse, 24, 50.0f, 0, 12.0f},
        {"Gate Grid band 1 of 7 (20 %)", zq::Gate, zq::param::gate_amt, 20.0f, 0, 4.0f},
        {"Gate Shape option 7 of 14: 12.92", zq::Gate, zq::param::gate_shape, 7.0f, 1, 13.0f},
        {"Space Time option 3 of 9: 3 x 24 / 8", zq::Space, zq::param::echo_time, 3.0f, 0, 9.0f},
        {"Cut-Up Fill option 1 of 5", zq::CutUp, zq::param::cut_fill, 1.0f, 3, 6.0f},
        {"Stretch Cycle option 3 of 8: 10.29", zq::Stretch, 93, 3.0f, 1, 10.0f},
    };
    // At a low rate the hold-off after mains-on (0.3 s) passes in few
    // blocks; the views do not depend on the rate.
    prepare(11025.0f, kFrames);
    while (fx().outputHoldOff >= 1) block();
    block();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPlain(zq::param::focus_fx, static_cast<float>(c.unit));
        setPlain(c.param, c.plainValue);
        ASSERT_EQ(plain(c.param), c.plainValue) << "not on the value the row is for";
        block();
        const int32_t view = 168 + c.knob;
        EXPECT_EQ(plain(view), c.view);
        // The host was told: its latest call for the view carries the cell.
        const std::vector<AutomateCall> told = host->automationsOf({view});
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back().value, host->getParameter(view));
    }
}

// Latched read-backs, each case on a fresh host with a host callback and
// again without one: without a callback nothing can be sent, but the cells
// and what the host is believed to have end the same.
struct Write {
    int32_t index;
    float value;
};
struct LatchedCase {
    const char* name;
    std::vector<Write> before;  // then three blocks, and the record starts
    std::vector<Write> then;    // the host writes under test
    bool reload;                // then the effect's own chunk is loaded
    int32_t toggleUnit;         // its latch toggle request right after `then` ...
    int32_t toggle;             // ... is this (-1: none)
    int32_t index;              // the parameter read back
    float cell;                 // its cell after three more blocks
    std::vector<float> sent;    // its automate calls, with a callback
};

constexpr int32_t kPunchRev = 13;
constexpr int32_t kLatchedStut = 250;
constexpr int32_t kLatchedRev = 251;
constexpr int32_t kPrepParam = 263;

TEST(FeedbackLatched, ReadBacksWithAndWithoutAHostCallback) {
    const LatchedCase cases[] = {
        {"the present state, off", {}, {{kLatchedStut, 0.0f}}, false, zq::Stutter, -1, kLatchedStut, 0.0f, {}},
        {"a hand toggle is read back once",
         {{zq::param::latch, 1.0f}},
         {{kPunchRev, 1.0f}, {kPunchRev, 0.0f}},
         false, zq::Reverse, -1, kLatchedRev, 1.0f, {1.0f}},
        {"the present state, on after a hand toggle",
         {{zq::param::latch, 1.0f}, {kPunchRev, 1.0f}, {kPunchRev, 0.0f}},
         {{kLatchedRev, 1.0f}},
         false, zq::Reverse, -1, kLatchedRev, 1.0f, {}},
        {"a write refused with Latch off is sent back once",
         {}, {{kLatchedRev, 1.0f}}, false, zq::Reverse, 1, kLatchedRev, 0.0f, {0.0f}},
        // The second call is the bulk re-send of the load, after the reset.
        {"Prep goes back to off once after a load", {}, {{kPrepParam, 1.0f}}, true, -1, -1, kPrepParam, 0.0f,
         {0.0f, 0.0f}},
    };
    for (bool nullCallback : {false, true}) {
        for (const LatchedCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (nullCallback ? ", no host callback" : ", host callback"));
            HostOptions options;
            options.nullCallback = nullCallback;
            Host host(&VSTPluginMain, options);
            ASSERT_NE(host.effect(), nullptr);
            ZQSKARVEN& f = effectObjectOf(host.effect());
            host.setSampleRate(44100.0f);
            host.setBlockSize(kFrames);
            host.resume();
            auto blocks = [&host](int32_t n) {
                std::vector<float> l(kFrames, 0.0f), r(kFrames, 0.0f);
                for (int32_t b = 0; b < n; ++b) host.processInPlace(l, r);
            };
            blocks(1);
            for (const Write& w : c.before) host.setParameter(w.index, w.value);
            blocks(3);
            host.clearAutomations();
            for (const Write& w : c.then) host.setParameter(w.index, w.value);
            if (c.toggleUnit >= 0) {
                EXPECT_EQ(f.latchToggleRequests[c.toggleUnit].load(), c.toggle);
            }
            if (c.reload) {
                ASSERT_EQ(host.setChunk(host.getChunk()), 1);
            }
            blocks(3);

            EXPECT_EQ(host.getParameter(c.index), c.cell);
            EXPECT_EQ(f.reportedValues[c.index].load(), c.cell);
            std::vector<float> sent;
            for (const AutomateCall& a : host.automationsOf({c.index})) sent.push_back(a.value);
            if (nullCallback) {
                EXPECT_TRUE(host.automations().empty());
            } else {
                EXPECT_EQ(sent, c.sent);
            }
        }
    }
}

// Slot 1 of banks B and C hold names with the same number (360): switching
// from B to C sends the new tile, not the unchanged name number.
TEST_F(FeedbackHostTest, ABankSwitchSendsOnlyTheNamesThatChange) {
    ZQSKARVEN& f = fx();
    {
        zq::SceneWriteScope scope(f.sceneSequence, f.sceneWriteDepth);
        zq::publishScene(f.sceneBanks[1][0], f.makeScene("SWELL"));
        zq::publishScene(f.sceneBanks[2][0], f.makeScene("BRAKE"));
        // Slot 2 differs in its number as well, so the switch shows that
        // the names are sent at all.
        zq::publishScene(f.sceneBanks[1][1], f.makeScene("LIFT"));
    }
    auto bankValue = [&](int32_t bank) { return f.params[zq::param::bank].toNormalized(static_cast<float>(bank)); };
    host->setParameter(zq::param::bank, bankValue(1));
    for (int32_t b = 0; b < 210; ++b) block();  // past the hold-off
    ASSERT_EQ(f.paramInt(61), 360);
    ASSERT_EQ(f.paramInt(264), 3);   // "SWELL"
    ASSERT_EQ(f.paramInt(62), 911);  // "LIFT"
    host->clearAutomations();

    host->setParameter(zq::param::bank, bankValue(2));
    for (int32_t b = 0; b < 3; ++b) block();
    const std::vector<AutomateCall> tile = host->automationsOf({264});
    ASSERT_EQ(tile.size(), 1u);
    EXPECT_EQ(tile[0].value, f.params[264].toNormalized(15.0f));  // "BRAKE"
    EXPECT_EQ(f.paramInt(264), 15);
    EXPECT_TRUE(host->automationsOf({61}).empty());
    EXPECT_EQ(f.paramInt(61), 360);
    const std::vector<AutomateCall> second = host->automationsOf({62});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].value, f.params[62].toNormalized(289.0f));  // slot 2 of C is empty
    EXPECT_EQ(host->automationsOf({265}).size(), 1u);               // "LIFT" 28 to "" 0
}

// Echo modes: a host that writes every reported value back, at once or
// after the block, raises no request, toggle or knob move, and after the
// hold-off a quiet block sends nothing.
TEST_F(FeedbackHostTest, EchoingHostsStayQuiet) {
    for (EchoMode mode : {EchoMode::Immediate, EchoMode::AfterBlock}) {
        host->setEchoMode(mode);
        host->setChunk(host->getChunk());
        for (int32_t b = 0; b < 260; ++b) block();
        host->setParameter(142, 2.0f / 7.0f);  // focus Gate
        for (int32_t b = 0; b < 3; ++b) block();
        EXPECT_LE(host->maxAutomateDepth(), 1);
        for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(fx().focusKnobMoved[k].load(), 0) << k;
        for (int32_t u = 0; u < zq::kNumUnits; ++u) EXPECT_EQ(fx().latchToggleRequests[u].load(), -1) << u;
        for (int32_t s = 0; s < zq::kSlotsPerBank; ++s) EXPECT_EQ(fx().slotRequests[s].load(), 0) << s;
        host->clearAutomations();
        block();
        for (const AutomateCall& c : host->automations()) EXPECT_EQ(c.index, 176) << static_cast<int>(mode);
    }
}


// The slot-name and tile-name parameters of slot i.
constexpr int32_t nameParam(int32_t i) { return i < 6 ? 61 + i : 114 + i; }
constexpr int32_t tileNameParam(int32_t i) { return 264 + i; }

// A state loaded after the first hold-off, carrying Tile Name cells that
// disagree with the slots, and a scene recalled while its hold-off runs.
// The first block after the hold-off starts with exactly: the scene
// parameters the host lacks (every one it cannot automate, the automatable
// ones whose cell moved since the bulk, never a left-out one), then each
// slot's name and tile (all of them, changed or not), then Bank, then Store
// and Rand Scene.
TEST_F(FeedbackHostTest, AfterALoadsHoldOffSceneParamsThenForcedNamesThenBank) {
    for (int32_t b = 0; b < 210; ++b) block();  // past the first hold-off
    float tiles[8];
    for (int32_t i = 0; i < 8; ++i) {
        tiles[i] = host->getParameter(tileNameParam(i));
        ASSERT_NE(tiles[i], 0.0f) << i;  // bank A: every slot holds a tile name
        host->setParameter(tileNameParam(i), 0.0f);
    }
    ASSERT_EQ(host->setChunk(host->getChunk()), 1);
    host->clearAutomations();
    const int64_t first = host->blocksProcessed() + 1;
    block();  // the bulk re-send
    std::map<int32_t, float> hostHas;
    for (const AutomateCall& c : host->automations()) hostHas[c.index] = c.value;
    for (int32_t i = 0; i < 8; ++i) ASSERT_EQ(hostHas.at(tileNameParam(i)), 0.0f) << i;

    // Scene 2 recalled during the hold-off: its values reach the cells now
    // and the host only after the hold-off.
    host->setParameter(zq::param::scene1 + 1, 1.0f);
    block();
    ASSERT_EQ(fx().loadedSlot.load(), 1);
    for (int32_t b = 3; b <= 207; ++b) block();
    for (int64_t b = first + 1; b < first + 207; ++b) ASSERT_TRUE(callsOfBlock(b).empty()) << b - first + 1;
    block();
    const std::vector<AutomateCall> calls = callsOfBlock(first + 207);

    std::vector<int32_t> expected;
    int32_t movedAutomatable = 0;
    for (int32_t p : zq::sceneSlotParam) {
        if (neverResent(p)) continue;
        const bool automatable = host->dispatch(vst::effCanBeAutomated, p) == 1;
        const bool known = hostHas.count(p) == 1 && hostHas[p] == host->getParameter(p);
        if (automatable && known) continue;
        if (automatable) ++movedAutomatable;
        expected.push_back(p);
    }
    ASSERT_GE(movedAutomatable, 1);  // the recall moved some automatable ones
    ASSERT_LT(expected.size(), 96u);
    for (int32_t i = 0; i < 8; ++i) {
        expected.push_back(nameParam(i));
        expected.push_back(tileNameParam(i));
    }
    expected.push_back(zq::param::bank);
    expected.push_back(zq::param::store);
    expected.push_back(zq::param::randscene);

    ASSERT_GE(calls.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(calls[k].index, expected[k]) << "call " << k;
        EXPECT_EQ(calls[k].value, host->getParameter(calls[k].index)) << "call " << k;
    }
    for (const AutomateCall& c : calls) EXPECT_FALSE(neverResent(c.index)) << c.index;
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(host->getParameter(tileNameParam(i)), tiles[i]) << i;
}

// Store mode through the host: Store View shows 1 and Bank View adds 6 while
// it is armed (on bank A it moves the bank to B first); releasing Store
// takes both back.
TEST_F(FeedbackHostTest, StoreModeShowsInStoreAndBankView) {
    for (int32_t b = 0; b < 210; ++b) block();  // past the hold-off
    ASSERT_EQ(plain(zq::param::bank), 0.0f);
    ASSERT_EQ(plain(131), 0.0f);
    struct Case {
        float store;
        float storeView, bankView;
    };
    const Case cases[] = {{1.0f, 1.0f, 7.0f}, {0.0f, 0.0f, 1.0f}};
    for (const Case& c : cases) {
        host->clearAutomations();
        host->setParameter(zq::param::store, c.store);
        block();
        EXPECT_EQ(plain(131), c.storeView) << c.store;
        EXPECT_EQ(plain(130), c.bankView) << c.store;
        const std::vector<AutomateCall> storeView = host->automationsOf({131});
        ASSERT_EQ(storeView.size(), 1u) << c.store;
        EXPECT_EQ(storeView[0].value, fx().params[131].toNormalized(c.storeView)) << c.store;
        EXPECT_EQ(host->automationsOf({130}).size(), 1u) << c.store;
    }
}

// The read-outs of the focused unit, step by step as a host drives them:
// the Stretch page (the unit after Loop) shows page 6, Place View follows
// the focused unit's Place, and a button shows 2 only while a scene is
// loaded and its unit is on (plus 1 for the focused unit).
TEST_F(FeedbackHostTest, FocusedUnitViewsFollowPagePlaceAndLoadedScene) {
    constexpr int32_t kStretchButton = 177 + zq::Stretch;
    constexpr int32_t kSpaceButton = 177 + zq::Space;
    constexpr int32_t kStretchPlace = zq::kFirstPlaceParam + zq::Stretch;
    constexpr int32_t kSpacePlace = zq::kFirstPlaceParam + zq::Space;
    for (int32_t b = 0; b < 210; ++b) block();  // past the hold-off
    ASSERT_EQ(fx().loadedSlot.load(), -1);
    setPlain(kStretchPlace, 13.0f);
    ASSERT_NE(plain(zq::kFirstPlaceParam + zq::Stutter), 13.0f);

    struct Step {
        const char* name;
        std::vector<Write> writes;  // plain values
        float focusView, placeView, stretchButton, spaceButton;
    };
    const Step steps[] = {
        {"Stretch focused", {{zq::param::focus_fx, 7.0f}}, 6.0f, 13.0f, 1.0f, 0.0f},
        {"Stretch on, no scene loaded", {{zq::param::brk_on, 1.0f}}, 6.0f, 13.0f, 1.0f, 0.0f},
        {"its Place moves", {{kStretchPlace, 20.0f}}, 6.0f, 20.0f, 1.0f, 0.0f},
        // Scene 1 leaves Stretch and Space off and brings its own Places
        // (not checked here: -1).
        {"scene 1 loaded", {{zq::param::scene1, 1.0f}}, 6.0f, -1.0f, 1.0f, 0.0f},
        {"Places moved", {{kStretchPlace, 20.0f}, {kSpacePlace, 5.0f}}, 6.0f, 20.0f, 1.0f, 0.0f},
        {"Stretch and Space on with the scene", {{zq::param::brk_on, 1.0f}, {zq::effectFirstParam[zq::Space], 1.0f}}, 6.0f,
         20.0f, 3.0f, 2.0f},
        {"Space focused", {{zq::param::focus_fx, 4.0f}}, 4.0f, 5.0f, 2.0f, 3.0f},
        {"Stretch off", {{zq::param::brk_on, 0.0f}}, 4.0f, 5.0f, 0.0f, 3.0f},
    };
    for (const Step& s : steps) {
        for (const Write& w : s.writes) setPlain(w.index, w.value);
        block();
        block();
        for (int32_t u = 0; u < zq::kNumUnits; ++u) ASSERT_EQ(fx().unitLamps[u], 0) << s.name << " lamp " << u;
        EXPECT_EQ(plain(172), s.focusView) << s.name;
        EXPECT_EQ(plain(173), s.focusView) << s.name;
        if (s.placeView >= 0.0f) {
            EXPECT_EQ(plain(185), s.placeView) << s.name;
        }
        EXPECT_EQ(plain(kStretchButton), s.stretchButton) << s.name;
        EXPECT_EQ(plain(kSpaceButton), s.spaceButton) << s.name;
        // The host was told each of them: its latest automate call for the
        // read-out carries the value the read-out now has.
        for (int32_t index : {172, 173, 185, kStretchButton, kSpaceButton}) {
            const std::vector<AutomateCall> told = host->automationsOf({index});
            ASSERT_FALSE(told.empty()) << s.name << " " << index;
            EXPECT_EQ(told.back().value, host->getParameter(index)) << s.name << " " << index;
        }
    }
}

// Focus Every and Focus Place written by the host in the block that changes
// the focus: the new unit's own rule wins, its Every and Place stay, and
// the mirror is sent back with the new unit's value.
TEST_F(FeedbackHostTest, AFocusRuleWrittenWithAFocusChangeShowsTheNewUnit) {
    struct Rule {
        const char* name;
        int32_t mirror, firstOwn;
        float written;
    };
    const Rule rules[] = {
        {"Every", zq::param::focus_every, zq::kFirstEveryParam, 2.0f},
        {"Place", zq::param::focus_place, zq::kFirstPlaceParam, 13.0f},
    };
    for (int32_t b = 0; b < 210; ++b) block();  // past the hold-off
    setPlain(zq::param::focus_fx, static_cast<float>(zq::Gate));
    block();
    float gateRule[2], stutRule[2];
    for (int32_t j = 0; j < 2; ++j) {
        gateRule[j] = plain(rules[j].firstOwn + zq::Gate);
        stutRule[j] = plain(rules[j].firstOwn + zq::Stutter);
        ASSERT_EQ(plain(rules[j].mirror), gateRule[j]) << rules[j].name;
        ASSERT_NE(gateRule[j], stutRule[j]) << rules[j].name;
        ASSERT_NE(rules[j].written, gateRule[j]) << rules[j].name;
        ASSERT_NE(rules[j].written, stutRule[j]) << rules[j].name;
    }

    host->clearAutomations();
    setPlain(zq::param::focus_fx, static_cast<float>(zq::Stutter));
    for (const Rule& r : rules) setPlain(r.mirror, r.written);
    block();
    for (int32_t j = 0; j < 2; ++j) {
        const Rule& r = rules[j];
        EXPECT_EQ(plain(r.firstOwn + zq::Stutter), stutRule[j]) << r.name;
        EXPECT_EQ(plain(r.firstOwn + zq::Gate), gateRule[j]) << r.name;
        EXPECT_EQ(plain(r.mirror), stutRule[j]) << r.name;
        const std::vector<AutomateCall> sent = host->automationsOf({r.mirror});
        ASSERT_EQ(sent.size(), 1u) << r.name;
        EXPECT_EQ(sent[0].value, fx().params[static_cast<size_t>(r.mirror)].toNormalized(stutRule[j])) << r.name;
    }
    block();
    for (const Rule& r : rules) EXPECT_EQ(plain(r.firstOwn + zq::Stutter), stutRule[&r - rules]) << r.name;
}

}  // namespace host_feedback_test
}  // namespace zqtest
