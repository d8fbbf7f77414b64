/*
 * Loads a VST2 effect, either by opening a shared library and finding VSTPluginMain or from an
 * entry point linked into the test, then drives it as a host would through its dispatcher,
 * parameter and process functions. Calls from the plug-in arrive at the static callback, which
 * finds its Host through the effect's user field, or through the thread-local creatingHost while
 * the effect is being created, and passes them to answer. answer records automation, received MIDI
 * and time queries under automationMutex_. The host's own bookkeeping runs inside an allocation
 * pause, so the allocation counter sees only the plug-in's allocations.
 */
#include "tests/host/test_host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <utility>

namespace zqtest {

namespace {

// The host whose effect is being created: while VSTPluginMain runs, the
// plug-in calls back with a null effect (or one whose user field is not
// set yet), so the callback cannot find its host through the record.
thread_local Host* creatingHost = nullptr;

// Large enough that any text limit a test passes, plus its terminator, fits with guard bytes to
// spare.
constexpr size_t kTextBufferSize = 256;
// Every byte the plug-in leaves alone keeps this value, so a write after the terminator shows up.
constexpr unsigned char kGuardByte = 0xA5;

}  // namespace

Host::Host(const std::string& libraryPath, HostOptions options) : options_(options) {
    // Reserved up front so that recording automation seldom has to grow the vector.
    automations_.reserve(4096);
    // RTLD_NOW resolves every symbol at load, so an unresolved symbol fails here and not partway
    // through a test.
    library_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        const char* why = dlerror();
        // A non-fatal failure: effect_ stays null, and dispatch and the other calls then answer 0.
        ADD_FAILURE() << "cannot load " << libraryPath << ": " << (why ? why : "unknown error");
        return;
    }
    void* symbol = dlsym(library_, "VSTPluginMain");
    if (!symbol) {
        ADD_FAILURE() << libraryPath << " exports no VSTPluginMain";
        return;
    }
    create(reinterpret_cast<EntryPoint>(symbol));
}

Host::Host(EntryPoint entry, HostOptions options) : options_(options) {
    automations_.reserve(4096);
    linkedEntry_ = entry != nullptr;
    if (entry) create(entry);
}

void Host::create(EntryPoint entry) {
    // Set only around the entry call, so that callbacks made during creation reach this host; once
    // it is cleared, a callback with no user field gets 0.
    creatingHost = this;
    effect_ = entry(options_.nullCallback ? nullptr : &Host::callback);
    creatingHost = nullptr;
    // From here on the callback finds the host through the effect.
    if (effect_) effect_->user = this;
}

Host::~Host() {
    // Runs before dlclose, because effClose runs code in the library.
    close();
    if (library_) dlclose(library_);
}

void Host::close() {
    if (!effect_) return;
    vst::AEffect* closing = effect_;
    // Cleared before effClose, so a second close does nothing and any dispatch made during the
    // close answers 0.
    effect_ = nullptr;
    closing->dispatcher(closing, vst::effClose, 0, 0, nullptr, 0.0f);
}

intptr_t Host::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    if (!effect_ || !effect_->dispatcher) return 0;
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void Host::setParameter(int32_t index, float value) {
    if (effect_ && effect_->setParameter) effect_->setParameter(effect_, index, value);
}

float Host::getParameter(int32_t index) {
    if (!effect_ || !effect_->getParameter) return 0.0f;
    return effect_->getParameter(effect_, index);
}

std::string Host::text(int32_t opcode, int32_t index, size_t limit, intptr_t* result) {
    unsigned char buffer[kTextBufferSize];
    std::memset(buffer, kGuardByte, sizeof buffer);
    const intptr_t answer = dispatch(opcode, index, 0, buffer, 0.0f);
    if (result) *result = answer;

    // With limit 8 the terminator must lie within the first 9 bytes; the window never exceeds the
    // buffer.
    const size_t window = std::min(limit + 1, kTextBufferSize);
    const auto* end = std::find(buffer, buffer + window, 0);
    if (end == buffer + window) {
        ADD_FAILURE() << "opcode " << opcode << " index " << index << ": no zero byte within the first " << window
                      << " bytes";
        return std::string(reinterpret_cast<const char*>(buffer), window);
    }
    const size_t length = static_cast<size_t>(end - buffer);
    // Any changed byte past the terminator means the plug-in wrote beyond its text.
    for (size_t i = length + 1; i < kTextBufferSize; ++i) {
        if (buffer[i] != kGuardByte) {
            ADD_FAILURE() << "opcode " << opcode << " index " << index << ": byte " << i
                          << " after the terminator at " << length << " was changed";
            break;
        }
    }
    return std::string(reinterpret_cast<const char*>(buffer), length);
}

