// Parameter records: conversions between normalised and plain values and the
// default display texts, tested on records built here.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework/param.h"
#include "framework/plugin.h"

namespace param_model_test {

using zol::ParamDesc;
using zol::ParamKind;

// These are float versions of NaN and infinity, matching the float interface of ParamDesc.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Sets only the kind, bounds and decimals. Every other field keeps the default values checked in
// ANewRecordHasTheDocumentedValues: skew 1, linear, and so on.
ParamDesc record(ParamKind kind, float minValue, float maxValue, int32_t decimals = 2) {
    ParamDesc p;
    p.kind = kind;
    p.minValue = minValue;
    p.maxValue = maxValue;
    p.decimals = decimals;
    return p;
}

// The options are moved into the builder. The id is "c", the name is "C" and the default index is
// 0.
ParamDesc choice(std::vector<std::string> options) {
    return zol::makeChoiceParam("c", "C", std::move(options), 0);
}

// A range of 30 with one decimal. 0 maps to normalised (0 + 24) / 30 = 0.8, a value several tests
// reuse.
ParamDesc volume() { return record(ParamKind::Continuous, -24.0f, 6.0f, 1); }

TEST(ParamConversion, NormalisedValuesOutsideZeroToOneAreClampedForEveryKind) {
    ParamDesc skewed = record(ParamKind::Continuous, 0.0f, 100.0f);
    skewed.skew = 0.3f;
    ParamDesc logarithmic = record(ParamKind::Continuous, 20.0f, 20000.0f);
    logarithmic.logarithmic = true;
    // One record of each kind, and for continuous records the linear, skewed and logarithmic
    // mappings.
    const std::vector<ParamDesc> records = {volume(),
                                            skewed,
                                            logarithmic,
                                            record(ParamKind::Integer, 2.0f, 16.0f),
                                            record(ParamKind::Switch, 0.0f, 1.0f),
                                            choice({"a", "b", "c"})};
    for (const ParamDesc& p : records) {
        // The trace names the kind as a number, so a failure shows which record broke.
        SCOPED_TRACE(static_cast<int>(p.kind));
        // Each result is compared with the same record's endpoint rather than a fixed number, so
        // the check holds whatever the mapping.
        EXPECT_EQ(p.toPlain(1.5f), p.toPlain(1.0f));
        EXPECT_EQ(p.toPlain(-0.2f), p.toPlain(0.0f));
        EXPECT_EQ(p.toPlain(kInf), p.toPlain(1.0f));
        EXPECT_EQ(p.toPlain(-kInf), p.toPlain(0.0f));
        // Only the bounds of the result are checked, since where a huge plain value lands differs
        // by kind.
        EXPECT_GE(p.toNormalized(1e30f), 0.0f);
        EXPECT_LE(p.toNormalized(1e30f), 1.0f);
        EXPECT_GE(p.toNormalized(-1e30f), 0.0f);
        EXPECT_LE(p.toNormalized(-1e30f), 1.0f);
    }
}

struct PlainCase {
    float normalized;
    float plain;
};

TEST(ParamConversion, ChoiceOfThreeRoundsHalfAwayFromZero) {
    const ParamDesc p = choice({"Soft", "Hard", "Fold"});
    // With three options, plain = round(2 × normalised). So 0.24 gives 0.48, which becomes 0. 0.25
    // gives 0.5, which rounds half away from zero to 1. 0.75 gives 1.5, which becomes 2.
    const PlainCase cases[] = {
        {0.0f, 0.0f}, {0.24f, 0.0f}, {0.25f, 1.0f}, {0.5f, 1.0f}, {0.74f, 1.0f}, {0.75f, 2.0f}, {1.0f, 2.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(p.toPlain(c.normalized), c.plain) << "normalised " << c.normalized;

    // Going back, the plain index is clamped to 0..2 and halved without rounding. 7 becomes 1, -1
    // becomes 0, and 1.4 becomes 0.7.
    const PlainCase back[] = {{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 2.0f}, {1.0f, 7.0f}, {0.0f, -1.0f}, {0.7f, 1.4f}};
    for (const auto& c : back) EXPECT_FLOAT_EQ(p.toNormalized(c.plain), c.normalized) << "plain " << c.plain;
}

TEST(ParamConversion, ChoiceWithOneOrNoOptionsConvertsToZero) {
    // One option makes the maximum 0, so the span is zero and every value converts to 0 in both
    // directions.
    const ParamDesc one = choice({"Only"});
    const ParamDesc none = choice({});
    for (float v : {0.0f, 0.3f, 0.5f, 1.0f, 2.0f, -1.0f}) {
        EXPECT_EQ(one.toPlain(v), 0.0f);
        EXPECT_EQ(one.toNormalized(v), 0.0f);
        EXPECT_EQ(none.toPlain(v), 0.0f);
        EXPECT_EQ(none.toNormalized(v), 0.0f);
    }
    // The index is clamped to the only option, so 3 still shows "Only". With no options the text
    // is empty.
    EXPECT_EQ(one.formatValue(0.0f), "Only");
    EXPECT_EQ(one.formatValue(3.0f), "Only");
    EXPECT_EQ(none.formatValue(0.0f), "");
}

// A switch is on from 0.5 inclusive in both directions, and any larger value, such as 7,
// normalises to 1.
TEST(ParamConversion, SwitchIsOnFromOneHalf) {
    const ParamDesc p = record(ParamKind::Switch, 0.0f, 1.0f);
    EXPECT_EQ(p.toPlain(0.5f), 1.0f);
    EXPECT_EQ(p.toPlain(0.4999f), 0.0f);
    EXPECT_EQ(p.toPlain(1.0f), 1.0f);
    EXPECT_EQ(p.toNormalized(0.5f), 1.0f);
    EXPECT_EQ(p.toNormalized(0.4999f), 0.0f);
    EXPECT_EQ(p.toNormalized(7.0f), 1.0f);
    EXPECT_EQ(p.formatValue(0.5f), "On");
    EXPECT_EQ(p.formatValue(1.0f), "On");
    EXPECT_EQ(p.formatValue(0.4999f), "Off");
    EXPECT_EQ(p.formatValue(0.0f), "Off");
}

TEST(ParamConversion, IntegerRoundsHalfAwayFromZeroAndNormalisesWithoutRounding) {
    const ParamDesc p = record(ParamKind::Integer, 2.0f, 16.0f);
    // 2 + 0.5 × 14 = 9.
    EXPECT_EQ(p.toPlain(0.5f), 9.0f);
    EXPECT_EQ(p.toNormalized(9.0f), 0.5f);
    EXPECT_EQ(p.toNormalized(20.0f), 1.0f);
    EXPECT_EQ(p.toNormalized(1.0f), 0.0f);
    // (7.6 - 2) / 14 = 0.4. Rounding 7.6 to 8 first would have given 6/14, about 0.43.
    EXPECT_FLOAT_EQ(p.toNormalized(7.6f), 0.4f);

    // -3..3: normalised 0.25 is -1.5 and 0.75 is 1.5 exactly.
    const ParamDesc symmetric = record(ParamKind::Integer, -3.0f, 3.0f);
    // -1.5 rounds away from zero to -2. floor(x + 0.5) would give -1 here.
    EXPECT_EQ(symmetric.toPlain(0.25f), -2.0f);
    EXPECT_EQ(symmetric.toPlain(0.75f), 2.0f);
    EXPECT_EQ(symmetric.toPlain(0.5f), 0.0f);

    // The text rounds the plain value without clamping it to 2..16, so -2.5 shows "-3" even though
    // it lies below the minimum.
    EXPECT_EQ(p.formatValue(2.5f), "3");
    EXPECT_EQ(p.formatValue(-2.5f), "-3");
    EXPECT_EQ(p.formatValue(2.4999f), "2");
    EXPECT_EQ(p.formatValue(9.0f), "9");
}

TEST(ParamConversion, ContinuousWithEqualBoundsGivesZeroAndTheMinimum) {
    // Equal bounds give normalised 0 for every input and the minimum for every normalised value.
    const ParamDesc p = record(ParamKind::Continuous, 5.0f, 5.0f);
    for (float v : {-10.0f, 0.0f, 5.0f, 100.0f}) EXPECT_EQ(p.toNormalized(v), 0.0f);
    for (float n : {0.0f, 0.5f, 1.0f}) EXPECT_EQ(p.toPlain(n), 5.0f);
    const ParamDesc i = record(ParamKind::Integer, 3.0f, 3.0f);
    EXPECT_EQ(i.toNormalized(10.0f), 0.0f);
    EXPECT_EQ(i.toPlain(0.7f), 3.0f);
}

TEST(ParamConversion, LinearContinuousClampsIntoItsRange) {
    const ParamDesc p = volume();
    // (0 + 24) / 30 = 0.8. Going the other way, normalised 0.5 gives -24 + 15 = -9.
    EXPECT_FLOAT_EQ(p.toNormalized(0.0f), 0.8f);
    EXPECT_EQ(p.toNormalized(-30.0f), 0.0f);
    EXPECT_EQ(p.toNormalized(10.0f), 1.0f);
    EXPECT_EQ(p.toNormalized(-24.0f), 0.0f);
    EXPECT_EQ(p.toNormalized(6.0f), 1.0f);
    EXPECT_EQ(p.toPlain(0.0f), -24.0f);
    EXPECT_EQ(p.toPlain(1.0f), 6.0f);
    EXPECT_EQ(p.toPlain(0.5f), -9.0f);
}

TEST(ParamConversion, ReversedRangeMapsFromMinimumToMaximum) {
    // normalised = (v - min) / (max - min), so (2 - 10) / (0 - 10) = 0.8. The clamp accepts the
    // bounds in either order.
    const ParamDesc p = record(ParamKind::Continuous, 10.0f, 0.0f);
    EXPECT_FLOAT_EQ(p.toNormalized(2.0f), 0.8f);
    EXPECT_EQ(p.toNormalized(20.0f), 0.0f);  // clamped to 10
    EXPECT_EQ(p.toNormalized(-5.0f), 1.0f);  // clamped to 0
    EXPECT_FLOAT_EQ(p.toPlain(0.8f), 2.0f);
}

TEST(ParamConversion, SkewUsesAPowerBothWays) {
    ParamDesc p = record(ParamKind::Continuous, 0.0f, 100.0f);
    p.skew = 2.0f;
    // normalised = ((v - min) / span)^skew, so 25 gives 0.25² = 0.0625. toPlain applies the power
    // 1/skew, so 0.25 gives √0.25 × 100 = 50.
    EXPECT_NEAR(p.toNormalized(25.0f), 0.0625f, 1e-6f);
    EXPECT_NEAR(p.toNormalized(50.0f), 0.25f, 1e-6f);
    EXPECT_NEAR(p.toPlain(0.0625f), 25.0f, 1e-4f);
    EXPECT_NEAR(p.toPlain(0.25f), 50.0f, 1e-4f);
    EXPECT_EQ(p.toPlain(0.0f), 0.0f);
    EXPECT_NEAR(p.toPlain(1.0f), 100.0f, 1e-4f);
    // The round trip is only near-exact because of the float powers, hence the 1e-3 tolerance.
    for (float v : {1.0f, 12.5f, 33.0f, 99.0f}) EXPECT_NEAR(p.toPlain(p.toNormalized(v)), v, 1e-3f) << v;
}

TEST(ParamConversion, LogarithmicMapsTheGeometricMeanToOneHalf) {
    ParamDesc p = record(ParamKind::Continuous, 20.0f, 20000.0f);
    p.logarithmic = true;
    const float mean = std::sqrt(20.0f * 20000.0f);  // 632.456
    // normalised = log(v / min) / log(max / min). Here max / min = 1000, so the geometric mean
    // gives log(√1000) / log(1000) = 1/2.
    EXPECT_NEAR(p.toNormalized(mean), 0.5f, 1e-6f);
    EXPECT_NEAR(p.toPlain(0.5f), mean, mean * 1e-5f);
    // 200 / 20 = 10, and log 10 / log 1000 = 1/3.
    EXPECT_NEAR(p.toPlain(1.0f / 3.0f), 200.0f, 200.0f * 1e-5f);
    EXPECT_NEAR(p.toNormalized(200.0f), 1.0f / 3.0f, 1e-6f);
    EXPECT_EQ(p.toNormalized(20.0f), 0.0f);
    // Values below the minimum clamp to 0, and values above the maximum clamp to 1.
    EXPECT_EQ(p.toNormalized(1.0f), 0.0f);
    EXPECT_EQ(p.toNormalized(1e9f), 1.0f);
    EXPECT_NEAR(p.toPlain(0.0f), 20.0f, 1e-4f);
    // toPlain at 1 lands only near 20000 through exp and log in float, hence the 0.1 tolerance.
    EXPECT_NEAR(p.toPlain(1.0f), 20000.0f, 0.1f);
}

TEST(ParamConversion, LogarithmicNeedsPositiveBoundsElseItIsLinear) {
    // A lower bound of zero makes logarithmic fall back to the linear mapping, so 0.5 gives 50.
    ParamDesc p = record(ParamKind::Continuous, 0.0f, 100.0f);
    p.logarithmic = true;
    EXPECT_EQ(p.toPlain(0.5f), 50.0f);
    EXPECT_EQ(p.toNormalized(25.0f), 0.25f);
    ParamDesc negative = record(ParamKind::Continuous, -10.0f, 10.0f);
    negative.logarithmic = true;
    // A negative bound also falls back to linear: -10 + 0.75 × 20 = 5.
    EXPECT_EQ(negative.toPlain(0.75f), 5.0f);
}

TEST(ParamConversion, NaNNeverBecomesAnIndexOutsideTheTable) {
    const ParamDesc c = choice({"Soft", "Hard", "Fold"});
    // For choices, switches and the texts, NaN becomes index or value 0.
    EXPECT_EQ(c.toPlain(kNaN), 0.0f);
    EXPECT_EQ(c.formatValue(kNaN), "Soft");
    EXPECT_EQ(record(ParamKind::Switch, 0, 1).toPlain(kNaN), 0.0f);
    EXPECT_EQ(record(ParamKind::Switch, 0, 1).toNormalized(kNaN), 0.0f);
    // The integer text shows NaN as "0", even though 0 lies below this record's minimum of 2.
    EXPECT_EQ(record(ParamKind::Integer, 2, 16).formatValue(kNaN), "0");
    // Option indexes far outside the list are clamped into it.
    EXPECT_EQ(c.formatValue(1e30f), "Fold");
    // Clamping rather than casting keeps huge and infinite values on the first or last option.
    EXPECT_EQ(c.formatValue(-1e30f), "Soft");
    EXPECT_EQ(c.formatValue(kInf), "Fold");
}

struct TextCase {
    float plain;
    int32_t decimals;
    const char* text;
};

TEST(ParamDefaultText, ContinuousPrintsItsDecimalsAndNeverANegativeZero) {
    // A value that rounds to zero at the given decimals prints without a minus sign. -0.04 at one
    // decimal shows "0.0", while -0.05001 rounds to -0.1 and keeps it. The same holds at three
    // decimals: -0.0004 shows "0.000" and -0.0006 shows "-0.001".
    const TextCase cases[] = {
        {-0.04f, 1, "0.0"},  {-0.5f, 1, "-0.5"},  {-0.0f, 1, "0.0"},   {-0.01f, 1, "0.0"},
        {-0.4f, 0, "0"},     {-0.6f, 0, "-1"},    {-0.001f, 2, "0.00"}, {-10.0f, 1, "-10.0"},
        {-0.05001f, 1, "-0.1"}, {1.25f, 2, "1.25"}, {6.0f, 1, "6.0"},  {-24.0f, 1, "-24.0"},
        {1234.4f, 0, "1234"}, {0.5f, 3, "0.500"}, {-0.0004f, 3, "0.000"}, {-0.0006f, 3, "-0.001"},
    };
    for (const auto& c : cases) {
        ParamDesc p = volume();
        // The bounds are widened so every case lies inside the range.
        p.minValue = -10000.0f;
        p.maxValue = 10000.0f;
        p.decimals = c.decimals;
        EXPECT_EQ(p.formatValue(c.plain), c.text) << c.plain << " with " << c.decimals << " decimals";
    }
}

TEST(ParamDefaultText, LongNumbersAreCutToTheBuffer) {
    // A 39-digit integer part plus 40 decimals cannot fit, so only the length limit and the
    // leading digits are checked.
    ParamDesc p = record(ParamKind::Continuous, -3e38f, 3e38f, 40);
    const std::string text = p.formatValue(3e38f);
    EXPECT_LE(text.size(), 63u);
    EXPECT_EQ(text.substr(0, 4), "3000");
}

TEST(ParamDefaultText, ChoiceShowsTheRoundedClampedOption) {
    // The plain value is rounded half away from zero and clamped to the options. 0.5 shows "Hard",
    // and 7 shows "Fold".
    const ParamDesc p = choice({"Soft", "Hard", "Fold"});
    EXPECT_EQ(p.formatValue(0.0f), "Soft");
    EXPECT_EQ(p.formatValue(0.5f), "Hard");
    EXPECT_EQ(p.formatValue(1.49f), "Hard");
    EXPECT_EQ(p.formatValue(2.0f), "Fold");
    EXPECT_EQ(p.formatValue(7.0f), "Fold");
    EXPECT_EQ(p.formatValue(-1.0f), "Soft");
}

TEST(ParamBuilder, ChoiceParameterTakesTheOptionsOver) {
    std::vector<std::string> options = {"A", "B", "C", "D"};
    const ParamDesc p = zol::makeChoiceParam("pick", "Pick", std::move(options), 2);
    // The options are moved, and the test expects the caller's vector to be left empty.
    EXPECT_TRUE(options.empty());
    EXPECT_EQ(p.kind, ParamKind::Choice);
    EXPECT_EQ(p.id, "pick");
    EXPECT_EQ(p.name, "Pick");
    EXPECT_EQ(p.label, "");
    EXPECT_EQ(p.minValue, 0.0f);
    // The maximum is the option count minus one, so four options give 3.
    EXPECT_EQ(p.maxValue, 3.0f);
    EXPECT_EQ(p.defaultValue, 2.0f);
    EXPECT_EQ(p.skew, 1.0f);
    EXPECT_FALSE(p.logarithmic);
    EXPECT_EQ(p.decimals, 2);
    EXPECT_TRUE(p.automatable);
    EXPECT_EQ(p.options, (std::vector<std::string>{"A", "B", "C", "D"}));

    // An empty list gives a maximum of 0, not -1.
    EXPECT_EQ(zol::makeChoiceParam("e", "E", {}, 0).maxValue, 0.0f);
    EXPECT_EQ(zol::makeChoiceParam("e", "E", {"x", "y"}, 7).defaultValue, 7.0f);  // not clamped
}

TEST(ParamRecord, ANewRecordHasTheDocumentedValues) {
    const ParamDesc p;
    EXPECT_EQ(p.kind, ParamKind::Continuous);
    EXPECT_TRUE(p.id.empty() && p.name.empty() && p.label.empty() && p.options.empty());
    EXPECT_EQ(p.minValue, 0.0f);
    EXPECT_EQ(p.maxValue, 1.0f);
    EXPECT_EQ(p.defaultValue, 0.0f);
    EXPECT_EQ(p.skew, 1.0f);
    EXPECT_FALSE(p.logarithmic);
    EXPECT_EQ(p.decimals, 2);
    EXPECT_TRUE(p.automatable);
}

// A plug-in with nothing of its own, to exercise registration directly.
class BarePlugin final : public zol::Plugin {
public:
    // Processing does nothing. Each change call records its count, index and plain value for the
    // tests to inspect.
    void process(zol::ProcessContext&) override {}
    void parameterChanged(int32_t index, float plain) override {
        ++changes;
        lastIndex = index;
        lastPlain = plain;
    }
    int changes = 0;
    int32_t lastIndex = -1;
    float lastPlain = 0.0f;
};

// addParameter returns indices that count up from 0. Each cell starts at the normalised default:
// gain 0 dB gives 0.8, and choice index 2 of 0..3 gives 2/3.
TEST(ParamRegistration, IndicesCountUpAndCellsStartAtTheNormalisedDefault) {
    BarePlugin plugin;
    ParamDesc gain = volume();
    gain.defaultValue = 0.0f;
    EXPECT_EQ(plugin.addParameter(gain), 0);
    ParamDesc sw = record(ParamKind::Switch, 0.0f, 1.0f);
    sw.defaultValue = 1.0f;
    EXPECT_EQ(plugin.addParameter(sw), 1);
    EXPECT_EQ(plugin.addParameter(zol::makeChoiceParam("pick", "Pick", {"A", "B", "C", "D"}, 2)), 2);
    EXPECT_EQ(plugin.numParameters(), 3);
    EXPECT_FLOAT_EQ(plugin.value(0), 0.8f);
    EXPECT_EQ(plugin.value(1), 1.0f);
    EXPECT_FLOAT_EQ(plugin.value(2), 2.0f / 3.0f);

    // Cell addresses never move, however many parameters follow.
    const auto* firstCell = plugin.valueCells[0];
    // Two hundred more additions make the containers grow several times, yet the stored first
    // pointer must stay the same.
    for (int i = 0; i < 200; ++i) plugin.addParameter(gain);
    EXPECT_EQ(plugin.valueCells[0], firstCell);
    // There is one cell per record.
    EXPECT_EQ(plugin.valueCells.size(), plugin.params.size());
}

TEST(ParamRegistration, PlainSettersAndReadersUseTheRecord) {
    BarePlugin plugin;
    plugin.addParameter(record(ParamKind::Integer, -3.0f, 3.0f));
    plugin.addParameter(record(ParamKind::Switch, 0.0f, 1.0f));

    // 1.5 on -3..3 is stored as (1.5 + 3) / 6 = 0.75. The effect and paramInt both see it rounded
    // half away from zero to 2.
    plugin.setParameterPlain(0, 1.5f);
    EXPECT_FLOAT_EQ(plugin.value(0), 0.75f);
    EXPECT_EQ(plugin.paramInt(0), 2);
    EXPECT_EQ(plugin.changes, 1);
    EXPECT_EQ(plugin.lastIndex, 0);
    EXPECT_EQ(plugin.lastPlain, 2.0f);

    // 100 clamps to the maximum 3, which is normalised 1.
    plugin.setParameterPlain(0, 100.0f);
    EXPECT_EQ(plugin.value(0), 1.0f);
    EXPECT_EQ(plugin.lastPlain, 3.0f);

    // Index -1 and index 2, one past the last parameter, are ignored: no change call is made and
    // the dirty flag is not raised.
    plugin.setParameterPlain(-1, 1.0f);
    plugin.setParameterPlain(2, 1.0f);
    EXPECT_EQ(plugin.changes, 2);
    EXPECT_EQ(plugin.stateDirty.load(), 0);

    // Without an own text the record's default text is shown.
    plugin.setParameterPlain(1, 1.0f);
    EXPECT_EQ(plugin.parameterDisplay(1), "On");
    plugin.setParameterPlain(1, 0.0f);
    EXPECT_EQ(plugin.parameterDisplay(1), "Off");
    plugin.setParameterPlain(0, -1.0f);
    // The integer text of -1 is "-1", shown because the record has no text of its own.
    EXPECT_EQ(plugin.parameterDisplay(0), "-1");
}

}  // namespace param_model_test
