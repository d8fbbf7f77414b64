// Delay lines and recording rings that can be emptied in constant time.
//
// An engine reset on the audio thread must silence every line at once, but
// the lines hold tens of megabytes at high sample rates: far more than one
// audio block can clear. A RingHorizon guards one or more lines of the same
// length that are always written at the same slot (the two channels of a
// row, the four band rings of the Stretch capture). The lines are cut into
// chunks of 256 samples, each with a stamp; forget() starts a new
// generation, after which every chunk whose stamp is older reads as zeros.
// The first write into such a stale chunk zeroes that chunk in every
// guarded line and stamps it, so a chunk is either wholly stale (reads 0) or
// holds exactly what a line cleared at the last forget() would hold. Reads
// through the horizon are therefore identical to reads after a full clear,
// while forget() costs one increment.
//
// Rules for the code that uses a guarded line:
// - read every slot through read() (or test fresh() first), never line[i];
// - write through write() / renew(), naming every line the horizon guards;
// - "fill the line with 0" is forget().
// Power-of-two rings index with ringIndex(position, mask); lines whose
// length is tuning (echo, reverb, smear) wrap with wrapIndex().
//
// Threads: size() allocates and runs where prepare runs; everything else is
// allocation-free and meant for the audio thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zq {

// What a delay line may hold: values below 1e-15 in magnitude (no
// denormal recirculation) and non-finite ones are stored as 0.
inline float lineValue(float v) noexcept {
    const float m = std::fabs(v);
    return (m >= 1e-15f && m <= std::numeric_limits<float>::max()) ? v : 0.0f;
}

// Slot of clock position p in a power-of-two ring: p AND mask. Correct for
// negative positions too (two's complement), unlike p % length.
constexpr size_t ringIndex(int64_t p, int64_t mask) noexcept { return static_cast<size_t>(p & mask); }

// Slot of index i in a line of n samples, for i in [-n, 2n): one wrap in
// either direction, no division. Callers clamp their offsets into that
// range (a delay tap is at most one line length behind the write slot).
constexpr size_t wrapIndex(int64_t i, int64_t n) noexcept {
    if (i < 0) i += n;
    if (i >= n) i -= n;
    return static_cast<size_t>(i);
}

// The smallest power of two 2^k with k >= minShift and 2^k >= need
// (compared in double precision), as used for every ring size.
inline int64_t powerOfTwoAtLeast(double need, int minShift) noexcept {
    int shift = minShift;
    while (shift < 62 && need > static_cast<double>(int64_t{1} << shift)) ++shift;
    return int64_t{1} << shift;
}

struct RingHorizon {
    static constexpr unsigned kChunkShift = 8;
    static constexpr size_t kChunkSize = size_t{1} << kChunkShift;

    std::vector<uint32_t> stamps;  // generation in which each chunk was last renewed
    uint32_t generation = 1;       // stamps start at 0: everything stale
    size_t length = 0;             // samples in each guarded line

    // Where prepare runs: stamps for lines of n samples, all stale. May
    // throw std::bad_alloc, leaving this horizon as it was.
    void size(size_t n) {
        std::vector<uint32_t> fresh((n + kChunkSize - 1) >> kChunkShift, 0u);
        stamps.swap(fresh);
        generation = 1;
        length = n;
    }

    // Audio thread: everything written so far reads as 0 from now on.
    void forget() noexcept {
        if (++generation == 0) {
            // Once in 2^32 resets: restart the count so no old stamp can
            // match a new generation.
            std::fill(stamps.begin(), stamps.end(), 0u);
            generation = 1;
        }
    }

    bool fresh(size_t i) const noexcept { return stamps[i >> kChunkShift] == generation; }

    // The value slot i of line holds since the last forget(), 0 if none.
    float read(const std::vector<float>& line, size_t i) const noexcept { return fresh(i) ? line[i] : 0.0f; }

    // Makes slot i writable: a stale chunk is zeroed in every line given
    // (all the lines this horizon guards) and stamped.
    template <class... Lines>
    void renew(size_t i, Lines&... lines) noexcept {
        uint32_t& stamp = stamps[i >> kChunkShift];
        if (stamp == generation) return;
        const size_t begin = (i >> kChunkShift) << kChunkShift;
        const size_t end = std::min(begin + kChunkSize, length);
        (std::fill(lines.begin() + static_cast<std::ptrdiff_t>(begin), lines.begin() + static_cast<std::ptrdiff_t>(end),
                   0.0f),
         ...);
        stamp = generation;
    }

    // Writes for a horizon guarding one line, and one guarding a pair.
    void write(size_t i, std::vector<float>& line, float v) noexcept {
        renew(i, line);
        line[i] = v;
    }
    void write(size_t i, std::vector<float>& left, float vl, std::vector<float>& right, float vr) noexcept {
        renew(i, left, right);
        left[i] = vl;
        right[i] = vr;
    }

    // Bytes of bookkeeping (for memory accounting).
    size_t bytes() const noexcept { return stamps.capacity() * sizeof(uint32_t); }
};

}  // namespace zq
