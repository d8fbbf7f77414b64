// The records of the engine's units (rows and voices, triggers, bass-keep
// lanes, reverbs, the Stretch unit, the Gate, Filter and Space units,
// the Cut-Up state, ...) with their construction values. The effect object holds them
// by value; the code that runs them is in engine/. This header needs only
// framework/ and engine/ headers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/ahead_cascade.h"
#include "engine/bass_keep_lane.h"
#include "engine/biquad.h"
#include "engine/line_group.h"
#include "engine/ring.h"
#include "engine/sizes.h"

namespace zq {

enum class VoiceKind : int32_t {
    Off = 0,  // dry
    Repeat = 1,
    Reverse = 2,
    Stretch = 3,
    Slice = 4,
};

// The repeat schedule of a Stutter voice.
struct RepeatSchedule {
    int64_t repeatStart = 0;
    int64_t cycleAnchor = 0;
    double repeatOffset = 0.0;
    double repeatLength = 0.0;
    double baseLength = 0.0;
    double cycleLength = 0.0;
    double maxLength = 1e18;
    double beatLength = 22050.0;  // one beat at 120 BPM and 44.1 kHz
    double targetLength = 0.0;
    int32_t count = 0;
    int32_t feel = 0;
    float trimFraction = 1.0f;
    float chance = 1.0f;
    uint8_t blocked = 0;
    float envelope = 1.0f;
    uint8_t wrapCycle = 1;
    uint8_t fadeToSilence = 0;
    float level = 1.0f;
    float randomDraw = 0.5f;
    float nextLevel = 1.0f;
    // ---- process frame and scheduler ----
    // Length in samples of a repeat that begins offset samples after the
    // voice's start (engine/effect_rows.cpp).
    double repeatLengthAt(double offset) const noexcept;
};

// One playback head of an effect row; a default Voice is the dry voice.
struct Voice {
    VoiceKind kind = VoiceKind::Off;
    int64_t sliceSource = 0;
    double sliceLength = 1.0;
    double sliceStartBeat = 0.0;
    double sliceOffset = 0.0;
    double slicePosition = -1.0;
    double fadeFromPosition = 0.0;
    double fadeCountdown = 0.0;
    double fadeLength = 64.0;
    double secondPosition = -1.0;
    double secondWeight = 0.0;
    double validFrom = 0.0;
    double fadeFromStep = 1.0;
    double secondStep = 1.0;
    RepeatSchedule schedule;
    double speed = 1.0;
    float pingLeft = 1.0f;
    float pingRight = 1.0f;
    int64_t reverseFrom = 0;
    int64_t startSample = 0;
    double span = 0.0;
    uint8_t sliceReversed = 0;
    float reverseGain = 1.0f;
};

// What a voice takes from the rest of the engine for one sample: the
// clock position being processed, its musical position and the tempo.
struct VoiceClock {
    int64_t sample = 0;           // samples since the last engine reset
    double beat = 0.0;            // beat of that sample
    float samplesPerBeat = 0.0f;  // at the current tempo and rate
};

// A stereo recording ring and the voices that read it. The rings are sized
// by prepare; until then they are empty and mask is 0.
struct EffectRow {
    std::vector<float> bufferLeft;
    std::vector<float> bufferRight;
    int64_t mask = 0;
    Voice voice;
    Voice previousVoice;
    Voice olderVoice;
    float previousFade = 0.0f;
    float previousFadeStep = 1.0f / 64.0f;
    float olderFade = 0.0f;
    float olderFadeStep = 1.0f / 64.0f;
    // ---- preparation and reset ----
    // Guards both buffers (always written at the same slot): read and write
    // them through it; a reset forgets them in constant time.
    RingHorizon horizon;

    // Any thread that owns the engine: the row's ring, both channels under
    // horizon, at the length sizes gives it (ring names the entry of this
    // row; null for a row that records nothing) or, without sizes, as it is.
    template <class F>
    void forEachLine(const EngineSizes* sizes, int64_t EngineSizes::*ring, F&& f) {
        visitLines(*this, sizes, ring, f);
    }
    template <class F>
    void forEachLine(const EngineSizes* sizes, int64_t EngineSizes::*ring, F&& f) const {
        visitLines(*this, sizes, ring, f);
    }
    template <class Self, class F>
    static void visitLines(Self& self, const EngineSizes* sizes, int64_t EngineSizes::*ring, F& f) {
        const size_t length = !sizes ? self.bufferLeft.size() : ring ? static_cast<size_t>(sizes->*ring) : 0;
        f(guardedLines(length, self.horizon, self.bufferLeft, self.bufferRight));
    }

