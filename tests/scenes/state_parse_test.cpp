// Parsing a state block into a loader slot, as one table of blocks: what
// is published, what each row, flag, seed and opening value becomes, and
// which blocks leave everything as it was. Runs on every target (32-bit
// ones included, where an unchecked 12 + 4 x count wraps).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "scenes/scene_name.h"
#include "scenes/state_block.h"
#include "tests/scenes/state_fixture.h"

namespace zqtest {
namespace state_parse_test {

// NaN and the infinities feed the non-finite cases: scene values that are not finite read as the
// blank scene's value, while opening values that are not finite read as 0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Stored in rngSeed before every load, so a case whose block has no usable SEED word shows that
// the seed was left as it was by still finding 77.
constexpr uint32_t kOldSeed = 77;
// focus1 is set to the plain value 100 x 0.25 = 25; a published load must capture it as 0.25 in
// focusKnobsAtLoad[0], and a rejected one must leave that 0.
constexpr float kKnob = 0.25f;
constexpr int32_t kStutFeelSlot = 7;    // scene slot of Stut Feel (21)

// One table entry: name becomes the test name, make builds the block bytes from a fresh effect,
// published says whether setState must publish a loader slot, and check, which may be null,
// inspects slot 1 after publishing.
struct ParseCase {
    const char* name;
    std::function<std::vector<uint8_t>(const ZQSKARVEN&)> make;
    bool published;
    std::function<void(const ZQSKARVEN&, const zq::LoaderSlot&)> check;
};

// Versions below 3 get 7 rows and the rest 25, the row counts the parser expects for each layout;
// defaultSpec writes the used-flag bytes only from version 3 on.
std::vector<uint8_t> fullBlock(const ZQSKARVEN& fx, uint32_t version) {
    BlockSpec s = defaultSpec(fx, version, version < 3 ? 7 : 25);
    return buildBlock(s);
}

// 272 is the open count that BlockSpec writes by default, so these vectors fill an open section
// exactly.
std::vector<float> openValues(float v) { return std::vector<float>(272, v); }

// Block geometry for the size cases: the header is the tag plus four words (20 bytes), and each
// row of 96 values takes 12 + 96 x 4 = 396 bytes, so 20 + 396 x 10 + 100 stops 100 bytes into the
// eleventh row.
const ParseCase kCases[] = {
    {"19 bytes", [](const ZQSKARVEN& fx) { auto b = fullBlock(fx, 16); b.resize(19); return b; }, false, nullptr},
    {"another magic", [](const ZQSKARVEN& fx) { auto b = fullBlock(fx, 16); b[3] = 'X'; return b; }, false, nullptr},
    {"version 0", [](const ZQSKARVEN& fx) { return fullBlock(fx, 0); }, false, nullptr},
    {"ends in row 10", [](const ZQSKARVEN& fx) { auto b = fullBlock(fx, 16); b.resize(20 + 396 * 10 + 100); return b; },
     false, nullptr},
    {"rowCount 0xFFFFFFFF on a short block",
     [](const ZQSKARVEN& fx) {
         // The header claims 0xFFFFFFFF rows while only two rows follow; the block is rejected,
         // not read as far as it goes.
         BlockSpec s = defaultSpec(fx, 16, 2);
         s.rowCount = 0xFFFFFFFFu;
         return buildBlock(s);
     },
     false, nullptr},
    {"valuesPerRow 0x3FFFFFFD", [](const ZQSKARVEN& fx) {
         // Row size 12 + 4 x 0x3FFFFFFD = 0x100000000, which is 0 in 32 bits; this case and the
         // next two must be rejected on every target.
         BlockSpec s = defaultSpec(fx, 16, 1);
         s.valuesPerRow = 0x3FFFFFFDu;
         return buildBlock(s);
     }, false, nullptr},
    {"valuesPerRow 0x40000000", [](const ZQSKARVEN& fx) {
         // 4 x 0x40000000 is 0x100000000, so a 32-bit row size would wrap to 12, the size of a
         // bare name.
         BlockSpec s = defaultSpec(fx, 16, 1);
         s.valuesPerRow = 0x40000000u;
         return buildBlock(s);
     }, false, nullptr},
    {"valuesPerRow 0xFFFFFFFF", [](const ZQSKARVEN& fx) {
         // 4 x 0xFFFFFFFF + 12 = 0x100000008, which wraps to 8 in 32 bits, less than a name field.
         BlockSpec s = defaultSpec(fx, 16, 1);
         s.valuesPerRow = 0xFFFFFFFFu;
         return buildBlock(s);
     }, false, nullptr},
    {"rowCount 0 on a short block",
     [](const ZQSKARVEN&) { return BlockBytes().tag("ZQSC").u32(16).u32(3).u32(0).u32(96).bytes; }, true,
     [](const ZQSKARVEN& fx, const zq::LoaderSlot& t) {
         // Built by hand as a header only: selection 3, no rows, 96 values per row, and no flags,
         // seed or open section; it is still published, with every scene blank and unused.
         const zq::Scene blank = fx.makeScene("");
         for (const zq::Scene& s : t.scenes) {
             EXPECT_EQ(0, std::memcmp(s.values, blank.values, sizeof s.values));
             EXPECT_EQ(s.used, 0);
         }
         EXPECT_EQ(t.slot, 3);
         EXPECT_EQ(t.bank, 0);
         EXPECT_EQ(fx.rngSeed.load(), kOldSeed);
         EXPECT_FALSE(t.hasOpen);
     }},
    {"valuesPerRow 0", [](const ZQSKARVEN& fx) {
         BlockSpec s = defaultSpec(fx, 16, 25);
         for (BlockRow& r : s.rows) r.values.clear();
         s.valuesPerRow = 0;
         s.rows[3].name = "KICK";
         // Written by hand with 0 values per row: a 12-byte name for each of the 25 rows, 25 flag
         // bytes all 0, then a SEED word of 5 that is read only if no value bytes were skipped.
         BlockBytes w;
         w.tag("ZQSC").u32(16).u32(255).u32(25).u32(0);
         for (const BlockRow& r : s.rows)
             for (size_t i = 0; i < 12; ++i) w.bytes.push_back(i < r.name.size() ? static_cast<uint8_t>(r.name[i]) : 0);
         w.bytes.insert(w.bytes.end(), 25, 0);
         w.tag("SEED").u32(5);
         return w.bytes;
     }, true,
     [](const ZQSKARVEN& fx, const zq::LoaderSlot& t) {
         const zq::Scene blank = fx.makeScene("");
         EXPECT_STREQ(t.scenes[3].name, "KICK");
         EXPECT_EQ(0, std::memcmp(t.scenes[3].values, blank.values, sizeof blank.values));
         EXPECT_EQ(fx.rngSeed.load(), 5u);
     }},
    {"valuesPerRow 100 skips values 96 to 99", [](const ZQSKARVEN& fx) {
         BlockSpec s = defaultSpec(fx, 16, 25);
         for (BlockRow& r : s.rows) {
             // Rows grow to 100 values, the extras 0.9; value 95 is marked so the check sees that
             // the last kept value still lands in place.
             r.values.resize(100, 0.9f);
             r.values[95] = 0.125f;
         }
         s.used.assign(25, 1);
         s.seed = 99;
         return buildBlock(s);
     }, true,
     [](const ZQSKARVEN& fx, const zq::LoaderSlot& t) {
         EXPECT_EQ(t.scenes[24].values[95], 0.125f);
         EXPECT_EQ(t.scenes[24].used, 1);
         EXPECT_EQ(fx.rngSeed.load(), 99u);  // the rows were 412 bytes each
     }},
    {"valuesPerRow 50 keeps the defaults above", [](const ZQSKARVEN& fx) {
         BlockSpec s = defaultSpec(fx, 16, 25);
         // Only 50 values per row, so 96 - 50 = 46 values per scene must keep the blank scene's
         // defaults.
         for (BlockRow& r : s.rows) r.values.assign(50, 0.5f);
         s.seed = 98;
         return buildBlock(s);
     }, true,
     [](const ZQSKARVEN& fx, const zq::LoaderSlot& t) {
         const zq::Scene blank = fx.makeScene("");
         for (const zq::Scene& s : t.scenes) {
             EXPECT_EQ(s.values[49], 0.5f);
             EXPECT_EQ(0, std::memcmp(s.values + 50, blank.values + 50, 46 * sizeof(float)));
         }
         EXPECT_EQ(fx.rngSeed.load(), 98u);
     }},
    {"rowCount 30 drops rows 25 to 29 and their flags", [](const ZQSKARVEN& fx) {
         // Five rows and five flag bytes beyond the 25 slots; reading seed 97 shows the parser
         // stepped over 5 x 396 row bytes and 5 flag bytes to reach it.
         BlockSpec s = defaultSpec(fx, 16, 30);
         s.rows[24].name = "LAST";
         s.rows[25].name = "EXTRA";
         s.used.assign(30, 1);
         s.seed = 97;
         return buildBlock(s);
     }, true,
     [](const ZQSKARVEN& fx, const zq::LoaderSlot& t) {
         EXPECT_STREQ(t.scenes[24].name, "LAST");
         EXPECT_EQ(fx.rngSeed.load(), 97u);
     }},
    {"values that are not finite or out of range", [](const ZQSKARVEN& fx) {
         BlockSpec s = defaultSpec(fx, 16, 25);
         s.rows[0].values[0] = kNaN;
         s.rows[0].values[1] = -0.5f;
         s.rows[0].values[2] = 1.7f;
         s.rows[0].values[3] = kInf;
         s.rows[0].values[4] = -kInf;
         return buildBlock(s);
     }, true,
     [](const ZQSKARVEN& fx, const zq::LoaderSlot& t) {
         const zq::Scene blank = fx.makeScene("");
         // NaN (0) and both infinities (3, 4) take the default; -0.5 and 1.7 are limited to the
         // range 0 to 1.
         EXPECT_EQ(t.scenes[0].values[0], blank.values[0]);
         EXPECT_EQ(t.scenes[0].values[1], 0.0f);
         EXPECT_EQ(t.scenes[0].values[2], 1.0f);
         EXPECT_EQ(t.scenes[0].values[3], blank.values[3]);
         EXPECT_EQ(t.scenes[0].values[4], blank.values[4]);
     }},
    {"names: 12 bytes, blanks, empty", [](const ZQSKARVEN& fx) {
         BlockSpec s = defaultSpec(fx, 16, 25);
         s.rows[0].name = "ABCDEFGHIJKL";
         s.rows[1].name = "   ";
         s.rows[2].name = "HATS";
         s.used.assign(25, 0);
         s.used[2] = 1;
         return buildBlock(s);
     }, true,
     [](const ZQSKARVEN&, const zq::LoaderSlot& t) {
         // A full 12-byte name is expected as shortenSceneName makes it from its first eleven
         // bytes; an all-blank name reads as SCENE and an empty one stays empty.
         char expected[12];
         zq::shortenSceneName("ABCDEFGHIJK", expected);
         EXPECT_STREQ(t.scenes[0].name, expected);
         EXPECT_STREQ(t.scenes[1].name, "SCENE");
         EXPECT_STREQ(t.scenes[2].name, "HATS");
         EXPECT_STREQ(t.scenes[3].name, "");
         EXPECT_EQ(t.scenes[0].used, 0);  // the flags section decides
         EXPECT_EQ(t.scenes[2].used, 1);
     }},
    {"ends inside the used flags", [](const ZQSKARVEN& fx) {
         // Only five flag bytes and no seed section: rows without a flag byte count as used when
         // they have a name, and the seed stays kOldSeed.
         BlockSpec s = defaultSpec(fx, 16, 25);
         s.rows[0].name = "ONE";
         s.rows[10].name = "TEN";
         s.used.assign(5, 0);
         s.seedSection = false;
         return buildBlock(s);
     }, true,
     [](const ZQSKARVEN& fx, const zq::LoaderSlot& t) {
         EXPECT_EQ(t.scenes[0].used, 0);   // its byte said so
         EXPECT_EQ(t.scenes[10].used, 1);  // no byte: named, so used
         EXPECT_EQ(t.scenes[11].used, 0);
         EXPECT_EQ(fx.rngSeed.load(), kOldSeed);
     }},
    {"seed 0 keeps the seed", [](const ZQSKARVEN& fx) {
         BlockSpec s = defaultSpec(fx, 16, 25);
         // A stored seed of 0 is not taken over.
         s.seed = 0;
         return buildBlock(s);
     }, true, [](const ZQSKARVEN& fx, const zq::LoaderSlot&) { EXPECT_EQ(fx.rngSeed.load(), kOldSeed); }},
    {"open section right after the flags", [](const ZQSKARVEN& fx) {
         BlockSpec s = defaultSpec(fx, 16, 25);
         s.seedSection = false;
         s.openSection = true;
         // Values beyond 0 to 1 are limited and those that are not finite become 0; a valid open
         // section also fills openSnapshot and sets openSnapshotValid during setState.
         s.open = openValues(0.5f);
         s.open[0] = kInf;
         s.open[1] = -kInf;
         s.open[2] = kNaN;
         s.open[3] = -0.25f;
         s.open[4] = 3.0f;
         return buildBlock(s);
     }, true,
     [](const ZQSKARVEN& fx, const zq::LoaderSlot& t) {
         EXPECT_TRUE(t.hasOpen);
         EXPECT_EQ(fx.rngSeed.load(), kOldSeed);
         EXPECT_EQ(t.openValues[0], 0.0f);
         EXPECT_EQ(t.openValues[1], 0.0f);
         EXPECT_EQ(t.openValues[2], 0.0f);
         EXPECT_EQ(t.openValues[3], 0.0f);
         EXPECT_EQ(t.openValues[4], 1.0f);
         EXPECT_EQ(t.openValues[271], 0.5f);
         EXPECT_EQ(fx.openSnapshotValid.load(), 1);
         EXPECT_EQ(fx.openSnapshot[5].load(), 0.5f);
     }},
    {"open count 258 in a version-16 block", [](const ZQSKARVEN& fx) {
         BlockSpec s = defaultSpec(fx, 16, 25);
         s.openSection = true;
         // 258 values are accepted only in a version-14 block, so here the section is ignored and
         // no snapshot is made.
         s.openCount = 258;
         s.open = std::vector<float>(258, 0.5f);
         return buildBlock(s);
     }, true,
     [](const ZQSKARVEN& fx, const zq::LoaderSlot& t) {
         EXPECT_FALSE(t.hasOpen);
         EXPECT_EQ(fx.openSnapshotValid.load(), 0);
     }},
    {"open section longer than the block", [](const ZQSKARVEN& fx) {
         BlockSpec s = defaultSpec(fx, 16, 25);
         s.openSection = true;
         // The header claims 272 values but only 271 follow; the section is dropped and the rest
         // of the block still loads.
         s.open = std::vector<float>(271, 0.5f);
         return buildBlock(s);
     }, true, [](const ZQSKARVEN& fx, const zq::LoaderSlot& t) {
         EXPECT_FALSE(t.hasOpen);
         EXPECT_EQ(fx.openSnapshotValid.load(), 0);
     }},
    {"open count 258 in a version-14 block, with its conversions", [](const ZQSKARVEN& fx) {
         BlockSpec s = defaultSpec(fx, 14, 25);
         s.openSection = true;
         s.openCount = 258;
         s.open = std::vector<float>(258, 0.5f);
         // Opening values of version 14 go through the Cut-Up Size and Focus conversions; 6/7
         // becomes 5/7, and the 14 values past the stored 258 come from the effect's current
         // values.
         s.open[zq::param::phs_amt] = 0.34f;
         s.open[zq::param::focus_fx] = 6.0f / 7.0f;
         return buildBlock(s);
     }, true,
     [](const ZQSKARVEN& fx, const zq::LoaderSlot& t) {
         EXPECT_TRUE(t.hasOpen);
         EXPECT_EQ(t.openValues[257], 0.5f);
         for (int32_t i = 258; i < 272; ++i) EXPECT_EQ(t.openValues[i], fx.value(i)) << i;
         EXPECT_EQ(t.openValues[zq::param::phs_amt], 0.25f);  // round(1.02) = 1
         EXPECT_EQ(t.openValues[zq::param::focus_fx], 5.0f / 7.0f);
     }},
    {"version-14 Cut-Up Size 1.0 opens at 0", [](const ZQSKARVEN& fx) {
         BlockSpec s = defaultSpec(fx, 14, 25);
         s.openSection = true;
         // The open count is the default 272 here, which a version-14 block also accepts; Cut-Up
         // Size 1.0 converts to 0.
         s.open = openValues(1.0f);
         return buildBlock(s);
     }, true, [](const ZQSKARVEN&, const zq::LoaderSlot& t) { EXPECT_EQ(t.openValues[zq::param::phs_amt], 0.0f); }},
    {"open count 262 in a version-15 block", [](const ZQSKARVEN& fx) {
         BlockSpec s = defaultSpec(fx, 15, 25);
         s.openSection = true;
         s.openCount = 262;
         // From version 15 on, 262 values are accepted and Cut-Up Size is taken as stored.
         s.open = std::vector<float>(262, 1.0f);
         return buildBlock(s);
     }, true,
     [](const ZQSKARVEN&, const zq::LoaderSlot& t) {
         EXPECT_TRUE(t.hasOpen);
         EXPECT_EQ(t.openValues[zq::param::phs_amt], 1.0f);  // no conversion from version 15 on
     }},
    {"version 2 with seven rows", [](const ZQSKARVEN& fx) {
         BlockSpec s = defaultSpec(fx, 2, 7);
         s.selection = 9;
         // Version 2 converts Stut Feel: 3/7 becomes 3/16 both in the scene and in legacyValues,
         // and selection 9 decodes to slot 6 of bank 1.
         s.rows[0].values[kStutFeelSlot] = 3.0f / 7.0f;
         s.seed = 96;  // right behind the rows: an old block has no flags
         return buildBlock(s);
     }, true,
     [](const ZQSKARVEN& fx, const zq::LoaderSlot& t) {
         EXPECT_EQ(fx.rngSeed.load(), 96u);
         for (int32_t k = 0; k < 7; ++k) EXPECT_EQ(t.scenes[k].used, 1) << k;
         EXPECT_EQ(t.scenes[0].values[kStutFeelSlot], 3.0f / 16.0f);
         EXPECT_EQ(t.legacyValues[0][kStutFeelSlot], 3.0f / 16.0f);
         EXPECT_EQ(t.slot, 6);
         EXPECT_EQ(t.bank, 1);
         EXPECT_EQ(t.version, 2);
     }},
    {"version 1 with three rows: the others read as defaults", [](const ZQSKARVEN& fx) {
         BlockSpec s = defaultSpec(fx, 1, 3);
         // Rows 3 to 6 are missing and read as the blank scene, which overwrites the 0.875 left in
         // legacyValues[5] of slot 1; scene 6 gets the name RANDOM.
         for (float& v : s.rows[0].values) v = 0.75f;
         s.selection = 4;
         s.seed = 95;
         return buildBlock(s);
     }, true,
     [](const ZQSKARVEN& fx, const zq::LoaderSlot& t) {
         EXPECT_EQ(fx.rngSeed.load(), 95u);
         const zq::Scene blank = fx.makeScene("");
         EXPECT_EQ(t.legacyValues[0][10], 0.75f);
         EXPECT_EQ(0, std::memcmp(t.legacyValues[5], blank.values, sizeof blank.values));
         EXPECT_STREQ(t.scenes[6].name, "RANDOM");
         EXPECT_EQ(t.slot, 4);
     }},
};

class StateParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StateParse, TheBlockIsParsedOrLeftAlone) {
    const ParseCase& c = GetParam();
    auto fx = std::make_unique<ZQSKARVEN>();
    // Slot 1, the one this load fills, holds what an earlier parse left.
    for (float& v : fx->loaderSlots[1].legacyValues[5]) v = 0.875f;
    fx->rngSeed.store(kOldSeed);
    // A published load resets focusHoldOff to 96000, so 7 surviving shows a rejected block changed
    // nothing.
    fx->focusHoldOff.store(7);
    fx->setParameterPlain(zq::param::focus1, 100.0f * kKnob);
    const std::vector<uint8_t> bytes = c.make(*fx);
    fx->setState(bytes.data(), bytes.size());

