// The parameter catalogue: option lists, the rows the 272 parameters are
// registered from, and the builders of the unit groups and families.
#include "effect/catalogue.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "effect/tables.h"
#include "framework/numeric.h"

namespace zq {
namespace {

// ---- row builders ----
constexpr bool Auto = true;
// Rows marked Fixed register as not automatable: describe copies the flag into
// ParamDesc.automatable, and addEffectUnitParams is the only path that ignores it.
constexpr bool Fixed = false;

// Builds a Single row. The trailing 0, 1, 1 are firstNumber, count and width. The width of 1
// matters beyond Grid: the Family loop in addCatalogue places member a at index + a * r.width + b,
// so a Family built from this row gets consecutive indices.
constexpr CatalogueRow row(zol::ParamKind kind, const char* id, const char* name, const char* label, float lo,
                           float hi, float def, int32_t decimals, bool automatable, OptionList options) {
    return {RowShape::Single, kind, id, name, label, lo, hi, def, decimals, automatable, options, 0, 1, 1};
}
// Continuous rows carry no option list, so describe copies their range, default and decimals field
// by field.
constexpr CatalogueRow cont(const char* id, const char* name, const char* label, float lo, float hi, float def,
                            int32_t decimals, bool automatable) {
    return row(zol::ParamKind::Continuous, id, name, label, lo, hi, def, decimals, automatable, OptionList::None);
}
// Integer rows always have zero decimals; their lo, hi and def are whole numbers in every
// catalogue row.
constexpr CatalogueRow integer(const char* id, const char* name, const char* label, float lo, float hi, float def,
                               bool automatable) {
    return row(zol::ParamKind::Integer, id, name, label, lo, hi, def, 0, automatable, OptionList::None);
}
// A switch is always 0 to 1 with an empty label; def is 0 or 1 (v_space and three of the Bass
// toggles start at 1).
constexpr CatalogueRow toggle(const char* id, const char* name, float def, bool automatable) {
    return row(zol::ParamKind::Switch, id, name, "", 0.0f, 1.0f, def, 2, automatable, OptionList::None);
}
// The range comes from the option count when the row is registered.
constexpr CatalogueRow choice(const char* id, const char* name, OptionList options, int32_t def, bool automatable) {
    // For a Choice, describe passes only id, name, the list's texts and the rounded default to
    // makeChoiceParam, so the 0 to 0 range and the decimals stored here are never read. The
    // default is held as a float and turned back with roundToInt, which is exact for these small
    // indices.
    return row(zol::ParamKind::Choice, id, name, "", 0.0f, 0.0f, static_cast<float>(def), 2, automatable, options);
}
// count members numbered from first; id and name carry the number where
// they have a %d.
constexpr CatalogueRow family(CatalogueRow member, int32_t first, int32_t count) {
    // Reuses one member row and only changes its shape and numbering. firstNumber lets one id
    // pattern be split over two rows: sc%dname registers sc1name to sc6name at 61-66 and sc7name,
    // sc8name at 120-121.
    member.shape = RowShape::Family;
    member.firstNumber = first;
    member.count = count;
    return member;
}
// rows x width members; the id carries both numbers, each counted from 1.
constexpr CatalogueRow grid(CatalogueRow member, int32_t rows, int32_t width) {
    // Row-major: count is the number of rows and width the members per row. For beatview%d_%d with
    // 8 and 4, the ids run beatview1_1, beatview1_2 and so on to beatview8_4, at 212 to 243.
    member.shape = RowShape::Grid;
    member.firstNumber = 1;
    member.count = rows;
    member.width = width;
    return member;
}
// Only shape and count of this row are ever read; call is the index into kEffectUnitCalls, so it
// must be 0 to 5, and addEffectUnitParams builds the four parameters. The switch fields only fill
// the struct.
constexpr CatalogueRow unitGroup(int32_t call) {
    CatalogueRow r = row(zol::ParamKind::Switch, "", "", "", 0.0f, 1.0f, 0.0f, 2, Auto, OptionList::None);
    r.shape = RowShape::UnitGroup;
    r.count = call;
    return r;
}
// The id pattern gets the unit number 1 to kNumUnits. The name starts with a space because
// addCatalogue prefixes the unit's short name. The default 0 is replaced at registration.
constexpr CatalogueRow everyFamily() {
    CatalogueRow r = choice("every%d", " Every", OptionList::v_gate, 0, Auto);
    r.shape = RowShape::EveryFamily;
    return r;
}
// As everyFamily, but for the Place list; here too the default 0 is replaced, from the place half
// of patternToEveryPlace.
constexpr CatalogueRow placeFamily() {
    CatalogueRow r = choice("place%d", " Place", OptionList::v_filter, 0, Auto);
    r.shape = RowShape::PlaceFamily;
    return r;
}

// The six effect-unit groups that addEffectUnitParams registers, in
// catalogue order. Space, Pitch and Loop are registered one by one: their
// ids and flags differ from what the builder makes.
constexpr EffectUnitCall kEffectUnitCalls[] = {
    {"stut", "Stutter On", "Stut Rate", "Stut Feel", OptionList::stut_motion, "Stut Pattern", 400.0f / 9.0f, 28, 3, 0},
    {"rev", "Reverse On", "Rev Length", "Rev Shape", OptionList::rev_motion, "Rev Pattern", 50.0f, 23, 0, 0},
    // 72.59499 is the float nearest 100 ln 8.8 / ln 20: 20 to the power of its normalised value is 8.8.
    {"brk", "Stretch On", "Stretch Amount", "Stretch Type", OptionList::brk_motion, "Stretch Pattern", 72.59499f, 28, 1, 1},
    {"gate", "Gate On", "Gate Grid", "Gate Change", OptionList::gate_motion, "Gate Pattern", 37.5f, 25, 0, 0},
    {"flt", "Filter On", "Flt Cutoff", "Flt Sweep", OptionList::flt_motion, "Flt Pattern", 60.0f, 28, 0, 0},
    {"phs", "Cut-Up On", "Cut-Up Size", "Cut-Up Order", OptionList::phs_motion, "Cut-Up Pattern", 40.0f, 25, 4, 1},
};

// The catalogue in index order; the comment gives each row's indices.
constexpr CatalogueRow kCatalogue[] = {
    cont("volume", "Volume", "dB", -24, 6, 0, 1, Auto),  // 0
    toggle("engage", "Engage", 0, Auto),  // 1
    cont("mix", "Mix", "%", 0, 100, 100, 0, Auto),  // 2
    cont("chaos", "Chaos", "%", 0, 100, 0, 0, Fixed),  // 3
    cont("intensity", "Intensity", "%", 0, 100, 0, 0, Fixed),  // 4
    cont("space", "Space Macro", "%", 0, 100, 0, 0, Fixed),  // 5
    cont("tone", "Tone", "", -100, 100, 0, 0, Fixed),  // 6
    toggle("hold", "Hold", 0, Fixed),  // 7
    toggle("randscene", "Rand Scene", 0, Auto),  // 8
    choice("scene", "Scene", OptionList::scene, 0, Fixed),  // 9
    choice("speed", "Speed", OptionList::speed, 0, Fixed),  // 10
    choice("bassbypass", "Bass Bypass", OptionList::bassbypass, 4, Fixed),  // 11
    toggle("p_stutter", "Punch Stut", 0, Auto),  // 12
    toggle("p_reverse", "Punch Rev", 0, Auto),  // 13
    toggle("p_brake", "Punch Stretch", 0, Auto),  // 14
    toggle("p_gate", "Punch Gate", 0, Auto),  // 15
    toggle("p_filter", "Punch Filt", 0, Auto),  // 16
    toggle("p_echo", "Punch Space", 0, Auto),  // 17
    toggle("p_phase", "Punch Cut-Up", 0, Auto),  // 18
    unitGroup(0),  // 19-22
    unitGroup(1),  // 23-26
    unitGroup(2),  // 27-30
    unitGroup(3),  // 31-34
    unitGroup(4),  // 35-38
    toggle("echo_on", "Space On", 0, Auto),  // 39
    cont("echo_amt", "Space Tail", "%", 0, 100, 60, 0, Auto),  // 40
    choice("echo_motion", "Space Unused", OptionList::echo_motion, 0, Fixed),  // 41
    choice("echo_pat", "Space Pattern", OptionList::stut_pat, 27, Fixed),  // 42
    unitGroup(5),  // 43-46
    choice("flt_type", "Filter Type", OptionList::flt_type, 1, Auto),  // 47
    choice("echo_time", "Space Time", OptionList::echo_time, 2, Auto),  // 48
    choice("phs_mode", "Phase Mode", OptionList::phs_mode, 1, Fixed),  // 49
    integer("length", "Length", "steps", 2, 16, 16, Fixed),  // 50
    integer("step", "Edit Beat", "", 0, 4, 0, Fixed),  // 51
    toggle("l_stutter", "Stutter Lamp", 0, Fixed),  // 52
    toggle("l_reverse", "Reverse Lamp", 0, Fixed),  // 53
    toggle("l_brake", "Stretch Lamp", 0, Fixed),  // 54
    toggle("l_gate", "Gate Lamp", 0, Fixed),  // 55
    toggle("l_filter", "Filter Lamp", 0, Fixed),  // 56
    toggle("l_echo", "Space Lamp", 0, Fixed),  // 57
    toggle("l_phase", "Cut-Up Lamp", 0, Fixed),  // 58
    toggle("nextbar", "Next Bar", 0, Fixed),  // 59
    toggle("store", "Store", 0, Fixed),  // 60
    family(integer("sc%dname", "Scene %d Name", "", 0, 1000, 0, Fixed), 1, 6),  // 61-66
    choice("sceneset", "Scene Set", OptionList::sceneset, 0, Fixed),  // 67
    toggle("p_pitch", "Punch Pitch", 0, Fixed),  // 68
    toggle("pitch_on", "Pitch On", 0, Fixed),  // 69
    cont("pitch_amt", "Pit Amount", "st", -12, 12, 7, 0, Fixed),  // 70
    choice("pitch_motion", "Pit Motion", OptionList::echo_motion, 0, Fixed),  // 71
    choice("pitch_pat", "Pit Pattern", OptionList::stut_pat, 29, Fixed),  // 72
    toggle("l_pitch", "Pitch Lamp", 0, Fixed),  // 73
    toggle("p_loop", "Punch Loop", 0, Fixed),  // 74
    toggle("loop_on", "Loop On", 0, Fixed),  // 75
    choice("loop_style", "Loop Length", OptionList::loop_style, 2, Fixed),  // 76
    choice("loop_feel", "Loop Feel", OptionList::loop_feel, 0, Fixed),  // 77
    choice("loop_pat", "Loop Pattern", OptionList::stut_pat, 25, Fixed),  // 78
    toggle("l_loop", "Loop Lamp", 0, Fixed),  // 79
    choice("tape_speed", "Tape Speed", OptionList::tape_speed, 0, Fixed),  // 80
    cont("space_verb", "Space Verb", "%", 0, 100, 0, 0, Auto),  // 81
    choice("space_feed", "Space Feed", OptionList::space_feed, 0, Auto),  // 82
    choice("random_mode", "Random Mode", OptionList::random_mode, 0, Fixed),  // 83
    cont("space_duck", "Space Duck", "%", 0, 100, 60, 0, Auto),  // 84
    choice("punch_mode", "Punch Mode", OptionList::punch_mode, 0, Fixed),  // 85
    choice("ramp_len", "Ramp Time", OptionList::ramp_len, 1, Fixed),  // 86
    choice("slice_feel", "Cut-Up Feel", OptionList::slice_feel, 0, Fixed),  // 87
    choice("loop_dir", "Loop Style", OptionList::loop_dir, 0, Fixed),  // 88
    cont("flange_fb", "Flange Feedback", "%", 0, 100, 50, 0, Fixed),  // 89
    cont("flange_depth", "Flange Blend", "%", 0, 100, 100, 0, Fixed),  // 90
    cont("space_lowcut", "Space Low Cut", "Hz", 20, 800, 250, 0, Auto),  // 91
    choice("ramp_end", "Ramp End", OptionList::ramp_end, 3, Fixed),  // 92
    choice("vintage_grain", "Stretch Cycle", OptionList::vintage_grain, 1, Fixed),  // 93
    integer("v_stutter", "Edit Bar", "", 0, 4, 0, Fixed),  // 94
    integer("v_reverse", "Random View", "", 0, 2, 0, Fixed),  // 95
    choice("v_gate", "Edit Every", OptionList::v_gate, 0, Fixed),  // 96
    choice("v_filter", "Edit Place", OptionList::v_filter, 8, Fixed),  // 97
    toggle("v_space", "Edit Fits", 1, Fixed),  // 98
    integer("v_slice", "View 6", "", 0, 29, 29, Fixed),  // 99
    integer("v_loop", "View 7", "", 0, 29, 29, Fixed),  // 100
    cont("v_stretch", "Focus Rate", "%", 0, 100, 0, 0, Fixed),  // 101
    choice("tiles", "Edit Effect", OptionList::tiles, 0, Fixed),  // 102
    family(toggle("scene%d", "Scene %d", 0, Auto), 1, 8),  // 103-110
    choice("bank", "Bank", OptionList::bank, 0, Fixed),  // 111
    choice("punch_quant", "Punch Quantize", OptionList::punch_quant, 3, Fixed),  // 112
    toggle("bb_stutter", "Bass Stutter", 0, Fixed),  // 113
    toggle("bb_reverse", "Bass Reverse", 1, Fixed),  // 114
    toggle("bb_gate", "Bass Gate", 0, Fixed),  // 115
    toggle("bb_filter", "Bass Filter", 0, Fixed),  // 116
    toggle("bb_slice", "Bass Cut-Up", 0, Fixed),  // 117
    toggle("bb_loop", "Bass Loop", 1, Fixed),  // 118
    toggle("bb_stretch", "Bass Stretch", 1, Fixed),  // 119
    family(integer("sc%dname", "Scene %d Name", "", 0, 1000, 0, Fixed), 7, 2),  // 120-121
    family(integer("tile%d", "Tile %d", "", 0, 23, 0, Fixed), 1, 8),  // 122-129
    integer("bankview", "Bank View", "", 0, 11, 0, Fixed),  // 130
    integer("storeview", "Store View", "", 0, 2, 0, Fixed),  // 131
    choice("timing", "Trigger", OptionList::timing, 3, Auto),  // 132
    choice("random_roll", "New Roll", OptionList::random_roll, 0, Fixed),  // 133
    cont("space_highcut", "Space High Cut", "", 0, 100, 64.6f, 1, Auto),  // 134
    choice("flange_rate", "Flange Cycle", OptionList::flange_rate, 1, Fixed),  // 135
    cont("flange_sweep", "Flange Depth", "%", 0, 100, 50, 0, Fixed),  // 136
    family(cont("focus%d", "Focus %d", "", 0, 100, 0, 1, Auto), 1, 4),  // 137-140
    toggle("focus_lock", "Focus Locked", 0, Fixed),  // 141
    choice("focus_fx", "Focus Effect", OptionList::tiles, 0, Fixed),  // 142
    toggle("latch", "Latch", 0, Auto),  // 143
    choice("scene_len", "Scene Phrase", OptionList::scene_len, 2, Fixed),  // 144
    choice("scene_start", "Launch", OptionList::scene_start, 1, Fixed),  // 145
    choice("theme", "Theme", OptionList::theme, 0, Fixed),  // 146
    cont("chance_stut", "Stut Chance", "%", 0, 100, 100, 0, Fixed),  // 147
    cont("chance_rev", "Rev Chance", "%", 0, 100, 100, 0, Fixed),  // 148
    cont("chance_gate", "Gate Chance", "%", 0, 100, 100, 0, Fixed),  // 149
    cont("chance_flt", "Flt Chance", "%", 0, 100, 100, 0, Fixed),  // 150
    cont("chance_space", "Space Chance", "%", 0, 100, 100, 0, Fixed),  // 151
    cont("chance_slice", "Cut-Up Chance", "%", 0, 100, 85, 0, Fixed),  // 152
    cont("chance_loop", "Loop Chance", "%", 0, 100, 100, 0, Fixed),  // 153
    cont("chance_str", "Stretch Chance", "%", 0, 100, 100, 0, Fixed),  // 154
    cont("stut_gate", "Stut Trim", "%", 0, 100, 0, 0, Fixed),  // 155
    cont("rev_fade", "Rev Soft", "%", 0, 100, 0, 0, Fixed),  // 156
    choice("gate_shape", "Gate Shape", OptionList::gate_shape, 9, Fixed),  // 157
    cont("loop_smooth", "Loop Edge", "%", 0, 100, 75, 0, Fixed),  // 158
    family(toggle("tap%d", "Screen Press %d", 0, Auto), 1, 6),  // 159-164
    toggle("tap7", "Screen Press (retired)", 0, Fixed),  // 165
    toggle("tap8", "Screen Press 7", 0, Auto),  // 166
    choice("focus_pat", "Focus Pattern", OptionList::stut_pat, 28, Fixed),  // 167
    family(integer("q%dview", "Q%d View", "", 0, 24, 0, Fixed), 1, 4),  // 168-171
    integer("focusview", "Focus View", "", 0, 7, 0, Fixed),  // 172
    integer("labelview", "Label View", "", 0, 7, 0, Fixed),  // 173
    choice("q3active", "Q3 Active", OptionList::q3active, 1, Fixed),  // 174
    integer("vu_in", "VU In", "", 0, 31, 0, Fixed),  // 175
    integer("vu_out", "VU Out", "", 0, 31, 0, Fixed),  // 176
    family(integer("btn%dview", "Button %d View", "", 0, 5, 0, Fixed), 1, 3),  // 177-179
    integer("btn4view", "Button 4 View", "", 0, 11, 0, Fixed),  // 180
    family(integer("btn%dview", "Button %d View", "", 0, 5, 0, Fixed), 5, 4),  // 181-184
    integer("patview", "Place View", "", 0, 27, 0, Fixed),  // 185
    everyFamily(),  // 186-193
    placeFamily(),  // 194-201
    choice("focus_every", "Focus Every", OptionList::v_gate, 0, Fixed),  // 202
    choice("focus_place", "Focus Place", OptionList::v_filter, 8, Fixed),  // 203
    cont("everyview1", "Focus Phase", "ms", 0, 30, 0, 1, Fixed),  // 204
    family(integer("everyview%d", "Every View", "", 0, 11, 0, Fixed), 2, 7),  // 205-211
    grid(integer("beatview%d_%d", "Beat View", "", 0, 31, 0, Fixed), 8, 4),  // 212-243
    choice("meters", "Meters", OptionList::meters, 0, Fixed),  // 244
    choice("space_end", "Space Ending", OptionList::space_end, 3, Auto),  // 245
    choice("random_scope", "Keep FX", OptionList::q3active, 0, Fixed),  // 246
    choice("str_start", "Stretch Start", OptionList::str_start, 0, Auto),  // 247
    cont("str_rate", "Stretch Rate", "%", 0, 100, 0, 0, Auto),  // 248
    cont("str_phase", "Stretch Phase", "ms", 0, 30, 0, 1, Auto),  // 249
    toggle("latched_stut", "Latched Stutter", 0, Auto),  // 250
    toggle("latched_rev", "Latched Reverse", 0, Auto),  // 251
    toggle("latched_gate", "Latched Gate", 0, Auto),  // 252
    toggle("latched_flt", "Latched Filter", 0, Auto),  // 253
    toggle("latched_space", "Latched Space", 0, Auto),  // 254
    toggle("latched_slice", "Latched Cut-Up", 0, Auto),  // 255
    toggle("latched_loop", "Latched Loop", 0, Fixed),  // 256
    toggle("latched_str", "Latched Stretch", 0, Auto),  // 257
    cont("cut_move", "Cut-Up Move", "%", 0, 100, 50, 0, Auto),  // 258
    cont("cut_wild", "Cut-Up Wild", "%", 0, 100, 60, 0, Auto),  // 259
    integer("cut_pick", "Cut-Up Pick", "", 0, 999, 0, Fixed),  // 260
    integer("scene_held", "Scene Held", "", 0, 255, 0, Fixed),  // 261
    choice("cut_fill", "Cut-Up Fill", OptionList::cut_fill, 2, Auto),  // 262
    toggle("prep", "Prep", 0, Fixed),  // 263
    family(integer("tilename%d", "Tile %d Name", "", 0, 34, 0, Fixed), 1, 8),  // 264-271
};

// The parameter count of one row. Both compile-time checks and addCatalogue advance their running
// index with it, so the assertions and the registration agree on where each row starts. The final
// return 0 is reached only for a shape value outside the enumeration.
constexpr int32_t rowParams(const CatalogueRow& r) {
    switch (r.shape) {
        case RowShape::Single: return 1;
        case RowShape::Family: return r.count;
        case RowShape::Grid: return r.count * r.width;
        case RowShape::UnitGroup: return 4;
        case RowShape::EveryFamily:
        case RowShape::PlaceFamily: return kNumUnits;
    }
    return 0;
}

// Evaluated while compiling by the static_assert below; a row added or removed without changing
// kNumParams in the header stops the build.
constexpr int32_t catalogueParams() {
    int32_t n = 0;
    for (const CatalogueRow& r : kCatalogue) n += rowParams(r);
    return n;
}
static_assert(catalogueParams() == kNumParams, "the catalogue must hold 272 parameters");

// Each unit group and the Every/Place families must land where the per-unit
// tables expect them.
constexpr bool groupsLandOnTheirFirstParam() {
    // Walks the rows with a running index exactly as addCatalogue does. The unit array maps a call
    // index to its unit in kEffectUnitCalls order. For example unitGroup(2) begins at 27, so the
    // check passes only if effectFirstParam[Stretch] is 27. everyFamily must begin at
    // kFirstEveryParam and placeFamily at kFirstPlaceParam.
    int32_t index = 0;
    for (const CatalogueRow& r : kCatalogue) {
        if (r.shape == RowShape::UnitGroup) {
            const int32_t unit[] = {Stutter, Reverse, Stretch, Gate, Filter, CutUp};
            if (effectFirstParam[unit[r.count]] != index) return false;
        }
        if (r.shape == RowShape::EveryFamily && index != kFirstEveryParam) return false;
        if (r.shape == RowShape::PlaceFamily && index != kFirstPlaceParam) return false;
        index += rowParams(r);
    }
    return true;
}
static_assert(groupsLandOnTheirFirstParam());

// Both numbers are always passed. A pattern with one %d formats only the first and ignores b, so
// Family and the Every and Place families share this with Grid. Patterns may hold only int
// conversions, and a result longer than 63 characters is cut short by snprintf.
std::string numbered(const char* pattern, int32_t a, int32_t b = 0) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, a, b);
    return buffer;
}

