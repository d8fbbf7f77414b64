// The plug-in's random generator: a 32-bit xorshift whose state is rebuilt
// before every random event from the saved seed, the kind of event, a unit
// or slot index, the musical position and a per-position counter. The same
// seed and position therefore always give the same decisions, and a saved
// state replays its random effects exactly.
//
// Pure integer arithmetic, so every target produces the same values. All
// mixing is done in uint64: a negative bar or step number enters as its
// two's-complement pattern and wraps, never overflows.
//
// The effect owns the words (rngSeed, rngState and the reseed slots); these
// functions take them as arguments so they can live wherever the owner
// needs them (rngSeed is atomic there).
#pragma once

#include <cstdint>
#include <limits>

namespace zq {

enum class RandomEventKind : int32_t {
    Retrigger = 0,    // a unit's randomDraw
    Chance = 1,       // a chance roll
    RandomScene = 2,  // the random scene generator
    CutUpPick = 3,    // the Cut-Up engine's picks
};

inline constexpr int kRandomEventKinds = 4;
inline constexpr int kReseedIndexes = 8;

inline constexpr uint32_t kInitialRngState = 0x9E3779B9u;
inline constexpr uint64_t kGolden64 = 0x9E3779B97F4A7C15ull;

// Remembers where one (kind, index) pair last reseeded, so that several
// events of the same kind at the same position still draw differently.
struct ReseedSlot {
    int64_t position = std::numeric_limits<int64_t>::min();  // none yet
    int32_t stepsPerBeat = 0;
    int32_t count = 0;

    // Returns how many reseeds this slot already made at (position,
    // stepsPerBeat) and counts this one.
    constexpr int32_t take(int64_t p, int32_t s) noexcept {
        int32_t n = 0;
        if (position == p && stepsPerBeat == s) {
            n = count;
        } else {
            position = p;
            stepsPerBeat = s;
        }
        // Unsigned so that even an absurdly long stay at one position wraps
        // instead of overflowing.
        count = static_cast<int32_t>(static_cast<uint32_t>(n) + 1u);
        return n;
    }
};

// The SplitMix64 finaliser.
constexpr uint64_t mix64(uint64_t z) noexcept {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// One xorshift step (13, 17, 5).
constexpr uint32_t xorshift32(uint32_t x) noexcept {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Advances the state and returns its top 24 bits as a fraction in [0, 1),
// exact in single precision.
constexpr float nextRandom(uint32_t& state) noexcept {
    state = xorshift32(state);
    return static_cast<float>(state >> 8) * (1.0f / 16777216.0f);
}

// Signed values enter the hash sign-extended to 64 bits.
constexpr uint64_t asWord(int64_t v) noexcept { return static_cast<uint64_t>(v); }

// The generator state for one event: n is the number of earlier reseeds of
// the same slot at this position. Never 0, so the xorshift cannot stall.
constexpr uint32_t reseedState(uint32_t seed, RandomEventKind kind, int32_t index,
                               int64_t position, int32_t stepsPerBeat, int32_t n) noexcept {
    uint64_t h = mix64(static_cast<uint64_t>(seed) ^ 0x5EEDull);
    h = mix64(h ^ (asWord(static_cast<int32_t>(kind)) + kGolden64));
    h = mix64(h ^ (asWord(index) * 0xC2B2AE3D27D4EB4Full + 1u));
    h = mix64(h ^ (asWord(position) * 0x165667B19E3779F9ull + 7u));
    h = mix64(h ^ (0x27D4EB2F165667C5ull + asWord(stepsPerBeat)));
    h = mix64(h + (asWord(n) + 1u) * kGolden64);
    return static_cast<uint32_t>(h ^ (h >> 32)) | 1u;
}

// Random scenes follow the bar, every other event the step.
constexpr int64_t reseedPosition(RandomEventKind kind, int64_t stepPosition,
                                 int64_t barIndex) noexcept {
    return kind == RandomEventKind::RandomScene ? barIndex : stepPosition;
}

// Reseeds for one event of the slot [kind][index]: counts the event in its
// slot and returns the new generator state. position is the one
// reseedPosition gives for the kind.
constexpr uint32_t reseed(ReseedSlot& slot, uint32_t seed, RandomEventKind kind, int32_t index,
                          int64_t position, int32_t stepsPerBeat) noexcept {
    const int32_t n = slot.take(position, stepsPerBeat);
    return reseedState(seed, kind, index, position, stepsPerBeat, n);
}

// A chance roll with probability p for a unit. From 0.999 up it passes
// without touching the generator; otherwise the generator is reseeded for
// (Chance, unit) in the given slot and the roll passes when one draw is
// below p.
constexpr bool chanceRoll(float p, uint32_t& state, ReseedSlot& slot, uint32_t seed,
                          int32_t unit, int64_t stepPosition, int32_t stepsPerBeat) noexcept {
    if (p >= 0.999f) return true;
    state = reseed(slot, seed, RandomEventKind::Chance, unit, stepPosition, stepsPerBeat);
    return nextRandom(state) < p;
}

}  // namespace zq