    // ---- process frame and scheduler ----
    // Audio thread, per sample and voice (ZQSKARVEN::processEffectRow,
    // engine/effect_rows.cpp): one output pair of voice (this row's
    // current, previous or older voice) for the input pair at clock;
    // advances the voice's own state (repeat boundaries, slice heads), so
    // fading voices go on advancing as they fade. The ring is only read.
    // Depends on nothing but its arguments and the record.
    void readVoice(Voice& voice, float inLeft, float inRight, float& outLeft, float& outRight,
                   const VoiceClock& clock) const noexcept;
    // Audio thread (readVoice): the Repeat voice t samples after its start,
    // and the Slice voice at the clock's beat.
    void readRepeat(Voice& voice, double t, float inLeft, float inRight, float& outLeft,
                    float& outRight) const noexcept;
    void readSlice(Voice& voice, float& outLeft, float& outRight, const VoiceClock& clock) const noexcept;
    // Audio thread, per sample (ZQSKARVEN::processEffectRow, once the row
    // has recorded and is not at rest): the pair becomes the current
    // voice's output, crossfaded with the previous and older voices while
    // they fade; the fades step on.
    void playVoices(float& left, float& right, const VoiceClock& clock) noexcept;
};

// The running state of one unit.
struct UnitTrigger {
    uint8_t on = 0;
    uint8_t manual = 0;
    int64_t startSample = 0;
    float lengthSamples = 1.0f;
    float randomDraw = 0.5f;
};

// The lines of a reverb (either kind), each under its own horizon: per
// channel (left first) its combs, then its allpasses; at the lengths given
// or, with none, as they are.
template <class Reverb, int Combs, int Allpasses, class F>
void visitReverbLines(Reverb& reverb, const ReverbLengths<Combs, Allpasses>* lengths, F& f) {
    for (int ch = 0; ch < 2; ++ch) {
        for (int k = 0; k < Combs; ++k) {
            auto& line = reverb.combLines[ch][k];
            f(guardedLines(lengths ? static_cast<size_t>(lengths->comb[ch][k]) : line.size(),
                           reverb.combHorizons[ch][k], line));
        }
        for (int k = 0; k < Allpasses; ++k) {
            auto& line = reverb.allpassLines[ch][k];
            f(guardedLines(lengths ? static_cast<size_t>(lengths->allpass[ch][k]) : line.size(),
                           reverb.allpassHorizons[ch][k], line));
        }
    }
}

// Delay lines of the two reverbs, per channel (left first); sized by prepare.
struct SmallReverb {
    std::vector<float> combLines[2][4];
    std::vector<float> allpassLines[2][2];
    // ---- preparation and reset ----
    // Positions and states flattened per channel (left first): entry
    // 4 x channel + comb, 2 x channel + allpass.
    int32_t combPositions[8] = {};
    int32_t allpassPositions[4] = {};
    float combFilterStates[8] = {};
    // One horizon per line (each line has its own position).
    RingHorizon combHorizons[2][4];
    RingHorizon allpassHorizons[2][2];
    // Audio thread (or where prepare runs): silences every line and zeroes
    // the positions and damping states; allocation-free, constant time.
    void reset() noexcept;
    // The same without the lines (the engine reset empties every line itself).
    void resetStates() noexcept;
    // Any thread that owns the engine: the lines, as visitReverbLines lists them.
    template <class F>
    void forEachLine(const EngineSizes* sizes, F&& f) {
        visitReverbLines(*this, sizes ? &sizes->small : nullptr, f);
    }
    template <class F>
    void forEachLine(const EngineSizes* sizes, F&& f) const {
        visitReverbLines(*this, sizes ? &sizes->small : nullptr, f);
    }
    // ---- process frame and scheduler ----
    // Audio thread (the Space unit, engine/space.cpp): one sample of channel
    // ch (0 left, 1 right) through its four damped combs, averaged, and its
    // two allpasses in series; returns the reverb's output. active becomes
    // true when anything but 0 was written into a line or kept in a state.
    float process(int ch, float input, float feedback, bool& active) noexcept;
};

struct LargeReverb {
    std::vector<float> combLines[2][8];
    std::vector<float> allpassLines[2][4];
    // ---- preparation and reset ----
    int32_t combPositions[16] = {};    // 8 x channel + comb
    int32_t allpassPositions[8] = {};  // 4 x channel + allpass
    float combFilterStates[16] = {};
    RingHorizon combHorizons[2][8];
    RingHorizon allpassHorizons[2][4];
    void reset() noexcept;        // as SmallReverb::reset
    void resetStates() noexcept;  // as SmallReverb::resetStates
    template <class F>
    void forEachLine(const EngineSizes* sizes, F&& f) {
        visitReverbLines(*this, sizes ? &sizes->large : nullptr, f);
    }
    template <class F>
    void forEachLine(const EngineSizes* sizes, F&& f) const {
        visitReverbLines(*this, sizes ? &sizes->large : nullptr, f);
    }
    // ---- process frame and scheduler ----
    // As SmallReverb::process with eight combs (less damped) and four allpasses.
    float process(int ch, float input, float feedback, bool& active) noexcept;
};

struct BlockSmoothing;

// What the Space unit takes from the rest of the engine for one sample: which
// units run, and where their ramps stand (the engine works that out from the
// triggers, the Stut Feel, Ramp Time and Ramp End).
struct SpaceInputs {
    uint8_t spaceOn = 0;        // the Space unit runs
    uint8_t rampUnitsOn = 0;    // Stutter, Gate or Filter runs: a ramp of theirs may end
    uint8_t ended = 0;          // a ramp has ended: the chain drops, the tails may clear
    uint8_t silentEnd = 0;      // a Stutter "Fade Out" ramp that ends in silence runs
    float fadeProgress = 0.0f;  // how far that ramp is, 0..1 (0 without one)
};

// The Space unit: the echo lines and their filters, the two reverbs, the
// send filters, the smoothed amounts, the ducking, the gates that close
// the echo and the verb, the drop and tail fades, and the settings the
// coefficient update copies for it.
struct SpaceUnit {
    // Once its share is back at 0, the large reverb runs on this long
    // (while the verb gate is open) before it is reset.
    static constexpr float kLargeIdleSeconds = 8.0f;

