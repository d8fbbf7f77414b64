// The Cut-Up unit: the shared length rules, the fill map (literal maps
// checked by hand, and the fill rules as properties over many bars, seeds,
// meters and Wild settings), the rhythm analysis on a crafted energy snapshot, odd meters, and
// the unit running in the process: dry until its window is recorded, slices
// only inside fills, dry between them, Reverse flipping the playing slice
// and a Pick change re-analysing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cut_up_rules.h"
#include "engine/random.h"
#include "tests/engine/engine_fixture.h"

namespace zqtest {
namespace cut_up_test {

using zq::EffectUnit;
using zq::VoiceKind;

constexpr uint32_t kSeed = 0x2468ACE1u;

// ---- shared rules ----

TEST(CutUpRules, LengthsSnapByRatioAndKeepTheEarlierOnATie) {
    struct Case {
        bool odd;
        double x;
        double expected;
    };
    const Case cases[] = {
        {false, 3.0, 4.0},    // by difference 2 and 4 would tie; by ratio 4 is nearer
        {false, 1.0, 1.0},   {false, 0.1, 1.0}, {false, 100.0, 32.0}, {false, 11.0, 8.0},
        {false, 12.0, 16.0}, {true, 4.0, 5.0},  {true, 1.0, 3.0},      {true, 40.0, 28.0},
        {true, 8.3, 7.0},    {true, 8.5, 10.0},  // sqrt(7 x 10) = 8.37
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::cutup::nearestLength(c.odd, c.x), c.expected) << c.odd << " " << c.x;
    // An exact entry is its own nearest length.
    for (double x : zq::cutup::kStraightLengths) EXPECT_EQ(zq::cutup::nearestLength(false, x), x);
    for (double x : zq::cutup::kOddLengths) EXPECT_EQ(zq::cutup::nearestLength(true, x), x);
}

TEST(CutUpRules, MoveWeightsGiveTheDrawnLengthsAndTheirMean) {
    // Move 0: weights 0, 2, 2, 3, 2, 2 (sum 11): never half a beat.
    EXPECT_EQ(zq::cutup::sliceBeatsForDraw(0.0f, 0.0f), 1.0);
    EXPECT_EQ(zq::cutup::sliceBeatsForDraw(0.0f, 2.0f / 11.0f + 1e-6f), 1.5);
    EXPECT_EQ(zq::cutup::sliceBeatsForDraw(0.0f, 0.999f), 4.0);
    EXPECT_NEAR(zq::cutup::moveMeanLength(0.0f), 25.0 / 11.0, 1e-12);
    // Move 1: weights 8, 2, 0, 0, 0, 0.
    EXPECT_EQ(zq::cutup::sliceBeatsForDraw(1.0f, 0.79f), 0.5);
    EXPECT_EQ(zq::cutup::sliceBeatsForDraw(1.0f, 0.85f), 1.0);
    EXPECT_NEAR(zq::cutup::moveMeanLength(1.0f), 6.0 / 10.0, 1e-12);
    // The mean is the mean of what the draws give.
    for (float v : {0.0f, 0.25f, 0.5f, 0.8f}) {
        double sum = 0.0;
        const int n = 1 << 16;
        for (int i = 0; i < n; ++i)
            sum += zq::cutup::sliceBeatsForDraw(v, (static_cast<float>(i) + 0.5f) / static_cast<float>(n));
        EXPECT_NEAR(sum / n, zq::cutup::moveMeanLength(v), 1e-3) << v;
    }
}

// ---- the fill map ----

std::string engineMap(const ZQSKARVEN& fx, int b, int64_t first, int64_t last) {
    std::string out;
    for (int64_t bar = first; bar <= last; ++bar) {
        if (bar != first) out += '|';
        for (int j = 0; j < b; ++j) out += fx.cutUpFillStep(bar * b + j) ? 'x' : '.';
    }
    return out;
}

int64_t floorMod(int64_t a, int64_t d) {
    const int64_t m = a % d;
    return m < 0 ? m + d : m;
}

// The bars a fill leads into, q bars after the anchor: every second bar for
// "Every 2" and "Half", every fourth for the others.
bool leadsIn(int fill, int64_t q) { return floorMod(q, (fill == 1 || fill == 2) ? 2 : 4) == 0; }

// The seeds the properties hold for: the hand-checked maps' seed, and three
// more with few, many and all bits set.
constexpr uint32_t kPropertySeeds[] = {kSeed, 0x00000001u, 0x9E3779B9u, 0xFFFFFFFFu};

struct Meter {
    int32_t numerator, denominator, b;
};
// 16ths per bar: 4/4 sixteen, 7/8 fourteen, 3/4 twelve, 1/32 the least, four.
constexpr Meter kMeters[] = {{4, 4, 16}, {7, 8, 14}, {3, 4, 12}, {1, 32, 4}};

// How far a share measured over n draws may stray from the share p of a
// uniform draw: four standard deviations, and a little for the bounds.
double shareTolerance(double p, double n) { return 4.0 * std::sqrt(p * (1.0 - p) / n) + 0.005; }

class FillMapTest : public EngineTest {
protected:
    void configure(int fill, float wild, uint32_t seed = kSeed) { configure(*fx, fill, wild, seed); }
    static void configure(ZQSKARVEN& e, int fill, float wild, uint32_t seed) {
        e.rngSeed.store(seed);
        e.cutUp.fill = fill;
        e.cutUp.wild = wild;
        e.cutUp.holdUntilStep = std::numeric_limits<int64_t>::min();
    }
    void setMeter(const Meter& m) {
        transport.numerator = m.numerator;
        transport.denominator = m.denominator;
        block(1);
        ASSERT_EQ(fx->fillStepsPerBar(), m.b);
    }
    // How often each length of fill leads into the bars [first, last) that
    // can have one, as shares of those bars.
    std::map<int32_t, double> lengthShares(int fill, int b, int64_t first, int64_t last) const {
        std::map<int32_t, double> shares;
        int64_t bars = 0;
        for (int64_t n = first; n < last; ++n) {
            if (!leadsIn(fill, n)) continue;
            shares[fx->fillPatternLength(n, fill, b)] += 1.0;
            ++bars;
        }
        for (auto& [length, share] : shares) share /= static_cast<double>(bars);
        return shares;
    }
};

// Seed 0x2468ACE1, bars -2..5 (the two bars before the song start lead into
// bar 0, whose four-bar cycle begins there). Each map was checked by hand
// against the rules: "Every 4" only before bars 0 and 4, "Every 2" before
// every even bar, "Half" at least a bar less four 16ths before even bars,
// "Most" and "Nonstop" the whole cycle but its first 16ths (and a few gaps).
struct MapCase {
    int fill;
    float wild;
    const char* map;
};

const MapCase kMaps[] = {
    {0, 0.0f, "................|..............xx|................|................|................|xxxxxxxxxxxxxxxx|................|................"},
    {0, 1.0f, "................|...............x|................|................|.............xxx|xxxxxxxxxxxxxxxx|................|................"},
    {1, 0.0f, "................|........xxxxxxxx|................|xxxxxxxxxxxxxxxx|................|xxxxxxxxxxxxxxxx|................|........xxxxxxxx"},
    {1, 1.0f, "................|.......xxxxxxxxx|................|xxxxxxxxxxxxxxxx|................|.xxxxxxxxxxxxxxx|................|.......xxxxxxxxx"},
    {2, 0.0f, "................|xxxxxxxxxxxxxxxx|........xxxxxxxx|xxxxxxxxxxxxxxxx|................|....xxxxxxxxxxxx|............xxxx|xxxxxxxxxxxxxxxx"},
    {2, 1.0f, "...............x|xxxxxxxxxxxxxxxx|.........xxxxxxx|xxxxxxxxxxxxxxxx|................|...xxxxxxxxxxxxx|...............x|xxxxxxxxxxxxxxxx"},
    {3, 0.0f, "xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx|....xxxxxxxxxxxx|xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx|............xxxx|xxxxxxxxxx..xxxx"},
    {3, 1.0f, "xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx|.....xxxxxxxxxxx|xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx|...........xxxxx|xxxxxxxxxxx.xxxx"},
    {4, 0.0f, "xxxx..xxxxxxxxxx|xx..xxxxxxxxxxxx|....xx..xxxxxxxx|xxxxxxxx..xxxxxx|xxxxxxxxxxxxxxxx|xx..xxxxxxxxxxxx|..xx..xxxxxxxxxx|xxxxxxxxxxxxxxxx"},
    {4, 1.0f, "xxxx...xxxxxxxxx|xx..xxxxxxxxxxxx|....xx.xxxxxxxxx|xxxxxxxxx..xxxxx|xxxxxxxxxxxxxxxx|x..xxxxxxxxxxxxx|..xxx.xxxxxxxxxx|xxxxxxxxxxxxxxxx"},
};

TEST_F(FillMapTest, FillsFollowTheHandCheckedMapsOverTheFirstBars) {
    for (const MapCase& m : kMaps) {
        configure(m.fill, m.wild);
        EXPECT_EQ(engineMap(*fx, 16, -2, 5), m.map) << "fill " << m.fill << " wild " << m.wild;
    }
}

TEST_F(FillMapTest, FillsLeadOnlyIntoTheBarsTheirOptionNamesCountedFromTheAnchor) {
    // No scene loaded: the anchor is bar 0. A loaded scene while engaged
    // moves it to its bar (3 here); disengaged, bar 0 again.
    struct Anchor {
        uint8_t engaged;
        int32_t loadedSlot;
        int64_t bar;
    };
    for (const Anchor a : {Anchor{1, -1, 0}, Anchor{1, 2, 3}, Anchor{0, 2, 0}}) {
        fx->engaged = a.engaged;
        fx->loadedSlot.store(a.loadedSlot);
        fx->patternAnchorBar = 3;
        for (uint32_t seed : kPropertySeeds) {
            for (int fill = 0; fill <= 4; ++fill) {
                for (float wild : {0.0f, 0.5f, 1.0f}) {
                    configure(fill, wild, seed);
                    for (int b : {12, 14, 16}) {
                        for (int64_t n = -41; n < 41; ++n) {
                            const int32_t len = fx->fillPatternLength(n, fill, b);
                            ASSERT_EQ(len > 0, leadsIn(fill, n - a.bar))
                                << "bar " << n << " fill " << fill << " wild " << wild << " b " << b << " anchor " << a.bar;
                            ASSERT_GE(len, 0);
                        }
                    }
                }
            }
        }
    }
}

// Over a few thousand bars that can have a fill, each length of the
// option's list comes in its share (ninths and sixths of the draw), and no
// other length: Wild 0 varies nothing but the gaps.
TEST_F(FillMapTest, LengthsComeFromTheirOptionsListInItsShares) {
    struct Share {
        int32_t length;
        double share;
    };
    struct Case {
        int fill, b;
        float wild;
        std::vector<Share> shares;
        const char* what;
    };
    const Case cases[] = {
        {0, 16, 0.0f, {{16, 3 / 9.}, {8, 3 / 9.}, {4, 2 / 9.}, {2, 1 / 9.}}, "Every 4: a bar, eight, four, two"},
        {1, 12, 0.0f, {{12, 3 / 9.}, {8, 3 / 9.}, {4, 2 / 9.}, {2, 1 / 9.}}, "Every 2 the same; a bar is twelve in 3/4"},
        {0, 4, 0.0f, {{4, 5 / 9.}, {7, 3 / 9.}, {2, 1 / 9.}}, "a bar of four: eight stops at b + 3"},
        {2, 16, 0.0f, {{16, 4 / 9.}, {20, 2 / 9.}, {24, 1 / 9.}, {12, 2 / 9.}}, "Half: b, b + 4, b + 8, b - 4"},
        {2, 4, 0.0f, {{4, 4 / 9.}, {6, 3 / 9.}, {0, 2 / 9.}}, "a bar of four: at most 2b - 2, and b - 4 is no fill"},
        {3, 16, 0.0f, {{48, 4 / 9.}, {52, 2 / 9.}, {56, 2 / 9.}, {60, 1 / 9.}}, "Most: four bars less b, 12, 8, 4"},
        {3, 4, 0.0f, {{12, 5 / 9.}, {9, 4 / 9.}}, "a bar of four: less at most b + 3"},
        {4, 16, 0.0f, {{64, 2 / 6.}, {62, 3 / 6.}, {60, 1 / 6.}}, "Nonstop at Wild 0: a trim of 1 becomes 2"},
        {4, 16, 0.5f, {{64, 2 / 6.}, {63, 1 / 12.}, {62, 5 / 12.}, {60, 1 / 6.}}, "Nonstop: half the trims of 1 stay"},
        {4, 14, 1.0f, {{56, 2 / 6.}, {55, 1 / 6.}, {54, 2 / 6.}, {52, 1 / 6.}}, "Nonstop at Wild 1: every trim of 1 stays"},
    };
    for (const Case& c : cases) {
        for (uint32_t seed : {kSeed, 0x9E3779B9u}) {
            configure(c.fill, c.wild, seed);
            std::map<int32_t, double> shares = lengthShares(c.fill, c.b, -3000, 3000);
            const double bars = c.fill == 1 || c.fill == 2 ? 3000.0 : 1500.0;
            for (const Share& s : c.shares) {
                EXPECT_NEAR(shares[s.length], s.share, shareTolerance(s.share, bars)) << c.what << ", length " << s.length;
                shares.erase(s.length);
            }
            for (const auto& [length, share] : shares) ADD_FAILURE() << c.what << ": length " << length << " drawn";
        }
    }
}

// Wild varies a length by a small step in three quarters of Wild's share
// of the bars: by 1 or 3 in Wild's share of those, by 2 in the rest, never
// below one 16th. The draws that pick the lengths are Wild's own, so the
// same bars lead in and the unvaried bars keep their lengths.
TEST_F(FillMapTest, WildVariesLengthsBySmallStepsInItsShareOfTheBars) {
    for (uint32_t seed : {kSeed, 0x00000001u}) {
        // The variation itself, on a length no bound touches.
        for (float wild : {0.0f, 0.4f, 1.0f}) {
            configure(0, wild, seed);
            std::map<int32_t, double> steps;
            const int32_t count = 8000;
            for (int64_t n = 0; n < count; ++n) {
                const int32_t salt = 1 + static_cast<int32_t>(n % 4);
                ++steps[fx->fillVariation(10, n, salt) - 10];
                ASSERT_GE(fx->fillVariation(1, n, salt), 1) << n;
                ASSERT_GE(fx->fillVariation(2, n, salt), 1) << n;
            }
            const double varied = 0.75 * wild;
            const double oddShare = varied * wild / 4.0;           // each of -3, -1, +1, +3
            const double evenShare = varied * (1.0 - wild) / 2.0;  // each of -2, +2
            EXPECT_NEAR(steps[0] / count, 1.0 - varied, shareTolerance(varied, count)) << wild;
            for (int32_t step : {-3, -1, 1, 3})
                EXPECT_NEAR(steps[step] / count, oddShare, shareTolerance(oddShare, count)) << wild << " step " << step;
            for (int32_t step : {-2, 2})
                EXPECT_NEAR(steps[step] / count, evenShare, shareTolerance(evenShare, count)) << wild << " step " << step;
            for (int32_t step : {-3, -2, -1, 0, 1, 2, 3}) steps.erase(step);
            EXPECT_TRUE(steps.empty()) << wild << ": a step of " << steps.begin()->first;
        }
        // Through the fill lengths (sixteen 16ths a bar, where no bound cuts
        // a step short): against the same bars at Wild 0.
        for (int fill = 0; fill <= 3; ++fill) {
            for (float wild : {0.4f, 1.0f}) {
                std::map<int32_t, double> steps;
                int64_t bars = 0;
                for (int64_t n = -4000; n < 4000; ++n) {
                    if (!leadsIn(fill, n)) continue;
                    configure(fill, 0.0f, seed);
                    const int32_t still = fx->fillPatternLength(n, fill, 16);
                    configure(fill, wild, seed);
                    const int32_t varied = fx->fillPatternLength(n, fill, 16);
                    ++steps[std::abs(varied - still)];
                    ++bars;
                }
                EXPECT_NEAR(steps[0] / static_cast<double>(bars), 1.0 - 0.75 * wild,
                            shareTolerance(0.75 * wild, static_cast<double>(bars)))
                    << "fill " << fill << " wild " << wild;
                if (wild == 1.0f) {
                    EXPECT_EQ(steps[2], 0.0) << "fill " << fill << ": Wild 1 steps by 1 or 3 only";
                }
                for (int32_t step : {0, 1, 2, 3}) steps.erase(step);
                EXPECT_TRUE(steps.empty()) << "fill " << fill << " wild " << wild << ": a step of " << steps.begin()->first;
            }
        }
    }
}

// Gaps: none for the first three options; for "Most" only in the second
// and third bar of the four-bar cycle, for "Nonstop" in any bar; at most
// one per bar, 1 to 3 16ths long (always two, on an even 16th from the
// third on, at Wild 0), never in a bar's first 16th or its last four.
TEST_F(FillMapTest, GapsAreShortAndSitInsideTheBarsTheirOptionAllows) {
    for (const int64_t anchor : {int64_t{0}, int64_t{3}}) {
        fx->loadedSlot.store(anchor == 0 ? -1 : 0);
        fx->patternAnchorBar = anchor;
        for (uint32_t seed : {kSeed, 0xFFFFFFFFu}) {
            for (int fill = 0; fill <= 4; ++fill) {
                for (float wild : {0.0f, 0.5f, 1.0f}) {
                    configure(fill, wild, seed);
                    for (int b : {4, 12, 14, 16}) {
                        std::map<int32_t, double> lengths;  // gap length -> bars
                        int64_t bars = 0, barsWithGaps = 0;
                        // The shares over many bars once, the shape of the gaps
                        // over fewer for the other seeds and anchors.
                        const bool shares = anchor == 0 && seed == kSeed && b == 16;
                        const int64_t range = shares ? 1200 : 200;
                        for (int64_t e = -range; e < range; ++e) {
                            const int64_t cycleBar = floorMod(e - anchor, 4);
                            const bool mayGap = fill == 4 || (fill == 3 && (cycleBar == 1 || cycleBar == 2));
                            int32_t start = -1, length = 0, runs = 0;
                            for (int32_t j = 0; j < b; ++j) {
                                if (!fx->fillBurstHit(e, fill, b, j)) continue;
                                if (length == 0 || start + length != j) {
                                    ++runs;
                                    start = j;
                                    length = 0;
                                }
                                ++length;
                            }
                            const std::string where = "bar " + std::to_string(e) + " fill " + std::to_string(fill) +
                                                      " wild " + std::to_string(wild) + " b " + std::to_string(b);
                            if (mayGap) ++bars;
                            if (runs == 0) continue;
                            ASSERT_TRUE(mayGap) << where;
                            ASSERT_EQ(runs, 1) << where;
                            ASSERT_GE(start, 1) << where;
                            ASSERT_LE(start + length, b - 4) << where;
                            ASSERT_LE(length, fill == 3 ? 2 : 3) << where;  // Most draws 1 or 2 of its four quarters
                            if (wild == 0.0f) {
                                ASSERT_EQ(length, 2) << where;
                                ASSERT_EQ(start % 2, 0) << where;
                                ASSERT_GE(start, 2) << where;
                            }
                            ++lengths[length];
                            ++barsWithGaps;
                        }
                        if (b == 4 || fill < 3) {
                            EXPECT_EQ(barsWithGaps, 0) << "fill " << fill << " b " << b;  // no room in a bar of four
                            continue;
                        }
                        if (!shares) continue;
                        // Most gaps in 0.35 of the bars it may, Nonstop in half.
                        const double chance = fill == 3 ? 0.35 : 0.5;
                        EXPECT_NEAR(static_cast<double>(barsWithGaps) / static_cast<double>(bars), chance,
                                    shareTolerance(chance, static_cast<double>(bars)))
                            << "fill " << fill << " wild " << wild << " b " << b;
                        if (wild == 1.0f) {
                            // Wild 1 draws every gap's length: 1, 2 (and 3) in
                            // the quarters (fifths) of the draw.
                            const double n = static_cast<double>(barsWithGaps);
                            const double one = fill == 3 ? 0.5 : 0.4, three = fill == 3 ? 0.0 : 0.2;
                            EXPECT_NEAR(lengths[1] / n, one, shareTolerance(one, n)) << "fill " << fill << " b " << b;
                            EXPECT_NEAR(lengths[3] / n, three, shareTolerance(three, n)) << "fill " << fill << " b " << b;
                        }
                    }
                }
            }
        }
    }
}

// Where a fill sits: it ends at the bar line of the next bar that can have
// one and reaches back its length from there, over bar lines when it is
// longer than a bar; inside it only the gaps are dry, before it nothing
// plays. Every meter, every option, Wild between its ends.
TEST_F(FillMapTest, AFillIsTheLengthBeforeItsBarLineLessItsGaps) {
    for (const Meter& m : kMeters) {
        setMeter(m);
        const int b = m.b;
        for (uint32_t seed : kPropertySeeds) {
            for (int fill = 0; fill <= 4; ++fill) {
                for (float wild : {0.0f, 0.3f, 0.7f, 1.0f}) {
                    configure(fill, wild, seed);
                    for (int64_t s = -9 * b; s < 12 * b; ++s) {
                        const int64_t e = s / b - (s % b < 0 ? 1 : 0);
                        int64_t n = e + 1;
                        while (!leadsIn(fill, n)) ++n;
                        const bool inSpan = s >= n * b - fx->fillPatternLength(n, fill, b);
                        const bool gap = fx->fillBurstHit(e, fill, b, static_cast<int32_t>(s - e * b));
                        ASSERT_EQ(fx->cutUpFillStep(s), inSpan && !gap)
                            << "16th " << s << " fill " << fill << " wild " << wild << " b " << b;
                    }
                }
            }
        }
    }
}

TEST_F(FillMapTest, FillsDependOnlyOnTheSeedTheBarTheOptionAndWild) {
    ZQSKARVEN other;  // a fresh engine, never prepared or run
    for (int fill = 0; fill <= 4; ++fill) {
        for (float wild : {0.0f, 0.6f}) {
            configure(fill, wild, kSeed);
            const std::string map = engineMap(*fx, 16, -40, 40);
            configure(other, fill, wild, kSeed);
            EXPECT_EQ(engineMap(other, 16, -40, 40), map) << "fill " << fill;
            // Another seed gives another map.
            configure(other, fill, wild, 0x13579BDFu);
            EXPECT_NE(engineMap(other, 16, -40, 40), map) << "fill " << fill;
            // The map draws nothing and reads nothing else the unit plays
            // with: not the generator, the Pick, the window, the category,
            // the 16th, the tempo or the song position.
            transport.tempo = 97.0;
            block(64);
            configure(fill, wild, kSeed);  // the block took the settings from the parameters
            fx->cutUp.pick = 41;
            fx->cutUp.windowStart = 1234;
            fx->cutUp.sixteenth = 77;
            fx->cutUp.category = 2;
            const uint32_t state = fx->rngState;
            EXPECT_EQ(engineMap(*fx, 16, -40, 40), map) << "fill " << fill;
            EXPECT_EQ(fx->rngState, state);
            transport.tempo = 120.0;
        }
    }
}

TEST_F(FillMapTest, ARestartHoldsTheFillToABarLineAtLeastFourSixteenthsAhead) {
    configure(0, 0.0f);
    const std::string unheld = engineMap(*fx, 16, 1, 3);
    fx->cutUp.holdUntilStep = 32;  // as a start at 16th 28 sets it
    for (int64_t s = 20; s < 32; ++s) EXPECT_TRUE(fx->cutUpFillStep(s)) << s;
    // From the bar line on, the map is the one without the hold.
    EXPECT_EQ(engineMap(*fx, 16, 2, 3), unheld.substr(17));
}

// ---- the rhythm analysis ----

class AnalysisTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        fx->rngSeed.store(kSeed);
        zq::CutUpState& c = fx->cutUp;
        for (float& v : c.firstBarEnergy) v = 0.0f;
        for (float& v : c.secondBarEnergy) v = 0.0f;
        c.firstBarEnergy[2 * 4] = 1.0f;         // a kick at 16th 4
        c.firstBarEnergy[32 + 2 * 6] = 1.0f;    // a strong mid onset at 16th 6 (silence before)
        c.firstBarEnergy[32 + 2 * 10] = 0.09f;  // a weak one (0.3 of the strongest) at 16th 10
        c.secondBarEnergy[2 * 4] = 1.0f;        // a kick at 16th 20
        c.pick = 0;
    }
};

