// The effect's own display texts: one rule per parameter group that has a
// text of its own (note lengths, rates with units, slot and bank names,
// place names, OFF, OPEN, SWITCH and the like), the framework's default
// text for every other parameter, and one normalisation for all of them.
//
// Every rule prints into a fixed buffer of kDisplayTextBytes through the
// C-locale formatter, so a text never outgrows the buffer and a host that
// set a decimal comma still sees "5.2 kHz". Names (scene labels, place
// names, table texts) are only ever "%s" arguments.
#include "effect/display_texts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "effect/catalogue.h"
#include "effect/tables.h"
#include "effect/zqskarven.h"
#include "engine/cut_up_rules.h"
#include "framework/numeric.h"
#include "framework/text.h"

namespace zq {

namespace {

bool isDigit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

std::string normalizeDisplayText(const std::string& text) {
    std::string out = text;
    const size_t n = out.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c < 'a' || c > 'z') continue;
        if (c == 'x') {
            // Looked up in the input: the neighbours that decide are never
            // letters, so capitals made so far do not matter.
            const unsigned char before = i == 0 ? ' ' : static_cast<unsigned char>(text[i - 1]);
            const bool standsFirst = before == ' ' || before == '/' || isDigit(before);
            if (standsFirst && i + 1 < n && isDigit(static_cast<unsigned char>(text[i + 1]))) continue;
        }
        out[i] = static_cast<char>(c - ('a' - 'A'));
    }

    for (const UnitSuffixFix& fix : unitSuffixFixes) {
        const size_t len = std::strlen(fix.upper);
        for (size_t at = out.find(fix.upper); at != std::string::npos; at = out.find(fix.upper, at + 1)) {
            if (at == 0 || !isDigit(static_cast<unsigned char>(out[at - 1]))) continue;
            const size_t end = at + len;
            if (end != out.size() && out[end] != ' ') continue;
            out.replace(at, len, fix.written);
        }
    }
    return out;
}

}  // namespace zq

