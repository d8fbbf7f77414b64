// Where a value that never falls first moves on.
//
// The step clock, the punch grid cell and the analysis bin are floors of
// positions that rise through a block. Evaluated only at the positions
// where they change (found here with the very formula they use) they take
// the values an evaluation at every sample would give.
#pragma once

#include <cstdint>

namespace zq {

// The first position after `after`, up to `end`, where changed(position)
// holds; end when it holds nowhere before end. changed must be false up to
// some position and true from there on (a value that never falls, compared
// with its value at `after`).
template <typename Changed>
inline int32_t firstChange(int32_t after, int32_t end, Changed&& changed) {
    int32_t low = after + 1;
    int32_t high = end;
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (changed(middle)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low < end ? low : end;
}

// The same for an open-ended clock position: the first position after
// `after` where changed holds, searched up to 8192 positions ahead; beyond
// that the answer is after + 8193 (the value stands at least that long).
template <typename Changed>
inline int64_t firstChange(int64_t after, Changed&& changed) {
    constexpr int64_t kReach = 8192;
    int64_t step = 1;
    int64_t good = after;  // changed is false up to here
    while (step <= kReach && !changed(after + step)) {
        good = after + step;
        step *= 2;
    }
    if (step > kReach) return after + kReach + 1;
    int64_t low = good + 1;
    int64_t high = after + step;  // changed holds here
    while (low < high) {
        const int64_t middle = low + (high - low) / 2;
        if (changed(middle)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

}  // namespace zq
