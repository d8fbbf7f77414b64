// The framework chunk "ZOLP": what getChunk writes, the round trip into a
// fresh instance, and how setChunk reads other versions, foreign ids,
// mismatched values and every kind of broken chunk.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "tests/framework/framework_fixture.h"

namespace zqtest {
namespace chunk_test {

// Drives the test effect through a Host wrapper. Chunks are either written with getChunk and
// decoded with parseChunk, or built byte by byte with ChunkBuilder and loaded with setChunk or a
// raw effSetChunk dispatch. Each test then reads the parameter cells back and checks the counters
// the effect keeps: parameter changes, setState calls and length, and the stateDirty flag.
// resetRecords clears those counters so only the load under test is counted. The layout pinned
// here is a 12-byte header, then for each entry a length byte, the id, and the plain and
// normalised floats (plain only below version 2), then a length-prefixed effect block.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Expected ids in parameter order. The null marks the parameter whose id is too long to be stored
// whole; the first test checks that one separately.
const char* const kIds[] = {"gain", "depth", "cutoff", "steps", "enable", "mode", "meter", "nothing", nullptr, "single"};

class ChunkTest : public TestPluginTest {
protected:
    // Zeroes every counter the effect keeps, so a test's checks count only what the following
    // setChunk or dispatch does, not the set-up calls made before it.
    void resetRecords() {
        fx().parameterChangedCount = 0;
        for (int& c : fx().changedCountPerParam) c = 0;
        fx().setStateCount = 0;
        fx().setStateLength = 0;
        fx().stateDirty = 0;
    }
    // Snapshot of all normalised values, used to compare a reloaded instance with this one cell by
    // cell.
    std::vector<float> cells() {
        std::vector<float> v;
        for (int32_t i = 0; i < TestEffect::kNumParams; ++i) v.push_back(host->getParameter(i));
        return v;
    }
    // Sets every parameter but the long-id one away from its default.
    void setAll() {
        // Index 8 is the long-id parameter and gets 0.5, the value a fresh instance reads back for
        // it.
        const float values[] = {0.3f, 0.7f, 0.45f, 0.5f, 0.0f, 1.0f, 0.6f, 0.0f, 0.5f, 0.0f};
        for (int32_t i = 0; i < TestEffect::kNumParams; ++i) host->setParameter(i, values[i]);
    }
};

TEST_F(ChunkTest, WrittenChunkHoldsEveryParameterByIdThenTheEffectsBlock) {
    setAll();
    const std::vector<uint8_t> chunk = host->getChunk();
    const ParsedChunk parsed = parseChunk(chunk);
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.magic, "ZOLP");
    EXPECT_EQ(parsed.version, 2u);
    ASSERT_EQ(parsed.entries.size(), static_cast<size_t>(TestEffect::kNumParams));
    for (int32_t i = 0; i < TestEffect::kNumParams; ++i) {
        SCOPED_TRACE(i);
        const auto& e = parsed.entries[static_cast<size_t>(i)];
        if (kIds[i]) {
            EXPECT_EQ(e.id, kIds[i]);
        } else {
            EXPECT_EQ(e.id, std::string(255, 'l'));  // a 300-byte id is cut
        }
        EXPECT_EQ(e.normalized, host->getParameter(i));
        // The plain value must be the parameter's own toPlain conversion of the cell, so the
        // writer and the reader agree on each value.
        EXPECT_EQ(e.plain, fx().params[static_cast<size_t>(i)].toPlain(host->getParameter(i)));
    }
    // The block is the effect's own state, here the bytes TEST followed by 1, stored behind its
    // 4-byte length.
    EXPECT_EQ(parsed.block, (std::vector<uint8_t>{'T', 'E', 'S', 'T', 1}));
    EXPECT_EQ(parsed.trailing, 0u);
    // Writing the chunk asks the effect for its block exactly once.
    EXPECT_EQ(fx().getStateCount, 1);
    // 12 header bytes, 9 + id bytes per entry, 4 + 5 for the block.
    size_t expected = 12 + 4 + 5;
    // With the ten ids of kIds, 303 id bytes in all, this comes to 21 + 90 + 303 = 414 bytes.
    for (const auto& e : parsed.entries) expected += 9 + e.id.size();
    EXPECT_EQ(chunk.size(), expected);
}

TEST_F(ChunkTest, AnEmptyEffectBlockIsWrittenAsLengthZero) {
    // With no own state the block is still written, as a zero length, so a reader still finds the
    // length field.
    fx().ownStateLength = 0;
    const ParsedChunk parsed = parseChunk(host->getChunk());
    ASSERT_TRUE(parsed.ok);
    EXPECT_TRUE(parsed.block.empty());
}

TEST_F(ChunkTest, RoundTripIntoAFreshInstanceGivesIdenticalBytes) {
    setAll();
    const uint8_t state[] = {9, 8, 7, 6, 5, 4, 3};
    // Seven bytes replace the default block, so the round trip has to carry a non-default length
    // and content.
    std::memcpy(fx().ownState, state, sizeof state);
    fx().ownStateLength = sizeof state;
    const std::vector<uint8_t> first = host->getChunk();
    const std::vector<float> values = cells();

    Host fresh(ZQ_TEST_PLUGIN_PATH);
    ASSERT_NE(fresh.effect(), nullptr);
    // The second Host gives a separate effect object, so its counters show only what this load
    // did.
    TestEffect& other = testEffectOf(fresh.effect());
    ASSERT_EQ(fresh.setChunk(first), 1);
    EXPECT_EQ(other.setStateCount, 1);
    EXPECT_EQ(other.setStateLength, sizeof state);
    EXPECT_EQ(std::memcmp(other.setStateData, state, sizeof state), 0);
    EXPECT_EQ(other.stateDirty.load(), 1);
    for (int32_t i = 0; i < TestEffect::kNumParams; ++i) EXPECT_EQ(fresh.getParameter(i), values[i]) << i;
    // Saving again must give the same bytes, so nothing is lost or reordered on the way in.
    EXPECT_EQ(fresh.getChunk(), first);
}

TEST_F(ChunkTest, ATooLongIdMatchesNothingWhenReadBack) {
    host->setParameter(TestEffect::kLong, 0.9f);
    const std::vector<uint8_t> chunk = host->getChunk();
    Host fresh(ZQ_TEST_PLUGIN_PATH);
    ASSERT_EQ(fresh.setChunk(chunk), 1);
    // The stored id is the 255-byte cut, which is not the full 300-byte id. The parameter
    // therefore keeps its default 0.5 and no change is reported.
    EXPECT_EQ(fresh.getParameter(TestEffect::kLong), 0.5f);
    EXPECT_EQ(testEffectOf(fresh.effect()).changedCountPerParam[TestEffect::kLong], 0);
}

TEST_F(ChunkTest, EntriesMayComeInAnyOrderAndUnknownIdsAreSkipped) {
    // ChunkBuilder takes the version and the entry count written into the header, here version 2
    // with five entries.
    ChunkBuilder c(2, 5);
    c.entry("mode", 2.0f, 1.0f)
        .entry("unknown", 5.0f, 0.5f)
        .entry("gain", -6.0f, 0.6f)
        .entry("GAIN", 6.0f, 1.0f)  // ids match byte for byte
        .entry("gai", 6.0f, 1.0f)
        .block({1, 2});
    resetRecords();
    ASSERT_EQ(host->setChunk(c.bytes), 1);
    EXPECT_EQ(host->getParameter(TestEffect::kMode), 1.0f);
    EXPECT_EQ(host->getParameter(TestEffect::kGain), 0.6f);
    // Only mode and gain match, so two changes are reported. The entries unknown, GAIN and gai are
    // passed over without failing the load.
    EXPECT_EQ(fx().parameterChangedCount, 2);
    // The effect is told the plain value, 2 for mode.
    EXPECT_EQ(fx().changedPlainPerParam[TestEffect::kMode], 2.0f);
    EXPECT_EQ(fx().setStateCount, 1);
    EXPECT_EQ(fx().setStateLength, 2u);
    EXPECT_EQ(fx().stateDirty.load(), 1);
}

TEST_F(ChunkTest, ALaterEntryForTheSameParameterStands) {
    ChunkBuilder c(2, 2);
    // Both depth entries are applied in turn, giving two change reports, and the last one's 0.81
    // is what remains.
    c.entry("depth", 10.0f, 0.01f).entry("depth", 90.0f, 0.81f).block({});
    resetRecords();
    ASSERT_EQ(host->setChunk(c.bytes), 1);
    EXPECT_EQ(host->getParameter(TestEffect::kDepth), 0.81f);
    EXPECT_EQ(fx().changedCountPerParam[TestEffect::kDepth], 2);
    EXPECT_EQ(fx().setStateCount, 0);  // an empty block is not handed over
}

TEST_F(ChunkTest, VersionsBelowTwoCarryOnlyPlainValues) {
    // Versions 0 and 1 have no normalised field, so each cell comes from converting the plain
    // value: mode 2 gives 1.0 and steps 9 gives 0.5.
    for (uint32_t version : {0u, 1u}) {
        SCOPED_TRACE(version);
        // Gain and mode are moved first so the load has to change them.
        host->setParameter(TestEffect::kGain, 0.1f);
        host->setParameter(TestEffect::kMode, 0.0f);
        ChunkBuilder c(version, 3);
        c.entry("gain", 0.0f).entry("mode", 2.0f).entry("steps", 9.0f).block({7});
        resetRecords();
        ASSERT_EQ(host->setChunk(c.bytes), 1);
        EXPECT_EQ(host->getParameter(TestEffect::kGain), fx().params[0].toNormalized(0.0f));
        EXPECT_EQ(host->getParameter(TestEffect::kMode), 1.0f);
        EXPECT_EQ(host->getParameter(TestEffect::kSteps), 0.5f);
        EXPECT_EQ(fx().setStateCount, 1);
        EXPECT_EQ(fx().setStateData[0], 7);
    }
}

TEST_F(ChunkTest, VersionsFromTwoOnPreferTheStoredNormalisedValue) {
    // 0.8 + 2e-6 shows 0.00006 dB: within (0 + 1) x 0.0001 of the stored 0 dB,
    // so the stored value itself is applied, not the conversion of 0 dB.
    const float stored = 0.800002f;
    // Any version of 2 or more, up to the largest 32-bit value, is read with its normalised field.
    for (uint32_t version : {2u, 3u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(version);
        ChunkBuilder c(version, 1);
        c.entry("gain", 0.0f, stored).block({});
        ASSERT_EQ(host->setChunk(c.bytes), 1);
        EXPECT_EQ(host->getParameter(TestEffect::kGain), stored);
    }
}

TEST_F(ChunkTest, AStoredValueThatNoLongerMatchesItsPlainValueGivesWayToIt) {
    struct Row {
        const char* why;
        const char* id;
        int32_t index;
        float plain;
        float normalized;
        float expected;
    };
    // In each row the plain and normalised values disagree, and the cell must end at the
    // conversion of the plain value, kept within 0 to 1. For example, gain 0 dB with 0.80001 is
    // beyond the tolerance and gives 0.8, and steps 99 gives 1.0.
    const Row rows[] = {
        {"option list changed", "mode", TestEffect::kMode, 1.0f, 1.0f, 0.5f},
        {"range changed", "gain", TestEffect::kGain, -6.0f, 0.9f, 0.6f},
        {"just beyond the tolerance", "gain", TestEffect::kGain, 0.0f, 0.80001f, 0.8f},
        {"below zero", "gain", TestEffect::kGain, -24.0f, -0.0001f, 0.0f},
        {"above one", "gain", TestEffect::kGain, 6.0f, 1.00001f, 1.0f},
        {"NaN normalised", "gain", TestEffect::kGain, -9.0f, kNaN, 0.5f},
        {"NaN normalised, switch", "enable", TestEffect::kEnable, 1.0f, kNaN, 1.0f},
        {"NaN normalised, integer", "steps", TestEffect::kSteps, 16.0f, kNaN, 1.0f},
        {"infinite normalised", "depth", TestEffect::kDepth, 0.0f, std::numeric_limits<float>::infinity(), 0.0f},
        {"plain out of range", "steps", TestEffect::kSteps, 99.0f, 0.3f, 1.0f},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        // Moving the cell to 0.3 first means a load that leaves it untouched fails the check.
        host->setParameter(r.index, 0.3f);
        ChunkBuilder c(2, 1);
        c.entry(r.id, r.plain, r.normalized).block({});
        ASSERT_EQ(host->setChunk(c.bytes), 1);
        EXPECT_FLOAT_EQ(host->getParameter(r.index), r.expected);
        // A value brought up from -0.0001 must not remain as negative zero.
        EXPECT_FALSE(std::signbit(host->getParameter(r.index)));
    }
}

TEST_F(ChunkTest, AnEntryWithoutAnyUsableValueIsSkipped) {
    host->setParameter(TestEffect::kGain, 0.3f);
    host->setParameter(TestEffect::kDepth, 0.3f);
    ChunkBuilder c(2, 3);
    // Gain has no usable value at all, depth has only a normalised one, and mode is valid and
    // comes after both.
    c.entry("gain", kNaN, kNaN).entry("depth", kNaN, 0.5f).entry("mode", 2.0f, 1.0f).block({});
    resetRecords();
    ASSERT_EQ(host->setChunk(c.bytes), 1);
    EXPECT_EQ(host->getParameter(TestEffect::kGain), 0.3f);
    EXPECT_EQ(fx().changedCountPerParam[TestEffect::kGain], 0);
    // A NaN plain value cannot confirm the stored one; whatever is applied is a number.
    EXPECT_FALSE(std::isnan(host->getParameter(TestEffect::kDepth)));
    EXPECT_FALSE(std::isnan(fx().changedPlainPerParam[TestEffect::kDepth]));
    EXPECT_EQ(host->getParameter(TestEffect::kMode), 1.0f);  // later entries still apply

    // Version 1: a NaN plain value leaves gain untouched, while mode 0 still moves mode back from
    // the 1.0 the first load set.
    ChunkBuilder old(1, 2);
    old.entry("gain", kNaN).entry("mode", 0.0f).block({});
    resetRecords();
    ASSERT_EQ(host->setChunk(old.bytes), 1);
    EXPECT_EQ(host->getParameter(TestEffect::kGain), 0.3f);
    EXPECT_EQ(host->getParameter(TestEffect::kMode), 0.0f);
}

TEST_F(ChunkTest, InfinitePlainValuesClampToTheRange) {
    ChunkBuilder c(1, 2);
    c.entry("gain", std::numeric_limits<float>::infinity())
        .entry("depth", -std::numeric_limits<float>::infinity())
        .block({});
    ASSERT_EQ(host->setChunk(c.bytes), 1);
    // Infinite plain values end at the edges of the range: positive infinity gives 1 and negative
    // infinity gives 0.
    EXPECT_EQ(host->getParameter(TestEffect::kGain), 1.0f);
    EXPECT_EQ(host->getParameter(TestEffect::kDepth), 0.0f);
}

TEST_F(ChunkTest, ChunksThatAreRefusedChangeNothing) {
    ChunkBuilder valid(2, 1);
    valid.entry("gain", 6.0f, 1.0f).block({1});
    std::vector<uint8_t> wrongMagic = valid.bytes;
    // Only the fourth magic byte differs.
    wrongMagic[3] = 'Q';
    std::vector<uint8_t> lowerMagic = valid.bytes;
    // The magic is compared case by case, so lower-case letters are refused.
    std::memcpy(lowerMagic.data(), "zolp", 4);

    struct Row {
        const char* why;
        const uint8_t* data;
        // The length travels in the dispatcher's value argument, so it can be zero or negative.
        intptr_t length;
    };
    const Row rows[] = {
        {"null data", nullptr, 12},
        {"null data, no length", nullptr, 0},
        {"empty", valid.bytes.data(), 0},
        {"eleven bytes", valid.bytes.data(), 11},
        {"wrong magic", wrongMagic.data(), static_cast<intptr_t>(wrongMagic.size())},
        {"lower-case magic", lowerMagic.data(), static_cast<intptr_t>(lowerMagic.size())},
        {"negative length", valid.bytes.data(), -1},
        {"most negative length", valid.bytes.data(), std::numeric_limits<intptr_t>::min()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        host->setParameter(TestEffect::kGain, 0.3f);
        resetRecords();
        // Every row returns 0 and leaves the cell, the counters and the dirty flag as they were.
        EXPECT_EQ(host->dispatch(vst::effSetChunk, 0, r.length, const_cast<uint8_t*>(r.data)), 0);
        EXPECT_EQ(host->getParameter(TestEffect::kGain), 0.3f);
        EXPECT_EQ(fx().parameterChangedCount, 0);
        EXPECT_EQ(fx().setStateCount, 0);
        EXPECT_EQ(fx().stateDirty.load(), 0);
    }
}

TEST_F(ChunkTest, ANegativeLengthReadsNothing) {
    // A page that faults on any read: the chunk must not be looked at.
    const long page = sysconf(_SC_PAGESIZE);
    void* guard = mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(guard, MAP_FAILED);
    // -12 is the header size negated, and the minimum has no positive counterpart. Neither a sign
    // flip nor an absolute value may turn the length into a usable one.
    for (intptr_t length : {intptr_t{-1}, intptr_t{-12}, std::numeric_limits<intptr_t>::min()})
        EXPECT_EQ(host->dispatch(vst::effSetChunk, 0, length, guard), 0) << length;
    munmap(guard, static_cast<size_t>(page));
}

// Cut at every length inside the entries, of a version-1 chunk (plain
// values only) and of a version-2 one. Each cut is handed over twice: as
// the front of the whole chunk, so that a reader running past the cut
// would find the real values there and apply them, and as an exactly sized
// copy, so that the sanitizer build sees a read of even one byte past it
// (the end of the data before an entry's id length, a plain value cut in
// the middle).
TEST_F(ChunkTest, AChunkCutInsideItsEntriesKeepsTheEntriesBeforeTheCut) {
    const char* ids[] = {"gain", "depth", "steps", "mode", "meter", "single"};
    const int32_t indices[] = {TestEffect::kGain, TestEffect::kDepth, TestEffect::kSteps,
                               TestEffect::kMode, TestEffect::kMeter, TestEffect::kSingle};
    // Every target differs from the 0.5 that each cell is reset to, so an applied entry always
    // shows.
    const float normalized[] = {1.0f, 0.81f, 1.0f, 1.0f, 0.75f, 0.0f};
    for (uint32_t version : {1u, 2u}) {
        SCOPED_TRACE(version);
        ChunkBuilder full(version, 6);
        std::vector<size_t> entryEnds;
        for (int k = 0; k < 6; ++k) {
            const float plain = fx().params[static_cast<size_t>(indices[k])].toPlain(normalized[k]);
            full.entry(ids[k], plain, version >= 2 ? std::optional<float>(normalized[k]) : std::nullopt);
            // Records where each entry ends, to tell which entries lie wholly before a cut.
            entryEnds.push_back(full.bytes.size());
        }
        full.block({4, 4});

        // Starts after the 12-byte header and stops before the last entry ends, so every cut
        // leaves at least one entry incomplete.
        for (size_t length = 12; length < entryEnds.back(); ++length) {
            for (bool exact : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << length << (exact ? " bytes, exactly sized" : " bytes of the whole"));
                for (int k = 0; k < 6; ++k) host->setParameter(indices[k], 0.5f);
                resetRecords();
                ExactBytes copy(full.bytes.data(), length);
                uint8_t* data = exact ? copy.data() : full.bytes.data();
                // A cut inside the entries makes the load return 0, yet entries lying wholly
                // before the cut have already been applied.
                EXPECT_EQ(host->dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(length), data), 0);
                for (int k = 0; k < 6; ++k) {
                    const float cell = host->getParameter(indices[k]);
                    if (entryEnds[static_cast<size_t>(k)] > length) {
                        EXPECT_EQ(cell, 0.5f) << ids[k];
                    } else if (version >= 2) {
                        EXPECT_EQ(cell, normalized[k]) << ids[k];
                    } else {
                        EXPECT_NEAR(cell, normalized[k], 1e-6f) << ids[k];  // converted back from its plain value
                    }
                }
                // The block is never reached, so there is no setState call and no dirty flag.
                EXPECT_EQ(fx().setStateCount, 0);
                EXPECT_EQ(fx().stateDirty.load(), 0);
            }
        }
    }
}

TEST_F(ChunkTest, MoreEntriesAnnouncedThanPresentIsRefusedAfterApplyingThem) {
    ChunkBuilder c(2, 3);
    c.entry("gain", 6.0f, 1.0f).entry("mode", 2.0f, 1.0f);
    for (uint32_t count : {3u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        // setCount rewrites the count in the header. The two entries present are applied before
        // the reader runs out, and then the load returns 0 without raising the dirty flag.
        c.setCount(count);
        host->setParameter(TestEffect::kGain, 0.3f);
        host->setParameter(TestEffect::kMode, 0.0f);
        resetRecords();
        EXPECT_EQ(host->setChunk(c.bytes), 0);
        EXPECT_EQ(host->getParameter(TestEffect::kGain), 1.0f);
        EXPECT_EQ(host->getParameter(TestEffect::kMode), 1.0f);
        EXPECT_EQ(fx().stateDirty.load(), 0);
    }
}

TEST_F(ChunkTest, AnIdRunningPastTheEndIsRefused) {
    ChunkBuilder c(2, 1);
    // The length byte says 255 but only 12 bytes follow, so the id cannot fit and nothing is
    // applied.
    c.bytes.push_back(255);
    c.raw({'g', 'a', 'i', 'n', 0, 0, 0, 0, 0, 0, 0, 0});
    resetRecords();
    EXPECT_EQ(host->setChunk(c.bytes), 0);
    EXPECT_EQ(fx().parameterChangedCount, 0);
}

TEST_F(ChunkTest, TheBlockAfterTheEntriesIsOptional) {
    struct Row {
        const char* why;
        std::vector<uint8_t> tail;
        int setStates;
        size_t length;
    };
    // The tail after the last entry starts with a little-endian 4-byte length. The block is handed
    // over only when that many bytes follow; fewer than four bytes, a zero length or a length
    // beyond the data are skipped, and bytes after the block are ignored. Every row loads and
    // raises the dirty flag.
    const Row rows[] = {
        {"no bytes", {}, 0, 0},
        {"one byte", {5}, 0, 0},
        {"three bytes", {5, 0, 0}, 0, 0},
        {"length zero", {0, 0, 0, 0}, 0, 0},
        {"longer than the data", {6, 0, 0, 0, 1, 2, 3, 4, 5}, 0, 0},
        {"length near 2^32", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, 0, 0},
        {"exact", {3, 0, 0, 0, 1, 2, 3}, 1, 3},
        {"with bytes after it", {2, 0, 0, 0, 1, 2, 3, 4, 5}, 1, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        ChunkBuilder c(2, 1);
        c.entry("gain", 6.0f, 1.0f).raw(r.tail);
        host->setParameter(TestEffect::kGain, 0.3f);
        resetRecords();
        EXPECT_EQ(host->setChunk(c.bytes), 1);
        EXPECT_EQ(host->getParameter(TestEffect::kGain), 1.0f);
        EXPECT_EQ(fx().setStateCount, r.setStates);
        EXPECT_EQ(fx().setStateLength, r.length);
        if (r.setStates) {
            EXPECT_EQ(fx().setStateData[0], 1);
        }
        EXPECT_EQ(fx().stateDirty.load(), 1);
    }
}

TEST_F(ChunkTest, AnEmptyChunkIsAcceptedAndRaisesTheFlag) {
    ChunkBuilder c(2, 0);
    // Twelve bytes: the header alone, with a count of zero.
    ASSERT_EQ(c.bytes.size(), 12u);
    resetRecords();
    EXPECT_EQ(host->setChunk(c.bytes), 1);
    EXPECT_EQ(fx().parameterChangedCount, 0);
    EXPECT_EQ(fx().setStateCount, 0);
    EXPECT_EQ(fx().stateDirty.load(), 1);
}

TEST_F(ChunkTest, LoadingTellsTheEffectButNotTheHost) {
    setAll();
    const std::vector<uint8_t> chunk = host->getChunk();
    // Clears recorded automations so that any host notification during the load would show.
    host->clearAutomations();
    resetRecords();
    ASSERT_EQ(host->setChunk(chunk), 1);
    EXPECT_EQ(fx().parameterChangedCount, TestEffect::kNumParams - 1);  // all but the long id
    EXPECT_TRUE(host->automations().empty());
}

}  // namespace chunk_test
}  // namespace zqtest
