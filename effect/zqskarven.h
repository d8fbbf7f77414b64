// ZQSKARVEN: the effect class. The constructor builds the whole object in a
// fixed order (identity, engine defaults, the 272 parameters, the random
// seed, the opening-state flags, the scene slot map, the factory scenes, the
// programs and the first slot-name publication); the destructor releases the
// engine's buffers before the framework part goes.
//
// Threads: members touched by the host's threads and the audio thread are
// std::atomic (relaxed unless a protocol needs acquire/release); everything
// else belongs to the audio thread once the object is built.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "effect/catalogue.h"
#include "effect/engine_records.h"
#include "effect/scene.h"
#include "effect/tables.h"
#include "engine/biquad.h"
#include "engine/random.h"
#include "framework/plugin.h"

namespace zq {

// The random seed of a new effect: the clock reading and the object's
// address mixed with SplitMix64, then forced odd (so never 0).
constexpr uint32_t constructionSeed(int64_t clockNanos, uint64_t address) noexcept {
    uint64_t z = (static_cast<uint64_t>(clockNanos) ^ address) + 0x76454731B0CF1186ull;
    z = z ^ (z >> 30);
    z = z * 0xBF58476D1CE4E5B9ull;
    z = z ^ (z >> 27);
    z = z * 0x94D049BB133111EBull;
    return static_cast<uint32_t>(z ^ (z >> 31) ^ (z >> 32)) | 1u;
}

inline constexpr int32_t kLiveSettings = 23;  // performance settings kept across a recall while playing
inline constexpr int32_t kReadouts = 16;      // Q1..Q4, Focus, Label, VU Out, Button 1..8, Place View
inline constexpr int32_t kLoaderSlots = 3;

}  // namespace zq

class ZQSKARVEN : public zol::Plugin {
public:
    ZQSKARVEN();
    ~ZQSKARVEN() override;

    // Until the engine runs here, the effect passes its input through
    // exactly, which is what the engine gives at the default settings.
    void process(zol::ProcessContext& context) override;

    // ---- scene builders (effect/scene.cpp) ----
    // The default snapshot named name (first 11 characters; null gives ""), marked used.
    zq::Scene makeScene(const char* name) const;
    // Eight unnamed default snapshots with used cleared.
    void initSceneBank(zq::Scene bank[zq::kSlotsPerBank]) const;
    // Switches unit on in a scene and sets its amount, motion and pattern
    // (plain values). Space's motion goes to Space Time.
    void sceneSetEffect(float values[zq::kSceneValues], int32_t unit, int32_t motion, int32_t pattern,
                        float amount) const;
    // Sets a unit's pattern with the Every and Place it stands for.
    void sceneSetPattern(float values[zq::kSceneValues], int32_t unit, int32_t pattern) const;
    void sceneSetCutUp(float values[zq::kSceneValues], unsigned pick, float move, float size, float wild,
                       float chance) const;
    // Writes parameter p's plain value v into a scene, normalised; a
    // parameter in no scene slot is skipped.
    void sceneWrite(float values[zq::kSceneValues], int32_t p, float v) const;
    void addFactoryPrograms();

    // ---- published slot names (scenes/slot_names.cpp) ----
    // The label of slot 0..7 of the bank that Bank selects ("REPLACE?" for the
    // slot waiting for a second press in store mode). Writes at most size
    // bytes including the zero; returns the label's length.
    int32_t formatSlotName(int32_t slot, char* buffer, size_t size) const;
    // Audio thread (and the constructor): republishes the labels that changed.
    void publishSlotNames();
    // Any thread: the published label of slot 0..7. Writes at most size bytes
    // including the zero; a null buffer or size 0 writes nothing.
    void readSlotName(int32_t slot, char* buffer, size_t size) const;

    // ---- engine state with construction values ----
    float engineSampleRate = 44100.0f;
    float tempo = 120.0f;
    int32_t stepsPerBeat = 4;
    int32_t patternLength = 16;
    float samplesPerStep = 5512.5f;  // 120 BPM at 44.1 kHz
    float samplesPerBeat = 22050.0f;
    float samplesPerBar = 88200.0f;
    int64_t stepPosition = -(int64_t{1} << 62);  // no step seen yet
    int32_t patternCycleSteps = 64;
    uint8_t engaged = 1;
    int64_t barIndex = 0;
    int64_t patternAnchorBar = 0;
    double beatsPerBar = 4.0;
    uint8_t synced = 0;
    uint8_t hostPlaying = 0;
    std::atomic<uint8_t> transportSynced{0};
    std::atomic<uint8_t> engineRan{0};

    // Random generator.
    uint32_t rngState = zq::kInitialRngState;
    std::atomic<uint32_t> rngSeed{0};
    zq::ReseedSlot reseedSlots[zq::kRandomEventKinds][zq::kReseedIndexes];

