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
#include <mutex>
#include <vector>

#include "effect/catalogue.h"
#include "effect/loader_slot.h"
#include "effect/scene.h"
#include "effect/tables.h"
#include "engine/biquad.h"
#include "engine/line_group.h"
#include "engine/random.h"
#include "engine/sizes.h"
#include "engine/unit_records.h"
#include "framework/plugin.h"
#include "scenes/program_recall.h"
#include "scenes/scene_recall.h"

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

inline constexpr int32_t kLiveSettings = 23;  // settings a program recall may put back
inline constexpr int32_t kReadouts = 16;      // Q1..Q4, Focus, Label, VU Out, Button 1..8, Place View
inline constexpr int32_t kLoaderSlots = 3;

// The EngineSizes entry that holds the length of unit's recording ring;
// null for the units whose row records nothing.
constexpr int64_t EngineSizes::*recordingRing(int32_t unit) noexcept {
    switch (unit) {
        case CutUp: return &EngineSizes::cutUpRow;
        case Reverse: return &EngineSizes::reverseRow;
        case Stutter: return &EngineSizes::stutterRow;
        default: return nullptr;
    }
}

}  // namespace zq

class ZQSKARVEN : public zol::Plugin {
public:
    ZQSKARVEN();
    ~ZQSKARVEN() override;

    // ---- display texts (effect/display_texts.cpp) ----
    // The host's control thread that asks for a parameter's text: the
    // parameter's own text or, where it has none, the framework's default,
    // either one normalised (capitals, units as written). Always true.
    bool getParameterText(int32_t index, std::string& text, float plain) override;
    // Same thread: true with text set when index has a text of its own;
    // false, text untouched, otherwise. Reads value cells, store mode and the
    // published slot labels; writes nothing shared.
    bool formatParamDisplay(int32_t index, std::string& text, float plain);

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
    // The last block played (synced or free-running); written by the audio
    // thread, read by the application of a recall and by a save predicting it.
    std::atomic<uint8_t> hostPlaying{0};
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
    float reverseEnvelope = 0.0f;  // the Reverse voice's smoothed shape (shapeReverseVoice)
    zq::BassKeepLane bassKeepLanes[zq::kNumUnits];
    zq::StretchUnit stretch;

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
    std::atomic<int32_t> appliedProgram{0};  // audio thread; read by a save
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
    std::atomic<int32_t> latchedShown[zq::kNumUnits] = {-1, -1, -1, -1, -1, -1, -1, -1};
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
    // What a save folds into the snapshot: the cells as the last pass saw
    // them, and whether edits made since then count as made with the
    // transport not synced (the last block was not). Published with the
    // snapshot inside a window of openSequence (a counter of their own: the
    // scene memory's counts scene writes only), so a save reads one set.
    std::atomic<float> openSeen[zq::kNumParams] = {};
    std::atomic<uint8_t> openFollows{1};
    std::atomic<uint32_t> openSequence{0};  // odd while the three above change
    int32_t openWriteDepth = 0;             // open zq::SceneWriteScope objects on it (writing thread only)
    // A loaded state without a usable effect block: its cells become the
    // opening state, as for a block without opening values (raised by the
    // loader on a control thread, taken by applyPendingState).
    std::atomic<uint8_t> openFromCells{0};
    // The plug-in was switched off since the last block. No block runs while
    // it is off, so the opening state takes the switch-off as a stop: edits
    // made since the last block count as made with the transport stopped,
    // in a save and at the next block (raised by suspend on the host's
    // thread, taken in the next block's prologue inside a window of
    // openSequence).
    std::atomic<uint8_t> openSwitchedOff{0};

    // Scene memory.
    int32_t sceneSlotOf[zq::kNumParams] = {};  // -1: in no scene (set in construction)
    zq::Scene sceneBanks[zq::kSceneBanks][zq::kSlotsPerBank];
    zq::Scene randomScene;
    std::atomic<uint32_t> sceneSequence{0};  // odd while the scene memory changes
    int32_t sceneWriteDepth = 0;             // open zq::SceneWriteScope objects (writing thread only)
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
    int32_t storeViewTimer = 0;           // samples Store View shows the store itself before "undo possible"