TEST_F(AnalysisTest, EachCategoryTakesItsKindOfHitAndNoBeatTwice) {
    fx->barIndex = 4;
    fx->analyzeCutUpGrid();
    const zq::CutUpState& c = fx->cutUp;
    EXPECT_EQ(c.analysisBlock, 2);
    EXPECT_EQ(c.analysisPick, 0);
    EXPECT_EQ(c.pickStep[0], 6);   // the only strong mid onset
    EXPECT_EQ(c.pickStep[1], 20);  // the kick at 16th 4 shares the beat of 16th 6
    EXPECT_EQ(c.pickStep[3], 10);  // half the weak onset's weight, the only one left
    // Category 2: nothing weighted is left, so any free 16th of the second
    // bar (one pick in each bar so far) outside beat 5 and not its downbeat.
    EXPECT_GE(c.pickStep[2], 17);
    EXPECT_LE(c.pickStep[2], 31);
    EXPECT_FALSE(c.pickStep[2] >= 20 && c.pickStep[2] <= 23) << c.pickStep[2];
    for (int i = 0; i < 4; ++i) {
        const int d = (c.pickStep[i] - c.altStep[i] + 32) % 32;
        const bool downbeatKept = (i == 1 || i == 2) && c.altStep[i] == c.pickStep[i];
        EXPECT_TRUE(d == 1 || d == 2 || downbeatKept) << i;
        EXPECT_GE(c.altDraw[i], 0.0f);
        EXPECT_LT(c.altDraw[i], 1.0f);
    }
    // The same snapshot, seed, Pick and block give the same picks and draws.
    zq::CutUpState first = c;
    const uint32_t state = fx->rngState;
    fx->analyzeCutUpGrid();
    EXPECT_EQ(0, std::memcmp(first.pickStep, c.pickStep, sizeof c.pickStep));
    EXPECT_EQ(0, std::memcmp(first.altDraw, c.altDraw, sizeof c.altDraw));
    EXPECT_EQ(state, fx->rngState);
}

