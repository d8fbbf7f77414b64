// Scene builders and the two programs. Every value given to a builder is a
// plain value in the parameter's own units; the builders store it
// normalised (and so clamped into the parameter's range).
#include <vector>

#include "effect/catalogue.h"
#include "effect/scene.h"
#include "effect/tables.h"
#include "effect/zqskarven.h"

using zq::Scene;

void ZQSKARVEN::sceneWrite(float values[zq::kSceneValues], int32_t p, float v) const {
    if (p < 0 || p >= zq::kNumParams || p >= numParameters()) return;
    const int32_t slot = sceneSlotOf[p];
    if (slot < 0 || slot >= zq::kSceneValues) return;  // not a scene parameter
    values[slot] = params[static_cast<size_t>(p)].toNormalized(v);
}

Scene ZQSKARVEN::makeScene(const char* name) const {
    Scene scene;
    for (int32_t s = 0; s < zq::kSceneValues; ++s) {
        const zol::ParamDesc& d = params[static_cast<size_t>(zq::sceneSlotParam[s])];
        scene.values[s] = d.toNormalized(d.defaultValue);
    }
    if (name != nullptr) {
        for (int32_t i = 0; i < zq::kSceneNameBytes - 1 && name[i] != '\0'; ++i) scene.name[i] = name[i];
    }
    scene.used = 1;
    return scene;
}

void ZQSKARVEN::initSceneBank(Scene bank[zq::kSlotsPerBank]) const {
    for (int32_t k = 0; k < zq::kSlotsPerBank; ++k) {
        bank[k] = makeScene("");
        bank[k].used = 0;
    }
}

void ZQSKARVEN::sceneSetEffect(float values[zq::kSceneValues], int32_t unit, int32_t motion, int32_t pattern,
                               float amount) const {
    if (unit < 0 || unit >= zq::kNumUnits) return;
    const int32_t f = zq::effectFirstParam[unit];
    sceneWrite(values, f + zq::kGroupOn, 1.0f);
    sceneWrite(values, f + zq::kGroupAmount, amount);
    // Space's motion parameter is unused; its scenes choose the echo time.
    sceneWrite(values, unit == zq::Space ? zq::param::echo_time : f + zq::kGroupMotion, static_cast<float>(motion));
    sceneSetPattern(values, unit, pattern);
}

void ZQSKARVEN::sceneSetPattern(float values[zq::kSceneValues], int32_t unit, int32_t pattern) const {
    if (unit < 0 || unit >= zq::kNumUnits) return;
    sceneWrite(values, zq::effectFirstParam[unit] + zq::kGroupPattern, static_cast<float>(pattern));
    const zq::EveryPlace ep = zq::patternToEveryPlace[zq::clampIndex(pattern, zq::kNumPatterns)];
    sceneWrite(values, zq::kFirstEveryParam + unit, static_cast<float>(ep.every));
    sceneWrite(values, zq::kFirstPlaceParam + unit, static_cast<float>(ep.place));
}

void ZQSKARVEN::sceneSetCutUp(float values[zq::kSceneValues], unsigned pick, float move, float size, float wild,
                              float chance) const {
    sceneWrite(values, zq::param::phs_amt, size);
    sceneWrite(values, zq::param::cut_move, move);
    sceneWrite(values, zq::param::cut_wild, wild);
    sceneWrite(values, zq::param::cut_pick, static_cast<float>(pick));
    sceneWrite(values, zq::param::chance_slice, chance);
    sceneWrite(values, zq::param::cut_fill, 4.0f);  // "Nonstop"
}

void ZQSKARVEN::addFactoryPrograms() {
    std::vector<float> defaults;
    defaults.reserve(params.size());
    for (const zol::ParamDesc& d : params) defaults.push_back(d.defaultValue);

    // The two differ only in what they ask the scene memory to become.
    std::vector<float> factory = defaults;
    factory[zq::param::sceneset] = 1.0f;  // "Factory"
    addProgram("Factory Scenes", std::move(factory));

    std::vector<float> init = defaults;
    init[zq::param::sceneset] = 2.0f;  // "Empty"
    addProgram("Init", std::move(init));
}
