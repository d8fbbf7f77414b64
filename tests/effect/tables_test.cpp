// The rules that tie the pattern, place and per-unit tables to each other and
// to the catalogue.
#include <gtest/gtest.h>

#include <string>

#include "effect/tables.h"
#include "tests/effect/effect_fixture.h"

namespace zqtest {
namespace tables_test {

using namespace zq;

TEST(PatternTables, EveryPatternNamesAPairWhoseStepsItShows) {
    for (int32_t i = 0; i < kNumPatterns; ++i) {
        SCOPED_TRACE(patternTable[i].name);
        const EveryPlace ep = patternToEveryPlace[i];
        ASSERT_GE(ep.every, 0);
        ASSERT_LT(ep.every, kNumEvery);
        ASSERT_GE(ep.place, 0);
        ASSERT_LT(ep.place, kNumPlaces);
        EXPECT_EQ(patternTable[i].bars, static_cast<uint64_t>(everyBars[ep.every]));
        EXPECT_EQ(patternTable[i].steps, everyPlaceMask(ep.every, ep.place));
        // One-bar patterns are their place; the place's name is the pattern's
        // own or its last words.
        const std::string name = patternTable[i].name;
        const std::string place = placeTable[ep.place].name;
        if (ep.every == 2) {
            EXPECT_EQ(patternTable[i].steps, placeTable[ep.place].steps);
        } else {
            EXPECT_EQ(name.substr(name.size() - place.size()), place);
        }
    }
}

TEST(PatternTables, PatternsGroupByCycleLength) {
    for (int32_t i = 0; i < kNumPatterns; ++i) {
        const int32_t expected = i <= 22 ? 2 : (i <= 27 ? 1 : 0);
        EXPECT_EQ(patternToEveryPlace[i].every, expected) << i;
    }
    EXPECT_EQ(patternToEveryPlace[31].every, 0);  // Every 4 - Whole Bar: 4 Bars ...
    EXPECT_EQ(patternToEveryPlace[31].place, 27);  // ... Whole Bar
}

TEST(PatternTables, CallSpansTheLastTwoBarsOfItsCycle) {
    // sixteenths 7, 8 and 15, 16 of one bar; over two bars 7, 8 of the first
    // and 15, 16 of the second; over four bars the same in bars 3 and 4.
    EXPECT_EQ(everyPlaceMask(2, kPlaceCall), 0xC0C0u);
    EXPECT_EQ(everyPlaceMask(1, kPlaceCall), 0x00C0u | (0xC000ull << 16));
    EXPECT_EQ(everyPlaceMask(0, kPlaceCall), (0x00C0ull << 32) | (0xC000ull << 48));
    EXPECT_EQ(patternTable[26].steps, everyPlaceMask(1, kPlaceCall));
    // Any other place sits in the last bar only.
    EXPECT_EQ(everyPlaceMask(0, 27), 0xFFFFull << 48);
    // Out-of-range settings are clamped into the tables.
    EXPECT_EQ(everyPlaceMask(-3, 99), everyPlaceMask(0, 27));
    EXPECT_EQ(everyPlaceMask(7, -1), everyPlaceMask(2, 0));
}

TEST(PlaceTable, MasksFitOneBarAndNamesAreUnique) {
    for (int32_t i = 0; i < kNumPlaces; ++i) {
        EXPECT_EQ(placeTable[i].steps & ~0xFFFFull, 0u) << placeTable[i].name;
        EXPECT_NE(placeTable[i].steps, 0u) << placeTable[i].name;
        for (int32_t j = 0; j < i; ++j) EXPECT_STRNE(placeTable[i].name, placeTable[j].name);
    }
    EXPECT_EQ(everyBars[0], 4);
    EXPECT_EQ(everyBars[1], 2);
    EXPECT_EQ(everyBars[2], 1);
}

// Each per-unit table leads to the parameter of the right unit and role.
TEST_F(EffectObjectTest, PerUnitTablesLeadToEachUnitsOwnParameters) {
    const char* onNames[kNumUnits] = {"Stutter On", "Reverse On", "Gate On", "Filter On",
                                      "Space On",   "Cut-Up On",  "Loop On", "Stretch On"};
    const char* lampNames[kNumUnits] = {"Stutter Lamp", "Reverse Lamp", "Gate Lamp", "Filter Lamp",
                                        "Space Lamp",   "Cut-Up Lamp",  "Loop Lamp", "Stretch Lamp"};
    const char* bassNames[kNumUnits] = {"Bass Stutter", "Bass Reverse", "Bass Gate", "Bass Filter",
                                        nullptr,        "Bass Cut-Up",  nullptr,     "Bass Stretch"};
    const char* tiles[kNumUnits] = {"Stutter", "Reverse", "Gate", "Filter", "Space", "Cut-Up", "Loop", "Stretch"};
    auto name = [&](int32_t p) { return fx->params[static_cast<size_t>(p)].name; };
    for (int32_t u = 0; u < kNumUnits; ++u) {
        SCOPED_TRACE(tiles[u]);
        EXPECT_EQ(name(effectFirstParam[u]), onNames[u]);
        EXPECT_EQ(name(lampParams[u]), lampNames[u]);
        EXPECT_EQ(name(punchParams[u]).rfind("Punch ", 0), 0u);
        if (bassNames[u] == nullptr) {
            EXPECT_EQ(bassKeepParams[u], -1);
        } else {
            EXPECT_EQ(name(bassKeepParams[u]), bassNames[u]);
        }
        // The families in unit order, and the tile list naming the units.
        EXPECT_EQ(fx->params[102].options[static_cast<size_t>(u)], tiles[u]);
        EXPECT_EQ(name(kFirstEveryParam + u).rfind(effectShortNames[u], 0), 0u);
        EXPECT_EQ(fx->params[static_cast<size_t>(147 + u)].name, std::string(effectShortNames[u]) + " Chance");
        EXPECT_EQ(fx->params[static_cast<size_t>(250 + u)].id.rfind("latched_", 0), 0u);
    }
    EXPECT_EQ(effectFirstParam[Stretch], 27);
    EXPECT_EQ(effectFirstParam[Loop], 75);
    EXPECT_EQ(name(punchParams[Stretch]), "Punch Stretch");
}

TEST_F(EffectObjectTest, FocusControlsCountWhatTheirParametersHold) {
    for (int32_t u = 0; u < kNumUnits; ++u) {
        for (int32_t k = 0; k < 4; ++k) {
            const FocusControl& c = focusControls[u][k];
            const zol::ParamDesc& d = fx->params[static_cast<size_t>(c.param)];
            SCOPED_TRACE(d.name);
            switch (c.kind) {
                case FocusControlKind::Option:
                    EXPECT_EQ(d.kind, zol::ParamKind::Choice);
                    EXPECT_EQ(static_cast<size_t>(c.count), d.options.size());
                    break;
                case FocusControlKind::Free: EXPECT_EQ(c.count, 0); break;
                case FocusControlKind::NearestStep:
                case FocusControlKind::FloorStep:
                    EXPECT_EQ(d.kind, zol::ParamKind::Continuous);
                    EXPECT_EQ(d.maxValue, 100.0f);
                    EXPECT_GE(c.count, 2);
                    break;
            }
        }
    }
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(focusControls[Loop][k].param, focusControls[CutUp][k].param);
        EXPECT_EQ(focusControls[Loop][k].kind, focusControls[CutUp][k].kind);
    }
}

}  // namespace tables_test
}  // namespace zqtest
