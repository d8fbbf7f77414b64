// The random scene generator: its weighted walks and index picks, the
// density check on its own, the rules every generated scene keeps over
// thousands of seeds (option sets and ranges, the density limit reached but
// never passed, every range drawn over reached near both ends, every Cut-Up
// Fill drawn, a unit's own Every/Place rule replaced half the time), the
// Keep FX and Latch choices, and reproducibility (a golden hash that every
// target must agree on).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "effect/catalogue.h"
#include "effect/scene.h"
#include "effect/tables.h"
#include "effect/zqskarven.h"
#include "scenes/random_scene.h"
#include "tests/host/test_host.h"
#include "tests/scenes/scene_fixture.h"

namespace random_scene_test {

using zq::OptionList;
using zq::Scene;


// ---- the weighted walk ----

struct ExpectedWeight {
    const char* text;
    int32_t weight;
};

struct WalkCase {
    const char* name;
    const zq::WeightedChoice* list;
    int32_t count;
    OptionList texts;  // None: the entries are Gate grid bands, not options
    std::vector<ExpectedWeight> expected;
};

template <size_t N>
WalkCase walkCase(const char* name, const zq::WeightedChoice (&list)[N], OptionList texts,
                  std::vector<ExpectedWeight> expected) {
    return {name, list, static_cast<int32_t>(N), texts, std::move(expected)};
}

std::string pickedText(const WalkCase& c, float r) {
    const int32_t option = zq::pickWeighted(c.list, c.count, r);
    if (c.texts == OptionList::None) return std::to_string(option);
    const std::vector<std::string> texts = zq::optionTexts(c.texts);
    if (option < 0 || option >= static_cast<int32_t>(texts.size())) return "<out of range>";
    return texts[static_cast<size_t>(option)];
}

TEST(RandomSceneWalk, EachListPicksTheNamedOptionBelowAndAtEveryRunningTotal) {
    const auto& c = zq::randomSceneChoices;
    const std::vector<WalkCase> cases = {
        walkCase("Stut Feel", c.stutFeel, OptionList::stut_motion,
                 {{"Straight", 25}, {"Swing", 10}, {"Drop 2nd", 10}, {"Faster", 25}, {"Step Up", 15}, {"Bounce", 5},
                  {"Scatter", 5}, {"Zip", 5}}),
        walkCase("Rev Shape", c.revShape, OptionList::rev_motion, {{"Classic", 25}, {"Swell", 60}, {"Fade", 15}}),
        walkCase("Gate grid band", c.gateGridBand, OptionList::None,
                 {{"0", 22}, {"2", 22}, {"3", 12}, {"4", 22}, {"6", 22}}),
        walkCase("Gate Change", c.gateChange, OptionList::gate_motion, {{"Steady", 50}, {"Faster", 35}, {"Random", 15}}),
        walkCase("Gate Shape", c.gateShape, OptionList::gate_shape,
                 {{"Pulse", 10}, {"Rise-Fall", 4}, {"Swell", 6}, {"Fade", 6}, {"Slow Rise", 3}, {"Slow Fade", 3},
                  {"Fast Rise", 3}, {"Fast Fade", 3}, {"Rise-Fall", 5}, {"Dip", 5}, {"Chop", 30}, {"Off-On", 8},
                  {"On-Off-On", 8}, {"Random", 6}}),
        walkCase("Flt Sweep", c.fltSweep, OptionList::flt_motion,
                 {{"Steady", 10}, {"Release", 15}, {"Build", 50}, {"Wobble", 15}, {"Steps", 10}}),
        walkCase("Filter Type", c.filterType, OptionList::flt_type, {{"LP", 45}, {"HP", 40}, {"Flange", 15}}),
        walkCase("Space Time", c.spaceTime, OptionList::echo_time,
                 {{"1/4D", 1}, {"1/4", 2}, {"1/8D", 3}, {"1/8", 2}, {"1/8T", 1}, {"1/16", 1}}),
        walkCase("Stretch Cycle", c.stretchCycle, OptionList::vintage_grain,
                 {{"5 ms", 5}, {"7 ms", 10}, {"9 ms", 20}, {"12 ms", 20}, {"16 ms", 20}, {"22 ms", 15}, {"30 ms", 5},
                  {"45 ms", 5}}),
    };
    for (const WalkCase& w : cases) {
        SCOPED_TRACE(w.name);
        ASSERT_EQ(w.count, static_cast<int32_t>(w.expected.size()));
        float start = 0.0f;
        for (size_t i = 0; i < w.expected.size(); ++i) {
            const float end = start + static_cast<float>(w.expected[i].weight);
            SCOPED_TRACE(w.expected[i].text);
            EXPECT_EQ(pickedText(w, start), w.expected[i].text) << "at the running total " << start;
            EXPECT_EQ(pickedText(w, std::nextafter(end, 0.0f)), w.expected[i].text) << "just below " << end;
            start = end;
        }
        // The last entry also takes anything at or beyond the total.
        EXPECT_EQ(pickedText(w, start), w.expected.back().text);
    }
}

// trunc(n u) taken so that no draw just below k / n counts as k: the draws
// are m / 2^24, and with a single-precision product 1000 u often rounds up.
TEST(RandomSceneWalk, IndexPicksSplitTheDrawsAtExactlyKOverN) {
    constexpr int64_t kOne = int64_t{1} << 24;
    auto draw = [](int64_t m) { return static_cast<float>(m) / 16777216.0f; };
    for (const int32_t n : {2, 3, 5, 6, 8, 10, 1000}) {
        SCOPED_TRACE(n);
        for (int32_t k = 1; k < n; ++k) {
            const int64_t firstAtK = (k * kOne + n - 1) / n;  // the smallest m with m / 2^24 >= k / n
            EXPECT_EQ(zq::pickIndex(n, draw(firstAtK - 1)), k - 1) << "k " << k;
            EXPECT_EQ(zq::pickIndex(n, draw(firstAtK)), k) << "k " << k;
        }
        EXPECT_EQ(zq::pickIndex(n, 0.0f), 0);
        EXPECT_EQ(zq::pickIndex(n, draw(kOne - 1)), n - 1);
        EXPECT_EQ(zq::pickIndex(n, 1.0f), n - 1);
    }
}

// ---- the density check alone ----

class RandomSceneDensity : public ::testing::Test {
protected:
    void SetUp() override { fx = std::make_unique<ZQSKARVEN>(); }

