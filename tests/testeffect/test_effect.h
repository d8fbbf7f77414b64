// A small effect on zol::Plugin for the framework's own tests: parameters of
// every kind, two programs (one shorter than the parameter list), a short
// state block, texts longer than the host's fields, and records of every
// call the framework makes into it.
//
// The records are plain public members. A test reaches them by casting the
// effect record's object field to TestEffect: the test program is built from
// the same sources with the same compiler, so the dlopened library's object
// has this very layout. Tests call in from one thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/plugin.h"
#include "framework/process_context.h"

namespace zqtest {

struct TestEffectConfig {
    bool throwOnCreate = false;  // throw after the parameters are registered
    bool withoutPrograms = false;
    bool nullNames = false;      // productName and vendorName null
    bool synth = false;          // isSynth
};

class TestEffect final : public zol::Plugin {
public:
    enum Param : int32_t {
        kGain = 0,     // Continuous -24..6 dB, 1 decimal, default 0
        kDepth,        // Continuous 0..100 %, skew 2, default 50
        kCutoff,       // Continuous 20..20000 Hz, logarithmic, default 1000; own display text
        kSteps,        // Integer 2..16, default 4
        kEnable,       // Switch, default on
        kMode,         // Choice Soft/Hard/Fold, default Hard
        kMeter,        // Continuous 0..1, not automatable (a read-out)
        kNothing,      // Choice without options
        kLong,         // Continuous; id, name, label and display text longer than any field
        kSingle,       // Choice with one option
        kNumParams
    };

    static constexpr int32_t kUniqueId = vst::fourCC('Z', 'o', 'T', 'e');
    static constexpr int32_t kVersion = 1234;
    static constexpr int32_t kInitialDelay = 7;
    static constexpr int32_t kTailSize = 99;
    static constexpr const char* kProductName =
        "ZOL Test Effect, a product name deliberately longer than every field of the host";
    static constexpr const char* kVendorName =
        "ZOL Test Laboratories, a vendor name deliberately longer than the vendor field";
    static constexpr const char* kLongParamName =
        "A parameter name that runs past the thirty-one and the sixty-three character fields";
    static constexpr const char* kLongParamLabel = "a unit label that runs past thirty-one characters";
    static constexpr const char* kFirstProgramName = "Everything Set, a long program name";
    static constexpr const char* kSecondProgramName = "Short";
    static constexpr size_t kLongIdLength = 300;
    static constexpr int32_t kLongDecimals = 40;

    // Read by the constructor of the copy in the test program (the dlopened
    // library has its own, always default): creation variants for tests
    // that call the linked VSTPluginMain directly.
    using Config = TestEffectConfig;
    static inline Config config{};
    static inline int liveInstances = 0;  // of the copy in the test program

    TestEffect();
    ~TestEffect() override;

    void prepare(double sampleRate, int32_t maxBlockSize) override;
    void applyPendingState() override;
    void process(zol::ProcessContext& context) override;
    void parameterChanged(int32_t index, float plain) override;
    void getState(std::vector<uint8_t>& out) override;
    void setState(const uint8_t* data, size_t length) override;
    bool getParameterText(int32_t index, std::string& text, float plain) override;

    // ---- switches a test sets through the cast ----
    bool throwInPrepare = false;
    bool throwInApply = false;
    bool throwInProcess = false;     // after filling the outputs with 0.5
    bool throwInParameterChanged = false;
    bool throwInGetState = false;
    bool throwInSetState = false;
    bool throwInGetText = false;
    int32_t midiToSend = 0;          // events process appends to midiOut per block

    // ---- the effect's own state block, written by getState ----
    static constexpr size_t kMaxState = 64;
    uint8_t ownState[kMaxState] = {'T', 'E', 'S', 'T', 1};
    size_t ownStateLength = 5;

    // ---- records ----
    // Call order: 'P' prepare, 'A' applyPendingState, 'X' process,
    // 'G' getState, 'S' setState; stops recording when full.
    static constexpr size_t kLogSize = 256;
    char callLog[kLogSize] = {};
    size_t callLogLength = 0;

    int prepareCount = 0;
    double preparedRate = 0.0;
    int32_t preparedBlockSize = 0;
    int applyCount = 0;
    int processCount = 0;

    // Copied from the last block's context (its pointers are only good
    // during that block; compare them, never follow them).
    zol::ProcessContext lastContext{};
    zol::MidiEvent lastEvents[zol::kMaxMidiEvents] = {};
    int32_t lastEventCount = 0;
    bool flushToZeroInProcess = false;
    // Per output channel on entry to process: whether the buffer was null,
    // whether it is also one of the inputs, and whether all its samples were 0.
    static constexpr int32_t kMaxChannels = 8;
    bool outputNull[kMaxChannels] = {};
    bool outputIsInput[kMaxChannels] = {};
    bool outputZeroOnEntry[kMaxChannels] = {};

    int parameterChangedCount = 0;
    int32_t lastChangedIndex = -1;
    float lastChangedPlain = 0.0f;
    int32_t programSeenByChange = -1;  // currentProgram as parameterChanged saw it
    int changedCountPerParam[kNumParams] = {};
    float changedPlainPerParam[kNumParams] = {};

    int getStateCount = 0;
    int setStateCount = 0;
    size_t setStateLength = 0;
    uint8_t setStateData[kMaxState] = {};  // first kMaxState bytes of the last block

    int getTextCount = 0;

private:
    void log(char what) noexcept;
};

}  // namespace zqtest