    SmallReverb smallReverb;
    LargeReverb largeReverb;
    std::vector<float> echoLines[2];
    Biquad spaceLowCut[4];
    Biquad spaceHighCut[4];
    Biquad echoHighPass[2];
    RingHorizon echoHorizon;  // guards both echoLines
    int32_t echoWrite = 0;
    // Double: a float delay gliding by 0.0005 of the difference stalls short
    // of its target once that step is below half an ulp (two samples at
    // 48 kHz, more at higher rates), leaving the echo off the beat grid.
    double echoDelay = 0.0;
    float echoDelayTarget = 0.0f;
    float echoFeedback = 0.0f;
    float echoFeedbackTarget = 0.0f;
    float smallReverbFeedback = 0.0f;
    float smallReverbFeedbackTarget = 0.0f;
    float largeReverbFeedback = 0.0f;
    float verbAmount = 0.0f;
    float verbAmountTarget = 0.0f;
    float spaceSend = 0.0f;
    float wetOnlyGain = 0.0f;
    float inputPeak = 0.0f;
    float inputPeakDecay = 0.0f;
    float duckEnvelope = 0.0f;
    float duckGain = 0.0f;
    float duckAttack = 0.0f;
    float duckRelease = 0.0f;
    float spaceLowCutHz = 0.0f;   // design remembered by updateDspFromParams; -1 forces a new one
    float spaceHighCutHz = 0.0f;  // likewise
    float largeMix = 0.0f;
    uint8_t largeActive = 0;
    int32_t largeIdleSamples = 0;
    float spaceGateClosing[2] = {};  // echo, verb
    float spaceGateGain[2] = {};
    uint8_t echoCleared = 0;
    uint8_t verbCleared = 0;
    float dropAmount = 0.0f;  // drop of the chain after an ended ramp, 0..1
    float dropGain = 0.0f;    // 0.5 + 0.5 cos(pi x dropAmount), set before each use
    float tailFade = 0.0f;    // Space send and wet fade
    // Samples in a row after which every echo and reverb line and every
    // filter state of the unit held only zeros. Once that covers the longest
    // line, a sample with no send cannot make anything but zeros, and the
    // lines and filters are not run (their outcome is known exactly).
    int32_t spaceQuietSamples = 0;
    // Settings updateDspFromParams copies from the parameters; zero until
    // the first block.
    uint8_t wetOnly = 0;          // Space Feed is "Wet Only"
    float duckAmount = 0.0f;      // Space Duck / 100
    int32_t spaceEnding = 0;      // Space Ending option 0..3
    float rampStep = 0.0f;        // per-sample step of the 25 ms Space ramps
    uint8_t spaceHighCutOff = 0;  // the high-cut sections are skipped
    uint8_t spaceLowCutOn = 0;    // the send passes the low-cut sections
    // Set by prepare: int(kLargeIdleSeconds x rate) samples.
    int32_t largeIdleLimit = 352800;  // 8 s at 44.1 kHz

    // Where prepare runs (engine/prepare.cpp): the ducking and peak
    // followers, the large reverb's idle limit and the fixed echo filters
    // for sampleRate; the remembered send designs are forgotten, so the
    // next block designs them afresh.
    void prepare(float sampleRate) noexcept;
    // Audio thread (the engine reset) or where prepare runs
    // (engine/reset.cpp): open gates, smoothed values at their targets,
    // reverb and filter states at rest, no drop and no tail fade, quiet
    // from the start. The lines are left to the engine reset, which empties
    // every line.
    void reset() noexcept;

    // ---- process frame and scheduler ----
    // Audio thread (engine/space.cpp), in the block prologue: a delay not
    // set since the reset takes its target at once instead of gliding.
    void beginBlock() noexcept;
    // Audio thread (engine/space.cpp), per sample at the end of the chain:
    // left and right are the chain sample (scaled here by the drop),
    // dryLeft and dryRight the dry input (for the ducking); wet receives the
    // wet output pair. tailsCleared is the ramp's "tails cleared once" flag,
    // kept by the engine across samples (its reset clears it). Depends on
    // nothing but its arguments and the record.
    void process(float& left, float& right, float dryLeft, float dryRight, float wet[2], const SpaceInputs& in,
                 const BlockSmoothing& smoothing, uint8_t& tailsCleared) noexcept;
    // Audio thread (engine/space.cpp), per sample in the output stage: the
    // echo lines' shared write position moves on, wrapping at their (not
    // power-of-two) length.
    void advanceEchoWrite() noexcept;

