// The effect state block: its fixed layout and the cursor the loader reads
// it with. Little-endian 32-bit words and IEEE-754 single floats.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "effect/catalogue.h"
#include "effect/scene.h"

namespace zq {

inline constexpr uint32_t kStateVersion = 16;    // written; newer blocks are read as this one
inline constexpr int32_t kStateRows = 25;        // banks B, C, D and the random scene
inline constexpr int32_t kStateRowBytes = kSceneNameBytes + 4 * kSceneValues;  // 396
inline constexpr size_t kStateHeaderBytes = 20;  // magic, version, selection, row count, values per row
inline constexpr size_t kStateBlockBytes = kStateHeaderBytes + kStateRows * kStateRowBytes + kStateRows + 8;  // 9,953
inline constexpr size_t kStateOpenBytes = 8 + 4 * static_cast<size_t>(kNumParams);                         // 1,096
inline constexpr int32_t kNoSelection = 255;
inline constexpr float legacyCutUpSize[4] = {0.5f, 0.25f, 0.0f, 0.0f};

// The loader's cursor: bytes read so far, the block's length, its bytes.
struct StateReader {
    size_t position = 0;
    size_t length = 0;
    const uint8_t* data = nullptr;
    size_t remaining() const noexcept { return length - position; }
    // The next count bytes equal tag (count <= remaining is the caller's check).
    bool at(const char* tag, size_t count) const noexcept;
};

// The next four bytes as a little-endian word: true and the cursor moved on
// when four bytes remain, else false with cursor and out unchanged.
bool readU32(StateReader& reader, uint32_t& out) noexcept;

// Called on the applying thread when a loaded block's scenes and cells are
// in place and its opening values come next. Null in the plug-in; tests set
// it to hold the application at that moment while a save runs.
using StateStepHook = void (*)();
extern std::atomic<StateStepHook> openValuesHook;

}  // namespace zq
