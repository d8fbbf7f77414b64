// What the block adapter hands to the effect for one audio block.
#pragma once

#include <cstdint>

namespace zol {

struct MidiEvent {
    int32_t deltaFrames = 0;
    uint8_t data[3] = {0, 0, 0};
    uint8_t length = 0;
};

// Built on the adapter's stack for each block; valid only during process.
struct ProcessContext {
    float** inputs = nullptr;
    float** outputs = nullptr;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    int32_t numFrames = 0;
    const MidiEvent* events = nullptr;
    int32_t numEvents = 0;
    double sampleRate = 44100.0;

    bool hasTimeInfo = false;
    bool playing = false;
    bool recording = false;
    bool cycleActive = false;
    bool tempoValid = false;
    bool ppqValid = false;
    double tempo = 120.0;
    double ppqPos = 0.0;
    double barStartPos = 0.0;
    double cycleStartPos = 0.0;
    double cycleEndPos = 0.0;
    double samplePos = 0.0;
    int32_t timeSigNumerator = 4;
    int32_t timeSigDenominator = 4;
};

}  // namespace zol