    // Any thread that owns the engine: the two echo lines under echoHorizon,
    // then the small and the large reverb's lines; at the lengths sizes
    // gives or, without, as they are.
    template <class F>
    void forEachLine(const EngineSizes* sizes, F&& f) {
        visitLines(*this, sizes, f);
    }
    template <class F>
    void forEachLine(const EngineSizes* sizes, F&& f) const {
        visitLines(*this, sizes, f);
    }
    template <class Self, class F>
    static void visitLines(Self& self, const EngineSizes* sizes, F& f) {
        f(guardedLines(sizes ? static_cast<size_t>(sizes->echoLine) : self.echoLines[0].size(), self.echoHorizon,
                       self.echoLines[0], self.echoLines[1]));
        self.smallReverb.forEachLine(sizes, f);
        self.largeReverb.forEachLine(sizes, f);
    }
};

// The analysis of one recorded onset, summed while the capture is written:
// the window runs from 64 samples before the onset (which only warm up the
// mid filter) to the end of the long kick window. A grain plan reads these
// sums instead of reading the capture back, so a plan costs the same small
// amount however many onsets it weighs.
struct OnsetWindow {
    int64_t position = 0;  // the onset these sums belong to
    // Next clock position to take in; past the window's end once complete
    // (the largest value for an empty slot).
    int64_t next = std::numeric_limits<int64_t>::max();
    Biquad midLowPass[2];  // the 1500 Hz band limit of the high band, from rest at position - 64
    double high = 0.0;     // sums of squares over the short window (20 ms)
    double low = 0.0;
    double mid = 0.0;
    double longHigh = 0.0;  // over the long kick window (60 ms)
    double longLow = 0.0;
};

// The Stretch unit's own capture of the input: band rings, smear lines and
// the filter sections, all sized or designed by prepare.
struct StretchCapture {
    std::vector<float> lowLeft;
    std::vector<float> lowRight;
    std::vector<float> highLeft;
    std::vector<float> highRight;
    Biquad splitLowPass[4];
    Biquad splitHighPass[4];
    Biquad lofiLowPass[4];
    std::vector<float> smearLeft;
    std::vector<float> smearRight;
    // ---- preparation and reset ----
    int64_t lowMask = 0;
    int64_t highMask = 0;
    // Guards the four band rings (all written at the same slot). The smear
    // lines are small enough to clear outright.
    RingHorizon bandHorizon;
    int64_t anchor = 0;
    int64_t onsets[64] = {};  // 0: empty slot
    uint32_t onsetCount = 0;
    float fastEnvelope = 0.0f;
    float slowEnvelope = 0.0f;
    int64_t lastOnset = 0;
    float sampleRate = 0.0f;
    float inEnvelope = 0.0f;
    float outEnvelope = 0.0f;
    float gain = 0.0f;
    float envelopeDecay = 0.0f;
    float gainSmoothing = 0.0f;
    double readHead = 0.0;
    double grainStart = 0.0;
    double previousGrainStart = 0.0;
    double cycleStart = 0.0;
    double cycleLength = 0.0;
    double previousGrainLength = 0.0;
    double startPosition = 0.0;
    double startOffset = 0.0;
    double factor = 0.0;
    double lofiRate = 0.0;
    double phaseMs = 0.0;
    double factorSmoothing = 0.0;
    double rateSmoothing = 0.0;
    double phaseSmoothing = 0.0;
    int64_t plannedAnchor = 0;
    // Unsigned: it runs for hours of lo-fi, and 2^32 is a multiple of 16,
    // so the redesign cadence holds across the wrap.
    uint32_t lofiCounter = 0;
    float heldLeft = 0.0f;
    float heldRight = 0.0f;
    double holdPhase = 0.0;
    int32_t smearIndex = 0;
    // ---- stretch unit ----
    // The analysis windows of the onsets, slot for slot with onsets, and
    // their lengths in samples (set by prepare): the short window W and the
    // long one of the kick test.
    OnsetWindow onsetWindows[64];
    int64_t shortWindow = 0;
    int64_t longWindow = 0;
    Biquad midDesign;  // the windows' mid filter as designed for this rate (states unused)

    // Audio thread (or where prepare runs): returns the followers and
    // smoothed values to rest; onsetCount is kept. The lines are left to
    // the engine reset, which empties every line.
    void resetStates() noexcept;

    // Any thread that owns the engine: the four band rings under
    // bandHorizon (the capture length), then the two smear lines, which
    // have no horizon; at the lengths sizes gives or, without, as they are.
    template <class F>
    void forEachLine(const EngineSizes* sizes, F&& f) {
        visitLines(*this, sizes, f);
    }
    template <class F>
    void forEachLine(const EngineSizes* sizes, F&& f) const {
        visitLines(*this, sizes, f);
    }
    template <class Self, class F>
    static void visitLines(Self& self, const EngineSizes* sizes, F& f) {
        f(guardedLines(sizes ? static_cast<size_t>(sizes->capture) : self.lowLeft.size(), self.bandHorizon,
                       self.lowLeft, self.lowRight, self.highLeft, self.highRight));
        f(plainLine(sizes ? static_cast<size_t>(sizes->smearLine) : self.smearLeft.size(), self.smearLeft));
        f(plainLine(sizes ? static_cast<size_t>(sizes->smearLine) : self.smearRight.size(), self.smearRight));
    }

