// The chunk round trip and the seed corpus: see chunk_round_trip.h.
#include "tests/fuzz/chunk_round_trip.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "effect/catalogue.h"
#include "effect/zqskarven.h"
#include "framework/le_bytes.h"
#include "scenes/scene_name.h"
#include "scenes/scene_sequence.h"

// Effects are made directly through the linked plug-in's entry point, so the round trip needs no
// library loading.
extern "C" vst::AEffect* VSTPluginMain(vst::HostCallback hostCallback);

namespace zqfuzz {

namespace {

constexpr uint8_t kChunkMagic[4] = {'Z', 'O', 'L', 'P'};
constexpr uint8_t kBlockMagic[4] = {'Z', 'Q', 'S', 'C'};
constexpr uint8_t kSeedTag[4] = {'S', 'E', 'E', 'D'};
constexpr uint8_t kOpenTag[4] = {'O', 'P', 'E', 'N'};
// Each row is a fixed-size name followed by its values as 4-byte floats.
constexpr size_t kRowBytes = zq::kSceneNameBytes + 4 * zq::kSceneValues;
// The block without the open section is the 20-byte header, the rows, one used byte per row, and
// the SEED tag with its 32-bit value. The assertion ties this to 9953 bytes, and to
// kFullBlockBytes once the OPEN tag, its count and 272 floats are added.
constexpr size_t kBlockWithoutOpen = 20 + kBlockRows * kRowBytes + kBlockRows + 8;
static_assert(kBlockWithoutOpen == 9953 && kBlockWithoutOpen + 8 + 4 * kOpenCount == kFullBlockBytes);
constexpr int32_t kFocusEffect = 142;  // the focus page's unit; option 6 was Loop in older blocks

vst::VstTimeInfo stoppedTransport() {
    // The transport is stopped at 44.1 kHz and 120 BPM in 4/4. No playing flag is set, and the
    // flags mark tempo, position, bars and time signature as valid.
    vst::VstTimeInfo t{};
    t.sampleRate = 44100.0;
    t.tempo = 120.0;
    t.timeSigNumerator = 4;
    t.timeSigDenominator = 4;
    t.flags = vst::kVstTempoValid | vst::kVstPpqPosValid | vst::kVstBarsValid | vst::kVstTimeSigValid;
    return t;
}

intptr_t hostCallback(vst::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    // Static, so that the pointer handed out for audioMasterGetTime stays valid after the callback
    // returns.
    static vst::VstTimeInfo transport = stoppedTransport();
    switch (opcode) {
        case vst::audioMasterVersion:
            // The host reports version 2400; every other request is answered with 0.
            return 2400;
        case vst::audioMasterGetTime:
            return reinterpret_cast<intptr_t>(&transport);
        default:
            return 0;
    }
}

void putTag(std::vector<uint8_t>& out, const uint8_t (&tag)[4]) {
    for (uint8_t b : tag) out.push_back(b);
}

std::string describe(float v) {
    char text[48];
    // Nine significant digits tell any two floats apart, and the hex bits also show NaN payloads
    // and the sign of zero.
    std::snprintf(text, sizeof text, "%.9g (0x%08x)", static_cast<double>(v), zol::floatBits(v));
    return text;
}

std::string quoted(const char* name) {
    std::string s = "\"";
    // Stops at the first zero or at the end of the name field, so a name without its zero is never
    // read past its field; bytes outside printable ASCII are shown as \xNN.
    for (int i = 0; i < zq::kSceneNameBytes && name[i] != 0; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c < 0x7f) {
            s += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    return s + "\"";
}

// NaN and the infinities fail; -0.0f passes, since it compares equal to 0.
bool inUnitRange(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

}  // namespace

// ---- Instance ----

Instance::Instance() {
    effect_ = VSTPluginMain(&hostCallback);
    // Throwing leaves no half-made instance behind, so the destructor only ever sees an effect.
    if (!effect_) throw std::runtime_error("VSTPluginMain gave no effect");
    // The effect is opened and given its rate and block size before mains-on, and processing only
    // comes after that.
    dispatch(vst::effOpen);
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, 44100.0f);
    dispatch(vst::effSetBlockSize, 0, 512);
    resume();
    for (int c = 0; c < 2; ++c) {
        in_[c].resize(kBlockFrames);
        out_[c].assign(kBlockFrames, 0.0f);
        // A fixed signal with some level in both channels (a slow sawtooth).
        for (int32_t i = 0; i < kBlockFrames; ++i)
            in_[c][static_cast<size_t>(i)] = static_cast<float>((i * 37 + c * 11) % 64 - 32) / 64.0f;
    }
}

Instance::~Instance() {
    if (effect_) dispatch(vst::effClose);
}

intptr_t Instance::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

intptr_t Instance::setChunk(const uint8_t* data, size_t size) {
    // Handed over in an allocation of exactly its size, as the fuzzer hands
    // its inputs: a read past the end leaves it, where the sanitizers see
    // it, also when the bytes come from a longer buffer or a vector with
    // spare capacity (replayed seeds and reproducers, saves).
    if (data == nullptr || size == 0)
        return dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(size), const_cast<uint8_t*>(data));
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::memcpy(copy.get(), data, size);
    return dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(size), copy.get());
}