    // Published slot labels: three little-endian words of 12 bytes per slot,
    // each slot under its own sequence counter (odd while written).
    std::atomic<uint32_t> slotNames[zq::kSlotsPerBank][3] = {};
    std::atomic<uint32_t> slotNameSequence[zq::kSlotsPerBank] = {};

    // ---- scene memory at run time (scenes/scene_banks.cpp, scenes/scene_recall.cpp) ----
    // All on the audio thread inside process (or the resume thread while no
    // block runs). Every change of sceneBanks, randomScene or the loaded
    // pair goes through a zq::SceneWriteScope on sceneSequence, so host
    // threads can copy them with zq::readSceneMemory.

    // Store switch off and no slot asking "REPLACE?"; the labels are sent again.
    void exitStoreMode();
    // Stores the live scene parameters into slot 0..7 of bank 0..5 (the
    // callers only pass user banks) and opens the undo window. No parameter
    // changes: the stored scene is what already sounds.
    void storeScene(int32_t bank, int32_t slot);
    // Puts the content the last store replaced back into its slot; the
    // selection goes back too while it still names the stored slot.
    void undoStore();
    // Makes a new random scene and publishes it as randomScene.
    void renewRandomScene();
    // Starts the Random View flash of a new random scene (interrupting one
    // still running for a short gap). Both the Rand Scene press and New Roll
    // use it.
    void startRandomView();
    // Writes the loaded pair together, so that a copy never pairs one
    // scene's bank with another's slot.
    void publishLoadedScene(int32_t bank, int32_t slot);
    // ---- end of scene memory at run time ----

    // Loader hand-off.
    zq::LoaderSlot loaderSlots[zq::kLoaderSlots];
    std::atomic<int32_t> loaderPublished{0};
    std::atomic<int32_t> loaderInUse{-1};  // none
    int32_t loaderTaken = 0;
    std::atomic<uint8_t> loaderPending{0};

    // ---- preparation and reset (engine/prepare.cpp, engine/reset.cpp) ----
    // Where the framework prepares (mains-on on a host thread, or the audio
    // thread before a block): sizes every rate-dependent buffer and computes
    // the rate-dependent coefficients, then resets the engine. All-or-nothing:
    // the new buffers are built aside and swapped in only once every one of
    // them exists, so a failed allocation (std::bad_alloc, passed on) leaves
    // the previous engine whole, with enginePrepared false.
    void prepare(double sampleRate, int32_t maxBlockSize) override;
    // Audio thread (a transport restart, a state applied while stopped) or
    // prepare's thread: back to the silent starting state. Allocation-free
    // and constant time for the large rings (their horizons forget).
    void resetEngine();
    // Any thread while nothing else runs: bytes of engine storage owned by
    // this object (the object itself plus every buffer and horizon).
    size_t engineMemoryBytes() const noexcept;

    // The thread that owns the engine at the time (prepare's, the audio
    // thread in a reset, the destructor's): every delay line and recording
    // ring of the engine, as zq::LineGroup (zq::ConstLineGroup) values, in
    // a fixed order: the rows' rings (unit order), the Stretch unit's capture, the
    // Space unit's (echo lines, small and large reverb), the Filter unit's
    // flanger lines, each record listing its own. Each group carries the
    // length its lines need for sizes or, without sizes, the length they
    // have. The one list of the engine's buffers: prepare,
    // the reset, the memory count and the destructor all go through it.
    template <class F>
    void forEachEngineLine(const zq::EngineSizes& sizes, F&& f) {
        visitEngineLines(*this, &sizes, f);
    }
    template <class F>
    void forEachEngineLine(const zq::EngineSizes& sizes, F&& f) const {
        visitEngineLines(*this, &sizes, f);
    }
    template <class F>
    void forEachEngineLine(F&& f) {
        visitEngineLines(*this, nullptr, f);
    }
    template <class F>
    void forEachEngineLine(F&& f) const {
        visitEngineLines(*this, nullptr, f);
    }
    template <class Self, class F>
    static void visitEngineLines(Self& self, const zq::EngineSizes* sizes, F& f) {
        for (int32_t unit = 0; unit < zq::kNumUnits; ++unit)
            self.effectRows[unit].forEachLine(sizes, zq::recordingRing(unit), f);
        self.stretch.forEachLine(sizes, f);
        self.space.forEachLine(sizes, f);
        self.filter.forEachLine(sizes, f);
    }

