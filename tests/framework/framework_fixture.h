// Shared helpers of the framework tests: a host on the test plug-in library,
// a host on the entry point linked into this program (for creation
// variants), stereo buffers, and hand-built chunks and event lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/vst2.h"
#include "tests/host/test_host.h"
#include "tests/testeffect/test_effect.h"

// The framework's entry point as linked into this test program.
extern "C" vst::AEffect* VSTPluginMain(vst::HostCallback hostCallback);

namespace zqtest {

inline TestEffect& testEffectOf(vst::AEffect* effect) { return *static_cast<TestEffect*>(effect->object); }

// One host with the test plug-in loaded from its library.
class TestPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<Host>(ZQ_TEST_PLUGIN_PATH);
        ASSERT_NE(host->effect(), nullptr);
    }
    TestEffect& fx() { return testEffectOf(host->effect()); }
    vst::AEffect* effect() { return host->effect(); }

    std::unique_ptr<Host> host;
};

// Creation through the linked entry point with TestEffect::config set by the
// test; the configuration is put back afterwards.
class LinkedEffectTest : public ::testing::Test {
protected:
    void SetUp() override { TestEffect::config = {}; }
    void TearDown() override { TestEffect::config = {}; }
};

// Two channels of frames samples, with the channel pointer arrays a host
// passes.
struct Stereo {
    explicit Stereo(int32_t frames, float fill = 0.0f)
        : left(static_cast<size_t>(frames), fill), right(static_cast<size_t>(frames), fill) {
        ptrs[0] = left.data();
        ptrs[1] = right.data();
    }
    void ramp(float start) {
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] = start + static_cast<float>(i);
            right[i] = -start - static_cast<float>(i);
        }
    }
    int32_t frames() const { return static_cast<int32_t>(left.size()); }
    std::vector<float> left, right;
    float* ptrs[2];
};

inline bool allZero(const std::vector<float>& v) {
    for (float s : v)
        if (s != 0.0f) return false;
    return true;
}

// Builds framework chunks by hand, little-endian.
class ChunkBuilder {
public:
    explicit ChunkBuilder(uint32_t version = 2, uint32_t count = 0, const char* magic = "ZOLP") {
        bytes.reserve(64);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(magic[i]));
        u32(version);
        u32(count);
    }
    ChunkBuilder& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    ChunkBuilder& f32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return u32(v);
    }
    // An entry: id, plain value and, for version 2 and above, the normalised one.
    ChunkBuilder& entry(const std::string& id, float plain, std::optional<float> normalized = std::nullopt) {
        bytes.push_back(static_cast<uint8_t>(id.size()));
        bytes.insert(bytes.end(), id.begin(), id.end());
        f32(plain);
        if (normalized) f32(*normalized);
        return *this;
    }
    ChunkBuilder& block(const std::vector<uint8_t>& data) {
        u32(static_cast<uint32_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    ChunkBuilder& raw(const std::vector<uint8_t>& data) {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    void setCount(uint32_t count) {
        for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
    std::vector<uint8_t> bytes;
};

// A framework chunk taken apart.
struct ParsedChunk {
    struct Entry {
        std::string id;
        float plain = 0.0f;
        float normalized = 0.0f;
    };
    bool ok = false;
    std::string magic;
    uint32_t version = 0;
    std::vector<Entry> entries;
    std::vector<uint8_t> block;
    size_t trailing = 0;  // bytes after the block
};

inline ParsedChunk parseChunk(const std::vector<uint8_t>& c) {
    ParsedChunk out;
    size_t pos = 0;
    auto u32 = [&](uint32_t& v) {
        if (pos + 4 > c.size()) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(c[pos + i]) << (8 * i);
        pos += 4;
        return true;
    };
    auto f32 = [&](float& f) {
        uint32_t v;
        if (!u32(v)) return false;
        std::memcpy(&f, &v, 4);
        return true;
    };
    if (c.size() < 12) return out;
    out.magic.assign(c.begin(), c.begin() + 4);
    pos = 4;
    uint32_t count = 0;
    u32(out.version);
    u32(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (pos >= c.size()) return out;
        ParsedChunk::Entry e;
        const size_t n = c[pos++];
        if (pos + n > c.size()) return out;
        e.id.assign(c.begin() + static_cast<ptrdiff_t>(pos), c.begin() + static_cast<ptrdiff_t>(pos + n));
        pos += n;
        if (!f32(e.plain)) return out;
        if (out.version >= 2 && !f32(e.normalized)) return out;
        out.entries.push_back(e);
    }
    uint32_t length = 0;
    if (!u32(length) || pos + length > c.size()) return out;
    out.block.assign(c.begin() + static_cast<ptrdiff_t>(pos), c.begin() + static_cast<ptrdiff_t>(pos + length));
    out.trailing = c.size() - pos - length;
    out.ok = true;
    return out;
}

// A VstEvents list of raw entries (null entries and foreign event types
// included) in storage that lives as long as the list.
class RawEventList {
public:
    void add(const vst::VstMidiEvent& event) {
        store_.push_back(std::make_unique<vst::VstMidiEvent>(event));
        entries_.push_back(reinterpret_cast<vst::VstEvent*>(store_.back().get()));
    }
    void addNull() { entries_.push_back(nullptr); }
    // numEvents as given (entries beyond the real ones are never read when
    // it is not larger than the count added).
    vst::VstEvents* list(std::optional<int32_t> numEvents = std::nullopt) {
        const size_t slots = std::max<size_t>(entries_.size(), 2);
        header_.assign(offsetof(vst::VstEvents, events) + slots * sizeof(vst::VstEvent*), 0);
        auto* l = reinterpret_cast<vst::VstEvents*>(header_.data());
        l->numEvents = numEvents ? *numEvents : static_cast<int32_t>(entries_.size());
        for (size_t i = 0; i < entries_.size(); ++i) l->events[i] = entries_[i];
        return l;
    }
    size_t size() const { return entries_.size(); }

private:
    std::vector<std::unique_ptr<vst::VstMidiEvent>> store_;
    std::vector<vst::VstEvent*> entries_;
    std::vector<uint8_t> header_;
};

}  // namespace zqtest