// Over a held mid-band sound an onset counts only where the 16th's mid
// magnitude rises to 1.3 times that of the half-16th before it (energy
// 1.69 times): a rise of 1.31 times is a strong onset that category 0
// takes, one of 1.29 times is not, and category 0 then falls back to the
// only kick (16th 20). The rise into the second bar's first 16th is
// measured against the last bin of the first bar. The sound is held from
// the second half of the window's first 16th on, so that 16th, with no
// bin before it, is no onset either.
TEST_F(AnalysisTest, OverAHeldSoundAMidOnsetIsARiseOfThirteenTenths) {
    struct Case {
        int step;      // the 16th the rise comes at
        double ratio;  // its mid magnitude over the held one
        int picked;    // category 0's pick
    };
    const Case cases[] = {{6, 1.31, 6}, {6, 1.29, 20}, {16, 1.31, 16}, {16, 1.29, 20}};
    zq::CutUpState& c = fx->cutUp;
    fx->barIndex = 4;
    for (const Case& k : cases) {
        for (float& v : c.firstBarEnergy) v = 0.0f;
        for (float& v : c.secondBarEnergy) v = 0.0f;
        for (int b = 1; b < 32; ++b) c.firstBarEnergy[32 + b] = 0.25f;  // magnitude 0.5
        for (int b = 0; b < 32; ++b) c.secondBarEnergy[32 + b] = 0.25f;
        c.secondBarEnergy[2 * 4] = 1.0f;  // a kick at 16th 20
        float* bar = k.step < 16 ? c.firstBarEnergy : c.secondBarEnergy;
        const double rise = 0.5 * k.ratio;
        bar[32 + 2 * (k.step % 16)] = static_cast<float>(rise * rise);
        fx->analyzeCutUpGrid();
        EXPECT_EQ(c.pickStep[0], k.picked) << "a rise of " << k.ratio << " at 16th " << k.step;
    }
}