    // Audio thread (engine/stretch.cpp), all allocation-free:
    // Records an onset at position into the next slot and takes in from the
    // capture what of its window is already written (up to now).
    void recordOnset(int64_t position, int64_t now) noexcept;
    // Takes the freshly written slot now into every window still open.
    void advanceOnsetWindows(int64_t now) noexcept;
    // The band split run ahead over the dry input (the capture's input while
    // the units before it are at rest), taken while the prediction holds.
    AheadCascade<true> lowAhead;
    AheadCascade<true> highAhead;
    int32_t aheadPause = 0;  // stretches to skip after a mispredicted one
    // Audio thread, at the start of each stretch of n (at most 64) samples.
    void runAhead(const float* dryLeft, const float* dryRight, int32_t n) noexcept;
    // Brings a window up to now (or its end) from the capture.
    void catchUp(OnsetWindow& window, int64_t now) noexcept;
    // The window's sums as a plan made at now sees them: what lies after now
    // is not written yet (the slots still hold audio one capture length
    // old) and counts as 0.
    struct OnsetMeasure {
        double high, low, mid, longHigh, longLow;
    };
    OnsetMeasure measureOnset(OnsetWindow& window, int64_t now) noexcept;
};

// ---- preparation and reset: records of the units, with their construction values ----
// What updateDspFromParams hands the Stretch unit; prepare sets the capture length.
struct StretchSettings {
    double factor = 0.0;
    double cycleMs = 0.0;
    double lofiRate = 0.0;
    double phaseMs = 0.0;
    int32_t start = 0;
    int64_t captureLength = 0;
};

// The Stretch unit: its capture (with the play state of the grains, the
// lo-fi and smear paths and the level guard), the settings the coefficient
// update copies for it, and the restart the trigger scheduler asks for. Its
// processing reads nothing of the engine but what it is handed.
struct StretchUnit {
    StretchCapture stretchCapture;
    StretchSettings stretchSettings;
    // A restart: while pending the stretch fades out (restartFade to 0),
    // then starts a new plan from restartAnchor and fades back in.
    uint8_t restartPending = 0;
    float restartFade = 0.0f;  // 1 after a reset
    int64_t restartAnchor = 0;

    // Where prepare runs (engine/prepare.cpp), once the capture's lines have
    // their lengths for sizes: the masks, the capture's followers, filter
    // designs and smoothing constants for sampleRate, and the capture
    // length in stretchSettings.
    void prepare(const EngineSizes& sizes, float sampleRate) noexcept;
    // Audio thread (the engine reset) or where prepare runs
    // (engine/reset.cpp): the capture's followers and smoothed values at
    // rest, no restart pending and restartFade 1. The lines are left to the
    // engine reset, which empties every line.
    void reset() noexcept;

    // Any thread that owns the engine: the capture's lines (the four band
    // rings under their horizon, then the two smear lines).
    template <class F>
    void forEachLine(const EngineSizes* sizes, F&& f) {
        stretchCapture.forEachLine(sizes, f);
    }
    template <class F>
    void forEachLine(const EngineSizes* sizes, F&& f) const {
        stretchCapture.forEachLine(sizes, f);
    }

    // Audio thread (engine/stretch.cpp), all allocation-free and bounded:
    // One sample (left, right) in the chain at clock position sampleClock:
    // captures and analyses it and, while row's voice (the Stretch row)
    // sounds or fades, replaces the pair by the stretched output; steps the
    // row's voice fade. While the voice does not sound the pair is left
    // exactly as it came (the bass-keep lane's bypass relies on that).
    void process(float& left, float& right, EffectRow& row, int64_t sampleClock, float samplesPerBeat) noexcept;
    // The position the grains of a plan for anchor begin from, for Stretch
    // Start option start: the anchor itself, or the latest of the hits of
    // the two beats before it that the start accepts. now is the clock
    // position of the plan.
    double searchStart(int64_t anchor, int32_t start, float samplesPerBeat, int64_t now) noexcept;
    // Audio thread, from the trigger scheduler (engine/scheduler.cpp): a
    // run that starts from position (a new anchor, no plan yet, the level
    // guard open).
    void startRun(int64_t position) noexcept;
    // Audio thread, the scheduler's lag check: how far the stretched read
    // lags behind the input at now. The estimate from the current factor
    // misses the lag built up at a larger one earlier in the run: the read
    // head itself says how far back it is while its plan is the current
    // anchor's.
    double readLag(int64_t now) const noexcept;
};

struct BlockSmoothing;  // the per-block smoothing the units take, with the process frame below

// The Gate unit: its smoothed gain, the pulse it counts and the chance
// roll of that pulse, the Random shape of the beat, and the shape a scene
// or a held Gate keeps while Gate Shape reads "Silence".
struct GateUnit {
    float gateGain = 1.0f;
    double gatePeriodBeats = 0.5;
    int64_t gateCell = 0;
    uint8_t gateBlocked = 0;
    int64_t randomShapeBeat = std::numeric_limits<int64_t>::min();  // none
    int32_t randomShape = 9;
    int32_t gateShapeHold = -1;  // no hold
    // Written by the hand-trigger intake: the Gate is held by hand or latch.
    uint8_t gateHoldActive = 0;