std::vector<uint8_t> Instance::getChunk() {
    void* data = nullptr;
    // The plug-in hands back a pointer to its own bytes; they are copied out at once, and a
    // non-positive length or a null pointer gives an empty vector.
    const intptr_t length = dispatch(vst::effGetChunk, 0, 0, &data);
    if (length <= 0 || !data) return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + length);
}

// effMainsChanged with value 0 turns processing off, and 1 turns it on again.
void Instance::suspend() { dispatch(vst::effMainsChanged, 0, 0); }
void Instance::resume() { dispatch(vst::effMainsChanged, 0, 1); }

void Instance::block() {
    float* inputs[2] = {in_[0].data(), in_[1].data()};
    float* outputs[2] = {out_[0].data(), out_[1].data()};
    // Inputs and outputs are separate buffers, so every block processes the same fixed signal.
    effect_->processReplacing(effect_, inputs, outputs, kBlockFrames);
}

// object is cast back to zol::Plugin* first and only then down, which keeps the downcast right as
// long as object holds a zol::Plugin pointer.
ZQSKARVEN& Instance::object() { return *static_cast<ZQSKARVEN*>(static_cast<zol::Plugin*>(effect_->object)); }

// ---- reading ----

ParsedChunk parseChunk(const std::vector<uint8_t>& chunk) {
    ParsedChunk p;
    const size_t size = chunk.size();
    // The 12 header bytes are the magic, the version and the entry count.
    if (size < 12 || std::memcmp(chunk.data(), kChunkMagic, 4) != 0) {
        p.fault = "no \"ZOLP\" header";
        return p;
    }
    p.version = zol::getU32(chunk.data() + 4);
    const uint32_t count = zol::getU32(chunk.data() + 8);
    // Version 2 entries carry plain and normalised values (8 bytes after the id); older ones carry
    // 4.
    const size_t tail = p.version >= 2 ? 8 : 4;
    size_t pos = 12;
    for (uint32_t e = 0; e < count; ++e) {
        // The checks are written as subtractions from size, which cannot overflow, because pos
        // never passes size. For example, a version 2 entry with a 3-byte id needs 1 + 3 + 8 = 12
        // bytes left.
        if (size - pos < 1 || size - pos - 1 < chunk[pos] + tail) {
            p.fault = "entry " + std::to_string(e) + " runs past the end";
            return p;
        }
        pos += 1 + chunk[pos] + tail;
    }
    // entryCount and entriesEnd are set only once every entry fits; entriesEnd stays 0 on a header
    // or entry fault, which withBlock relies on.
    p.entryCount = count;
    p.entriesEnd = pos;
    if (size - pos < 4) {
        p.fault = "no block length after the entries";
        return p;
    }
    const uint32_t length = zol::getU32(chunk.data() + pos);
    // The block length must account for every remaining byte: both trailing and missing bytes are
    // faults.
    if (size - pos - 4 != length) {
        p.fault = "block length " + std::to_string(length) + " but " + std::to_string(size - pos - 4) + " bytes follow";
        return p;
    }
    p.block.assign(chunk.begin() + static_cast<std::ptrdiff_t>(pos + 4), chunk.end());
    return p;
}