bool Host::textUntouched(int32_t opcode, int32_t index, intptr_t* result) {
    unsigned char buffer[kTextBufferSize];
    std::memset(buffer, kGuardByte, sizeof buffer);
    const intptr_t answer = dispatch(opcode, index, 0, buffer, 0.0f);
    if (result) *result = answer;
    // True only when the plug-in wrote no byte at all.
    return std::all_of(buffer, buffer + kTextBufferSize, [](unsigned char b) { return b == kGuardByte; });
}

bool Host::setParameterText(int32_t index, const char* text) {
    return dispatch(vst::effString2Parameter, index, 0, const_cast<char*>(text)) != 0;
}

std::vector<uint8_t> Host::getChunk() {
    void* data = nullptr;
    const intptr_t length = dispatch(vst::effGetChunk, 0, 0, &data);
    // A zero or negative length, or null data, gives an empty vector.
    if (length <= 0 || !data) return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + length);
}

intptr_t Host::setChunk(const std::vector<uint8_t>& chunk) {
    // An empty chunk goes through with size 0, to see how the plug-in takes it.
    if (chunk.empty()) return dispatch(vst::effSetChunk, 0, 0, const_cast<uint8_t*>(chunk.data()));
    // An allocation of exactly the chunk's size, so a read past its end is not hidden by spare
    // vector capacity.
    ExactBytes copy(chunk.data(), chunk.size());
    return dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data());
}

ExactBytes::ExactBytes(const uint8_t* data, size_t length) : size_(length) {
    // The test's own copy is not counted as the plug-in's allocation.
    allocations::ScopedPause pause;
    bytes_.reset(new uint8_t[length]);
    if (length != 0) std::memcpy(bytes_.get(), data, length);
}

ExactBytes::~ExactBytes() {
    allocations::ScopedPause pause;
    bytes_.reset();
}

vst::VstMidiEvent Host::midiEvent(int32_t deltaFrames, uint8_t status, uint8_t data1, uint8_t data2) {
    vst::VstMidiEvent event{};
    event.type = vst::kVstMidiType;
    event.byteSize = static_cast<int32_t>(sizeof(vst::VstMidiEvent));
    event.deltaFrames = deltaFrames;
    event.midiData[0] = static_cast<char>(status);
    event.midiData[1] = static_cast<char>(data1);
    event.midiData[2] = static_cast<char>(data2);
    return event;
}

intptr_t Host::sendEvents(const std::vector<vst::VstMidiEvent>& events) {
    vst::VstEvents* list = nullptr;
    {
        allocations::ScopedPause pause;
        eventStore_ = events;
        // At least two slots, because VstEvents declares two event pointers; the buffer is never
        // smaller than the record.
        const size_t slots = std::max<size_t>(events.size(), 2);
        eventList_.assign(offsetof(vst::VstEvents, events) + slots * sizeof(vst::VstEvent*), 0);
        list = reinterpret_cast<vst::VstEvents*>(eventList_.data());
        list->numEvents = static_cast<int32_t>(events.size());
        list->reserved = 0;
        // Written through a pointer: the list outgrows the record's declared two entries.
        vst::VstEvent** slotsOut = list->events;
        // The pointers point into eventStore_, which stays unchanged until the next call.
        for (size_t i = 0; i < events.size(); ++i) slotsOut[i] = reinterpret_cast<vst::VstEvent*>(&eventStore_[i]);
    }
    return dispatch(vst::effProcessEvents, 0, 0, list);
}

