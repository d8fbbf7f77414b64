// The chunk fuzzer's seed corpus and dictionary, the replay of the seeds and
// of kept reproducers through the fuzzer's own round trip (so the ordinary
// sanitizer build runs them too), and the round trip's checks against
// hand-made faulty saves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "effect/zqskarven.h"
#include "tests/fuzz/chunk_round_trip.h"

namespace chunk_fuzz_test {

namespace fs = std::filesystem;

// Where the seeds go: ZQ_FUZZ_SEED_DIR when set (the fuzz stage points it
// at its own folder), else a folder of this build.
fs::path seedFolder() {
    // An empty ZQ_FUZZ_SEED_DIR counts as unset and falls back to the build's folder.
    if (const char* dir = std::getenv("ZQ_FUZZ_SEED_DIR"); dir && *dir) return dir;
    return ZQ_FUZZ_SEED_DIR_DEFAULT;
}

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, which then fails the comparisons
    // instead of throwing.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset) {
    // Little-endian 32-bit read; the caller must make sure offset + 4 is within bytes.
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

TEST(ChunkFuzzCorpus, WritesEverySeedAndTheDictionary) {
    const auto seeds = zqfuzz::seedCorpus();
    const fs::path corpus = seedFolder() / "corpus";
    // The folder is cleared first, so that seeds an earlier run wrote under other names do not
    // stay in the corpus.
    fs::remove_all(corpus);
    fs::create_directories(corpus);
    for (const auto& [name, bytes] : seeds) {
        std::ofstream(corpus / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::ofstream(seedFolder() / "chunk.dict") << zqfuzz::dictionary();

    // 18 seeds: new-effect, after-one-block, user-scenes and version-01 to version-15.
    ASSERT_EQ(seeds.size(), 18u);
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readFile(corpus / name), bytes);
        const zqfuzz::ParsedChunk chunk = zqfuzz::parseChunk(bytes);
        // Every seed must parse as a whole framework chunk with one entry per parameter, whatever
        // its block holds.
        ASSERT_EQ(chunk.fault, "");
        EXPECT_EQ(chunk.entryCount, zqfuzz::kParamCount);
        if (name.rfind("version-", 0) == 0) {
            // A hand-built block of the version its name says, with the rows
            // and optional sections that version wrote.
            const uint32_t v = static_cast<uint32_t>(std::stoul(name.substr(8)));
            // The 20-byte header holds the magic, version, selection, row count and values per
            // row.
            ASSERT_GE(chunk.block.size(), 20u);
            EXPECT_EQ(std::memcmp(chunk.block.data(), "ZQSC", 4), 0);
            EXPECT_EQ(u32At(chunk.block, 4), v);
            const uint32_t rows = v <= 2 ? 7 : 25;
            EXPECT_EQ(u32At(chunk.block, 12), rows);
            EXPECT_EQ(u32At(chunk.block, 16), 96u);
            const size_t used = v >= 3 ? rows : 0;
            const size_t seed = v >= 3 ? 8 : 0;
            // The open section is its 8-byte tag and count plus 4 bytes per value: 258 values in
            // version 14, 262 in version 15 and 272 from then on.
            const size_t open = v >= 12 ? 8 + 4 * (v == 14 ? 258 : v == 15 ? 262 : 272) : 0;
            // Each row is 396 bytes (a 12-byte name and 96 floats). For example version 14 gives
            // 20 + 25 * 396 + 25 + 8 + 1040 = 10993, and version 2 gives 20 + 7 * 396 = 2792.
            EXPECT_EQ(chunk.block.size(), 20 + rows * 396 + used + seed + open);
        }
    }
    const std::vector<uint8_t> written = readFile(seedFolder() / "chunk.dict");
    const std::string dict(written.begin(), written.end());
    // Each tag must appear quoted, as the dictionary format writes tokens.
    for (const char* tag : {"\"ZOLP\"", "\"ZQSC\"", "\"SEED\"", "\"OPEN\""})
        EXPECT_NE(dict.find(tag), std::string::npos) << tag;
}

// Every seed, and every reproducer a fuzz run kept (under build/test-logs)
// or that was checked in beside this file, through the fuzzer's round trip.
TEST(ChunkFuzzCorpus, SeedsAndKeptReproducersSurviveTheRoundTrip) {
    // One round trip serves every input, since run restores its first instance from the baseline
    // each time.
    zqfuzz::RoundTrip trip;
    // An empty string from run means the input passed every check.
    for (const auto& [name, bytes] : zqfuzz::seedCorpus()) EXPECT_EQ(trip.run(bytes.data(), bytes.size()), "") << name;

    int replayed = 0;
    for (const fs::path& dir : {fs::path(ZQ_FUZZ_KEPT_DIR), fs::path(ZQ_FUZZ_CHECKED_IN_DIR)}) {
        std::error_code error;
        // Either folder may be absent; the error_code overload keeps a missing folder from
        // throwing.
        if (!fs::is_directory(dir, error)) continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            // Subfolders and README files beside the reproducers are not inputs.
            if (!entry.is_regular_file() || entry.path().filename().string().rfind("README", 0) == 0) continue;
            const std::vector<uint8_t> bytes = readFile(entry.path());
            EXPECT_EQ(trip.run(bytes.data(), bytes.size()), "") << entry.path();
            ++replayed;
        }
    }
    // The number replayed goes into the test report as a property, so an empty replay is visible
    // there.
    RecordProperty("reproducers", replayed);
}