SavedBlock parseSavedBlock(const std::vector<uint8_t>& block) {
    SavedBlock b;
    const size_t size = block.size();
    // Only the two current sizes are accepted, so older layouts fault here before any field is
    // read.
    if (size != kBlockWithoutOpen && size != kFullBlockBytes) {
        b.fault = "the effect block is " + std::to_string(size) + " bytes, neither 9953 nor 11049";
        return b;
    }
    const uint8_t* d = block.data();
    // The header checks run in order and report only the first mismatch.
    if (std::memcmp(d, kBlockMagic, 4) != 0) b.fault = "no \"ZQSC\" at the block's start";
    else if (zol::getU32(d + 4) != 16) b.fault = "block version " + std::to_string(zol::getU32(d + 4)) + ", not 16";
    else if (zol::getU32(d + 12) != kBlockRows) b.fault = "row count " + std::to_string(zol::getU32(d + 12)) + ", not 25";
    else if (zol::getU32(d + 16) != zq::kSceneValues) b.fault = "values per row " + std::to_string(zol::getU32(d + 16)) + ", not 96";
    if (!b.fault.empty()) return b;
    b.selection = zol::getU32(d + 8);
    for (size_t k = 0; k < kBlockRows; ++k) {
        const uint8_t* row = d + 20 + kRowBytes * k;
        std::memcpy(b.rows[k].name, row, zq::kSceneNameBytes);
        // Each 12-byte name must end in a zero byte, so names can be read as strings.
        if (b.rows[k].name[zq::kSceneNameBytes - 1] != 0) {
            b.fault = "row " + std::to_string(k) + "'s name has no zero in byte 11";
            return b;
        }
        for (int32_t i = 0; i < zq::kSceneValues; ++i) b.rows[k].values[i] = zol::getF32(row + zq::kSceneNameBytes + 4 * i);
    }
    size_t pos = 20 + kRowBytes * kBlockRows;
    // Used flags are kept as raw bytes, so any nonzero value is compared as it is.
    for (size_t k = 0; k < kBlockRows; ++k) b.rows[k].used = d[pos + k];
    pos += kBlockRows;
    if (std::memcmp(d + pos, kSeedTag, 4) != 0) {
        b.fault = "no \"SEED\" after the used flags";
        return b;
    }
    b.seed = zol::getU32(d + pos + 4);
    pos += 8;
    // The open section is present exactly when the size says so, and hasOpen records it.
    if (size == kFullBlockBytes) {
        if (std::memcmp(d + pos, kOpenTag, 4) != 0 || zol::getU32(d + pos + 4) != kOpenCount) {
            b.fault = "the open section does not start with \"OPEN\" and 272";
            return b;
        }
        pos += 8;
        for (size_t i = 0; i < kOpenCount; ++i) b.open[i] = zol::getF32(d + pos + 4 * i);
        b.hasOpen = true;
    }
    return b;
}

// ---- checks ----

std::string checkSave(const std::vector<uint8_t>& save) {
    // The exact size is checked first, so the parsers below always see a whole save.
    if (save.size() != kFullSaveBytes)
        return "the save is " + std::to_string(save.size()) + " bytes, not " + std::to_string(kFullSaveBytes);
    const ParsedChunk chunk = parseChunk(save);
    if (!chunk.fault.empty()) return "framework chunk: " + chunk.fault;
    // Version 2 is required because compareSaves reads both values of every entry.
    if (chunk.version != 2 || chunk.entryCount != kParamCount)
        return "chunk version " + std::to_string(chunk.version) + " with " + std::to_string(chunk.entryCount) +
               " entries, not version 2 with 272";
    const SavedBlock block = parseSavedBlock(chunk.block);
    if (!block.fault.empty()) return "effect block: " + block.fault;
    if (!block.hasOpen) return "effect block: no open section";
    for (size_t k = 0; k < kBlockRows; ++k)
        for (int32_t i = 0; i < zq::kSceneValues; ++i)
            if (!inUnitRange(block.rows[k].values[i]))
                return "row " + std::to_string(k) + " value " + std::to_string(i) + " is " +
                       describe(block.rows[k].values[i]);
    for (size_t i = 0; i < kOpenCount; ++i)
        if (!inUnitRange(block.open[i])) return "open value " + std::to_string(i) + " is " + describe(block.open[i]);
    const uint32_t s = block.selection;
    // 255 is let through. Otherwise the slot s % 16 may not pass kRandomSceneSlot, and the bank s
    // / 16 must be below kSceneBanks: 40 is bank 2 slot 8, while 9 is slot 9 of bank 0.
    if (s != 255 && (s % 16 > static_cast<uint32_t>(zq::kRandomSceneSlot) || s / 16 >= zq::kSceneBanks))
        return "selection " + std::to_string(s) + " names no scene";
    return {};
}

