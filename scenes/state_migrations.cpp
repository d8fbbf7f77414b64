// Older state blocks: their scene values and the live parameter values
// that came with them mean what they meant in their version. These
// conversions bring both to the current meaning, oldest step first, so the
// steps compose (a version-2 Ramp Time is reversed before placement and
// back again later).
#include <algorithm>
#include <cmath>

#include "effect/tables.h"
#include "effect/zqskarven.h"
#include "framework/numeric.h"
#include "scenes/scene_sequence.h"
#include "scenes/state_block.h"

namespace {

// Parameters the conversions address.
constexpr int32_t kStretchAmount = zq::param::brk_amt;
constexpr int32_t kFilterType = zq::param::flt_type;
constexpr int32_t kSpaceTime = zq::param::echo_time;
constexpr int32_t kRampTime = zq::param::ramp_len;
constexpr int32_t kRampEnd = zq::param::ramp_end;
constexpr int32_t kStretchCycle = zq::param::vintage_grain;
constexpr int32_t kTrigger = zq::param::timing;
constexpr int32_t kSpaceHighCut = zq::param::space_highcut;
constexpr int32_t kGateShape = zq::param::gate_shape;
constexpr int32_t kStretchStart = zq::param::str_start;
constexpr int32_t kLegacyValues = 48;  // a version-1 scene held the first 48 slots

// Migration tables (option indexes of the current parameters unless said).
constexpr int32_t legacySpaceTime[] = {7, 8, 4, 3, 1};
constexpr double legacyStretchFactors[] = {1.5, 2, 4, 8, 32};
constexpr int32_t legacyStretchCycle[] = {7, 7, 6, 4, 1};
constexpr int32_t legacyStutRate[] = {0, 1, 2, 3, 3, 4, 5, 5, 6, 7, 8};  // Stut Rate steps 0..9
constexpr int32_t spaceTimeReorder[] = {0, 1, 3, 2, 4, 6, 5, 7, 8};
constexpr int32_t legacyStretchStart[] = {0, 0, 0, 1, 2, 2, 3, 4, 4, 5, 6, 6};
constexpr int32_t triggerFromQuantize[] = {6, 5, 4, 3, 2, 1};
constexpr int32_t legacyStutRateSteps[3][4] = {{2, 5, 8, 10}, {4, 7, 9, 9}, {1, 3, 6, 9}};  // per cent / 10
constexpr int32_t legacyStutFeel[] = {0, 5, 4, 0, 0, 1, 2, 6, 0, 16};
constexpr int32_t legacyFilterSweep[] = {0, 2, 1, 4, 5, 6};

constexpr float kHighCutAfterStep1 = 68.4f;

// round(x) (half away from zero) clamped to 0..hi.
inline int32_t roundedIndex(float x, int32_t hi) noexcept { return std::clamp(zol::roundToInt<int32_t>(x), 0, hi); }

// The Stretch Amount percentage of a legacy stretch factor (log scale over 1..20).
inline float stretchPercent(double factor) noexcept {
    const double t = std::clamp(factor, 1.0, 20.0);
    return static_cast<float>(100.0 * std::log(t) / std::log(20.0));
}

inline float gateGridPercent(int32_t k) noexcept { return (2.0f * static_cast<float>(k) + 0.5f) * 100.0f / 7.0f; }

}  // namespace

