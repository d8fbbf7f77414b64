// Text entry (effString2Parameter): option texts for choices, numbers from
// the start of the text otherwise, and the C locale whatever the host set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "tests/framework/framework_fixture.h"
#include "tests/host/comma_locale.h"

namespace zqtest {
namespace text_entry_test {

struct EntryCase {
    int32_t index;
    const char* text;
    bool accepted;
    std::optional<float> normalized;  // the cell afterwards when accepted
};

TEST_F(TestPluginTest, TextEntryTable) {
    // The gain span is 30 dB, so each dB is 1/30 of the cell. For example "-6 dB" lies 18 dB above
    // -24 and is expected at 18 * gain = 0.6, and "+1.5e0" lies 25.5 dB above and is expected at
    // 25.5 * gain.
    const float gain = 1.0f / 30.0f;  // one dB of the -24..6 range
    // Choices take only the exact, case-sensitive option text with no spaces, prefix or digits,
    // and the expected cells put Soft, Hard and Fold at 0, 0.5 and 1. kNothing refuses even empty
    // text. For numbers the table expects hex floats and infinities to be read ("0x1p1" is 2 dB,
    // so 26 * gain), out-of-range values to clamp ("100" to 1, "-1e9" to 0), and every NaN
    // spelling to be refused. For kEnable the cell goes to 1 from 0.5 upward and to 0 below it.
    const EntryCase cases[] = {
        // Choice: exact option text only.
        {TestEffect::kMode, "Fold", true, 1.0f},
        {TestEffect::kMode, "Soft", true, 0.0f},
        {TestEffect::kMode, "Hard", true, 0.5f},
        {TestEffect::kMode, "hard", false, {}},
        {TestEffect::kMode, "HARD", false, {}},
        {TestEffect::kMode, " Hard", false, {}},
        {TestEffect::kMode, "Hard ", false, {}},
        {TestEffect::kMode, "Har", false, {}},
        {TestEffect::kMode, "Hardy", false, {}},
        {TestEffect::kMode, "1", false, {}},
        {TestEffect::kMode, "", false, {}},
        {TestEffect::kNothing, "", false, {}},
        {TestEffect::kNothing, "0", false, {}},
        {TestEffect::kSingle, "Only", true, 0.0f},
        {TestEffect::kSingle, "only", false, {}},
        // Numbers: read from the start; what follows is ignored.
        {TestEffect::kGain, "-6 dB", true, 18 * gain},
        {TestEffect::kGain, "-6", true, 18 * gain},
        {TestEffect::kGain, "  3.5", true, 27.5f * gain},
        {TestEffect::kGain, "\t-12.0dB", true, 12 * gain},
        {TestEffect::kGain, "+1.5e0", true, 25.5f * gain},
        {TestEffect::kGain, "0x1p1", true, 26 * gain},
        {TestEffect::kGain, "100", true, 1.0f},
        {TestEffect::kGain, "-1e9", true, 0.0f},
        {TestEffect::kGain, "inf", true, 1.0f},
        {TestEffect::kGain, "-Infinity", true, 0.0f},
        {TestEffect::kGain, "1e999", true, 1.0f},
        {TestEffect::kGain, "dB", false, {}},
        {TestEffect::kGain, "", false, {}},
        {TestEffect::kGain, " ", false, {}},
        {TestEffect::kGain, "-", false, {}},
        {TestEffect::kGain, ".", false, {}},
        {TestEffect::kGain, "nan", false, {}},
        {TestEffect::kGain, "-NaN", false, {}},
        {TestEffect::kGain, "nan(0x7)", false, {}},
        {TestEffect::kSteps, "7.6", true, 0.4f},
        {TestEffect::kSteps, "20 steps", true, 1.0f},
        {TestEffect::kEnable, "0.5", true, 1.0f},
        {TestEffect::kEnable, "0.49", true, 0.0f},
        {TestEffect::kEnable, "on", false, {}},
        {TestEffect::kCutoff, "1e-30", true, 0.0f},
        {TestEffect::kMeter, "0.75", true, 0.75f},
    };
    for (const auto& c : cases) {
        // The trace names the parameter and text of the failing row, since every row shares these
        // expectations.
        SCOPED_TRACE(std::string("index ") + std::to_string(c.index) + " text \"" + c.text + "\"");
        // A known value first, so that a refused entry shows as unchanged.
        host->setParameter(c.index, 0.3f);
        // The cell is read back rather than compared with 0.3, so the refused-entry check does not
        // depend on how the parameter stores 0.3.
        const float before = host->getParameter(c.index);
        // Both counters are cleared after setParameter, so that only the text entry's own effects
        // are counted below.
        fx().parameterChangedCount = 0;
        fx().stateDirty = 0;
        EXPECT_EQ(host->setParameterText(c.index, c.text), c.accepted);
        if (c.accepted) {
            // EXPECT_FLOAT_EQ allows a few ulps, which the products such as 18 * gain need.
            EXPECT_FLOAT_EQ(host->getParameter(c.index), *c.normalized);
            EXPECT_EQ(fx().parameterChangedCount, 1);
            // The change notice must carry the plain value of the cell as it now stands, converted
            // by that parameter's own toPlain.
            EXPECT_EQ(fx().lastChangedPlain,
                      fx().params[static_cast<size_t>(c.index)].toPlain(host->getParameter(c.index)));
        } else {
            // Exact equality: a refused entry must leave the cell's bits untouched.
            EXPECT_EQ(host->getParameter(c.index), before);
            EXPECT_EQ(fx().parameterChangedCount, 0);
        }
        // Text entry never marks the state dirty, whether the text is accepted or refused.
        EXPECT_EQ(fx().stateDirty.load(), 0);
    }
    // None of the entries above may have reached the host as automation.
    EXPECT_TRUE(host->automations().empty());
}

TEST_F(TestPluginTest, TextEntryChecksIndexAndPointer) {
    // An index of -1, an index one past the last parameter (kNumParams) and a null text pointer
    // are each refused with 0 and notify nothing.
    EXPECT_EQ(host->dispatch(vst::effString2Parameter, -1, 0, const_cast<char*>("1")), 0);
    EXPECT_EQ(host->dispatch(vst::effString2Parameter, TestEffect::kNumParams, 0, const_cast<char*>("1")), 0);
    EXPECT_EQ(host->dispatch(vst::effString2Parameter, 0, 0, nullptr), 0);
    EXPECT_EQ(fx().parameterChangedCount, 0);
}

TEST_F(TestPluginTest, TextEntryOfAnIntegerKeepsTheUnroundedCell) {
    // The cell keeps the unrounded 7.6 as 0.4, while both the plain value in the change notice and
    // the display show it rounded to 8.
    ASSERT_TRUE(host->setParameterText(TestEffect::kSteps, "7.6"));
    EXPECT_FLOAT_EQ(host->getParameter(TestEffect::kSteps), 0.4f);
    EXPECT_EQ(fx().lastChangedPlain, 8.0f);
    EXPECT_EQ(host->paramDisplay(TestEffect::kSteps), "8");
}

TEST_F(TestPluginTest, NumbersUseTheCLocaleWhateverTheHostSet) {
    CommaLocale locale;
    // CommaLocale switches the process to a decimal-comma locale; without one installed on the
    // machine there is nothing to test.
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma is installed (de_DE.UTF-8)";

    host->setParameter(TestEffect::kGain, 25.5f / 30.0f);
    // Display keeps the C locale's point under the comma locale, both for the gain and for the
    // meter.
    EXPECT_EQ(host->paramDisplay(TestEffect::kGain), "1.5");
    host->setParameter(TestEffect::kMeter, 0.25f);
    EXPECT_EQ(host->paramDisplay(TestEffect::kMeter), "0.25");

    ASSERT_TRUE(host->setParameterText(TestEffect::kGain, "1.5"));
    EXPECT_FLOAT_EQ(host->getParameter(TestEffect::kGain), 25.5f / 30.0f);
    // A decimal comma is not the C locale's: the number ends before it.
    ASSERT_TRUE(host->setParameterText(TestEffect::kGain, "-2,5"));
    // "-2,5" is read as -2, which is 22 dB above -24, so 22/30.
    EXPECT_FLOAT_EQ(host->getParameter(TestEffect::kGain), 22.0f / 30.0f);
}

}  // namespace text_entry_test
}  // namespace zqtest