    // 1 once prepare has completed for the current sizes; 0 before the
    // first prepare and after one that failed. The audio process passes the
    // dry input while it is 0. Written where prepare runs (release), read by
    // the audio thread (acquire).
    std::atomic<uint8_t> enginePrepared{0};
    // Test seam: when >= 0, prepare throws std::bad_alloc after building this
    // many of its new buffers (each line or horizon it builds counts one, in
    // the order forEachEngineLine lists them). -1: never.
    int32_t prepareFailAfter = -1;

    // Cut-Up unit.
    zq::CutUpState cutUp;

    // Gate unit.
    zq::GateUnit gate;

    // Filter unit and flanger.
    zq::FilterUnit filter;

    // Space unit.
    zq::SpaceUnit space;

    // Bass keep.
    float bassKeepCrossover = 0.0f;  // Hz of the current lane design; -1 forces a new one
    float bassKeepFadeStep = 0.0f;

    // Host feedback state the reset returns to rest.
    uint8_t unitLampsShown[zq::kNumUnits] = {};  // lamp state as last written to its parameter
    int32_t meterTimer = 0;                      // samples since VU Out was last evaluated
    // ---- end of preparation and reset ----

    // ---- parameter-change handling (engine/parameter_changes.cpp, engine/internal_change.cpp) ----
    // Any thread, after the framework has stored the new normalised value in
    // the cell of index; plain is that value in the parameter's own units.
    // Tells the plug-in's own writes from the host's, protects the kept
    // parameters while a program recall sweeps, and turns button edges into
    // single requests for the audio thread. No signal processing, no
    // allocation, no host call.
    void parameterChanged(int32_t index, float plain) override;
    // Any thread: the parameter keeps its value when the host recalls a
    // program after the engine has run (views, read-outs, focus controls,
    // the scene names and a few global performance settings).
    static bool isKeptOnProgramChange(int32_t index) noexcept;

    // How an internal change lets the host know of the new value.
    enum class HostReport : uint8_t {
        Now,          // audioMasterAutomate at once (automatable: only if the host lacks the value)
        Always,       // audioMasterAutomate at once, whatever the host is known to have
        SceneParams,  // raise refreshSceneParamsRequest; the end of the block re-sends
        Buttons,      // raise refreshButtonsRequest
        All,          // raise refreshAllRequest
        None,         // not told (a write the host must not see, or one a later re-send covers)
    };
    // Any thread. The one way the engine and the scene code change a
    // parameter themselves: the cell := normalized clamped to 0..1, then
    // parameterChanged under the calling thread's own-write mark (so it only
    // records the value as accepted: no request, no host record), then the
    // host is told as report says. An index outside 0..271 or a NaN value
    // changes nothing and returns false.
    bool changeParameterInternally(int32_t index, float normalized, HostReport report);
    // Any thread: while one lives, every parameter write that this thread
    // makes on this effect counts as the plug-in's own. Nests, and other
    // threads' writes meanwhile stay host writes. changeParameterInternally
    // opens one itself; open one around a batch of raw cell writes.
    // Allocation- and lock-free (usable on the audio thread).
    class OwnWriteScope {
    public:
        explicit OwnWriteScope(ZQSKARVEN& effect) noexcept;
        ~OwnWriteScope();
        OwnWriteScope(const OwnWriteScope&) = delete;
        OwnWriteScope& operator=(const OwnWriteScope&) = delete;

    private:
        ZQSKARVEN& effect_;
        int32_t slot_;  // the own-write slot this thread holds; -1: none was free
    };
    // Any thread: the write now being made on the calling thread is the
    // plug-in's own (an OwnWriteScope of this effect is open on it, or it is
    // the audio thread inside process).
    bool isOwnWrite() const noexcept;
    // Any thread: an OwnWriteScope of this effect is open on the calling thread.
    bool marksCallingThread() const noexcept;
    // One per thread inside an internal change of this effect: the thread's
    // identity (0: free) and how many of its scopes are open (touched only
    // by the thread holding the slot). More threads at once than slots
    // cannot make own writes; the plug-in has three such writers at most
    // (the audio thread, a resume call, a program recall).
    struct OwnWriteSlot {
        std::atomic<uint64_t> thread{0};
        int32_t depth = 0;
    };
    static constexpr int32_t kOwnWriteSlots = 8;
    OwnWriteSlot ownWriteSlots[kOwnWriteSlots];
    // Any thread: the normalised value last accepted for index (0..271); the
    // parameter's normalised default until a first value is accepted.
    float acceptedValue(int32_t index) const noexcept;

