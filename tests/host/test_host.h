// A small VST 2.4 host for tests: loads a plug-in library with dlopen,
// creates the effect through VSTPluginMain, answers the host callback
// (version, time info from a transport the test controls, automation
// records) and runs audio blocks. Text queries fill the host buffer with
// guard bytes and report through gtest anything written past the limit or
// left without a terminator.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/vst2.h"

namespace zqtest {

// The transport the host reports for audioMasterGetTime.
struct Transport {
    bool answer = true;    // false: the host answers the time query with null
    int32_t flags = 0;     // vst::kVstTransportPlaying | vst::kVstTempoValid | ...
    double samplePos = 0.0;
    double sampleRate = 44100.0;
    double ppqPos = 0.0;
    double tempo = 120.0;
    double barStartPos = 0.0;
    double cycleStartPos = 0.0;
    double cycleEndPos = 0.0;
    int32_t timeSigNumerator = 4;
    int32_t timeSigDenominator = 4;
    // When true, process() moves samplePos and ppqPos on by each block's
    // length at the current tempo and sample rate (barStartPos follows the
    // time signature); cycle wrapping applies when kVstTransportCycleActive.
    // samplePos counts the frames processed and does not wrap; ppqPos jumps
    // back to cycleStartPos when it reaches cycleEndPos.
    bool advance = false;
};

struct AutomateCall {
    int32_t index;
    float value;
    int64_t block = 0;  // the process call it came in (1: the first; 0: before any)
};

// How the host answers the plug-in's automation calls besides recording them.
enum class EchoMode : uint8_t {
    None,
    Immediate,   // setParameter of the same value at once, on the calling thread
    AfterBlock,  // the block's calls replayed by setParameter after processReplacing returns
};

// A copy of bytes in a heap allocation of exactly their length, as a host
// hands over a chunk it read from a file: a read past the last byte leaves
// the allocation, where AddressSanitizer reports it (a vector's spare
// capacity, or the rest of a longer buffer, would hide it).
class ExactBytes {
public:
    ExactBytes(const uint8_t* data, size_t length);
    ~ExactBytes();
    ExactBytes(const ExactBytes&) = delete;
    ExactBytes& operator=(const ExactBytes&) = delete;

    uint8_t* data() { return bytes_.get(); }
    size_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_;
};

struct HostOptions {
    intptr_t versionAnswer = 2400;  // answer to audioMasterVersion
    bool nullCallback = false;      // create with a null host callback
};

// A VSTPluginMain linked into the test program itself (no dlopen).
using EntryPoint = vst::AEffect* (*)(vst::HostCallback);

class Host {
public:
    explicit Host(const std::string& libraryPath, HostOptions options = {});
    // Creates the effect through an entry point linked into the test program.
    explicit Host(EntryPoint entry, HostOptions options = {});
    // Closes the effect (if still open) and releases the library. The
    // library itself stays resident until the process ends: see test_host.cpp.
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool libraryLoaded() const { return library_ != nullptr || linkedEntry_; }
    vst::AEffect* effect() const { return effect_; }  // null when creation failed or after close()
    int versionQueries() const { return versionQueries_; }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    void setParameter(int32_t index, float value);
    float getParameter(int32_t index);

    // Text answers through a guarded buffer: `limit` is the number of
    // characters the plug-in may write before its zero byte.
    std::string text(int32_t opcode, int32_t index, size_t limit, intptr_t* result = nullptr);
    std::string paramName(int32_t index) { return text(vst::effGetParamName, index, 31); }
    std::string paramLabel(int32_t index) { return text(vst::effGetParamLabel, index, 31); }
    std::string paramDisplay(int32_t index) { return text(vst::effGetParamDisplay, index, 31); }
    std::string programName() { return text(vst::effGetProgramName, 0, 23); }
    bool setParameterText(int32_t index, const char* text);
    // Calls a text opcode with a guarded buffer and reports whether the
    // plug-in left every byte of it as it was (for refused queries).
    bool textUntouched(int32_t opcode, int32_t index, intptr_t* result = nullptr);

    std::vector<uint8_t> getChunk();
    // effSetChunk with an exactly sized copy of the chunk (ExactBytes).
    intptr_t setChunk(const std::vector<uint8_t>& chunk);

