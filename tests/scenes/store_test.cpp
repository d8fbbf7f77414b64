// Store mode through the host: arming, storing into empty slots, the
// "REPLACE?" question and its answer, banks that take no store, releasing
// Store; and what a stored slot holds.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/scenes/scene_fixture.h"

namespace zqtest {
namespace store_test {

enum class Act { StoreOn, StoreOff, Slot, Bank, RandScene };
struct Step {
    Act act;
    int32_t arg = 0;
};

// A slot whose name read-outs the host is told of: the name number (the
// FNV-1a hash of the label, modulo 1001; 289 for an empty label) and the
// tile index (34 for a label that is no tile name).
struct Told {
    int32_t slot, hash, tile;
};

struct StoreCase {
    const char* name;
    std::vector<Step> steps;  // one block after each
    bool armed;
    int32_t bank;                 // Bank at the end
    std::vector<std::string> shown;  // labels of that bank
    uint32_t sequenceSteps;       // scene memory writes, two steps each
    int32_t loadedBank, loadedSlot;
    std::vector<Told> told;       // the name read-outs sent in the block of the last step, exactly
};

// Labels of the rows: "OLD" hashes to 42, "OTHER" to 819, "SCENE" to 271
// (tile 26), "REPLACE?" to 755 (tile 27).
constexpr Told kEmpty(int32_t slot) { return {slot, 289, 0}; }
constexpr Told kOld{3, 42, 34};
constexpr Told kOther{5, 819, 34};
constexpr Told kScene(int32_t slot) { return {slot, 271, 26}; }
constexpr Told kReplace(int32_t slot) { return {slot, 755, 27}; }

constexpr int32_t nameParam(int32_t slot) { return slot < 6 ? 61 + slot : 114 + slot; }
constexpr int32_t tileNameParam(int32_t slot) { return 264 + slot; }

const std::vector<std::string> kBankB = {"", "", "", "OLD", "", "OTHER", "", ""};
std::vector<std::string> bankBWith(int32_t k, const std::string& text) {
    std::vector<std::string> v = kBankB;
    v[static_cast<size_t>(k)] = text;
    return v;
}
const std::vector<std::string> kBankE = {"VERB TAIL", "BRAKE", "DROP OUT", "BURST",
                                         "RISER",     "TUMBLE", "MICRO",   "HALF TIME"};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class StoreModeTest : public SceneHostTest, public ::testing::WithParamInterface<StoreCase> {
protected:
    // At a low rate, so that the host feedback's hold-off after mains-on
    // (0.3 s) passes in few blocks; nothing here depends on the rate.
    void SetUp() override {
        LinkedEffectTest::SetUp();
        prepare(11025.0f, kFrames);
        block();
    }
};

TEST_P(StoreModeTest, EndsAsTheTableSays) {
    const StoreCase& c = GetParam();
    putScene(1, 3, "OLD");
    putScene(1, 5, "OTHER");
    block();
    // So that the name read-outs reach the host, and the re-sends that
    // waited for the hold-off are out of the way before the first step.
    passOutputHoldOff();
    block();
    const uint32_t before = fx().sceneSequence.load();

    for (const Step& s : c.steps) {
        host->clearAutomations();
        switch (s.act) {
            case Act::StoreOn: setStore(true); break;
            case Act::StoreOff: setStore(false); break;
            case Act::Slot: pressSlot(s.arg); break;
            case Act::Bank: selectBank(s.arg); break;
            case Act::RandScene: press(zq::param::randscene); break;
        }
        block();
    }

    EXPECT_EQ(fx().storeArmed.load(), c.armed ? 1 : 0);
    EXPECT_EQ(fx().paramInt(zq::param::bank), c.bank);
    EXPECT_EQ(labels(), c.shown);
    EXPECT_EQ(fx().sceneSequence.load() - before, 2 * c.sequenceSteps);
    EXPECT_EQ(fx().loadedBank.load(), c.loadedBank);
    EXPECT_EQ(fx().loadedSlot.load(), c.loadedSlot);
    EXPECT_EQ(fx().pendingSlot.load(), -1);
    // Storing ends store mode and puts Store back off itself.
    if (!c.armed) {
        EXPECT_EQ(fx().value(zq::param::store), 0.0f);
    }

    // The host hears of each label that changed in the block that changed
    // it, through the slot's Scene Name and Tile Name read-outs, once each.
    std::map<int32_t, float> expected;
    for (const Told& t : c.told) {
        expected[nameParam(t.slot)] = normalizedOf(nameParam(t.slot), static_cast<float>(t.hash));
        expected[tileNameParam(t.slot)] = normalizedOf(tileNameParam(t.slot), static_cast<float>(t.tile));
    }
    std::map<int32_t, float> sent;
    for (int32_t k = 0; k < zq::kSlotsPerBank; ++k) {
        for (const AutomateCall& a : host->automationsOf({nameParam(k), tileNameParam(k)})) {
            EXPECT_EQ(sent.count(a.index), 0u) << "told twice: " << a.index;
            sent[a.index] = a.value;
        }
    }
    EXPECT_EQ(sent, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoreModeTest,
    ::testing::Values(
        StoreCase{"arming in bank A shows bank B", {{Act::StoreOn}}, true, 1, kBankB, 0, 0, -1,
                  {kEmpty(0), kEmpty(1), kEmpty(2), kOld, kEmpty(4), kOther, kEmpty(6), kEmpty(7)}},
        StoreCase{"arming in a user bank stays there", {{Act::Bank, 2}, {Act::StoreOn}}, true, 2,
                  std::vector<std::string>(8, ""), 0, 0, -1, {}},
        StoreCase{"an empty slot stores at once", {{Act::StoreOn}, {Act::Slot, 2}}, false, 1, bankBWith(2, "SCENE"), 1,
                  1, 2, {kScene(2)}},
        StoreCase{"a used slot asks first", {{Act::StoreOn}, {Act::Slot, 3}}, true, 1, bankBWith(3, "REPLACE?"), 0, 0,
                  -1, {kReplace(3)}},
        StoreCase{"another used slot takes the question",
                  {{Act::StoreOn}, {Act::Slot, 3}, {Act::Slot, 5}},
                  true, 1, bankBWith(5, "REPLACE?"), 0, 0, -1, {kOld, kReplace(5)}},
        StoreCase{"the second press replaces", {{Act::StoreOn}, {Act::Slot, 3}, {Act::Slot, 3}}, false, 1,
                  bankBWith(3, "SCENE"), 1, 1, 3, {kScene(3)}},
        StoreCase{"a bank change drops the question", {{Act::StoreOn}, {Act::Slot, 3}, {Act::Bank, 2}, {Act::Bank, 1}},
                  true, 1, kBankB, 0, 0, -1, {kOld, kOther}},
        StoreCase{"bank A takes no store", {{Act::StoreOn}, {Act::Bank, 0}, {Act::Slot, 2}}, true, 0, kFactoryBankA, 0,
                  0, -1, {}},
        StoreCase{"bank E takes no store", {{Act::StoreOn}, {Act::Bank, 4}, {Act::Slot, 2}}, true, 4, kBankE, 0, 0, -1,
                  {}},
        StoreCase{"bank F takes no store", {{Act::StoreOn}, {Act::Bank, 5}, {Act::Slot, 2}}, true, 5,
                  std::vector<std::string>{"THE ONE", "ANCHOR", "HALFWAY", "SNIPS", "INHALE", "STALL", "CONFETTI", "MAYHEM"},
                  0, 0, -1, {}},
        StoreCase{"releasing Store ends store mode", {{Act::StoreOn}, {Act::StoreOff}, {Act::Slot, 2}}, false, 1,
                  kBankB, 0, 0, -1, {}},
        StoreCase{"releasing Store takes the question back", {{Act::StoreOn}, {Act::Slot, 3}, {Act::StoreOff}}, false, 1,
                  kBankB, 0, 0, -1, {kOld}},
        // The random scene is made and, with the transport stopped, loaded
        // at once: two writes, the scene and the selection.
        StoreCase{"Rand Scene ends store mode and takes the question back",
                  {{Act::StoreOn}, {Act::Slot, 3}, {Act::RandScene}}, false, 1, kBankB, 2, 0, zq::kRandomSceneSlot,
                  {kOld}}),
    [](const ::testing::TestParamInfo<StoreCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// What a store puts into the slot: the live cells, the loaded scene's name
// in its label form, no "Silence", and the units held by hand switched on
// and marked in Scene Held.
struct ContentCase {
    const char* name;
    int32_t loadBank, loadSlot;  // recalled first; slot -1: nothing, 8: Rand Scene
    float shape;                 // Gate Shape set just before the store (normalised); < 0: left
    int32_t punchedUnit;         // held by its punch button; -1: none
    int32_t latchedUnit;         // latched with Latch on; -1: none
    const char* storedName;
    float storedShape;  // < 0: the live value
    uint32_t held;
};

class StoredContentTest : public SceneHostTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(StoredContentTest, IsWhatSounds) {
    const ContentCase& c = GetParam();
    if (c.loadSlot == zq::kRandomSceneSlot) {
        press(zq::param::randscene);
        block();
    } else if (c.loadSlot >= 0) {
        selectBank(c.loadBank);
        pressSlot(c.loadSlot);
        block();
    }
    if (c.latchedUnit >= 0) {
        setPlain(zq::param::latch, 1.0f);
        press(zq::punchParams[c.latchedUnit]);
        block();
        ASSERT_EQ(fx().unitLatched[c.latchedUnit], 1);
    }
    setStore(true);
    block();
    ASSERT_EQ(fx().storeArmed.load(), 1);
    ASSERT_EQ(fx().paramInt(zq::param::bank), 1);
    if (c.shape >= 0.0f) host->setParameter(zq::param::gate_shape, c.shape);
    if (c.punchedUnit >= 0) host->setParameter(zq::punchParams[c.punchedUnit], 1.0f);

    const std::vector<float> live = sceneCells();
    pressSlot(0);
    block();

    const zq::Scene& stored = fx().sceneBanks[1][0];
    EXPECT_EQ(stored.used, 1);
    EXPECT_EQ(std::string(stored.name), c.storedName);
    for (int32_t s = 0; s < zq::kSceneValues; ++s) {
        const int32_t p = zq::sceneSlotParam[s];
        float want = live[static_cast<size_t>(s)];
        if (p == zq::param::gate_shape && c.storedShape >= 0.0f) want = c.storedShape;
        if (p == zq::param::scene_held) want = normalizedOf(p, static_cast<float>(c.held));
        for (int32_t e = 0; e < zq::kNumUnits; ++e)
            if (p == zq::effectFirstParam[e] && ((c.held >> e) & 1u) != 0) want = 1.0f;
        EXPECT_EQ(stored.values[s], want) << "parameter " << p;
    }
    // The store itself moves no parameter (a Silence the host set is then
    // moved by the block's own Gate Shape fix, after the store).
    std::vector<float> after = sceneCells();
    if (c.shape >= 0.0f) after[static_cast<size_t>(fx().sceneSlotOf[zq::param::gate_shape])] = c.shape;
    EXPECT_EQ(after, live);
    EXPECT_EQ(label(0), c.storedName);
}

constexpr float kSilence = 12.0f / 13.0f;
constexpr float kOnOffOn = 11.0f / 13.0f;

INSTANTIATE_TEST_SUITE_P(
    Table, StoredContentTest,
    ::testing::Values(
        ContentCase{"NothingLoaded", 0, -1, -1.0f, -1, -1, "SCENE", -1.0f, 0},
        ContentCase{"RandomLoaded", 0, zq::kRandomSceneSlot, -1.0f, -1, -1, "RANDOM", -1.0f, 0},
        ContentCase{"HalfTimeLoaded", 4, 7, -1.0f, -1, -1, "HALF", -1.0f, 0},
        // The first slot of a bank is a loaded scene like any other.
        ContentCase{"LiftInTheFirstSlotLoaded", 0, 0, -1.0f, -1, -1, "LIFT", -1.0f, 0},
        // Set by the host just before the store: the store comes before the
        // block's own Gate Shape fix.
        ContentCase{"SilenceStoresOnOffOn", 0, -1, kSilence, -1, -1, "SCENE", kOnOffOn, 0},
        ContentCase{"AboveSilenceStoresRandom", 0, -1, 12.3f / 13.0f, -1, -1, "SCENE", 1.0f, 0},
        // A moves scene holding Silence: the live Silence stays, the stored
        // one does not.
        ContentCase{"HeldSilenceOfDropOut", 4, 2, -1.0f, -1, -1, "DROP OUT", kOnOffOn, 0},
        ContentCase{"PunchedReverse", 0, -1, -1.0f, zq::Reverse, -1, "SCENE", -1.0f, 1u << zq::Reverse},
        ContentCase{"LatchedStutter", 0, -1, -1.0f, -1, zq::Stutter, "SCENE", -1.0f, 1u << zq::Stutter}),
    [](const ::testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

}  // namespace store_test
}  // namespace zqtest
