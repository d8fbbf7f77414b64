// The focus page: four knobs bound to the focused unit's controls.
#include <algorithm>

#include "effect/tables.h"
#include "effect/zqskarven.h"
#include "framework/numeric.h"

namespace {

constexpr int32_t kFreeSteps = 24;
constexpr int32_t kGateShapeControl = 1;
constexpr int32_t kStutTrimControl = 2;
constexpr float kStutTrimSpan = 90.0f;  // the knob covers Stut Trim 0..90 %

}  // namespace

// Audio thread, block prologue. Not built yet: does nothing.
void ZQSKARVEN::syncFocusPage() {}

// Audio thread (hand triggers). Until the page itself is built this only
// records which unit was asked for; Focus Effect and the knobs stay.
void ZQSKARVEN::setFocusEffect(int32_t unit) { handFocusUnit = unit; }

// Any thread: the step, band or option the control stands at (0..24 for a
// continuous control).
int32_t ZQSKARVEN::focusControlIndex(int32_t unit, int32_t control) const noexcept {
    const zq::FocusControl& e = zq::focusControls[std::clamp(unit, 0, zq::kNumUnits - 1)][std::clamp(control, 0, 3)];
    const float p = plainValue(e.param);
    const float x = p * 0.01f;
    const int32_t top = std::max(e.count - 1, 0);
    switch (e.kind) {
        case zq::FocusControlKind::NearestStep:
            return std::clamp(zol::roundToInt<int32_t>(x * static_cast<float>(e.count - 1)), 0, top);
        case zq::FocusControlKind::FloorStep:
            return std::clamp(zol::truncToInt<int32_t>(std::clamp(x, 0.0f, 1.0f) * static_cast<float>(e.count)), 0, top);
        case zq::FocusControlKind::Option:
            return std::clamp(zol::roundToInt<int32_t>(p), 0, top);
        case zq::FocusControlKind::Free:
        default:
            return std::clamp(zol::roundToInt<int32_t>(static_cast<float>(kFreeSteps) * value(e.param)), 0, kFreeSteps);
    }
}

// Any thread: the knob position 0..1 that shows the control.
float ZQSKARVEN::focusControlGet(int32_t unit, int32_t control) const noexcept {
    unit = std::clamp(unit, 0, zq::kNumUnits - 1);
    control = std::clamp(control, 0, 3);
    const zq::FocusControl& e = zq::focusControls[unit][control];
    if (unit == zq::Gate && control == kGateShapeControl) {
        // Twelve sounding shapes spread over the knob; Silence and Random at its top.
        const int32_t g = zol::roundToInt<int32_t>(plainValue(zq::param::gate_shape));
        if (g < 12) return static_cast<float>(std::max(g, 0)) / 12.0f;
        return g == 12 ? 11.5f / 12.0f : 1.0f;
    }
    if (unit == zq::Stutter && control == kStutTrimControl)
        return std::clamp(std::min(plainValue(zq::param::stut_gate), kStutTrimSpan) / kStutTrimSpan, 0.0f, 1.0f);
    if (e.kind == zq::FocusControlKind::Free) return value(e.param);
    if (e.count < 2) return 0.0f;
    return static_cast<float>(focusControlIndex(unit, control)) / static_cast<float>(e.count - 1);
}
