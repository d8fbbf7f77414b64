// The engine's silent starting state. resetEngine runs on the audio thread
// at a transport restart, so it allocates nothing, takes no lock and costs
// about the same at any sample rate: the large rings are not cleared but
// forgotten (their horizons make every earlier sample read as 0, exactly as
// after a clear), and only lines of a few kilobytes are zeroed outright.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "effect/zqskarven.h"
#include "engine/ring.h"

namespace {

constexpr int32_t kVolumeParam = 0;  // dB
constexpr int32_t kEngageParam = 1;
constexpr int32_t kMixParam = 2;  // %

void clearStates(zq::Biquad& section) noexcept {
    section.z1 = 0.0;
    section.z2 = 0.0;
}

template <size_t N>
void clearStates(zq::Biquad (&sections)[N]) noexcept {
    for (zq::Biquad& s : sections) clearStates(s);
}

template <class Reverb>
void resetReverbStates(Reverb& r) noexcept {
    std::fill(std::begin(r.combPositions), std::end(r.combPositions), 0);
    std::fill(std::begin(r.allpassPositions), std::end(r.allpassPositions), 0);
    std::fill(std::begin(r.combFilterStates), std::end(r.combFilterStates), 0.0f);
}

}  // namespace

namespace zq {

// Audio thread, or where prepare runs.
void SmallReverb::reset() noexcept {
    forEachLine(nullptr, [](const LineGroup& group) noexcept { clearLines(group); });
    resetStates();
}

void SmallReverb::resetStates() noexcept { resetReverbStates(*this); }

// Audio thread, or where prepare runs.
void LargeReverb::reset() noexcept {
    forEachLine(nullptr, [](const LineGroup& group) noexcept { clearLines(group); });
    resetStates();
}

void LargeReverb::resetStates() noexcept { resetReverbStates(*this); }

// Audio thread, or where prepare runs.
void StretchCapture::resetStates() noexcept {
    clearStates(splitLowPass);
    clearStates(splitHighPass);
    lowAhead.drop();
    highAhead.drop();
    aheadPause = 0;
    clearStates(lofiLowPass);
    std::fill(std::begin(onsets), std::end(onsets), int64_t{0});
    std::fill(std::begin(onsetWindows), std::end(onsetWindows), OnsetWindow{});
    fastEnvelope = 0.0f;
    slowEnvelope = 0.0f;
    lastOnset = -1000000;
    inEnvelope = 0.0f;
    outEnvelope = 0.0f;
    gain = 1.0f;
    factor = 1.0;
    lofiRate = 44100.0;
    phaseMs = 0.0;
    plannedAnchor = -1;  // no grain plan
    heldLeft = 0.0f;
    heldRight = 0.0f;
    holdPhase = 0.0;
    smearIndex = 0;
    // onsetCount goes on counting: it only picks the next slot.
}

// Audio thread, or where prepare runs.
void StretchUnit::reset() noexcept {
    stretchCapture.resetStates();
    restartPending = 0;
    restartFade = 1.0f;
}

// Audio thread, or where prepare runs.
void SpaceUnit::reset() noexcept {
    echoWrite = 0;
    echoDelay = 0.0;  // the next block takes its target at once
    echoFeedback = echoFeedbackTarget;
    smallReverbFeedback = smallReverbFeedbackTarget;
    verbAmount = verbAmountTarget;
    spaceSend = 0.0f;
    wetOnlyGain = 0.0f;
    duckEnvelope = 0.0f;
    duckGain = 1.0f;
    inputPeak = 0.0f;
    smallReverb.resetStates();
    largeReverb.resetStates();
    clearStates(spaceLowCut);
    clearStates(spaceHighCut);
    clearStates(echoHighPass);
    largeMix = 0.0f;
    largeActive = 0;
    largeIdleSamples = 0;
    std::fill(std::begin(spaceGateClosing), std::end(spaceGateClosing), 0.0f);
    std::fill(std::begin(spaceGateGain), std::end(spaceGateGain), 1.0f);
    echoCleared = 0;
    verbCleared = 0;
    // No drop and no tail fade: a restarted engine sounds as a freshly
    // prepared one (these would otherwise carry a drop or a faded tail
    // across the restart for up to 25 ms).
    dropAmount = 0.0f;
    dropGain = 1.0f;
    tailFade = 1.0f;
    // Every line forgotten, every state 0: quiet from the start.
    spaceQuietSamples = std::numeric_limits<int32_t>::max();
}

// Audio thread, or where prepare runs.
void GateUnit::reset() noexcept {
    gateBlocked = 0;
    gateGain = 1.0f;
    gatePeriodBeats = 0.5;
    gateCell = kNoPosition;
}

// Audio thread, or where prepare runs.
void FilterUnit::reset(float sampleRate) noexcept {
    filterAmount = 0.0f;
    cutoffHz = 18000.0f;
    cutoffTarget = 18000.0f;
    for (FilterChannel& fc : filterChannels) {
        fc.ic1eq = 0.0f;
        fc.ic2eq = 0.0f;
    }
    flangerWrite = 0;
    std::fill(std::begin(flangerLow), std::end(flangerLow), 0.0f);
    std::fill(std::begin(flangerDamp), std::end(flangerDamp), 0.0f);
    flangerDepth = 0.0f;
    flangerDepthTarget = 0.0f;
    std::fill(std::begin(flangerEnvelope), std::end(flangerEnvelope), 0.0f);
    flangerGuard = 1.0f;
    // The 150 Hz split; updateDspFromParams moves it only when the
    // crossover changes.
    flangerLowCoefficient = 1.0f - std::exp(-942.47784f / sampleRate);
}

}  // namespace zq

