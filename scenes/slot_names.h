// The slot labels as other threads read them: each label is 12 bytes (at
// most 11 characters, zero-filled) kept as three little-endian 32-bit words,
// so a reader copies whole words and checks them against the slot's
// sequence counter instead of taking a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace zq {

inline constexpr int32_t kSlotNameWords = 3;
inline constexpr int32_t kSlotNameChars = 11;
// A reader tries this many quick reads for a quiet counter, then waits up
// to kSlotNameWaitNanos more for the writer; a label it cannot read whole
// reads as empty.
inline constexpr int32_t kSlotNameReadAttempts = 16;
inline constexpr int64_t kSlotNameWaitNanos = 20'000'000;  // 20 ms

// Called on the reader's thread, with the slot, as a reader begins that
// longer wait. Null in the plug-in; tests set it to let a writer they hold
// finish at exactly that moment instead of guessing it with a sleep.
using SlotNameWaitHook = void (*)(int32_t slot);
extern std::atomic<SlotNameWaitHook> slotNameWaitHook;

// The characters of text up to its first zero, at most 11, zero-filled.
constexpr void packSlotName(const char* text, uint32_t words[kSlotNameWords]) noexcept {
    for (int32_t w = 0; w < kSlotNameWords; ++w) words[w] = 0;
    if (text == nullptr) return;
    for (int32_t i = 0; i < kSlotNameChars && text[i] != '\0'; ++i)
        words[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * (i % 4));
}

// The 12 bytes of a packed label; the last is always zero.
constexpr void unpackSlotName(const uint32_t words[kSlotNameWords], char out[4 * kSlotNameWords]) noexcept {
    for (int32_t i = 0; i < 4 * kSlotNameWords; ++i)
        out[i] = static_cast<char>(static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4))));
    out[4 * kSlotNameWords - 1] = '\0';
}

}  // namespace zq
