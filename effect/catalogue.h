// The effect's 272 host parameters: their option lists, the catalogue rows
// they are registered from, and the builder of the effect-unit groups.
//
// The registration order is the parameter index that the host sees and that
// every other part of the plug-in uses; the framework chunk keys parameters
// by id instead, so ids must never change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "effect/tables.h"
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
inline constexpr int32_t chaos = 3;
inline constexpr int32_t randscene = 8;  // Rand Scene
inline constexpr int32_t scene = 9;
inline constexpr int32_t speed = 10;
inline constexpr int32_t bassbypass = 11;  // Bass Bypass
inline constexpr int32_t p_gate = 15;  // Punch Gate
inline constexpr int32_t stut_on = 19;  // Stutter On
inline constexpr int32_t stut_amt = 20;  // Stut Rate
inline constexpr int32_t stut_motion = 21;  // Stut Feel
inline constexpr int32_t rev_on = 23;  // Reverse On
inline constexpr int32_t rev_amt = 24;  // Rev Length
inline constexpr int32_t brk_on = 27;  // Stretch On
inline constexpr int32_t brk_amt = 28;  // Stretch Amount
inline constexpr int32_t brk_motion = 29;  // Stretch Type
inline constexpr int32_t brk_pat = 30;  // Stretch Pattern
inline constexpr int32_t gate_amt = 32;  // Gate Grid
inline constexpr int32_t flt_motion = 37;  // Flt Sweep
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
inline constexpr int32_t punch_mode = 85;
inline constexpr int32_t ramp_len = 86;  // Ramp Time
inline constexpr int32_t space_lowcut = 91;  // Space Low Cut
inline constexpr int32_t ramp_end = 92;
inline constexpr int32_t vintage_grain = 93;  // Stretch Cycle
inline constexpr int32_t scene1 = 103;  // Scene 1
inline constexpr int32_t bank = 111;
inline constexpr int32_t punch_quant = 112;  // Punch Quantize
inline constexpr int32_t timing = 132;  // Trigger
inline constexpr int32_t random_roll = 133;  // New Roll
inline constexpr int32_t space_highcut = 134;  // Space High Cut
inline constexpr int32_t flange_rate = 135;  // Flange Cycle
inline constexpr int32_t flange_sweep = 136;  // Flange Depth
inline constexpr int32_t focus1 = 137;  // Focus 1
inline constexpr int32_t focus_lock = 141;  // Focus Locked
inline constexpr int32_t focus_fx = 142;  // Focus Effect
inline constexpr int32_t latch = 143;
inline constexpr int32_t scene_len = 144;  // Scene Phrase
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
inline constexpr int32_t focus_every = 202;
inline constexpr int32_t focus_place = 203;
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

