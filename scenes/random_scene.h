// The random scene's choice tables and the pieces of the generator that are
// worth calling alone: the weighted walk, the index pick and the density
// check that thins a busy scene.
//
// Every option in the tables is named by its catalogue text and looked up
// while compiling; a misspelt text stops the build (see the static_asserts
// at the end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "effect/catalogue.h"
#include "effect/scene.h"
#include "effect/tables.h"
#include "framework/numeric.h"

class ZQSKARVEN;

namespace zq {

// One entry of a weighted list: an option (or, for the Gate grid, a band)
// and its weight.
struct WeightedChoice {
    int32_t option;
    int32_t weight;
};

// Any thread. The weighted walk: r (already scaled to the list's total) is
// compared with each weight in turn; below it the option is taken, else the
// weight comes off r and the next entry is tried. The last entry takes
// whatever is left. Single precision throughout, as every target computes
// it the same way. An empty list gives 0.
constexpr int32_t pickWeighted(const WeightedChoice* list, int32_t count, float r) noexcept {
    for (int32_t i = 0; i + 1 < count; ++i) {
        const float w = static_cast<float>(list[i].weight);
        if (r < w) return list[i].option;
        r -= w;
    }
    return count > 0 ? list[count - 1].option : 0;
}

template <size_t N>
constexpr int32_t pickWeighted(const WeightedChoice (&list)[N], float r) noexcept {
    return pickWeighted(list, static_cast<int32_t>(N), r);
}

// Any thread. Entry trunc(n x u) of n, kept below n. The product is taken in
// double, where it is exact for any n up to 2^29, so no target rounds a
// draw just below a boundary up onto it.
constexpr int32_t pickIndex(int32_t n, float u) noexcept {
    const int32_t k = zol::truncToInt<int32_t>(static_cast<double>(n) * static_cast<double>(u));
    return k < 0 ? 0 : (k > n - 1 ? n - 1 : k);
}

// Option lookups by text, made while compiling, for the tables below (-1:
// no such text; the checks at the end reject it).
consteval int32_t patternNamed(std::string_view text) { return optionIndex(OptionList::stut_pat, text); }
consteval int32_t placeNamed(std::string_view text) { return optionIndex(OptionList::v_filter, text); }
consteval int32_t everyNamed(std::string_view text) { return optionIndex(OptionList::v_gate, text); }
consteval WeightedChoice weighted(OptionList list, std::string_view text, int32_t weight) {
    return {optionIndex(list, text), weight};
}
consteval EveryPlace everyPlace(std::string_view every, std::string_view place) {
    return {everyNamed(every), placeNamed(place)};
}

// The units a drawn scene starts from, at trunc(5 u). A Loop drawn here (or
// later) becomes Cut-Up: Loop processes nothing.
inline constexpr int32_t randomFirstUnits[5] = {Stutter, Reverse, CutUp, Loop, Gate};

// The settings each chosen unit draws from, in the order of the draws.
struct RandomSceneChoices {
    int32_t stutRateSteps[5];  // Stut Rate = step x 100 / 9 %, at trunc(5 u)
    WeightedChoice stutFeel[8];
    int32_t stutPatterns[10];  // at trunc(10 u)
    WeightedChoice revShape[3];
    int32_t revPatterns[8];
    WeightedChoice gateGridBand[5];  // band b of seven: Gate Grid = (b + 0.5) x 100 / 7 %
    WeightedChoice gateChange[3];
    int32_t gatePatterns[8];
    WeightedChoice gateShape[14];  // Rise-Fall stands twice; Silence never
    WeightedChoice fltSweep[5];
    int32_t fltPatterns[6];
    WeightedChoice filterType[3];
    WeightedChoice spaceTime[6];  // weights out of 10
    int32_t spacePatterns[6];
    int32_t cutUpPatterns[6];
    int32_t stretchPatterns[6];
    WeightedChoice stretchCycle[8];
};

inline constexpr RandomSceneChoices randomSceneChoices = {
    .stutRateSteps = {2, 4, 5, 6, 8},
    .stutFeel = {
        weighted(OptionList::stut_motion, "Straight", 25),
        weighted(OptionList::stut_motion, "Swing", 10),
        weighted(OptionList::stut_motion, "Drop 2nd", 10),
        weighted(OptionList::stut_motion, "Faster", 25),
        weighted(OptionList::stut_motion, "Step Up", 15),
        weighted(OptionList::stut_motion, "Bounce", 5),
        weighted(OptionList::stut_motion, "Scatter", 5),
        weighted(OptionList::stut_motion, "Zip", 5),
    },
    .stutPatterns = {
        patternNamed("Every 4 - Last 2"),
        patternNamed("Every 4 - Beat 4"),
        patternNamed("Every 2 - Last 2"),
        patternNamed("Every 2 - Beat 4"),
        patternNamed("Last 2"),
        patternNamed("Beat 4"),
        patternNamed("Every 2 - Call"),
        patternNamed("Euclid 3"),
        patternNamed("Last 16th"),
        patternNamed("Every 4 - 2nd Half"),
    },
    .revShape = {
        weighted(OptionList::rev_motion, "Classic", 25),
        weighted(OptionList::rev_motion, "Swell", 60),
        weighted(OptionList::rev_motion, "Fade", 15),
    },
    .revPatterns = {
        patternNamed("Every 2 - Last 2"),
        patternNamed("Every 4 - Last 2"),
        patternNamed("Every 2 - Beat 4"),
        patternNamed("Every 4 - Beat 4"),
        patternNamed("Last 16th"),
        patternNamed("Every 4 - Last 16th"),
        patternNamed("Backbeat +1"),
        patternNamed("Euclid 3 +2"),
    },
    .gateGridBand = {
        {0, 22},
        {2, 22},
        {3, 12},
        {4, 22},
        {6, 22},
    },
    .gateChange = {
        weighted(OptionList::gate_motion, "Steady", 50),
        weighted(OptionList::gate_motion, "Faster", 35),
        weighted(OptionList::gate_motion, "Random", 15),
    },
    .gatePatterns = {
        patternNamed("Every 2 - 2nd Half"),
        patternNamed("Every 4 - 2nd Half"),
        patternNamed("Beat 4"),
        patternNamed("Every 2 - Beat 4"),
        patternNamed("Every 4 - Beat 4"),
        patternNamed("Euclid 5"),
        patternNamed("Every 2 - Call"),
        patternNamed("Every 4 - Whole Bar"),
    },
    .gateShape = {
        weighted(OptionList::gate_shape, "Pulse", 10),
        weighted(OptionList::gate_shape, "Rise-Fall", 4),
        weighted(OptionList::gate_shape, "Swell", 6),
        weighted(OptionList::gate_shape, "Fade", 6),
        weighted(OptionList::gate_shape, "Slow Rise", 3),
        weighted(OptionList::gate_shape, "Slow Fade", 3),
        weighted(OptionList::gate_shape, "Fast Rise", 3),
        weighted(OptionList::gate_shape, "Fast Fade", 3),
        weighted(OptionList::gate_shape, "Rise-Fall", 5),
        weighted(OptionList::gate_shape, "Dip", 5),
        weighted(OptionList::gate_shape, "Chop", 30),
        weighted(OptionList::gate_shape, "Off-On", 8),
        weighted(OptionList::gate_shape, "On-Off-On", 8),
        weighted(OptionList::gate_shape, "Random", 6),
    },
    .fltSweep = {
        weighted(OptionList::flt_motion, "Steady", 10),
        weighted(OptionList::flt_motion, "Release", 15),
        weighted(OptionList::flt_motion, "Build", 50),
        weighted(OptionList::flt_motion, "Wobble", 15),
        weighted(OptionList::flt_motion, "Steps", 10),
    },
    .fltPatterns = {
        patternNamed("Every 4 - Beat 4"),
        patternNamed("Every 4 - 2nd Half"),
        patternNamed("Every 2 - 2nd Half"),
        patternNamed("Every 2 - Beat 4"),
        patternNamed("2nd Half"),
        patternNamed("Every 4 - Whole Bar"),
    },
    .filterType = {
        weighted(OptionList::flt_type, "LP", 45),
        weighted(OptionList::flt_type, "HP", 40),
        weighted(OptionList::flt_type, "Flange", 15),
    },
    .spaceTime = {
        weighted(OptionList::echo_time, "1/4D", 1),
        weighted(OptionList::echo_time, "1/4", 2),
        weighted(OptionList::echo_time, "1/8D", 3),
        weighted(OptionList::echo_time, "1/8", 2),
        weighted(OptionList::echo_time, "1/8T", 1),
        weighted(OptionList::echo_time, "1/16", 1),
    },
    .spacePatterns = {
        patternNamed("Every 2 - Snares"),
        patternNamed("Every 4 - Snares"),
        patternNamed("Every 2 - Last 2"),
        patternNamed("Every 4 - Last 16th"),
        patternNamed("Every 4 - Last 2"),
        patternNamed("Every 2 - Beat 4"),
    },
    .cutUpPatterns = {
        patternNamed("Every 2 - 2nd Half"),
        patternNamed("Every 4 - 2nd Half"),
        patternNamed("Beat 4"),
        patternNamed("Every 2 - Beat 4"),
        patternNamed("Every 4 - Whole Bar"),
        patternNamed("Euclid 5"),
    },
    .stretchPatterns = {
        patternNamed("Every 4 - Beat 4"),
        patternNamed("Every 2 - Beat 4"),
        patternNamed("Every 4 - Last 2"),
        patternNamed("Every 2 - Last 2"),
        patternNamed("Beat 4"),
        patternNamed("Every 4 - 2nd Half"),
    },
    .stretchCycle = {
        weighted(OptionList::vintage_grain, "5 ms", 5),
        weighted(OptionList::vintage_grain, "7 ms", 10),
        weighted(OptionList::vintage_grain, "9 ms", 20),
        weighted(OptionList::vintage_grain, "12 ms", 20),
        weighted(OptionList::vintage_grain, "16 ms", 20),
        weighted(OptionList::vintage_grain, "22 ms", 15),
        weighted(OptionList::vintage_grain, "30 ms", 5),
        weighted(OptionList::vintage_grain, "45 ms", 5),
    },
};

// Options the generator writes besides the drawn ones.
inline constexpr int32_t kRandomCutUpOrder = optionIndex(OptionList::phs_motion, "Re-order");
inline constexpr int32_t kRandomStretchType = optionIndex(OptionList::brk_motion, "Vintage");
inline constexpr int32_t kRandomFirstFill = optionIndex(OptionList::cut_fill, "Half");  // then Most, Nonstop
// The density check moves the busiest unit to these, on even and odd passes.
inline constexpr int32_t kThinEvenPattern = patternNamed("Every 4 - Last 16th");
inline constexpr int32_t kThinOddPattern = patternNamed("Every 4 - Last 2");

// Per unit, the Every/Place pairs that may replace the pattern's own.
struct EveryPlaceChoices {
    int32_t count;
    EveryPlace pairs[5];
};

inline constexpr EveryPlaceChoices randomEveryPlaceChoices[kNumUnits] = {
    {5, {everyPlace("2 Bars", "Beat 1"), everyPlace("4 Bars", "Beat 3"), everyPlace("2 Bars", "Quarters"), everyPlace("1 Bar", "Euclid 5 +3"), everyPlace("4 Bars", "Whole Bar")}},  // Stutter
    {4, {everyPlace("2 Bars", "Push"), everyPlace("1 Bar", "Offbeats"), everyPlace("2 Bars", "Mid-Bar"), everyPlace("4 Bars", "Beat 1")}},  // Reverse
    {4, {everyPlace("1 Bar", "Offbeats"), everyPlace("2 Bars", "Quarters +1"), everyPlace("4 Bars", "Beat 1"), everyPlace("2 Bars", "Euclid 7 +1")}},  // Gate
    {3, {everyPlace("2 Bars", "Beat 1"), everyPlace("2 Bars", "Beat 3"), everyPlace("4 Bars", "Beat 3")}},  // Filter
    {5, {everyPlace("1 Bar", "First 16th"), everyPlace("2 Bars", "Mid-Bar"), everyPlace("2 Bars", "Euclid 3"), everyPlace("2 Bars", "Offbeats"), everyPlace("4 Bars", "First 16th")}},  // Space
    {3, {everyPlace("2 Bars", "Beat 1"), everyPlace("1 Bar", "Euclid 7 +1"), everyPlace("2 Bars", "Beat 3")}},  // Cut-Up
    {3, {everyPlace("2 Bars", "Beat 3"), everyPlace("2 Bars", "Beat 1"), everyPlace("4 Bars", "Beat 1")}},  // Loop
    {3, {everyPlace("2 Bars", "Beat 3"), everyPlace("4 Bars", "Beat 1"), everyPlace("2 Bars", "Mid-Bar")}},  // Stretch
};

// ---- the density check ----

inline constexpr int32_t kDensityLimit = 21;  // a scene with this many weighted hits or more is thinned
inline constexpr int32_t kDensityPasses = 8;

// Any thread. How many of the 64 steps of four 16-step bars an Every/Place
// pair plays: the pair's cycle mask (everyPlaceMask) read bar by bar, bar
// k of the four at bar k mod the cycle's length.
int32_t hitsInFourBars(int32_t every, int32_t place) noexcept;

// Any thread. A unit's share of the density: Space counts three times,
// Reverse more the longer it plays (revLength in %, the scene's Rev Length);
// the others as they hit.
int32_t weighDensityHits(int32_t unit, int32_t hits, float revLength) noexcept;

struct SceneDensity {
    int32_t total;    // weighted hits of the chosen units
    int32_t densest;  // the first chosen unit with the most; -1 when none is chosen
};

// Any thread. The density of a scene's chosen units (chosen[u] non-zero),
// from the scene's Every, Place and Rev Length values.
SceneDensity sceneDensity(const ZQSKARVEN& fx, const Scene& scene, const uint8_t chosen[kNumUnits]) noexcept;

// Audio thread (the generator), or any thread on a scene of its own: while
// the chosen units reach the limit, at most eight times, moves the densest
// to a sparse pattern (with its Every and Place). Returns the number of
// patterns it moved.
int32_t thinDenseScene(const ZQSKARVEN& fx, Scene& scene, const uint8_t chosen[kNumUnits]) noexcept;

// ---- build-time checks: every text above names an option ----

constexpr bool everyOptionFound(const int32_t* options, size_t n, OptionList list) {
    for (size_t i = 0; i < n; ++i)
        if (options[i] < 0 || options[i] >= optionCount(list)) return false;
    return true;
}
template <size_t N>
constexpr bool everyOptionFound(const WeightedChoice (&list)[N], OptionList options) {
    for (const WeightedChoice& c : list)
        if (c.option < 0 || c.option >= optionCount(options)) return false;
    return true;
}
template <size_t N>
constexpr int32_t totalWeight(const WeightedChoice (&list)[N]) {
    int32_t total = 0;
    for (const WeightedChoice& c : list) total += c.weight;
    return total;
}
template <size_t N>
constexpr bool everyPatternFound(const int32_t (&patterns)[N]) {
    return everyOptionFound(patterns, N, OptionList::stut_pat);
}
constexpr bool everyPairFound() {
    for (const EveryPlaceChoices& c : randomEveryPlaceChoices) {
        if (c.count < 1 || c.count > 5) return false;
        for (int32_t i = 0; i < c.count; ++i)
            if (c.pairs[i].every < 0 || c.pairs[i].place < 0) return false;
    }
    return true;
}

static_assert(everyOptionFound(randomSceneChoices.stutFeel, OptionList::stut_motion));
static_assert(everyOptionFound(randomSceneChoices.revShape, OptionList::rev_motion));
static_assert(everyOptionFound(randomSceneChoices.gateChange, OptionList::gate_motion));
static_assert(everyOptionFound(randomSceneChoices.gateShape, OptionList::gate_shape));
static_assert(everyOptionFound(randomSceneChoices.fltSweep, OptionList::flt_motion));
static_assert(everyOptionFound(randomSceneChoices.filterType, OptionList::flt_type));
static_assert(everyOptionFound(randomSceneChoices.spaceTime, OptionList::echo_time));
static_assert(everyOptionFound(randomSceneChoices.stretchCycle, OptionList::vintage_grain));
static_assert(everyPatternFound(randomSceneChoices.stutPatterns) && everyPatternFound(randomSceneChoices.revPatterns) &&
              everyPatternFound(randomSceneChoices.gatePatterns) && everyPatternFound(randomSceneChoices.fltPatterns) &&
              everyPatternFound(randomSceneChoices.spacePatterns) && everyPatternFound(randomSceneChoices.cutUpPatterns) &&
              everyPatternFound(randomSceneChoices.stretchPatterns));
static_assert(everyPairFound());
static_assert(kRandomCutUpOrder >= 0 && kRandomStretchType >= 0 && kRandomFirstFill >= 0 &&
              kRandomFirstFill + 2 < optionCount(OptionList::cut_fill));
static_assert(kThinEvenPattern >= 0 && kThinOddPattern >= 0);
// The walks hand the last entry whatever remains, so the totals must be the
// scale each draw is taken to.
static_assert(totalWeight(randomSceneChoices.stutFeel) == 100 && totalWeight(randomSceneChoices.revShape) == 100 &&
              totalWeight(randomSceneChoices.gateGridBand) == 100 && totalWeight(randomSceneChoices.gateChange) == 100 &&
              totalWeight(randomSceneChoices.gateShape) == 100 && totalWeight(randomSceneChoices.fltSweep) == 100 &&
              totalWeight(randomSceneChoices.filterType) == 100 && totalWeight(randomSceneChoices.stretchCycle) == 100);
static_assert(totalWeight(randomSceneChoices.spaceTime) == 10);

}  // namespace zq
