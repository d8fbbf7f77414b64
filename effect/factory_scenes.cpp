// The factory scene banks A, E and F. Each scene is the default snapshot
// with its name, changed by the builders: a unit switched on through
// sceneSetEffect, the Cut-Up group through sceneSetCutUp, then single
// writes. A single write of an Every or Place comes after the pattern that
// implied another value, and wins (BURST keeps Cut-Up Every at "2 Bars"
// although its pattern stands for "1 Bar").
#include <cmath>
#include <limits>

#include "effect/catalogue.h"
#include "effect/scene.h"
#include "effect/tables.h"
#include "effect/zqskarven.h"
#include "framework/numeric.h"

namespace {

using namespace zq;

// A value that stays at the parameter's default.
constexpr float kKeep = std::numeric_limits<float>::quiet_NaN();

struct SceneStep {
    enum Kind : uint8_t { None, Effect, CutUpGroup, Write } kind = None;
    int32_t target = 0;  // Effect: unit; Write: parameter; CutUpGroup: pick
    float v[5] = {};     // Effect: motion, pattern, amount; CutUpGroup: move, size, wild, chance; Write: value
};

constexpr SceneStep fx(EffectUnit unit, float motion, float pattern, float amount) {
    return {SceneStep::Effect, unit, {motion, pattern, amount, 0.0f, 0.0f}};
}
constexpr SceneStep cut(int32_t pick, float move, float size, float wild, float chance) {
    return {SceneStep::CutUpGroup, pick, {move, size, wild, chance, 0.0f}};
}
constexpr SceneStep set(int32_t p, float value) { return {SceneStep::Write, p, {value, 0.0f, 0.0f, 0.0f, 0.0f}}; }

struct FactoryScene {
    const char* name;
    SceneStep steps[8];
};

// Option indices are given with their texts; amounts in percent.
constexpr FactoryScene kBankA[kSlotsPerBank] = {
    {"LIFT", {fx(Filter, 2 /* Build */, 31 /* Every 4 - Whole Bar */, 80)}},
    {"DUB ECHO", {fx(Space, kKeep, kKeep, 95), set(param::place5, 15 /* Beat 2 */), set(param::space_end, 2 /* Echo */)}},
    {"SWELL", {fx(Reverse, 1 /* Swell */, kKeep, 0)}},
    {"SHUFFLE", {fx(CutUp, kKeep, kKeep, 25), cut(11, 75, 25, 30, 100)}},
    {"REPEAT", {fx(CutUp, kKeep, 23 /* Every 2 - Beat 4 */, 20), cut(61, 30, 20, 20, 100)}},
    {"JUGGLE", {fx(CutUp, kKeep, kKeep, kKeep), cut(23, kKeep, kKeep, 5, 100)}},
    {"REC STOP", {fx(Stutter, 12 /* Wind Down */, 30 /* Every 4 - 2nd Half */, 0)}},
    {"REWIND", {fx(Stutter, 14 /* Climb */, kKeep, 0), fx(Reverse, kKeep, 28 /* Every 4 - Beat 4 */, 0), set(param::ramp_len, 3 /* 1/4 */)}},
};

constexpr FactoryScene kBankE[kSlotsPerBank] = {
    {"VERB TAIL", {fx(Gate, kKeep, kKeep, 250.0f / 7.0f), fx(Space, kKeep, 23 /* Every 2 - Beat 4 */, 80), set(param::space_verb, 60), set(param::gate_shape, 12 /* Silence */), set(param::place5, 15 /* Beat 2 */), set(param::space_end, 1 /* Verb */)}},
    {"BRAKE", {fx(Stutter, 12 /* Wind Down */, kKeep, 0), set(param::ramp_len, 3 /* 1/4 */)}},
    {"DROP OUT", {fx(Gate, kKeep, 28 /* Every 4 - Beat 4 */, 250.0f / 7.0f), set(param::gate_shape, 12 /* Silence */)}},
    {"BURST", {fx(Stutter, 0 /* Straight */, 17 /* Euclid 5 */, 800.0f / 9.0f), fx(CutUp, kKeep, 17 /* Euclid 5 */, 5), set(param::chance_stut, 60), set(param::every1, 1 /* 2 Bars */), set(param::every6, 1 /* 2 Bars */), cut(37, 95, 5, 50, 75)}},
    {"RISER", {fx(Stutter, 14 /* Climb */, 30 /* Every 4 - 2nd Half */, kKeep), fx(Gate, kKeep, 33 /* Every 4 - Last 16th */, 250.0f / 7.0f), fx(Filter, 1 /* Release */, 30 /* Every 4 - 2nd Half */, 70), set(param::flt_type, 0 /* LP */), set(param::ramp_len, 2 /* 1/2 */), set(param::gate_shape, 12 /* Silence */)}},
    {"TUMBLE", {fx(Stutter, 13 /* Dive */, kKeep, kKeep), set(param::ramp_len, 3 /* 1/4 */)}},
    {"MICRO", {fx(Gate, kKeep, 30 /* Every 4 - 2nd Half */, 450.0f / 7.0f)}},
    // 23.137821 is the float nearest 100 ln 2 / ln 20: a stretch by a factor of 2.
    {"HALF TIME", {fx(Stretch, kKeep, 31 /* Every 4 - Whole Bar */, 23.137821f)}},
};

constexpr FactoryScene kBankF[kSlotsPerBank] = {
    {"THE ONE", {fx(Stutter, 0 /* Straight */, kKeep, kKeep), set(param::every1, 1 /* 2 Bars */), set(param::place1, 16 /* Beat 1 */)}},
    {"ANCHOR", {fx(Space, 1 /* 1/4 */, kKeep, 45), set(param::every5, 2 /* 1 Bar */), set(param::place5, 2 /* First 16th */)}},
    {"HALFWAY", {fx(Space, kKeep, kKeep, 70), set(param::place5, 1 /* Mid-Bar */)}},
    {"SNIPS", {fx(Gate, kKeep, 23 /* Every 2 - Beat 4 */, 450.0f / 7.0f), set(param::every3, 2 /* 1 Bar */), set(param::place3, 11 /* Offbeats */)}},
    {"INHALE", {fx(Reverse, 1 /* Swell */, kKeep, 100), set(param::place2, 10 /* Push */)}},
    {"STALL", {fx(Stutter, 4 /* Slower */, kKeep, 200.0f / 3.0f), set(param::ramp_len, 3 /* 1/4 */), set(param::every1, 1 /* 2 Bars */), set(param::place1, 14 /* Beat 3 */)}},
    {"CONFETTI", {fx(Reverse, kKeep, kKeep, 100), fx(CutUp, kKeep, 17 /* Euclid 5 */, 15), set(param::chance_rev, 50), set(param::place2, 6 /* Euclid 3 +2 */), set(param::place6, 21 /* Euclid 7 +1 */), cut(41, 85, 15, 85, 80)}},
    {"MAYHEM", {fx(Stutter, 5 /* Faster */, 31 /* Every 4 - Whole Bar */, 200.0f / 3.0f), fx(Filter, 2 /* Build */, 31 /* Every 4 - Whole Bar */, kKeep), fx(Space, 4 /* 1/8 */, 29 /* Every 4 - Last 2 */, kKeep), fx(CutUp, kKeep, 31 /* Every 4 - Whole Bar */, 20), cut(53, 80, 20, 70, 100)}},
};

}  // namespace

