// The constant tables that the catalogue, the engine, the scene code and the
// display texts share: the unit enumeration, the named step patterns with the
// Every/Place pair each one stands for, the one-bar place masks, the bars of
// each Every setting, and the per-unit tables that lead from a unit to its
// parameters, its short name and its focus-page controls.
//
// Parameter indices here are catalogue indices (effect/catalogue.h). An
// entry of -1 means "none" and must be skipped by every reader.
#pragma once

#include <cstdint>

namespace zq {

// Every per-unit table and array has eight entries in this order. The
// catalogue lists its unit groups in another order; effectFirstParam and the
// other per-unit tables translate.
enum EffectUnit : int32_t {
    Stutter = 0,
    Reverse = 1,
    Gate = 2,
    Filter = 3,
    Space = 4,
    CutUp = 5,
    Loop = 6,
    Stretch = 7,
};
inline constexpr int32_t kNumUnits = 8;

// A named step pattern: the mask its Every/Place pair produces over one, two
// or four bars of 16 steps (bit 16 x (bar - 1) + (sixteenth - 1)). The engine
// plays the pair, not this mask; the mask documents the pair.
struct Pattern {
    const char* name;
    uint64_t bars;
    uint64_t steps;
};

// The Every option (index into everyBars) and Place option (index into
// placeTable) that a pattern stands for.
struct EveryPlace {
    int32_t every;
    int32_t place;
};

// A one-bar place mask; only the low 16 bits are used.
struct Place {
    const char* name;
    uint64_t steps;
};

enum class FocusControlKind : int32_t {
    Free = 0,
    NearestStep = 1,
    FloorStep = 2,
    Option = 3,
};

struct FocusControl {
    int32_t param;
    FocusControlKind kind;
    int32_t count;  // steps or options; 0 where the kind has none
};

inline constexpr int32_t kNumPatterns = 34;
inline constexpr int32_t kNumPlaces = 28;
inline constexpr int32_t kNumEvery = 3;
inline constexpr int32_t kPlaceCall = 9;  // the one place that spans two bars

// Bar k (1-based) of a pattern's mask.
constexpr uint64_t barMask(int k, uint64_t bits) { return bits << (16 * (k - 1)); }

inline constexpr Pattern patternTable[kNumPatterns] = {
    {"All 16ths", 1, 0xFFFF},
    {"Quarters", 1, 0x1111},
    {"Quarters +1", 1, 0x2222},
    {"Offbeats", 1, 0x4444},
    {"Push", 1, 0x8888},
    {"Backbeat", 1, 0x1010},
    {"Backbeat +1", 1, 0x2020},
    {"Beat 2", 1, 0x00F0},
    {"Beat 4", 1, 0xF000},
    {"Last 16th", 1, 0x8000},
    {"Last 2", 1, 0xC000},
    {"2nd Half", 1, 0xFF00},
    {"Every 3", 1, 0x9249},
    {"Every 3 +1", 1, 0x2492},
    {"Gallop", 1, 0xDDDD},
    {"Euclid 3", 1, 0x0841},
    {"Euclid 3 +2", 1, 0x2104},
    {"Euclid 5", 1, 0x2491},
    {"Euclid 5 +3", 1, 0x2489},
    {"Euclid 7", 1, 0x54A9},
    {"Euclid 7 +1", 1, 0xA952},
    {"Euclid 9", 1, 0xAB55},
    {"Euclid 11", 1, 0xDB6D},
    {"Every 2 - Beat 4", 2, barMask(1, 0x0000) | barMask(2, 0xF000)},
    {"Every 2 - Last 2", 2, barMask(1, 0x0000) | barMask(2, 0xC000)},
    {"Every 2 - 2nd Half", 2, barMask(1, 0x0000) | barMask(2, 0xFF00)},
    {"Every 2 - Call", 2, barMask(1, 0x00C0) | barMask(2, 0xC000)},
    {"Every 2 - Snares", 2, barMask(1, 0x0000) | barMask(2, 0x1010)},
    {"Every 4 - Beat 4", 4, barMask(1, 0x0000) | barMask(2, 0x0000) | barMask(3, 0x0000) | barMask(4, 0xF000)},
    {"Every 4 - Last 2", 4, barMask(1, 0x0000) | barMask(2, 0x0000) | barMask(3, 0x0000) | barMask(4, 0xC000)},
    {"Every 4 - 2nd Half", 4, barMask(1, 0x0000) | barMask(2, 0x0000) | barMask(3, 0x0000) | barMask(4, 0xFF00)},
    {"Every 4 - Whole Bar", 4, barMask(1, 0x0000) | barMask(2, 0x0000) | barMask(3, 0x0000) | barMask(4, 0xFFFF)},
    {"Every 4 - Snares", 4, barMask(1, 0x0000) | barMask(2, 0x0000) | barMask(3, 0x0000) | barMask(4, 0x1010)},
    {"Every 4 - Last 16th", 4, barMask(1, 0x0000) | barMask(2, 0x0000) | barMask(3, 0x0000) | barMask(4, 0x8000)},
};

inline constexpr EveryPlace patternToEveryPlace[kNumPatterns] = {
    {2, 27},  // All 16ths: 1 Bar, Whole Bar
    {2, 13},  // Quarters: 1 Bar, Quarters
    {2, 12},  // Quarters +1: 1 Bar, Quarters +1
    {2, 11},  // Offbeats: 1 Bar, Offbeats
    {2, 10},  // Push: 1 Bar, Push
    {2, 5},   // Backbeat: 1 Bar, Snares
    {2, 4},   // Backbeat +1: 1 Bar, Snares +1
    {2, 15},  // Beat 2: 1 Bar, Beat 2
    {2, 8},   // Beat 4: 1 Bar, Beat 4
    {2, 0},   // Last 16th: 1 Bar, Last 16th
    {2, 3},   // Last 2: 1 Bar, Last 2
    {2, 23},  // 2nd Half: 1 Bar, 2nd Half
    {2, 20},  // Every 3: 1 Bar, Threes
    {2, 17},  // Every 3 +1: 1 Bar, Threes +1
    {2, 26},  // Gallop: 1 Bar, Gallop
    {2, 7},   // Euclid 3: 1 Bar, Euclid 3
    {2, 6},   // Euclid 3 +2: 1 Bar, Euclid 3 +2
    {2, 18},  // Euclid 5: 1 Bar, Euclid 5
    {2, 19},  // Euclid 5 +3: 1 Bar, Euclid 5 +3
    {2, 22},  // Euclid 7: 1 Bar, Euclid 7
    {2, 21},  // Euclid 7 +1: 1 Bar, Euclid 7 +1
    {2, 24},  // Euclid 9: 1 Bar, Euclid 9
    {2, 25},  // Euclid 11: 1 Bar, Euclid 11
    {1, 8},   // Every 2 - Beat 4: 2 Bars, Beat 4
    {1, 3},   // Every 2 - Last 2: 2 Bars, Last 2
    {1, 23},  // Every 2 - 2nd Half: 2 Bars, 2nd Half
    {1, 9},   // Every 2 - Call: 2 Bars, Call
    {1, 5},   // Every 2 - Snares: 2 Bars, Snares
    {0, 8},   // Every 4 - Beat 4: 4 Bars, Beat 4
    {0, 3},   // Every 4 - Last 2: 4 Bars, Last 2
    {0, 23},  // Every 4 - 2nd Half: 4 Bars, 2nd Half
    {0, 27},  // Every 4 - Whole Bar: 4 Bars, Whole Bar
    {0, 5},   // Every 4 - Snares: 4 Bars, Snares
    {0, 0},   // Every 4 - Last 16th: 4 Bars, Last 16th
};

inline constexpr Place placeTable[kNumPlaces] = {
    {"Last 16th", 0x8000},
    {"Mid-Bar", 0x0100},
    {"First 16th", 0x0001},
    {"Last 2", 0xC000},
    {"Snares +1", 0x2020},
    {"Snares", 0x1010},
    {"Euclid 3 +2", 0x2104},
    {"Euclid 3", 0x0841},
    {"Beat 4", 0xF000},
    {"Call", 0xC0C0},
    {"Push", 0x8888},
    {"Offbeats", 0x4444},
    {"Quarters +1", 0x2222},
    {"Quarters", 0x1111},
    {"Beat 3", 0x0F00},
    {"Beat 2", 0x00F0},
    {"Beat 1", 0x000F},
    {"Threes +1", 0x2492},
    {"Euclid 5", 0x2491},
    {"Euclid 5 +3", 0x2489},
    {"Threes", 0x9249},
    {"Euclid 7 +1", 0xA952},
    {"Euclid 7", 0x54A9},
    {"2nd Half", 0xFF00},
    {"Euclid 9", 0xAB55},
    {"Euclid 11", 0xDB6D},
    {"Gallop", 0xDDDD},
    {"Whole Bar", 0xFFFF},
};

// Bars of the cycle for the Every options "4 Bars", "2 Bars", "1 Bar".
inline constexpr int32_t everyBars[kNumEvery] = {4, 2, 1};

inline constexpr int32_t effectFirstParam[kNumUnits] = {19, 23, 31, 35, 39, 43, 75, 27};
inline constexpr int32_t punchParams[kNumUnits] = {12, 13, 15, 16, 17, 18, 74, 14};
inline constexpr int32_t lampParams[kNumUnits] = {52, 53, 55, 56, 57, 58, 79, 54};
// Space and Loop have no bass keep ("Bass Loop", 118, exists but no lane reads it).
inline constexpr int32_t bassKeepParams[kNumUnits] = {113, 114, 115, 116, -1, 117, -1, 119};

inline constexpr const char* effectShortNames[kNumUnits] = {"Stut", "Rev", "Gate", "Flt", "Space", "Cut-Up", "Loop", "Stretch"};

// Offsets inside a unit group from effectFirstParam.
inline constexpr int32_t kGroupOn = 0;
inline constexpr int32_t kGroupAmount = 1;
inline constexpr int32_t kGroupMotion = 2;
inline constexpr int32_t kGroupPattern = 3;

// First parameter of the Every and Place families (unit u at first + u).
inline constexpr int32_t kFirstEveryParam = 186;
inline constexpr int32_t kFirstPlaceParam = 194;

// The four knobs of each unit's focus page (Focus 1 to Focus 4 are 137..140).
// A focus page on Loop shows and moves the Cut-Up controls.
inline constexpr FocusControl focusControls[kNumUnits][4] = {
    {{20, FocusControlKind::NearestStep, 10}, {21, FocusControlKind::Option, 17}, {155, FocusControlKind::Free, 0}, {147, FocusControlKind::Free, 0}},  // Stutter: Stut Rate, Stut Feel, Stut Trim, Stut Chance
    {{24, FocusControlKind::NearestStep, 3}, {25, FocusControlKind::Option, 4}, {156, FocusControlKind::Free, 0}, {148, FocusControlKind::Free, 0}},  // Reverse: Rev Length, Rev Shape, Rev Soft, Rev Chance
    {{32, FocusControlKind::FloorStep, 7}, {157, FocusControlKind::Option, 14}, {33, FocusControlKind::Option, 4}, {149, FocusControlKind::Free, 0}},  // Gate: Gate Grid, Gate Shape, Gate Change, Gate Chance
    {{36, FocusControlKind::Free, 0}, {37, FocusControlKind::Option, 7}, {47, FocusControlKind::Option, 3}, {150, FocusControlKind::Free, 0}},  // Filter: Flt Cutoff, Flt Sweep, Filter Type, Flt Chance
    {{48, FocusControlKind::Option, 9}, {40, FocusControlKind::Free, 0}, {81, FocusControlKind::Free, 0}, {151, FocusControlKind::Free, 0}},  // Space: Space Time, Space Tail, Space Verb, Space Chance
    {{258, FocusControlKind::Free, 0}, {44, FocusControlKind::Free, 0}, {259, FocusControlKind::Free, 0}, {262, FocusControlKind::Option, 5}},  // CutUp: Cut-Up Move, Cut-Up Size, Cut-Up Wild, Cut-Up Fill
    {{258, FocusControlKind::Free, 0}, {44, FocusControlKind::Free, 0}, {259, FocusControlKind::Free, 0}, {262, FocusControlKind::Option, 5}},  // Loop: the Cut-Up row
    {{28, FocusControlKind::Free, 0}, {93, FocusControlKind::Option, 8}, {248, FocusControlKind::Free, 0}, {249, FocusControlKind::Free, 0}},  // Stretch: Stretch Amount, Stretch Cycle, Stretch Rate, Stretch Phase
};

// Clamps an option index to a table of n entries.
constexpr int32_t clampIndex(int32_t i, int32_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// The step mask an Every/Place pair plays over its cycle of everyBars[every]
// bars: the place mask in the last bar, except "Call", whose second half sits
// in the last bar and whose first half (sixteenths 7 and 8) in the bar before
// it (or in the same bar when the cycle is one bar long). Both indices are
// clamped to their tables.
constexpr uint64_t everyPlaceMask(int32_t every, int32_t place) {
    const uint64_t b = static_cast<uint64_t>(everyBars[clampIndex(every, kNumEvery)]);
    const int32_t p = clampIndex(place, kNumPlaces);
    if (p != kPlaceCall) return (placeTable[p].steps & 0xFFFFu) << (16 * (b - 1));
    const uint64_t lastTwo = (uint64_t{1} << (16 * b - 2)) | (uint64_t{1} << (16 * b - 1));
    if (b == 1) return lastTwo | (uint64_t{1} << 6) | (uint64_t{1} << 7);
    return lastTwo | (uint64_t{1} << (16 * b - 26)) | (uint64_t{1} << (16 * b - 25));
}

}  // namespace zq
