// Every entry of every conversion that loading an older state makes, on the
// scenes of the block and on the live values its chunk carried, loaded the
// way a host loads a project: the chunk's parameter entries hold the old
// live values, its effect block the old scenes, and the next audio block
// applies it. The tables below are written out here on their own, entry by
// entry, as the old meanings were documented; the expected values follow
// from them and from the rules by hand, never from the plug-in's tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "tests/scenes/state_fixture.h"

namespace zqtest {
namespace state_conversion_tables_test {

constexpr int32_t kChaos = 3, kIntensity = 4, kStutRate = 20, kStutFeel = 21, kRevLength = 24;
constexpr int32_t kStretchAmount = 28, kStretchType = 29, kGateGrid = 32, kFltSweep = 37, kSpaceTail = 40;
constexpr int32_t kCutUpSize = 44, kSpaceTime = 48, kPunchMode = 85, kRampTime = 86, kSpaceLowCut = 91;
constexpr int32_t kRampEnd = 92, kStretchCycle = 93, kPunchQuantize = 112, kTrigger = 132, kSpaceHighCut = 134;
constexpr int32_t kFocusEffect = 142, kScenePhrase = 144, kStutChance = 147, kGateShape = 157, kSpaceEnding = 245;
constexpr int32_t kStretchStart = 247, kStretchRate = 248, kCutUpMove = 258;

// The old meanings, as documented.
constexpr int32_t kOldSpaceTime[] = {7, 8, 4, 3, 1};
constexpr int32_t kOldStretchCycle[] = {7, 7, 6, 4, 1};
constexpr int32_t kOldStutRateStep[] = {0, 1, 2, 3, 3, 4, 5, 5, 6, 7, 8};  // a step of 0..9
constexpr int32_t kSpaceTimeReorder[] = {0, 1, 3, 2, 4, 6, 5, 7, 8};
constexpr int32_t kOldStretchStart[] = {0, 0, 0, 1, 2, 2, 3, 4, 4, 5, 6, 6};
constexpr int32_t kTriggerOfQuantize[] = {6, 5, 4, 3, 2, 1};
constexpr float kOldCutUpSize[] = {0.5f, 0.25f, 0.0f, 0.0f};
constexpr int32_t kOldStutRateTenths[3][4] = {{2, 5, 8, 10}, {4, 7, 9, 9}, {1, 3, 6, 9}};
constexpr int32_t kOldStutFeel[] = {0, 5, 4, 0, 0, 1, 2, 6, 0, 16};
constexpr int32_t kOldFilterSweep[] = {0, 2, 1, 4, 5, 6};
// The Stretch Amount of the five old factors 1.5, 2, 4, 8 and 32 (limited
// to 20) on the log scale over 1..20, worked by hand: 100 ln t / ln 20.
constexpr float kStretchPercent[] = {13.53476f, 23.13782f, 46.27564f, 69.41347f, 100.0f};
// The Gate Grid bands (2k + 0.5) x 100 / 7 per cent, k = 0..3.
constexpr float kGateGridPercent[] = {7.142857f, 35.714287f, 64.28571f, 92.85714f};

// Option counts of the current lists a normalised option value divides by.
constexpr float kSpaceTimeLast = 8.0f, kStretchCycleLast = 7.0f, kRampEndLast = 4.0f, kRampTimeLast = 3.0f;
constexpr float kStretchStartLast = 6.0f, kStutFeelLast = 16.0f, kFltSweepLast = 6.0f;

// Converted values pass through a few float operations (1 - v, index / n):
// a few steps of the last place at 1.0.
constexpr float kValueTolerance = 1e-6f;
// Plain values of continuous parameters come back through the normalised
// cell: within a thousandth of a per cent.
constexpr float kPlainTolerance = 1e-3f;

// One parameter's cases: row (or load) n holds `in[n]` and must end as `out[n]`.
struct Column {
    int32_t inParam;
    int32_t outParam;
    std::vector<float> in;
    std::vector<float> out;
};

Column same(int32_t param, std::vector<float> in, std::vector<float> out) {
    return {param, param, std::move(in), std::move(out)};
}

class ConversionTables : public StateHostTest {
protected:
    // The chunk a host saved with the current live values and an old block.
    void loadThroughHost(const BlockSpec& s) {
        const std::vector<uint8_t> chunk = withEffectBlock(host->getChunk(), buildBlock(s));
        ASSERT_EQ(host->setChunk(chunk), 1);
        ASSERT_EQ(fx().loaderPending.load(), 1);
        block();
        ASSERT_EQ(fx().loaderPending.load(), 0);
    }
    // Row k of the state block as it was placed: banks B, C, D, then the random scene.
    const zq::Scene& placedRow(int32_t k) {
        return k < 24 ? fx().sceneBanks[1 + k / 8][k % 8] : fx().randomScene;
    }
    int32_t slot(int32_t p) { return fx().sceneSlotOf[p]; }
    BlockSpec spec(uint32_t version) { return defaultSpec(fx(), version, version < 3 ? 7 : 25); }