void ZQSKARVEN::buildSceneMemory() {
    // A kept value is the plain default of the parameter it stands for.
    auto plain = [this](float v, int32_t p) { return std::isnan(v) ? params[static_cast<size_t>(p)].defaultValue : v; };
    auto build = [&](const FactoryScene& f) {
        Scene scene = makeScene(f.name);
        for (const SceneStep& step : f.steps) {
            switch (step.kind) {
                case SceneStep::None: break;
                case SceneStep::Effect: {
                    const int32_t u = step.target;
                    const int32_t first = effectFirstParam[u];
                    const int32_t motionParam = u == Space ? param::echo_time : first + kGroupMotion;
                    sceneSetEffect(scene.values, u, zol::roundToInt<int32_t>(plain(step.v[0], motionParam)),
                                   zol::roundToInt<int32_t>(plain(step.v[1], first + kGroupPattern)),
                                   plain(step.v[2], first + kGroupAmount));
                    break;
                }
                case SceneStep::CutUpGroup:
                    sceneSetCutUp(scene.values, static_cast<unsigned>(step.target), plain(step.v[0], param::cut_move),
                                  plain(step.v[1], param::phs_amt), plain(step.v[2], param::cut_wild),
                                  plain(step.v[3], param::chance_slice));
                    break;
                case SceneStep::Write: sceneWrite(scene.values, step.target, step.v[0]); break;
            }
        }
        return scene;
    };

    for (int32_t k = 0; k < kSlotsPerBank; ++k) sceneBanks[0][k] = build(kBankA[k]);
    for (int32_t b = 1; b <= 3; ++b) initSceneBank(sceneBanks[b]);
    for (int32_t k = 0; k < kSlotsPerBank; ++k) sceneBanks[4][k] = build(kBankE[k]);
    for (int32_t k = 0; k < kSlotsPerBank; ++k) sceneBanks[5][k] = build(kBankF[k]);
    randomScene = makeScene("RANDOM");
}
