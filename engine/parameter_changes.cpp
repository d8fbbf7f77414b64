// parameterChanged: the end of every parameter write (host set-parameter and
// text entry, program recall, chunk load, and the plug-in's own writes).
//
// It only compares and stores: the audio thread takes the requests it
// raises by atomic exchange, and the engine reads the cells itself. It can
// run on any thread, also the audio thread, so it never allocates, locks or
// calls the host.
#include <array>
#include <cmath>

#include "effect/zqskarven.h"
#include "framework/numeric.h"

namespace {

// The parameters that a program recall leaves alone once the engine has
// run: the scene and tile names, the views and read-outs, the focus page's
// controls and a few performance settings that belong to the session rather
// than to a program.
constexpr std::array<bool, zq::kNumParams> makeKeptTable() {
    std::array<bool, zq::kNumParams> kept{};
    auto run = [&kept](int32_t first, int32_t last) {
        for (int32_t i = first; i <= last; ++i) kept[static_cast<size_t>(i)] = true;
    };
    run(61, 66);    // Scene 1 Name .. Scene 6 Name
    run(95, 95);    // Random View
    run(120, 121);  // Scene 7 Name, Scene 8 Name
    run(122, 129);  // Tile 1 .. Tile 8 (slot states)
    run(130, 131);  // Bank View, Store View
    run(132, 132);  // Trigger
    run(137, 140);  // Focus 1 .. Focus 4
    run(142, 142);  // Focus Effect
    run(144, 146);  // Scene Phrase, Launch, Theme
    run(168, 173);  // Q1 View .. Q4 View, Focus View, Label View
    run(176, 176);  // VU Out
    run(177, 184);  // Button 1 View .. Button 8 View
    run(185, 185);  // Place View
    run(202, 203);  // Focus Every, Focus Place
    run(244, 244);  // Meters
    run(246, 246);  // Keep FX
    run(264, 271);  // Tile 1 Name .. Tile 8 Name
    return kept;
}

constexpr std::array<bool, zq::kNumParams> kKept = makeKeptTable();

constexpr int32_t kLastParam = zq::kNumParams - 1;  // written last by a recall: ends its sweep
constexpr int32_t kFirstTap = 159;                  // Screen Press of unit index - 159
constexpr int32_t kPrep = 263;
constexpr int32_t kFocusEvery = 202;                // Focus Place follows
constexpr int32_t kFirstLatched = 250;              // Latched of unit index - 250
constexpr int32_t kRandomLampAge = zq::kSlotsPerBank;

constexpr bool pressedValue(float plain) noexcept { return plain >= 0.5f; }  // NaN: not pressed

// The unit whose punch button index is, or -1.
constexpr int32_t punchUnitOf(int32_t index) noexcept {
    for (int32_t u = 0; u < zq::kNumUnits; ++u)
        if (zq::punchParams[u] == index) return u;
    return -1;
}

}  // namespace

// Any thread.
bool ZQSKARVEN::isKeptOnProgramChange(int32_t index) noexcept {
    return index >= 0 && index < zq::kNumParams && kKept[static_cast<size_t>(index)];
}

// Any thread.
float ZQSKARVEN::acceptedValue(int32_t index) const noexcept {
    const float v = acceptedValues[index].load(std::memory_order_relaxed);
    if (!std::isnan(v)) return v;
    // Nothing accepted yet: the value the cell started with, so that a
    // recall never moves a kept parameter that no one has touched.
    const zol::ParamDesc& d = params[static_cast<size_t>(index)];
    return zol::unitClamp(d.toNormalized(d.defaultValue));
}