    // Audio thread (the engine reset) or where prepare runs
    // (engine/reset.cpp): gain open, pulse back to its default, no pulse
    // seen and none blocked. The shape hold, the Random shape and the hold
    // flag are not touched (a restart's allEffectsOff clears the hold).
    void reset() noexcept;

    // Where a beat falls among the pulses: its position counted in pulses
    // and the pulse it lies in.
    struct Pulse {
        double position = 0.0;
        int64_t cell = 0;
    };
    // Audio thread, per sample while the Gate is on (engine/gate_filter.cpp):
    // the pulse at beat, for the pulse length set now.
    Pulse pulseAt(double beat) const noexcept;
    // Audio thread: a pulse other than the one last seen begins there, so
    // its chance is to be rolled.
    bool begins(const Pulse& pulse) const noexcept { return pulse.cell != gateCell; }

    // What one sample takes from outside the record.
    struct Input {
        uint8_t on = 0;  // the Gate's trigger; everything below is read only while on
        double beat = 0.0;
        Pulse pulse;  // pulseAt(beat)
        // 1 where a pulse begins (begins(pulse)) whose chance roll failed,
        // so the whole pulse passes; taken only at a pulse's first sample.
        uint8_t blocked = 0;
        int32_t shape = 0;       // Gate Shape's option
        float shapeCell = 0.0f;  // Gate Shape's normalized cell: tells "Random" from "Silence"
        float randomDraw = 0.5f;  // the trigger's draw, which picks each beat's Random shape
    };
    // Audio thread, per sample in the chain after Stutter
    // (engine/gate_filter.cpp, through ZQSKARVEN::processGate): the pair
    // times the gain smoothed toward the shape's value at the pulse phase
    // (toward 1 while off), inside the lane when one is given (nullptr:
    // none), fading it by fadeStep. Depends only on the inputs, the record
    // and the lane.
    void process(float& left, float& right, const Input& in, const BlockSmoothing& smoothing, BassKeepLane* lane,
                 float fadeStep) noexcept;
    // Audio thread: off, its gain already 1 and without a lane, process
    // leaves the pair and the record as they are (the smoothing would keep
    // 1 and the product be the sample itself).
    bool atRest(bool on, const BassKeepLane* lane) const noexcept { return !on && gateGain == 1.0f && lane == nullptr; }
};

// One state-variable filter channel of the Filter unit.
struct FilterChannel {
    float sampleRate = 0.0f;
    float maxCutoff = 0.0f;
    float g = 0.0f;
    float k = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    float ic1eq = 0.0f;
    float ic2eq = 0.0f;
};

// The Filter unit with its flanger: the filter channels, the smoothed
// amount and cutoff, the flanger's lines, taps and level guard, and the
// settings the coefficient update copies for it.
struct FilterUnit {
    FilterChannel filterChannels[2];
    float filterAmount = 0.0f;
    float cutoffHz = 18000.0f;
    float cutoffTarget = 0.0f;
    std::vector<float> flangerLines[2];
    int32_t flangerWrite = 0;
    // Both taps and the write slot wrap with this (line length - 1): the
    // lines cover the full 6 ms depth at any rate.
    int32_t flangerMask = 0;
    float flangerLow[2] = {};
    float flangerDamp[2] = {};
    float flangerLowCoefficient = 0.0f;
    float flangerDepth = 0.0f;
    float flangerDepthTarget = 0.0f;
    float flangerEnvelope[2] = {};
    float flangerGuard = 0.0f;
    float flangerEnvelopeDecay = 0.0f;
    double freeLfoPhase = 0.0;
    uint32_t coefficientCounter = 0;  // Filter samples; coefficients every 16th
    // Settings updateDspFromParams copies from the parameters; zero until
    // the first block.
    int32_t filterType = 0;          // Filter Type option: 0 LP, 1 HP, 2 Flange
    float flangerFeedback = 0.0f;
    float flangerBlend = 0.0f;
    int32_t flangeCycle = 0;         // Flange Cycle option 0..3 (3: free LFO)
    float flangerSweepDepth = 0.0f;  // Flange Depth / 100
    uint8_t fastCutoffSmoothing = 0;

    // Where prepare runs, after the lines are sized for sizes
    // (engine/prepare.cpp): the mask, the guard's decay and the channels'
    // rate at sampleRate.
    void prepare(const EngineSizes& sizes, float sampleRate) noexcept;
    // Audio thread (the engine reset) or where prepare runs
    // (engine/reset.cpp): amount, cutoff, filter and flanger states at
    // rest, the flanger's 150 Hz split for sampleRate. The lines are left
    // to the engine reset, which empties every line.
    void reset(float sampleRate) noexcept;

