// Our own declarations of the VST 2.4 binary interface: records, opcodes and
// constants, written from the published layout facts and checked per target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vst {

// Declared first because the callback types below take an AEffect pointer.
struct AEffect;

using HostCallback = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                  float opt);
using DispatcherProc = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                    float opt);
using ProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, int32_t sampleFrames);
using ProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs, int32_t sampleFrames);
using SetParameterProc = void (*)(AEffect* effect, int32_t index, float value);
using GetParameterProc = float (*)(AEffect* effect, int32_t index);

constexpr int32_t fourCC(char a, char b, char c, char d) {
    // Each char is cast to uint8_t first, so a char above 127 is not sign-extended over the higher
    // bytes; a is placed in the top byte and d in the bottom one.
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                                static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

constexpr int32_t kEffectMagic = fourCC('V', 's', 't', 'P');

// The record shared with the host; field order, types and padding are fixed by the layout checks
// at the end of this header.
struct AEffect {
    int32_t magic;
    DispatcherProc dispatcher;
    ProcessProc process;
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t reserved1;
    intptr_t reserved2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    int32_t uniqueID;
    int32_t version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    // Trailing bytes that bring the record to its checked size: 136 + 56 = 192 on LP64, 88 + 56 =
    // 144 on 32-bit.
    char future[56];
};

// Bit values, ORed together into AEffect::flags.
enum EffectFlags : int32_t {
    effFlagsHasEditor = 1,
    effFlagsCanReplacing = 16,
    effFlagsProgramChunks = 32,
    effFlagsIsSynth = 256,
    effFlagsNoSoundInStop = 512,
    effFlagsCanDoubleReplacing = 4096,
};

// Dispatcher opcodes answered by the binding.
enum Opcode : int32_t {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetProgramNameIndexed = 29,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effCanDo = 51,
    effGetTailSize = 52,
    effGetParameterProperties = 56,
    effGetVstVersion = 58,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Values passed as the opcode argument of HostCallback.
enum HostOpcode : int32_t {
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
};

enum PlugCategory : int32_t {
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
};

// Bits in flags (TimeInfoFlags) say which of the other fields hold valid data.
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};

enum TimeInfoFlags : int32_t {
    kVstTransportChanged = 1,
    kVstTransportPlaying = 2,
    kVstTransportCycleActive = 4,
    kVstTransportRecording = 8,
    kVstAutomationWriting = 64,
    kVstAutomationReading = 128,
    kVstNanosValid = 256,
    kVstPpqPosValid = 512,
    kVstTempoValid = 1024,
    kVstBarsValid = 2048,
    kVstCyclePosValid = 4096,
    kVstTimeSigValid = 8192,
    kVstSmpteValid = 16384,
    kVstClockValid = 32768,
};

// Generic event header; the 16 data bytes bring it to 32, the size of VstMidiEvent, so an event
// list can point at either through this type and read type and byteSize first.
struct VstEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    char data[16];
};

enum EventType : int32_t {
    kVstMidiType = 1,
    kVstSysExType = 6,
};

struct VstMidiEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    char midiData[4];
    int8_t detune;
    int8_t noteOffVelocity;
    int8_t reserved1;
    int8_t reserved2;
};

// Declared with two entries; the real array is numEvents long.
struct VstEvents {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[2];
};

struct VstPinProperties {
    char label[64];
    int32_t flags;
    int32_t arrangementType;
    char shortLabel[8];
    char future[48];
};

enum PinFlags : int32_t {
    kVstPinIsActive = 1,
    kVstPinIsStereo = 2,
    kVstPinUseSpeaker = 4,
};

struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[64];
    int32_t flags;
    int32_t minInteger;
    int32_t maxInteger;
    int32_t stepInteger;
    int32_t largeStepInteger;
    char shortLabel[8];
    int16_t displayIndex;
    int16_t category;
    int16_t numParametersInCategory;
    int16_t reserved;
    char categoryLabel[24];
    char future[16];
};

enum ParameterFlags : int32_t {
    kVstParameterIsSwitch = 1,
    kVstParameterUsesIntegerMinMax = 2,
    kVstParameterUsesFloatStep = 4,
    kVstParameterUsesIntStep = 8,
    kVstParameterSupportsDisplayIndex = 16,
    kVstParameterSupportsDisplayCategory = 32,
    kVstParameterCanRamp = 64,
};

