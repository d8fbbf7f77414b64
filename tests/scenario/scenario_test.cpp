// Scenario renderer: plays a fixed set of performances through the plug-in
// library as a host sees it (units by pattern and punched, scene recalls,
// random scenes, programs, a chunk load and automation during play, several
// rates and block sizes) and pins every output sample and every automate
// call by a hash per target. The hashes were recorded from the build before
// the engine was reorganised for speed; a change that is meant to leave the
// sound alone must leave them alone.
//
// ZQ_SCENARIO_PRINT=1 prints each scenario's hashes as a row of the golden
// table of the target the test runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "effect/catalogue.h"
#include "effect/tables.h"
#include "effect/zqskarven.h"
#include "framework/numeric.h"
#include "framework/vst2.h"
#include "tests/host/test_host.h"
#include "tests/scenario/scenario_goldens.h"

namespace zqtest {
namespace {

using zq::EffectUnit;

// ---- the scenario table ----

enum class Act : uint8_t {
    Idle,          // defaults: the dry path
    Pattern,       // one unit (arg) on its Every/Place pattern
    Punch,         // one unit (arg) held by its punch button
    PatternAll,    // every unit on a pattern
    PunchAll,      // every unit punched together
    FactoryScene,  // a slot of a factory bank pressed (arg: 8 x bank + slot)
    Program,       // program recalls through effSetProgram during play
    RandScene,     // Rand Scene presses from a fixed seed (arg: the Launch option, or kAll)
    ChunkLoad,     // another instance's chunk set into the playing one
    Automation,    // host parameter changes on a fixed schedule
};

inline constexpr int32_t kAll = -1;

struct Scenario {
    const char* name;
    double rate;
    int32_t block;
    double seconds;
    Act act;
    int32_t arg;     // Pattern, Punch: the unit; FactoryScene: 8 x bank + slot; RandScene: Launch; else kAll
    double tempo;    // BPM, fixed
    int32_t beats;   // quarter notes per bar (time signature n/4)
    double startPpq; // below 0.25 the plug-in starts as at a song start
    uint32_t seed;   // the random seed the instance is given through its chunk
    bool restart;    // the transport jumps back at half time
    bool dry;        // the output must be the input bit for bit
};

constexpr uint32_t kSeed = 0x5EED1234u;
constexpr uint32_t kOtherSeed = 0x0BADF00Du;
// Most random scenes play patterns that come round only after the run; this
// seed's first scene plays inside it.
constexpr uint32_t kPlayingRandomSeed = 11u;
constexpr int32_t kBankF = 5;

// Block sizes and rates are spread across the acts rather than crossed.
// Reverse reads the bar before its start and Cut-Up slices the two or
// three bars before the current one, so their rows play from a song start
// (where the history counts as recorded silence) or in short fast bars.
inline constexpr Scenario kScenarios[] = {
    {"Idle", 44100.0, 512, 1.0, Act::Idle, kAll, 150.0, 4, 3.5, kSeed, false, true},
    {"IdleRestart", 48000.0, 37, 0.4, Act::Idle, kAll, 150.0, 4, 3.5, kSeed, true, true},
    {"StutterPattern", 44100.0, 64, 1.0, Act::Pattern, EffectUnit::Stutter, 150.0, 4, 3.5, kSeed, false, false},
    {"ReversePattern", 48000.0, 37, 1.4, Act::Pattern, EffectUnit::Reverse, 180.0, 3, 0.0, kSeed, false, false},
    {"GatePattern", 48000.0, 512, 1.0, Act::Pattern, EffectUnit::Gate, 150.0, 4, 3.5, kSeed, false, false},
    {"FilterPattern", 44100.0, 37, 1.0, Act::Pattern, EffectUnit::Filter, 150.0, 4, 3.5, kSeed, false, false},
    {"SpacePattern", 48000.0, 64, 1.0, Act::Pattern, EffectUnit::Space, 150.0, 4, 3.5, kSeed, false, false},
    {"CutUpPattern", 44100.0, 512, 1.5, Act::Pattern, EffectUnit::CutUp, 240.0, 2, 0.0, kSeed, false, false},
    {"LoopPattern", 48000.0, 64, 0.4, Act::Pattern, EffectUnit::Loop, 150.0, 4, 3.5, kSeed, true, true},
    {"StretchPattern", 44100.0, 64, 1.2, Act::Pattern, EffectUnit::Stretch, 150.0, 4, 3.5, kSeed, false, false},
    {"StutterPunch", 48000.0, 1, 0.4, Act::Punch, EffectUnit::Stutter, 150.0, 4, 3.5, kSeed, false, false},
    {"ReversePunch", 44100.0, 64, 1.0, Act::Punch, EffectUnit::Reverse, 180.0, 4, 0.0, kSeed, false, false},
    {"GatePunch", 192000.0, 64, 0.3, Act::Punch, EffectUnit::Gate, 150.0, 4, 3.5, kSeed, false, false},
    {"FilterPunch", 192000.0, 512, 0.3, Act::Punch, EffectUnit::Filter, 150.0, 4, 3.5, kSeed, false, false},
    {"SpacePunch", 44100.0, 64, 1.0, Act::Punch, EffectUnit::Space, 150.0, 4, 3.5, kSeed, true, false},
    {"CutUpPunch", 48000.0, 37, 1.5, Act::Punch, EffectUnit::CutUp, 240.0, 2, 0.0, kSeed, false, false},
    {"LoopPunch", 44100.0, 512, 0.4, Act::Punch, EffectUnit::Loop, 150.0, 4, 3.5, kSeed, false, true},
    {"StretchPunch", 192000.0, 37, 0.3, Act::Punch, EffectUnit::Stretch, 150.0, 4, 3.5, kSeed, false, false},
    {"AllPattern", 48000.0, 64, 1.5, Act::PatternAll, kAll, 240.0, 2, 0.0, kSeed, true, false},
    {"AllPattern192k", 192000.0, 64, 0.3, Act::PatternAll, kAll, 150.0, 4, 3.5, kSeed, false, false},
    {"AllPunch", 44100.0, 37, 1.5, Act::PunchAll, kAll, 240.0, 2, 0.0, kSeed, true, false},
    {"AllPunchBlock1", 48000.0, 1, 0.3, Act::PunchAll, kAll, 150.0, 4, 3.5, kSeed, false, false},
    {"FactorySceneAnchor", 44100.0, 64, 1.2, Act::FactoryScene, 8 * kBankF + 1, 150.0, 4, 3.5, kSeed, false, false},
    {"FactorySceneSnips", 48000.0, 512, 1.2, Act::FactoryScene, 8 * kBankF + 3, 150.0, 4, 3.5, kSeed, false, false},
    {"ProgramRecall", 48000.0, 64, 1.2, Act::Program, kAll, 150.0, 4, 3.5, kSeed, false, false},
    {"RandSceneNextBar", 44100.0, 64, 1.5, Act::RandScene, kAll, 240.0, 2, 3.5, kPlayingRandomSeed, false, false},
    {"RandSceneNow192k", 192000.0, 512, 0.3, Act::RandScene, 0, 150.0, 4, 3.5, kSeed, true, false},
    {"ChunkLoad", 48000.0, 37, 1.2, Act::ChunkLoad, kAll, 150.0, 4, 3.5, kSeed, false, false},
    {"Automation", 44100.0, 64, 1.2, Act::Automation, kAll, 150.0, 4, 3.5, kSeed, false, false},
    {"AutomationBlock1", 44100.0, 1, 0.4, Act::Automation, kAll, 150.0, 4, 3.5, kSeed, true, false},
};

// The restart jumps back to half a beat after the start.
constexpr double kRestartBack = 0.5;

constexpr int32_t kEveryBar = zq::optionIndex(zq::OptionList::v_gate, "1 Bar");
// A place per unit, so the units of AllPattern fall on different steps.
constexpr int32_t kPlaces[zq::kNumUnits] = {
    zq::optionIndex(zq::OptionList::v_filter, "Quarters"),     // Stutter
    zq::optionIndex(zq::OptionList::v_filter, "Offbeats"),     // Reverse
    zq::optionIndex(zq::OptionList::v_filter, "Whole Bar"),    // Gate
    zq::optionIndex(zq::OptionList::v_filter, "Whole Bar"),    // Filter
    zq::optionIndex(zq::OptionList::v_filter, "Snares"),       // Space
    zq::optionIndex(zq::OptionList::v_filter, "Whole Bar"),    // Cut-Up
    zq::optionIndex(zq::OptionList::v_filter, "Quarters +1"),  // Loop
    zq::optionIndex(zq::OptionList::v_filter, "Whole Bar"),    // Stretch
};
static_assert(kEveryBar >= 0);
static_assert(std::all_of(std::begin(kPlaces), std::end(kPlaces), [](int32_t p) { return p >= 0; }));

// Automation: at a fraction of the run, parameter index gets normalised value.
struct AutomationStep {
    double at;
    int32_t index;
    float value;
};
inline constexpr AutomationStep kAutomation[] = {
    {0.10, zq::param::stut_amt, 0.3f},
    {0.20, zq::param::mix, 0.6f},
    {0.30, zq::param::flt_type, 0.5f},  // "HP"
    {0.35, zq::param::gate_amt, 0.8f},
    {0.40, zq::param::volume, 0.7f},
    {0.50, zq::effectFirstParam[EffectUnit::Stutter] + zq::kGroupOn, 0.0f},
    {0.55, zq::effectFirstParam[EffectUnit::Filter] + zq::kGroupAmount, 0.2f},
    {0.65, zq::param::gate_shape, 0.5f},
    {0.75, zq::param::mix, 1.0f},
    {0.90, zq::param::engage, 0.0f},
};

// ---- the input: a beat without library maths, so every target hears the same ----

struct Beat {
    double rate;
    double samplesPerBeat;
    uint32_t noise = 0x2F6B1C3Du;  // xorshift32 state
    int64_t n = 0;
    double kickPhase = 0.0, kickEnv = 0.0, snareEnv = 0.0, tonePhase = 0.0, tone2Phase = 0.0;