// The texts of the lists, constant so that tables elsewhere can name an
// option by its text and have its index found (and checked) while
// compiling. The pattern list ("stut_pat") is the name column of
// patternTable and the place list ("v_filter") that of placeTable; they are
// not repeated here.
namespace optiontext {
inline constexpr const char* scene[] = {"Scene 1", "Scene 2", "Scene 3", "Scene 4", "Scene 5", "Scene 6", "Random"};
inline constexpr const char* speed[] = {"1/16", "1/32"};
inline constexpr const char* bassbypass[] = {"Off", "60 Hz", "80 Hz", "100 Hz", "120 Hz", "150 Hz", "200 Hz", "250 Hz"};
inline constexpr const char* stut_motion[] = {"Straight", "Swing", "Drop 2nd", "Fade Out", "Slower", "Faster", "Step Up", "Fade+Tail", "Step Down", "Bounce", "Scatter", "Zip", "Wind Down", "Dive", "Climb", "Ping", "Random"};
inline constexpr const char* rev_motion[] = {"Classic", "Swell", "Fade", "Arc"};
inline constexpr const char* brk_motion[] = {"Smooth", "Vintage"};
inline constexpr const char* gate_motion[] = {"Steady", "Faster", "Slower", "Random"};
inline constexpr const char* flt_motion[] = {"Steady", "Release", "Build", "Drift", "Wobble", "Steps", "Random"};
inline constexpr const char* echo_motion[] = {"Off", "Ramp Up", "Ramp Down", "Triangle", "Steps", "Random"};
inline constexpr const char* phs_motion[] = {"Swap", "Double", "Skip", "Juggle", "Re-order", "Backward", "Shuffle", "Random"};
inline constexpr const char* flt_type[] = {"LP", "HP", "Flange"};
inline constexpr const char* echo_time[] = {"1/4D", "1/4", "1/8D", "1/4T", "1/8", "1/16D", "1/8T", "1/16", "1/16T"};
inline constexpr const char* phs_mode[] = {"Flanger", "Phaser"};
inline constexpr const char* sceneset[] = {"Keep", "Factory", "Empty"};
inline constexpr const char* loop_style[] = {"1 Bar", "1/2", "1/4", "1/4T", "1/8"};
inline constexpr const char* loop_feel[] = {"Straight", "Swing", "Drop 2nd", "Fade Out", "Slower", "Faster", "Step Up", "Random", "Fade+Tail"};
inline constexpr const char* tape_speed[] = {"Slow", "Fast"};
inline constexpr const char* space_feed[] = {"Hit + Tail", "Wet Only"};
inline constexpr const char* random_mode[] = {"Balanced", "Space"};
inline constexpr const char* punch_mode[] = {"Free", "Pattern"};
inline constexpr const char* ramp_len[] = {"2 Bars", "1 Bar", "1/2", "1/4"};
inline constexpr const char* slice_feel[] = {"Straight", "Swing", "Drop 2nd", "Fade Out", "Slower", "Faster", "Step Up", "Fade+Tail", "Step Down", "Scatter", "Random"};
inline constexpr const char* loop_dir[] = {"Hold", "Repeat 3/4", "Repeat 2/3", "Repeat 1/2", "Repeat 1/3", "Repeat 1/4", "1/2 1/4 1/4", "1/4 1/2 1/4", "1/4 1/4 1/2", "Thirds", "Back 3/4", "Back 2/3", "Back 1/2", "Zigzag 1/3", "Back 1/4x2", "Random"};
inline constexpr const char* ramp_end[] = {"Repeat", "Hold", "Tail", "Silence", "Drop"};
inline constexpr const char* vintage_grain[] = {"45 ms", "30 ms", "22 ms", "16 ms", "12 ms", "9 ms", "7 ms", "5 ms"};
inline constexpr const char* v_gate[] = {"4 Bars", "2 Bars", "1 Bar"};
inline constexpr const char* tiles[] = {"Stutter", "Reverse", "Gate", "Filter", "Space", "Cut-Up", "Loop", "Stretch"};
inline constexpr const char* bank[] = {"A", "B", "C", "D", "E", "F"};
inline constexpr const char* punch_quant[] = {"Off", "1/32", "1/16T", "1/16", "1/8", "1/4"};
inline constexpr const char* timing[] = {"Pattern", "1/4", "1/8", "1/16", "1/16T", "1/32", "Free"};
inline constexpr const char* random_roll[] = {"Once", "8 Bars", "4 Bars", "2 Bars", "1 Bar"};
inline constexpr const char* flange_rate[] = {"4 Bars", "2 Bars", "1 Bar", "Free"};
inline constexpr const char* scene_len[] = {"1 Bar", "2 Bars", "4 Bars", "8 Bars"};
inline constexpr const char* scene_start[] = {"Now", "Next Bar"};
inline constexpr const char* theme[] = {"Dark", "Light"};
inline constexpr const char* gate_shape[] = {"Pulse", "Swell", "Fade", "Slow Rise", "Slow Fade", "Fast Rise", "Fast Fade", "Rise-Fall", "Dip", "Chop", "Off-On", "On-Off-On", "Silence", "Random"};
inline constexpr const char* q3active[] = {"Off", "On"};
inline constexpr const char* meters[] = {"On", "Off"};
inline constexpr const char* space_end[] = {"Silence", "Verb", "Echo", "Both"};
inline constexpr const char* str_start[] = {"Step", "Last Hit", "Last Hit +1/32", "Last Kick", "Last Kick +1/32", "Last Snare", "Last Snare +1/32"};
inline constexpr const char* cut_fill[] = {"Every 4", "Every 2", "Half", "Most", "Nonstop"};
}  // namespace optiontext

// Where the texts of one list live: an array above, or (texts null) the
// name column of patternTable or placeTable.
struct OptionListTexts {
    const char* const* texts;
    int32_t count;
};

template <size_t N>
constexpr OptionListTexts textsOf(const char* const (&texts)[N]) noexcept {
    return {texts, static_cast<int32_t>(N)};
}