    // An atomic float that starts as NaN (no value yet).
    struct UnsetFloat : std::atomic<float> {
        UnsetFloat() noexcept : std::atomic<float>(std::numeric_limits<float>::quiet_NaN()) {}
    };
    // The normalised value last accepted per parameter; NaN until the first
    // (read through acceptedValue, which gives the default then).
    UnsetFloat acceptedValues[zq::kNumParams];
    // Per live setting (liveSettingParams order), what the recalls since the
    // last application overwrote and wrote. Noted by the recalling thread
    // while it writes, taken whole by the applying thread (which takes no
    // recall that is still writing), emptied by a load.
    zq::RecallRecordWord recallRecords[zq::kLiveSettings];
    // Button state and requests (held flags are set by exchange, so each
    // press raises one request; the audio thread takes requests by exchange).
    std::atomic<uint8_t> punchHeld[zq::kNumUnits] = {};
    std::atomic<uint8_t> tapHeld[zq::kNumUnits] = {};
    std::atomic<uint8_t> tapFocusRequests[zq::kNumUnits] = {};
    std::atomic<uint8_t> tapToggled[zq::kNumUnits] = {};  // tap held with Prep: does not engage
    std::atomic<uint8_t> randomLamp{0};
    std::atomic<uint8_t> slotLamps[zq::kSlotsPerBank] = {};
    std::atomic<int32_t> lampAges[zq::kSlotsPerBank + 1] = {};  // slot lamps 0..7, Rand Scene 8
    // Focus page moves noticed here for syncFocusPage.
    std::atomic<float> focusKnobValues[4] = {};
    std::atomic<uint8_t> focusKnobMoved[4] = {};
    std::atomic<uint8_t> focusKnobTouched[4] = {};
    std::atomic<uint8_t> focusRuleChanged[2] = {};

    // ---- process frame and scheduler (engine/process.cpp, engine/transport.cpp,
    //      engine/restart.cpp, engine/output.cpp, engine/scheduler.cpp,
    //      engine/input_analysis.cpp; the units' steps in the files named) ----
    // Audio thread, once per host block: the block prologue (restart,
    // timers, hand requests, transport and tempo, per-block controllers,
    // gains), one pass over the samples (step clock, triggers, analysis,
    // the effect chain, mix, volume, meter) and the epilogue (opening
    // snapshot, read-outs). Passes the dry input while the engine is not
    // prepared. Allocates nothing, takes no lock.
    void process(zol::ProcessContext& context) override;
    // Audio thread (a restart): every unit off and unlatched, no scene
    // loaded or pending, the step position far in the past.
    void allEffectsOff();

    // Trigger scheduler, audio thread only.
    bool isEffectEngaged(int32_t unit) const noexcept;
    bool isPatternStepOn(int32_t unit, int32_t step) const noexcept;
    int32_t stepsToNextHit(int32_t unit, int32_t step, int32_t limit) const noexcept;
    void triggerEffectsAtStep(int32_t step, int32_t cycleSteps, uint32_t unitMask, const int64_t* startSamples,
                              bool fromPattern);
    void startReverse(int64_t requestedStart);
    bool needsRetrigger(int32_t unit);
    bool stutterRetriggerDue();
    // The generator as the engine uses it: reseed before each random event,
    // then draw; a chance roll from 0.999 up draws nothing.
    void reseedRng(zq::RandomEventKind kind, int32_t index) noexcept;
    float nextRandom() noexcept;
    bool chanceRoll(float probability, int32_t unit) noexcept;
    // Voice hand-over: the new voice plays at once, the old one fades by step.
    static void handOverVoice(zq::EffectRow& row, const zq::Voice& next, float step) noexcept;
    static void releaseVoice(zq::EffectRow& row, float step) noexcept;