namespace {

// One parameter entry of a framework chunk: its id, plain and normalised value.
struct Entry {
    std::string id;
    // Values are kept as raw bits, so comparisons are exact: NaN matches itself, and -0 differs
    // from 0.
    uint32_t plain = 0;
    uint32_t normalized = 0;
};

// The entries of a chunk that parseChunk accepted (version 2: both values).
std::vector<Entry> entriesOf(const std::vector<uint8_t>& chunk, const ParsedChunk& parsed) {
    std::vector<Entry> entries;
    size_t pos = 12;
    for (size_t e = 0; e < parsed.entryCount; ++e) {
        const size_t n = chunk[pos];
        Entry entry;
        entry.id.assign(reinterpret_cast<const char*>(chunk.data() + pos + 1), n);
        entry.plain = zol::getU32(chunk.data() + pos + 1 + n);
        entry.normalized = zol::getU32(chunk.data() + pos + 1 + n + 4);
        entries.push_back(std::move(entry));
        pos += 1 + n + 8;
    }
    return entries;
}

std::string describeBits(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return describe(v);
}

}  // namespace

std::string compareSaves(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second,
                         const std::vector<uint8_t>* firstSettled) {
    // Checking the second save first means the parses of it below cannot fault.
    if (std::string f = checkSave(second); !f.empty()) return "second save: " + f;
    const ParsedChunk firstChunk = parseChunk(first);
    if (!firstChunk.fault.empty()) return "first save: framework chunk: " + firstChunk.fault;
    const SavedBlock a = parseSavedBlock(firstChunk.block);
    const SavedBlock b = parseSavedBlock(parseChunk(second).block);
    if (!a.fault.empty()) return "first save: " + a.fault;
    // The parameter entries: the same ids in the same order, and both values
    // of each bit for bit (a load that moved a cell, or a save that wrote
    // another plain value for it, shows here).
    const std::vector<Entry> x = entriesOf(first, firstChunk);
    const std::vector<Entry> y = entriesOf(second, parseChunk(second));
    std::vector<Entry> z;
    // The first save taken after the first instance's block, when given, lets a cell that moved
    // during that block count as matching.
    if (firstSettled) {
        const ParsedChunk settled = parseChunk(*firstSettled);
        if (!settled.fault.empty()) return "first save after its block: framework chunk: " + settled.fault;
        z = entriesOf(*firstSettled, settled);
        if (z.size() != x.size()) return "the first save's entries changed in number in its block";
    }
    if (x.size() != y.size())
        return std::to_string(x.size()) + " parameter entries came back as " + std::to_string(y.size());
    for (size_t e = 0; e < x.size(); ++e) {
        const std::string entry = "parameter entry " + std::to_string(e) + " (" + x[e].id + ")";
        if (x[e].id != y[e].id) return entry + " came back as id " + y[e].id;
        // An entry passes if it equals the first save, or if the settled save changed it and the
        // second save holds that changed value. For example, first 0, settled 1 and second 1
        // passes, while second 0.5 fails.
        const bool settledMatches = !z.empty() && z[e].normalized == y[e].normalized && z[e].plain == y[e].plain &&
                                    (z[e].normalized != x[e].normalized || z[e].plain != x[e].plain);
        if (settledMatches) continue;
        if (x[e].normalized != y[e].normalized)
            return entry + " normalised " + describeBits(x[e].normalized) + " came back as " + describeBits(y[e].normalized);
        if (x[e].plain != y[e].plain)
            return entry + " plain " + describeBits(x[e].plain) + " came back as " + describeBits(y[e].plain);
    }
    if (a.selection != b.selection)
        return "selection " + std::to_string(a.selection) + " came back as " + std::to_string(b.selection);
    if (a.seed != b.seed) return "seed " + std::to_string(a.seed) + " came back as " + std::to_string(b.seed);
    for (size_t k = 0; k < kBlockRows; ++k) {
        const zq::Scene& x = a.rows[k];
        const zq::Scene& y = b.rows[k];
        const std::string row = "row " + std::to_string(k);
        if (x.used != y.used)
            return row + " used flag " + std::to_string(x.used) + " came back as " + std::to_string(y.used);
        for (int32_t i = 0; i < zq::kSceneValues; ++i)
            if (zol::floatBits(x.values[i]) != zol::floatBits(y.values[i]))
                return row + " value " + std::to_string(i) + " " + describe(x.values[i]) + " came back as " +
                       describe(y.values[i]);
        // An empty name must come back as all zeros; any other name must come back as
        // shortenSceneName makes it. All 12 bytes are compared, so the padding after the zero must
        // match too.
        char expected[zq::kSceneNameBytes] = {};
        if (x.name[0] != 0) zq::shortenSceneName(x.name, expected);
        if (std::memcmp(expected, y.name, zq::kSceneNameBytes) != 0)
            return row + " name " + quoted(x.name) + " came back as " + quoted(y.name) + ", not " + quoted(expected);
    }
    // Open values are compared bit for bit, as the scene values are.
    for (size_t i = 0; i < kOpenCount; ++i)
        if (zol::floatBits(a.open[i]) != zol::floatBits(b.open[i]))
            return "open value " + std::to_string(i) + " " + describe(a.open[i]) + " came back as " + describe(b.open[i]);
    return {};
}