// A Choice goes through makeChoiceParam with the texts and the rounded default; every other kind
// copies its fields straight from the row. automatable is set after both branches, so the row's
// flag replaces whatever makeChoiceParam set.
zol::ParamDesc describe(const CatalogueRow& r, const std::vector<std::string>* options) {
    zol::ParamDesc d;
    if (r.kind == zol::ParamKind::Choice) {
        // Copied, because the lists built in addCatalogue are shared by every row that uses them
        // and makeChoiceParam takes its texts by move. A null list gives a choice with no texts.
        std::vector<std::string> texts = options != nullptr ? *options : std::vector<std::string>{};
        d = zol::makeChoiceParam(r.id, r.name, std::move(texts), zol::roundToInt<int32_t>(r.defaultValue));
    } else {
        d.kind = r.kind;
        d.id = std::string(r.id);
        d.name = std::string(r.name);
        d.label = std::string(r.label);
        d.minValue = r.minValue;
        d.maxValue = r.maxValue;
        d.defaultValue = r.defaultValue;
        d.decimals = r.decimals;
    }
    d.automatable = r.automatable;
    return d;
}

// addParameter returns the index it assigned. A mismatch means the plug-in already held
// parameters, or a row registered a different count from rowParams; registration then stops with
// logic_error. The return value is not used by addCatalogue.
int32_t expectIndex(int32_t got, int32_t expected) {
    if (got != expected) throw std::logic_error("parameter registered out of order");
    return got;
}

}  // namespace

