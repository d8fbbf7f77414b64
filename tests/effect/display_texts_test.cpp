// What the host shows for parameter values: the effect's own texts, the
// default texts in capitals, the units restored, and the limits every text
// keeps whatever the value and whatever locale the host set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "effect/catalogue.h"
#include "effect/display_texts.h"
#include "tests/effect/catalogue_expectations.h"
#include "tests/effect/effect_fixture.h"
#include "tests/engine/linked_effect.h"
#include "tests/host/comma_locale.h"

namespace zqtest {
namespace display_texts_test {

// Display names of the parameters the cases address.
constexpr int32_t kFltCutoff = 36;
constexpr int32_t kScene1Name = 61;
constexpr int32_t kView6 = 99;
constexpr int32_t kView7 = 100;
constexpr int32_t kScene7Name = 120;
constexpr int32_t kFocus4 = 140;
constexpr int32_t kEveryView = 205;

// The cell value the framework stores for a plain value of parameter index.
float normalizedPlain(int32_t index, float plain) {
    const ExpectedParam& e = kExpectedParams[index];
    const size_t options = e.kind == K::Choice ? static_cast<size_t>(e.maxValue) + 1 : 0;
    return normalizedOf(e.kind, e.minValue, e.maxValue, options, plain);
}

struct Setting {
    int32_t index;
    float plain;
};

struct TextCase {
    const char* what;
    std::vector<Setting> with;  // set first
    int32_t index;
    float plain;
    const char* shown;
    bool storeArmed = false;
    bool exactPlain = false;  // the effect must see exactly `plain` (a row on a switch point)
};

// Values sit off the rounding and tie points of their rules, so that every
// target prints the same text. Rows on a switch point itself are marked:
// their host value must give back exactly that plain value (0.005 as a
// float times 100 rounds to 0.5 %, 0.05 / 30 times 30 to 0.05 ms), which
// the loop checks before it reads the text.
TEST_F(LinkedEffectTest, DisplayTextTable) {
    const TextCase cases[] = {
        {"a switch", {}, zq::param::engage, 1.0f, "ON"},
        {"a switch", {}, zq::param::engage, 0.0f, "OFF"},
        {"Volume", {}, zq::param::volume, -3.5f, "-3.5 dB"},
        {"Volume", {}, zq::param::volume, 6.0f, "6.0 dB"},
        {"Mix", {}, zq::param::mix, 99.6f, "100%"},
        {"Stut Trim stops at 90", {}, zq::param::stut_gate, 100.0f, "90%"},
        {"Stut Trim", {}, zq::param::stut_gate, 42.3f, "42%"},
        {"Stut Chance", {}, zq::param::chance_stut, 100.0f, "100%"},
        {"Rev Soft", {}, zq::param::rev_fade, 7.4f, "7%"},
        {"Cut-Up Wild", {}, zq::param::cut_wild, 33.0f, "33%"},
        {"Gate Shape keeps its option text", {}, zq::param::gate_shape, 3.0f, "SLOW RISE"},
        {"Stut Rate", {}, zq::param::stut_amt, 0.0f, "1/4"},
        {"Stut Rate", {}, zq::param::stut_amt, 100.0f, "1/128"},
        {"Stut Rate", {}, zq::param::stut_amt, 40.0f, "1/16"},
        {"Rev Length, Speed 1/16", {{zq::param::speed, 0.0f}}, zq::param::rev_amt, 100.0f, "1/16"},
        {"Rev Length, Speed 1/32", {{zq::param::speed, 1.0f}}, zq::param::rev_amt, 100.0f, "1/32"},
        {"Rev Length, Speed 1/32", {{zq::param::speed, 1.0f}}, zq::param::rev_amt, 20.0f, "1/8"},
        {"Stretch Amount", {}, zq::param::brk_amt, 0.0f, "x1"},
        {"Stretch Amount", {}, zq::param::brk_amt, 100.0f, "x20"},
        {"Stretch Amount", {}, zq::param::brk_amt, 50.0f, "x4.5"},
        {"Stretch Amount near a whole factor", {}, zq::param::brk_amt, 23.1f, "x2"},
        {"Gate Grid", {}, zq::param::gate_amt, 100.0f, "1/64"},
        {"Gate Grid", {}, zq::param::gate_amt, 0.0f, "1/8"},
        {"Gate Grid", {}, zq::param::gate_amt, 50.0f, "1/16T"},
        {"Flt Cutoff LP", {{zq::param::flt_type, 0.0f}}, kFltCutoff, 0.0f, "18.0 kHz"},
        {"Flt Cutoff HP", {{zq::param::flt_type, 1.0f}}, kFltCutoff, 0.0f, "30 Hz"},
        {"Flt Cutoff Flange", {{zq::param::flt_type, 2.0f}}, kFltCutoff, 0.0f, "0.3 ms"},
        {"Flt Cutoff LP", {{zq::param::flt_type, 0.0f}}, kFltCutoff, 100.0f, "200 Hz"},
        {"Flt Cutoff HP", {{zq::param::flt_type, 1.0f}}, kFltCutoff, 60.0f, "898 Hz"},
        {"Cut-Up Size", {}, zq::param::phs_amt, 40.0f, "1/4-1 BAR"},
        {"Cut-Up Size", {}, zq::param::phs_amt, 0.0f, "1/8-1/2"},
        {"Cut-Up Size", {}, zq::param::phs_amt, 80.0f, "1/2-2 BARS"},
        {"Space Low Cut", {}, zq::param::space_lowcut, 21.0f, "OFF"},
        {"Space Low Cut", {}, zq::param::space_lowcut, 250.0f, "250 Hz"},
        {"Space High Cut", {}, zq::param::space_highcut, 100.0f, "OPEN"},
        {"Space High Cut", {}, zq::param::space_highcut, 0.0f, "1.0 kHz"},
        {"Space High Cut", {}, zq::param::space_highcut, 90.0f, "12 kHz"},
        {"Space High Cut just below OPEN", {}, zq::param::space_highcut, 99.4f, "16 kHz"},
        {"Space High Cut just above OPEN", {}, zq::param::space_highcut, 99.6f, "OPEN"},
        {"Space High Cut just below 9.95 kHz", {}, zq::param::space_highcut, 82.85f, "9.9 kHz"},
        {"Space High Cut just above 9.95 kHz", {}, zq::param::space_highcut, 82.9f, "10 kHz"},
        {"Stretch Rate", {}, zq::param::str_rate, 0.4f, "OFF"},
        {"Stretch Rate", {}, zq::param::str_rate, 100.0f, "22.5 kHz"},
        // (44100 - 216 x 0.5) / 1000 = 43.992; just above 0.5 the same.
        {"Stretch Rate at its switch point", {}, zq::param::str_rate, 0.5f, "44.0 kHz", false, true},
        {"Stretch Rate just above its switch point", {}, zq::param::str_rate, std::nextafter(0.5f, 1.0f), "44.0 kHz",
         false, true},
        {"Stretch Phase", {}, zq::param::str_phase, 0.0f, "OFF"},
        {"Stretch Phase", {}, zq::param::str_phase, 12.0f, "12.0 ms"},
        // 0.05 as a float lies a little above 0.05, so "%.1f" rounds it up.
        {"Stretch Phase at its switch point", {}, zq::param::str_phase, 0.05f, "0.1 ms", false, true},
        {"Stretch Phase just below its switch point", {}, zq::param::str_phase, std::nextafter(0.05f, 0.0f), "OFF",
         false, true},
        {"Every View", {}, kEveryView, 0.0f, "1/4"},
        {"Every View", {}, kEveryView, 5.0f, "2/2"},
        {"Every View", {}, kEveryView + 6, 11.0f, "4/1"},
        {"View 6", {}, kView6, 28.0f, "CALL (7 8)"},
        {"View 6", {}, kView6, 29.0f, "-"},
        {"View 6", {}, kView6, 0.0f, "LAST 16TH"},
        {"View 7", {}, kView7, 23.0f, "2ND HALF"},
        // 27 is the last place of the list, "Whole Bar", not yet Call.
        {"View 6 on the last place", {}, kView6, 27.0f, "WHOLE BAR"},
        {"View 7 on the last place", {}, kView7, 27.0f, "WHOLE BAR"},
        {"Bank", {}, zq::param::bank, 4.0f, "E"},
        {"Bank in store mode", {}, zq::param::bank, 4.0f, "E MOVES", true},
        {"Bank in store mode", {}, zq::param::bank, 0.0f, "A FACTORY", true},
        {"Focus Locked", {}, zq::param::focus_lock, 1.0f, "LOCKED"},
        {"Focus Locked", {}, zq::param::focus_lock, 0.0f, "FOLLOW"},
        {"Cut-Up Move", {}, zq::param::cut_move, 90.0f, "SWITCH"},
        {"Cut-Up Move", {}, zq::param::cut_move, 100.0f, "SWITCH"},
        {"Cut-Up Move", {}, zq::param::cut_move, 89.9f, "1/4 BAR"},
        {"Cut-Up Move", {}, zq::param::cut_move, 0.0f, "1/2 BAR"},
        {"Cut-Up Move", {}, zq::param::cut_move, 50.0f, "1/2 BAR"},
        {"Cut-Up Move", {}, zq::param::cut_move, 75.0f, "1/4 BAR"},
        {"Cut-Up Fill", {}, zq::param::cut_fill, 4.0f, "NONSTOP"},
        {"Cut-Up Fill", {}, zq::param::cut_fill, 0.0f, "EVERY 4"},
        {"Focus 1 on Stutter is Stut Rate", {{zq::param::focus_fx, 0.0f}, {zq::param::stut_amt, 100.0f}}, zq::param::focus1, 20.0f, "1/128"},
        {"Focus 4 on Stretch is Stretch Phase", {{zq::param::focus_fx, 7.0f}, {zq::param::str_phase, 12.0f}}, kFocus4, 80.0f,
         "12.0 ms"},
        {"Focus 1 on Filter is Flt Cutoff", {{zq::param::focus_fx, 3.0f}, {zq::param::flt_type, 2.0f}, {kFltCutoff, 0.0f}}, zq::param::focus1,
         50.0f, "0.3 ms"},
        {"Focus 1 on Loop is Cut-Up Move", {{zq::param::focus_fx, 6.0f}, {zq::param::cut_move, 95.0f}}, zq::param::focus1, 0.0f, "SWITCH"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.plain));
        for (const Setting& s : c.with) host->setParameter(s.index, normalizedPlain(s.index, s.plain));
        fx().storeArmed.store(c.storeArmed ? 1 : 0);
        host->setParameter(c.index, normalizedPlain(c.index, c.plain));
        if (c.exactPlain) {
            ASSERT_EQ(fx().plainValue(c.index), c.plain) << "not on the point the row is for";
        }
        EXPECT_EQ(host->paramDisplay(c.index), c.shown);
    }
}

// 90 % is 90 x 0.01f, exactly 0.9f, which lies below the double 0.9: the
// switch point must be compared in single precision to show at 90.
TEST_F(LinkedEffectTest, CutUpMoveSwitchesAtNinetyWhicheverWayItIsSet) {
    host->setParameter(zq::param::cut_move, 0.9f);
    EXPECT_EQ(host->paramDisplay(zq::param::cut_move), "SWITCH");
    ASSERT_TRUE(host->setParameterText(zq::param::cut_move, "90"));
    EXPECT_EQ(host->paramDisplay(zq::param::cut_move), "SWITCH");
    ASSERT_TRUE(host->setParameterText(zq::param::cut_move, "89.9"));
    EXPECT_EQ(host->paramDisplay(zq::param::cut_move), "1/4 BAR");
    host->setParameter(zq::param::cut_move, 0.899f);
    EXPECT_EQ(host->paramDisplay(zq::param::cut_move), "1/4 BAR");
}

// Slot labels are shown as published, through the same normalisation:
// a unit after a digit is restored, bytes above 127 pass unchanged.
TEST_F(LinkedEffectTest, SceneNameTextsAreThePublishedLabels) {
    EXPECT_EQ(host->paramDisplay(kScene1Name), "LIFT");
    EXPECT_EQ(host->paramDisplay(kScene1Name + 5), "JUGGLE");
    EXPECT_EQ(host->paramDisplay(kScene7Name), "REC STOP");
    EXPECT_EQ(host->paramDisplay(kScene7Name + 1), "REWIND");

    std::strcpy(fx().sceneBanks[0][2].name, "2 db");
    std::strcpy(fx().sceneBanks[0][6].name, "caf\xC3\xA9 \xE0x");
    EXPECT_EQ(host->paramDisplay(kScene1Name + 2), "SWELL");  // not until published
    fx().publishSlotNames();
    EXPECT_EQ(host->paramDisplay(kScene1Name + 2), "2 dB");
    EXPECT_EQ(host->paramDisplay(kScene7Name), "CAF\xC3\xA9 \xE0X");

    // Another bank's labels once published; an empty user bank shows empty texts.
    host->setParameter(zq::param::bank, normalizedPlain(zq::param::bank, 5.0f));
    fx().publishSlotNames();
    EXPECT_EQ(host->paramDisplay(kScene1Name), "THE ONE");
    host->setParameter(zq::param::bank, normalizedPlain(zq::param::bank, 1.0f));
    fx().publishSlotNames();
    for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(host->paramDisplay(kScene1Name + k), "") << k;
    EXPECT_EQ(host->paramDisplay(kScene7Name + 1), "");
}

// A lower-case letter is allowed only as the 'x' of a factor or inside a
// unit written after a number.
bool capitalsButFactorsAndUnits(const std::string& text) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c < 'a' || c > 'z') continue;
        if (c == 'x' && i + 1 < text.size() && digit(text[i + 1]) &&
            (i == 0 || text[i - 1] == ' ' || text[i - 1] == '/' || digit(text[i - 1])))
            continue;
        bool inUnit = false;
        for (const char* unit : {" kHz", " Hz", " ms", " dB"}) {
            const size_t len = std::strlen(unit);
            for (size_t start = i >= len ? i - len + 1 : 0; start <= i && !inUnit; ++start) {
                if (text.compare(start, len, unit) != 0) continue;
                const size_t end = start + len;
                inUnit = start > 0 && digit(text[start - 1]) && (end == text.size() || text[end] == ' ');
            }
        }
        if (!inUnit) return false;
    }
    return true;
}