    if (!c.published) {
        EXPECT_EQ(fx->loaderPending.load(), 0);
        EXPECT_EQ(fx->loaderPublished.load(), 0);
        // Slot 0 still holds version 3, showing a rejected parse wrote to no slot.
        EXPECT_EQ(fx->loaderSlots[0].version, 3);  // the published slot is as built
        EXPECT_EQ(fx->rngSeed.load(), kOldSeed);
        EXPECT_EQ(fx->focusHoldOff.load(), 7);
        EXPECT_EQ(fx->focusKnobsAtLoad[0].load(), 0.0f);
        EXPECT_EQ(fx->openSnapshotValid.load(), 0);
        return;
    }
    ASSERT_EQ(fx->loaderPending.load(), 1);
    ASSERT_EQ(fx->loaderPublished.load(), 1);  // the lowest slot neither published nor in use
    EXPECT_EQ(fx->focusHoldOff.load(), 96000);
    EXPECT_EQ(fx->focusKnobsAtLoad[0].load(), kKnob);
    if (c.check) c.check(*fx, fx->loaderSlots[1]);
}

// Non-alphanumeric characters become underscores, so "19 bytes" runs as 19_bytes.
INSTANTIATE_TEST_SUITE_P(Blocks, StateParse, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n;
    for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

// Newer versions read like the current one; the count is read unsigned, so
// 2^31 and up do not take the oldest layout.
TEST(StateParseVersions, NewerVersionsReadLikeTheCurrentOne) {
    for (uint32_t version : {17u, 0x80000000u, 0xFFFFFFFFu}) {
        auto fx = std::make_unique<ZQSKARVEN>();
        BlockSpec s = defaultSpec(*fx, 16, 25);
        s.version = version;
        s.selection = 40;  // the random scene while bank C is current
        s.rows[20].name = "TWENTY";
        s.used.assign(25, 0);
        s.used[20] = 1;
        const std::vector<uint8_t> bytes = buildBlock(s);
        fx->setState(bytes.data(), bytes.size());
        ASSERT_EQ(fx->loaderPending.load(), 1) << version;
        const zq::LoaderSlot& t = fx->loaderSlots[fx->loaderPublished.load()];
        EXPECT_EQ(t.version, 16) << version;
        EXPECT_EQ(t.slot, 8) << version;
        EXPECT_EQ(t.bank, 2) << version;
        EXPECT_STREQ(t.scenes[20].name, "TWENTY") << version;
        EXPECT_EQ(t.scenes[20].used, 1) << version;
    }
}

TEST(StateParseVersions, SelectionsDecodeToSlotAndBank) {
    struct Case {
        uint32_t version, selection;
        int32_t slot, bank;
    };
    // Selections with no valid slot decode to slot -1 with bank 5 or 4; version 2 gives 9 as slot
    // 6 and 5 as slot 5 of bank 1, and version 1 gives slot 6 of bank 1 whatever the selection.
    for (const Case& c : {Case{16, 40, 8, 2}, Case{16, 95, -1, 5}, Case{16, 255, -1, 5}, Case{16, 79, -1, 4},
                          Case{16, 0x80000003u, -1, 5}, Case{2, 9, 6, 1}, Case{2, 5, 5, 1}, Case{1, 0xFFFFFFFFu, 6, 1}}) {
        auto fx = std::make_unique<ZQSKARVEN>();
        BlockSpec s = defaultSpec(*fx, c.version, c.version < 3 ? 7 : 25);
        s.selection = c.selection;
        const std::vector<uint8_t> bytes = buildBlock(s);
        fx->setState(bytes.data(), bytes.size());
        const zq::LoaderSlot& t = fx->loaderSlots[fx->loaderPublished.load()];
        EXPECT_EQ(t.slot, c.slot) << c.selection;
        EXPECT_EQ(t.bank, c.bank) << c.selection;
    }
}

// The bytes 78 56 34 12 read least significant first give 0x12345678; with two bytes left the read
// fails and leaves both the value and the position untouched.
TEST(StateReader, ReadsLittleEndianWordsOnlyWhenFourBytesRemain) {
    const uint8_t data[6] = {0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB};
    zq::StateReader r{0, sizeof data, data};
    uint32_t v = 0;
    ASSERT_TRUE(zq::readU32(r, v));
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_EQ(r.position, 4u);
    v = 9;
    EXPECT_FALSE(zq::readU32(r, v));
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(r.position, 4u);
}

// Two loads before the audio thread runs: the second goes to another slot
// and is the one applied; the first is never applied.
TEST(StateParseSlots, OfTwoLoadsOnlyTheLastIsApplied) {
    auto fx = std::make_unique<ZQSKARVEN>();
    fx->prepare(48000.0, 256);
    BlockSpec first = defaultSpec(*fx, 16, 25);
    first.rows[0].name = "FIRST";
    first.used[0] = 1;
    BlockSpec second = first;
    second.rows[0].name = "SECOND";
    const auto a = buildBlock(first), b = buildBlock(second);
    fx->setState(a.data(), a.size());
    // Recorded to show that the second setState publishes into a different slot instead of
    // overwriting the pending one.
    const int32_t slotA = fx->loaderPublished.load();
    fx->setState(b.data(), b.size());
    EXPECT_NE(fx->loaderPublished.load(), slotA);
    fx->applyPendingState();
    EXPECT_STREQ(fx->sceneBanks[1][0].name, "SECOND");
    EXPECT_EQ(fx->loaderPending.load(), 0);
    // After applying, nothing is pending and no slot stays marked in use.
    EXPECT_EQ(fx->loaderInUse.load(), -1);
}

}  // namespace state_parse_test
}  // namespace zqtest