// n is 0 for None or an out-of-range value, giving an empty vector. For k below n, optionText
// never returns null, so every emplace_back gets a real text.
std::vector<std::string> optionTexts(OptionList list) {
    std::vector<std::string> texts;
    const int32_t n = optionCount(list);
    texts.reserve(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) texts.emplace_back(optionText(list, k));
    return texts;
}

// Only the first index is returned. Callers reach the other three as first + 1 to first + 3;
// addCatalogue, for one, reads a unit's pattern at effectFirstParam[u] + kGroupPattern. None of
// the four is checked against an expected index here; addCatalogue checks only the returned On
// index.
int32_t addEffectUnitParams(zol::Plugin& plugin, const char* prefix, const char* onName, const char* amountName,
                            const char* motionName, const std::vector<std::string>& motionOptions,
                            const char* patternName, const std::vector<std::string>& patternOptions,
                            float amountDefault, int32_t patternDefault, int32_t motionDefault,
                            int32_t motionNotAutomatable) {
    const std::string p = prefix;

    // The On switch sets only kind, id and name; its range, default and automatable flag are
    // ParamDesc's defaults.
    zol::ParamDesc on;
    on.kind = zol::ParamKind::Switch;
    on.id = p + "_on";
    on.name = std::string(onName);
    const int32_t first = plugin.addParameter(on);

    // The amount leaves kind and automatable at ParamDesc's defaults, and only its range, label,
    // default and decimals come from here. amountDefault is in percent; for Stretch it is
    // 72.59499.
    zol::ParamDesc amount;
    amount.id = p + "_amt";
    amount.name = std::string(amountName);
    amount.label = std::string("%");
    amount.minValue = 0.0f;
    amount.maxValue = 100.0f;
    amount.defaultValue = amountDefault;
    amount.decimals = 0;
    plugin.addParameter(amount);

    // makeChoiceParam takes its texts by move, so the shared motion list is copied first.
    std::vector<std::string> motionTexts = motionOptions;
    const std::string motionId = p + "_motion";
    zol::ParamDesc motion = zol::makeChoiceParam(motionId.c_str(), motionName, std::move(motionTexts), motionDefault);
    // Any nonzero value makes the motion fixed. In kEffectUnitCalls only Stretch and Cut-Up pass
    // 1.
    motion.automatable = motionNotAutomatable == 0;
    plugin.addParameter(motion);

    std::vector<std::string> patternTexts = patternOptions;
    const std::string patternId = p + "_pat";
    zol::ParamDesc pattern =
        zol::makeChoiceParam(patternId.c_str(), patternName, std::move(patternTexts), patternDefault);
    // The pattern is never automatable, whatever the call.
    pattern.automatable = false;
    plugin.addParameter(pattern);

    return first;
}