    // Audio thread, per sample in the chain after the Gate
    // (engine/gate_filter.cpp, through ZQSKARVEN::processFilter): the amount
    // smoothed toward on, the pair blended with the low- or high-pass or the
    // flanger (delays from sampleRate, the engine's rate), inside the lane
    // when one is given (nullptr: none), fading it by fadeStep. Depends only
    // on the inputs, the record (its lines sized and prepared) and the lane.
    void process(float& left, float& right, bool on, const BlockSmoothing& smoothing, float sampleRate,
                 BassKeepLane* lane, float fadeStep) noexcept;
    // Audio thread: every 16th filter sample (from process) and at a
    // transport restart: the channels' coefficients for cutoffHz, limited to
    // 20 Hz .. 18 kHz and below 0.49 of each channel's rate.
    void updateCoefficients() noexcept;

    // Any thread that owns the engine: the two flanger lines (left first),
    // short enough to be zeroed outright, so without a horizon; at the
    // length sizes gives or, without, as they are.
    template <class F>
    void forEachLine(const EngineSizes* sizes, F&& f) {
        visitLines(*this, sizes, f);
    }
    template <class F>
    void forEachLine(const EngineSizes* sizes, F&& f) const {
        visitLines(*this, sizes, f);
    }
    template <class Self, class F>
    static void visitLines(Self& self, const EngineSizes* sizes, F& f) {
        for (auto& line : self.flangerLines)
            f(plainLine(sizes ? static_cast<size_t>(sizes->flangerLine) : line.size(), line));
    }
};

// A step, cell or block position not seen yet.
inline constexpr int64_t kNoPosition = std::numeric_limits<int64_t>::min();
// Room a recording row keeps behind a held repeat or window, so the
// material it reads is never overwritten.
inline constexpr int64_t kRecordGuard = 8192;

// The Cut-Up unit's working state and settings copy.
struct CutUpState {
    // recordStart while the recording of the window is paused.
    static constexpr int64_t kRecordingPaused = std::numeric_limits<int64_t>::max();
    int64_t holdUntilStep = std::numeric_limits<int64_t>::min();
    int64_t sixteenth = std::numeric_limits<int64_t>::min();
    uint8_t fillActive = 0;
    int64_t recordStart = 0;
    int64_t windowStart = -1;  // no window held
    int64_t windowRecordStart = 0;
    double barLength = 88200.0;
    double blockStartBeat = 0.0;
    double nextDecision = 0.0;
    int64_t eighth = std::numeric_limits<int64_t>::min();
    int64_t windowBar = 0;
    int64_t checkedBar = 0;
    int64_t analysisBlock = std::numeric_limits<int64_t>::min();
    uint8_t restartRequest = 0;
    int32_t category = -1;
    int32_t analysisPick = -1;
    float firstBarEnergy[64] = {};
    float secondBarEnergy[64] = {};
    int32_t pickStep[4] = {0, 4, 8, 12};
    int32_t altStep[4] = {0, 4, 8, 12};
    float altDraw[4] = {};
    float lengthDraw[4] = {};
    float oddDraw[4] = {};
    float move = 0.0f;
    float size = 0.0f;
    float wild = 0.0f;
    int32_t fill = 0;
    int32_t pick = 0;
    int32_t held = 0;
};
// ---- end of preparation and reset ----

struct RampSettings {
    float rampBeats = 4.0f;
    uint8_t rampTail = 0;
    uint8_t rampSilence = 0;
    uint8_t tailsCleared = 0;
};

// ---- process frame and scheduler ----
// Input energy per bar for the Cut-Up analysis: two bands (low, mid) of 32
// bins each for the current bar (0) and the three before it, plus one
// overflow value per band for what falls past the bar's last bin.
struct EnergyHistory {
    static constexpr int kBars = 4;
    static constexpr int kBands = 2;
    static constexpr int kBins = 32;
    float bins[kBars][kBands][kBins] = {};
    float overflow[kBands] = {};

    void clear() noexcept {
        for (auto& bar : bins)
            for (auto& band : bar)
                for (float& v : band) v = 0.0f;
        overflow[0] = overflow[1] = 0.0f;
    }
    // A new bar: everything moves back one bar (the oldest is dropped), and
    // the overflow of the bar that ended opens the new one.
    void nextBar() noexcept {
        for (int b = kBars - 1; b > 0; --b)
            for (int band = 0; band < kBands; ++band)
                for (int i = 0; i < kBins; ++i) bins[b][band][i] = bins[b - 1][band][i];
        for (int band = 0; band < kBands; ++band) {
            for (int i = 0; i < kBins; ++i) bins[0][band][i] = 0.0f;
            bins[0][band][0] = overflow[band];
            overflow[band] = 0.0f;
        }
    }
};

// The per-block smoothing coefficients (each exp(-1 / (T x rate))) and the
// engage fade's step, computed once per block and handed to the units.
struct BlockSmoothing {
    float fast = 0.0f;     // 5 ms: mix, volume, Reverse envelope, Filter amount, Space send
    float slow = 0.0f;     // 30 ms: Space feedback and verb amounts
    float gate = 0.0f;     // 0.8 ms: gate gain, Space wet-only gain
    float flanger = 0.0f;  // 10 ms: flanger depth
    float cutoff = 0.0f;   // 2 ms with fast cutoff smoothing, else 10 ms
    float engageStep = 0.0f;
};
// ---- end of process frame and scheduler ----

// ---- output stage ----
// The output stage: the dry input, the chain and the Space tail mixed, the
// engage fade, the volume, and the meter that follows what leaves.
struct OutputStage {
    float engageFade = 0.0f;
    float mixSmoothed = 0.0f;
    float volumeSmoothed = 0.0f;
    // The meter's second-order follower: level, its rate of change, and
    // per sample the natural angular frequency squared, the damping term
    // and the step of the level.
    float meterLevel = 0.0f;
    float meterVelocity = 0.0f;
    float meterCoefficients[3] = {};

