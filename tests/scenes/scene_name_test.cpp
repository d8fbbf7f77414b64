// The label form of scene names: take numbers, renames, the empty name and
// the width limit, with the widths added up by hand in the comments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scenes/scene_name.h"

namespace zqtest {
namespace scene_name_test {

struct NameCase {
    const char* source;  // null: no name at all
    const char* label;
};

class ShortenSceneName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ShortenSceneName, GivesTheLabel) {
    const NameCase& c = GetParam();
    char out[zq::kSceneNameBytes];
    std::memset(out, 'x', sizeof out);
    zq::shortenSceneName(c.source, out);
    EXPECT_EQ(std::string(out), c.label);
    // The rest of the field is zero, so packed labels compare equal.
    for (size_t i = std::strlen(out); i < sizeof out; ++i) EXPECT_EQ(out[i], '\0') << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortenSceneName,
    ::testing::Values(
        // A take number behind a blank goes, with the blank.
        NameCase{"LIFT 2", "LIFT"}, NameCase{"MAYHEM 12 ", "MAYHEM"}, NameCase{"TAKE  3", "TAKE"},
        NameCase{"lift 3", "lift"}, NameCase{"A 1", "A"},
        // Digits glued to a word, filling the text or behind a leading blank stay.
        NameCase{"LIFT2", "LIFT2"}, NameCase{"123", "123"}, NameCase{" 12", " 12"},
        // Trailing blanks and asterisks go first.
        NameCase{"SWEEP **", "SWEEP"},
        // Exact renames only, also after a take number or an asterisk went.
        NameCase{"DUB THROW", "THROW"}, NameCase{"DUB THROW 2", "THROW"}, NameCase{"REV SWELL*", "SWELL"},
        // S L O W 38.09 + blank 3.48 + E N D 26.86 = 68.43: fits.
        NameCase{"STRETCH END", "SLOW END"},
        // D U B 27.26 + 3.48 + T H R O W S 58.04 = 88.78: cut at the blank.
        NameCase{"DUB THROWS", "DUB"},
        // Nothing left: "SCENE".
        NameCase{"", "SCENE"}, NameCase{"    ", "SCENE"}, NameCase{"***", "SCENE"}, NameCase{nullptr, "SCENE"},
        // H A L F 34.54 + 3.48 + T I M E 32.90 = 70.92: the word after the
        // last blank goes.
        NameCase{"HALF TIME", "HALF"},
        // A..G add up to 61.70, with H 71.58: letters go from the end.
        NameCase{"ABCDEFGHIJK", "ABCDEFG"},
        // Only 11 characters count: "HELLO WORLD" is 93.57, cut at the blank.
        NameCase{"HELLO WORLD!", "HELLO"},
        // Five W are 61.25, six 73.50.
        NameCase{"WWWWWWWWWWW", "WWWWW"},
        // Bytes above 127 (negative as char on x86) are "other", 9.5 each:
        // seven are 66.5, eight 76.
        NameCase{"\xC9\xC9\xC9\xC9\xC9\xC9\xC9\xC9\xC9", "\xC9\xC9\xC9\xC9\xC9\xC9\xC9"},
        // Two blanks and nine wide letters: the cut at the second blank
        // leaves one blank, trimmed to nothing, which is "SCENE" again.
        NameCase{"  WWWWWWWWW", "SCENE"},
        // One blank in front: cutting there is not allowed, letters go.
        NameCase{" WWWWWWWWWW", " WWWWW"}));

TEST(GlyphWidths, ThreeLettersAndTheClassesOfOthers) {
    EXPECT_EQ(zq::glyphWidth('I'), 4.09f);
    EXPECT_EQ(zq::glyphWidth('m'), 12.26f);
    EXPECT_EQ(zq::glyphWidth('W'), 12.25f);
    EXPECT_EQ(zq::glyphWidth('7'), 8.03f);
    EXPECT_EQ(zq::glyphWidth(' '), 3.48f);
    EXPECT_EQ(zq::glyphWidth('!'), 4.06f);
    EXPECT_EQ(zq::glyphWidth('.'), 4.06f);
    EXPECT_EQ(zq::glyphWidth('\''), 2.26f);
    EXPECT_EQ(zq::glyphWidth('-'), 5.52f);
    EXPECT_EQ(zq::glyphWidth('/'), 5.2f);
    EXPECT_EQ(zq::glyphWidth('?'), 9.5f);
    EXPECT_EQ(zq::glyphWidth(0xE9), 9.5f);
}

// Each letter at the edge of the width limit: a name that fits by less than
// a hundredth per copy of the letter, and one that is over by as little, so
// that either is cut or kept wrongly when the letter's width is off by 0.01.
// The over names use lower case, which must measure as upper case.
// Widths in hundredths, from the label font: A to Z, then the others used.
constexpr int32_t kLetterWidths[26] = {941, 893, 916, 910, 788, 768, 954, 988, 409, 782, 890, 757, 1226,
                                       988, 965, 902, 965, 897, 862, 867, 923, 915, 1225, 889, 867, 850};
constexpr int32_t kLimit = 6900;

int32_t hundredths(const std::string& text) {
    int32_t sum = 0;
    for (const char c : text) {
        if (c >= 'A' && c <= 'Z') sum += kLetterWidths[c - 'A'];
        else if (c >= 'a' && c <= 'z') sum += kLetterWidths[c - 'a'];
        else if (c >= '0' && c <= '9') sum += 803;
        else if (c == '!') sum += 406;
        else if (c == '\'') sum += 226;
        else if (c == '-') sum += 552;
        else if (c == '/') sum += 520;
        else if (c == '#') sum += 950;  // any other character
        else ADD_FAILURE() << "no width for '" << c << "'";
    }
    return sum;
}

std::string shortened(const std::string& source) {
    char out[zq::kSceneNameBytes];
    zq::shortenSceneName(source.c_str(), out);
    return out;
}

TEST(GlyphWidths, EveryLetterDecidesALabelAtTheWidthLimit) {
    struct Edge {
        char letter;
        int32_t fitCopies;
        const char* fitRest;
        int32_t overCopies;
        const char* overRest;
    };
    const Edge edges[] = {
        {'A', 3, "---/##", 6, "0''"}, {'B', 5, "'----", 5, "!!--/"}, {'C', 6, "''#", 4, "0'----"},
        {'D', 6, "0!'", 3, "000!!#"}, {'E', 3, "00000/", 5, "000-"}, {'F', 5, "0!'--/", 5, "0!!!//"},
        {'G', 4, "0'--#", 4, "0!!/#"}, {'H', 4, "0--//", 3, "0!----/"}, {'I', 3, "0000!--#", 3, "00!!!###"},
        {'J', 3, "000--//", 4, "000!!-"}, {'K', 6, "!!'/", 5, "-##"}, {'L', 3, "----/##", 6, "0''--"},
        {'M', 3, "000!!", 3, "0/##"}, {'N', 4, "0--//", 3, "0!----/"}, {'O', 4, "!-////", 5, "''--/"},
        {'P', 3, "000!!''/", 6, "!!'''"}, {'Q', 4, "!-////", 5, "''--/"}, {'R', 4, "0!!'/#", 4, "0///#"},
        {'S', 5, "0'///", 6, "0!/"}, {'T', 5, "00!-", 4, "0!!'-//"}, {'U', 5, "00'''", 4, "0''''-#"},
        {'V', 4, "0!!--/", 3, "00!--//"}, {'W', 4, "!-//", 4, "0'''/"}, {'X', 4, "0!!'-#", 7, "'''"},
        {'Y', 5, "00!-", 4, "0!!'-//"}, {'Z', 4, "0---//", 3, "0!!'///#"}};
    for (const Edge& e : edges) {
        SCOPED_TRACE(std::string(1, e.letter));
        const std::string fits = std::string(static_cast<size_t>(e.fitCopies), e.letter) + e.fitRest;
        const std::string over =
            std::string(static_cast<size_t>(e.overCopies), static_cast<char>(e.letter - 'A' + 'a')) + e.overRest;
        // The names are where the test says they are: one hundredth more
        // (or less) on each copy of the letter crosses the limit.
        ASSERT_LE(fits.size(), 11u);
        ASSERT_LE(over.size(), 11u);
        ASSERT_LT(hundredths(fits), kLimit);
        ASSERT_GT(hundredths(fits) + e.fitCopies, kLimit);
        ASSERT_GT(hundredths(over), kLimit);
        ASSERT_LT(hundredths(over) - e.overCopies, kLimit);

        EXPECT_EQ(shortened(fits), fits);
        // No blank to cut at: the last character goes, and then it fits.
        EXPECT_EQ(shortened(over), over.substr(0, over.size() - 1));
    }
}

}  // namespace scene_name_test
}  // namespace zqtest