TEST_F(AnalysisTest, NegativeBarsFloorTheirBlockAndEmptyWindowsFallBack) {
    fx->barIndex = -3;  // block floor(-1.5) = -2
    fx->analyzeCutUpGrid();
    EXPECT_EQ(fx->cutUp.analysisBlock, -2);
    for (float& v : fx->cutUp.firstBarEnergy) v = 0.0f;
    for (float& v : fx->cutUp.secondBarEnergy) v = 0.0f;
    fx->barIndex = -1;
    fx->analyzeCutUpGrid();
    const zq::CutUpState& c = fx->cutUp;
    EXPECT_EQ(c.analysisBlock, -1);
    // A silent window: the third attempt weighs every free step; categories
    // 1 and 2 still never take a bar's first 16th.
    for (int i = 0; i < 4; ++i) {
        EXPECT_GE(c.pickStep[i], 0);
        EXPECT_LE(c.pickStep[i], 31);
        if (i == 1 || i == 2) {
            EXPECT_TRUE(c.pickStep[i] != 0 && c.pickStep[i] != 16) << i;
        }
        for (int j = 0; j < i; ++j) EXPECT_NE(c.pickStep[i] / 4, c.pickStep[j] / 4) << i << " " << j;
    }
}

TEST_F(AnalysisTest, TheAlternativeStepsInOnlyBelowItsShareOfWildInSinglePrecision) {
    zq::CutUpState& c = fx->cutUp;
    c.barLength = 16000.0;
    c.windowStart = 0;
    c.category = 0;
    c.pickStep[0] = 6;
    c.altStep[0] = 5;
    c.wild = 0.7f;
    // The alternative takes the draws below six tenths of Wild, the
    // product formed in single precision as the setting is.
    const float share = 0.6f * c.wild;
    struct Case {
        float draw;
        double offset;
    };
    const Case cases[] = {{share, 6000.0}, {std::nextafter(share, 0.0f), 5000.0}, {0.0f, 5000.0}, {0.99f, 6000.0}};
    for (const Case& k : cases) {
        c.altDraw[0] = k.draw;
        fx->startSliceVoice(fx->effectRows[EffectUnit::CutUp]);
        EXPECT_EQ(fx->effectRows[EffectUnit::CutUp].voice.sliceOffset, k.offset) << k.draw;
    }
}