    // Clock and sequencer.
    int64_t sampleClock = 0;   // samples since the last engine reset
    int64_t historyClock = 0;  // samples of recorded history a Reverse segment may reach into
    int32_t positionStepsPerBeat = 0;  // steps per beat stepPosition was counted in
    double freeBeatPosition = 0.0;     // the free-running clock, in beats
    double currentBeat = 0.0;          // beat of the sample being processed
    int64_t barStartSample = 0;
    int32_t patternStep = 0;  // step within the four-bar pattern cycle
    uint32_t controlCounter = 0;
    int32_t randomBarCounter = 0;

    // Hand-trigger state the scheduler reads (written by the hand-trigger intake).
    uint8_t unitStarted[zq::kNumUnits] = {};
    uint8_t unitActive[zq::kNumUnits] = {};
    uint32_t retriggerMask = 0;  // non-zero only during a latch retrigger
    uint8_t punchQueue[3][zq::kNumUnits] = {};  // started, waiting to start, waiting to stop
    int64_t punchCell = 0;
    uint8_t punchQuantActive = 0;
    double lastPunchGrid = 0.0;

    // Unit settings copied from the parameters by the coefficient update.
    float unitAmounts[zq::kNumUnits] = {};   // amount parameter / 100
    int32_t unitMotions[zq::kNumUnits] = {};  // motion option (Space: Space Time)
    uint8_t triggerOnPattern = 0;
    int32_t rampEnd = 0;
    uint8_t bassKeepActive[zq::kNumUnits] = {};

    // Scheduler results.
    uint8_t cutUpReversed = 0;  // Cut-Up and Reverse both on: Cut-Up plays reversed slices
    uint8_t unitLamps[zq::kNumUnits] = {};

    // Input analysis: the bands and the energy history per bar.
    zq::InputAnalysis analysis;

    // Scene recall hooks of the bar start.
    uint8_t movesSceneActive = 0;
    int32_t randomViewTimer = 0;
    int32_t randomViewGap = 0;

    // The settings a program recall may put back, in the order of their
    // records (recallRecords[k] is liveSettingParams[k]'s).
    static constexpr int32_t liveSettingParams[zq::kLiveSettings] = {
        0, 1, 2, 12, 13, 14, 15, 16, 17, 18, 74, 80, 85, 132, 133, 141, 142, 143, 144, 145, 146, 244, 246};
    // The k with liveSettingParams[k] == index, or -1.
    static constexpr int32_t liveSettingOf(int32_t index) noexcept {
        for (int32_t k = 0; k < zq::kLiveSettings; ++k)
            if (liveSettingParams[k] == index) return k;
        return -1;
    }

    // Output stage: mix, engage fade, volume and meter.
    zq::OutputStage output;

    // What the per-block work last ran from, so that a block whose inputs
    // stand still skips it (audio thread; resetEngine, and with it prepare,
    // forces the next coefficient update).
    struct BlockInputs {
        uint8_t dspForced = 1;        // run the coefficient update whatever the inputs say
        uint32_t dspCells = 0;        // cell-write count it last ran from
        float dspSamplesPerBeat = 0.0f;
        float dspSampleRate = 0.0f;
        uint8_t openTaken = 0;        // the opening snapshot ran for openCells and openLoads
        uint32_t openCells = 0;
        uint32_t openLoads = 0;
        uint8_t smoothingValid = 0;   // smoothing holds the coefficients of smoothingRate
        float smoothingRate = 0.0f;
        zq::BlockSmoothing smoothing[2];  // with the slow and the fast cutoff smoothing
        uint32_t volumeCell = 0;      // bits of the Volume cell volumeGain was computed from
        uint8_t volumeValid = 0;
        float volumeGain = 1.0f;
    };
    BlockInputs blockInputs;
    // Opening snapshots written by setState (control thread; counted after
    // the writes), so the epilogue puts the engine's own back as before.
    std::atomic<uint32_t> stateLoads{0};