// In OptionList order.
inline constexpr OptionListTexts optionListTexts[kNumOptionLists] = {
    textsOf(optiontext::scene),  // scene
    textsOf(optiontext::speed),  // speed
    textsOf(optiontext::bassbypass),  // bassbypass
    textsOf(optiontext::stut_motion),  // stut_motion
    {nullptr, kNumPatterns},  // stut_pat: the names of patternTable
    textsOf(optiontext::rev_motion),  // rev_motion
    textsOf(optiontext::brk_motion),  // brk_motion
    textsOf(optiontext::gate_motion),  // gate_motion
    textsOf(optiontext::flt_motion),  // flt_motion
    textsOf(optiontext::echo_motion),  // echo_motion
    textsOf(optiontext::phs_motion),  // phs_motion
    textsOf(optiontext::flt_type),  // flt_type
    textsOf(optiontext::echo_time),  // echo_time
    textsOf(optiontext::phs_mode),  // phs_mode
    textsOf(optiontext::sceneset),  // sceneset
    textsOf(optiontext::loop_style),  // loop_style
    textsOf(optiontext::loop_feel),  // loop_feel
    textsOf(optiontext::tape_speed),  // tape_speed
    textsOf(optiontext::space_feed),  // space_feed
    textsOf(optiontext::random_mode),  // random_mode
    textsOf(optiontext::punch_mode),  // punch_mode
    textsOf(optiontext::ramp_len),  // ramp_len
    textsOf(optiontext::slice_feel),  // slice_feel
    textsOf(optiontext::loop_dir),  // loop_dir
    textsOf(optiontext::ramp_end),  // ramp_end
    textsOf(optiontext::vintage_grain),  // vintage_grain
    textsOf(optiontext::v_gate),  // v_gate
    {nullptr, kNumPlaces},  // v_filter: the names of placeTable
    textsOf(optiontext::tiles),  // tiles
    textsOf(optiontext::bank),  // bank
    textsOf(optiontext::punch_quant),  // punch_quant
    textsOf(optiontext::timing),  // timing
    textsOf(optiontext::random_roll),  // random_roll
    textsOf(optiontext::flange_rate),  // flange_rate
    textsOf(optiontext::scene_len),  // scene_len
    textsOf(optiontext::scene_start),  // scene_start
    textsOf(optiontext::theme),  // theme
    textsOf(optiontext::gate_shape),  // gate_shape
    textsOf(optiontext::q3active),  // q3active
    textsOf(optiontext::meters),  // meters
    textsOf(optiontext::space_end),  // space_end
    textsOf(optiontext::str_start),  // str_start
    textsOf(optiontext::cut_fill),  // cut_fill
};

// Number of texts of a list (0 for None or a value outside the enumeration).
constexpr int32_t optionCount(OptionList list) noexcept {
    const int32_t i = static_cast<int32_t>(list);
    if (i < 0 || i >= kNumOptionLists) return 0;
    return optionListTexts[i].count;
}

// Text k of a list; null for a list or k out of range. Any thread.
constexpr const char* optionText(OptionList list, int32_t k) noexcept {
    if (k < 0 || k >= optionCount(list)) return nullptr;
    if (list == OptionList::stut_pat) return patternTable[k].name;
    if (list == OptionList::v_filter) return placeTable[k].name;
    return optionListTexts[static_cast<int32_t>(list)].texts[k];
}

// The index of the first option of a list whose text is text; -1 when the
// list has none. Meant for constant tables: a static_assert over the table
// turns a misspelt text into a build error.
constexpr int32_t optionIndex(OptionList list, std::string_view text) noexcept {
    for (int32_t k = 0; k < optionCount(list); ++k)
        if (std::string_view(optionText(list, k)) == text) return k;
    return -1;
}

// Options the engine and the scene code test for by number, each found by
// its text, so the numbers stand beside the lists they index.
namespace option {
inline constexpr int32_t filterHighPass = optionIndex(OptionList::flt_type, "HP");
inline constexpr int32_t filterFlange = optionIndex(OptionList::flt_type, "Flange");
inline constexpr int32_t gateShapeRiseFall = optionIndex(OptionList::gate_shape, "Rise-Fall");
inline constexpr int32_t gateShapeChop = optionIndex(OptionList::gate_shape, "Chop");
inline constexpr int32_t gateShapeOnOffOn = optionIndex(OptionList::gate_shape, "On-Off-On");
inline constexpr int32_t gateShapeSilence = optionIndex(OptionList::gate_shape, "Silence");
inline constexpr int32_t gateShapeRandom = optionIndex(OptionList::gate_shape, "Random");
inline constexpr int32_t gateShapeCount = optionCount(OptionList::gate_shape);
inline constexpr int32_t gateShapeLast = gateShapeCount - 1;  // a normalised value is index / gateShapeLast
inline constexpr int32_t bassBypass120 = optionIndex(OptionList::bassbypass, "120 Hz");
static_assert(filterHighPass == 1 && filterFlange == 2 && gateShapeRiseFall == 7 && gateShapeChop == 9 && gateShapeOnOffOn == 11 && gateShapeSilence == 12 &&
              gateShapeRandom == 13 && gateShapeCount == 14 && bassBypass120 == 4);
}  // namespace option

// The texts of a list as strings (allocates; for building parameter records
// and for tests).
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