// ---- the unit in the process ----

// Per bar: low bursts at 16ths 0 and 8, mid onsets after silence at 4 and
// 12, a weak mid onset at 14. 120 BPM at 8 kHz: a 16th is 1000 samples.
float testSignal(int64_t songSample) {
    constexpr double kPi = 3.14159265358979;
    const int64_t sixteenth = songSample / 1000;
    const int64_t inStep = songSample % 1000;
    const int64_t j = sixteenth % 16;
    const double t = static_cast<double>(inStep);
    if ((j == 0 || j == 8) && inStep < 300)
        return static_cast<float>(0.8 * std::sin(kPi * t / 300.0) * std::sin(2.0 * kPi * 60.0 * t / 8000.0));
    double a = 0.0;
    if (j == 4 || j == 12) a = 0.5;
    if (j == 14) a = 0.15;
    if (a > 0.0 && inStep < 400)
        return static_cast<float>(a * std::sin(kPi * t / 400.0) * std::sin(2.0 * kPi * 2500.0 * t / 8000.0));
    return 0.0f;
}

class RunningCutUpTest : public EngineTest {
protected:
    static constexpr int32_t kBlock = 250;
    // The first sample runs at beat 0.5: song sample 2000.
    static constexpr int64_t kSongOffset = 2000;

