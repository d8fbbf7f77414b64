// Records the effect object owns for the engine and the state loader, with
// their construction values. Only the fields that construction fixes are
// here yet; the parts that run these records add the rest of their fields.
#pragma once

#include <cstdint>
#include <vector>

#include "effect/catalogue.h"
#include "effect/scene.h"
#include "engine/biquad.h"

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
};

// The running state of one unit.
struct UnitTrigger {
    uint8_t on = 0;
    uint8_t manual = 0;
    int64_t startSample = 0;
    float lengthSamples = 1.0f;
    float randomDraw = 0.5f;
};

// A crossover lane that keeps a unit off the lows.
struct BassKeepLane {
    Biquad lowPass[4];   // left first, left second, right first, right second
    Biquad highPass[4];  // same order
    float fade = 0.0f;
    float lowLeft = 0.0f;
    float lowRight = 0.0f;
    float highLeft = 0.0f;
    float highRight = 0.0f;
    float inLeft = 0.0f;
    float inRight = 0.0f;
    float inEnvelope = 0.0f;
    float outEnvelope = 0.0f;
    float gain = 1.0f;
    float envelopeDecay = 0.99999f;
    float gainSmoothing = 0.0005f;
};

// Delay lines of the two reverbs, per channel (left first); sized by prepare.
struct SmallReverb {
    std::vector<float> combLines[2][4];
    std::vector<float> allpassLines[2][2];
};

struct LargeReverb {
    std::vector<float> combLines[2][8];
    std::vector<float> allpassLines[2][4];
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
};

struct RampSettings {
    float rampBeats = 4.0f;
    uint8_t rampTail = 0;
    uint8_t rampSilence = 0;
    uint8_t tailsCleared = 0;
};

// One parsed effect state block waiting for the audio thread.
struct LoaderSlot {
    static constexpr int32_t kRows = 25;
    static constexpr int32_t kLegacyRows = 7;
    Scene scenes[kRows] = {};
    float legacyValues[kLegacyRows][kSceneValues] = {};
    int32_t slot = 0;
    int32_t bank = 1;
    int32_t version = 3;
    float openValues[kNumParams] = {};
    bool hasOpen = false;
};

}  // namespace zq
