// Compile-time checks of the rules that tie the tables together, so that a
// mistyped cell fails the build instead of a performance.
#include "effect/tables.h"

namespace zq {
namespace {

// Checks all 34 patterns: each Every/Place pair must be in range, and its bar count and step mask
// must match what everyPlaceMask builds.
constexpr bool patternsAgreeWithTheirEveryPlace() {
    for (int32_t i = 0; i < kNumPatterns; ++i) {
        const EveryPlace ep = patternToEveryPlace[i];
        // Runs before the next line because everyBars is indexed there directly, without clamping.
        if (ep.every < 0 || ep.every >= kNumEvery || ep.place < 0 || ep.place >= kNumPlaces) return false;
        if (patternTable[i].bars != static_cast<uint64_t>(everyBars[ep.every])) return false;
        if (patternTable[i].steps != everyPlaceMask(ep.every, ep.place)) return false;
    }
    return true;
}

constexpr bool unitTablesInRange() {
    for (int32_t u = 0; u < kNumUnits; ++u) {
        // The pattern offset is the last of the four group offsets, so this keeps the whole group
        // below 272.
        if (effectFirstParam[u] < 0 || effectFirstParam[u] + kGroupPattern >= 272) return false;
        if (punchParams[u] < 0 || lampParams[u] < 0) return false;
        // -1 is the only allowed "none" marker.
        if (bassKeepParams[u] < -1) return false;
        for (const FocusControl& c : focusControls[u]) {
            if (c.param < 0 || c.param >= 272) return false;
            // A Free control must have count 0, and any other kind must have a nonzero count.
            if ((c.kind == FocusControlKind::Free) != (c.count == 0)) return false;
        }
    }
    return true;
}

static_assert(patternsAgreeWithTheirEveryPlace(), "a pattern's mask differs from the Every/Place pair it names");
static_assert(unitTablesInRange(), "a per-unit table entry is out of range");
// With a one-bar cycle (Every index 2), b is 1, so bits 14, 15, 6 and 7 all fall in one bar:
// 0xC0C0.
static_assert(everyPlaceMask(2, kPlaceCall) == 0xC0C0);
static_assert(everyPlaceMask(1, kPlaceCall) == (barMask(1, 0x00C0) | barMask(2, 0xC000)));
static_assert(everyPlaceMask(0, kPlaceCall) == (barMask(3, 0x00C0) | barMask(4, 0xC000)));

}  // namespace
}  // namespace zq