    void SetUp() override {
        EngineTest::SetUp();
        reference = std::make_unique<ZQSKARVEN>();
        reference->prepare(kRate, 512);
        for (ZQSKARVEN* e : {fx.get(), reference.get()}) {
            e->rngSeed.store(kSeed);
            e->setParameterPlain(zq::param::cut_fill, 1.0f);  // "Every 2"
            e->setParameterPlain(zq::param::cut_wild, 0.0f);
        }
        setPlain(zq::punchParams[EffectUnit::CutUp], 1.0f);
    }

    // One block of the test signal through both effects; out and dry keep
    // what each gave.
    void step(int32_t frames) {
        std::vector<float> in(static_cast<size_t>(frames));
        for (int32_t i = 0; i < frames; ++i) in[static_cast<size_t>(i)] = testSignal(kSongOffset + ran + i);
        // The reference first: block() advances ran.
        {
            std::vector<float> l = in, r = in;
            float* ch[2] = {l.data(), r.data()};
            zol::ProcessContext c;
            c.inputs = ch;
            c.outputs = ch;
            c.numInputs = 2;
            c.numOutputs = 2;
            c.numFrames = frames;
            c.sampleRate = kRate;
            c.hasTimeInfo = true;
            c.playing = true;
            c.ppqValid = true;
            c.tempoValid = true;
            c.tempo = transport.tempo;
            c.ppqPos = ppqAt(ran);
            c.timeSigNumerator = 4;
            c.timeSigDenominator = 4;
            reference->process(c);
            dry = l;
        }
        block(frames, in.data(), in.data());
    }

