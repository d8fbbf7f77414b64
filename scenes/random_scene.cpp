// The random scene generator: up to four units (or the ones already playing)
// with weighted random settings, patterns and Every/Place rules, every other
// scene parameter taken from the live values, then thinned until the scene
// is not too busy. One seed, bar and count always give the same scene.
#include "scenes/random_scene.h"

#include <bit>
#include <initializer_list>

#include "effect/zqskarven.h"
#include "scenes/scene_recall.h"

namespace zq {
namespace {

// The scene value of parameter p, in p's own units.
float scenePlain(const ZQSKARVEN& fx, const Scene& scene, int32_t p) noexcept {
    const int32_t slot = fx.sceneSlotOf[p];
    if (slot < 0 || slot >= kSceneValues) return 0.0f;
    return fx.params[static_cast<size_t>(p)].toPlain(scene.values[slot]);
}

}  // namespace

int32_t hitsInFourBars(int32_t every, int32_t place) noexcept {
    const int32_t bars = everyBars[clampIndex(every, kNumEvery)];
    const uint64_t mask = everyPlaceMask(every, place);
    int32_t hits = 0;
    for (int32_t bar = 0; bar < 4; ++bar)
        hits += std::popcount((mask >> (16 * (bar % bars))) & 0xFFFFu);
    return hits;
}

int32_t weighDensityHits(int32_t unit, int32_t hits, float revLength) noexcept {
    if (unit == Space) return hits * 3;
    if (unit != Reverse) return hits;
    int32_t n = zol::roundToInt<int32_t>(0.02 * static_cast<double>(revLength));
    if (n < 0) n = 0;
    const int32_t k = n <= 2 ? 2 - n : 0;
    return (hits << k) / 2 + hits / 2;
}

SceneDensity sceneDensity(const ZQSKARVEN& fx, const Scene& scene, const uint8_t chosen[kNumUnits]) noexcept {
    SceneDensity d{0, -1};
    int32_t most = -1;
    for (int32_t u = 0; u < kNumUnits; ++u) {
        if (chosen[u] == 0) continue;
        const int32_t every = zol::roundToInt<int32_t>(scenePlain(fx, scene, kFirstEveryParam + u));
        const int32_t place = zol::roundToInt<int32_t>(scenePlain(fx, scene, kFirstPlaceParam + u));
        const float revLength = scenePlain(fx, scene, effectFirstParam[Reverse] + kGroupAmount);
        const int32_t hits = weighDensityHits(u, hitsInFourBars(every, place), revLength);
        d.total += hits;
        if (hits > most) {
            most = hits;
            d.densest = u;
        }
    }
    return d;
}

int32_t thinDenseScene(const ZQSKARVEN& fx, Scene& scene, const uint8_t chosen[kNumUnits]) noexcept {
    int32_t moved = 0;
    for (int32_t pass = 0; pass < kDensityPasses; ++pass) {
        const SceneDensity d = sceneDensity(fx, scene, chosen);
        if (d.total < kDensityLimit || d.densest < 0) break;
        fx.sceneSetPattern(scene.values, d.densest, pass % 2 == 0 ? kThinEvenPattern : kThinOddPattern);
        ++moved;
    }
    return moved;
}

}  // namespace zq

using zq::randomSceneChoices;