    float plain(const Scene& s, int32_t p) const {
        return fx->params[static_cast<size_t>(p)].toPlain(s.values[fx->sceneSlotOf[p]]);
    }
    int32_t pattern(const Scene& s, int32_t unit) const {
        return static_cast<int32_t>(plain(s, zq::effectFirstParam[unit] + zq::kGroupPattern));
    }

    std::unique_ptr<ZQSKARVEN> fx;
};

TEST_F(RandomSceneDensity, HitsOfThePairsInFourBars) {
    struct Case {
        const char* pattern;
        int32_t hits;  // hand-counted over bars 1 to 4
    };
    const Case cases[] = {
        {"Every 4 - Whole Bar", 16}, {"Every 2 - 2nd Half", 16}, {"Every 2 - Snares", 4},
        {"Every 2 - Last 2", 4},     {"Every 4 - Last 16th", 1}, {"Every 4 - Last 2", 2},
        {"All 16ths", 64},           {"Every 2 - Call", 8},      {"Euclid 3", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const int32_t p = zq::optionIndex(OptionList::stut_pat, c.pattern);
        ASSERT_GE(p, 0);
        const zq::EveryPlace ep = zq::patternToEveryPlace[p];
        EXPECT_EQ(zq::hitsInFourBars(ep.every, ep.place), c.hits);
    }
    // "Call" spans two bars of a longer cycle: four hits per cycle.
    EXPECT_EQ(zq::hitsInFourBars(0, zq::kPlaceCall), 4);
    EXPECT_EQ(zq::hitsInFourBars(2, zq::kPlaceCall), 16);
}

TEST_F(RandomSceneDensity, SpaceCountsThriceAndLongerReversesCountMore) {
    EXPECT_EQ(zq::weighDensityHits(zq::Space, 4, 0.0f), 12);  // "Every 2 - Snares"
    // "Every 2 - Last 2": 4 hits.
    EXPECT_EQ(zq::weighDensityHits(zq::Reverse, 4, 0.0f), 10);
    EXPECT_EQ(zq::weighDensityHits(zq::Reverse, 4, 50.0f), 6);
    EXPECT_EQ(zq::weighDensityHits(zq::Reverse, 4, 100.0f), 4);
    EXPECT_EQ(zq::weighDensityHits(zq::Reverse, 5, 100.0f), 4);  // each half rounded down
    EXPECT_EQ(zq::weighDensityHits(zq::Gate, 16, 0.0f), 16);
}

TEST_F(RandomSceneDensity, TheBusiestUnitIsThinnedUntilTheSceneIsLight) {
    const int32_t wholeBar = zq::optionIndex(OptionList::stut_pat, "Every 4 - Whole Bar");
    const int32_t secondHalf = zq::optionIndex(OptionList::stut_pat, "Every 2 - 2nd Half");
    const int32_t last16th = zq::optionIndex(OptionList::stut_pat, "Every 4 - Last 16th");
    const int32_t last2 = zq::optionIndex(OptionList::stut_pat, "Every 4 - Last 2");

    // Gate and Cut-Up, 16 hits each: the earlier unit, Gate, moves; 17 ends it.
    Scene s = fx->makeScene("X");
    fx->sceneSetPattern(s.values, zq::Gate, wholeBar);
    fx->sceneSetPattern(s.values, zq::CutUp, secondHalf);
    uint8_t chosen[zq::kNumUnits] = {};
    chosen[zq::Gate] = chosen[zq::CutUp] = 1;
    EXPECT_EQ(zq::sceneDensity(*fx, s, chosen).total, 32);
    EXPECT_EQ(zq::sceneDensity(*fx, s, chosen).densest, zq::Gate);
    EXPECT_EQ(zq::thinDenseScene(*fx, s, chosen), 1);
    EXPECT_EQ(pattern(s, zq::Gate), last16th);
    EXPECT_EQ(plain(s, zq::kFirstEveryParam + zq::Gate), 0.0f);  // "4 Bars"
    EXPECT_EQ(plain(s, zq::kFirstPlaceParam + zq::Gate), 0.0f);  // "Last 16th"
    EXPECT_EQ(pattern(s, zq::CutUp), secondHalf);
    EXPECT_EQ(zq::sceneDensity(*fx, s, chosen).total, 17);

    // A third unit just as busy: the second pass (odd) uses "Every 4 - Last 2".
    Scene t = fx->makeScene("X");
    fx->sceneSetPattern(t.values, zq::Stutter, wholeBar);
    fx->sceneSetPattern(t.values, zq::Gate, wholeBar);
    fx->sceneSetPattern(t.values, zq::CutUp, secondHalf);
    chosen[zq::Stutter] = 1;
    EXPECT_EQ(zq::thinDenseScene(*fx, t, chosen), 2);
    EXPECT_EQ(pattern(t, zq::Stutter), last16th);
    EXPECT_EQ(pattern(t, zq::Gate), last2);
    EXPECT_EQ(pattern(t, zq::CutUp), secondHalf);
    EXPECT_EQ(zq::sceneDensity(*fx, t, chosen).total, 1 + 2 + 16);

    // Units that are not chosen do not count, however busy; a light scene
    // or one without units is left alone.
    Scene u = fx->makeScene("X");
    fx->sceneSetPattern(u.values, zq::Space, zq::optionIndex(OptionList::stut_pat, "Every 2 - Snares"));
    fx->sceneSetPattern(u.values, zq::Filter, wholeBar);
    uint8_t spaceOnly[zq::kNumUnits] = {};
    spaceOnly[zq::Space] = 1;
    EXPECT_EQ(zq::sceneDensity(*fx, u, spaceOnly).total, 12);
    const Scene before = u;
    EXPECT_EQ(zq::thinDenseScene(*fx, u, spaceOnly), 0);
    EXPECT_EQ(std::memcmp(&before, &u, sizeof u), 0);
    const uint8_t none[zq::kNumUnits] = {};
    EXPECT_EQ(zq::sceneDensity(*fx, u, none).densest, -1);
    EXPECT_EQ(zq::thinDenseScene(*fx, u, none), 0);
}

// ---- generated scenes ----

// The parameters of each unit among the scene parameters.
const std::vector<std::vector<int32_t>> kUnitParams = {
    {19, 20, 21, 22, 147, 155, 186, 194},                           // Stutter
    {23, 24, 25, 26, 148, 156, 187, 195},                           // Reverse
    {31, 32, 33, 34, 149, 157, 188, 196},                           // Gate
    {35, 36, 37, 38, 47, 89, 90, 135, 136, 150, 189, 197},          // Filter
    {39, 40, 41, 42, 48, 81, 82, 84, 91, 134, 151, 190, 198, 245},  // Space
    {43, 44, 45, 46, 87, 152, 191, 199, 258, 259, 260, 262},        // Cut-Up
    {75, 76, 77, 78, 153, 192, 200},                                // Loop
    {27, 28, 29, 30, 93, 154, 193, 201, 247, 248, 249},             // Stretch
};
// Scene parameters of no unit (Scene Held, 261, aside).
const std::vector<int32_t> kUnitless = {3, 4, 5, 6, 10, 49, 50, 69, 70, 71, 72, 86, 88, 92, 158};
const int32_t kKeptSettings[] = {245, 247, 248, 249};

// The patterns each unit may draw, as numbered in the pattern list, and the
// two the density check may move a unit to.
const std::vector<std::vector<int32_t>> kUnitPatterns = {
    {29, 28, 24, 23, 10, 8, 26, 15, 9, 30},  // Stutter
    {24, 29, 23, 28, 9, 33, 6, 16},          // Reverse
    {25, 30, 8, 23, 28, 17, 26, 31},         // Gate
    {28, 30, 25, 23, 11, 31},                // Filter
    {27, 32, 24, 33, 29, 23},                // Space
    {25, 30, 8, 23, 31, 17},                 // Cut-Up
    {},                                      // Loop
    {28, 23, 29, 24, 8, 30},                 // Stretch
};
const int32_t kThinPatterns[] = {33, 29};
// The Every/Place pairs each unit may draw instead of its pattern's.
const std::vector<std::vector<zq::EveryPlace>> kUnitPairs = {
    {{1, 16}, {0, 14}, {1, 13}, {2, 19}, {0, 27}},
    {{1, 10}, {2, 11}, {1, 1}, {0, 16}},
    {{2, 11}, {1, 12}, {0, 16}, {1, 21}},
    {{1, 16}, {1, 14}, {0, 14}},
    {{2, 2}, {1, 1}, {1, 7}, {1, 11}, {0, 2}},
    {{1, 16}, {2, 21}, {1, 14}},
    {{1, 14}, {1, 16}, {0, 16}},
    {{1, 14}, {0, 16}, {1, 1}},
};

// Weighted hits in four bars at which a scene is too busy and is thinned.
constexpr int32_t kThinnedFrom = 21;

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

class RandomSceneTest : public ::testing::Test {
protected:
    void SetUp() override { fx = make(); }

    static std::unique_ptr<ZQSKARVEN> make() { return std::make_unique<ZQSKARVEN>(); }

    // Every scene parameter away from its default (a fixed pattern of
    // values), every unit switched on.
    static void scatterLiveValues(ZQSKARVEN& e) {
        uint32_t x = 12345u;
        for (const int32_t p : zq::sceneSlotParam) {
            x = x * 1664525u + 1013904223u;
            e.storeValue(p, static_cast<float>(x >> 8) / 16777216.0f);
        }
        for (int32_t u = 0; u < zq::kNumUnits; ++u) e.storeValue(zq::effectFirstParam[u], 1.0f);
    }

    static Scene generate(ZQSKARVEN& e, uint32_t seed, int64_t bar) {
        e.rngSeed.store(seed);
        e.barIndex = bar;
        Scene s;
        e.generateRandomScene(s);
        return s;
    }

    float plain(const Scene& s, int32_t p) const {
        return fx->params[static_cast<size_t>(p)].toPlain(s.values[fx->sceneSlotOf[p]]);
    }
    int32_t option(const Scene& s, int32_t p) const { return static_cast<int32_t>(plain(s, p)); }
    std::string text(const Scene& s, int32_t p) const {
        return fx->params[static_cast<size_t>(p)].options[static_cast<size_t>(option(s, p))];
    }
    float slot(const Scene& s, int32_t p) const { return s.values[fx->sceneSlotOf[p]]; }
    bool on(const Scene& s, int32_t unit) const { return slot(s, zq::effectFirstParam[unit]) >= 0.5f; }
    float defaultOf(int32_t p) const {
        const zol::ParamDesc& d = fx->params[static_cast<size_t>(p)];
        return d.toNormalized(d.defaultValue);
    }

    // The density as the rules count it, from the place masks: each
    // place's hits per cycle, times the cycles in four bars.
    int32_t density(const Scene& s) const {
        int32_t total = 0;
        for (int32_t u = 0; u < zq::kNumUnits; ++u) {
            if (!on(s, u)) continue;
            const int32_t bars = zq::everyBars[option(s, zq::kFirstEveryParam + u)];
            int32_t hits = std::popcount(zq::placeTable[option(s, zq::kFirstPlaceParam + u)].steps) * (4 / bars);
            if (u == zq::Space) hits *= 3;
            if (u == zq::Reverse) {
                const float length = plain(s, 24);
                hits = length == 0.0f ? 2 * hits + hits / 2 : (length == 50.0f ? hits + hits / 2 : hits / 2 + hits / 2);
            }
            total += hits;
        }
        return total;
    }

    // The rules a drawn unit keeps: its settings from its lists, its rule
    // from its pattern or its list, the rest at the defaults.
    void expectDrawnUnit(const Scene& s, int32_t u) const {
        SCOPED_TRACE(zq::effectShortNames[u]);
        const int32_t f = zq::effectFirstParam[u];
        const int32_t pat = option(s, f + zq::kGroupPattern);
        std::set<int32_t> patterns(kUnitPatterns[static_cast<size_t>(u)].begin(),
                                   kUnitPatterns[static_cast<size_t>(u)].end());
        patterns.insert(std::begin(kThinPatterns), std::end(kThinPatterns));
        EXPECT_TRUE(patterns.count(pat)) << "pattern " << pat;
        const zq::EveryPlace rule{option(s, zq::kFirstEveryParam + u), option(s, zq::kFirstPlaceParam + u)};
        bool ruleKnown = rule.every == zq::patternToEveryPlace[pat].every && rule.place == zq::patternToEveryPlace[pat].place;
        for (const zq::EveryPlace& ep : kUnitPairs[static_cast<size_t>(u)])
            ruleKnown = ruleKnown || (ep.every == rule.every && ep.place == rule.place);
        EXPECT_TRUE(ruleKnown) << "every " << rule.every << " place " << rule.place;
        EXPECT_EQ(bits(slot(s, zq::param::chance_stut + u)), bits(defaultOf(zq::param::chance_stut + u)));  // the chance

        auto oneOf = [](const std::string& got, std::set<std::string> allowed) {
            EXPECT_TRUE(allowed.count(got)) << got;
        };
        auto near = [](float got, std::set<float> allowed) {
            bool found = false;
            for (float a : allowed) found = found || std::fabs(got - a) < 0.01f;
            EXPECT_TRUE(found) << got;
        };
        auto within = [](float got, float lo, float hi) {
            EXPECT_GE(got, lo);
            EXPECT_LT(got, hi);
        };
        switch (u) {
            case zq::Stutter:
                near(plain(s, 20), {22.22f, 44.44f, 55.56f, 66.67f, 88.89f});
                oneOf(text(s, 21), {"Straight", "Swing", "Drop 2nd", "Faster", "Step Up", "Bounce", "Scatter", "Zip"});
                EXPECT_EQ(bits(slot(s, 155)), bits(defaultOf(155)));  // Stut Trim
                break;
            case zq::Reverse:
                near(plain(s, 24), {0.0f, 50.0f, 100.0f});
                oneOf(text(s, 25), {"Classic", "Swell", "Fade"});
                break;
            case zq::Gate:
                near(plain(s, 32), {7.14f, 35.71f, 50.0f, 64.29f, 92.86f});
                oneOf(text(s, 33), {"Steady", "Faster", "Random"});
                oneOf(text(s, 157), {"Pulse", "Rise-Fall", "Swell", "Fade", "Slow Rise", "Slow Fade", "Fast Rise",
                                     "Fast Fade", "Dip", "Chop", "Off-On", "On-Off-On", "Random"});
                break;
            case zq::Filter:
                within(plain(s, 36), 40.0f, 80.0f);
                oneOf(text(s, 37), {"Steady", "Release", "Build", "Wobble", "Steps"});
                oneOf(text(s, 47), {"LP", "HP", "Flange"});
                EXPECT_EQ(bits(slot(s, 89)), bits(defaultOf(89)));  // Flange Feedback
                break;
            case zq::Space:
                within(plain(s, 40), 40.0f, 85.0f);
                oneOf(text(s, 48), {"1/4D", "1/4", "1/8D", "1/8", "1/8T", "1/16"});
                within(plain(s, 81), 0.0f, 60.0f);
                EXPECT_EQ(bits(slot(s, 41)), bits(defaultOf(41)));  // the unused motion
                break;
            case zq::CutUp:
                within(plain(s, 44), 15.0f, 40.0f);
                EXPECT_EQ(text(s, 45), "Re-order");
                within(plain(s, 258), 50.0f, 90.0f);
                within(plain(s, 259), 30.0f, 90.0f);
                within(plain(s, 260), 0.0f, 1000.0f);
                oneOf(text(s, 262), {"Half", "Most", "Nonstop"});
                break;
            case zq::Stretch:
                near(plain(s, 28), {23.137821f, 46.275642f});
                EXPECT_EQ(text(s, 29), "Vintage");
                oneOf(text(s, 93), {"5 ms", "7 ms", "9 ms", "12 ms", "16 ms", "22 ms", "30 ms", "45 ms"});
                break;
            default:
                ADD_FAILURE() << "Loop is never drawn";
        }
    }

    // The rules every random scene keeps whatever chose its units.
    void expectSceneRules(const ZQSKARVEN& live, const Scene& s) const {
        EXPECT_STREQ(s.name, "RANDOM");
        EXPECT_EQ(s.used, 1);
        EXPECT_EQ(bits(slot(s, zq::param::scene_held)), bits(0.0f));
        for (const int32_t p : kUnitless) EXPECT_EQ(bits(slot(s, p)), bits(live.value(p))) << "parameter " << p;
        for (const int32_t p : kKeptSettings) EXPECT_EQ(plain(s, p), live.plainValue(p)) << "parameter " << p;
        for (int32_t u = 0; u < zq::kNumUnits; ++u) {
            if (on(s, u)) continue;
            for (const int32_t p : kUnitParams[static_cast<size_t>(u)]) {
                if (p == zq::effectFirstParam[u]) continue;
                EXPECT_EQ(bits(slot(s, p)), bits(live.value(p))) << zq::effectShortNames[u] << " parameter " << p;
            }
        }
        EXPECT_LT(density(s), kThinnedFrom);
    }

    std::unique_ptr<ZQSKARVEN> fx;
};

// The settings a chosen unit draws over a range, plain values: uniform
// draws, so over the scenes that choose the unit the lowest and highest
// value drawn come near both ends.
struct DrawnRange {
    const char* name;
    int32_t unit, param;
    float low, high;  // the range
};
const DrawnRange kDrawnRanges[] = {
    {"Flt Cutoff", zq::Filter, 36, 40.0f, 80.0f},     // 40 + 40 u %
    {"Space Tail", zq::Space, 40, 40.0f, 85.0f},      // 40 + 45 u %
    {"Space Verb", zq::Space, 81, 0.0f, 60.0f},       // 60 u %
    {"Cut-Up Size", zq::CutUp, 44, 15.0f, 40.0f},     // 15 + 25 u %
    {"Cut-Up Move", zq::CutUp, 258, 50.0f, 90.0f},    // 50 + 40 u %
    {"Cut-Up Wild", zq::CutUp, 259, 30.0f, 90.0f},    // 30 + 60 u %
    {"Cut-Up Pick", zq::CutUp, 260, 0.0f, 999.0f},    // trunc(1000 u), whole numbers
};

TEST_F(RandomSceneTest, ThousandsOfSeedsKeepTheRules) {
    scatterLiveValues(*fx);
    std::set<int32_t> counts;
    int32_t unitsSeen[zq::kNumUnits] = {};
    int32_t busiest = 0;
    std::map<std::string, int32_t> fills;
    std::vector<float> lowest, highest;
    for (const DrawnRange& r : kDrawnRanges) {
        lowest.push_back(r.high);
        highest.push_back(r.low);
    }
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
        SCOPED_TRACE(seed);
        const Scene s = generate(*fx, seed, static_cast<int64_t>(seed % 97) - 3);
        int32_t units = 0;
        for (int32_t u = 0; u < zq::kNumUnits; ++u) {
            if (!on(s, u)) continue;
            ++units;
            ++unitsSeen[u];
            expectDrawnUnit(s, u);
        }
        EXPECT_GE(units, 1);
        EXPECT_LE(units, 4);
        counts.insert(units);
        expectSceneRules(*fx, s);
        busiest = std::max(busiest, density(s));
        if (on(s, zq::CutUp)) ++fills[text(s, zq::param::cut_fill)];
        for (size_t i = 0; i < std::size(kDrawnRanges); ++i) {
            if (!on(s, kDrawnRanges[i].unit)) continue;
            lowest[i] = std::min(lowest[i], plain(s, kDrawnRanges[i].param));
            highest[i] = std::max(highest[i], plain(s, kDrawnRanges[i].param));
        }
        if (testing::Test::HasFailure()) break;
    }
    // The draws reach every count and every unit but Loop.
    EXPECT_EQ(counts, (std::set<int32_t>{1, 2, 3, 4}));
    for (int32_t u = 0; u < zq::kNumUnits; ++u) {
        if (u == zq::Loop) EXPECT_EQ(unitsSeen[u], 0);
        else EXPECT_GT(unitsSeen[u], 100) << zq::effectShortNames[u];
    }
    // Kept scenes reach 20 weighted hits but never 21 (checked per scene
    // above): thinning from 20 would leave no 20, thinning from 22 would
    // keep some 21.
    EXPECT_EQ(busiest, kThinnedFrom - 1);
    // Cut-Up Fill is Half, Most or Nonstop (checked per scene above), a
    // third each: 4 binomial standard deviations of the share.
    const int32_t cutUps = unitsSeen[zq::CutUp];
    const double fillSpread = 4.0 * std::sqrt((1.0 / 3.0) * (2.0 / 3.0) / cutUps);
    for (const char* fill : {"Half", "Most", "Nonstop"})
        EXPECT_NEAR(static_cast<double>(fills[fill]) / cutUps, 1.0 / 3.0, fillSpread) << fill;
    // Each range is reached near both ends (the per-scene checks above
    // bound it from outside), so a range narrowed or moved at either end
    // shows here. Near means within the fraction d of its width for which
    // n uniform draws all miss one end with a chance of 1 in 400:
    // (1 - d)^n = 1/400, so d is about ln 400 / n (for Space Tail, chosen
    // in some 880 scenes, 0.68 % of its width, 0.3 of its 45 %). The draws are fixed by the
    // seeds, so what holds here holds on every target.
    for (size_t i = 0; i < std::size(kDrawnRanges); ++i) {
        const DrawnRange& r = kDrawnRanges[i];
        SCOPED_TRACE(r.name);
        const int32_t n = unitsSeen[r.unit];
        ASSERT_GT(n, 100);
        const float reach = static_cast<float>(std::log(400.0) / n) * (r.high - r.low);
        EXPECT_LE(lowest[i], r.low + reach);
        EXPECT_GE(highest[i], r.high - reach);
    }
}

// Half the time a chosen unit gives up its pattern's Every/Place rule for
// one of its own list. Seen on scenes of one unit (Keep FX keeps exactly
// the unit that is on) whose patterns' rules are none of the pairs of its
// list, so a scene shows the swap exactly when its rule is in the list; and
// these units alone never reach the density limit (at most 20 hits), so no
// thinning undoes a swap. The share over 4500 scenes must be 0.5 within 4
// binomial standard deviations (0.030).
TEST_F(RandomSceneTest, HalfTheChosenUnitsSwapTheirEveryPlaceRule) {
    fx->storeValue(zq::param::random_scope, 1.0f);  // Keep FX
    fx->loadedSlot.store(0);
    constexpr uint32_t kSeeds = 1500;
    int32_t swapped = 0, scenes = 0;
    for (const int32_t unit : {zq::Stutter, zq::Gate, zq::Stretch}) {
        SCOPED_TRACE(zq::effectShortNames[unit]);
        for (int32_t u = 0; u < zq::kNumUnits; ++u) fx->storeValue(zq::effectFirstParam[u], u == unit ? 1.0f : 0.0f);
        const std::vector<zq::EveryPlace>& pairs = kUnitPairs[static_cast<size_t>(unit)];
        auto inList = [&](int32_t every, int32_t place) {
            return std::any_of(pairs.begin(), pairs.end(),
                               [&](const zq::EveryPlace& p) { return p.every == every && p.place == place; });
        };
        for (const int32_t pattern : kUnitPatterns[static_cast<size_t>(unit)])
            ASSERT_FALSE(inList(zq::patternToEveryPlace[pattern].every, zq::patternToEveryPlace[pattern].place))
                << "pattern " << pattern << " plays a pair of the list: a swap would not show";
        int32_t unitSwaps = 0;
        for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
            const Scene s = generate(*fx, seed * 2654435761u, 9);
            ASSERT_TRUE(on(s, unit));
            const int32_t every = option(s, zq::kFirstEveryParam + unit);
            const int32_t place = option(s, zq::kFirstPlaceParam + unit);
            const zq::EveryPlace own = zq::patternToEveryPlace[option(s, zq::effectFirstParam[unit] + zq::kGroupPattern)];
            const bool swap = inList(every, place);
            EXPECT_TRUE(swap || (every == own.every && place == own.place)) << "seed " << seed;
            unitSwaps += swap ? 1 : 0;
        }
        // Each unit swaps some of the time and keeps its rule some of the time.
        EXPECT_GT(unitSwaps, 0);
        EXPECT_LT(unitSwaps, static_cast<int32_t>(kSeeds));
        swapped += unitSwaps;
        scenes += static_cast<int32_t>(kSeeds);
    }
    const double share = static_cast<double>(swapped) / scenes;
    EXPECT_NEAR(share, 0.5, 4.0 * std::sqrt(0.25 / scenes)) << swapped << " of " << scenes;
}