namespace {

using zol::formatCLocale;

// Parameters this file addresses that the catalogue's index names do not
// cover, with the display names they carry.
constexpr int32_t kChaos = 3;
constexpr int32_t kStutRate = zq::effectFirstParam[zq::Stutter] + zq::kGroupAmount;
constexpr int32_t kRevLength = zq::effectFirstParam[zq::Reverse] + zq::kGroupAmount;
constexpr int32_t kGateGrid = zq::effectFirstParam[zq::Gate] + zq::kGroupAmount;
constexpr int32_t kFltCutoff = zq::effectFirstParam[zq::Filter] + zq::kGroupAmount;
constexpr int32_t kSpaceTail = zq::effectFirstParam[zq::Space] + zq::kGroupAmount;
constexpr int32_t kScene1Name = 61;   // Scene 1..6 Name: 61..66, slots 0..5
constexpr int32_t kScene7Name = 120;  // Scene 7, 8 Name: 120, 121, slots 6, 7
constexpr int32_t kFlangeFeedback = 89;
constexpr int32_t kFlangeBlend = 90;
constexpr int32_t kView6 = 99;
constexpr int32_t kView7 = 100;
constexpr int32_t kFocusEffect = 142;
constexpr int32_t kStretchChance = 154;  // the last of the eight chances
constexpr int32_t kLoopEdge = 158;
constexpr int32_t kFirstEveryView = 205;
constexpr int32_t kLastEveryView = 211;
constexpr int32_t kFocusKnobs = 4;

// A focus knob shows the text of the control it stands for, which must
// have a text of its own to give: no focus page may name a focus knob (the
// text would go round) or lie outside the parameters.
constexpr bool focusControlsNameNoFocusKnob() {
    for (const auto& page : zq::focusControls) {
        for (const zq::FocusControl& control : page) {
            if (control.param < 0 || control.param >= zq::kNumParams) return false;
            if (control.param >= zq::param::focus1 && control.param < zq::param::focus1 + kFocusKnobs) return false;
        }
    }
    return true;
}
static_assert(focusControlsNameNoFocusKnob(), "a focus control names a focus knob");

// A set of parameter indices, for a rule's row.
struct IndexSet {
    uint64_t bits[(zq::kNumParams + 63) / 64] = {};
    constexpr bool has(int32_t i) const noexcept {
        return i >= 0 && i < zq::kNumParams && ((bits[i / 64] >> (i % 64)) & 1u) != 0;
    }
};
constexpr IndexSet span(int32_t first, int32_t last) {
    IndexSet s;
    for (int32_t i = first; i <= last; ++i) s.bits[i / 64] |= uint64_t{1} << (i % 64);
    return s;
}
constexpr IndexSet one(int32_t i) { return span(i, i); }
constexpr IndexSet operator|(IndexSet a, const IndexSet& b) {
    for (size_t w = 0; w < std::size(a.bits); ++w) a.bits[w] |= b.bits[w];
    return a;
}

// What a rule works from: p the plain value, r = p rounded half away from
// zero, v the unit clamp of p x 0.01 in single precision (the form the
// engine reads the percent settings in).
struct RuleInput {
    ZQSKARVEN& fx;
    int32_t index;
    float p;
    int32_t r;
    float v;
};

// Each rule prints its text into out (kDisplayTextBytes bytes).
using Rule = void (*)(const RuleInput& in, char* out);

struct DisplayRule {
    IndexSet indices;
    Rule write;
};

constexpr size_t kOut = zq::kDisplayTextBytes;

void focusKnobText(const RuleInput& in, char* out) {
    const int32_t unit = zq::clampIndex(in.fx.paramInt(kFocusEffect), zq::kNumUnits);
    const int32_t control = zq::focusControls[unit][in.index - zq::param::focus1].param;
    formatCLocale(out, kOut, "%s", in.fx.parameterDisplay(control).c_str());
}

void stutTrimText(const RuleInput& in, char* out) { formatCLocale(out, kOut, "%d%%", std::min(in.r, 90)); }

void percentText(const RuleInput& in, char* out) { formatCLocale(out, kOut, "%d%%", in.r); }

void volumeText(const RuleInput& in, char* out) { formatCLocale(out, kOut, "%.1f dB", static_cast<double>(in.p)); }

void focusLockedText(const RuleInput& in, char* out) {
    formatCLocale(out, kOut, "%s", in.p >= 0.5f ? "Locked" : "Follow");
}

void stretchPhaseText(const RuleInput& in, char* out) {
    if (in.p < 0.05f) {
        formatCLocale(out, kOut, "%s", "OFF");
        return;
    }
    formatCLocale(out, kOut, "%.1f ms", static_cast<double>(in.p));
}

void stretchRateText(const RuleInput& in, char* out) {
    if (in.p < 0.5f) {
        formatCLocale(out, kOut, "%s", "OFF");
        return;
    }
    formatCLocale(out, kOut, "%.1f kHz", (44100.0 - 216.0 * static_cast<double>(in.p)) / 1000.0);
}

void sceneNameText(const RuleInput& in, char* out) {
    const int32_t slot = in.index >= kScene7Name ? in.index - kScene7Name + 6 : in.index - kScene1Name;
    char label[kOut];
    in.fx.readSlotName(slot, label, sizeof label);
    formatCLocale(out, kOut, "%s", label);
}

void stutRateText(const RuleInput& in, char* out) {
    const int32_t k = std::clamp(zol::roundToInt<int32_t>(in.p * 0.01f * 9.0f), 0, 9);
    formatCLocale(out, kOut, "%s", zq::stutRateNames[k]);
}

void revLengthText(const RuleInput& in, char* out) {
    const int32_t k = std::clamp(zol::roundToInt<int32_t>(in.p * 0.02f), 0, 2);
    const int32_t list = in.fx.paramInt(zq::param::speed) == 1 ? 1 : 0;
    formatCLocale(out, kOut, "%s", zq::revLengthNames[list][k]);
}

void stretchAmountText(const RuleInput& in, char* out) {
    float v = in.p * 0.01f;
    if (!(v > 0.0f)) v = 0.0f;  // a NaN counts as 0
    if (v > 1.0f) v = 1.0f;
    const double f = std::round(10.0 * std::pow(20.0, static_cast<double>(v))) / 10.0;
    if (f >= 9.95 || std::fabs(f - std::round(f)) < 0.05) {
        formatCLocale(out, kOut, "x%d", zol::roundToInt<int32_t>(f));
    } else {
        formatCLocale(out, kOut, "x%.1f", f);
    }
}

void gateGridText(const RuleInput& in, char* out) {
    const int32_t k = std::clamp(zol::truncToInt<int32_t>(7.0f * in.v), 0, 6);
    formatCLocale(out, kOut, "%s", zq::gateGridNames[k]);
}

void fltCutoffText(const RuleInput& in, char* out) {
    const int32_t type = in.fx.paramInt(zq::param::flt_type);
    if (type == 2) {  // Flange: the sweep's delay
        formatCLocale(out, kOut, "%.1f ms", static_cast<double>(0.3f * std::pow(20.0f, in.v)));
        return;
    }
    const float e = std::pow(in.v, 0.8f);
    const float f = type == 1 ? 30.0f * std::pow(166.41667f, e) : 18000.0f * std::pow(1.0f / 90.0f, e);
    if (f >= 1000.0f) {
        formatCLocale(out, kOut, "%.1f kHz", static_cast<double>(f / 1000.0f));
    } else {
        formatCLocale(out, kOut, "%d Hz", zol::roundToInt<int32_t>(f));
    }
}

void cutUpSizeText(const RuleInput& in, char* out) {
    double x = static_cast<double>(in.p) * 0.01;
    if (!(x > 0.0)) x = 0.0;  // a NaN counts as 0, as for Stretch Amount
    if (x > 1.0) x = 1.0;
    const double s = std::pow(2.0, 2.5 * (x - 0.4));
    const double a = zq::cutup::nearestLength(false, std::max(4.0 * s, 1.0));
    const double b = zq::cutup::nearestLength(false, std::min(16.0 * s, 32.0));
    formatCLocale(out, kOut, "%s-%s", zq::lengthName(zol::roundToInt<int32_t>(a)),
                  zq::lengthName(zol::roundToInt<int32_t>(b)));
}

void spaceLowCutText(const RuleInput& in, char* out) {
    if (in.p <= 21.0f) {
        formatCLocale(out, kOut, "%s", "OFF");
        return;
    }
    formatCLocale(out, kOut, "%d Hz", in.r);
}

void viewPlaceText(const RuleInput& in, char* out) {
    if (in.r <= 27) {
        formatCLocale(out, kOut, "%s", zq::placeTable[std::max(in.r, 0)].name);
    } else if (in.r == 28) {
        formatCLocale(out, kOut, "%s", "Call (7 8)");
    } else {
        formatCLocale(out, kOut, "%s", "-");
    }
}

void bankText(const RuleInput& in, char* out) {
    const int32_t b = std::clamp(in.r, 0, 5);
    const char letter = static_cast<char>('A' + b);
    if (in.fx.storeArmed.load(std::memory_order_acquire) != 0) {
        formatCLocale(out, kOut, "%c %s", letter, zq::bankNames[b]);
    } else {
        formatCLocale(out, kOut, "%c", letter);
    }
}

void spaceHighCutText(const RuleInput& in, char* out) {
    if (in.p > 99.5f) {
        formatCLocale(out, kOut, "%s", "OPEN");
        return;
    }
    const float q = in.p < 0.0f ? 0.0f : in.p;
    const float e = std::pow(2.0f, q * 0.01f * 4.0f);  // kHz
    if (1000.0f * e < 9950.0f) {
        formatCLocale(out, kOut, "%.1f kHz", static_cast<double>(e));
    } else {
        formatCLocale(out, kOut, "%d kHz", zol::roundToInt<int32_t>(e));
    }
}

void everyViewText(const RuleInput& in, char* out) {
    const int32_t f = std::clamp(in.r, 0, 11);
    formatCLocale(out, kOut, "%d/%d", f % 4 + 1, zq::everyBars[f / 4]);
}

void cutUpMoveText(const RuleInput& in, char* out) {
    // In single precision, as the engine forms Move: 90 % is 90 x 0.01f,
    // exactly 0.9f, which lies below the double 0.9.
    if (in.v >= 0.9f) {
        formatCLocale(out, kOut, "%s", "SWITCH");
        return;
    }
    const double m = zq::cutup::moveMeanLength(in.v);
    int32_t best = 0;
    for (int32_t k = 1; k < 4; ++k) {
        if (std::fabs(zq::cutUpMoveBeats[k] - m) < std::fabs(zq::cutUpMoveBeats[best] - m)) best = k;
    }
    formatCLocale(out, kOut, "%s", zq::cutUpMoveNames[best]);
}

void cutUpFillText(const RuleInput& in, char* out) {
    formatCLocale(out, kOut, "%s", zq::cutUpFillNames[std::clamp(in.r, 0, 4)]);
}

// One row per rule; where rows overlap the first wins (Stut Trim before the
// chances' range).
constexpr DisplayRule kDisplayRules[] = {
    {span(zq::param::focus1, zq::param::focus1 + kFocusKnobs - 1), &focusKnobText},
    {one(zq::param::stut_gate), &stutTrimText},
    {span(zq::param::chance_stut, kStretchChance) | one(zq::param::rev_fade) | one(kLoopEdge), &percentText},
    {one(zq::param::volume), &volumeText},
    {one(zq::param::focus_lock), &focusLockedText},
    {one(zq::param::str_phase), &stretchPhaseText},
    {one(zq::param::str_rate), &stretchRateText},
    {span(kScene1Name, kScene1Name + 5), &sceneNameText},
    {span(kScene7Name, kScene7Name + 1), &sceneNameText},
    {one(zq::param::mix) | one(kChaos) | one(kSpaceTail) | one(zq::param::space_verb) | one(zq::param::space_duck) |
         one(kFlangeFeedback) | one(kFlangeBlend) | one(zq::param::flange_sweep),
     &percentText},
    {one(zq::param::cut_wild), &percentText},
    {one(kStutRate), &stutRateText},
    {one(kRevLength), &revLengthText},
    {one(zq::param::brk_amt), &stretchAmountText},
    {one(kGateGrid), &gateGridText},
    {one(kFltCutoff), &fltCutoffText},
    {one(zq::param::phs_amt), &cutUpSizeText},
    {one(zq::param::space_lowcut), &spaceLowCutText},
    {one(kView6) | one(kView7), &viewPlaceText},
    {one(zq::param::bank), &bankText},
    {one(zq::param::space_highcut), &spaceHighCutText},
    {span(kFirstEveryView, kLastEveryView), &everyViewText},
    {one(zq::param::cut_move), &cutUpMoveText},
    {one(zq::param::cut_fill), &cutUpFillText},
};

}  // namespace

bool ZQSKARVEN::getParameterText(int32_t index, std::string& text, float plain) {
    if (!formatParamDisplay(index, text, plain)) {
        text = validParameter(index) ? params[static_cast<size_t>(index)].formatValue(plain) : std::string();
    }
    text = zq::normalizeDisplayText(text);
    return true;
}

bool ZQSKARVEN::formatParamDisplay(int32_t index, std::string& text, float plain) {
    for (const DisplayRule& rule : kDisplayRules) {
        if (!rule.indices.has(index)) continue;
        const RuleInput in{*this, index, plain, zol::roundToInt<int32_t>(plain), zol::unitClamp(plain * 0.01f)};
        char out[zq::kDisplayTextBytes] = {};
        rule.write(in, out);
        text.assign(out);
        return true;
    }
    return false;
}