std::vector<std::string> everyTextAt(Host& host, float normalized) {
    for (int32_t i = 0; i < zq::kNumParams; ++i) host.setParameter(i, normalized);
    std::vector<std::string> texts;
    for (int32_t i = 0; i < zq::kNumParams; ++i) texts.push_back(host.paramDisplay(i));
    return texts;
}

// Every parameter at both ends and in the middle: the guarded buffer holds
// the text and its zero within 32 bytes and nothing after (the host checks),
// and the text keeps to capitals. A host with a decimal comma sees the same.
TEST_F(EffectHostTest, EveryTextKeepsItsLimitsAndCapitalsInAnyLocale) {
    const float levels[] = {0.0f, 0.5f, 1.0f};
    std::vector<std::vector<std::string>> seen;
    for (float level : levels) {
        seen.push_back(everyTextAt(*host, level));
        for (int32_t i = 0; i < zq::kNumParams; ++i) {
            const std::string& text = seen.back()[static_cast<size_t>(i)];
            EXPECT_LE(text.size(), 31u) << i;
            EXPECT_PRED1(capitalsButFactorsAndUnits, text) << "parameter " << i << " at " << level;
        }
    }
    // A few the rules above must have reached.
    EXPECT_EQ(seen[0][zq::param::volume], "-24.0 dB");
    EXPECT_EQ(seen[2][zq::param::space_highcut], "OPEN");
    EXPECT_EQ(seen[1][zq::param::brk_amt], "x4.5");

    CommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma is installed (de_DE.UTF-8)";
    for (size_t k = 0; k < std::size(levels); ++k) {
        const std::vector<std::string> again = everyTextAt(*host, levels[k]);
        for (int32_t i = 0; i < zq::kNumParams; ++i)
            EXPECT_EQ(again[static_cast<size_t>(i)], seen[k][static_cast<size_t>(i)]) << i << " at " << levels[k];
    }
}