TEST_F(RandomSceneTest, KeepFxRerollsExactlyTheUnitsThatAreOnInALoadedScene) {
    for (int32_t u = 0; u < zq::kNumUnits; ++u) fx->storeValue(zq::effectFirstParam[u], 0.0f);
    fx->storeValue(zq::effectFirstParam[zq::Stutter], 1.0f);
    fx->storeValue(zq::effectFirstParam[zq::Gate], 1.0f);
    fx->storeValue(zq::effectFirstParam[zq::Loop], 1.0f);  // Loop is never kept
    fx->storeValue(zq::param::random_scope, 1.0f);
    fx->loadedSlot.store(3);
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        const Scene s = generate(*fx, seed, 5);
        for (int32_t u = 0; u < zq::kNumUnits; ++u) EXPECT_EQ(on(s, u), u == zq::Stutter || u == zq::Gate) << u;
        expectDrawnUnit(s, zq::Stutter);
        expectDrawnUnit(s, zq::Gate);
        expectSceneRules(*fx, s);
        if (testing::Test::HasFailure()) break;
    }
}

// Where Keep FX finds nothing to keep the units are drawn as without it,
// from the same draws, so the scene is the same bit for bit.
TEST_F(RandomSceneTest, KeepFxWithNothingToKeepDrawsAsWithoutIt) {
    struct Case {
        const char* name;
        int32_t loadedSlot;
        bool onlyLoopOn;
    };
    const Case cases[] = {{"no scene loaded", -1, false}, {"only Loop on", 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto keep = make();
        auto plainFx = make();
        for (ZQSKARVEN* e : {keep.get(), plainFx.get()}) {
            scatterLiveValues(*e);
            if (c.onlyLoopOn)
                for (int32_t u = 0; u < zq::kNumUnits; ++u) e->storeValue(zq::effectFirstParam[u], u == zq::Loop ? 1.0f : 0.0f);
            e->loadedSlot.store(c.loadedSlot);
        }
        keep->storeValue(zq::param::random_scope, 1.0f);
        for (uint32_t seed = 1; seed <= 50; ++seed) {
            const Scene a = generate(*keep, seed, 7);
            const Scene b = generate(*plainFx, seed, 7);
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "seed " << seed;
        }
    }
}

// With Keep FX on and the units drawn, Latch leaves the latched units out;
// without Keep FX it changes nothing. Each scene comes from a fresh effect,
// so each is the first of its bar.
TEST_F(RandomSceneTest, LatchedUnitsAreLeftOutOfDrawnUnitsUnderKeepFx) {
    int32_t checked = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        auto reference = make();
        scatterLiveValues(*reference);
        const Scene drawn = generate(*reference, seed, 11);
        std::vector<int32_t> units;
        for (int32_t u = 0; u < zq::kNumUnits; ++u)
            if (on(drawn, u)) units.push_back(u);
        if (units.size() < 2) continue;

        // Latch the first drawn unit and one that was not drawn.
        auto latched = [&](bool keepFx) {
            auto e = make();
            scatterLiveValues(*e);
            e->storeValue(zq::param::latch, 1.0f);
            e->unitLatched[units[0]] = 1;
            for (int32_t u = 0; u < zq::kNumUnits; ++u)
                if (!on(drawn, u)) {
                    e->unitLatched[u] = 1;
                    break;
                }
            e->storeValue(zq::param::random_scope, keepFx ? 1.0f : 0.0f);
            return e;
        };
        const Scene withoutKeep = generate(*latched(false), seed, 11);
        EXPECT_EQ(std::memcmp(&withoutKeep, &drawn, sizeof drawn), 0);

        auto keep = latched(true);
        const Scene s = generate(*keep, seed, 11);
        for (int32_t u = 0; u < zq::kNumUnits; ++u)
            EXPECT_EQ(on(s, u), on(drawn, u) && u != units[0]) << zq::effectShortNames[u];
        expectSceneRules(*keep, s);
        for (size_t i = 1; i < units.size(); ++i) expectDrawnUnit(s, units[i]);
        ++checked;
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_GT(checked, 100);
}

// Through the host: with Keep FX on and a scene loaded, the units that are
// on are kept even when latched; Latch leaves out latched units only from
// units that were drawn.
class KeepFxHostTest : public zqtest::SceneHostTest {};

TEST_F(KeepFxHostTest, LatchedUnitsThatAreOnAreStillKept) {
    fx().rngSeed.store(0x2545F491u);
    pressSlot(0);  // "LIFT", recalled at once
    block();
    ASSERT_EQ(fx().loadedSlot.load(), 0);
    auto kept = [](int32_t u) { return u == zq::Stutter || u == zq::Gate; };
    for (int32_t u = 0; u < zq::kNumUnits; ++u) setPlain(zq::effectFirstParam[u], kept(u) ? 1.0f : 0.0f);
    setPlain(zq::param::random_scope, 1.0f);  // Keep FX
    setPlain(zq::param::latch, 1.0f);
    press(zq::punchParams[zq::Stutter]);
    block();
    ASSERT_EQ(fx().unitLatched[zq::Stutter], 1);

    press(zq::param::randscene);
    block();
    ASSERT_EQ(fx().loadedSlot.load(), zq::kRandomSceneSlot);
    for (int32_t u = 0; u < zq::kNumUnits; ++u)
        EXPECT_EQ(host->getParameter(zq::effectFirstParam[u]), kept(u) ? 1.0f : 0.0f) << zq::effectShortNames[u];
}

// The generator runs on the audio thread: drawn units and seven kept units
// (the density check at work) allocate nothing.
TEST_F(RandomSceneTest, MakesScenesWithoutAllocating) {
    if (!zqtest::allocations::available()) GTEST_SKIP() << "no allocation counter in sanitizer builds";
    scatterLiveValues(*fx);
    fx->loadedSlot.store(0);
    Scene s;
    zqtest::allocations::start();
    for (int64_t bar = 0; bar < 64; ++bar) {
        fx->storeValue(zq::param::random_scope, bar % 2 == 0 ? 1.0f : 0.0f);
        fx->barIndex = bar;
        fx->generateRandomScene(s);
    }
    EXPECT_EQ(zqtest::allocations::stop(), 0);
}

// ---- reproducibility ----

uint64_t fnv1a(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

uint64_t sceneHash(uint64_t h, const Scene& s) {
    for (const float v : s.values) {
        const uint32_t b = bits(v);
        const unsigned char le[4] = {static_cast<unsigned char>(b), static_cast<unsigned char>(b >> 8),
                                     static_cast<unsigned char>(b >> 16), static_cast<unsigned char>(b >> 24)};
        h = fnv1a(h, le, 4);
    }
    h = fnv1a(h, s.name, sizeof s.name);
    return fnv1a(h, &s.used, 1);
}

TEST_F(RandomSceneTest, OneSeedBarAndCountGiveOneSceneOnEveryTarget) {
    // The same seed, bar and count reproduce the scene; the next scene in
    // the same bar, and the first of another bar, differ.
    auto twin = make();
    const Scene first = generate(*fx, 0x2468ACE1u, 12);
    const Scene second = generate(*fx, 0x2468ACE1u, 12);
    const Scene again = generate(*twin, 0x2468ACE1u, 12);
    const Scene otherBar = generate(*twin, 0x2468ACE1u, 13);
    EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0);
    EXPECT_NE(std::memcmp(&first, &second, sizeof first), 0);
    EXPECT_NE(std::memcmp(&first, &otherBar, sizeof first), 0);

    // Golden hash over many scenes from non-default live values, with and
    // without Keep FX: every target must compute exactly these bits. The
    // value was recorded from the x86_64 build that brought the generator
    // (8d935e6) and is the same on arm64 and armhf, where the suite runs
    // too. It only tells that some draw or rule moved, not which. The
    // tests above check the option sets and ranges of every drawn setting,
    // the unit choice, the density limit, the Every/Place swap share, Cut-Up
    // Fill and both ends of each range drawn over; the weights of the other draws are checked only
    // on the lists themselves (the walk test), so a draw taken from the
    // wrong list or at the wrong scale that stays inside the option set is
    // seen by this hash alone.
    auto golden = make();
    scatterLiveValues(*golden);
    golden->loadedSlot.store(0);
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        golden->storeValue(zq::param::random_scope, seed % 4 == 0 ? 1.0f : 0.0f);
        h = sceneHash(h, generate(*golden, seed * 2654435761u, static_cast<int64_t>(seed) - 200));
    }
    EXPECT_EQ(h, 0x38921BC3DFDA69CEull) << std::hex << h << " on " << ZQ_ARCH_NAME;
}

}  // namespace random_scene_test