void addCatalogue(zol::Plugin& plugin) {
    // Every option list is built once, in OptionList order, so that lists[i] belongs to list value
    // i. listOf returns null for None (-1), and describe treats that as a choice with no texts.
    // The UnitGroup case dereferences listOf directly, so each motionList there must be a real
    // list.
    std::vector<std::vector<std::string>> lists;
    lists.reserve(kNumOptionLists);
    for (int32_t i = 0; i < kNumOptionLists; ++i) lists.push_back(optionTexts(static_cast<OptionList>(i)));
    auto listOf = [&](OptionList l) -> const std::vector<std::string>* {
        const int32_t i = static_cast<int32_t>(l);
        return i >= 0 && i < kNumOptionLists ? &lists[static_cast<size_t>(i)] : nullptr;
    };

    // index is the catalogue index at which the current row must begin. It advances by rowParams
    // after each row, as in groupsLandOnTheirFirstParam, so each expectIndex compares with the
    // index the static_asserts checked.
    int32_t index = 0;
    for (const CatalogueRow& r : kCatalogue) {
        switch (r.shape) {
            case RowShape::Single:
                expectIndex(plugin.addParameter(describe(r, listOf(r.options))), index);
                break;
            case RowShape::Family:
            case RowShape::Grid:
                // For a Family, width stays 1 from row(), so the inner loop runs once and member a
                // lands at index + a. For a Grid, member (a, b) lands at index + a * width + b;
                // each is described afresh and then given its numbered id and name.
                for (int32_t a = 0; a < r.count; ++a) {
                    for (int32_t b = 0; b < (r.shape == RowShape::Grid ? r.width : 1); ++b) {
                        zol::ParamDesc d = describe(r, listOf(r.options));
                        d.id = numbered(r.id, r.firstNumber + a, 1 + b);
                        d.name = numbered(r.name, r.firstNumber + a, 1 + b);
                        expectIndex(plugin.addParameter(d), index + a * r.width + b);
                    }
                }
                break;
            case RowShape::UnitGroup: {
                // All six groups take their pattern texts from the same stut_pat list; only the
                // motion list differs per call.
                const EffectUnitCall& c = kEffectUnitCalls[r.count];
                expectIndex(addEffectUnitParams(plugin, c.prefix, c.onName, c.amountName, c.motionName,
                                                *listOf(c.motionList), c.patternName, *listOf(OptionList::stut_pat),
                                                c.amountDefault, c.patternDefault, c.motionDefault,
                                                c.motionNotAutomatable),
                            index);
                break;
            }
            case RowShape::EveryFamily:
            case RowShape::PlaceFamily:
                // The defaults follow the unit's pattern default (registered
                // earlier) through patternToEveryPlace. Loop's pair is not
                // automatable.
                for (int32_t u = 0; u < kNumUnits; ++u) {
                    // Reads the pattern default from the parameter already registered, so every
                    // unit's pattern must come before the families at 186 and 194. For Stretch the
                    // pattern default is 28, so its Every and Place defaults are
                    // patternToEveryPlace[28].every and .place. clampIndex bounds the rounded
                    // value by kNumPatterns before the lookup.
                    const zol::ParamDesc& pattern =
                        plugin.params[static_cast<size_t>(effectFirstParam[u] + kGroupPattern)];
                    const EveryPlace ep =
                        patternToEveryPlace[clampIndex(zol::roundToInt<int32_t>(pattern.defaultValue), kNumPatterns)];
                    const bool every = r.shape == RowShape::EveryFamily;
                    zol::ParamDesc d = describe(r, listOf(r.options));
                    d.id = numbered(r.id, u + 1);
                    // The row's name begins with a space, so the unit's short name and the row
                    // name join into one label.
                    d.name = std::string(effectShortNames[u]) + r.name;  // "Stut Every", "Cut-Up Place"
                    d.defaultValue = static_cast<float>(every ? ep.every : ep.place);
                    d.automatable = u != Loop;
                    expectIndex(plugin.addParameter(d), index + u);
                }
                break;
        }
        // Runs for every shape, including UnitGroup, whose four parameters come from
        // addEffectUnitParams rather than from the loops above.
        index += rowParams(r);
    }
}

}  // namespace zq