void Host::process(float** inputs, float** outputs, int32_t frames) {
    if (!effect_ || !effect_->processReplacing) return;
    // Blocks are numbered from 1; automation recorded during this block carries this number.
    const int64_t block = blocks_.fetch_add(1) + 1;
    effect_->processReplacing(effect_, inputs, outputs, frames);
    // Advanced after the block, so the plug-in's time query reads the position at the start of the
    // block.
    advanceTransport(frames);
    if (echoMode_.load() != EchoMode::AfterBlock) return;
    {
        allocations::ScopedPause pause;
        std::lock_guard<std::mutex> lock(automationMutex_);
        echoQueue_.clear();
        // The block's calls are the last ones recorded.
        size_t from = automations_.size();
        while (from > 0 && automations_[from - 1].block == block) --from;
        // Copied under the lock; echoing outside it matters, because an echoed setParameter can
        // automate again, and answer would then take the same mutex.
        echoQueue_.assign(automations_.begin() + static_cast<std::ptrdiff_t>(from), automations_.end());
    }
    // As a host's own thread would: outside the lock, counted as the plug-in's.
    for (const AutomateCall& c : echoQueue_) effect_->setParameter(effect_, c.index, c.value);
}

void Host::advanceTransport(int32_t frames) {
    Transport& t = transport_;
    // With advancing off, or no frames, the transport stays where it is.
    if (!t.advance || frames <= 0) return;
    t.samplePos += frames;
    // For example, 128 frames at 48000 Hz and 120 BPM move the position by 128/48000*120/60, about
    // 0.0053 quarter notes.
    if (t.sampleRate > 0.0) t.ppqPos += frames / t.sampleRate * t.tempo / 60.0;
    // With a cycle from 4 to 8, a position of 8.5 wraps to 4 + fmod(4.5, 4) = 4.5.
    if ((t.flags & vst::kVstTransportCycleActive) && t.cycleEndPos > t.cycleStartPos && t.ppqPos >= t.cycleEndPos)
        t.ppqPos = t.cycleStartPos + std::fmod(t.ppqPos - t.cycleStartPos, t.cycleEndPos - t.cycleStartPos);
    if (t.timeSigNumerator > 0 && t.timeSigDenominator > 0) {
        // Bar length in quarter notes: 4 in 4/4, 3 in 6/8; at position 7 in 6/8 the bar starts at
        // 6.
        const double barLength = t.timeSigNumerator * 4.0 / t.timeSigDenominator;
        t.barStartPos = std::floor(t.ppqPos / barLength) * barLength;
    }
}

void Host::processInPlace(std::vector<float>& left, std::vector<float>& right) {
    float* channels[2] = {left.data(), right.data()};
    // Both channel arrays are the same buffers, so the plug-in processes in place; the frame count
    // is the shorter channel's length.
    process(channels, channels, static_cast<int32_t>(std::min(left.size(), right.size())));
}

void Host::processSeparate(const std::vector<float>& inLeft, const std::vector<float>& inRight,
                           std::vector<float>& outLeft, std::vector<float>& outRight) {
    const size_t frames = std::min(inLeft.size(), inRight.size());
    outLeft.resize(frames);
    outRight.resize(frames);
    float* inputs[2] = {const_cast<float*>(inLeft.data()), const_cast<float*>(inRight.data())};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    process(inputs, outputs, static_cast<int32_t>(frames));
}

void Host::processInBlocks(const std::vector<float>& inLeft, const std::vector<float>& inRight,
                           std::vector<float>& outLeft, std::vector<float>& outRight, int32_t blockFrames) {
    const size_t frames = std::min(inLeft.size(), inRight.size());
    outLeft.resize(frames);
    outRight.resize(frames);
    // A block size below 1 would never advance pos.
    if (blockFrames < 1) blockFrames = 1;
    for (size_t pos = 0; pos < frames; pos += static_cast<size_t>(blockFrames)) {
        // The last block may be short: 300 frames in blocks of 128 give 128, 128 and 44.
        const size_t n = std::min(frames - pos, static_cast<size_t>(blockFrames));
        float* inputs[2] = {const_cast<float*>(inLeft.data() + pos), const_cast<float*>(inRight.data() + pos)};
        float* outputs[2] = {outLeft.data() + pos, outRight.data() + pos};
        process(inputs, outputs, static_cast<int32_t>(n));
    }
}

std::vector<AutomateCall> Host::automations() const {
    std::lock_guard<std::mutex> lock(automationMutex_);
    // Returns a copy taken under the lock.
    return automations_;
}

std::vector<AutomateCall> Host::automationsOf(std::initializer_list<int32_t> indexes) const {
    std::lock_guard<std::mutex> lock(automationMutex_);
    std::vector<AutomateCall> out;
    for (const AutomateCall& c : automations_)
        if (std::find(indexes.begin(), indexes.end(), c.index) != indexes.end()) out.push_back(c);
    return out;
}