struct NormalizeCase {
    const char* in;
    const char* out;
};

TEST(NormalizeDisplayText, CapitalsKeepFactorsAndRestoreUnitsAfterNumbers) {
    const NormalizeCase cases[] = {
        {"x2", "x2"},
        {"1/4 x3", "1/4 x3"},
        {"1/x2", "1/x2"},
        {"2x4", "2x4"},
        {"Mix", "MIX"},
        {"extra", "EXTRA"},
        {"ax2", "AX2"},   // after a letter: a capital
        {"x", "X"},       // no digit follows
        {"max x", "MAX X"},
        {"5.2 khz", "5.2 kHz"},
        {"250 Hz", "250 Hz"},
        {"12.0 ms", "12.0 ms"},
        {"-3.5 dB", "-3.5 dB"},
        {"1 ms 2 ms", "1 ms 2 ms"},
        {"5 hz wide", "5 Hz WIDE"},
        {"Low Hz", "LOW HZ"},    // not after a digit
        {" hz", " HZ"},          // at the start
        {" hz 5 hz", " HZ 5 Hz"},
        {"5 hzz", "5 HZZ"},      // not a word of its own
        {"5  hz", "5  HZ"},
        {"caf\xC3\xA9", "CAF\xC3\xA9"},  // bytes above 127 pass
        {"\xE0\xFF" "a", "\xE0\xFF" "A"},
        {"", ""},
    };
    for (const NormalizeCase& c : cases) EXPECT_EQ(zq::normalizeDisplayText(c.in), c.out) << c.in;
}

}  // namespace display_texts_test
}  // namespace zqtest