    // Process frame helpers (public for the engine's own tests).
    void restartAtSongStart();
    void followTransport(const zol::ProcessContext& context, int32_t frames, bool handTriggerTaken,
                         double& blockStartBeat, double& beatIncrement);
    void advanceStepClock(double beat);
    // The step of a beat position, as advanceStepClock counts it, and the
    // punch grid cell of one; neither falls as the beat rises.
    int64_t stepAt(double beat) const noexcept;
    int64_t punchCellAt(double beat) const noexcept;
    void shapeReverseVoice(float revSoft, float smoothing) noexcept;
    void updateOpenSnapshot();
    // Audio thread, at the first synced block after one that was not, and
    // at the first block after a switch-off: the edits made in between join
    // the opening values; follows is published for the saves meanwhile.
    void followUnsyncedEdits(bool follows);
    // The thread that writes the opening values (audio thread, or a
    // mains-on applying a state): snapshot, seen cells and follows for
    // getState, in one write window of openSequence.
    void publishOpenState(bool follows);
    // Control thread, inside getState's attempt: the opening values a save
    // holds, with the edits one more block with the transport stopped
    // would take folded in.
    void foldOpenValues(float (&out)[zq::kNumParams]) const;
    void armStutterVoice(bool startedNow);
    bool rowVoiceRunning(int32_t unit) const noexcept;

    // ---- the steps of the frame, each in the file of its concern ----
    void restoreOpenState();                            // scenes/opening_state.cpp
    // The scene bank controller: bank, timers, Store, Rand Scene, the slot
    // buttons and an immediate launch (scenes/scene_banks.cpp).
    void sceneBankTick(bool transportSynced, int32_t frames);
    // Recalls slot 0..7 of bank 0..5, or the random scene for slot 8 (bank
    // then names where it counts as loaded) (scenes/scene_recall.cpp).
    void loadScene(int32_t bank, int32_t slot);
    // Moves Gate Shape off "Silence" unless a moves scene holds it (scenes/scene_recall.cpp).
    void fixGateShape();
    void generateRandomScene(zq::Scene& scene);         // scenes/random_scene.cpp
    void syncFocusPage();                               // engine/focus_page.cpp
    void setFocusEffect(int32_t unit);                  // engine/focus_page.cpp
    void updateDspFromParams();                         // engine/dsp_update.cpp
    void modulateGateFilter();                          // engine/dsp_update.cpp
    void takeHandRequests(uint8_t handTriggers[zq::kNumUnits]);             // engine/hand_triggers.cpp
    void updateUnitsAndGateHold(const uint8_t handTriggers[zq::kNumUnits]);  // engine/hand_triggers.cpp
    // The punch quantiser's block prologue and per-sample step (engine/hand_triggers.cpp).
    void punchQuantisePrologue(const uint8_t handTriggers[zq::kNumUnits], double blockStartBeat,
                               int64_t startSamples[zq::kNumUnits]);
    void punchCellAndLatchRetriggers(double beat, bool latchOn, int64_t startSamples[zq::kNumUnits]);
    void cutUpTick();                                   // engine/cut_up.cpp
    void processEffectRow(int32_t unit, float& left, float& right);  // engine/effect_rows.cpp
    // Audio thread, per sample in the chain: the Stretch unit on its row at
    // the engine's clock and beat (engine/stretch.cpp).
    void processStretch(float& left, float& right);
    // The Gate and the Filter: their engine-wide inputs gathered, then their
    // records run (engine/gate_filter.cpp).
    void processGate(float& left, float& right, const zq::BlockSmoothing& smoothing);
    void processFilter(float& left, float& right, const zq::BlockSmoothing& smoothing);
    // The Space unit (engine/space.cpp): the ramp inputs worked out from the
    // triggers, then the record's sample; wet receives its wet output pair.
    void processSpace(float& left, float& right, float dryLeft, float dryRight, float wet[2],
                      const zq::BlockSmoothing& smoothing);
    void advanceEchoWrite();                            // engine/space.cpp: the record's write position
    void syncLatchedParams();                           // engine/host_feedback.cpp
    void updateOutputParams(int32_t frames);            // engine/host_feedback.cpp
    // Any thread: pure helpers of the host feedback (engine/host_feedback.cpp).
    // The bulk re-send leaves the parameter out (besides the buttons and lamps).
    static bool isExcludedFromResend(int32_t index) noexcept;
    // The meter step 0..31 of a linear output level.
    static int32_t vuMeterStep(float level) noexcept;
    // A slot text as the host sees it: its name hash 0..1000 (289 when
    // empty) and its index among the tile names (34 when not there).
    static int32_t slotNameHash(const char* text) noexcept;
    static int32_t tileNameIndex(const char* text) noexcept;
    // Audio thread: tells the host a cell's present value without writing
    // it; always, or by the report rule (an automatable parameter the host
    // already has is skipped).
    void reportCell(int32_t index, bool always);
    // Audio thread: sets a read-out to a plain value and reports it.
    void setReadout(int32_t index, int32_t plain);
    uint8_t nextBarShown = 0;  // Next Bar as last written