// Any thread: host control threads (set-parameter, text entry, program
// recall, chunk load), the audio thread (the plug-in's own writes inside
// process, applyPendingState there) and the resume call's thread.
void ZQSKARVEN::parameterChanged(int32_t index, float plain) {
    if (index < 0 || index >= zq::kNumParams) return;
    const bool pressed = pressedValue(plain);

    // 1. The plug-in's own write: record it as accepted and nothing else
    //    (no request, no record of what the host has), except that an own
    //    Scene Set still hands its command on.
    if (isOwnWrite()) {
        acceptedValues[index].store(value(index), std::memory_order_relaxed);
        if (index == zq::param::sceneset && pressed)
            sceneSetCommand.store(zol::roundToInt<int32_t>(plain), std::memory_order_release);
        return;
    }

    // 2-4. A program recall writes every parameter in index order after
    //    setting currentProgram; until the last one arrives the recall is
    //    sweeping. Once the engine has run, the kept parameters go back to
    //    their accepted values (silently: applyPendingState re-sends what
    //    the host must see). Only the recall's own writes, made on the
    //    thread inside setProgram, belong to the sweep: another host thread
    //    writing meanwhile (the last parameter too, which a host echoing
    //    the tile names sends) makes an ordinary host write, so it neither
    //    ends the sweep early nor is put back.
    const bool recall = recallingProgram();
    const int32_t program = currentProgram.load(std::memory_order_relaxed);
    if (recall && program != acceptedProgram.load(std::memory_order_relaxed)) {
        if (index == kLastParam) acceptedProgram.store(program, std::memory_order_relaxed);
        if (engineRan.load(std::memory_order_acquire) != 0 && isKeptOnProgramChange(index)) {
            // The put-back is an own write of the accepted value, and an own
            // write of a kept parameter only records it as accepted, so the
            // two stores are all of it (and nothing here can recurse).
            const float back = acceptedValue(index);
            storeValue(index, back);
            acceptedValues[index].store(back, std::memory_order_relaxed);
            return;
        }
    } else {
        acceptedValues[index].store(value(index), std::memory_order_relaxed);
    }

    // 5. The host has this value now.
    reportedValues[index].store(value(index), std::memory_order_relaxed);

    // 6. Buttons. A held flag is set by exchange, so a press raises exactly
    //    one request however often the pressed value arrives, and two host
    //    threads pressing at once raise one between them.
    const int32_t punchUnit = punchUnitOf(index);
    if (punchUnit >= 0) {
        if (pressed) {
            if (punchHeld[punchUnit].exchange(1, std::memory_order_acq_rel) == 0)
                punchRequests[punchUnit].store(1, std::memory_order_release);
        } else {
            punchHeld[punchUnit].store(0, std::memory_order_relaxed);
        }
        return;
    }
    if (index == zq::param::randscene) {
        lampAges[kRandomLampAge].store(0, std::memory_order_relaxed);
        if (pressed) {
            if (randomLamp.exchange(1, std::memory_order_acq_rel) == 0)
                randomSceneRequest.store(1, std::memory_order_release);
        } else {
            randomLamp.store(0, std::memory_order_relaxed);
        }
        return;
    }
    if (index >= kFirstTap && index < kFirstTap + zq::kNumUnits) {
        const int32_t k = index - kFirstTap;
        if (pressed) {
            if (tapHeld[k].exchange(1, std::memory_order_acq_rel) == 0) {
                // With Prep held the tap only asks for the unit's focus page.
                if (pressedValue(plainValue(kPrep))) {
                    tapToggled[k].store(1, std::memory_order_relaxed);
                    tapFocusRequests[k].store(1, std::memory_order_release);
                } else {
                    tapOneShot[k].store(1, std::memory_order_release);
                }
            }
        } else {
            tapHeld[k].store(0, std::memory_order_relaxed);
            tapToggled[k].store(0, std::memory_order_relaxed);
        }
        return;
    }
    if (index >= zq::param::focus1 && index < zq::param::focus1 + 4) {
        // A recall's knob values are no moves (nor are its Focus Every and
        // Focus Place below): the page is taken over anew once the recall
        // is applied, and a block that runs while the recall writes must not
        // set the focused unit's controls from them over the program's own.
        if (recall) return;
        const int32_t k = index - zq::param::focus1;
        const float d = std::fabs(plain * 0.01f - focusKnobValues[k].load(std::memory_order_relaxed));
        // After a state load, and while not synced, small moves are the
        // host settling its knobs: they count only as touches.
        if (focusHoldOff.load(std::memory_order_relaxed) < 1 || transportSynced.load(std::memory_order_relaxed) != 0) {
            if (d > 0.00001f) focusKnobMoved[k].store(1, std::memory_order_relaxed);
        } else if (d > 0.003947008f) {
            focusKnobTouched[k].store(1, std::memory_order_relaxed);
        }
        return;
    }

    // 7. The rest.
    if (index == kFocusEvery || index == kFocusEvery + 1) {
        const int32_t k = index - kFocusEvery;
        if (!recall && zol::roundToInt<int32_t>(plain) != focusRuleValues[k].load(std::memory_order_relaxed))
            focusRuleChanged[k].store(1, std::memory_order_relaxed);
    } else if (index >= zq::param::scene1 && index < zq::param::scene1 + zq::kSlotsPerBank) {
        const int32_t k = index - zq::param::scene1;
        lampAges[k].store(0, std::memory_order_relaxed);
        if (pressed) {
            if (slotLamps[k].exchange(1, std::memory_order_acq_rel) == 0)
                slotRequests[k].store(1, std::memory_order_release);
        } else {
            slotLamps[k].store(0, std::memory_order_relaxed);
        }
    } else if (index == zq::param::sceneset) {
        // "Keep" (0) asks for nothing; "Factory" 1 and "Empty" 2 are carried
        // out by applyPendingState.
        if (pressed) sceneSetCommand.store(zol::roundToInt<int32_t>(plain), std::memory_order_release);
    } else if (index >= kFirstLatched && index < kFirstLatched + zq::kNumUnits) {
        const int32_t k = index - kFirstLatched;
        const int32_t want = pressed ? 1 : 0;
        // Setting a unit to the latched state it already shows is no toggle.
        if (latchedShown[k].load(std::memory_order_relaxed) != want)
            latchToggleRequests[k].store(want, std::memory_order_release);
    }
}
