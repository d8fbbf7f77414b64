// The plug-in's face to a VST 2.4 host: the entry point, the effect record
// and its four callbacks. Each callback finds the plug-in through the
// record's object field. No exception may leave into the host's C code, so
// every callback catches everything and answers as for bad input.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "framework/numeric.h"
#include "framework/plugin.h"
#include "framework/text.h"

namespace zol {

namespace {

// Upper bound for effSetSampleRate; a rate above it, or one that is zero, negative, NaN or
// infinite, is ignored and leaves the stored rate unchanged.
constexpr double kMaxSampleRate = 768000.0;
// Character limits passed to copyText for parameter texts, program names, the effect name, and the
// vendor and product strings.
constexpr size_t kParamTextChars = 31;
constexpr size_t kProgramNameChars = 23;
constexpr size_t kEffectNameChars = 31;
constexpr size_t kVendorTextChars = 63;

// A null record gives a null plug-in, so every callback can turn a missing record or plug-in into
// its do-nothing answer.
Plugin* pluginOf(vst::AEffect* effect) {
    return effect ? static_cast<Plugin*>(effect->object) : nullptr;
}

// Appends to plugin.midiIn after the events already queued, so several effProcessEvents calls
// before one block add up. It stops at kMaxMidiEvents and drops the rest, and publishes the new
// count with a release store so a reader that acquires it sees the filled entries.
void takeMidiEvents(Plugin& plugin, const vst::VstEvents* list) {
    int32_t count = plugin.midiInCount.load(std::memory_order_relaxed);
    // The list is numEvents long although the record declares two entries:
    // index it through a pointer, not past the declared bound.
    vst::VstEvent* const* events = list->events;
    for (int32_t i = 0; i < list->numEvents; ++i) {
        const vst::VstEvent* event = events[i];
        // Null entries and non-MIDI events such as sysex are skipped and take no slot.
        if (!event || event->type != vst::kVstMidiType) continue;
        if (count >= kMaxMidiEvents) break;
        const auto* midi = reinterpret_cast<const vst::VstMidiEvent*>(event);
        MidiEvent& m = plugin.midiIn[count];
        // A negative offset is clamped to the start of the block.
        m.deltaFrames = midi->deltaFrames < 0 ? 0 : midi->deltaFrames;
        for (int b = 0; b < 3; ++b) m.data[b] = static_cast<uint8_t>(midi->midiData[b]);
        // The status byte decides the length. F2 gives 3, F1 and F3 give 2, and any other F0–FF
        // byte gives 1. C0–DF (program change, channel pressure) gives 2, and everything else,
        // including bytes below 0x80, gives 3. For example, 0xC5 makes a 2-byte event.
        const uint8_t s = m.data[0];
        if (s == 0xF2) {
            m.length = 3;
        } else if (s == 0xF1 || s == 0xF3) {
            m.length = 2;
        } else if (s >= 0xF0) {
            m.length = 1;
        } else if (s >= 0xC0 && s <= 0xDF) {
            m.length = 2;
        } else {
            m.length = 3;
        }
        ++count;
    }
    plugin.midiInCount.store(count, std::memory_order_release);
}

// The caller has already checked index and a non-null text. A Choice takes the option whose text
// matches exactly, case and length included, and its position becomes the plain value. With
// options {"Off","On"}, "On" sets 1.0 and "on" returns 0. Other kinds take a leading number.
intptr_t textEntry(Plugin& plugin, int32_t index, const char* text) {
    const ParamDesc& p = plugin.params[static_cast<size_t>(index)];
    if (p.kind == ParamKind::Choice) {
        if (p.options.empty()) return 0;
        const size_t length = std::strlen(text);
        for (size_t k = 0; k < p.options.size(); ++k) {
            const std::string& option = p.options[k];
            if (option.size() == length && std::memcmp(option.data(), text, length) == 0) {
                plugin.setParameterPlain(index, static_cast<float>(k));
                return 1;
            }
        }
        return 0;
    }
    double number = 0.0;
    if (!parseLeadingNumber(text, number)) return 0;
    // NaN would reach the value cell unchecked; infinity clamps to the range.
    if (std::isnan(number)) return 0;
    plugin.setParameterPlain(index, static_cast<float>(number));
    return 1;
}

// Pin k is labelled "In k+1" or "Out k+1" in full and "Ink+1" or "Outk+1" in short. Index 0 on the
// input side gives "In 1" and "In1".
intptr_t pinProperties(const Plugin& plugin, int32_t index, void* ptr, bool input) {
    const int32_t count = input ? plugin.numInputs : plugin.numOutputs;
    if (index < 0 || !ptr || index >= count) return 0;
    auto* pin = static_cast<vst::VstPinProperties*>(ptr);
    // The whole record is zeroed first, so any field not written below reads as empty or zero to
    // the host.
    std::memset(pin, 0, sizeof *pin);
    const char* word = input ? "In" : "Out";
    // Formatted in full, then cut to each field.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s %d", word, index + 1);
    copyText(pin->label, buffer, sizeof pin->label - 1);
    std::snprintf(buffer, sizeof buffer, "%s%d", word, index + 1);
    copyText(pin->shortLabel, buffer, sizeof pin->shortLabel - 1);
    pin->flags = vst::kVstPinIsActive;
    // Even pins with a partner are flagged as the left of a stereo pair. With three outputs, pin 0
    // is stereo and pins 1 and 2 are not.
    if (index % 2 == 0 && index + 1 < count) pin->flags |= vst::kVstPinIsStereo;
    return 1;
}

// Returns 1 only for an in-range index and a non-null record. The label gets up to 63 characters
// of the name and the short label up to 7.
intptr_t parameterProperties(const Plugin& plugin, int32_t index, void* ptr) {
    if (index < 0 || !ptr || index >= plugin.numParameters()) return 0;
    const ParamDesc& p = plugin.params[static_cast<size_t>(index)];
    auto* props = static_cast<vst::VstParameterProperties*>(ptr);
    std::memset(props, 0, sizeof *props);
    copyText(props->label, p.name, 63);
    copyText(props->shortLabel, p.name, 7);
    switch (p.kind) {
        case ParamKind::Integer:
        case ParamKind::Choice:
            props->flags = vst::kVstParameterUsesIntegerMinMax | vst::kVstParameterUsesIntStep;
            // Integer and Choice ranges are truncated to int32 and stepped by one.
            props->minInteger = truncToInt<int32_t>(p.minValue);
            props->maxInteger = truncToInt<int32_t>(p.maxValue);
            props->stepInteger = 1;
            props->largeStepInteger = 1;
            break;
        case ParamKind::Switch:
            props->flags = vst::kVstParameterIsSwitch;
            break;
        // Continuous parameters keep zero flags, so the host uses its default float handling.
        case ParamKind::Continuous:
            break;
    }
    return 1;
}

// Follows the VST canDo answers: 1 yes, -1 no, 0 unknown. Any string not listed gets 0.
intptr_t canDo(const Plugin& plugin, const char* text) {
    const bool midiIn = plugin.isSynth || plugin.receivesMidi;
    if (!std::strcmp(text, "receiveVstEvents") || !std::strcmp(text, "receiveVstMidiEvent")) return midiIn ? 1 : -1;
    if (!std::strcmp(text, "sendVstEvents") || !std::strcmp(text, "sendVstMidiEvent")) return plugin.sendsMidi ? 1 : -1;
    if (!std::strcmp(text, "receiveVstTimeInfo")) return 1;
    if (!std::strcmp(text, "bypass") || !std::strcmp(text, "offline")) return -1;
    return 0;
}

// Called only from vstDispatcher, which has already found a non-null plug-in and checked the
// opcode range.
intptr_t dispatch(vst::AEffect* effect, Plugin& plugin, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                  float opt) {
    auto* text = static_cast<char*>(ptr);
    switch (opcode) {
        // Frees both the plug-in and the record. The host may not use this effect pointer again
        // after effClose.
        case vst::effClose:
            delete &plugin;
            effect->object = nullptr;
            delete effect;
            return 0;
        case vst::effSetProgram:
            // Checked at full width: a 64-bit value must not wrap into range.
            if (value >= 0 && value <= std::numeric_limits<int32_t>::max()) plugin.setProgram(static_cast<int32_t>(value));
            return 0;
        case vst::effGetProgram:
            return plugin.currentProgram.load(std::memory_order_relaxed);
        case vst::effGetProgramName: {
            if (!text) return 0;
            const int32_t current = plugin.currentProgram.load(std::memory_order_relaxed);
            // With no programs the plug-in reports a single program (see createEffect), named
            // "Default". An out-of-range current program gives an empty name.
            if (plugin.programs.empty()) {
                copyText(text, "Default", kProgramNameChars);
            } else if (current < 0 || current >= plugin.numPrograms()) {
                copyText(text, "", kProgramNameChars);
            } else {
                copyText(text, plugin.programs[static_cast<size_t>(current)].name, kProgramNameChars);
            }
            return 0;
        }
        case vst::effGetParamLabel:
            if (!plugin.validParameter(index) || !text) return 0;
            copyText(text, plugin.params[static_cast<size_t>(index)].label, kParamTextChars);
            return 0;
        case vst::effGetParamDisplay:
            // The display text is built even when text is null and then thrown away.
            if (!plugin.validParameter(index)) return 0;
            {
                const std::string display = plugin.parameterDisplay(index);
                if (text) copyText(text, display, kParamTextChars);
            }
            return 0;
        case vst::effGetParamName:
            if (!plugin.validParameter(index) || !text) return 0;
            copyText(text, plugin.params[static_cast<size_t>(index)].name, kParamTextChars);
            return 0;
        case vst::effSetSampleRate: {
            // Buffers are sized from the rate: refuse what cannot be a rate.
            const double rate = static_cast<double>(opt);
            // For example, 48000 is stored and the prepared flag is cleared, while 0 or 1e6 leave
            // both unchanged.
            if (std::isfinite(rate) && rate > 0.0 && rate <= kMaxSampleRate) {
                plugin.sampleRate.store(rate, std::memory_order_relaxed);
                plugin.prepared.store(false, std::memory_order_relaxed);
            }
            return 0;
        }
        case vst::effSetBlockSize:
            // Stored as given, truncated to 32 bits, and the prepared flag is cleared as for a
            // rate change.
            plugin.blockSize.store(static_cast<int32_t>(value), std::memory_order_relaxed);
            plugin.prepared.store(false, std::memory_order_relaxed);
            return 0;
        case vst::effMainsChanged:
            // Any nonzero value switches on; zero switches off.
            if (value != 0) {
                plugin.resume();
            } else {
                plugin.suspend();
            }
            return 0;
        case vst::effGetChunk: {
            if (!ptr) return 0;
            // The host receives a pointer into the plug-in's own chunk buffer, not a copy, and the
            // return value is its byte count.
            const std::vector<uint8_t>& chunk = plugin.getChunk();
            *static_cast<void**>(ptr) = const_cast<uint8_t*>(chunk.data());
            return static_cast<intptr_t>(chunk.size());
        }
        case vst::effSetChunk:
            // A negative size is refused before it could become a huge size_t.
            if (value < 0) return 0;
            return plugin.setChunk(static_cast<const uint8_t*>(ptr), static_cast<size_t>(value)) ? 1 : 0;
        case vst::effProcessEvents:
            if (ptr) takeMidiEvents(plugin, static_cast<const vst::VstEvents*>(ptr));
            // Returns 1 even when the list pointer is null.
            return 1;
        case vst::effCanBeAutomated:
            if (!plugin.validParameter(index)) return 0;
            return plugin.params[static_cast<size_t>(index)].automatable ? 1 : 0;
        case vst::effString2Parameter:
            if (!plugin.validParameter(index) || !text) return 0;
            return textEntry(plugin, index, text);
        case vst::effGetProgramNameIndexed:
            // When there are no programs, only index 0 exists and it reads "Default", matching the
            // single program reported to the host.
            if (index < 0) return 0;
            if (plugin.programs.empty()) {
                if (index != 0) return 0;
                if (text) copyText(text, "Default", kProgramNameChars);
                return 1;
            }
            if (index >= plugin.numPrograms()) return 0;
            if (text) copyText(text, plugin.programs[static_cast<size_t>(index)].name, kProgramNameChars);
            return 1;
        case vst::effGetInputProperties:
            return pinProperties(plugin, index, ptr, true);
        case vst::effGetOutputProperties:
            return pinProperties(plugin, index, ptr, false);
        case vst::effGetPlugCategory:
            return plugin.isSynth ? vst::kPlugCategSynth : vst::kPlugCategEffect;
        case vst::effGetEffectName:
            if (text) copyText(text, plugin.productName, kEffectNameChars);
            return 1;
        case vst::effGetVendorString:
            if (text) copyText(text, plugin.vendorName, kVendorTextChars);
            return 1;
        case vst::effGetProductString:
            if (text) copyText(text, plugin.productName, kVendorTextChars);
            return 1;
        case vst::effGetVendorVersion:
            return plugin.version;
        case vst::effCanDo:
            if (!text) return 0;
            return canDo(plugin, text);
        case vst::effGetTailSize:
            return plugin.tailSize;
        case vst::effGetParameterProperties:
            return parameterProperties(plugin, index, ptr);
        case vst::effGetVstVersion:
            // 2400 is the VST 2.4 version number.
            return 2400;
        case vst::effSetProcessPrecision:
            // Only value 0, 32-bit float processing, is accepted, matching the single-precision
            // processReplacing.
            return value == 0 ? 1 : 0;
        case vst::effGetNumMidiInputChannels:
            // All 16 MIDI channels when MIDI input is taken, none otherwise.
            return (plugin.isSynth || plugin.receivesMidi) ? 16 : 0;
        case vst::effGetNumMidiOutputChannels:
            return plugin.sendsMidi ? 16 : 0;
        default:
            return 0;
    }
}

intptr_t vstDispatcher(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    Plugin* plugin = pluginOf(effect);
    // Opcodes outside 1..effGetNumMidiOutputChannels never reach dispatch, so opcode 0 (effOpen)
    // is answered 0 here.
    if (!plugin || opcode <= 0 || opcode > vst::effGetNumMidiOutputChannels) return 0;
    try {
        return dispatch(effect, *plugin, opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

void vstSetParameter(vst::AEffect* effect, int32_t index, float value) {
    Plugin* plugin = pluginOf(effect);
    // NaN is dropped. Any other value is bounded by unitClamp and stored normalized, and
    // parameterChanged receives the matching plain value from toPlain.
    if (!plugin || !plugin->validParameter(index) || std::isnan(value)) return;
    try {
        const float n = unitClamp(value);
        plugin->storeValue(index, n);
        plugin->parameterChanged(index, plugin->params[static_cast<size_t>(index)].toPlain(n));
    } catch (...) {
    }
}

float vstGetParameter(vst::AEffect* effect, int32_t index) {
    Plugin* plugin = pluginOf(effect);
    // An unknown plug-in or an out-of-range index reads as 0.
    if (!plugin || !plugin->validParameter(index)) return 0.0f;
    return plugin->value(index);
}

// Writes frames zeros into each of numOutputs channels, skipping null channel pointers and a null
// array.
void silenceOutputs(const Plugin& plugin, float** outputs, int32_t frames) {
    if (!outputs) return;
    for (int32_t c = 0; c < plugin.numOutputs; ++c) {
        if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
    }
}

void vstProcessReplacing(vst::AEffect* effect, float** inputs, float** outputs, int32_t sampleFrames) {
    Plugin* plugin = pluginOf(effect);
    // A zero or negative frame count returns before the plug-in runs and leaves the outputs
    // untouched.
    if (!plugin || sampleFrames < 1) return;
    try {
        plugin->processBlock(inputs, outputs, sampleFrames);
    } catch (...) {
        // After an exception the outputs are zeroed, so the host gets silence for this block.
        silenceOutputs(*plugin, outputs, sampleFrames);
    }
}

vst::AEffect* createEffect(vst::HostCallback hostCallback) {
    // A host that answers 0 to the version query gets no plug-in. A null callback skips the query
    // and is accepted.
    if (hostCallback && hostCallback(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    Plugin* plugin = createPlugin();
    if (!plugin) return nullptr;
    // The nothrow form gives null instead of throwing; the plug-in made above is then freed so
    // nothing leaks.
    auto* effect = new (std::nothrow) vst::AEffect{};
    if (!effect) {
        delete plugin;
        return nullptr;
    }
    effect->magic = vst::kEffectMagic;
    effect->dispatcher = vstDispatcher;
    // Only processReplacing is offered, as effFlagsCanReplacing tells the host.
    effect->process = nullptr;
    effect->setParameter = vstSetParameter;
    effect->getParameter = vstGetParameter;
    // At least one program is always reported, to match the "Default" answers in dispatch.
    effect->numPrograms = plugin->programs.empty() ? 1 : plugin->numPrograms();
    effect->numParams = plugin->numParameters();
    effect->numInputs = plugin->numInputs;
    effect->numOutputs = plugin->numOutputs;
    // effFlagsProgramChunks makes the host save and load state through effGetChunk and
    // effSetChunk.
    effect->flags = vst::effFlagsCanReplacing | vst::effFlagsProgramChunks | (plugin->isSynth ? vst::effFlagsIsSynth : 0);
    effect->initialDelay = plugin->initialDelay;
    effect->ioRatio = 1.0f;
    // Every callback finds the plug-in through this field via pluginOf.
    effect->object = plugin;
    effect->uniqueID = plugin->uniqueId;
    effect->version = plugin->version;
    effect->processReplacing = vstProcessReplacing;
    // The back-links are set only after the record is filled.
    plugin->hostEffect = effect;
    plugin->hostCallback = hostCallback;
    return effect;
}

}  // namespace

}  // namespace zol

namespace __gnu_cxx {
// Declared here by hand so the unload hook below can call it.
void __freeres();
}

// The C++ runtime linked into the library keeps an emergency exception pool
// that it never frees; a host that unloads and reloads the library (a plug-in
// rescan) would lose it each time.
__attribute__((destructor)) static void releaseRuntimePools() { __gnu_cxx::__freeres(); }

// Exported with default visibility as the host's entry symbol. Any exception during creation
// returns null, so the host sees that no plug-in was made.
extern "C" __attribute__((visibility("default"))) vst::AEffect* VSTPluginMain(vst::HostCallback hostCallback) {
    try {
        return zol::createEffect(hostCallback);
    } catch (...) {
        return nullptr;
    }
}
