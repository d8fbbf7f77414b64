// Two fixed classifications of the parameters that scene recall and the
// random scenes rely on: the scene parameters a recall leaves as the
// performer set them, and the effect unit a parameter belongs to.
#pragma once

#include <array>
#include <cstdint>

#include "effect/catalogue.h"
#include "effect/tables.h"

namespace zq {

// Scene parameters that a recall never writes: the macros and the global
// sound of Space and the flanger stay where the performer left them. Stores
// and saved states still carry them.
inline constexpr int32_t kSceneLoadSkipped[] = {
    3,    // Chaos
    4,    // Intensity
    5,    // Space Macro
    6,    // Tone
    10,   // Speed
    77,   // Loop Feel
    82,   // Space Feed
    84,   // Space Duck
    86,   // Ramp Time
    89,   // Flange Feedback
    90,   // Flange Blend
    91,   // Space Low Cut
    92,   // Ramp End
    134,  // Space High Cut
    135,  // Flange Cycle
    136,  // Flange Depth
};

// Any thread: true for the parameters a recall leaves alone.
constexpr bool isSceneLoadSkipped(int32_t param) noexcept {
    for (int32_t p : kSceneLoadSkipped)
        if (p == param) return true;
    return false;
}

namespace detail {

// The parameters of each unit besides its four-parameter group, its chance
// and its Every and Place (which every unit has at fixed offsets).
struct UnitExtras {
    int32_t unit;
    int32_t params[8];  // -1 pads
};
inline constexpr UnitExtras kUnitExtras[] = {
    {Stutter, {155, -1, -1, -1, -1, -1, -1, -1}},      // Stut Trim
    {Reverse, {156, -1, -1, -1, -1, -1, -1, -1}},      // Rev Soft
    {Gate, {157, -1, -1, -1, -1, -1, -1, -1}},         // Gate Shape
    {Filter, {47, 89, 90, 135, 136, -1, -1, -1}},      // Filter Type, the flanger's Feedback, Blend, Cycle, Depth
    {Space, {48, 81, 82, 84, 91, 134, 245, -1}},       // Time, Verb, Feed, Duck, Low Cut, High Cut, Ending
    {CutUp, {87, 258, 259, 260, 262, -1, -1, -1}},     // Feel, Move, Wild, Pick, Fill
    {Stretch, {93, 247, 248, 249, -1, -1, -1, -1}},    // Cycle, Start, Rate, Phase
};

constexpr std::array<int8_t, kNumParams> makeParamEffectTable() {
    std::array<int8_t, kNumParams> table{};
    for (auto& e : table) e = -1;
    for (int32_t u = 0; u < kNumUnits; ++u) {
        for (int32_t k = 0; k < 4; ++k) table[static_cast<size_t>(effectFirstParam[u] + k)] = static_cast<int8_t>(u);
        table[static_cast<size_t>(param::chance_stut + u)] = static_cast<int8_t>(u);
        table[static_cast<size_t>(kFirstEveryParam + u)] = static_cast<int8_t>(u);
        table[static_cast<size_t>(kFirstPlaceParam + u)] = static_cast<int8_t>(u);
    }
    for (const UnitExtras& extras : kUnitExtras)
        for (int32_t p : extras.params)
            if (p >= 0) table[static_cast<size_t>(p)] = static_cast<int8_t>(extras.unit);
    return table;
}

inline constexpr std::array<int8_t, kNumParams> kParamEffect = makeParamEffectTable();

}  // namespace detail

// Any thread: the unit (EffectUnit order) that param belongs to, or -1 for
// a parameter of no unit (and for an index outside 0..271).
constexpr int32_t paramEffect(int32_t param) noexcept {
    if (param < 0 || param >= kNumParams) return -1;
    return detail::kParamEffect[static_cast<size_t>(param)];
}

}  // namespace zq