// ---- writing ----

std::vector<uint8_t> writeBlock(const HandBlock& h) {
    std::vector<uint8_t> out;
    putTag(out, kBlockMagic);
    // Fields are written in block order from the hand block as it stands, so tests can set any
    // version, count or selection.
    zol::putU32(out, h.version);
    zol::putU32(out, h.selection);
    zol::putU32(out, static_cast<uint32_t>(h.rows.size()));
    zol::putU32(out, h.valuesPerRow);
    for (const BlockRow& row : h.rows) {
        for (size_t i = 0; i < static_cast<size_t>(zq::kSceneNameBytes); ++i)
            out.push_back(i < row.name.size() ? static_cast<uint8_t>(row.name[i]) : 0);
        // Missing values are written as 0, and values past valuesPerRow are dropped.
        for (uint32_t i = 0; i < h.valuesPerRow; ++i) zol::putF32(out, i < row.values.size() ? row.values[i] : 0.0f);
    }
    // Used flags, seed and open section are written only when set, which is how older or damaged
    // layouts are built.
    if (h.used) out.insert(out.end(), h.used->begin(), h.used->end());
    // This tests that a seed is present, not its value, so a seed of 0 is still written.
    if (h.seed) {
        putTag(out, kSeedTag);
        zol::putU32(out, *h.seed);
    }
    if (h.open) {
        putTag(out, kOpenTag);
        zol::putU32(out, static_cast<uint32_t>(h.open->size()));
        for (float v : *h.open) zol::putF32(out, v);
    }
    return out;
}

