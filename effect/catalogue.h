// The effect's 272 host parameters: their option lists, the catalogue rows
// they are registered from, and the builder of the effect-unit groups.
//
// The registration order is the parameter index that the host sees and that
// every other part of the plug-in uses; the framework chunk keys parameters
// by id instead, so ids must never change.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/param.h"
#include "framework/plugin.h"

namespace zq {

inline constexpr int32_t kNumParams = 272;

// Indices of the parameters that the effect code addresses by name. Each is
// the catalogue index of the parameter with that id.
namespace param {
inline constexpr int32_t volume = 0;
inline constexpr int32_t engage = 1;
inline constexpr int32_t mix = 2;
inline constexpr int32_t randscene = 8;  // Rand Scene
inline constexpr int32_t scene = 9;
inline constexpr int32_t speed = 10;
inline constexpr int32_t bassbypass = 11;  // Bass Bypass
inline constexpr int32_t p_gate = 15;  // Punch Gate
inline constexpr int32_t stut_on = 19;  // Stutter On
inline constexpr int32_t rev_on = 23;  // Reverse On
inline constexpr int32_t brk_amt = 28;  // Stretch Amount
inline constexpr int32_t echo_motion = 41;  // Space Unused
inline constexpr int32_t phs_amt = 44;  // Cut-Up Size
inline constexpr int32_t flt_type = 47;  // Filter Type
inline constexpr int32_t echo_time = 48;  // Space Time
inline constexpr int32_t length = 50;
inline constexpr int32_t store = 60;
inline constexpr int32_t sceneset = 67;  // Scene Set
inline constexpr int32_t space_verb = 81;
inline constexpr int32_t space_feed = 82;
inline constexpr int32_t space_duck = 84;
inline constexpr int32_t ramp_len = 86;  // Ramp Time
inline constexpr int32_t space_lowcut = 91;  // Space Low Cut
inline constexpr int32_t ramp_end = 92;
inline constexpr int32_t vintage_grain = 93;  // Stretch Cycle
inline constexpr int32_t scene1 = 103;  // Scene 1
inline constexpr int32_t bank = 111;
inline constexpr int32_t timing = 132;  // Trigger
inline constexpr int32_t random_roll = 133;  // New Roll
inline constexpr int32_t space_highcut = 134;  // Space High Cut
inline constexpr int32_t flange_rate = 135;  // Flange Cycle
inline constexpr int32_t flange_sweep = 136;  // Flange Depth
inline constexpr int32_t focus1 = 137;  // Focus 1
inline constexpr int32_t focus_lock = 141;  // Focus Locked
inline constexpr int32_t latch = 143;
inline constexpr int32_t scene_start = 145;  // Launch
inline constexpr int32_t chance_stut = 147;  // Stut Chance
inline constexpr int32_t chance_rev = 148;  // Rev Chance
inline constexpr int32_t chance_gate = 149;  // Gate Chance
inline constexpr int32_t chance_flt = 150;  // Flt Chance
inline constexpr int32_t chance_space = 151;  // Space Chance
inline constexpr int32_t chance_slice = 152;  // Cut-Up Chance
inline constexpr int32_t stut_gate = 155;  // Stut Trim
inline constexpr int32_t rev_fade = 156;  // Rev Soft
inline constexpr int32_t gate_shape = 157;
inline constexpr int32_t tap1 = 159;  // Screen Press 1
inline constexpr int32_t tap3 = 161;  // Screen Press 3
inline constexpr int32_t every1 = 186;  // Stut Every
inline constexpr int32_t every2 = 187;  // Rev Every
inline constexpr int32_t every3 = 188;  // Gate Every
inline constexpr int32_t every4 = 189;  // Flt Every
inline constexpr int32_t every5 = 190;  // Space Every
inline constexpr int32_t every6 = 191;  // Cut-Up Every
inline constexpr int32_t every7 = 192;  // Loop Every
inline constexpr int32_t every8 = 193;  // Stretch Every
inline constexpr int32_t place1 = 194;  // Stut Place
inline constexpr int32_t place2 = 195;  // Rev Place
inline constexpr int32_t place3 = 196;  // Gate Place
inline constexpr int32_t place4 = 197;  // Flt Place
inline constexpr int32_t place5 = 198;  // Space Place
inline constexpr int32_t place6 = 199;  // Cut-Up Place
inline constexpr int32_t place7 = 200;  // Loop Place
inline constexpr int32_t place8 = 201;  // Stretch Place
inline constexpr int32_t space_end = 245;  // Space Ending
inline constexpr int32_t random_scope = 246;  // Keep FX
inline constexpr int32_t str_start = 247;  // Stretch Start
inline constexpr int32_t str_rate = 248;  // Stretch Rate
inline constexpr int32_t str_phase = 249;  // Stretch Phase
inline constexpr int32_t cut_move = 258;  // Cut-Up Move
inline constexpr int32_t cut_wild = 259;  // Cut-Up Wild
inline constexpr int32_t cut_pick = 260;  // Cut-Up Pick
inline constexpr int32_t scene_held = 261;
inline constexpr int32_t cut_fill = 262;  // Cut-Up Fill
inline constexpr int32_t tilename8 = 271;  // Tile 8 Name
}  // namespace param

// The 43 option lists, named by the id of the first parameter that uses
// them, in the order they are first used.
enum class OptionList : int32_t {
    None = -1,
    scene,
    speed,
    bassbypass,
    stut_motion,
    stut_pat,
    rev_motion,
    brk_motion,
    gate_motion,
    flt_motion,
    echo_motion,
    phs_motion,
    flt_type,
    echo_time,
    phs_mode,
    sceneset,
    loop_style,
    loop_feel,
    tape_speed,
    space_feed,
    random_mode,
    punch_mode,
    ramp_len,
    slice_feel,
    loop_dir,
    ramp_end,
    vintage_grain,
    v_gate,
    v_filter,
    tiles,
    bank,
    punch_quant,
    timing,
    random_roll,
    flange_rate,
    scene_len,
    scene_start,
    theme,
    gate_shape,
    q3active,
    meters,
    space_end,
    str_start,
    cut_fill,
};
inline constexpr int32_t kNumOptionLists = 43;

// Number of texts of a list (0 for None).
int32_t optionCount(OptionList list) noexcept;

// The texts of a list. The pattern list ("stut_pat") is the name column of
// patternTable, the place list ("v_filter") that of placeTable, and the
// scene list "Scene 1".."Scene 6" then "Random".
std::vector<std::string> optionTexts(OptionList list);

// How one catalogue row turns into parameters.
enum class RowShape : uint8_t {
    Single,       // one parameter
    Family,       // count parameters; id and name are patterns of the member number
    Grid,         // count x width parameters; the id pattern takes (a, b)
    UnitGroup,    // one call of addEffectUnitParams (count is the call's index)
    EveryFamily,  // the eight Every parameters in unit order; name follows the unit's short name
    PlaceFamily,  // the eight Place parameters, likewise
};

struct CatalogueRow {
    RowShape shape;
    zol::ParamKind kind;
    const char* id;
    const char* name;
    const char* label;
    float minValue;
    float maxValue;
    float defaultValue;
    int32_t decimals;
    bool automatable;
    OptionList options;
    int32_t firstNumber;  // Family: number of the first member
    int32_t count;        // Family: members; Grid: rows; UnitGroup: call index
    int32_t width;        // Grid: members per row
};

// One call of addEffectUnitParams.
struct EffectUnitCall {
    const char* prefix;
    const char* onName;
    const char* amountName;
    const char* motionName;
    OptionList motionList;
    const char* patternName;
    float amountDefault;
    int32_t patternDefault;
    int32_t motionDefault;
    int32_t motionNotAutomatable;
};

// Registers a unit's On switch, amount, motion and pattern, in that order,
// with ids prefix + "_on", "_amt", "_motion", "_pat". Returns the index of
// the On switch.
int32_t addEffectUnitParams(zol::Plugin& plugin, const char* prefix, const char* onName, const char* amountName,
                            const char* motionName, const std::vector<std::string>& motionOptions,
                            const char* patternName, const std::vector<std::string>& patternOptions,
                            float amountDefault, int32_t patternDefault, int32_t motionDefault,
                            int32_t motionNotAutomatable);

// Registers all 272 parameters in index order. The plug-in must have none yet.
void addCatalogue(zol::Plugin& plugin);

}  // namespace zq
