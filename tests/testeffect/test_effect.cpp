/*
 * Implements a test plugin on zol::Plugin whose callbacks mostly record what the framework passes
 * in rather than doing audio work. The constructor reads the static config, registers the
 * parameters in the order of the Param enum, optionally adds two programs and counts the live
 * instance. Each callback first bumps its counter, and where it logs, writes its letter into the
 * call log; only then does it honour its throw switch, so a failed call still shows in the
 * records. process copies inputs to outputs and appends test MIDI; setState and getState
 * round-trip a small byte block.
 */
#include "tests/testeffect/test_effect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "framework/param.h"
#include "framework/platform.h"

namespace zqtest {

namespace {

// Builds a Continuous descriptor; callers change the optional fields such as skew or logarithmic
// afterwards.
zol::ParamDesc continuous(const char* id, const char* name, const char* label, float minValue, float maxValue,
                          float defaultValue, int32_t decimals) {
    zol::ParamDesc p;
    p.kind = zol::ParamKind::Continuous;
    p.id = id;
    p.name = name;
    p.label = label;
    p.minValue = minValue;
    p.maxValue = maxValue;
    p.defaultValue = defaultValue;
    p.decimals = decimals;
    return p;
}

}  // namespace

TestEffect::TestEffect() {
    productName = config.nullNames ? nullptr : kProductName;
    vendorName = config.nullNames ? nullptr : kVendorName;
    uniqueId = kUniqueId;
    version = kVersion;
    isSynth = config.synth;
    numInputs = 2;
    numOutputs = 2;
    initialDelay = kInitialDelay;
    tailSize = kTailSize;

    // Parameters are registered in exactly the order of the Param enum, so kGain is index 0 and
    // kSingle index 9; reordering these calls breaks every index the tests use.
    addParameter(continuous("gain", "Gain", "dB", -24.0f, 6.0f, 0.0f, 1));

    zol::ParamDesc depth = continuous("depth", "Depth", "%", 0.0f, 100.0f, 50.0f, 1);
    depth.skew = 2.0f;
    addParameter(depth);

    zol::ParamDesc cutoff = continuous("cutoff", "Cutoff", "Hz", 20.0f, 20000.0f, 1000.0f, 0);
    cutoff.logarithmic = true;
    addParameter(cutoff);

    zol::ParamDesc steps;
    steps.kind = zol::ParamKind::Integer;
    steps.id = "steps";
    steps.name = "Steps";
    steps.label = "steps";
    steps.minValue = 2.0f;
    steps.maxValue = 16.0f;
    steps.defaultValue = 4.0f;
    addParameter(steps);

    zol::ParamDesc enable;
    enable.kind = zol::ParamKind::Switch;
    enable.id = "enable";
    enable.name = "Enable";
    enable.defaultValue = 1.0f;
    addParameter(enable);

    addParameter(zol::makeChoiceParam("mode", "Mode", {"Soft", "Hard", "Fold"}, 1));

    zol::ParamDesc meter = continuous("meter", "Meter", "", 0.0f, 1.0f, 0.0f, 2);
    meter.automatable = false;
    addParameter(meter);

    addParameter(zol::makeChoiceParam("nothing", "Nothing", {}, 0));

    zol::ParamDesc longOne = continuous("", kLongParamName, kLongParamLabel, 0.0f, 1.0f, 0.5f, kLongDecimals);
    longOne.id = std::string(kLongIdLength, 'l');
    addParameter(longOne);

    addParameter(zol::makeChoiceParam("single", "Single", {"Only"}, 0));

    // Throwing here comes after registration but before the programs and before liveInstances is
    // raised; since the destructor does not run for a failed constructor, the count stays
    // balanced.
    if (config.throwOnCreate) throw std::runtime_error("test effect: creation refused");

    if (!config.withoutPrograms) {
        // The gain of 12 dB lies above the range on purpose: it is stored as 1.
        addProgram(kFirstProgramName, {12.0f, 75.0f, 440.0f, 8.0f, 0.0f, 2.0f, 0.25f, 0.0f, 0.25f, 0.0f});
        // Gives three values against ten parameters, making a program shorter than the parameter
        // list.
        addProgram(kSecondProgramName, {-12.0f, 10.0f, 100.0f});
    }
    ++liveInstances;
}

TestEffect::~TestEffect() { --liveInstances; }

void TestEffect::log(char what) noexcept {
    // Writes at most kLogSize - 1 letters, so the last byte of the zero-filled callLog stays 0 and
    // the log always reads as a terminated string.
    if (callLogLength < kLogSize - 1) callLog[callLogLength++] = what;
}

void TestEffect::prepare(double sampleRate, int32_t maxBlockSize) {
    log('P');
    ++prepareCount;
    preparedRate = sampleRate;
    preparedBlockSize = maxBlockSize;
    if (throwInPrepare) throw std::runtime_error("test effect: prepare failed");
}

void TestEffect::applyPendingState() {
    log('A');
    ++applyCount;
    if (throwInApply) throw std::runtime_error("test effect: applyPendingState failed");
}

void TestEffect::process(zol::ProcessContext& context) {
    log('X');
    ++processCount;
    flushToZeroInProcess = zol::platform::flushToZeroEnabled();
    lastContext = context;
    // The event count is clamped to 0..kMaxMidiEvents before copying, so a negative or oversized
    // count cannot overrun lastEvents.
    lastEventCount = std::clamp(context.numEvents, 0, zol::kMaxMidiEvents);
    if (context.events && lastEventCount > 0) std::copy_n(context.events, lastEventCount, lastEvents);

    const int32_t frames = std::max(context.numFrames, 0);
    // Only the first kMaxChannels outputs are inspected; with zero frames the all-zero check sees
    // an empty range and reports true.
    const int32_t outputs = std::clamp(context.numOutputs, 0, kMaxChannels);
    for (int32_t c = 0; c < outputs; ++c) {
        float* out = context.outputs ? context.outputs[c] : nullptr;
        outputNull[c] = out == nullptr;
        outputIsInput[c] = false;
        outputZeroOnEntry[c] = false;
        if (!out) continue;
        for (int32_t k = 0; context.inputs && k < context.numInputs; ++k)
            if (context.inputs[k] == out) outputIsInput[c] = true;
        outputZeroOnEntry[c] = std::all_of(out, out + frames, [](float s) { return s == 0.0f; });
    }

    // The per-channel records above are taken before this point, so they survive a failing block.
    if (throwInProcess) {
        for (int32_t c = 0; context.outputs && c < context.numOutputs; ++c)
            if (float* out = context.outputs[c]) std::fill(out, out + frames, 0.5f);
        throw std::runtime_error("test effect: process failed");
    }

    // Dry copy: each output gets its input; outputs without an input stay
    // as the framework left them.
    for (int32_t c = 0; context.outputs && c < context.numOutputs; ++c) {
        float* out = context.outputs[c];
        const float* in = (context.inputs && c < context.numInputs) ? context.inputs[c] : nullptr;
        // Skipped when input and output share a buffer, since the data is already in place and
        // memcpy must not overlap.
        if (out && in && in != out) std::memcpy(out, in, static_cast<size_t>(frames) * sizeof(float));
    }

    // Appends note-ons whose offsets are 0, 1, 2 and whose notes are 60 + i % 64; process only
    // appends and never resets midiOutCount, so it stops at kMaxMidiEvents.
    for (int32_t i = 0; i < midiToSend && midiOutCount < zol::kMaxMidiEvents; ++i) {
        zol::MidiEvent& event = midiOut[midiOutCount++];
        event.deltaFrames = i;
        event.data[0] = 0x90;
        event.data[1] = static_cast<uint8_t>(60 + i % 64);
        event.data[2] = 100;
        event.length = 3;
    }
}

void TestEffect::parameterChanged(int32_t index, float plain) {
    ++parameterChangedCount;
    lastChangedIndex = index;
    lastChangedPlain = plain;
    programSeenByChange = currentProgram.load();
    // An out-of-range index still counts in the totals but leaves the per-parameter arrays
    // untouched.
    if (index >= 0 && index < kNumParams) {
        ++changedCountPerParam[index];
        changedPlainPerParam[index] = plain;
    }
    if (throwInParameterChanged) throw std::runtime_error("test effect: parameterChanged failed");
}

void TestEffect::getState(std::vector<uint8_t>& out) {
    log('G');
    ++getStateCount;
    if (throwInGetState) throw std::runtime_error("test effect: getState failed");
    // Appends, so the effect's bytes follow whatever the caller already put in out.
    out.insert(out.end(), ownState, ownState + ownStateLength);
}

void TestEffect::setState(const uint8_t* data, size_t length) {
    log('S');
    ++setStateCount;
    setStateLength = length;
    // Zeroing first means a shorter block leaves zeros after its end; a 100-byte block records its
    // first 64 bytes but is not adopted below.
    std::memset(setStateData, 0, sizeof setStateData);
    if (data) std::memcpy(setStateData, data, std::min(length, kMaxState));
    if (throwInSetState) throw std::runtime_error("test effect: setState failed");
    if (data && length <= kMaxState) {
        std::memcpy(ownState, data, length);
        ownStateLength = length;
    }
}

bool TestEffect::getParameterText(int32_t index, std::string& text, float plain) {
    ++getTextCount;
    if (throwInGetText) throw std::runtime_error("test effect: getParameterText failed");
    // For example, 1500 Hz reads "1.50 kHz"; below 1000 Hz or for other parameters it returns
    // false and leaves text as given.
    if (index == kCutoff && plain >= 1000.0f) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.2f kHz", static_cast<double>(plain) / 1000.0);
        text = buffer;
        return true;
    }
    return false;
}

}  // namespace zqtest

zol::Plugin* zol::createPlugin() { return new zqtest::TestEffect(); }