// Where applyPendingState runs.
void ZQSKARVEN::convertLegacyScene(zq::Scene& scene, const float old[zq::kSceneValues]) const {
    char name[zq::kSceneNameBytes] = {};
    std::copy(scene.name, scene.name + zq::kSceneNameBytes - 1, name);
    zq::Scene r = makeScene(name);
    std::copy(old, old + kLegacyValues, r.values);
    const auto oldOf = [&](int32_t p) { return old[sceneSlotOf[p]]; };
    const int32_t a = roundedIndex(3.0f * oldOf(zq::param::stut_amt), 3);
    const int32_t b = roundedIndex(9.0f * oldOf(zq::param::stut_motion), 9);
    const int32_t* steps = (b == 3 || b == 8) ? legacyStutRateSteps[1] : b == 4 ? legacyStutRateSteps[2] : legacyStutRateSteps[0];
    sceneWrite(r.values, zq::param::stut_amt, 10.0f * static_cast<float>(steps[a]));
    sceneWrite(r.values, zq::param::stut_motion, static_cast<float>(legacyStutFeel[b]));
    const float grid = std::clamp(oldOf(zq::param::gate_amt), 0.0f, 1.0f);
    sceneWrite(r.values, zq::param::gate_amt, (static_cast<float>(std::min(zol::truncToInt<int32_t>(5.0f * grid), 3)) + 0.5f) * 25.0f);
    sceneWrite(r.values, zq::param::flt_motion, static_cast<float>(legacyFilterSweep[roundedIndex(5.0f * oldOf(zq::param::flt_motion), 5)]));
    sceneWrite(r.values, kFilterType, zol::roundToInt<int32_t>(2.0f * oldOf(kFilterType)) == 1 ? 1.0f : 0.0f);
    sceneWrite(r.values, zq::param::brk_on, 0.0f);
    sceneWrite(r.values, kStretchAmount, params[kStretchAmount].defaultValue);
    sceneWrite(r.values, zq::param::brk_motion, 1.0f);       // Vintage
    sceneWrite(r.values, zq::param::brk_pat, 28.0f);   // Every 4 - Beat 4
    r.used = 1;
    scene = r;
}

// Where applyPendingState runs: the live scene parameters of a version-1
// state go through the same rebuild as its scenes.
void ZQSKARVEN::convertLegacyLiveParams() {
    const zq::LoaderSlot& taken = loaderSlots[loaderTaken];
    const float* fallback = taken.legacyValues[std::clamp(taken.slot, 0, zq::LoaderSlot::kLegacyRows - 1)];
    float old[zq::kSceneValues];
    for (int32_t i = 0; i < zq::kSceneValues; ++i) old[i] = value(zq::sceneSlotParam[i]);
    const int32_t feel = paramInt(zq::param::stut_motion);
    old[sceneSlotOf[zq::param::stut_motion]] = feel <= 6 ? static_cast<float>(feel) / 9.0f : fallback[sceneSlotOf[zq::param::stut_motion]];
    old[sceneSlotOf[zq::param::flt_motion]] = static_cast<float>(paramInt(zq::param::flt_motion)) / 5.0f;
    old[sceneSlotOf[zq::param::brk_motion]] = 0.0f;
    zq::Scene r;
    convertLegacyScene(r, old);
    OwnWriteScope own(*this);
    for (int32_t s = 1; s < zq::kSceneValues; ++s)  // slot 0 (Chaos) stays
        changeParameterInternally(zq::sceneSlotParam[s], r.values[s], HostReport::None);
    refreshSceneParamsRequest.store(1, std::memory_order_release);
}

// Where applyPendingState runs: the four Ramp Time options of version 2
// ran the other way.
void ZQSKARVEN::migrateRampLen() {
    OwnWriteScope own(*this);
    const int32_t k = std::max(paramInt(kRampTime), 0);
    setPlainInternally(kRampTime, static_cast<float>(k < 3 ? 3 - k : 0));
    refreshSceneParamsRequest.store(1, std::memory_order_release);
}

// Where applyPendingState runs (versions up to 3).
void ZQSKARVEN::migrateSpaceTimeAndTrigger() {
    OwnWriteScope own(*this);
    setPlainInternally(kSpaceTime, static_cast<float>(legacySpaceTime[std::clamp(paramInt(kSpaceTime), 0, 4)]));
    const int32_t trigger =
        paramInt(zq::param::punch_mode) == 1 ? 0 : triggerFromQuantize[std::clamp(paramInt(zq::param::punch_quant), 0, 5)];
    setPlainInternally(kTrigger, static_cast<float>(trigger));
    setPlainInternally(zq::param::chaos, 0.0f);
    refreshSceneParamsRequest.store(1, std::memory_order_release);
}