// Layout checks: the host reads these records by offset, so any drift is fatal.
constexpr bool kLP64 = sizeof(void*) == 8;
static_assert(sizeof(void*) == 8 || sizeof(void*) == 4, "unsupported pointer size");
// On LP64, magic takes 4 bytes, then 4 bytes of padding align the first pointer at 8; on 32-bit
// there is no padding, so dispatcher sits at 4.
static_assert(sizeof(AEffect) == (kLP64 ? 192 : 144));
static_assert(offsetof(AEffect, magic) == 0);
static_assert(offsetof(AEffect, dispatcher) == (kLP64 ? 8 : 4));
static_assert(offsetof(AEffect, process) == (kLP64 ? 16 : 8));
static_assert(offsetof(AEffect, setParameter) == (kLP64 ? 24 : 12));
static_assert(offsetof(AEffect, getParameter) == (kLP64 ? 32 : 16));
static_assert(offsetof(AEffect, numPrograms) == (kLP64 ? 40 : 20));
static_assert(offsetof(AEffect, numParams) == (kLP64 ? 44 : 24));
static_assert(offsetof(AEffect, numInputs) == (kLP64 ? 48 : 28));
static_assert(offsetof(AEffect, numOutputs) == (kLP64 ? 52 : 32));
static_assert(offsetof(AEffect, flags) == (kLP64 ? 56 : 36));
// On LP64, flags ends at 60, so reserved1 is padded up to 64 for its 8-byte alignment; on 32-bit
// it follows flags directly at 40.
static_assert(offsetof(AEffect, reserved1) == (kLP64 ? 64 : 40));
static_assert(offsetof(AEffect, reserved2) == (kLP64 ? 72 : 44));
static_assert(offsetof(AEffect, initialDelay) == (kLP64 ? 80 : 48));
static_assert(offsetof(AEffect, realQualities) == (kLP64 ? 84 : 52));
static_assert(offsetof(AEffect, offQualities) == (kLP64 ? 88 : 56));
static_assert(offsetof(AEffect, ioRatio) == (kLP64 ? 92 : 60));
// ioRatio ends at 96 on LP64, already 8-aligned, so object needs no padding.
static_assert(offsetof(AEffect, object) == (kLP64 ? 96 : 64));
static_assert(offsetof(AEffect, user) == (kLP64 ? 104 : 68));
static_assert(offsetof(AEffect, uniqueID) == (kLP64 ? 112 : 72));
static_assert(offsetof(AEffect, version) == (kLP64 ? 116 : 76));
static_assert(offsetof(AEffect, processReplacing) == (kLP64 ? 120 : 80));
static_assert(offsetof(AEffect, processDoubleReplacing) == (kLP64 ? 128 : 84));
static_assert(offsetof(AEffect, future) == (kLP64 ? 136 : 88));

// Eight doubles (64 bytes) plus six int32 (24 bytes) make 88 with no padding on either pointer
// size.
static_assert(sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstTimeInfo, ppqPos) == 24);
static_assert(offsetof(VstTimeInfo, tempo) == 32);
static_assert(offsetof(VstTimeInfo, barStartPos) == 40);
static_assert(offsetof(VstTimeInfo, cycleStartPos) == 48);
static_assert(offsetof(VstTimeInfo, cycleEndPos) == 56);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, timeSigDenominator) == 68);
static_assert(offsetof(VstTimeInfo, samplesToNextClock) == 80);
static_assert(offsetof(VstTimeInfo, flags) == 84);

static_assert(sizeof(VstEvent) == 32);
// Six int32 fields (24 bytes), four midiData bytes (to 28) and four int8 fields end at exactly 32.
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, deltaFrames) == 8);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstMidiEvent, detune) == 28);
static_assert(offsetof(VstMidiEvent, reserved2) == 31);
// On LP64, reserved is an 8-byte intptr_t, so 4 bytes of padding follow numEvents.
static_assert(offsetof(VstEvents, reserved) == (kLP64 ? 8 : 4));
static_assert(offsetof(VstEvents, events) == (kLP64 ? 16 : 8));

// 64 + 4 + 4 + 8 + 48 bytes add up to 128.
static_assert(sizeof(VstPinProperties) == 128);
static_assert(offsetof(VstPinProperties, flags) == 64);
static_assert(offsetof(VstPinProperties, arrangementType) == 68);
static_assert(offsetof(VstPinProperties, shortLabel) == 72);
static_assert(offsetof(VstPinProperties, future) == 80);

// Three floats (12 bytes), label to 76, four int32 to 96, shortLabel to 104, four int16 to 112,
// categoryLabel to 136 and future to 152.
static_assert(sizeof(VstParameterProperties) == 152);
static_assert(offsetof(VstParameterProperties, label) == 12);
static_assert(offsetof(VstParameterProperties, flags) == 76);
static_assert(offsetof(VstParameterProperties, minInteger) == 80);
static_assert(offsetof(VstParameterProperties, maxInteger) == 84);
static_assert(offsetof(VstParameterProperties, stepInteger) == 88);
static_assert(offsetof(VstParameterProperties, largeStepInteger) == 92);
static_assert(offsetof(VstParameterProperties, shortLabel) == 96);
static_assert(offsetof(VstParameterProperties, displayIndex) == 104);
static_assert(offsetof(VstParameterProperties, category) == 106);
static_assert(offsetof(VstParameterProperties, numParametersInCategory) == 108);
static_assert(offsetof(VstParameterProperties, categoryLabel) == 112);
static_assert(offsetof(VstParameterProperties, future) == 136);

}  // namespace vst