    std::unique_ptr<ZQSKARVEN> reference;
    std::vector<float> dry;
};

TEST_F(RunningCutUpTest, DryUntilTheWindowIsRecordedThenSlicesOnlyInsideFillsEndingAtBarLines) {
    // The map the process must follow is the one the fill tests check; the
    // reference runs with the same seed and settings, unpunched (no hold).
    const ZQSKARVEN& map = *reference;
    const int64_t captureSample = (16 - 0.5) * 4000;  // bar 4: bars 2 and 3 are recorded
    int64_t lastSlice = -1000000;
    bool differed = false;
    VoiceKind previous = VoiceKind::Off;
    int64_t fillEnds = 0;
    while (ran < 40 * 4000) {
        const int64_t first = ran;
        step(kBlock);
        for (int32_t i = 0; i < kBlock; ++i) {
            const int64_t n = first + i;
            const int64_t s = (kSongOffset + n) / 1000;
            const bool expectFill = n >= captureSample && (s < 80 || map.cutUpFillStep(s));
            if (expectFill) lastSlice = n;
            if (n < captureSample || (!expectFill && n - lastSlice > 64)) {
                ASSERT_EQ(floatBits(left[static_cast<size_t>(i)]), floatBits(dry[static_cast<size_t>(i)])) << n;
            } else if (expectFill && left[static_cast<size_t>(i)] != dry[static_cast<size_t>(i)]) {
                differed = true;
            }
        }
        const int64_t last = first + kBlock - 1;
        const int64_t s = (kSongOffset + last) / 1000;
        const zq::Voice& v = fx->effectRows[EffectUnit::CutUp].voice;
        if (last < captureSample) {
            ASSERT_EQ(fx->cutUp.windowStart, -1) << last;
            ASSERT_EQ(v.kind, VoiceKind::Off) << last;
        } else {
            ASSERT_EQ(fx->cutUp.windowStart, 30000);  // bar 2 began 7.5 beats in
            const bool expectFill = s < 80 || map.cutUpFillStep(s);
            ASSERT_EQ(v.kind == VoiceKind::Slice, expectFill) << "16th " << s;
            if (previous == VoiceKind::Slice && v.kind == VoiceKind::Off) {
                // Blocks are a quarter of a 16th: the fill ended at this 16th's start.
                EXPECT_EQ(s % 16, 0) << s;
                ++fillEnds;
            }
        }
        previous = v.kind;
    }
    EXPECT_TRUE(differed);
    EXPECT_GE(fillEnds, 3);
    // Every category found its kind of hit in the recorded bars.
    const zq::CutUpState& c = fx->cutUp;
    EXPECT_TRUE(c.pickStep[0] % 8 == 4) << c.pickStep[0];                        // a strong mid onset
    EXPECT_TRUE(c.pickStep[1] == 8 || c.pickStep[1] == 24) << c.pickStep[1];     // a kick off the downbeat
    EXPECT_TRUE(c.pickStep[3] % 8 == 4 || c.pickStep[3] % 16 == 14) << c.pickStep[3];  // mid, strong or weak
}

