// The label form of a scene name: short enough for a slot tile (at most 11
// characters and a measured width of 69), without a trailing take number.
// Pure, locale-free and byte-exact on every target (bytes are read as
// unsigned char), so names that come from a loaded chunk shorten the same
// everywhere.
#pragma once

#include <cstdint>

#include "effect/scene.h"

namespace zq {

// Widths of A..Z (lower-case letters use the same), in alphabetical order.
inline constexpr float glyphWidths[26] = {
    9.41f, 8.93f, 9.16f, 9.10f, 7.88f, 7.68f, 9.54f, 9.88f, 4.09f, 7.82f, 8.90f, 7.57f, 12.26f,
    9.88f, 9.65f, 9.02f, 9.65f, 8.97f, 8.62f, 8.67f, 9.23f, 9.15f, 12.25f, 8.89f, 8.67f, 8.50f,
};
inline constexpr float kDigitWidth = 8.03f;
inline constexpr float kBlankWidth = 3.48f;
inline constexpr float kStopWidth = 4.06f;  // "!" and "."
inline constexpr float kApostropheWidth = 2.26f;
inline constexpr float kDashWidth = 5.52f;
inline constexpr float kSlashWidth = 5.2f;
inline constexpr float kOtherWidth = 9.5f;
inline constexpr float kLabelWidthLimit = 69.0f;

float glyphWidth(unsigned char c) noexcept;
// The sum of the glyph widths of the first length bytes of text, left to right.
float labelWidth(const char* text, int32_t length) noexcept;

// Writes the label form of source (null counts as empty) into out, zeroed,
// at most 11 characters and a zero. Never empty: a name that shortens to
// nothing becomes "SCENE".
void shortenSceneName(const char* source, char out[kSceneNameBytes]) noexcept;

}  // namespace zq