    // effProcessEvents with these events (type, byteSize and the rest as
    // given); the list is built in storage the host keeps.
    intptr_t sendEvents(const std::vector<vst::VstMidiEvent>& events);
    // A MIDI event as a host would build it: type kVstMidiType, byteSize 32.
    static vst::VstMidiEvent midiEvent(int32_t deltaFrames, uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0);

    // Host-style lifecycle helpers.
    void setSampleRate(float rate) { dispatch(vst::effSetSampleRate, 0, 0, nullptr, rate); }
    void setBlockSize(int32_t frames) { dispatch(vst::effSetBlockSize, 0, frames); }
    void resume() { dispatch(vst::effMainsChanged, 0, 1); }
    void suspend() { dispatch(vst::effMainsChanged, 0, 0); }

    // One block through processReplacing, exactly as given.
    void process(float** inputs, float** outputs, int32_t frames);
    // Stereo conveniences: in place (outputs are the inputs) ...
    void processInPlace(std::vector<float>& left, std::vector<float>& right);
    // ... and with separate output buffers (resized to the input length).
    void processSeparate(const std::vector<float>& inLeft, const std::vector<float>& inRight,
                         std::vector<float>& outLeft, std::vector<float>& outRight);
    // Runs the signal through in blocks of blockFrames (the last may be short).
    void processInBlocks(const std::vector<float>& inLeft, const std::vector<float>& inRight,
                         std::vector<float>& outLeft, std::vector<float>& outRight, int32_t blockFrames);

    // Calls effClose; effect() is null afterwards.
    void close();

    Transport& transport() { return transport_; }
    int timeQueries() const { return timeQueries_.load(); }
    int32_t lastTimeMask() const { return lastTimeMask_.load(); }

    // audioMasterAutomate calls, in order (thread-safe).
    std::vector<AutomateCall> automations() const;
    // Only the calls for these indexes, in order.
    std::vector<AutomateCall> automationsOf(std::initializer_list<int32_t> indexes) const;
    void clearAutomations();
    void setEchoMode(EchoMode mode) { echoMode_.store(mode); }
    // Called on each automation call, on the plug-in's calling thread, after
    // it is recorded: a host that acts at that moment (saves, edits). Set it
    // while no block runs; an empty function calls nothing.
    void onAutomate(std::function<void(const AutomateCall&)> hook) { automateHook_ = std::move(hook); }
    int64_t blocksProcessed() const { return blocks_.load(); }
    // Deepest nesting of automation calls seen (1: none inside another).
    int maxAutomateDepth() const { return maxDepth_.load(); }

    // Events the plug-in sent with audioMasterProcessEvents, in order
    // (thread-safe), and the number of such calls.
    std::vector<vst::VstMidiEvent> midiReceived() const;
    int midiSends() const;
    void clearMidiReceived();

private:
    static intptr_t callback(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                             float opt);
    intptr_t answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    void create(EntryPoint entry);
    void advanceTransport(int32_t frames);

    void* library_ = nullptr;
    bool linkedEntry_ = false;
    vst::AEffect* effect_ = nullptr;
    HostOptions options_;
    int versionQueries_ = 0;
    Transport transport_;
    vst::VstTimeInfo timeInfo_{};
    std::atomic<int> timeQueries_{0};
    std::atomic<int32_t> lastTimeMask_{0};
    mutable std::mutex automationMutex_;
    std::vector<AutomateCall> automations_;
    std::atomic<EchoMode> echoMode_{EchoMode::None};
    std::function<void(const AutomateCall&)> automateHook_;
    std::atomic<int64_t> blocks_{0};
    std::atomic<int> depth_{0};
    std::atomic<int> maxDepth_{0};
    std::vector<AutomateCall> echoQueue_;
    std::vector<vst::VstMidiEvent> midiReceived_;
    int midiSends_ = 0;
    std::vector<vst::VstMidiEvent> eventStore_;
    std::vector<uint8_t> eventList_;
};

// Counts malloc, calloc and realloc calls made by any code in the process
// (the plug-ins' own operator new included) between start() and stop().
// Not available in sanitizer builds (available() is false there).
namespace allocations {
bool available();
void start();
long stop();

// Allocations made on this thread while one of these lives are not counted
// (the host's own bookkeeping inside its callback, for instance).
class ScopedPause {
public:
    ScopedPause() noexcept;
    ~ScopedPause();
    ScopedPause(const ScopedPause&) = delete;
    ScopedPause& operator=(const ScopedPause&) = delete;
};
}  // namespace allocations

}  // namespace zqtest