// Where applyPendingState runs, inside its scene window: each step applies
// when the block is old enough, first to the 25 scenes of the block (banks
// B to D, then the random scene), then to the live parameters.
void ZQSKARVEN::runStateMigrations(int32_t version) {
    const auto sceneStep = [this](auto&& change) {
        zq::SceneWriteScope write(sceneSequence, sceneWriteDepth);
        for (int32_t k = 0; k < zq::kStateRows; ++k) {
            zq::Scene& target =
                k < 3 * zq::kSlotsPerBank ? sceneBanks[1 + k / zq::kSlotsPerBank][k % zq::kSlotsPerBank] : randomScene;
            zq::Scene scene = target;  // this thread is the only writer
            change(scene.values);
            zq::publishScene(target, scene);
        }
    };
    const auto slotOf = [this](int32_t p) { return sceneSlotOf[p]; };
    const auto normalized = [this](int32_t p, float plain) { return params[static_cast<size_t>(p)].toNormalized(plain); };
    const auto setNormalized = [this](int32_t p, float n) { changeParameterInternally(p, n, HostReport::None); };
    const auto done = [this] { refreshSceneParamsRequest.store(1, std::memory_order_release); };

    if (version <= 3) {  // Space Time options, Trigger from the punch settings
        sceneStep([&](float* v) {
            float& t = v[slotOf(kSpaceTime)];
            t = normalized(kSpaceTime, static_cast<float>(legacySpaceTime[roundedIndex(4.0f * t, 4)]));
        });
        migrateSpaceTimeAndTrigger();
        done();
    }
    if (version <= 7) {  // Stretch Amount on a log scale, Stretch Cycle and Ramp End options
        sceneStep([&](float* v) {
            float& amount = v[slotOf(kStretchAmount)];
            amount = stretchPercent(legacyStretchFactors[roundedIndex(4.0f * amount, 4)]) * 0.01f;
            float& cycle = v[slotOf(kStretchCycle)];
            cycle = normalized(kStretchCycle, static_cast<float>(legacyStretchCycle[roundedIndex(4.0f * cycle, 4)]));
            float& end = v[slotOf(kRampEnd)];
            end = normalized(kRampEnd, static_cast<float>(roundedIndex(3.0f * end, 3)));
        });
        {
            OwnWriteScope own(*this);
            const int32_t i = roundedIndex(plainValue(kStretchAmount) * 0.01f * 4.0f, 4);
            setPlainInternally(kStretchAmount, stretchPercent(legacyStretchFactors[i]));
            setPlainInternally(kStretchCycle,
                               static_cast<float>(legacyStretchCycle[std::clamp(paramInt(kStretchCycle), 0, 4)]));
            setPlainInternally(zq::param::scene_len, 2.0f);  // 4 Bars
        }
        done();
    }
    if (version <= 9) {  // Stut Rate steps, Gate Grid bands, Rev Length reversed, Space Time order, Stretch Start
        sceneStep([&](float* v) {
            float& rate = v[slotOf(zq::param::stut_amt)];
            rate = static_cast<float>(legacyStutRate[roundedIndex(10.0f * rate, 10)]) / 9.0f;
            float& grid = v[slotOf(zq::param::gate_amt)];
            const int32_t k = std::min(zol::truncToInt<int32_t>(4.0f * std::clamp(grid, 0.0f, 1.0f)), 3);
            grid = gateGridPercent(k) * 0.01f;
            float& length = v[slotOf(zq::param::rev_amt)];
            length = 1.0f - length;
            float& time = v[slotOf(kSpaceTime)];
            time = static_cast<float>(spaceTimeReorder[roundedIndex(8.0f * time, 8)]) * 0.125f;
            float& start = v[slotOf(kStretchStart)];
            start = static_cast<float>(legacyStretchStart[roundedIndex(11.0f * start, 11)]) / 6.0f;
        });
        {
            OwnWriteScope own(*this);
            const int32_t i = roundedIndex(plainValue(zq::param::stut_amt) * 0.01f * 10.0f, 10);
            setPlainInternally(zq::param::stut_amt, static_cast<float>(legacyStutRate[i]) * 100.0f / 9.0f);
            const float grid = std::clamp(plainValue(zq::param::gate_amt) * 0.01f, 0.0f, 1.0f);
            setPlainInternally(zq::param::gate_amt, gateGridPercent(std::min(zol::truncToInt<int32_t>(4.0f * grid), 3)));
            setPlainInternally(zq::param::rev_amt, 100.0f - plainValue(zq::param::rev_amt));
            setPlainInternally(kSpaceTime, static_cast<float>(spaceTimeReorder[std::clamp(paramInt(kSpaceTime), 0, 8)]));
            setPlainInternally(kStretchStart,
                               static_cast<float>(legacyStretchStart[std::clamp(paramInt(kStretchStart), 0, 6)]));
            const float cut = version <= 3 ? kHighCutAfterStep1 : plainValue(kSpaceHighCut);
            setPlainInternally(kSpaceHighCut, cut < 0.5f ? 100.0f : 100.0f - cut);
        }
        done();
    }
    if (version <= 8) {  // Smooth stretching is gone: Vintage with the longest cycle
        sceneStep([&](float* v) {
            if (v[slotOf(zq::param::brk_motion)] >= 0.5f) return;
            v[slotOf(zq::param::brk_motion)] = 1.0f;
            v[slotOf(kStretchCycle)] = 1.0f;
        });
        if (paramInt(zq::param::brk_motion) != 1) {
            OwnWriteScope own(*this);
            setPlainInternally(zq::param::brk_motion, 1.0f);
            setPlainInternally(kStretchCycle, 7.0f);
        }
        done();
    }
    if (version <= 5) {  // Every and Place follow from each unit's pattern
        sceneStep([&](float* v) {
            for (int32_t u = 0; u < zq::kNumUnits; ++u) {
                const int32_t p = zq::effectFirstParam[u] + zq::kGroupPattern;
                const float x = slotOf(p) >= 0 ? v[slotOf(p)] : value(p);
                sceneSetPattern(v, u, zol::roundToInt<int32_t>(params[static_cast<size_t>(p)].toPlain(x)));
            }
        });
        {
            OwnWriteScope own(*this);
            for (int32_t u = 0; u < zq::kNumUnits; ++u) {
                const int32_t i = std::clamp(paramInt(zq::effectFirstParam[u] + zq::kGroupPattern), 0, zq::kNumPatterns - 1);
                setPlainInternally(zq::kFirstEveryParam + u, static_cast<float>(zq::patternToEveryPlace[i].every));
                setPlainInternally(zq::kFirstPlaceParam + u, static_cast<float>(zq::patternToEveryPlace[i].place));
            }
        }
        done();
    }
    if (version <= 10) {  // Ramp Time and Stretch Cycle reversed, Cut-Up Size rescaled
        const auto size = [](float c) { return (2.0f * std::clamp(c, 0.0f, 1.0f) + 1.0f) / 3.0f; };
        sceneStep([&](float* v) {
            v[slotOf(kRampTime)] = 1.0f - v[slotOf(kRampTime)];
            v[slotOf(kStretchCycle)] = 1.0f - v[slotOf(kStretchCycle)];
            v[slotOf(zq::param::phs_amt)] = size(v[slotOf(zq::param::phs_amt)]);
        });
        {
            OwnWriteScope own(*this);
            setNormalized(kRampTime, 1.0f - value(kRampTime));
            setNormalized(kStretchCycle, 1.0f - value(kStretchCycle));
            setNormalized(zq::param::phs_amt, size(value(zq::param::phs_amt)));
        }
        done();
    }
    if (version == 12) {  // fifteen Gate Shape options to fourteen
        sceneStep([&](float* v) {
            float& shape = v[slotOf(kGateShape)];
            const int32_t n = zol::roundToInt<int32_t>(14.0f * std::clamp(shape, 0.0f, 1.0f));
            const int32_t option = n == 0 ? 0 : n == 1 ? 7 : std::min(n - 1, 13);
            shape = static_cast<float>(option) / 13.0f;
        });
        {
            OwnWriteScope own(*this);
            const int32_t n = paramInt(kGateShape);
            setPlainInternally(kGateShape, static_cast<float>(n > 12 ? 13 : n <= 0 ? 0 : n == 1 ? 7 : n - 1));
        }
        done();
    }
    if (version <= 14) {  // Cut-Up Size steps; the Loop focus is gone
        sceneStep([&](float* v) {
            float& size = v[slotOf(zq::param::phs_amt)];
            size = zq::legacyCutUpSize[roundedIndex(3.0f * size, 3)];
        });
        {
            OwnWriteScope own(*this);
            setNormalized(zq::param::phs_amt, std::min(zq::legacyCutUpSize[roundedIndex(3.0f * value(zq::param::phs_amt), 3)], 1.0f));
            if (paramInt(zq::param::focus_fx) == 6) setPlainInternally(zq::param::focus_fx, 5.0f);
        }
        done();
    }
}
