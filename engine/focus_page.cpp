// The focus page: four knobs bound to the focused unit's controls.
#include <algorithm>
#include <cmath>

#include "effect/tables.h"
#include "effect/zqskarven.h"
#include "engine/requests.h"
#include "framework/numeric.h"

namespace {

constexpr int32_t kFreeSteps = 24;
constexpr int32_t kGateShapeControl = 1;
constexpr int32_t kStutTrimControl = 2;
constexpr float kStutTrimSpan = 90.0f;  // the knob covers Stut Trim 0..90 %
constexpr float kSameKnob = 0.000001f;
constexpr int32_t kFocusEffect = 142;
constexpr int32_t kFocusEvery = 202;  // Focus Place follows

}  // namespace

// Audio thread: writes index to a plain value as the plug-in's own change
// and tells the host as report says.
void ZQSKARVEN::setFocusPlain(int32_t index, float plain, HostReport report) {
    changeParameterInternally(index, params[static_cast<size_t>(index)].toNormalized(plain), report);
}

// Audio thread (hand triggers). Focus Effect cannot be automated, so the
// host is told of every change.
void ZQSKARVEN::setFocusEffect(int32_t unit) {
    if (unit < 0 || unit >= zq::kNumUnits) return;
    if (zol::roundToInt<int32_t>(plainValue(kFocusEffect)) == unit) return;
    setFocusPlain(kFocusEffect, static_cast<float>(unit), HostReport::Always);
}

// Audio thread (syncFocusPage): moves the control to the knob value.
void ZQSKARVEN::focusControlSet(int32_t unit, int32_t control, float knob) {
    unit = std::clamp(unit, 0, zq::kNumUnits - 1);
    control = std::clamp(control, 0, 3);
    const float v = std::isnan(knob) ? 0.0f : std::clamp(knob, 0.0f, 1.0f);
    const zq::FocusControl& e = zq::focusControls[unit][control];
    if (unit == zq::Gate && control == kGateShapeControl) {
        // The knob reaches the twelve sounding shapes and, at its top,
        // Random; Silence is left to scenes.
        const int32_t n = zol::roundToInt<int32_t>(12.0f * v);
        const int32_t target = n < 12 ? std::max(n, 0) : zq::option::gateShapeRandom;
        if (target == zol::roundToInt<int32_t>(plainValue(zq::param::gate_shape))) return;
        setFocusPlain(zq::param::gate_shape, static_cast<float>(target), HostReport::Now);
        return;
    }
    if (unit == zq::Stutter && control == kStutTrimControl) {
        if (std::fabs(focusControlGet(unit, control) - v) <= kSameKnob) return;
        setFocusPlain(zq::param::stut_gate, kStutTrimSpan * v, HostReport::Now);
        return;
    }
    if (e.kind == zq::FocusControlKind::Free) {
        if (std::fabs(value(e.param) - v) <= kSameKnob) return;
        changeParameterInternally(e.param, v, HostReport::Now);
        return;
    }
    const int32_t top = std::max(e.count - 1, 0);
    const int32_t n = std::clamp(zol::roundToInt<int32_t>(v * static_cast<float>(e.count - 1)), 0, top);
    if (n == focusControlIndex(unit, control)) return;
    float plain = static_cast<float>(n);
    if (e.kind == zq::FocusControlKind::FloorStep)
        plain = (static_cast<float>(n) + 0.5f) * 100.0f / static_cast<float>(e.count);  // middle of band n
    else if (e.kind == zq::FocusControlKind::NearestStep)
        plain = static_cast<float>(n) * 100.0f / static_cast<float>(std::max(e.count - 1, 1));
    setFocusPlain(e.param, plain, HostReport::Now);
}

// Audio thread, block prologue, after the scene bank controller: a scene
// recalled at the start of the block already shows on the knobs.
void ZQSKARVEN::syncFocusPage() {
    // Loop has no page of its own.
    if (zol::roundToInt<int32_t>(plainValue(kFocusEffect)) == zq::Loop)
        setFocusPlain(kFocusEffect, static_cast<float>(zq::CutUp), HostReport::Always);

    const int32_t unit = std::clamp(zol::roundToInt<int32_t>(plainValue(kFocusEffect)), 0, zq::kNumUnits - 1);
    int32_t variant = 2 * unit;
    if (unit == zq::Filter)
        variant = zol::roundToInt<int32_t>(plainValue(zq::param::flt_type)) == zq::option::filterFlange ? 7 : 6;
    const bool changed = unit != focusUnit || variant != focusVariant;
    focusUnit = unit;
    focusVariant = variant;

    for (int32_t i = 0; i < 4; ++i) {
        const bool moved = zq::takeRequest(focusKnobMoved[i], uint8_t{0}, std::memory_order_acq_rel) != 0;
        const bool touched = zq::takeRequest(focusKnobTouched[i], uint8_t{0}, std::memory_order_acq_rel) != 0;
        const int32_t knob = zq::param::focus1 + i;
        if (touched && !changed && focusControlGet(unit, i) == focusControlValues[i]) {
            // A stale knob value replayed after a state load: the knob goes
            // back to where the loaded state had it.
            const float atLoad = focusKnobsAtLoad[i].load(std::memory_order_relaxed);
            focusKnobValues[i].store(atLoad, std::memory_order_release);
            changeParameterInternally(knob, atLoad, HostReport::Now);
        } else if (moved && !changed && !touched) {
            const float k = value(knob);
            focusControlSet(unit, i, k);
            focusControlValues[i] = focusControlGet(unit, i);
            focusKnobValues[i].store(k, std::memory_order_release);
        } else {
            const float h = focusControlGet(unit, i);
            if (changed || h != focusControlValues[i] || touched) {
                focusControlValues[i] = h;
                focusKnobValues[i].store(h, std::memory_order_release);
                // A new page shows the host all four knobs, moved or not.
                changeParameterInternally(knob, h, changed ? HostReport::Always : HostReport::Now);
            }
        }
    }

    for (int32_t j = 0; j < 2; ++j) {
        const bool ruleChanged = zq::takeRequest(focusRuleChanged[j], uint8_t{0}, std::memory_order_acq_rel) != 0;
        const int32_t mirror = kFocusEvery + j;
        const int32_t own = (j == 0 ? zq::param::every1 : zq::param::place1) + unit;
        const int32_t f = zol::roundToInt<int32_t>(plainValue(mirror));
        const int32_t t = zol::roundToInt<int32_t>(plainValue(own));
        if (ruleChanged && !changed && f != t) {
            setFocusPlain(own, static_cast<float>(f), HostReport::Now);
            focusRuleValues[j].store(f, std::memory_order_release);
        } else if (f != t) {
            focusRuleValues[j].store(t, std::memory_order_release);
            setFocusPlain(mirror, static_cast<float>(t), HostReport::Always);
        }
    }
}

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
