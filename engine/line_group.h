// The engine's delay lines and recording rings as its bookkeeping sees them.
//
// Every record that owns lines lists them once, in a visitor
// (forEachLine), as groups: the lines of one length that are always written
// at the same slot, with the horizon that guards them. Sizing (prepare),
// emptying (the reset), memory accounting and releasing (the destructor)
// all walk that list, so a new line is added in one place only.
//
// A visitor is given the buffer lengths of a sample rate (EngineSizes) or
// none; each group then carries the length its lines need at that rate, or,
// without sizes, the length they have now.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "engine/ring.h"

namespace zq {

template <bool Const>
struct BasicLineGroup {
    using Line = std::conditional_t<Const, const std::vector<float>, std::vector<float>>;
    using Horizon = std::conditional_t<Const, const RingHorizon, RingHorizon>;
    static constexpr int32_t kMaxLines = 4;  // the Stretch capture's four band rings

    Line* lines[kMaxLines] = {};
    int32_t count = 0;
    // Null for a line short enough that a reset zeroes it outright (the
    // flanger and smear lines); such a line is a group of its own.
    Horizon* horizon = nullptr;
    size_t length = 0;  // samples in each line (see above)

    Line* const* begin() const noexcept { return lines; }
    Line* const* end() const noexcept { return lines + count; }
};
using LineGroup = BasicLineGroup<false>;
using ConstLineGroup = BasicLineGroup<true>;

// A group of lines under one horizon; const lines make a ConstLineGroup.
template <class Horizon, class... Lines>
BasicLineGroup<std::is_const_v<Horizon>> guardedLines(size_t length, Horizon& horizon, Lines&... lines) noexcept {
    static_assert(sizeof...(Lines) >= 1 && sizeof...(Lines) <= BasicLineGroup<true>::kMaxLines);
    static_assert(((std::is_const_v<Lines> == std::is_const_v<Horizon>) && ...));
    return {{&lines...}, static_cast<int32_t>(sizeof...(Lines)), &horizon, length};
}

// A line without a horizon.
template <class Line>
BasicLineGroup<std::is_const_v<Line>> plainLine(size_t length, Line& line) noexcept {
    return {{&line}, 1, nullptr, length};
}

// Audio thread (a reset) or where prepare runs: the group reads as silent
// from now on. A guarded group is forgotten in constant time; a plain line,
// a few kilobytes at most, is zeroed.
template <bool Const>
void clearLines(const BasicLineGroup<Const>& group) noexcept {
    static_assert(!Const, "clearing needs the lines themselves");
    if (group.horizon) {
        group.horizon->forget();
        return;
    }
    for (std::vector<float>* line : group) std::fill(line->begin(), line->end(), 0.0f);
}

// Bytes a group holds: its lines' storage and its horizon's stamps.
template <bool Const>
size_t lineBytes(const BasicLineGroup<Const>& group) noexcept {
    size_t bytes = group.horizon ? group.horizon->bytes() : 0;
    for (const std::vector<float>* line : group) bytes += line->capacity() * sizeof(float);
    return bytes;
}

}  // namespace zq