TEST_F(RunningCutUpTest, ReverseFlipsThePlayingSliceAtOnceAndBack) {
    while (ran < static_cast<int64_t>((16.5 - 0.5) * 4000)) step(kBlock);  // inside the first fill
    const zq::Voice before = fx->effectRows[EffectUnit::CutUp].voice;
    ASSERT_EQ(before.kind, VoiceKind::Slice);
    ASSERT_EQ(before.sliceReversed, 0);
    setPlain(zq::punchParams[EffectUnit::Reverse], 1.0f);
    int guard = 0;
    while (fx->cutUpReversed == 0 && guard++ < 8000) step(1);
    ASSERT_EQ(fx->cutUpReversed, 1);
    const zq::Voice& v = fx->effectRows[EffectUnit::CutUp].voice;
    EXPECT_EQ(v.kind, VoiceKind::Slice);
    EXPECT_EQ(v.sliceReversed, 1);  // in the very sample the Reverse came
    EXPECT_EQ(v.sliceSource, before.sliceSource);
    EXPECT_EQ(fx->effectRows[EffectUnit::Reverse].voice.kind, VoiceKind::Off);
    setPlain(zq::punchParams[EffectUnit::Reverse], 0.0f);
    guard = 0;
    while (fx->cutUpReversed == 1 && guard++ < 8000) step(1);
    ASSERT_EQ(fx->cutUpReversed, 0);
    if (fx->effectRows[EffectUnit::CutUp].voice.kind == VoiceKind::Slice) {
        EXPECT_EQ(fx->effectRows[EffectUnit::CutUp].voice.sliceReversed, 0);
    }
}

TEST_F(RunningCutUpTest, APickChangeReanalysesOnTheNextSample) {
    while (ran < static_cast<int64_t>((17.0 - 0.5) * 4000)) step(kBlock);
    ASSERT_GE(fx->cutUp.windowStart, 0);
    ASSERT_EQ(fx->cutUp.analysisPick, 0);
    const zq::CutUpState before = fx->cutUp;
    setPlain(zq::param::cut_pick, 7.0f);
    step(1);
    const zq::CutUpState& c = fx->cutUp;
    EXPECT_EQ(c.analysisPick, 7);
    EXPECT_NE(0, std::memcmp(before.altDraw, c.altDraw, sizeof c.altDraw));
    // Back to the first Pick: the same analysis as before.
    setPlain(zq::param::cut_pick, 0.0f);
    step(1);
    EXPECT_EQ(0, std::memcmp(before.pickStep, c.pickStep, sizeof c.pickStep));
    EXPECT_EQ(0, std::memcmp(before.altDraw, c.altDraw, sizeof c.altDraw));
}

TEST_F(RunningCutUpTest, ARestartLateInABarHoldsItsFillPastTheNextBarLine) {
    struct Case {
        double beat;       // where the restart comes
        int64_t holdUntil; // the 16th the unconditional fill reaches
    };
    // 16th 92 is four before bar 6; 16th 93 only three, so its fill runs on to bar 7.
    for (const Case k : {Case{23.0, 96}, Case{23.25, 112}}) {
        while (ppqAt(ran) < k.beat - 1e-9) step(1);
        fx->cutUp.restartRequest = 1;  // as the scheduler raises it at a start
        step(1);
        EXPECT_EQ(fx->cutUp.holdUntilStep, k.holdUntil) << k.beat;
        EXPECT_EQ(fx->effectRows[EffectUnit::CutUp].voice.kind, VoiceKind::Slice) << k.beat;
        EXPECT_EQ(fx->cutUp.restartRequest, 0);
    }
}

TEST_F(RunningCutUpTest, TheWindowIsRenewedEveryEightBarsFromTheStart) {
    // 8 kHz: the row holds far more than nine bars, so renewals come every
    // eight bars counted from the bar of the start (bar 4).
    while (ppqAt(ran) < 47.9) step(kBlock);
    EXPECT_EQ(fx->cutUp.windowStart, 30000);  // still bars 2 and 3
    EXPECT_EQ(fx->cutUp.windowBar, 4);
    while (ppqAt(ran) < 48.1) step(kBlock);
    EXPECT_EQ(fx->cutUp.windowStart, (40 - 0.5) * 4000);  // bars 10 and 11
    EXPECT_EQ(fx->cutUp.windowRecordStart, 0);
    EXPECT_EQ(fx->cutUp.analysisBlock, 6);
}

}  // namespace cut_up_test
}  // namespace zqtest
