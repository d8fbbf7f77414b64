// Little-endian 32-bit words and floats in byte buffers: the one encoding of
// every saved chunk and block, the same on every target whatever its own
// byte order.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace zol {

inline void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint32_t floatBits(float f) noexcept {
    uint32_t v;
    std::memcpy(&v, &f, sizeof v);
    return v;
}

inline float floatFromBits(uint32_t v) noexcept {
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

inline void putF32(std::vector<uint8_t>& out, float f) { putU32(out, floatBits(f)); }

// The word at p (four readable bytes).
inline uint32_t getU32(const uint8_t* p) noexcept {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline float getF32(const uint8_t* p) noexcept { return floatFromBits(getU32(p)); }

}  // namespace zol