void Host::clearAutomations() {
    std::lock_guard<std::mutex> lock(automationMutex_);
    automations_.clear();
}

std::vector<vst::VstMidiEvent> Host::midiReceived() const {
    std::lock_guard<std::mutex> lock(automationMutex_);
    return midiReceived_;
}

int Host::midiSends() const {
    std::lock_guard<std::mutex> lock(automationMutex_);
    return midiSends_;
}

void Host::clearMidiReceived() {
    std::lock_guard<std::mutex> lock(automationMutex_);
    midiReceived_.clear();
    midiSends_ = 0;
}

intptr_t Host::callback(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                        float opt) {
    // Until the user field is set, only creatingHost can identify the caller.
    Host* host = (effect && effect->user) ? static_cast<Host*>(effect->user) : creatingHost;
    if (!host) return 0;
    if (opcode != vst::audioMasterAutomate) return host->answer(opcode, index, value, ptr, opt);
    // Counts nested automate calls; maxDepth_ keeps the deepest, which an echo that automates
    // again would raise.
    const int depth = host->depth_.fetch_add(1) + 1;
    if (depth > host->maxDepth_.load()) host->maxDepth_.store(depth);
    const intptr_t result = host->answer(opcode, index, value, ptr, opt);
    // The echo is the plug-in's work: outside the host's lock and its
    // allocation pause.
    if (host->echoMode_.load() == EchoMode::Immediate && effect && effect->setParameter)
        effect->setParameter(effect, index, opt);
    // The hook receives the number of the last block started.
    if (host->automateHook_) host->automateHook_(AutomateCall{index, opt, host->blocks_.load()});
    host->depth_.fetch_sub(1);
    return result;
}

intptr_t Host::answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    // What the host records for itself is not the plug-in's allocation.
    allocations::ScopedPause pause;
    switch (opcode) {
        case vst::audioMasterAutomate: {
            std::lock_guard<std::mutex> lock(automationMutex_);
            // Calls made between blocks carry the previous block's number.
            automations_.push_back({index, opt, blocks_.load()});
            return 0;
        }
        case vst::audioMasterVersion:
            ++versionQueries_;
            return options_.versionAnswer;
        case vst::audioMasterGetTime: {
            timeQueries_.fetch_add(1);
            // The flag mask the plug-in asked for, kept for tests to inspect.
            lastTimeMask_.store(static_cast<int32_t>(value));
            // With answer off the host replies 0, as a host without time information would.
            if (!transport_.answer) return 0;
            // Reset so that fields not copied below read as zero; the returned pointer refers to
            // this member, which the next query overwrites.
            timeInfo_ = vst::VstTimeInfo{};
            timeInfo_.samplePos = transport_.samplePos;
            timeInfo_.sampleRate = transport_.sampleRate;
            timeInfo_.ppqPos = transport_.ppqPos;
            timeInfo_.tempo = transport_.tempo;
            timeInfo_.barStartPos = transport_.barStartPos;
            timeInfo_.cycleStartPos = transport_.cycleStartPos;
            timeInfo_.cycleEndPos = transport_.cycleEndPos;
            timeInfo_.timeSigNumerator = transport_.timeSigNumerator;
            timeInfo_.timeSigDenominator = transport_.timeSigDenominator;
            timeInfo_.flags = transport_.flags;
            return reinterpret_cast<intptr_t>(&timeInfo_);
        }
        case vst::audioMasterProcessEvents: {
            std::lock_guard<std::mutex> lock(automationMutex_);
            ++midiSends_;
            const auto* list = static_cast<const vst::VstEvents*>(ptr);
            if (!list) return 0;
            vst::VstEvent* const* events = list->events;  // numEvents long, past the declared two
            for (int32_t i = 0; i < list->numEvents; ++i) {
                const vst::VstEvent* event = events[i];
                if (!event || event->type != vst::kVstMidiType) continue;
                midiReceived_.push_back(*reinterpret_cast<const vst::VstMidiEvent*>(event));
            }
            // Any non-null list is acknowledged with 1; only MIDI events are kept.
            return 1;
        }
        default:
            return 0;
    }
}

}  // namespace zqtest
