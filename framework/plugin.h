// zol::Plugin: the effect-neutral base class. It holds what the host-facing
// side needs (identity, parameters and their value cells, programs, sample
// rate and block size, the state-dirty flag, the chunk buffer, MIDI lists)
// and reaches the effect only through the virtual operations below.
//
// Threads: the dispatcher and parameter callbacks call in from the host's
// control threads, processBlock from its audio thread. Everything both sides
// touch is atomic; the value cells are relaxed atomics (a reader sees the old
// or the new whole float).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/param.h"
#include "framework/process_context.h"
#include "framework/vst2.h"

namespace zol {

struct Program {
    std::string name;
    std::vector<float> values;  // plain values in parameter-index order; may be short
};

constexpr int32_t kMaxMidiEvents = 1024;

// A VstEvents header with room for the whole outgoing list.
struct MidiOutList {
    int32_t numEvents = 0;
    intptr_t reserved = 0;
    vst::VstEvent* events[kMaxMidiEvents + 2] = {};
};

class Plugin {
public:
    Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // ---- virtual operations, in this order ----
    virtual ~Plugin();
    // Any thread that switches the plug-in on, or the audio thread.
    virtual void prepare(double sampleRate, int32_t maxBlockSize);
    // resume() on its thread, or the audio thread before a block.
    virtual void applyPendingState();
    // Audio thread, once per block.
    virtual void process(ProcessContext& context) = 0;
    // Any thread; the cell already holds the new normalised value.
    virtual void parameterChanged(int32_t index, float plain);
    // Control thread; out is empty on entry.
    virtual void getState(std::vector<uint8_t>& out);
    // Control thread; length is at least 1.
    virtual void setState(const uint8_t* data, size_t length);
    // Control thread (setChunk): the chunk's parameters were loaded, but it
    // carried no effect block to hand to setState.
    virtual void stateBlockAbsent();
    // The thread that switches the plug-in off (mains off): no block runs
    // until it is switched on again.
    virtual void suspend();
    // Control thread; false lets formatValue supply the text.
    virtual bool getParameterText(int32_t index, std::string& text, float plain);
    // Control thread (getChunk): a counter the effect keeps odd while
    // another thread changes parameters and effect state together. getChunk
    // takes the cells and the block again until it read the same even value
    // before and after them. The default never changes.
    virtual uint32_t stateSequence() const noexcept;
    // Control thread (getChunk): the normalised value a save holds for
    // index, within the parameter range. The default is the cell; an effect
    // that still changes cells before its next block (work a recall or a
    // load left for the audio thread) gives the value the cell will hold,
    // so a project reopened from the save sounds as this instance will.
    virtual float savedValue(int32_t index) const noexcept;
    // Control thread (setProgram), for each parameter a program recall
    // writes, before its parameterChanged: the cell held before when the
    // recall replaced it with written. The default does nothing.
    virtual void programOverwrote(int32_t index, float before, float written);

    // ---- parameters (control threads unless noted) ----
    // Construction only.
    int32_t addParameter(const ParamDesc& record);
    int32_t numParameters() const noexcept { return static_cast<int32_t>(params.size()); }
    bool validParameter(int32_t index) const noexcept { return index >= 0 && index < numParameters(); }
    // Any thread. Indices are not checked.
    float value(int32_t index) const noexcept { return valueCells[static_cast<size_t>(index)]->load(std::memory_order_relaxed); }
    void storeValue(int32_t index, float normalized) noexcept {
        valueCells[static_cast<size_t>(index)]->store(normalized, std::memory_order_relaxed);
        cellWrites.fetch_add(1, std::memory_order_release);
    }
    // storeValue that gives back what the cell held: exactly the value this
    // write replaced, whatever other threads wrote before it.
    float exchangeValue(int32_t index, float normalized) noexcept {
        const float before = valueCells[static_cast<size_t>(index)]->exchange(normalized, std::memory_order_relaxed);
        cellWrites.fetch_add(1, std::memory_order_release);
        return before;
    }
    // Any thread: how many cell writes there have been (counted after each
    // store). Work derived from the cells alone can be skipped while this
    // stands still: a reader that sees a count also sees every store
    // counted before it (acquire).
    uint32_t cellWriteCount() const noexcept { return cellWrites.load(std::memory_order_acquire); }
    float plainValue(int32_t index) const noexcept { return params[static_cast<size_t>(index)].toPlain(value(index)); }
    // Rounded plain value; any thread, index not checked.
    int32_t paramInt(int32_t index) const noexcept;