    // ---- end of process frame and scheduler ----

    // ---- coefficient update (engine/dsp_update.cpp) ----
    // Audio thread, last step of updateDspFromParams: the crossover design
    // and lane activity of the bass keep (engine/bass_keep.cpp).
    void updateBassKeep();
    // ---- end of coefficient update ----

    // ---- effect rows and voices (engine/effect_rows.cpp) ----
    // Audio thread (processEffectRow): what the rows' voices read from the
    // engine for the sample being processed (the voices themselves are the
    // record's, zq::EffectRow::readVoice).
    zq::VoiceClock voiceClock() const noexcept { return {sampleClock, currentBeat, samplesPerBeat}; }
    // ---- end of effect rows and voices ----

    // ---- cut-up (engine/cut_up.cpp) ----
    // All on the audio thread, inside process (cutUpTick runs once per
    // sample before the chain; the others are its steps).
    // Takes the two-bar window the row holds for the current bar, with its
    // energy snapshot; false (nothing changed) when it cannot be taken.
    bool captureCutUpWindow() noexcept;
    // Picks, alternatives and the per-category draws from the snapshot.
    void analyzeCutUpGrid() noexcept;
    // Arms the row's Slice voice for the current category, or retunes the
    // one already looping on the same window.
    void startSliceVoice(zq::EffectRow& row) noexcept;
    // Draws a category and a length and arms its slice at 16th s.
    void decideCutUpSlice(int64_t s) noexcept;
    // Whether a fill plays at 16th s (pure: no draw, no state change).
    bool cutUpFillStep(int64_t s) const noexcept;
    // A slice length limit in beats (one draw of the generator).
    double randomSliceBeats() noexcept;
    // The slice length of a category, in beats.
    double sliceLength(int32_t category) const noexcept;
    // Length in 16ths of the fill that leads into bar n; 0: none.
    int32_t fillPatternLength(int64_t n, int32_t fill, int32_t stepsPerBar) const noexcept;
    // The 16th stepInBar of bar e lies in a gap of that bar's fill.
    bool fillBurstHit(int64_t e, int32_t fill, int32_t stepsPerBar, int32_t stepInBar) const noexcept;
    // A fill length varied by Cut-Up Wild.
    int32_t fillVariation(int32_t length, int64_t n, int32_t salt) const noexcept;
    // The bar the four-bar fill cycle counts from.
    int64_t fillAnchorBar() const noexcept;
    // 16ths per bar as the fills count them (at least 4).
    int32_t fillStepsPerBar() const noexcept;
    // ---- end of cut-up ----

