// The audio-thread side of the framework: one host block becomes one call of
// the effect's process. Allocates nothing and takes no lock.
#include "framework/numeric.h"
#include "framework/platform.h"
#include "framework/plugin.h"

namespace zol {

namespace {

// The five validity flags go to the host as the filter of the time request, asking only for the
// fields that readTransport reads.
constexpr intptr_t kTimeRequestMask = vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstBarsValid |
                                      vst::kVstCyclePosValid | vst::kVstTimeSigValid;
static_assert(kTimeRequestMask == 0x3E00);

// Stable in-place insertion sort by frame offset.
void sortByOffset(MidiEvent* events, int32_t count) {
    // Only strictly greater offsets are shifted, so events with equal offsets keep their arrival
    // order; for example, offsets 5, 2a, 2b become 2a, 2b, 5.
    for (int32_t i = 1; i < count; ++i) {
        const MidiEvent e = events[i];
        int32_t j = i - 1;
        while (j >= 0 && events[j].deltaFrames > e.deltaFrames) {
            events[j + 1] = events[j];
            --j;
        }
        events[j + 1] = e;
    }
}

// A field is copied only when its validity flag is set, so a field without its flag keeps the
// value the freshly built ProcessContext had; samplePos is copied either way.
void readTransport(const vst::VstTimeInfo& t, ProcessContext& c) {
    c.hasTimeInfo = true;
    c.playing = (t.flags & vst::kVstTransportPlaying) != 0;
    c.recording = (t.flags & vst::kVstTransportRecording) != 0;
    c.cycleActive = (t.flags & vst::kVstTransportCycleActive) != 0;
    c.tempoValid = (t.flags & vst::kVstTempoValid) != 0;
    c.ppqValid = (t.flags & vst::kVstPpqPosValid) != 0;
    if (c.tempoValid) c.tempo = t.tempo;
    if (c.ppqValid) c.ppqPos = t.ppqPos;
    if (t.flags & vst::kVstBarsValid) c.barStartPos = t.barStartPos;
    if (t.flags & vst::kVstCyclePosValid) {
        c.cycleStartPos = t.cycleStartPos;
        c.cycleEndPos = t.cycleEndPos;
    }
    c.samplePos = t.samplePos;
    if (t.flags & vst::kVstTimeSigValid) {
        c.timeSigNumerator = t.timeSigNumerator;
        c.timeSigDenominator = t.timeSigDenominator;
    }
}

// An output that is also one of the inputs (in-place processing) must not be cleared, or process
// would read silence instead of its input.
bool isInput(const float* buffer, float* const* inputs, int32_t numInputs) {
    if (!inputs) return false;
    for (int32_t k = 0; k < numInputs; ++k) {
        if (inputs[k] == buffer) return true;
    }
    return false;
}

}  // namespace

void Plugin::processBlock(float** inputs, float** outputs, int32_t numFrames) {
    platform::ScopedFlushToZero flushToZero;

    // The exchange marks the effect prepared before prepare runs, so only the first block after
    // prepared was cleared calls it.
    if (!prepared.exchange(true, std::memory_order_acq_rel)) {
        int32_t size = blockSize.load(std::memory_order_relaxed);
        // With no block size known yet, the current block's length is used, such as 512 frames.
        if (size <= 0) size = numFrames;
        try {
            prepare(sampleRate.load(std::memory_order_relaxed), size);
        } catch (...) {
            // Out of memory for the new rate: the block still runs, so the
            // effect can pass the signal on with what it has; the next block
            // tries again.
            prepared.store(false, std::memory_order_relaxed);
        }
    }

    // The exchange clears the flag in the same step that reads it, so a pending state is applied
    // once, after any preparation and before process.
    if (stateDirty.exchange(0, std::memory_order_acq_rel) != 0) applyPendingState();

    // blockSize only ever grows, so a later prepare is sized for the largest block seen so far.
    if (numFrames > blockSize.load(std::memory_order_relaxed)) blockSize.store(numFrames, std::memory_order_relaxed);

    ProcessContext context;
    context.inputs = inputs;
    context.outputs = outputs;
    context.numInputs = numInputs;
    context.numOutputs = numOutputs;
    context.numFrames = numFrames;
    context.sampleRate = sampleRate.load(std::memory_order_relaxed);

    int32_t eventCount = midiInCount.load(std::memory_order_acquire);
    if (eventCount < 0) eventCount = 0;
    // The count is clamped into [0, kMaxMidiEvents] before it indexes midiIn.
    if (eventCount > kMaxMidiEvents) eventCount = kMaxMidiEvents;
    if (eventCount >= 2) sortByOffset(midiIn, eventCount);
    for (int32_t i = 0; i < eventCount; ++i) {
        // Events past the block's end land on its last frame; with 256 frames, offset 300 becomes
        // 255.
        if (midiIn[i].deltaFrames >= numFrames) midiIn[i].deltaFrames = numFrames - 1;
    }
    context.events = midiIn;
    context.numEvents = eventCount;

    if (hostCallback && hostEffect) {
        // A nonzero answer is read as the address of a VstTimeInfo; zero means the host gave no
        // time, and the context keeps its defaults.
        const intptr_t answer = hostCallback(hostEffect, vst::audioMasterGetTime, 0, kTimeRequestMask, nullptr, 0.0f);
        if (answer != 0) readTransport(*reinterpret_cast<const vst::VstTimeInfo*>(answer), context);
    }

    if (outputs) {
        for (int32_t c = 0; c < numOutputs; ++c) {
            float* out = outputs[c];
            // Outputs that alias no input start from silence, so process can add into them or
            // leave them untouched.
            if (!out || isInput(out, inputs, numInputs)) continue;
            for (int32_t i = 0; i < numFrames; ++i) out[i] = 0.0f;
        }
    }

    // Reset before process, so the effect's outgoing events are counted from index 0.
    midiOutCount = 0;
    process(context);
    // This block's incoming events are consumed; the next block sees only events stored after this
    // point.
    midiInCount.store(0, std::memory_order_relaxed);

    if (midiOutCount > 0 && hostCallback && hostEffect && sendsMidi) {
        // The count is capped at kMaxMidiEvents, the bound of the loops below.
        const int32_t count = midiOutCount > kMaxMidiEvents ? kMaxMidiEvents : midiOutCount;
        for (int32_t i = 0; i < count; ++i) {
            vst::VstMidiEvent& e = midiOutVst[i];
            // Each event is reset first, so every field not set below is zero.
            e = vst::VstMidiEvent{};
            e.type = vst::kVstMidiType;
            e.byteSize = static_cast<int32_t>(sizeof(vst::VstMidiEvent));
            e.deltaFrames = midiOut[i].deltaFrames;
            for (int b = 0; b < 3; ++b) e.midiData[b] = static_cast<char>(midiOut[i].data[b]);
            e.midiData[3] = 0;
            midiOutPtrs[i] = reinterpret_cast<vst::VstEvent*>(&e);
        }
        midiOutList.numEvents = count;
        midiOutList.reserved = 0;
        for (int32_t i = 0; i < count; ++i) midiOutList.events[i] = midiOutPtrs[i];
        hostCallback(hostEffect, vst::audioMasterProcessEvents, 0, 0, &midiOutList, 0.0f);
        midiOutCount = 0;
    }
}

}  // namespace zol