    Beat(double r, double tempo) : rate(r), samplesPerBeat(r * 60.0 / tempo) {}

    float white() {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        return static_cast<float>(static_cast<int32_t>(noise)) * (1.0f / 2147483648.0f);
    }
    // A parabolic sine of a phase in cycles.
    static double para(double p) {
        p -= std::floor(p);
        const double s = p < 0.5 ? 1.0 : -1.0;
        const double q = p < 0.5 ? p * 2.0 : p * 2.0 - 1.0;
        return s * 4.0 * q * (1.0 - q);
    }
    void next(float& l, float& r) {
        const int64_t beatSample = zol::truncToInt<int64_t>(samplesPerBeat);
        const int64_t inBeat = n % beatSample;
        const int64_t beat = n / beatSample;
        if (inBeat == 0) {
            kickEnv = 1.0;
            kickPhase = 0.0;
            if (beat % 2 == 1) snareEnv = 1.0;
        }
        // The kick falls from 150 to 50 Hz as it decays.
        kickPhase += (50.0 + 100.0 * kickEnv) / rate;
        kickEnv *= 1.0 - 20.0 / rate;
        snareEnv *= 1.0 - 30.0 / rate;
        tonePhase += 220.0 / rate;
        tone2Phase += 330.0 / rate;
        const double kick = 0.6 * kickEnv * para(kickPhase);
        const double nl = white(), nr = white();
        l = static_cast<float>(kick + 0.3 * snareEnv * nl + 0.1 * para(tonePhase));
        r = static_cast<float>(0.8 * kick + 0.25 * snareEnv * nr - 0.12 * para(tone2Phase));
        ++n;
    }
};

// ---- hashes ----

constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

uint64_t fnvWord(uint64_t h, uint32_t w) {
    for (int k = 0; k < 4; ++k) {
        h ^= (w >> (8 * k)) & 0xffu;
        h *= kFnvPrime;
    }
    return h;
}
uint64_t fnvFloat(uint64_t h, float v) {
    uint32_t w;
    std::memcpy(&w, &v, sizeof w);
    return fnvWord(h, w);
}

// ---- driving the plug-in ----

// The parameter records as the plug-in registers them, for plain-to-
// normalised conversion (built once, never run).
const ZQSKARVEN& reference() {
    static const auto* fx = new ZQSKARVEN();
    return *fx;
}
float normalized(int32_t index, float plain) {
    return reference().params[static_cast<size_t>(index)].toNormalized(plain);
}

void setPlain(Host& host, int32_t index, float plain) { host.setParameter(index, normalized(index, plain)); }
void press(Host& host, int32_t index) {
    host.setParameter(index, 1.0f);
    host.setParameter(index, 0.0f);
}

// Writes seed into the SEED record of the state block inside a chunk and
// loads the chunk back: the instance's random draws are then fixed.
void fixSeed(Host& host, uint32_t seed) {
    std::vector<uint8_t> chunk = host.getChunk();
    static constexpr char kTag[4] = {'S', 'E', 'E', 'D'};
    const auto at = std::find_end(chunk.begin(), chunk.end(), std::begin(kTag), std::end(kTag));
    ASSERT_NE(at, chunk.end()) << "no seed record in the chunk";
    ASSERT_GE(chunk.end() - at, 8);
    for (int k = 0; k < 4; ++k) at[4 + k] = static_cast<uint8_t>(seed >> (8 * k));
    host.setChunk(chunk);
}

// The transport plays at the scenario's tempo from its start position.
void place(Transport& t, const Scenario& s, double ppq) {
    t.ppqPos = ppq;
    t.samplePos = ppq * s.rate * 60.0 / s.tempo;
    t.barStartPos = std::floor(ppq / s.beats) * s.beats;
}

void openPlaying(Host& host, const Scenario& s, uint32_t seed) {
    ASSERT_NE(host.effect(), nullptr);
    host.setSampleRate(static_cast<float>(s.rate));
    host.setBlockSize(s.block);
    host.resume();
    ASSERT_NO_FATAL_FAILURE(fixSeed(host, seed));
    Transport& t = host.transport();
    t.flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstTimeSigValid |
              vst::kVstBarsValid;
    t.sampleRate = s.rate;
    t.tempo = s.tempo;
    t.timeSigNumerator = s.beats;
    t.timeSigDenominator = 4;
    place(t, s, s.startPpq);
    t.advance = true;
}

void patternOn(Host& host, int32_t unit) {
    setPlain(host, zq::kFirstEveryParam + unit, static_cast<float>(kEveryBar));
    setPlain(host, zq::kFirstPlaceParam + unit, static_cast<float>(kPlaces[unit]));
    setPlain(host, zq::effectFirstParam[unit] + zq::kGroupOn, 1.0f);
}

struct Result {
    uint64_t output = kFnvBasis;
    uint64_t automation = kFnvBasis;
    bool finite = true;
    int64_t changed = 0;  // samples (either channel) that differ from the input
    int64_t frames = 0;
};

// Whether a host action at fraction f of the run's total frames falls at the
// start of the block whose first frame is `from` (the block before started
// at `previous`): it acts at the first block starting at or after f x total.
bool due(double fraction, int64_t from, int64_t previous, int64_t total) {
    const int64_t at = zol::truncToInt<int64_t>(fraction * static_cast<double>(total));
    return from >= at && previous < at;
}

void render(const Scenario& s, Result& out) {
    Host host(ZQ_PLUGIN_PATH);
    ASSERT_NO_FATAL_FAILURE(openPlaying(host, s, s.seed));

    // The set-up comes after the first block: a first block at a song
    // start takes back what was set since the instance opened.
    const auto setUp = [&] {
        if (s.act != Act::Idle) setPlain(host, zq::param::engage, 1.0f);
        switch (s.act) {
            case Act::Pattern: patternOn(host, s.arg); break;
            case Act::PatternAll:
            case Act::Program:
                for (int32_t u = 0; u < zq::kNumUnits; ++u) patternOn(host, u);
                break;
            case Act::ChunkLoad: patternOn(host, EffectUnit::Stutter); break;
            case Act::Automation:
                for (int32_t u : {EffectUnit::Stutter, EffectUnit::Gate, EffectUnit::Filter}) patternOn(host, u);
                break;
            case Act::FactoryScene: setPlain(host, zq::param::bank, static_cast<float>(s.arg / 8)); break;
            case Act::RandScene:
                if (s.arg >= 0) setPlain(host, zq::param::scene_start, static_cast<float>(s.arg));
                break;
            default: break;
        }
    };

    // The chunk of another instance, set up differently, for ChunkLoad.
    std::vector<uint8_t> otherChunk;
    if (s.act == Act::ChunkLoad) {
        Host other(ZQ_PLUGIN_PATH);
        ASSERT_NO_FATAL_FAILURE(openPlaying(other, s, kOtherSeed));
        setPlain(other, zq::param::engage, 1.0f);
        for (int32_t u : {EffectUnit::Reverse, EffectUnit::Filter, EffectUnit::CutUp}) patternOn(other, u);
        setPlain(other, zq::param::flt_type, 2.0f);  // "Flange"
        setPlain(other, zq::param::mix, 80.0f);
        otherChunk = other.getChunk();
        ASSERT_FALSE(otherChunk.empty());
    }

    const int64_t total = zol::truncToInt<int64_t>(s.seconds * s.rate);
    Beat beat(s.rate, s.tempo);
    std::vector<float> inL, inR, outL, outR;
    int64_t previous = -1;
    for (int64_t from = 0; from < total; from += s.block) {
        const int32_t frames = static_cast<int32_t>(std::min<int64_t>(s.block, total - from));

        // Host actions at this block boundary.
        if (from == s.block) setUp();
        switch (s.act) {
            case Act::Punch:
            case Act::PunchAll:
                for (int32_t u = 0; u < zq::kNumUnits; ++u) {
                    if (s.act == Act::Punch && u != s.arg) continue;
                    if (due(0.1, from, previous, total)) host.setParameter(zq::punchParams[u], 1.0f);
                    if (due(0.85, from, previous, total)) host.setParameter(zq::punchParams[u], 0.0f);
                }
                break;
            case Act::FactoryScene:
                if (due(0.05, from, previous, total)) press(host, zq::param::scene1 + s.arg % 8);
                break;
            case Act::Program:
                if (due(0.35, from, previous, total)) host.dispatch(vst::effSetProgram, 0, 1);
                if (due(0.6, from, previous, total)) host.dispatch(vst::effSetProgram, 0, 0);
                if (due(0.7, from, previous, total)) press(host, zq::param::scene1 + 1);
                break;
            case Act::RandScene:
                if (due(0.05, from, previous, total)) press(host, zq::param::randscene);
                if (due(0.55, from, previous, total)) press(host, zq::param::randscene);
                break;
            case Act::ChunkLoad:
                if (due(0.4, from, previous, total)) host.setChunk(otherChunk);
                break;
            case Act::Automation:
                for (const AutomationStep& a : kAutomation)
                    if (due(a.at, from, previous, total)) host.setParameter(a.index, a.value);
                break;
            default: break;
        }
        if (s.restart && due(0.5, from, previous, total)) {
            Transport& t = host.transport();
            place(t, s, s.startPpq + kRestartBack);
        }
        previous = from;

        inL.resize(static_cast<size_t>(frames));
        inR.resize(static_cast<size_t>(frames));
        for (int32_t i = 0; i < frames; ++i) beat.next(inL[static_cast<size_t>(i)], inR[static_cast<size_t>(i)]);
        host.processSeparate(inL, inR, outL, outR);
        for (int32_t i = 0; i < frames; ++i) {
            const size_t k = static_cast<size_t>(i);
            out.output = fnvFloat(fnvFloat(out.output, outL[k]), outR[k]);
            out.finite = out.finite && std::isfinite(outL[k]) && std::isfinite(outR[k]);
            uint32_t a, b, c, d;
            std::memcpy(&a, &outL[k], 4);
            std::memcpy(&b, &inL[k], 4);
            std::memcpy(&c, &outR[k], 4);
            std::memcpy(&d, &inR[k], 4);
            out.changed += (a != b ? 1 : 0) + (c != d ? 1 : 0);
        }
        out.frames += frames;
    }

    for (const AutomateCall& c : host.automations()) {
        out.automation = fnvWord(out.automation, static_cast<uint32_t>(c.index));
        out.automation = fnvFloat(out.automation, c.value);
        out.automation = fnvWord(fnvWord(out.automation, static_cast<uint32_t>(c.block)),
                                 static_cast<uint32_t>(static_cast<uint64_t>(c.block) >> 32));
    }
}

const Golden* goldenOf(const char* name) {
    const std::string_view arch = ZQ_ARCH_NAME;
    const Golden* table = arch == "arm64" ? kGoldenArm64 : arch == "armhf" ? kGoldenArmhf : kGoldenX86_64;
    const size_t count = arch == "arm64" ? std::size(kGoldenArm64)
                         : arch == "armhf" ? std::size(kGoldenArmhf)
                                           : std::size(kGoldenX86_64);
    for (size_t i = 0; i < count; ++i)
        if (std::string_view(table[i].name) == name) return &table[i];
    return nullptr;
}

class ScenarioTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(ScenarioTest, OutputAndAutomationMatchTheRecordedHashes) {
    const Scenario& s = GetParam();
    Result r;
    ASSERT_NO_FATAL_FAILURE(render(s, r));

