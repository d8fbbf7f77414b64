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

}  // namespace scene_name_test
}  // namespace zqtest