std::vector<uint8_t> withBlock(const std::vector<uint8_t>& chunk, const std::vector<uint8_t>& block) {
    const ParsedChunk p = parseChunk(chunk);
    // entriesEnd is 0 only when the entries themselves could not be parsed; a chunk whose old
    // block length is wrong can still be reused.
    if (p.entriesEnd == 0) throw std::runtime_error("withBlock: " + p.fault);
    // The old block is dropped: the entries are kept, then the new block's length and bytes are
    // appended.
    std::vector<uint8_t> out(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(p.entriesEnd));
    zol::putU32(out, static_cast<uint32_t>(block.size()));
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

namespace {

BlockRow rowOf(const zq::Scene& scene) {
    BlockRow row;
    // strnlen stops at the field width, so a name without its zero takes at most 12 bytes.
    row.name.assign(scene.name, strnlen(scene.name, zq::kSceneNameBytes));
    row.values.assign(scene.values, scene.values + zq::kSceneValues);
    return row;
}

// A new effect's scene block: 24 unnamed unused rows and the random scene.
HandBlock defaultBlock(const ZQSKARVEN& fx, uint32_t seed) {
    // No open section is written; the version and the other fields not set here come from
    // HandBlock's defaults.
    HandBlock h;
    zq::Scene empty = fx.makeScene("");
    for (size_t k = 0; k + 1 < kBlockRows; ++k) h.rows.push_back(rowOf(empty));
    h.rows.push_back(rowOf(fx.makeScene("RANDOM")));
    h.used = std::vector<uint8_t>(kBlockRows, 0);
    h.used->back() = 1;
    h.seed = seed;
    return h;
}

// A block as version v wrote it: 7 rows without used flags up to version 2,
// 25 rows with them from version 3; the seed from version 3; an open
// section from version 12, with the shorter counts versions 14 and 15 used.
// Values sweep 0..1 in sixteenths so that every migrated option is visited.
std::vector<uint8_t> versionBlock(uint32_t v) {
    HandBlock h;
    h.version = v;
    // Up to version 2 this gives 3 or 4. From version 3 it gives v % 9 in bank 1 + v % 3; for
    // example version 7 gives 7 + 16 * 2 = 39.
    h.selection = v <= 2 ? 2 + v : (v % 9) + 16 * (1 + v % 3);
    const size_t rows = v <= 2 ? 7 : kBlockRows;
    for (size_t k = 0; k < rows; ++k) {
        BlockRow row;
        // Every fourth row (3, 7, 11, ...) is left unnamed.
        if (k % 4 != 3) {
            char name[16];
            std::snprintf(name, sizeof name, "V%u ROW %zu", v, k);
            row.name = name;
        }
        // Values are ((k * 7 + i * 13 + v) % 17) / 16, which covers 0 to 1 in sixteenths. For
        // example row 0, value 0 in version 1 is 1/16.
        for (int32_t i = 0; i < zq::kSceneValues; ++i)
            row.values.push_back(static_cast<float>((static_cast<int32_t>(k) * 7 + i * 13 + static_cast<int32_t>(v)) % 17) /
                                 16.0f);
        h.rows.push_back(std::move(row));
    }
    if (v == 3) {  // values the reader must clamp or replace
        h.rows[0].values[5] = std::numeric_limits<float>::quiet_NaN();
        h.rows[0].values[6] = -0.5f;
        h.rows[0].values[7] = 1.7f;
        h.rows[0].values[8] = std::numeric_limits<float>::infinity();
    }
    if (v == 5) h.rows[1].name = "TWELVE BYTES";  // a name field without a zero
    if (v >= 3) {
        std::vector<uint8_t> used;
        // Every third row (2, 5, 8, ...) is marked unused.
        for (size_t k = 0; k < rows; ++k) used.push_back(k % 3 == 2 ? 0 : 1);
        h.used = used;
        h.seed = v == 4 ? 0u : 0x1000u + v;  // a zero seed is one the reader keeps out
    }
    if (v >= 12) {
        // Every slot is filled before the two below are set, so both indices must lie within the
        // shortest count, 258.
        const size_t count = v == 14 ? 258 : v == 15 ? 262 : kOpenCount;
        std::vector<float> open;
        for (size_t i = 0; i < count; ++i) open.push_back(static_cast<float>(i % 9) / 8.0f);
        open[zq::param::phs_amt] = 0.34f;
        open[kFocusEffect] = 6.0f / 7.0f;
        h.open = open;
    }
    return writeBlock(h);
}

void storeUserScenes(ZQSKARVEN& fx) {
    // The names mix ones the loader may shorten or keep: lower case, spaces only, full width, and
    // one with a take number.
    static const char* const names[] = {"VERSE", "big drop 02", "   ", "ABCDEFGHIJK", "WWWWWWWWWWW", "Intro take 3",
                                        "x"};
    // All scene writes happen inside one write scope on the scene sequence.
    zq::SceneWriteScope scope(fx.sceneSequence, fx.sceneWriteDepth);
    int n = 0;
    for (int32_t bank = 1; bank <= 3; ++bank) {
        // Bank 1 takes slots 0, 3, 6, ..., bank 2 takes 1, 4, 7, ... and bank 3 takes 2, 5, 8, ...
        // up to kSlotsPerBank; n counts the stored scenes and cycles through the seven names.
        for (int32_t slot = bank - 1; slot < zq::kSlotsPerBank; slot += 3) {
            zq::Scene s = fx.makeScene(names[n % 7]);
            // Only every fifth value is changed; the rest keep makeScene's values.
            for (int32_t i = 0; i < zq::kSceneValues; i += 5) s.values[i] = static_cast<float>((n + i) % 17) / 16.0f;
            zq::publishScene(fx.sceneBanks[bank][slot], s);
            ++n;
        }
    }
    // Bank 2 slot 4 is among the stored scenes whenever kSlotsPerBank exceeds 4, so the selection
    // names a filled slot.
    fx.loadedBank.store(2, std::memory_order_release);
    fx.loadedSlot.store(4, std::memory_order_release);
}

}  // namespace

// ---- the round trip ----

RoundTrip::RoundTrip() {
    const std::vector<uint8_t> fresh = first_.getChunk();
    // The baseline is the fresh chunk's entries with a default block and a fixed seed, so every
    // run starts first_ from the same state.
    baseline_ = withBlock(fresh, writeBlock(defaultBlock(first_.object(), kBaselineSeed)));
}

std::string RoundTrip::run(const uint8_t* data, size_t size) {
    // Steps of run: restore the baseline, load the input with mains off, save before and after
    // resume, then process one block.
    first_.setChunk(baseline_);
    first_.suspend();
    first_.setChunk(data, size);
    (void)first_.getChunk();  // a save while the loaded block still waits
    first_.resume();
    const std::vector<uint8_t> saved = first_.getChunk();
    first_.block();
    // The save is checked before anything is compared, so a damaged save is reported as such
    // rather than as a difference.
    if (std::string fault = checkSave(saved); !fault.empty()) return "save after resume: " + fault;
    // The first instance's block may still move a few cells (the Prep
    // button a loaded state releases at the end of that block; the focus
    // knobs that the block after a mains-on takes over anew): the second
    // instance, which loads while running, may hold either value of those.
    const std::vector<uint8_t> settled = first_.getChunk();

    // second_ stays resumed from its construction, so it loads while running, then processes a
    // block before its save is compared.
    second_.setChunk(saved);
    second_.block();
    return compareSaves(saved, second_.getChunk(), &settled);
}

// ---- corpus ----

std::vector<std::pair<std::string, std::vector<uint8_t>>> seedCorpus() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
    std::vector<uint8_t> entries;
    {
        // The fresh instance's chunk supplies the entries that frame every version seed below.
        Instance fresh;
        // The construction seed comes from the clock; a fixed one keeps the
        // corpus the same from run to run.
        fresh.object().rngSeed.store(RoundTrip::kBaselineSeed, std::memory_order_relaxed);
        entries = fresh.getChunk();
        seeds.emplace_back("new-effect", entries);
        // One block of processing before the second save, so that seed holds the state after a
        // block.
        fresh.block();
        seeds.emplace_back("after-one-block", fresh.getChunk());
    }
    {
        Instance user;
        user.object().rngSeed.store(RoundTrip::kBaselineSeed, std::memory_order_relaxed);
        storeUserScenes(user.object());
        user.block();
        seeds.emplace_back("user-scenes", user.getChunk());
    }
    for (uint32_t v = 1; v <= 15; ++v) {
        char name[32];
        // %02u gives names version-01 to version-15, which the corpus test reads back as numbers.
        std::snprintf(name, sizeof name, "version-%02u", v);
        seeds.emplace_back(name, withBlock(entries, versionBlock(v)));
    }
    return seeds;
}

std::string dictionary() {
    // Dictionary format: lines starting with # are comments, and each token stands quoted on its
    // own line.
    return "# Tags of the framework chunk and of the effect block.\n"
           "\"ZOLP\"\n"
           "\"ZQSC\"\n"
           "\"SEED\"\n"
           "\"OPEN\"\n";
}

}  // namespace zqfuzz