    const char* print = std::getenv("ZQ_SCENARIO_PRINT");
    if (print != nullptr && print[0] == '1')
        std::printf("    {\"%s\", 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull},  // %" PRId64 " of %" PRId64
                    " samples changed\n",
                    s.name, r.output, r.automation, r.changed, 2 * r.frames);

    EXPECT_TRUE(r.finite) << s.name;
    if (s.dry) {
        // Nothing engaged (Loop never runs on its own): the dry path gives
        // the input bit for bit.
        EXPECT_EQ(r.changed, 0) << s.name;
    } else {
        EXPECT_GT(r.changed, 0) << s.name << " leaves the input as it was";
    }

    const Golden* g = goldenOf(s.name);
    ASSERT_NE(g, nullptr) << "no recorded hashes for " << s.name << " on " << ZQ_ARCH_NAME << "; this run gives "
                          << std::hex << "0x" << r.output << ", 0x" << r.automation;
    EXPECT_TRUE(g->output == r.output && g->automation == r.automation)
        << s.name << " on " << ZQ_ARCH_NAME << std::hex << ": output 0x" << r.output << " (recorded 0x" << g->output
        << "), automation 0x" << r.automation << " (recorded 0x" << g->automation << ")";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// Every golden row names a scenario of the table, so a renamed scenario
// cannot leave a stale row behind.
TEST(ScenarioGoldens, EveryRowNamesAScenario) {
    const auto check = [](const auto& table, const char* arch) {
        for (const Golden& g : table) {
            const bool known = std::any_of(std::begin(kScenarios), std::end(kScenarios),
                                           [&](const Scenario& s) { return std::string_view(s.name) == g.name; });
            EXPECT_TRUE(known) << g.name << " in the " << arch << " table";
        }
    };
    check(kGoldenX86_64, "x86_64");
    check(kGoldenArm64, "arm64");
    check(kGoldenArmhf, "armhf");
}

}  // namespace
}  // namespace zqtest