    // ---- saved state (scenes/state_block.cpp, scenes/pending_state.cpp,
    //      scenes/opening_state.cpp, scenes/state_migrations.cpp) ----
    // Control thread: appends the effect state block (user scenes, random
    // scene, selection, seed, opening values). While a loaded block waits
    // for the audio thread, that block's bytes are appended as they came.
    void getState(std::vector<uint8_t>& out) override;
    // Control thread: parses a block into a free loader slot and publishes
    // it for applyPendingState; the seed, the opening snapshot and the
    // focus-knob snapshot are written at once. A block that cannot be used
    // is ignored.
    void setState(const uint8_t* data, size_t length) override;
    // Control thread (setChunk): a loaded chunk whose effect block is missing
    // or refused; its cells become the opening state.
    void stateBlockAbsent() override;
    // The thread of a mains-off: edits from here to the next block are
    // opening values (openSwitchedOff).
    void suspend() override;
    // Audio thread before a block, or the thread of a mains-on: takes a
    // waiting block (scenes, selection, migrations), puts back what a program
    // recall overwrote, and re-arms the feedback caches.
    void applyPendingState() override;
    // Control thread (a chunk load): the loaded values replace whatever
    // the recalls before it wrote; nothing of them is put back.
    void forgetRecall();
    // Control thread (setProgram): notes what the recall overwrote in a
    // live setting.
    void programOverwrote(int32_t index, float before, float written) override;
    // Control thread (getChunk): odd while applyPendingState changes the
    // scenes and the parameters together.
    uint32_t stateSequence() const noexcept override;
    // Control thread (getChunk): a live setting that the application of a
    // recall will put back is saved with the value it will get.
    float savedValue(int32_t index) const noexcept override;
    // Any thread: what an application of a recall works from, for the
    // program and Scene Set command it takes, with a block waiting or not;
    // and what the next one will work from, as things stand (a save
    // predicting it).
    zq::RecallView recallViewOf(int32_t program, int32_t command, bool pending) const noexcept;
    zq::RecallView nextRecallView() const noexcept;
    // Any thread: the knob position 0..1 and the quantised position of the
    // focus control (unit 0..7, control 0..3); both clamp their arguments
    // (these three in engine/focus_page.cpp).
    float focusControlGet(int32_t unit, int32_t control) const noexcept;
    int32_t focusControlIndex(int32_t unit, int32_t control) const noexcept;
    // Audio thread: sets the focus control from a knob value (clamped to
    // 0..1) and tells the host; nothing when it already stands there.
    void focusControlSet(int32_t unit, int32_t control, float knob);
    // Audio thread: a focus-page write of a plain value (engine/focus_page.cpp).
    void setFocusPlain(int32_t index, float plain, HostReport report);
    // Where applyPendingState runs: the conversions of older blocks.
    void convertLegacyScene(zq::Scene& scene, const float old[zq::kSceneValues]) const;
    void convertLegacyLiveParams();
    void migrateRampLen();
    void migrateSpaceTimeAndTrigger();
    // Steps 1 to 8 of the version migrations for a block of version.
    void runStateMigrations(int32_t version);
    // Where applyPendingState runs: set parameter index to a plain value
    // (or a normalised one) as the plug-in's own, not told to the host.
    void setPlainInternally(int32_t index, float plain);
    // Where applyPendingState runs: a loaded state's opening values (the
    // block's, or the cells when open is null) and the cells as seen. Where
    // edited is given, a parameter marked in it was changed after the load:
    // its cell is the opening value when edits count (the last block was
    // not synced, or the plug-in was switched off since).
    void takeOpenValues(const float* open, const uint8_t* edited);
    // Any thread: edits made now count as opening values (the last block
    // was not synced, or the plug-in was switched off since).
    bool editsAreOpening() const noexcept;

    // Focus knobs (Focus 1 to 4) when the last state was loaded.
    std::atomic<float> focusKnobsAtLoad[4] = {};
    // A state was applied: the Prep request of the hand triggers resets.
    std::atomic<uint8_t> prepResetRequest{0};
    // Taken only by setState and getState (never the audio thread): one
    // loading thread fills a slot at a time, and a save sees the kept
    // bytes of the published slot whole.
    std::mutex stateMutex;
    // Per loader slot, the bytes setState parsed (up to where the parse
    // stopped); getState appends the published slot's bytes while its
    // block waits. Touched only under stateMutex.
    std::vector<uint8_t> loaderBytes[zq::kLoaderSlots];
    // Per loader slot, where a seed section goes in its kept bytes when the
    // block came without one (kNoSeedGap: it had one). Under stateMutex.
    static constexpr size_t kNoSeedGap = static_cast<size_t>(-1);
    size_t loaderSeedGap[zq::kLoaderSlots] = {kNoSeedGap, kNoSeedGap, kNoSeedGap};
    // Per loader slot, where the accepted opening section's first value
    // lies in the kept bytes and how many values it has (0: none). A save
    // while the block waits writes edits made since the load there.
    // Under stateMutex.
    size_t loaderOpenAt[zq::kLoaderSlots] = {};
    uint32_t loaderOpenCount[zq::kLoaderSlots] = {};
    // ---- end of saved state ----

private:
    // Construction step 9: the factory banks, the empty user banks and the
    // random scene (effect/factory_scenes.cpp).
    void buildSceneMemory();
};

// The counts the comments above give.
static_assert(zq::kNumParams == 272, "the parameter count the comments name (indexes 0..271)");
static_assert(ZQSKARVEN::liveSettingParams[zq::kLiveSettings - 1] != 0, "every live setting is listed");