    // Scene columns: row n of a block of `version` holds case n of every
    // column; after the load, the placed row holds the expected value.
    void walkScenes(uint32_t version, const std::vector<Column>& columns, const std::vector<std::pair<int32_t, float>>& fixed = {}) {
        BlockSpec s = spec(version);
        for (BlockRow& r : s.rows)
            for (const auto& [p, v] : fixed) r.values[slot(p)] = v;
        for (const Column& c : columns) {
            ASSERT_LE(c.in.size(), s.rows.size());
            ASSERT_EQ(c.in.size(), c.out.size());
            for (size_t n = 0; n < c.in.size(); ++n) s.rows[n].values[slot(c.inParam)] = c.in[n];
        }
        loadThroughHost(s);
        for (const Column& c : columns)
            for (size_t n = 0; n < c.in.size(); ++n)
                EXPECT_NEAR(placedRow(static_cast<int32_t>(n)).values[slot(c.outParam)], c.out[n], kValueTolerance)
                    << "version " << version << ", parameter " << c.outParam << ", stored " << c.in[n];
    }

    // Live columns (plain values): load n carries case n of every column in
    // its parameter entries, with `fixed` set as well.
    void walkLive(uint32_t version, const std::vector<Column>& columns, const std::vector<std::pair<int32_t, float>>& fixed = {},
                  const BlockSpec* carried = nullptr) {
        size_t loads = 0;
        for (const Column& c : columns) {
            ASSERT_EQ(c.in.size(), c.out.size());
            loads = std::max(loads, c.in.size());
        }
        for (size_t n = 0; n < loads; ++n) {
            for (const auto& [p, v] : fixed) fx().setParameterPlain(p, v);
            for (const Column& c : columns)
                if (n < c.in.size()) fx().setParameterPlain(c.inParam, c.in[n]);
            loadThroughHost(carried ? *carried : spec(version));
            for (const Column& c : columns) {
                if (n >= c.in.size()) continue;
                EXPECT_NEAR(fx().plainValue(c.outParam), c.out[n], kPlainTolerance)
                    << "version " << version << ", parameter " << c.outParam << " from " << c.inParam << " = " << c.in[n];
            }
        }
    }
};

// ---- parsing ----

// The eight old Stut Feel options keep their numbers in the seventeen-option
// list; blocks of versions 2 to 6 hold them, those of 1 and 7 on do not.
TEST_F(ConversionTables, StutFeelIsRenumberedWhileParsingVersionsTwoToSix) {
    // Stored value, the old option it rounds to (round(7 x), half away from zero).
    const std::vector<std::pair<float, int32_t>> cases = {
        {1.0f / 7.0f, 1}, {2.0f / 7.0f, 2}, {3.0f / 7.0f, 3}, {4.0f / 7.0f, 4}, {5.0f / 7.0f, 5}, {6.0f / 7.0f, 6},
        {1.0f, 7},  // the seven rows an old block keeps
        {0.0f, 0}, {0.07f, 0}, {0.08f, 1}, {0.92f, 6}, {0.93f, 7}};
    for (uint32_t version = 1; version <= 7; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        BlockSpec s = spec(version);
        const size_t rows = std::min(cases.size(), s.rows.size());
        for (size_t k = 0; k < rows; ++k) s.rows[k].values[slot(kStutFeel)] = cases[k].first;
        ASSERT_EQ(host->setChunk(withEffectBlock(host->getChunk(), buildBlock(s))), 1);
        const zq::LoaderSlot& t = fx().loaderSlots[fx().loaderPublished.load()];
        const bool renumbered = version >= 2 && version <= 6;
        for (size_t k = 0; k < rows; ++k) {
            const float expected = renumbered ? static_cast<float>(cases[k].second) / 16.0f : cases[k].first;
            EXPECT_EQ(t.scenes[k].values[slot(kStutFeel)], expected) << cases[k].first;
            if (k < 7) {
                EXPECT_EQ(t.legacyValues[k][slot(kStutFeel)], expected) << cases[k].first;
            }
        }
        block();
    }
}

// Any used byte other than 0 marks the row used, and the mark is held as 1.
TEST_F(ConversionTables, EveryNonZeroUsedByteMarksTheRowUsed) {
    const uint8_t bytes[] = {0, 1, 2, 0x7F, 0x80, 0xFE, 0xFF, 0x10};
    BlockSpec s = spec(16);
    for (size_t k = 0; k < std::size(bytes); ++k) {
        s.used[k] = bytes[k];
        s.rows[k].name = "NAMED";  // a name alone would mark it used; the byte decides
    }
    loadThroughHost(s);
    for (size_t k = 0; k < std::size(bytes); ++k) {
        const zq::Scene& placed = placedRow(static_cast<int32_t>(k));
        EXPECT_EQ(placed.used, bytes[k] != 0 ? 1 : 0) << static_cast<int>(bytes[k]);
    }
    const std::vector<uint8_t> saved = effectBlockOf(fx(), host->getChunk());
    for (size_t k = 0; k < std::size(bytes); ++k) EXPECT_EQ(saved[9920 + k], bytes[k] != 0 ? 1 : 0) << static_cast<int>(bytes[k]);
}

// The shorter open sections belong to one version each.
TEST_F(ConversionTables, AShortOpenSectionIsTakenOnlyFromItsOwnVersion) {
    const struct {
        uint32_t version, count;
        bool accepted;
    } cases[] = {
        {16, 262, false}, {17, 262, false}, {14, 262, false}, {13, 258, false}, {15, 258, false}, {16, 258, false},
        {14, 258, true},  {15, 262, true},  {16, 272, true},  {12, 272, true},  {16, 271, false}, {16, 273, false},
    };
    for (const auto& c : cases) {
        // No open snapshot yet, as before the first block.
        fx().openSnapshotValid.store(0);
        fx().openSnapshot[kChaos].store(0.0f);
        BlockSpec s = spec(c.version);
        s.openSection = true;
        s.openCount = c.count;
        s.open.assign(std::max(c.count, 272u), 0.5f);  // enough values behind any count
        ASSERT_EQ(fx().openSnapshotValid.load(), 0);
        ASSERT_EQ(host->setChunk(withEffectBlock(host->getChunk(), buildBlock(s))), 1);
        ASSERT_EQ(fx().loaderPending.load(), 1);
        const zq::LoaderSlot& t = fx().loaderSlots[fx().loaderPublished.load()];
        EXPECT_EQ(t.hasOpen, c.accepted) << c.version << " / " << c.count;
        EXPECT_EQ(fx().openSnapshotValid.load(), c.accepted ? 1 : 0) << c.version << " / " << c.count;
        EXPECT_EQ(fx().openSnapshot[kChaos].load(), c.accepted ? 0.5f : 0.0f) << c.version << " / " << c.count;
    }
}

// The opening values of blocks below version 15: Cut-Up Size by the old
// table, a Loop focus becomes Cut-Up; from version 15 on they stay.
TEST_F(ConversionTables, OpeningValuesBelowVersionFifteenAreConverted) {
    const std::vector<std::pair<float, float>> sizes = {
        {0.0f, 0.5f}, {0.16f, 0.5f}, {0.17f, 0.25f}, {1.0f / 3.0f, 0.25f}, {0.5f, 0.0f}, {2.0f / 3.0f, 0.0f}, {0.84f, 0.0f}, {1.0f, 0.0f}};
    for (uint32_t version : {12u, 14u, 15u}) {
        for (int32_t n = 0; n < 8; ++n) {
            BlockSpec s = spec(version);
            s.openSection = true;
            s.open.assign(272, 0.5f);
            s.open[kCutUpSize] = sizes[static_cast<size_t>(n)].first;
            s.open[kFocusEffect] = static_cast<float>(n) / 7.0f;
            ASSERT_EQ(host->setChunk(withEffectBlock(host->getChunk(), buildBlock(s))), 1);
            const zq::LoaderSlot& t = fx().loaderSlots[fx().loaderPublished.load()];
            ASSERT_TRUE(t.hasOpen);
            const bool old = version < 15;
            EXPECT_EQ(t.openValues[kCutUpSize], old ? sizes[static_cast<size_t>(n)].second : sizes[static_cast<size_t>(n)].first)
                << version << ": " << sizes[static_cast<size_t>(n)].first;
            EXPECT_EQ(t.openValues[kFocusEffect], (old && n == 6 ? 5.0f : static_cast<float>(n)) / 7.0f) << version << ": " << n;
            EXPECT_EQ(t.openValues[kChaos], 0.5f);
            block();
        }
    }
}

// ---- the scenes of older blocks ----

// Space Time of blocks up to version 3: the old five options, then the
// reorder of the version-9 step.
TEST_F(ConversionTables, OldSpaceTimeScenes) {
    std::vector<float> in, out;
    for (int32_t i = 0; i < 5; ++i) {
        in.push_back(static_cast<float>(i) / 4.0f);
        out.push_back(static_cast<float>(kSpaceTimeReorder[kOldSpaceTime[i]]) / kSpaceTimeLast);
    }
    // round(4 v), half away from zero: 0.48 -> 0, 0.5 -> 1, 0.52 -> 1.
    in.insert(in.end(), {0.12f, 0.125f, 0.13f, 0.87f, 0.88f});
    for (int32_t i : {0, 1, 1, 3, 4}) out.push_back(static_cast<float>(kSpaceTimeReorder[kOldSpaceTime[i]]) / kSpaceTimeLast);
    walkScenes(3, {same(kSpaceTime, in, out)});
}

// Version-7 scenes: Stretch Amount by the old factors, Stretch Cycle by the
// old options (then reversed by the version-10 step), Ramp End by round(3 v).
TEST_F(ConversionTables, VersionSevenStretchAndRampEndScenes) {
    std::vector<float> amountIn, amountOut, cycleIn, cycleOut;
    const std::vector<std::pair<float, int32_t>> amounts = {{0.0f, 0}, {0.25f, 1}, {0.5f, 2},   {0.75f, 3}, {1.0f, 4},
                                                            {0.12f, 0}, {0.125f, 1}, {0.62f, 2}, {0.63f, 3}, {0.87f, 3}, {0.88f, 4}};
    for (const auto& [v, i] : amounts) {
        amountIn.push_back(v);
        amountOut.push_back(kStretchPercent[i] * 0.01f);
    }
    const std::vector<std::pair<float, int32_t>> cycles = {{0.0f, 0}, {0.25f, 1}, {0.5f, 2}, {0.75f, 3}, {1.0f, 4}, {0.12f, 0}, {0.13f, 1}, {0.37f, 1}, {0.38f, 2}};
    for (const auto& [v, i] : cycles) {
        cycleIn.push_back(v);
        cycleOut.push_back(1.0f - static_cast<float>(kOldStretchCycle[i]) / kStretchCycleLast);
    }
    const std::vector<std::pair<float, int32_t>> ends = {{0.0f, 0}, {1.0f / 3.0f, 1}, {2.0f / 3.0f, 2}, {1.0f, 3}, {0.16f, 0},
                                                         {0.17f, 1}, {0.5f, 2},         {0.83f, 2},        {0.84f, 3}};
    std::vector<float> endIn, endOut;
    for (const auto& [v, i] : ends) {
        endIn.push_back(v);
        endOut.push_back(static_cast<float>(i) / kRampEndLast);
    }
    // Vintage throughout, so the version-8 step leaves Stretch Cycle alone.
    walkScenes(7, {same(kStretchAmount, amountIn, amountOut), same(kStretchCycle, cycleIn, cycleOut), same(kRampEnd, endIn, endOut)},
               {{kStretchType, 1.0f}});
}

// Version 8: Smooth stretching (below 0.5) becomes Vintage with the longest
// cycle, which the version-10 step then reverses to the shortest index.
TEST_F(ConversionTables, VersionEightSmoothScenesBecomeVintage) {
    walkScenes(8,
               {same(kStretchType, {0.0f, 0.25f, 0.49f, 0.5f, 1.0f}, {1.0f, 1.0f, 1.0f, 0.5f, 1.0f}),
                same(kStretchCycle, {0.5f, 3.0f / 7.0f, 1.0f / 7.0f, 3.0f / 7.0f, 2.0f / 7.0f},
                     {0.0f, 0.0f, 0.0f, 1.0f - 3.0f / 7.0f, 1.0f - 2.0f / 7.0f})});
}

// Version 9: Stut Rate steps, Gate Grid bands, Rev Length reversed, the
// Space Time reorder and Stretch Start.
TEST_F(ConversionTables, VersionNineScenes) {
    std::vector<float> rateIn, rateOut;
    for (int32_t i = 0; i <= 10; ++i) {
        rateIn.push_back(static_cast<float>(i) / 10.0f);
        rateOut.push_back(static_cast<float>(kOldStutRateStep[i]) / 9.0f);
    }
    for (const auto& [v, i] : std::vector<std::pair<float, int32_t>>{{0.04f, 0}, {0.06f, 1}, {0.16f, 2}, {0.94f, 9}, {0.96f, 10}}) {
        rateIn.push_back(v);
        rateOut.push_back(static_cast<float>(kOldStutRateStep[i]) / 9.0f);
    }
    std::vector<float> gridIn, gridOut;
    for (const auto& [v, k] : std::vector<std::pair<float, int32_t>>{
             {0.0f, 0}, {0.24f, 0}, {0.25f, 1}, {0.49f, 1}, {0.5f, 2}, {0.74f, 2}, {0.75f, 3}, {0.99f, 3}, {1.0f, 3}}) {
        gridIn.push_back(v);
        gridOut.push_back(kGateGridPercent[k] * 0.01f);
    }
    std::vector<float> timeIn, timeOut;
    for (int32_t i = 0; i <= 8; ++i) {
        timeIn.push_back(static_cast<float>(i) / 8.0f);
        timeOut.push_back(static_cast<float>(kSpaceTimeReorder[i]) / kSpaceTimeLast);
    }
    timeIn.insert(timeIn.end(), {0.06f, 0.07f, 0.31f, 0.32f});  // round(8 v): 0, 1, 2, 3
    for (int32_t i : {0, 1, 2, 3}) timeOut.push_back(static_cast<float>(kSpaceTimeReorder[i]) / kSpaceTimeLast);
    std::vector<float> startIn, startOut;
    for (int32_t i = 0; i <= 11; ++i) {
        startIn.push_back(static_cast<float>(i) / 11.0f);
        startOut.push_back(static_cast<float>(kOldStretchStart[i]) / kStretchStartLast);
    }
    startIn.insert(startIn.end(), {0.22f, 0.23f});  // round(11 v): 2, 3
    for (int32_t i : {2, 3}) startOut.push_back(static_cast<float>(kOldStretchStart[i]) / kStretchStartLast);
    walkScenes(9, {same(kStutRate, rateIn, rateOut), same(kGateGrid, gridIn, gridOut), same(kRevLength, {0.0f, 0.2f, 1.0f}, {1.0f, 0.8f, 0.0f}),
                   same(kSpaceTime, timeIn, timeOut), same(kStretchStart, startIn, startOut)});
}

// Version 10: Ramp Time and Stretch Cycle reversed, Cut-Up Size rescaled to
// (2c + 1) / 3 and then taken through the old Cut-Up Size table.
TEST_F(ConversionTables, VersionTenScenes) {
    std::vector<float> rampIn, rampOut, cycleIn, cycleOut;
    for (int32_t k = 0; k <= 3; ++k) {
        rampIn.push_back(static_cast<float>(k) / kRampTimeLast);
        rampOut.push_back(static_cast<float>(3 - k) / kRampTimeLast);
    }
    for (int32_t k = 0; k <= 7; ++k) {
        cycleIn.push_back(static_cast<float>(k) / kStretchCycleLast);
        cycleOut.push_back(static_cast<float>(7 - k) / kStretchCycleLast);
    }
    // 0 -> 1/3 -> entry 1; 0.24 -> 0.4933 -> entry 1; 0.26 -> 0.5067 -> entry 2.
    walkScenes(10, {same(kRampTime, rampIn, rampOut), same(kStretchCycle, cycleIn, cycleOut),
                    same(kCutUpSize, {0.0f, 0.2f, 0.24f, 0.26f, 0.5f, 1.0f}, {0.25f, 0.25f, 0.25f, 0.0f, 0.0f, 0.0f})});
}

// Version 12 had fifteen Gate Shapes: 0 stays, 1 is Rise-Fall (7), the
// rest move down one, limited to Random (13). A scene that lands on Silence
// (12) is then made On-Off-On (11), as any loaded Silence scene is.
TEST_F(ConversionTables, VersionTwelveGateShapes) {
    std::vector<float> in, out;
    const int32_t expected[15] = {0, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11, 13};
    for (int32_t n = 0; n <= 14; ++n) {
        in.push_back(static_cast<float>(n) / 14.0f);
        out.push_back(static_cast<float>(expected[n]) / 13.0f);
    }
    walkScenes(12, {same(kGateShape, in, out)});
    std::vector<float> liveIn, liveOut;
    for (int32_t n = 0; n <= 13; ++n) {  // the live list has fourteen options
        liveIn.push_back(static_cast<float>(n));
        liveOut.push_back(static_cast<float>(n == 13 ? 13 : expected[n]));  // above 12: Random
    }
    walkLive(12, {same(kGateShape, liveIn, liveOut)});
}

// Versions 11 to 14: Cut-Up Size by the old table alone.
TEST_F(ConversionTables, VersionThirteenCutUpSizeScenes) {
    walkScenes(13, {same(kCutUpSize, {0.0f, 0.16f, 0.17f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 0.84f, 1.0f},
                         {kOldCutUpSize[0], kOldCutUpSize[0], kOldCutUpSize[1], kOldCutUpSize[1], kOldCutUpSize[2], kOldCutUpSize[2],
                          kOldCutUpSize[3], kOldCutUpSize[3]})});
}

// Version 2: Ramp Time is reversed before placement and back again later,
// so every option ends as stored.
TEST_F(ConversionTables, VersionTwoRampTimeScenesEndAsStored) {
    walkScenes(2, {same(kRampTime, {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f}, {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f})});
}

// Version-1 scenes: Stut Rate from the three old step rows, Stut Feel, Flt
// Sweep, Gate Grid and Filter Type from their old options. The rebuild
// alone: behind it the version-9 Stut Rate step maps 3 and 4 (and 6 and 7)
// alike, which would hide an entry.
TEST_F(ConversionTables, VersionOneSceneTables) {
    ZQSKARVEN& f = fx();
    const auto norm = [&](int32_t p, float plain) { return f.params[static_cast<size_t>(p)].toNormalized(plain); };
    const auto convert = [&](const std::vector<std::pair<int32_t, float>>& old) {
        float values[zq::kSceneValues];
        std::fill(std::begin(values), std::end(values), 0.3f);
        for (const auto& [p, v] : old) values[slot(p)] = v;
        zq::Scene scene = f.makeScene("OLD");
        f.convertLegacyScene(scene, values);
        return scene;
    };
    for (int32_t b = 0; b <= 9; ++b) {
        const int32_t row = (b == 3 || b == 8) ? 1 : b == 4 ? 2 : 0;
        for (int32_t a = 0; a <= 3; ++a) {
            const zq::Scene s = convert({{kStutRate, static_cast<float>(a) / 3.0f}, {kStutFeel, static_cast<float>(b) / 9.0f}});
            EXPECT_NEAR(s.values[slot(kStutRate)], static_cast<float>(kOldStutRateTenths[row][a]) * 0.1f, kValueTolerance) << a << ", " << b;
            EXPECT_EQ(s.values[slot(kStutFeel)], static_cast<float>(kOldStutFeel[b]) / kStutFeelLast) << b;
        }
    }
    for (int32_t i = 0; i <= 5; ++i) {
        const zq::Scene s = convert({{kFltSweep, static_cast<float>(i) / 5.0f}});
        EXPECT_EQ(s.values[slot(kFltSweep)], static_cast<float>(kOldFilterSweep[i]) / kFltSweepLast) << i;
    }
    // trunc(5 c) limited to 3: bands at 12.5, 37.5, 62.5 and 87.5 per cent.
    for (const auto& [c, band] : std::vector<std::pair<float, int32_t>>{
             {0.0f, 0}, {0.19f, 0}, {0.21f, 1}, {0.39f, 1}, {0.41f, 2}, {0.59f, 2}, {0.61f, 3}, {0.79f, 3}, {0.81f, 3}, {1.0f, 3}}) {
        const zq::Scene s = convert({{kGateGrid, c}});
        EXPECT_EQ(s.values[slot(kGateGrid)], norm(kGateGrid, (static_cast<float>(band) + 0.5f) * 25.0f)) << c;
    }
    // HP exactly when round(2 x) is 1.
    for (const auto& [v, type] : std::vector<std::pair<float, float>>{
             {0.0f, 0.0f}, {0.24f, 0.0f}, {0.25f, 1.0f}, {0.5f, 1.0f}, {0.74f, 1.0f}, {0.75f, 0.0f}, {1.0f, 0.0f}}) {
        const zq::Scene s = convert({{47, v}});
        EXPECT_EQ(s.values[slot(47)], norm(47, type)) << v;
    }
}

// ---- the live values of older chunks ----

// Up to version 3: Space Time by the old options (then the reorder), the
// Trigger from Punch Quantize while Punch Mode is Free, Space High Cut from
// its fixed old value.
TEST_F(ConversionTables, VersionThreeLiveSpaceTimeAndTrigger) {
    std::vector<float> timeIn, timeOut;
    for (int32_t i = 0; i <= 8; ++i) {
        timeIn.push_back(static_cast<float>(i));
        timeOut.push_back(static_cast<float>(kSpaceTimeReorder[kOldSpaceTime[std::min(i, 4)]]));
    }
    std::vector<float> quantize, trigger;
    for (int32_t q = 0; q <= 5; ++q) {
        quantize.push_back(static_cast<float>(q));
        trigger.push_back(static_cast<float>(kTriggerOfQuantize[q]));
    }
    walkLive(3, {same(kSpaceTime, timeIn, timeOut), {kPunchQuantize, kTrigger, quantize, trigger},
                 same(kSpaceHighCut, {0.0f, 50.0f, 100.0f}, {31.6f, 31.6f, 31.6f}), same(kChaos, {40.0f}, {0.0f})},
             {{kPunchMode, 0.0f}});
}

// Version 7: Stretch Amount by round(4 x fraction) of the old factors,
// Stretch Cycle by the old options (reversed by the version-10 step),
// Scene Phrase 4 Bars.
TEST_F(ConversionTables, VersionSevenLiveStretch) {
    std::vector<float> amountIn, amountOut;
    for (const auto& [p, i] : std::vector<std::pair<float, int32_t>>{
             {0.0f, 0}, {12.0f, 0}, {13.0f, 1}, {25.0f, 1}, {50.0f, 2}, {62.0f, 2}, {63.0f, 3}, {75.0f, 3}, {87.0f, 3}, {88.0f, 4}, {100.0f, 4}}) {
        amountIn.push_back(p);
        amountOut.push_back(kStretchPercent[i]);
    }
    std::vector<float> cycleIn, cycleOut;
    for (int32_t k = 0; k <= 7; ++k) {
        cycleIn.push_back(static_cast<float>(k));
        cycleOut.push_back(static_cast<float>(7 - kOldStretchCycle[std::min(k, 4)]));
    }
    walkLive(7, {same(kStretchAmount, amountIn, amountOut), same(kStretchCycle, cycleIn, cycleOut),
                 same(kScenePhrase, {0.0f, 1.0f, 3.0f}, {2.0f, 2.0f, 2.0f})},
             {{kStretchType, 1.0f}});
}

// Version 8: a Smooth Stretch Type becomes Vintage with Stretch Cycle 7
// (reversed to 0 by the version-10 step); Vintage keeps its cycle.
TEST_F(ConversionTables, VersionEightLiveSmoothBecomesVintage) {
    walkLive(8, {same(kStretchType, {0.0f, 1.0f}, {1.0f, 1.0f}), same(kStretchCycle, {3.0f, 3.0f}, {0.0f, 4.0f})});
}

// Version 9: Stut Rate steps, Gate Grid bands, Rev Length reversed, Space
// Time reorder, Stretch Start, and Space High Cut turned round (kept off 0).
TEST_F(ConversionTables, VersionNineLiveValues) {
    std::vector<float> rateIn, rateOut;
    const auto rate = [&](float percent, int32_t i) {
        rateIn.push_back(percent);
        rateOut.push_back(static_cast<float>(kOldStutRateStep[i]) * 100.0f / 9.0f);
    };
    for (int32_t i = 0; i <= 10; ++i) rate(10.0f * static_cast<float>(i), i);
    rate(4.0f, 0);
    rate(6.0f, 1);
    rate(16.0f, 2);
    rate(94.0f, 9);
    rate(96.0f, 10);
    std::vector<float> gridIn, gridOut;
    for (const auto& [p, k] : std::vector<std::pair<float, int32_t>>{
             {0.0f, 0}, {24.0f, 0}, {26.0f, 1}, {49.0f, 1}, {51.0f, 2}, {74.0f, 2}, {76.0f, 3}, {99.0f, 3}, {100.0f, 3}}) {
        gridIn.push_back(p);
        gridOut.push_back(kGateGridPercent[k]);
    }
    std::vector<float> timeIn, timeOut;
    for (int32_t i = 0; i <= 8; ++i) {
        timeIn.push_back(static_cast<float>(i));
        timeOut.push_back(static_cast<float>(kSpaceTimeReorder[i]));
    }
    std::vector<float> startIn, startOut;
    for (int32_t i = 0; i <= 6; ++i) {  // the live list has seven options
        startIn.push_back(static_cast<float>(i));
        startOut.push_back(static_cast<float>(kOldStretchStart[i]));
    }
    walkLive(9, {same(kStutRate, rateIn, rateOut), same(kGateGrid, gridIn, gridOut),
                 same(kRevLength, {0.0f, 20.0f, 100.0f}, {100.0f, 80.0f, 0.0f}), same(kSpaceTime, timeIn, timeOut),
                 same(kStretchStart, startIn, startOut),
                 same(kSpaceHighCut, {0.0f, 0.45f, 0.55f, 10.0f, 100.0f}, {100.0f, 100.0f, 99.45f, 90.0f, 0.0f})});
}

// Version 10: Ramp Time and Stretch Cycle reversed, Cut-Up Size rescaled
// and then stepped by the old table.
TEST_F(ConversionTables, VersionTenLiveValues) {
    walkLive(10, {same(kRampTime, {0.0f, 1.0f, 2.0f, 3.0f}, {3.0f, 2.0f, 1.0f, 0.0f}),
                  same(kStretchCycle, {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f}, {7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f, 0.0f}),
                  same(kCutUpSize, {0.0f, 20.0f, 24.0f, 26.0f, 50.0f, 100.0f}, {25.0f, 25.0f, 25.0f, 0.0f, 0.0f, 0.0f})});
}

// Versions 11 to 14: Cut-Up Size by the old table; a Loop focus (6) is Cut-Up (5).
TEST_F(ConversionTables, VersionThirteenLiveCutUpSizeAndFocus) {
    walkLive(13, {same(kCutUpSize, {0.0f, 16.0f, 17.0f, 100.0f / 3.0f, 50.0f, 200.0f / 3.0f, 84.0f, 100.0f},
                       {50.0f, 50.0f, 25.0f, 25.0f, 0.0f, 0.0f, 0.0f, 0.0f}),
                  same(kFocusEffect, {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f}, {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 5.0f, 7.0f})});
}

// Version 2: the four Ramp Time options ran the other way; reversed at the
// load and again by the version-10 step, each ends as it was.
TEST_F(ConversionTables, VersionTwoLiveRampTimeEndsAsStored) {
    walkLive(2, {same(kRampTime, {0.0f, 1.0f, 2.0f, 3.0f}, {0.0f, 1.0f, 2.0f, 3.0f})});
}

// Version 1: the live scene parameters are rebuilt like a version-1 scene.
// A Stut Feel beyond the old list's seven (index 7 on) takes the old value
// of the loaded row; Flt Sweep comes from its index; the parameters of
// scene slots 48 to 95 take their defaults, those below 48 stay.
TEST_F(ConversionTables, VersionOneLiveValues) {
    BlockSpec s = spec(1);
    for (int32_t k = 0; k < 7; ++k) s.rows[k].values[slot(kStutFeel)] = static_cast<float>(k) / 9.0f;  // old option k
    s.selection = 1;  // the row whose old Stut Feel (1: entry 5) a later option falls back to
    constexpr int32_t kFallbackOption = 1;

    std::vector<float> feelIn, feelOut, sweepIn, sweepOut, rateIn, rateOut, gridIn, gridOut;
    const std::vector<float> feels = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 16.0f};
    const std::vector<std::pair<float, int32_t>> grids = {{0.0f, 0}, {0.19f, 0}, {0.21f, 1}, {0.41f, 2}, {0.61f, 3}, {0.81f, 3}, {1.0f, 3}};
    for (size_t n = 0; n < feels.size(); ++n) {
        const int32_t f = static_cast<int32_t>(feels[n]);
        const int32_t b = f <= 6 ? f : kFallbackOption;
        feelIn.push_back(feels[n]);
        feelOut.push_back(static_cast<float>(kOldStutFeel[b]));
        // Stut Rate: a = round(3 x cell) picks the old step; the version-9
        // step then maps that step's tenths.
        const int32_t a = static_cast<int32_t>(n % 4);
        const int32_t row = (b == 3 || b == 8) ? 1 : b == 4 ? 2 : 0;
        rateIn.push_back(100.0f * static_cast<float>(a) / 3.0f);
        rateOut.push_back(static_cast<float>(kOldStutRateStep[kOldStutRateTenths[row][a]]) * 100.0f / 9.0f);
        if (n < 7) {
            sweepIn.push_back(static_cast<float>(n));
            sweepOut.push_back(static_cast<float>(kOldFilterSweep[std::min<size_t>(n, 5)]));
            // Gate Grid: the old band (12.5 .. 87.5 per cent), then the
            // version-9 band of that value: the same k.
            gridIn.push_back(100.0f * grids[n].first);
            gridOut.push_back(kGateGridPercent[grids[n].second]);
        }
    }
    const auto plainDefault = [&](int32_t p) { return fx().params[static_cast<size_t>(p)].defaultValue; };
    std::vector<Column> columns = {same(kStutFeel, feelIn, feelOut), same(kFltSweep, sweepIn, sweepOut),
                                   same(kStutRate, rateIn, rateOut), same(kGateGrid, gridIn, gridOut),
                                   same(kIntensity, {30.0f}, {30.0f}), same(kSpaceTail, {30.0f}, {30.0f})};
    for (int32_t p : {kSpaceLowCut, kStutChance, kSpaceEnding, kStretchRate, kCutUpMove}) {
        ASSERT_GE(slot(p), 48) << p;
        const float away = fx().params[static_cast<size_t>(p)].toPlain(fx().params[static_cast<size_t>(p)].toNormalized(plainDefault(p)) < 0.5f ? 1.0f : 0.0f);
        columns.push_back(same(p, {away}, {plainDefault(p)}));
    }
    walkLive(1, columns, {}, &s);

    // From the last row of the list (selection 6 and up).
    BlockSpec last = s;
    last.selection = 9;
    walkLive(1, {same(kStutFeel, {7.0f, 16.0f}, {static_cast<float>(kOldStutFeel[6]), static_cast<float>(kOldStutFeel[6])})}, {}, &last);
}

// Below version 3 the seven rows are six scenes of bank B and the random
// scene: a selection up to 5 loads that slot, anything above the random scene.
TEST_F(ConversionTables, SelectionsBelowVersionThree) {
    for (uint32_t version : {1u, 2u}) {
        for (uint32_t selection = 0; selection <= 7; ++selection) {
            BlockSpec s = spec(version);
            s.selection = selection;
            loadThroughHost(s);
            EXPECT_EQ(fx().loadedSlot.load(), selection <= 5 ? static_cast<int32_t>(selection) : 8) << version << ": " << selection;
            EXPECT_EQ(fx().loadedBank.load(), 1) << version << ": " << selection;
        }
    }
}

}  // namespace state_conversion_tables_test
}  // namespace zqtest