// The round trip's checks see each kind of damage a faulty save or load
// could do. The good save is written by hand, as the current version lays
// it out, so this holds whatever the plug-in writes.
class ChunkFuzzChecks : public ::testing::Test {
protected:
    // A fresh instance supplies the parameter entries and the scene values. Rows 3 and 24 are
    // named and marked used, the seed is fixed, and all 272 open values are 0.5, which together
    // form a save that checkSave accepts.
    void SetUp() override {
        zqfuzz::Instance instance;
        ZQSKARVEN& fx = instance.object();
        zqfuzz::HandBlock h;
        // The selection is bank * 16 + slot, as checkSave decodes it: 40 is slot 8 of bank 2.
        h.selection = 8 + 16 * 2;
        for (size_t k = 0; k < zqfuzz::kBlockRows; ++k) {
            const zq::Scene s = fx.makeScene(k == 3 ? "VERSE 2" : k == 24 ? "RANDOM" : "");
            h.rows.push_back({s.name, std::vector<float>(s.values, s.values + zq::kSceneValues)});
        }
        h.used = std::vector<uint8_t>(zqfuzz::kBlockRows, 0);
        (*h.used)[3] = (*h.used)[24] = 1;
        h.seed = 12345;
        h.open = std::vector<float>(zqfuzz::kOpenCount, 0.5f);
        hand = h;
        // The good save is the instance's own chunk with its block replaced, so the entries are
        // the plug-in's and the block is the hand-made one.
        good = zqfuzz::withBlock(instance.getChunk(), zqfuzz::writeBlock(h));
    }
    // Returns the good save's entries with the block rewritten from a changed copy of the hand
    // block; the hand block itself stays as SetUp made it.
    std::vector<uint8_t> save(const std::function<void(zqfuzz::HandBlock&)>& change) const {
        zqfuzz::HandBlock h = hand;
        change(h);
        return zqfuzz::withBlock(good, zqfuzz::writeBlock(h));
    }

    zqfuzz::HandBlock hand;
    std::vector<uint8_t> good;
};

TEST_F(ChunkFuzzChecks, ASaveMustBeWholeAndInRange) {
    // The hand-made layout must match the full current size exactly, or every case below would
    // fail on size alone.
    ASSERT_EQ(good.size(), zqfuzz::kFullSaveBytes);
    EXPECT_EQ(zqfuzz::checkSave(good), "");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        std::function<void(zqfuzz::HandBlock&)> change;
    } cases[] = {
        {"no open section", [](zqfuzz::HandBlock& h) { h.open.reset(); }},
        {"a scene value above 1", [](zqfuzz::HandBlock& h) { h.rows[7].values[40] = 1.5f; }},
        {"a negative scene value", [](zqfuzz::HandBlock& h) { h.rows[0].values[0] = -0.0001f; }},
        {"a NaN scene value", [nan](zqfuzz::HandBlock& h) { h.rows[24].values[95] = nan; }},
        {"an infinite open value", [inf](zqfuzz::HandBlock& h) { (*h.open)[271] = inf; }},
        {"a NaN open value", [nan](zqfuzz::HandBlock& h) { (*h.open)[0] = nan; }},
        {"slot 9", [](zqfuzz::HandBlock& h) { h.selection = 9; }},
        {"bank 6", [](zqfuzz::HandBlock& h) { h.selection = 16 * 6; }},
        {"a name without its zero", [](zqfuzz::HandBlock& h) { h.rows[2].name = "TWELVE BYTES"; }},
        {"an old version", [](zqfuzz::HandBlock& h) { h.version = 15; }},
    };
    // Each case breaks one rule, and checkSave must report a fault for every one.
    for (const auto& c : cases) EXPECT_NE(zqfuzz::checkSave(save(c.change)), "") << c.what;

    std::vector<uint8_t> cut = good;
    // Dropping the last byte trips the exact-size check before any parsing is done.
    cut.pop_back();
    EXPECT_NE(zqfuzz::checkSave(cut), "") << "one byte short";
}

