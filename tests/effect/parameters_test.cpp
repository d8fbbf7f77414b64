// The 272 parameters: what the host reads back for every one of them, and
// the catalogue's records and option lists themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "effect/catalogue.h"
#include "effect/tables.h"
#include "tests/effect/catalogue_expectations.h"
#include "tests/effect/effect_fixture.h"

namespace zqtest {
namespace parameters_test {

// A null options pointer means the expectation has no option list, so the count is 0.
size_t optionCountOf(const ExpectedParam& e) {
    return e.options != nullptr ? expectedOptions(e.options).size() : 0;
}

// The expected cell comes from the framework's own toNormalized on a record of the same kind,
// range and option count, so the bitwise checks compare like with like; only the number of options
// matters to that record, not their texts.
float expectedDefaultCell(const ExpectedParam& e) {
    return normalizedOf(e.kind, e.minValue, e.maxValue, optionCountOf(e), e.defaultValue);
}

// The trace label is the index followed by the id, for example "0 volume".
std::string describe(const ExpectedParam& e) { return std::to_string(e.index) + " " + e.id; }

// The host shows option texts in capitals (units as written); the letters
// must still be the option's.
bool sameLetters(const std::string& shown, const std::string& option) {
    // Texts of different lengths never match; after that only ASCII a to z are folded to capitals,
    // so "Chop" matches "CHOP", while digits, punctuation and unit symbols must agree exactly.
    if (shown.size() != option.size()) return false;
    for (size_t i = 0; i < shown.size(); ++i) {
        char a = shown[i];
        char b = option[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

// Walks all 272 expectations through the host's dispatcher: name, label, the current value as the
// default cell, automatability as 1 or 0, and the display text of the default.
TEST_F(EffectHostTest, EveryParameterReadsBackItsNameLabelDefaultAndFlags) {
    int automatable = 0;
    for (const ExpectedParam& e : kExpectedParams) {
        SCOPED_TRACE(describe(e));
        EXPECT_EQ(host->paramName(e.index), e.name);
        EXPECT_EQ(host->paramLabel(e.index), e.label);
        // Bit for bit: the default is the float toNormalized gives, which is
        // not always the float nearest the fraction.
        EXPECT_EQ(bitsOf(host->getParameter(e.index)), bitsOf(expectedDefaultCell(e)));
        EXPECT_EQ(host->dispatch(vst::effCanBeAutomated, e.index), e.automatable ? 1 : 0);
        EXPECT_EQ(host->paramDisplay(e.index), e.defaultText);
        automatable += e.automatable ? 1 : 0;
    }
    // 85 of the 272 parameters are automatable; the total guards against the expectation table
    // itself drifting.
    EXPECT_EQ(automatable, 85);
    // Index 272 is one past the last parameter: the name query must return 0 and leave the
    // '#'-filled buffer untouched, and the automation query must answer 0.
    char untouched[40];
    std::memset(untouched, '#', sizeof untouched);
    EXPECT_EQ(host->dispatch(vst::effGetParamName, 272, 0, untouched), 0);
    EXPECT_EQ(untouched[0], '#');
    EXPECT_EQ(host->dispatch(vst::effCanBeAutomated, 272), 0);
}

// The properties give the full name as the label and its first seven characters as the short label
// (substr returns the whole name when it is shorter); the flags are chosen by kind.
TEST_F(EffectHostTest, EveryParameterShowsItsKindAndRangeInItsProperties) {
    for (const ExpectedParam& e : kExpectedParams) {
        SCOPED_TRACE(describe(e));
        vst::VstParameterProperties p{};
        ASSERT_EQ(host->dispatch(vst::effGetParameterProperties, e.index, 0, &p), 1);
        EXPECT_STREQ(p.label, e.name);
        EXPECT_EQ(std::string(p.shortLabel), std::string(e.name).substr(0, 7));
        switch (e.kind) {
            case K::Switch: EXPECT_EQ(p.flags, vst::kVstParameterIsSwitch); break;
            case K::Continuous: EXPECT_EQ(p.flags, 0); break;
            // Integer and Choice report integer bounds with unit steps, the bounds being the plain
            // range truncated to int; a Choice reports its option count less one as its maximum.
            case K::Integer:
            case K::Choice:
                EXPECT_EQ(p.flags, vst::kVstParameterUsesIntegerMinMax | vst::kVstParameterUsesIntStep);
                EXPECT_EQ(p.minInteger, static_cast<int32_t>(e.minValue));
                EXPECT_EQ(p.maxInteger, static_cast<int32_t>(e.maxValue));
                EXPECT_EQ(p.stepInteger, 1);
                EXPECT_EQ(p.largeStepInteger, 1);
                break;
        }
    }
}

// Text entry reaches every option of every choice, by its exact text only,
// and numbers reach both ends of every other range and no further.
TEST_F(EffectHostTest, TextEntryReachesEveryOptionAndBothEndsOfEveryRange) {
    for (const ExpectedParam& e : kExpectedParams) {
        SCOPED_TRACE(describe(e));
        // Option k of n must be accepted by its text and land on k/(n-1); with 4 options, the
        // third (k=2) sets 2/3. The display is compared with sameLetters because the host shows it
        // in capitals.
        if (e.kind == K::Choice) {
            const std::vector<std::string>& options = expectedOptions(e.options);
            for (size_t k = 0; k < options.size(); ++k) {
                ASSERT_TRUE(host->setParameterText(e.index, options[k].c_str())) << options[k];
                EXPECT_EQ(host->getParameter(e.index), static_cast<float>(k) / static_cast<float>(options.size() - 1));
                EXPECT_PRED2(sameLetters, host->paramDisplay(e.index), options[k]);
            }
            // The index written as a number is refused, just like an unknown text.
            EXPECT_FALSE(host->setParameterText(e.index, "0"));
            EXPECT_FALSE(host->setParameterText(e.index, "not an option"));
            continue;
        }
        // Other kinds take numbers. A value 1000 past either end must clamp to 1.0 or 0.0, and the
        // default typed back must give the default cell bit for bit; for Volume on -24..6, "1006"
        // gives 1, "-1024" gives 0 and "0" gives 24/30 = 0.8.
        char text[64];
        // %.9g carries enough significant digits for any float to survive the trip through text.
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(e.maxValue) + 1000.0);
        ASSERT_TRUE(host->setParameterText(e.index, text));
        EXPECT_EQ(host->getParameter(e.index), 1.0f);
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(e.minValue) - 1000.0);
        ASSERT_TRUE(host->setParameterText(e.index, text));
        EXPECT_EQ(host->getParameter(e.index), 0.0f);
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(e.defaultValue));
        ASSERT_TRUE(host->setParameterText(e.index, text));
        EXPECT_EQ(bitsOf(host->getParameter(e.index)), bitsOf(expectedDefaultCell(e)));
    }
}

// Built directly, the effect exposes its records, so each field is checked against the
// expectation. Every record must have skew 1 and no logarithmic mapping, and its value cell must
// already hold the normalised default.
TEST_F(EffectObjectTest, RecordsMatchTheCatalogueFieldByField) {
    ASSERT_EQ(fx->numParameters(), 272);
    for (const ExpectedParam& e : kExpectedParams) {
        SCOPED_TRACE(describe(e));
        const zol::ParamDesc& d = fx->params[static_cast<size_t>(e.index)];
        EXPECT_EQ(d.id, e.id);
        EXPECT_EQ(d.name, e.name);
        EXPECT_EQ(d.kind, e.kind);
        EXPECT_EQ(d.label, e.label);
        EXPECT_EQ(d.minValue, e.minValue);
        EXPECT_EQ(d.maxValue, e.maxValue);
        // The default is compared by bits, so a value one unit in the last place away fails.
        EXPECT_EQ(bitsOf(d.defaultValue), bitsOf(e.defaultValue));
        EXPECT_EQ(d.decimals, e.decimals);
        EXPECT_EQ(d.automatable, e.automatable);
        EXPECT_EQ(d.skew, 1.0f);
        EXPECT_FALSE(d.logarithmic);
        if (e.options != nullptr) {
            EXPECT_EQ(d.options, expectedOptions(e.options));
        } else {
            EXPECT_TRUE(d.options.empty());
        }
        EXPECT_EQ(bitsOf(fx->value(e.index)), bitsOf(expectedDefaultCell(e)));
    }
}

// A set of 272 distinct ids proves that no id repeats, and the first and last records fix both
// ends of the order.
TEST_F(EffectObjectTest, IdsAreUniqueAndFamiliesFollowTheirNumbering) {
    const auto& p = fx->params;
    std::set<std::string> ids;
    for (const zol::ParamDesc& d : p) ids.insert(d.id);
    EXPECT_EQ(ids.size(), 272u);
    EXPECT_EQ(p.front().id, "volume");
    EXPECT_EQ(p.back().id, "tilename8");

    std::map<std::string, int> names;
    for (const zol::ParamDesc& d : p) ++names[d.name];
    EXPECT_EQ(names["Every View"], 7);
    EXPECT_EQ(names["Beat View"], 32);

    // The 32 Beat View records fill 212 to 243 row by row: beatview1_1 at 212, beatview2_1 at 216,
    // and beatview8_4 at 212 + 28 + 3 = 243.
    for (int a = 1; a <= 8; ++a) {
        for (int b = 1; b <= 4; ++b) {
            char id[32];
            std::snprintf(id, sizeof id, "beatview%d_%d", a, b);
            EXPECT_EQ(p[static_cast<size_t>(212 + 4 * (a - 1) + (b - 1))].id, id);
        }
    }
    // The Scene Name family is split around the scene buttons and bass keeps.
    EXPECT_EQ(p[66].id, "sc6name");
    // Scene 7's name record sits at 120 and Scene 8's right after it, far from sc6name at 66.
    EXPECT_EQ(p[120].id, "sc7name");
    EXPECT_EQ(p[121].name, "Scene 8 Name");
    // Exceptions to the numbering.
    EXPECT_EQ(p[165].name, "Screen Press (retired)");
    EXPECT_FALSE(p[165].automatable);
    EXPECT_EQ(p[166].name, "Screen Press 7");
    EXPECT_EQ(p[204].id, "everyview1");
    EXPECT_EQ(p[204].name, "Focus Phase");
    EXPECT_EQ(p[99].name, "View 6");
    EXPECT_EQ(p[101].name, "Focus Rate");
    EXPECT_EQ(p[180].maxValue, 11.0f);  // Button 4 View counts further than its neighbours
}

// For each grouped unit, the first record's id ends in "_on"; dropping those three characters
// gives the prefix ("stut_on" gives "stut"), and the next three records must be the prefix
// followed by "_amt", "_motion" and "_pat".
TEST_F(EffectObjectTest, UnitGroupsCarryTheBuildersIdsAndFlags) {
    for (int32_t u = 0; u < zq::kNumUnits; ++u) {
        if (u == zq::Space || u == zq::Loop) continue;  // registered one by one
        const int32_t f = zq::effectFirstParam[u];
        const std::string prefix = fx->params[static_cast<size_t>(f)].id.substr(0, fx->params[static_cast<size_t>(f)].id.size() - 3);
        SCOPED_TRACE(prefix);
        EXPECT_EQ(fx->params[static_cast<size_t>(f)].id, prefix + "_on");
        EXPECT_EQ(fx->params[static_cast<size_t>(f + 1)].id, prefix + "_amt");
        EXPECT_EQ(fx->params[static_cast<size_t>(f + 2)].id, prefix + "_motion");
        EXPECT_EQ(fx->params[static_cast<size_t>(f + 3)].id, prefix + "_pat");
        // The pattern record offers the full pattern list and is not automatable.
        EXPECT_FALSE(fx->params[static_cast<size_t>(f + 3)].automatable);
        EXPECT_EQ(fx->params[static_cast<size_t>(f + 3)].options.size(), static_cast<size_t>(zq::kNumPatterns));
    }
}

// Each unit's pattern default, read as a plain number from its fourth record, picks a row of
// patternToEveryPlace, and that row's every and place must equal the defaults of the unit's Every
// and Place records.
TEST_F(EffectObjectTest, EveryAndPlaceDefaultsFollowEachUnitsPatternDefault) {
    for (int32_t u = 0; u < zq::kNumUnits; ++u) {
        SCOPED_TRACE(zq::effectShortNames[u]);
        const int32_t pattern = static_cast<int32_t>(fx->params[static_cast<size_t>(zq::effectFirstParam[u] + 3)].defaultValue);
        const zol::ParamDesc& every = fx->params[static_cast<size_t>(zq::kFirstEveryParam + u)];
        const zol::ParamDesc& place = fx->params[static_cast<size_t>(zq::kFirstPlaceParam + u)];
        EXPECT_EQ(every.defaultValue, static_cast<float>(zq::patternToEveryPlace[pattern].every));
        EXPECT_EQ(place.defaultValue, static_cast<float>(zq::patternToEveryPlace[pattern].place));
        EXPECT_EQ(every.name, std::string(zq::effectShortNames[u]) + " Every");
        EXPECT_EQ(place.name, std::string(zq::effectShortNames[u]) + " Place");
        // Of the eight Every records, only Loop's is not automatable.
        EXPECT_EQ(every.automatable, u != zq::Loop);
    }
    EXPECT_EQ(fx->params[186].defaultValue, 0.0f);  // Stut Pattern 28 gives 4 Bars ...
    EXPECT_EQ(fx->params[194].defaultValue, 8.0f);  // ... and Beat 4
}

// The catalogue's 43 lists are walked by casting each index to OptionList; None, and the value 43
// just past the lists, give no texts and a count of 0.
TEST_F(EffectObjectTest, OptionListsAreTheFortyThreeOfTheCatalogue) {
    ASSERT_EQ(kExpectedOptionLists.size(), static_cast<size_t>(zq::kNumOptionLists));
    for (int32_t i = 0; i < zq::kNumOptionLists; ++i) {
        const auto list = static_cast<zq::OptionList>(i);
        SCOPED_TRACE(kExpectedOptionLists[static_cast<size_t>(i)].list);
        EXPECT_EQ(zq::optionTexts(list), kExpectedOptionLists[static_cast<size_t>(i)].texts);
        EXPECT_EQ(zq::optionCount(list), static_cast<int32_t>(kExpectedOptionLists[static_cast<size_t>(i)].texts.size()));
    }
    EXPECT_TRUE(zq::optionTexts(zq::OptionList::None).empty());
    EXPECT_EQ(zq::optionCount(zq::OptionList::None), 0);
    EXPECT_EQ(zq::optionCount(static_cast<zq::OptionList>(43)), 0);
    // The derived lists: pattern and place names, and the scene list.
    EXPECT_EQ(zq::optionTexts(zq::OptionList::stut_pat)[23], zq::patternTable[23].name);
    EXPECT_EQ(zq::optionTexts(zq::OptionList::v_filter)[9], zq::placeTable[9].name);
    EXPECT_EQ(zq::optionTexts(zq::OptionList::scene).back(), "Random");
    // On before Off in Meters only.
    EXPECT_EQ(fx->params[244].options.front(), "On");
    EXPECT_EQ(fx->params[174].options.front(), "Off");
    EXPECT_EQ(fx->params[246].options.front(), "Off");
}

TEST_F(EffectObjectTest, RangesAndDefaultsAreConsistent) {
    // For every record, the default lies within its range; a Choice's maximum is its option count
    // less one and its default is a whole number, and a Switch spans 0 to 1.
    for (const zol::ParamDesc& d : fx->params) {
        SCOPED_TRACE(d.id);
        EXPECT_LE(d.minValue, d.defaultValue);
        EXPECT_GE(d.maxValue, d.defaultValue);
        if (d.kind == zol::ParamKind::Choice) {
            EXPECT_EQ(d.maxValue, static_cast<float>(d.options.size()) - 1.0f);
            EXPECT_EQ(d.defaultValue, std::round(d.defaultValue));
        }
        if (d.kind == zol::ParamKind::Switch) {
            EXPECT_EQ(d.minValue, 0.0f);
            EXPECT_EQ(d.maxValue, 1.0f);
        }
    }
}

// Normalised defaults that are easy to get subtly wrong.
TEST_F(EffectObjectTest, ValueCellsHoldTheNormalisedDefaults) {
    const struct {
        int32_t index;
        float value;
    } cases[] = {
        {0, 0.8f},                       // Volume 0 dB on -24..6
        {6, 0.5f},                       // Tone
        {70, 19.0f / 24.0f},             // Pit Amount 7 on -12..12
        {91, 230.0f / 780.0f},           // Space Low Cut 250 Hz on 20..800
        {50, 1.0f},                      // Length 16 on 2..16
        {11, 4.0f / 7.0f},               // Bass Bypass "120 Hz"
        {22, 28.0f / 33.0f},             // Stut Pattern
        {97, 8.0f / 27.0f},              // Edit Place
        {98, 1.0f},                      // Edit Fits on
        {174, 1.0f},                     // Q3 Active on
        {99, 1.0f},                      // View 6
        {100, 1.0f},                     // View 7
    };
    // Each cell is compared by bits, so Volume's 0 on -24..6 must come out as exactly the float of
    // 24/30, and likewise down the list.
    for (const auto& c : cases) EXPECT_EQ(bitsOf(fx->value(c.index)), bitsOf(c.value)) << c.index;
    // Stut Rate's cell is its default over 100 in single precision: one unit
    // in the last place below the float nearest 4/9.
    EXPECT_EQ(std::nextafter(fx->value(20), 1.0f), static_cast<float>(4.0 / 9.0));
    // 20 to the power of Stretch Amount's normalised default is 8.8.
    EXPECT_NEAR(std::pow(20.0, static_cast<double>(fx->value(28))), 8.8, 1e-5);
    // The plain default is 100·ln 8.8 / ln 20 rounded to float, about 72.595 on 0..100, so its
    // normalised cell near 0.726 gives 20^0.726 ≈ 8.8 as checked just above.
    EXPECT_EQ(fx->params[28].defaultValue, static_cast<float>(100.0 * std::log(8.8) / std::log(20.0)));
}

TEST_F(EffectObjectTest, NamedIndicesPointAtTheirIds) {
// The macro turns each key into its own string, so every zq::param constant must index the record
// whose id is spelled like the constant; a reordered catalogue that leaves a constant stale fails
// here.
#define ZQ_EXPECT_INDEX(key) EXPECT_EQ(fx->params[static_cast<size_t>(zq::param::key)].id, #key)
    ZQ_EXPECT_INDEX(volume);
    ZQ_EXPECT_INDEX(chaos);
    ZQ_EXPECT_INDEX(stut_amt);
    ZQ_EXPECT_INDEX(stut_motion);
    ZQ_EXPECT_INDEX(rev_amt);
    ZQ_EXPECT_INDEX(brk_on);
    ZQ_EXPECT_INDEX(brk_motion);
    ZQ_EXPECT_INDEX(brk_pat);
    ZQ_EXPECT_INDEX(gate_amt);
    ZQ_EXPECT_INDEX(flt_motion);
    ZQ_EXPECT_INDEX(punch_mode);
    ZQ_EXPECT_INDEX(punch_quant);
    ZQ_EXPECT_INDEX(focus_fx);
    ZQ_EXPECT_INDEX(scene_len);
    ZQ_EXPECT_INDEX(focus_every);
    ZQ_EXPECT_INDEX(focus_place);
    ZQ_EXPECT_INDEX(engage);
    ZQ_EXPECT_INDEX(speed);
    ZQ_EXPECT_INDEX(bassbypass);
    ZQ_EXPECT_INDEX(p_gate);
    ZQ_EXPECT_INDEX(length);
    ZQ_EXPECT_INDEX(space_feed);
    ZQ_EXPECT_INDEX(space_duck);
    ZQ_EXPECT_INDEX(space_lowcut);
    ZQ_EXPECT_INDEX(ramp_end);
    ZQ_EXPECT_INDEX(vintage_grain);
    ZQ_EXPECT_INDEX(timing);
    ZQ_EXPECT_INDEX(random_roll);
    ZQ_EXPECT_INDEX(space_highcut);
    ZQ_EXPECT_INDEX(flange_rate);
    ZQ_EXPECT_INDEX(flange_sweep);
    ZQ_EXPECT_INDEX(focus_lock);
    ZQ_EXPECT_INDEX(latch);
    ZQ_EXPECT_INDEX(chance_flt);
    ZQ_EXPECT_INDEX(chance_space);
    ZQ_EXPECT_INDEX(stut_gate);
    ZQ_EXPECT_INDEX(rev_fade);
    ZQ_EXPECT_INDEX(tap1);
    ZQ_EXPECT_INDEX(tap3);
    ZQ_EXPECT_INDEX(str_start);
    ZQ_EXPECT_INDEX(str_rate);
    ZQ_EXPECT_INDEX(str_phase);
    ZQ_EXPECT_INDEX(scene_held);
    ZQ_EXPECT_INDEX(mix);
    ZQ_EXPECT_INDEX(randscene);
    ZQ_EXPECT_INDEX(scene);
    ZQ_EXPECT_INDEX(stut_on);
    ZQ_EXPECT_INDEX(rev_on);
    ZQ_EXPECT_INDEX(brk_amt);
    ZQ_EXPECT_INDEX(echo_motion);
    ZQ_EXPECT_INDEX(phs_amt);
    ZQ_EXPECT_INDEX(flt_type);
    ZQ_EXPECT_INDEX(echo_time);
    ZQ_EXPECT_INDEX(store);
    ZQ_EXPECT_INDEX(sceneset);
    ZQ_EXPECT_INDEX(space_verb);
    ZQ_EXPECT_INDEX(ramp_len);
    ZQ_EXPECT_INDEX(scene1);
    ZQ_EXPECT_INDEX(bank);
    ZQ_EXPECT_INDEX(focus1);
    ZQ_EXPECT_INDEX(chance_stut);
    ZQ_EXPECT_INDEX(chance_rev);
    ZQ_EXPECT_INDEX(chance_gate);
    ZQ_EXPECT_INDEX(chance_slice);
    ZQ_EXPECT_INDEX(gate_shape);
    ZQ_EXPECT_INDEX(every1);
    ZQ_EXPECT_INDEX(every2);
    ZQ_EXPECT_INDEX(every3);
    ZQ_EXPECT_INDEX(every4);
    ZQ_EXPECT_INDEX(every5);
    ZQ_EXPECT_INDEX(every6);
    ZQ_EXPECT_INDEX(every7);
    ZQ_EXPECT_INDEX(every8);
    ZQ_EXPECT_INDEX(place1);
    ZQ_EXPECT_INDEX(place2);
    ZQ_EXPECT_INDEX(place3);
    ZQ_EXPECT_INDEX(place4);
    ZQ_EXPECT_INDEX(place5);
    ZQ_EXPECT_INDEX(place6);
    ZQ_EXPECT_INDEX(place7);
    ZQ_EXPECT_INDEX(place8);
    ZQ_EXPECT_INDEX(space_end);
    ZQ_EXPECT_INDEX(cut_move);
    ZQ_EXPECT_INDEX(cut_wild);
    ZQ_EXPECT_INDEX(cut_pick);
    ZQ_EXPECT_INDEX(cut_fill);
    ZQ_EXPECT_INDEX(tilename8);
#undef ZQ_EXPECT_INDEX
}

}  // namespace parameters_test
}  // namespace zqtest
