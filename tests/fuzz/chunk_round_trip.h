// The round trip that the chunk fuzzer runs per input, and the pieces the
// seed corpus is made of. Shared by the libFuzzer target (built by clang
// with -fsanitize=fuzzer) and by the ordinary test program, which replays
// the seeds and any kept reproducer through the same code. Nothing here
// uses GoogleTest: faults come back as texts.
//
// The effect is linked into the program and driven through VSTPluginMain
// and its dispatcher, as a host drives it; single-threaded throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "effect/scene.h"
#include "framework/vst2.h"

class ZQSKARVEN;

namespace zqfuzz {

inline constexpr size_t kParamCount = 272;
inline constexpr size_t kBlockRows = 25;
inline constexpr size_t kOpenCount = 272;
// A whole save once the opening values exist: the framework chunk with all
// 272 entries, then the effect block with its open section.
inline constexpr size_t kFullSaveBytes = 15746;
inline constexpr size_t kFullBlockBytes = 11049;

// One plug-in instance driven as a host drives it: created, opened, given a
// sample rate and block size, switched on; closed when destroyed. The host
// answers the time query with a stopped transport at 120 BPM in 4/4.
class Instance {
public:
    Instance();
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    intptr_t setChunk(const uint8_t* data, size_t size);
    intptr_t setChunk(const std::vector<uint8_t>& chunk) { return setChunk(chunk.data(), chunk.size()); }
    std::vector<uint8_t> getChunk();
    void suspend();
    void resume();
    // One block of kBlockFrames frames of a fixed stereo signal.
    void block();
    ZQSKARVEN& object();

    static constexpr int32_t kBlockFrames = 128;

private:
    vst::AEffect* effect_ = nullptr;
    std::vector<float> in_[2];
    std::vector<float> out_[2];
};

// A framework chunk taken apart; `fault` is empty when it parsed.
struct ParsedChunk {
    std::string fault;
    uint32_t version = 0;
    size_t entryCount = 0;
    size_t entriesEnd = 0;  // offset of the block length field
    std::vector<uint8_t> block;
};
ParsedChunk parseChunk(const std::vector<uint8_t>& chunk);

// An effect block as the current version writes it; `fault` is empty when
// the bytes have that layout exactly.
struct SavedBlock {
    std::string fault;
    uint32_t selection = 0;
    zq::Scene rows[kBlockRows];  // used holds the block's used byte
    uint32_t seed = 0;
    bool hasOpen = false;
    float open[kOpenCount] = {};
};
SavedBlock parseSavedBlock(const std::vector<uint8_t>& block);

// Checks one save taken after the state was applied: its size, its layout,
// every scene and open value finite and within 0..1, the selection a scene
// or none. Empty when it holds.
std::string checkSave(const std::vector<uint8_t>& save);
// Checks that `second` (the save of an instance that loaded `first`) holds
// the same parameter entries (ids, plain and normalised values bit for
// bit), scene values, used flags, selection, seed and open values, with
// each name the label form of first's (an empty name stays empty). With
// `firstSettled` (the first instance's save after its next block), an entry
// that this block changed may come back with either of its two values.
std::string compareSaves(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second,
                         const std::vector<uint8_t>* firstSettled = nullptr);

// A hand-built effect block of any version, written field by field in the
// order the reader takes them; optional parts are left out when unset.
struct BlockRow {
    std::string name;  // up to 12 bytes are written, zero-padded
    std::vector<float> values;  // valuesPerRow values
};
struct HandBlock {
    uint32_t version = 16;
    uint32_t selection = 255;
    uint32_t valuesPerRow = 96;
    std::vector<BlockRow> rows;          // rowCount is rows.size()
    std::optional<std::vector<uint8_t>> used;  // the used-flag bytes
    std::optional<uint32_t> seed;        // "SEED" and the seed
    std::optional<std::vector<float>> open;  // "OPEN", the count and the values
};
std::vector<uint8_t> writeBlock(const HandBlock& block);

// The chunk with its effect block replaced by `block` (the parameter
// entries kept as they are).
std::vector<uint8_t> withBlock(const std::vector<uint8_t>& chunk, const std::vector<uint8_t>& block);

// The per-input round trip on two long-lived instances. run() loads the
// fixed baseline (which carries a seed), suspends, loads the input, saves,
// resumes, saves, runs one block and saves again; then loads the save taken
// after resume into the second instance, runs one block and saves again,
// and compares that with the first save (the first instance's save after
// its block standing in for entries that block moved). It answers the
// first fault of checkSave and compareSaves, or an empty text.
class RoundTrip {
public:
    RoundTrip();
    std::string run(const uint8_t* data, size_t size);
    const std::vector<uint8_t>& baseline() const { return baseline_; }

    static constexpr uint32_t kBaselineSeed = 0x5EED2027u;

private:
    Instance first_;
    Instance second_;
    std::vector<uint8_t> baseline_;
};

// The seed corpus, by file name: a new effect's chunk, one after a block,
// one with user scenes and a loaded scene, and hand-built blocks of
// versions 1 to 15 behind a new effect's parameter entries.
std::vector<std::pair<std::string, std::vector<uint8_t>>> seedCorpus();
// The libFuzzer dictionary: the four tags of the two formats.
std::string dictionary();

}  // namespace zqfuzz