    std::string parameterDisplay(int32_t index);
    void setParameterPlain(int32_t index, float plain);

    // ---- programs ----
    // Construction only.
    void addProgram(const char* name, std::vector<float>&& values);
    void setProgram(int32_t index);
    // Any thread: the calling thread is inside setProgram's parameter
    // writes. parameterChanged uses it to tell the recall's own writes from
    // those of other host threads that land while the recall runs.
    bool recallingProgram() const noexcept;
    // On the thread that carries out a finished recall (the audio thread,
    // or a mains-on), for the life of the object: taken() when no recall is
    // writing its parameters, and then no recall starts writing until the
    // object goes. A recall that is writing leaves it not taken; its own
    // stateDirty brings the work back once the recall is whole. Never waits.
    class RecallTaking {
    public:
        explicit RecallTaking(Plugin& plugin) noexcept;
        ~RecallTaking();
        RecallTaking(const RecallTaking&) = delete;
        RecallTaking& operator=(const RecallTaking&) = delete;
        bool taken() const noexcept { return taken_; }

    private:
        Plugin& plugin_;
        bool taken_;
    };
    int32_t numPrograms() const noexcept { return static_cast<int32_t>(programs.size()); }

    // ---- lifecycle ----
    void resume();

    // ---- state chunk (control threads) ----
    const std::vector<uint8_t>& getChunk();
    bool setChunk(const uint8_t* data, size_t size);

    // ---- audio thread ----
    void processBlock(float** inputs, float** outputs, int32_t numFrames);

    // Calls the host when both the callback and the record are known; 0 otherwise.
    intptr_t callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) const;

    // ---- members ----
    vst::AEffect* hostEffect = nullptr;
    vst::HostCallback hostCallback = nullptr;
    const char* productName = nullptr;
    const char* vendorName = nullptr;
    int32_t uniqueId = 0;
    int32_t version = 0;
    bool isSynth = false;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    bool receivesMidi = false;
    bool sendsMidi = false;
    int32_t initialDelay = 0;
    int32_t tailSize = 0;
    std::vector<ParamDesc> params;
    std::vector<std::atomic<float>*> valueCells;
    std::atomic<uint32_t> cellWrites{0};  // see cellWriteCount
    std::vector<Program> programs;
    std::atomic<int32_t> currentProgram{0};
    // The thread writing a program's parameters in setProgram; 0 when none.
    std::atomic<uint64_t> programRecallThread{0};
    // Recalls writing their parameters now, and recalls that have finished
    // writing them (a save reads the cells again when either moved).
    std::atomic<int32_t> programSweeps{0};
    std::atomic<uint32_t> programSweepsDone{0};
    // Raised while a RecallTaking is taken; a recall waits it out before
    // its first write.
    std::atomic<uint8_t> recallTaking{0};
    std::atomic<double> sampleRate{44100.0};
    std::atomic<int32_t> blockSize{128};
    std::atomic<bool> prepared{false};
    std::atomic<uint8_t> stateDirty{0};
    std::vector<uint8_t> chunkBuffer;
    MidiEvent midiIn[kMaxMidiEvents] = {};
    // Release-stored by the dispatcher after the events it counts are written.
    std::atomic<int32_t> midiInCount{0};
    MidiEvent midiOut[kMaxMidiEvents] = {};
    vst::VstMidiEvent midiOutVst[kMaxMidiEvents] = {};
    vst::VstEvent* midiOutPtrs[kMaxMidiEvents] = {};
    MidiOutList midiOutList;
    int32_t midiOutCount = 0;

    static_assert(std::atomic<double>::is_always_lock_free);
    static_assert(std::atomic<float>::is_always_lock_free);
};

// Called on a saving thread each time it finds the effect's state changing
// under it and is about to read it again. Null in the plug-in; tests set it
// to let a writer they hold go on at exactly that moment, instead of
// guessing the moment with a sleep.
using StateRetryHook = void (*)();
extern std::atomic<StateRetryHook> stateRetryHook;
// A saving thread's pause before it reads the state again: the hook, then
// the processor for the writer.
void waitForStateWriter();
// Called by setProgram after each parameter it writes (cell and
// parameterChanged), on the recalling thread. Null in the plug-in; tests
// set it to hold a recall in the middle of its writes.
using ProgramWriteHook = void (*)(int32_t index);
extern std::atomic<ProgramWriteHook> programWriteHook;

// The creation seam: the effect linked into a library supplies this.
// Called by VSTPluginMain; may throw (the binding turns that into null).
Plugin* createPlugin();

}  // namespace zol