    // Where prepare runs (engine/output.cpp): the meter's coefficients for
    // sampleRate.
    void prepare(float sampleRate) noexcept;
    // Audio thread (the engine reset) or where prepare runs
    // (engine/output.cpp): meter at rest; engage fade, mix and volume
    // straight at what the plain Engage, Mix (%) and Volume (dB) ask, so a
    // restart does not fade in from a stale value.
    void reset(float engage, float mixPercent, float volumeDb) noexcept;

    // Audio thread, once per sample before the output: mix and volume
    // glide toward their targets with smoothing.fast; the engage fade moves
    // linearly toward engageTarget by smoothing.engageStep.
    void advance(float mixTarget, float volumeGain, float engageTarget, const BlockSmoothing& smoothing) noexcept {
        smoothToward(mixSmoothed, mixTarget, smoothing.fast);
        smoothToward(volumeSmoothed, volumeGain, smoothing.fast);
        if (engageFade < engageTarget) {
            engageFade = std::min(engageFade + smoothing.engageStep, engageTarget);
        } else if (engageFade > engageTarget) {
            engageFade = std::max(engageFade - smoothing.engageStep, engageTarget);
        }
    }
    // Audio thread, per sample and channel: the output from the dry input,
    // the chain output and the Space wet output, with Space's wet-only gain
    // and tail fade. The wet output is added outside the engage fade, so
    // tails outlive a disengage.
    float outputSample(float dry, float chain, float wet, float wetOnlyGain, float tailFade) const noexcept {
        const float mixed = dry + mixSmoothed * (chain * (1.0f - wetOnlyGain) - dry);
        const float chainPart = engageFade * (mixed - dry);
        const float tailPart = mixSmoothed * wet * tailFade;
        return volumeSmoothed * (dry + chainPart + tailPart);
    }
    // Audio thread, per sample with an output: the meter follows the mean
    // magnitude of the output pair (a host with one output passes it twice).
    void followMeter(float left, float right) noexcept {
        const float x = (std::fabs(left) + std::fabs(right)) * 0.5f;
        meterVelocity = meterVelocity + meterCoefficients[0] * (x - meterLevel) - meterCoefficients[1] * meterVelocity;
        meterLevel = meterLevel + meterCoefficients[2] * meterVelocity;
    }

    // y moves toward x with coefficient c and lands on it once close.
    static void smoothToward(float& y, float x, float c) noexcept {
        y += (x - y) * (1.0f - c);
        if (std::fabs(x - y) < 1e-4f) y = x;
    }
};

// ---- input analysis ----
// Input analysis for the Cut-Up unit's rhythm picks: a low band (below
// about 100 Hz) and a mid band (about 1.5 to 5 kHz) of the mono input,
// whose energies are summed into 32 bins per bar.
struct InputAnalysis {
    // Low-band states 0-1, subtracted high-pass states 2-3, mid-band states
    // 4-5, then the 100, 1500 and 5000 Hz coefficients.
    float inputAnalysis[9] = {};
    EnergyHistory energyHistory;
    // Clock positions from..until-1 share the analysis bin `bin` while the
    // bar start, the bar length and the rate (bits) are the ones recorded.
    struct AnalysisBinWindow {
        int64_t from = 0;
        int64_t until = 0;  // empty
        int64_t barStart = 0;
        uint32_t samplesPerBar = 0;
        uint32_t rate = 0;
        int64_t bin = 0;
    };
    AnalysisBinWindow analysisBinWindow;

    // Where prepare runs (engine/input_analysis.cpp): the one-pole
    // coefficients for sampleRate, states at rest, the history empty.
    void prepare(float sampleRate) noexcept;
    // Audio thread (the engine reset) or where prepare runs
    // (engine/input_analysis.cpp): states at rest and the history empty;
    // the coefficients stay.
    void reset() noexcept;
    // Any thread: the energy bin of clock position clock in the bar that
    // began at barStart, looking 8 ms ahead so a hit lands in the bin of
    // the step it belongs to; 32 past the bar's last bin, negative before
    // the bar. It never falls as clock rises.
    static int64_t analysisBinAt(int64_t clock, int64_t barStart, float samplesPerBar, float sampleRate) noexcept;
    // Audio thread, per sample (engine/input_analysis.cpp): takes the dry
    // pair (already finite) at clock position clock into both bands and
    // adds their energies to the current bar's bin.
    void analyseInput(float left, float right, int64_t clock, int64_t barStart, float samplesPerBar,
                      float sampleRate) noexcept;
};

}  // namespace zq
