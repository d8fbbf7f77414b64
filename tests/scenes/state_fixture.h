// Helpers for the saved-state tests: a small writer of hand-built state
// blocks (independent of getState), readers of little-endian words, and an
// effect linked into the test program behind the test host.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "effect/zqskarven.h"
#include "framework/plugin.h"
#include "framework/vst2.h"
#include "tests/engine/linked_effect.h"

namespace zqtest {

inline uint32_t wordAt(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

inline float floatAt(const std::vector<uint8_t>& b, size_t at) {
    const uint32_t w = wordAt(b, at);
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

inline bool tagAt(const std::vector<uint8_t>& b, size_t at, const char* tag) {
    return b.size() >= at + 4 && std::memcmp(b.data() + at, tag, 4) == 0;
}

// One row of a hand-built block: a name field of 12 bytes (copied as
// given, not terminated by the writer) and its values.
struct BlockRow {
    std::string name;
    std::vector<float> values;
};

// A state block as an older or newer version of the plug-in wrote it.
struct BlockSpec {
    uint32_t version = 16;
    uint32_t selection = 255;
    uint32_t rowCount = 0;      // 0: rows.size()
    uint32_t valuesPerRow = 0;  // 0: the first row's value count
    std::vector<BlockRow> rows;
    bool usedSection = true;
    std::vector<uint8_t> used;  // one byte per row; missing bytes are not written
    bool seedSection = true;
    uint32_t seed = 0x1234567u;
    bool openSection = false;
    uint32_t openCount = 272;
    std::vector<float> open;  // written as given (openCount is only the header)
};

class BlockBytes {
public:
    BlockBytes& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    BlockBytes& f32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, sizeof v);
        return u32(v);
    }
    BlockBytes& tag(const char* t) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(t[i]));
        return *this;
    }
    std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> buildBlock(const BlockSpec& s) {
    BlockBytes w;
    w.tag("ZQSC").u32(s.version).u32(s.selection);
    w.u32(s.rowCount != 0 ? s.rowCount : static_cast<uint32_t>(s.rows.size()));
    w.u32(s.valuesPerRow != 0 ? s.valuesPerRow : (s.rows.empty() ? 96u : static_cast<uint32_t>(s.rows[0].values.size())));
    for (const BlockRow& r : s.rows) {
        for (size_t i = 0; i < 12; ++i) w.bytes.push_back(i < r.name.size() ? static_cast<uint8_t>(r.name[i]) : 0);
        for (float v : r.values) w.f32(v);
    }
    if (s.usedSection) w.bytes.insert(w.bytes.end(), s.used.begin(), s.used.end());
    if (s.seedSection) w.tag("SEED").u32(s.seed);
    if (s.openSection) {
        w.tag("OPEN").u32(s.openCount);
        for (float v : s.open) w.f32(v);
    }
    return w.bytes;
}

inline std::vector<float> defaultSceneValues(const ZQSKARVEN& fx) {
    const zq::Scene s = fx.makeScene("");
    return std::vector<float>(s.values, s.values + zq::kSceneValues);
}

// n rows with empty names and the defaults, all used bytes 0.
inline BlockSpec defaultSpec(const ZQSKARVEN& fx, uint32_t version, size_t n) {
    BlockSpec s;
    s.version = version;
    for (size_t k = 0; k < n; ++k) s.rows.push_back({"", defaultSceneValues(fx)});
    if (version >= 3) s.used.assign(n, 0);
    s.usedSection = version >= 3;
    return s;
}

// Where the effect block's length word of a framework chunk sits (after
// the parameter entries).
inline size_t effectBlockLengthAt(const std::vector<uint8_t>& chunk, int32_t parameters = zq::kNumParams) {
    size_t pos = 12;
    for (int32_t i = 0; i < parameters; ++i) pos += 1 + chunk[pos] + 8;
    return pos;
}

// The effect block of a framework chunk.
inline std::vector<uint8_t> effectBlockOf(const ZQSKARVEN&, const std::vector<uint8_t>& chunk) {
    const size_t pos = effectBlockLengthAt(chunk);
    const uint32_t length = wordAt(chunk, pos);
    return std::vector<uint8_t>(chunk.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                chunk.begin() + static_cast<std::ptrdiff_t>(pos + 4 + length));
}

// The chunk with its effect block replaced.
inline std::vector<uint8_t> withEffectBlock(const std::vector<uint8_t>& chunk, const std::vector<uint8_t>& block) {
    const size_t pos = effectBlockLengthAt(chunk);
    std::vector<uint8_t> out(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(pos));
    BlockBytes w;
    w.u32(static_cast<uint32_t>(block.size()));
    out.insert(out.end(), w.bytes.begin(), w.bytes.end());
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

// n rows of one value (named "ROW"), for blocks built without an effect.
inline BlockSpec uniformSpec(uint32_t version, size_t n, float value) {
    BlockSpec s;
    s.version = version;
    for (size_t k = 0; k < n; ++k) s.rows.push_back({"ROW", std::vector<float>(96, value)});
    s.usedSection = version >= 3;
    if (s.usedSection) s.used.assign(n, 1);
    return s;
}

// The host's transport playing on from a position, or stopped.
inline void playFrom(Transport& t, double ppq) {
    t.flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstTimeSigValid;
    t.ppqPos = ppq;
    t.advance = true;
}
inline void stopTransport(Transport& t) {
    t.flags = 0;
    t.advance = false;
}

// A prepared effect behind the test host, with a stopped transport.
class StateHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<Host>(&VSTPluginMain);
        ASSERT_NE(host->effect(), nullptr);
        host->setSampleRate(48000.0f);
        host->setBlockSize(256);
        host->resume();
        host->transport().sampleRate = 48000.0;
    }
    ZQSKARVEN& fx() { return effectObjectOf(host->effect()); }
    void block() {
        std::vector<float> l(256, 0.0f), r(256, 0.0f);
        host->processInPlace(l, r);
    }
    void play(double ppq) { playFrom(host->transport(), ppq); }
    void stop() { stopTransport(host->transport()); }
    std::unique_ptr<Host> host;
};

// A program recall held right after its write of one parameter (cell and
// parameterChanged), on its own thread, until the test lets it go: the
// moment an audio block or a save may come in the middle of a recall.
namespace held_recall {
inline std::atomic<int32_t> at{-1};
inline std::atomic<int> stage{0};  // 1: the recall waits; 2: let go
inline void onWrite(int32_t index) {
    if (index != at.load()) return;
    stage.store(1);
    while (stage.load() != 2) std::this_thread::yield();
}
inline void letGo() { stage.store(2); }
// While one lives, the next recall is held after its write of index.
struct Hold {
    explicit Hold(int32_t index) {
        at.store(index);
        stage.store(0);
        zol::programWriteHook.store(&onWrite);
    }
    ~Hold() { zol::programWriteHook.store(nullptr); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    void waitUntilHeld() const {
        while (stage.load() != 1) std::this_thread::yield();
    }
};
}  // namespace held_recall

}  // namespace zqtest