TEST_F(ChunkFuzzChecks, TheSecondSaveMustMatchTheFirst) {
    // The second instance shortens names it loads: "VERSE 2" comes back as
    // "VERSE" (its take number goes), an empty name stays empty.
    const std::vector<uint8_t> second = save([](zqfuzz::HandBlock& h) { h.rows[3].name = "VERSE"; });
    // With the expected shortening applied, the two saves differ in nothing that compareSaves
    // checks.
    EXPECT_EQ(zqfuzz::compareSaves(good, second), "");

    const struct {
        const char* what;
        std::function<void(zqfuzz::HandBlock&)> change;
    } cases[] = {
        {"the name kept as it was", [](zqfuzz::HandBlock& h) { h.rows[3].name = "VERSE 2"; }},
        {"an empty name given a label", [](zqfuzz::HandBlock& h) { h.rows[5].name = "SCENE"; }},
        {"a used flag lost", [](zqfuzz::HandBlock& h) { (*h.used)[24] = 0; }},
        {"another selection", [](zqfuzz::HandBlock& h) { h.selection = 8 + 16 * 1; }},
        {"another seed", [](zqfuzz::HandBlock& h) { h.seed = 12346; }},
        {"a value one step off", [](zqfuzz::HandBlock& h) {
             h.rows[12].values[30] = std::nextafter(h.rows[12].values[30], 2.0f);
         }},
        {"an open value changed", [](zqfuzz::HandBlock& h) { (*h.open)[137] = 0.25f; }},
    };
    // Every bad save starts from the accepted shortening, so that only the case's own change can
    // make it differ.
    for (const auto& c : cases) {
        const std::vector<uint8_t> bad = save([&](zqfuzz::HandBlock& h) {
            h.rows[3].name = "VERSE";
            c.change(h);
        });
        EXPECT_NE(zqfuzz::compareSaves(good, bad), "") << c.what;
    }

    // The parameter entries, changed in place in the good save's bytes.
    const auto entryAt = [this](size_t e) {
        // Entries start after the 12-byte chunk header. Each entry is one length byte, the id,
        // then 4 bytes of plain and 4 of normalised value, so entryAt(2) is 12 + (1 + n0 + 8) + (1
        // + n1 + 8).
        size_t pos = 12;
        for (size_t k = 0; k < e; ++k) pos += 1 + good[pos] + 8;
        return pos;
    };
    const auto floatBits = [](std::vector<uint8_t>& bytes, size_t at, const std::function<float(float)>& change) {
        float v;
        // memcpy reads and writes the float at any byte offset without an unaligned or aliased
        // access.
        std::memcpy(&v, bytes.data() + at, sizeof v);
        v = change(v);
        std::memcpy(bytes.data() + at, &v, sizeof v);
    };
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
    } entryCases[] = {
        {"a normalised value one step off", [&](std::vector<uint8_t>& b) {
             const size_t at = entryAt(2);
             // After the id come the plain value and then, 4 bytes on, the normalised one; this
             // nudges the latter up by one ulp.
             floatBits(b, at + 1 + b[at] + 4, [](float v) { return std::nextafter(v, 2.0f); });
         }},
        {"a plain value changed", [&](std::vector<uint8_t>& b) {
             const size_t at = entryAt(271);
             // Entry 271 is the last of the 272 entries; its plain value is raised by 1.
             floatBits(b, at + 1 + b[at], [](float v) { return v + 1.0f; });
         }},
        {"another id", [&](std::vector<uint8_t>& b) { b[entryAt(100) + 1] ^= 0x20; }},
    };
    for (const auto& c : entryCases) {
        std::vector<uint8_t> bad = save([](zqfuzz::HandBlock& h) { h.rows[3].name = "VERSE"; });
        // The bytes are changed after save, because save copies the good save's entries unchanged.
        c.change(bad);
        EXPECT_NE(zqfuzz::compareSaves(good, bad), "") << c.what;
    }
}

}  // namespace chunk_fuzz_test