// Audio thread (transport restart, state applied while stopped) or where
// prepare runs.
void ZQSKARVEN::resetEngine() {
    // Every line silent: the rings and reverb lines forgotten through their
    // horizons, the flanger and smear lines (a few kilobytes) zeroed.
    forEachEngineLine([](const zq::LineGroup& group) noexcept { zq::clearLines(group); });

    // The next block runs the coefficient update and takes its smoothing
    // afresh, whatever the cells and the rate say.
    blockInputs.dspForced = 1;
    blockInputs.smoothingValid = 0;

    // Clock and sequencer.
    sampleClock = 0;
    historyClock = 0;
    controlCounter = 0;
    stepPosition = -(int64_t{1} << 62);  // no step seen yet
    positionStepsPerBeat = 0;
    freeBeatPosition = 0.0;
    barStartSample = 0;
    randomBarCounter = 0;
    for (auto& kind : reseedSlots)
        for (zq::ReseedSlot& slot : kind) slot = zq::ReseedSlot{};

    // Effect rows: dry voices, no fades.
    for (zq::EffectRow& row : effectRows) {
        row.voice = zq::Voice{};
        row.previousVoice = zq::Voice{};
        row.olderVoice = zq::Voice{};
        row.previousFade = 0.0f;
        row.olderFade = 0.0f;
    }

    // Stretch.
    stretch.reset();

    // Unit triggers.
    for (zq::UnitTrigger& t : unitTriggers) t = zq::UnitTrigger{};
    std::fill(std::begin(unitActive), std::end(unitActive), uint8_t{0});
    std::fill(std::begin(unitStarted), std::end(unitStarted), uint8_t{0});
    std::fill(std::begin(unitLamps), std::end(unitLamps), uint8_t{0});
    std::fill(std::begin(unitLampsShown), std::end(unitLampsShown), uint8_t{0});
    cutUpReversed = 0;

    // Punch quantiser and input analysis (its coefficients stay).
    punchQuantActive = 0;
    for (auto& queueRow : punchQueue) std::fill(std::begin(queueRow), std::end(queueRow), uint8_t{0});
    analysis.reset();

    // Cut-Up: no window, nothing analysed; its settings copy stays.
    cutUp.holdUntilStep = zq::kNoPosition;
    cutUp.sixteenth = zq::kNoPosition;
    cutUp.eighth = zq::kNoPosition;
    cutUp.analysisBlock = zq::kNoPosition;
    cutUp.fillActive = 0;
    cutUp.restartRequest = 0;
    cutUp.recordStart = 0;
    cutUp.windowStart = -1;
    cutUp.category = -1;
    cutUp.analysisPick = -1;
    cutUp.nextDecision = 0.0;

    // Reverse and Gate.
    reverseEnvelope = 1.0f;
    gate.reset();

    // Filter and flanger.
    filter.reset(engineSampleRate);

    // Space: open gates, smoothed values at their targets; and no clear of
    // the tails pending.
    space.reset();
    rampSettings.tailsCleared = 0;

    // Bass keep: every lane at rest, its design kept.
    for (zq::BassKeepLane& lane : bassKeepLanes) {
        clearStates(lane.lowPass);
        clearStates(lane.highPass);
        lane.lowAhead.drop();
        lane.highAhead.drop();
        lane.lowPause = 0;
        lane.highPause = 0;
        lane.fade = 0.0f;
        lane.inEnvelope = 0.0f;
        lane.outEnvelope = 0.0f;
        lane.gain = 1.0f;
    }

    // Output: meter at rest, engage fade, mix and volume straight at their
    // targets (no fade-in from a stale value after a restart).
    output.reset(plainValue(kEngageParam), plainValue(kMixParam), plainValue(kVolumeParam));
    meterTimer = 0;
}