    // Units.
    zq::EffectRow effectRows[zq::kNumUnits];
    zq::UnitTrigger unitTriggers[zq::kNumUnits];
    zq::RampSettings rampSettings;
    double revFadeFraction = 0.02;
    int64_t randomShapeBeat = std::numeric_limits<int64_t>::min();  // none
    int32_t randomShape = 9;
    int32_t gateShapeHold = -1;  // no hold
    zq::BassKeepLane bassKeepLanes[zq::kNumUnits];
    zq::SmallReverb smallReverb;
    zq::LargeReverb largeReverb;
    std::vector<float> echoLines[2];
    std::vector<float> flangerLines[2];
    zq::Biquad spaceLowCut[4];
    zq::Biquad spaceHighCut[4];
    zq::Biquad echoHighPass[2];
    zq::StretchCapture stretchCapture;

    // Requests from the host's threads, taken by the audio thread.
    std::atomic<uint8_t> punchRequests[zq::kNumUnits] = {};
    std::atomic<uint8_t> tapOneShot[zq::kNumUnits] = {};
    std::atomic<int32_t> latchToggleRequests[zq::kNumUnits] = {-1, -1, -1, -1, -1, -1, -1, -1};  // -1: none
    std::atomic<uint8_t> randomSceneRequest{0};
    std::atomic<uint8_t> slotRequests[zq::kSlotsPerBank] = {};
    std::atomic<int32_t> sceneSetCommand{0};
    uint8_t unitLatched[zq::kNumUnits] = {};
    uint8_t latchMode = 0;

    // Own-write marks compared by parameterChanged with the calling thread.
    std::atomic<uint8_t> internalUpdate{0};
    std::atomic<uint64_t> internalUpdateThread{0};
    std::atomic<uint8_t> audioThreadBusy{0};
    std::atomic<uint64_t> audioThread{0};

    // Programs as seen by the engine.
    int32_t appliedProgram = 0;
    std::atomic<int32_t> acceptedProgram{0};

    // Focus page caches.
    int32_t focusUnit = -1;
    int32_t focusVariant = -1;
    float focusControlValues[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    std::atomic<int32_t> focusRuleValues[2] = {-1, -1};
    std::atomic<int32_t> focusHoldOff{0};

    // Host feedback caches (-1 sends again).
    int32_t slotStatesShown[zq::kSlotsPerBank] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t viewsShown[3] = {-1, -1, -1};
    int32_t latchedShown[zq::kNumUnits] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t slotNameHashes[zq::kSlotsPerBank] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t tileIndexes[zq::kSlotsPerBank] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t readoutsShown[zq::kReadouts] = {};
    int32_t outputHoldOff = 0;
    std::atomic<uint8_t> refreshAllRequest{1};
    std::atomic<uint8_t> refreshButtonsRequest{1};
    std::atomic<uint8_t> refreshSceneParamsRequest{1};
    std::atomic<uint8_t> refreshNamesRequest{1};
    std::atomic<uint8_t> forceNamesRefresh{1};
    // What the host last saw of each parameter; NaN: unknown (set in construction).
    std::atomic<float> reportedValues[zq::kNumParams] = {};

    // Opening state and snapshots.
    uint8_t openStateParam[zq::kNumParams] = {};
    float openValues[zq::kNumParams] = {};
    float lastSeenValues[zq::kNumParams] = {};
    uint8_t openValid = 0;
    std::atomic<float> openSnapshot[zq::kNumParams] = {};
    std::atomic<uint8_t> openSnapshotValid{0};
    std::atomic<float> liveSnapshot[zq::kLiveSettings] = {};
    std::atomic<uint8_t> liveSnapshotValid{0};

    // Scene memory.
    int32_t sceneSlotOf[zq::kNumParams] = {};  // -1: in no scene (set in construction)
    zq::Scene sceneBanks[zq::kSceneBanks][zq::kSlotsPerBank];
    zq::Scene randomScene;
    std::atomic<uint32_t> sceneSequence{0};  // odd while the scene memory changes
    std::atomic<int32_t> loadedSlot{-1};     // none
    std::atomic<int32_t> loadedBank{0};
    std::atomic<int32_t> pendingSlot{-1};    // none
    std::atomic<int32_t> pendingBank{0};
    std::atomic<int32_t> replaceTarget{-1};  // no slot asks "REPLACE?"
    std::atomic<uint8_t> storeArmed{0};
    uint8_t storeButton = 0;
    int32_t currentBank = -1;  // the first block sees a bank change
    int32_t undoCountdown = 0;
    zq::Scene undoScene;
    int32_t undoPlace[4] = {1, 0, 0, 0};  // bank, slot, loaded bank, loaded slot

    // Published slot labels: three little-endian words of 12 bytes per slot,
    // each slot under its own sequence counter (odd while written).
    std::atomic<uint32_t> slotNames[zq::kSlotsPerBank][3] = {};
    std::atomic<uint32_t> slotNameSequence[zq::kSlotsPerBank] = {};

    // Loader hand-off.
    zq::LoaderSlot loaderSlots[zq::kLoaderSlots];
    std::atomic<int32_t> loaderPublished{0};
    std::atomic<int32_t> loaderInUse{-1};  // none
    int32_t loaderTaken = 0;
    std::atomic<uint8_t> loaderPending{0};

private:
    void buildSceneMemory();
};