// Audio thread: the Rand Scene press and New Roll. Writes only scene and the
// generator; the caller publishes and recalls the result.
void ZQSKARVEN::generateRandomScene(zq::Scene& scene) {
    reseedRng(zq::RandomEventKind::RandomScene, 0);
    scene = makeScene("RANDOM");
    float* values = scene.values;

    // Settings a performer sets for the set, not for the scene: they stay as
    // they are even when their unit is rolled.
    sceneWrite(values, zq::param::str_rate, plainValue(zq::param::str_rate));
    sceneWrite(values, zq::param::str_phase, plainValue(zq::param::str_phase));
    for (const int32_t p : {zq::param::str_start, zq::param::space_end}) {
        const int32_t options = static_cast<int32_t>(params[static_cast<size_t>(p)].options.size());
        sceneWrite(values, p, static_cast<float>(zq::clampIndex(zol::roundToInt<int32_t>(plainValue(p)), options)));
    }

    // Which units the scene plays.
    uint8_t chosen[zq::kNumUnits] = {};
    int32_t count = 0;
    auto choose = [&](int32_t u) {
        if (chosen[u] != 0) return;
        chosen[u] = 1;
        ++count;
    };
    const bool keepFx = paramInt(zq::param::random_scope) >= 1;
    if (keepFx && loadedSlot.load(std::memory_order_acquire) >= 0) {
        for (int32_t u = 0; u < zq::kNumUnits; ++u)
            if (u != zq::Loop && value(zq::effectFirstParam[u]) >= 0.5f) choose(u);
    }
    const bool drawn = count == 0;
    if (drawn) {
        choose(zq::randomFirstUnits[zq::pickIndex(5, nextRandom())]);
        const int32_t target = 2 + zq::pickIndex(3, nextRandom());
        for (int32_t i = 0; i < 64 && count < target; ++i) choose(zq::pickIndex(zq::kNumUnits, nextRandom()));
    }
    if (chosen[zq::Loop] != 0) {
        chosen[zq::Loop] = 0;
        chosen[zq::CutUp] = 1;
    }
    if (keepFx && drawn && value(zq::param::latch) >= 0.5f) {
        for (int32_t u = 0; u < zq::kNumUnits; ++u)
            if (unitLatched[u] != 0) chosen[u] = 0;
    }

    // Everything outside the chosen units comes from the live values; the
    // other units keep their settings but are off. Scene Held stays 0: a
    // random scene holds no punch.
    for (int32_t s = 0; s < zq::kSceneValues; ++s) {
        const int32_t p = zq::sceneSlotParam[s];
        if (p == zq::param::scene_held) continue;
        const int32_t e = zq::paramEffect(p);
        if (e >= 0 && (chosen[e] != 0 || p == zq::effectFirstParam[e] + zq::kGroupOn)) continue;
        values[s] = value(p);
    }

    // The chosen units' settings, in unit order, each draw in its turn.
    if (chosen[zq::Stutter] != 0) {
        const float rate = static_cast<float>(randomSceneChoices.stutRateSteps[zq::pickIndex(5, nextRandom())]) *
                           100.0f / 9.0f;
        const int32_t feel = zq::pickWeighted(randomSceneChoices.stutFeel, 100.0f * nextRandom());
        const int32_t pattern = randomSceneChoices.stutPatterns[zq::pickIndex(10, nextRandom())];
        sceneSetEffect(values, zq::Stutter, feel, pattern, rate);
    }
    if (chosen[zq::Reverse] != 0) {
        const float length = static_cast<float>(zq::pickIndex(3, nextRandom())) * 50.0f;
        const int32_t shape = zq::pickWeighted(randomSceneChoices.revShape, 100.0f * nextRandom());
        const int32_t pattern = randomSceneChoices.revPatterns[zq::pickIndex(8, nextRandom())];
        sceneSetEffect(values, zq::Reverse, shape, pattern, length);
    }
    if (chosen[zq::Gate] != 0) {
        const int32_t band = zq::pickWeighted(randomSceneChoices.gateGridBand, 100.0f * nextRandom());
        const float grid = (static_cast<float>(band) + 0.5f) * 100.0f / 7.0f;  // the middle of the band
        const int32_t change = zq::pickWeighted(randomSceneChoices.gateChange, 100.0f * nextRandom());
        const int32_t pattern = randomSceneChoices.gatePatterns[zq::pickIndex(8, nextRandom())];
        sceneSetEffect(values, zq::Gate, change, pattern, grid);
        const int32_t shape = zq::pickWeighted(randomSceneChoices.gateShape, 100.0f * nextRandom());
        sceneWrite(values, zq::param::gate_shape, static_cast<float>(shape));
    }
    if (chosen[zq::Filter] != 0) {
        const float cutoff = 40.0f + 40.0f * nextRandom();
        const int32_t sweep = zq::pickWeighted(randomSceneChoices.fltSweep, 100.0f * nextRandom());
        const int32_t pattern = randomSceneChoices.fltPatterns[zq::pickIndex(6, nextRandom())];
        sceneSetEffect(values, zq::Filter, sweep, pattern, cutoff);
        const int32_t type = zq::pickWeighted(randomSceneChoices.filterType, 100.0f * nextRandom());
        sceneWrite(values, zq::param::flt_type, static_cast<float>(type));
    }
    if (chosen[zq::Space] != 0) {
        const float tail = 40.0f + 45.0f * nextRandom();
        const int32_t time = zq::pickWeighted(randomSceneChoices.spaceTime, 10.0f * nextRandom());
        const int32_t pattern = randomSceneChoices.spacePatterns[zq::pickIndex(6, nextRandom())];
        sceneSetEffect(values, zq::Space, time, pattern, tail);
        sceneWrite(values, zq::param::space_verb, 60.0f * nextRandom());
    }
    if (chosen[zq::CutUp] != 0) {
        const float size = 15.0f + 25.0f * nextRandom();
        const int32_t pattern = randomSceneChoices.cutUpPatterns[zq::pickIndex(6, nextRandom())];
        sceneSetEffect(values, zq::CutUp, zq::kRandomCutUpOrder, pattern, size);
        sceneWrite(values, zq::param::cut_move, 50.0f + 40.0f * nextRandom());
        sceneWrite(values, zq::param::cut_wild, 30.0f + 60.0f * nextRandom());
        sceneWrite(values, zq::param::cut_pick, static_cast<float>(zq::pickIndex(1000, nextRandom())));
        sceneWrite(values, zq::param::cut_fill, static_cast<float>(zq::kRandomFirstFill + zq::pickIndex(3, nextRandom())));
    }
    if (chosen[zq::Stretch] != 0) {
        // Where the factors 2 and 4 sit on the Stretch Amount scale 20^(amount / 100).
        const float amount = zq::pickIndex(2, nextRandom()) == 0 ? 23.137821f : 46.275642f;
        const int32_t pattern = randomSceneChoices.stretchPatterns[zq::pickIndex(6, nextRandom())];
        sceneSetEffect(values, zq::Stretch, zq::kRandomStretchType, pattern, amount);
        const int32_t cycle = zq::pickWeighted(randomSceneChoices.stretchCycle, 100.0f * nextRandom());
        sceneWrite(values, zq::param::vintage_grain, static_cast<float>(cycle));
    }

    // Half the time a chosen unit plays another Every/Place rule than its
    // pattern's.
    for (int32_t u = 0; u < zq::kNumUnits; ++u) {
        if (chosen[u] == 0 || nextRandom() >= 0.5f) continue;
        const zq::EveryPlaceChoices& list = zq::randomEveryPlaceChoices[u];
        const zq::EveryPlace pair = list.pairs[zq::pickIndex(list.count, nextRandom())];
        sceneWrite(values, zq::kFirstEveryParam + u, static_cast<float>(pair.every));
        sceneWrite(values, zq::kFirstPlaceParam + u, static_cast<float>(pair.place));
    }

    zq::thinDenseScene(*this, scene, chosen);
}
