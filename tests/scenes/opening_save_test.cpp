// The opening state as a host saves and reopens it: edits made while the
// transport does not run in sync belong to the opening values at once, in
// a save taken before the next block and at a start from the top, and a
// reopened copy plays as the instance that was saved.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/scenes/state_fixture.h"

namespace zqtest {
namespace opening_save_test {

constexpr float kRate = 16000.0f;
constexpr int32_t kFrames = 128;
// Volume -16.5 dB of -24..6 dB, and Mix 50 %.
constexpr float kVolumeEdit = 0.25f;
constexpr float kMixEdit = 0.5f;
// Where a save of this version has its opening section: 20 header bytes,
// 25 rows of a 12-byte name and 96 values, 25 used flags, the seed section.
constexpr size_t kOpenAt = 20 + 25 * 396 + 25 + 8;
constexpr size_t kSeedAt = 20 + 25 * 396 + 25;

// The 272 opening values of a save's effect block, or nothing when it has
// no opening section.
std::optional<std::vector<float>> openValuesOf(const std::vector<uint8_t>& chunk) {
    const size_t at = effectBlockLengthAt(chunk);
    const std::vector<uint8_t> block(chunk.begin() + static_cast<std::ptrdiff_t>(at + 4), chunk.end());
    if (!tagAt(block, kOpenAt, "OPEN")) return std::nullopt;
    EXPECT_EQ(wordAt(block, kOpenAt + 4), 272u);
    std::vector<float> v(272);
    for (size_t p = 0; p < 272; ++p) v[p] = floatAt(block, kOpenAt + 8 + 4 * p);
    return v;
}

// Only the entries a reopened copy reads: the parameters of the opening state.
std::vector<float> flagged(const std::vector<float>& open) {
    std::vector<float> out;
    for (int32_t p = 0; p < 272; ++p)
        if (zq::isOpenStateParam(p)) out.push_back(open[static_cast<size_t>(p)]);
    return out;
}

// One plug-in behind the test host at a low rate, fed a fixed two-tone
// signal; its transport is stopped, playing from a position, or running
// free (playing with no position).
class Instance {
public:
    Instance() : host(std::make_unique<Host>(&VSTPluginMain)) {
        host->setSampleRate(kRate);
        host->setBlockSize(kFrames);
        host->transport().sampleRate = kRate;
        stop();
    }
    ZQSKARVEN& fx() { return effectObjectOf(host->effect()); }
    void stop() { stopTransport(host->transport()); }
    void play(double ppq) { playFrom(host->transport(), ppq); }
    void runFree() {
        host->transport().flags = vst::kVstTransportPlaying | vst::kVstTempoValid;
        host->transport().advance = false;
    }
    // n blocks; their output is appended to out.
    void blocks(int32_t n, std::vector<float>* out = nullptr) {
        for (int32_t b = 0; b < n; ++b) {
            std::vector<float> l(kFrames), r(kFrames);
            for (int32_t i = 0; i < kFrames; ++i) {
                const double t = static_cast<double>(clock++) / kRate;
                l[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 220.0 * t));
                r[static_cast<size_t>(i)] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * 331.0 * t));
            }
            host->processInPlace(l, r);
            if (out) {
                out->insert(out->end(), l.begin(), l.end());
                out->insert(out->end(), r.begin(), r.end());
            }
        }
    }
    std::vector<float> parameters() {
        std::vector<float> v;
        for (int32_t p = 0; p < zq::kNumParams; ++p) v.push_back(host->getParameter(p));
        return v;
    }
    // The edits of the report: Volume -16.5 dB, Mix 50 % and Punch Stut.
    void edit() {
        host->setParameter(zq::param::volume, kVolumeEdit);
        host->setParameter(zq::param::mix, kMixEdit);
        host->setParameter(12, 1.0f);  // Punch Stut, held
    }
    std::unique_ptr<Host> host;
    int64_t clock = 0;
};

// What a host hears and shows from here on: a stopped block, then two
// seconds playing from the top.
struct Render {
    std::vector<float> audio;
    std::vector<float> parameters;
};
Render renderFromTheTop(Instance& in) {
    Render r;
    in.stop();
    in.blocks(1);
    in.clock = 0;  // the same input from the top in both
    in.play(0.0);
    in.blocks(250, &r.audio);
    r.parameters = in.parameters();
    return r;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A project saved at a moment a host may save it, reopened by a fresh
// instance. Each case brings the instance (which ran a moment stopped) to
// the moment with the edits made, and on after the save.
struct SaveCase {
    const char* name;
    std::function<void(Instance&)> toTheSave;
    std::function<void(Instance&)> afterTheSave;
};

void nothing(Instance&) {}

// Played from the middle of the song, then switched off.
void playThenSwitchOff(Instance& in) {
    in.play(8.0);
    in.blocks(8);
    in.host->suspend();
}

class ReopenedProject : public ::testing::TestWithParam<SaveCase> {};

TEST_P(ReopenedProject, PlaysAndShowsAsTheSavedInstance) {
    const SaveCase& c = GetParam();
    Instance first;
    first.host->resume();
    first.blocks(8);
    c.toTheSave(first);
    const std::vector<uint8_t> chunk = first.host->getChunk();
    c.afterTheSave(first);

    Instance reopened;
    ASSERT_EQ(reopened.host->setChunk(chunk), 1);
    reopened.host->resume();
    reopened.host->clearAutomations();
    first.host->clearAutomations();

    const Render a = renderFromTheTop(first);
    const Render b = renderFromTheTop(reopened);
    // The edits survive the start from the top in both.
    EXPECT_EQ(a.parameters[zq::param::volume], kVolumeEdit);
    EXPECT_EQ(a.parameters[zq::param::mix], kMixEdit);
    EXPECT_EQ(b.parameters[zq::param::volume], kVolumeEdit);
    EXPECT_EQ(b.parameters[zq::param::mix], kMixEdit);
    // Whatever either tells the host of them is the edited value, never a
    // put-back of an older one.
    for (Instance* in : {&first, &reopened})
        for (const AutomateCall& call : in->host->automationsOf({zq::param::volume, zq::param::mix}))
            EXPECT_EQ(call.value, call.index == zq::param::volume ? kVolumeEdit : kMixEdit) << call.block;
    EXPECT_TRUE(sameBits(a.parameters, b.parameters));
    EXPECT_TRUE(sameBits(a.audio, b.audio));
}

const SaveCase kSaveCases[] = {
    {"BetweenBlocks", [](Instance& in) { in.edit(); }, nothing},
    {"MainsOffAroundTheEdits",
     [](Instance& in) {
         in.host->suspend();
         in.edit();
         in.host->resume();
     },
     nothing},
    {"SavedWhileSwitchedOff",
     [](Instance& in) {
         in.host->suspend();
         in.edit();
     },
     [](Instance& in) { in.host->resume(); }},
    // A project reopened into the instance (or a preset loaded), then a
    // knob moved before a block applied it: saved while the loaded block
    // still waits, and after.
    {"EditedAfterALoadSavedBeforeItIsApplied",
     [](Instance& in) {
         const std::vector<uint8_t> own = in.host->getChunk();
         ASSERT_EQ(in.host->setChunk(own), 1);
         in.edit();
     },
     nothing},
    {"EditedAfterALoadIntoASwitchedOffInsert",
     [](Instance& in) {
         const std::vector<uint8_t> own = in.host->getChunk();
         in.host->suspend();
         ASSERT_EQ(in.host->setChunk(own), 1);
         in.edit();
         in.host->resume();
     },
     nothing},
    // Switched off while playing, the transport stopped, then edited.
    {"EditedWhileSwitchedOffAfterPlaying",
     [](Instance& in) {
         playThenSwitchOff(in);
         in.stop();
         in.edit();
     },
     [](Instance& in) { in.host->resume(); }},
    // Edited after the last block played, then switched off.
    {"EditedAfterPlayingThenSwitchedOff",
     [](Instance& in) {
         in.play(8.0);
         in.blocks(8);
         in.edit();
         in.host->suspend();
     },
     [](Instance& in) { in.host->resume(); }},
};

INSTANTIATE_TEST_SUITE_P(Saves, ReopenedProject, ::testing::ValuesIn(kSaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A program recall, then the block or the mains-on that applies it. The
// settings the recall overwrote come back from the last block, except
// those edited after the recall: they keep the edit. A copy reopened from
// a save taken before the recall was applied holds the same values, and
// the two play and show alike from the top.
struct RecallCase {
    const char* name;
    std::function<void(Instance&)> toTheGap;  // the recall and what follows it, up to the save
    std::function<void(Instance&)> apply;     // what applies the recall (a mains-on, a block)
    std::vector<std::pair<int32_t, float>> values;  // what the instance holds once it applied it
    // The values are opening values: in the save, and after the start
    // from the top (an edit while synced is not).
    bool openingInTheSave;
    // The recall comes before the instance was switched on or ran a block.
    bool fromCreation = false;
    // Both also play on mid-song across a bar start before the start from
    // the top, and hold the same scene there.
    bool playOn = false;
    // Where the start from the top leaves parameters, when they are not the
    // values above.
    std::vector<std::pair<int32_t, float>> fromTheTop = {};
};

constexpr int32_t kTrigger = 132;
constexpr float kTriggerEdit = 0.174f;
constexpr float kVolumeBefore = 0.5f;  // -9 dB, set before playing
constexpr float kProgramMix = 1.0f;    // both programs: Mix 100 %

// Volume -9 dB while stopped, then played from the middle of the song.
void playWithVolumeSet(Instance& in) {
    in.host->setParameter(zq::param::volume, kVolumeBefore);
    in.blocks(1);
    in.play(16.0);
    in.blocks(4);
}

// As a host reported it: played from beat 16, switched off, stopped.
void playThenSwitchOffAndStop(Instance& in) {
    in.play(16.0);
    in.blocks(4);
    in.host->suspend();
    in.stop();
}

void recall(Instance& in, int32_t program) { in.host->dispatch(vst::effSetProgram, 0, program); }
void switchOn(Instance& in) { in.host->resume(); }
void playFromTheTop(Instance& in) {
    in.play(0.0);
    in.blocks(4);
}
void oneBlock(Instance& in) { in.blocks(1); }
// The instance's own save loaded back into it.
void reloadOwn(Instance& in) { ASSERT_EQ(in.host->setChunk(in.host->getChunk()), 1); }
void switchOnAndTwoBlocks(Instance& in) {
    in.host->resume();
    in.blocks(2);
}

// A recall whose writes are held after parameter `at` while the instance
// runs one block, as an audio thread may run one in the middle of them.
void recallWithABlockAfter(Instance& in, int32_t program, int32_t at) {
    const held_recall::Hold hold(at);
    std::thread recalling([&] { recall(in, program); });
    hold.waitUntilHeld();
    in.blocks(1);
    held_recall::letGo();
    recalling.join();
}

// Volume 0.3 and Mix 0.7 set while stopped, then played from the middle of
// the song.
constexpr float kPlayedVolume = 0.3f, kPlayedMix = 0.7f;
void playWithVolumeAndMixSet(Instance& in) {
    in.host->setParameter(zq::param::volume, kPlayedVolume);
    in.host->setParameter(zq::param::mix, kPlayedMix);
    in.blocks(1);
    in.play(16.0);
    in.blocks(4);
}

// A preset from another instance: Volume 0.9 and Mix 0.4.
constexpr float kPresetVolume = 0.9f, kPresetMix = 0.4f;
std::vector<uint8_t> preset() {
    Instance other;
    other.host->setParameter(zq::param::volume, kPresetVolume);
    other.host->setParameter(zq::param::mix, kPresetMix);
    other.host->resume();
    other.blocks(1);
    return other.host->getChunk();
}

// What both programs hold (every parameter at its default): Volume 0 dB of
// -24..6 dB, Mix 100 %, Trigger 1/16 (3 of 0..6), Launch Next Bar (1 of
// 0..1), Latch and Focus Locked off.
constexpr float kProgramVolume = 0.8f;
constexpr float kProgramTrigger = 0.5f;
constexpr float kProgramLaunch = 1.0f;

// A chunk whose cells are the programs' own Volume and Mix, with its
// effect block missing (the chunk ends after its parameters), of length 0,
// or of another magic.
enum class NoBlock { Missing, Empty, Foreign };
std::vector<uint8_t> programCellsChunk(NoBlock how) {
    Instance other;
    std::vector<uint8_t> chunk = other.host->getChunk();
    switch (how) {
        case NoBlock::Missing: chunk.resize(effectBlockLengthAt(chunk)); return chunk;
        case NoBlock::Empty: return withEffectBlock(chunk, {});
        default: {
            std::vector<uint8_t> block = effectBlockOf(other.fx(), chunk);
            block[0] = 'X';
            return withEffectBlock(chunk, block);
        }
    }
}

// The random scene loaded and New Roll at 1 Bar, then played mid-song.
void playTheRandomScene(Instance& in) {
    in.host->setParameter(zq::param::random_roll, 1.0f);  // 1 Bar
    in.host->setParameter(zq::param::randscene, 1.0f);
    in.blocks(1);
    in.host->setParameter(zq::param::randscene, 0.0f);
    in.blocks(1);
    ASSERT_EQ(in.fx().loadedSlot.load(), zq::kRandomSceneSlot);
    in.play(16.0);
    in.blocks(4);
}

const RecallCase kRecallCases[] = {
    // Picked on a switched-off insert after playing, adjusted, switched on.
    {"EditedWhileSwitchedOffAfterPlaying",
     [](Instance& in) {
         playThenSwitchOffAndStop(in);
         recall(in, 1);
         in.host->setParameter(zq::param::mix, 0.25f);
         in.host->setParameter(zq::param::volume, 0.25f);
     },
     switchOn, {{zq::param::mix, 0.25f}, {zq::param::volume, 0.25f}}, true},
    {"EditedWhileStopped",
     [](Instance& in) {
         recall(in, 0);
         in.host->setParameter(kTrigger, kTriggerEdit);
     },
     playFromTheTop, {{kTrigger, kTriggerEdit}}, true},
    // While playing: the edit stands, the rest of the performance settings
    // come back.
    {"EditedWhilePlaying",
     [](Instance& in) {
         playWithVolumeSet(in);
         recall(in, 1);
         in.host->setParameter(zq::param::mix, 0.25f);
     },
     oneBlock, {{zq::param::mix, 0.25f}, {zq::param::volume, kVolumeBefore}}, false},
    // Scene Set sent on its own (carried out at the next mains-on)
    // overwrote nothing: an edit next to it stands.
    {"SceneSetOnItsOwnThenEdited",
     [](Instance& in) {
         playWithVolumeSet(in);
         in.host->suspend();
         in.host->setParameter(zq::param::sceneset, 0.5f);  // Factory
         in.host->setParameter(zq::param::volume, 0.25f);
     },
     switchOn, {{zq::param::volume, 0.25f}}, true},
    // No edit after the recall: what it overwrote comes back.
    {"WhilePlaying", [](Instance& in) {
         playWithVolumeSet(in);
         recall(in, 1);
     },
     oneBlock, {{zq::param::volume, kVolumeBefore}, {zq::param::mix, kProgramMix}}, true},
    {"WhileSwitchedOffAfterPlaying",
     [](Instance& in) {
         playWithVolumeSet(in);
         in.host->suspend();
         in.stop();
         recall(in, 1);
     },
     switchOn, {{zq::param::volume, kVolumeBefore}, {zq::param::mix, kProgramMix}}, true},
    {"AfterALoadWhilePlaying",
     [](Instance& in) {
         playWithVolumeSet(in);
         ASSERT_EQ(in.host->setChunk(in.host->getChunk()), 1);
         recall(in, 1);
     },
     oneBlock, {{zq::param::volume, kVolumeBefore}}, true},
    // The same switched off: the waiting block's opening values take the
    // recall's writes as edits, with the values the put-back leaves.
    {"AfterALoadWhileSwitchedOffAfterPlaying",
     [](Instance& in) {
         playWithVolumeSet(in);
         in.host->suspend();
         in.stop();
         ASSERT_EQ(in.host->setChunk(in.host->getChunk()), 1);
         recall(in, 1);
     },
     switchOn, {{zq::param::volume, kVolumeBefore}}, true},
    // Stopped, the recall itself keeps Trigger.
    {"WhileStopped",
     [](Instance& in) {
         in.host->setParameter(kTrigger, kTriggerEdit);
         in.blocks(1);
         recall(in, 0);
     },
     playFromTheTop, {{kTrigger, kTriggerEdit}}, true},
    // An audio block in the middle of the recall's writes (Volume and Mix
    // written, the rest not yet) changes nothing of what comes back.
    {"ABlockInTheMiddleOfTheRecall",
     [](Instance& in) {
         playWithVolumeAndMixSet(in);
         recallWithABlockAfter(in, 1, 40);
     },
     oneBlock, {{zq::param::volume, kPlayedVolume}, {zq::param::mix, kPlayedMix}}, true},
    // Two programs picked before a block: what the first overwrote comes
    // back.
    {"TwoRecallsBeforeABlockWhilePlaying",
     [](Instance& in) {
         playWithVolumeAndMixSet(in);
         recall(in, 0);
         recall(in, 1);
     },
     oneBlock, {{zq::param::volume, kPlayedVolume}, {zq::param::mix, kPlayedMix}}, true},
    // The block in the middle of the second recall's writes (its Scene Set
    // written, New Roll not yet) applies neither: the first is not taken
    // apart from the second, and all of both comes back with the next
    // block.
    {"ABlockInTheMiddleOfASecondRecall",
     [](Instance& in) {
         in.host->setParameter(zq::param::random_roll, 1.0f);  // 1 Bar
         playWithVolumeAndMixSet(in);
         recall(in, 0);
         recallWithABlockAfter(in, 1, 100);
     },
     oneBlock,
     {{zq::param::volume, kPlayedVolume}, {zq::param::mix, kPlayedMix}, {zq::param::random_roll, 1.0f}},
     false},
    // Edited after the last block, then recalled: the edit is what the
    // recall overwrote.
    {"EditedJustBeforeTheRecallWhilePlaying",
     [](Instance& in) {
         playWithVolumeSet(in);
         in.host->setParameter(zq::param::mix, kMixEdit);
         recall(in, 1);
     },
     oneBlock, {{zq::param::mix, kMixEdit}, {zq::param::volume, kVolumeBefore}}, false},
    // A preset loaded after playing: a recall then puts back the preset's
    // values, never those played before the load.
    {"AfterALoadWhileSwitchedOffThenSwitchedOn",
     [](Instance& in) {
         playWithVolumeAndMixSet(in);
         in.host->suspend();
         in.stop();
         ASSERT_EQ(in.host->setChunk(preset()), 1);
         in.host->resume();
         recall(in, 1);
     },
     oneBlock, {{zq::param::volume, kPresetVolume}, {zq::param::mix, kPresetMix}}, true},
    {"AfterALoadWhileSwitchedOff",
     [](Instance& in) {
         playWithVolumeAndMixSet(in);
         in.host->suspend();
         in.stop();
         ASSERT_EQ(in.host->setChunk(preset()), 1);
         recall(in, 1);
     },
     switchOnAndTwoBlocks, {{zq::param::volume, kPresetVolume}, {zq::param::mix, kPresetMix}}, true},
    {"AfterALoadOfAPresetWhilePlaying",
     [](Instance& in) {
         playWithVolumeAndMixSet(in);
         ASSERT_EQ(in.host->setChunk(preset()), 1);
         recall(in, 1);
     },
     oneBlock, {{zq::param::volume, kPresetVolume}, {zq::param::mix, kPresetMix}}, true},
    // The recall's Scene Set command unloads the random scene: the save
    // holds it unloaded, so that neither rolls on.
    {"FactoryScenesOverTheRandomSceneWhilePlaying",
     [](Instance& in) {
         playTheRandomScene(in);
         recall(in, 0);
     },
     oneBlock, {{zq::param::random_roll, 1.0f}}, false, false, true},
    {"InitOverTheRandomSceneWhilePlaying",
     [](Instance& in) {
         playTheRandomScene(in);
         recall(in, 1);
     },
     oneBlock, {{zq::param::random_roll, 1.0f}}, false, false, true},
    {"FactoryScenesOverTheRandomSceneSwitchedOff",
     [](Instance& in) {
         playTheRandomScene(in);
         in.host->suspend();
         recall(in, 0);
     },
     switchOn, {{zq::param::random_roll, 1.0f}}, false, false, true},
    {"InitOverTheRandomSceneSwitchedOff",
     [](Instance& in) {
         playTheRandomScene(in);
         in.host->suspend();
         recall(in, 1);
     },
     switchOn, {{zq::param::random_roll, 1.0f}}, false, false, true},
    // Playing free (no musical position) is playing: the performance
    // settings come back.
    {"WhilePlayingFree",
     [](Instance& in) {
         in.host->setParameter(zq::param::volume, kVolumeBefore);
         in.runFree();
         in.blocks(4);
         recall(in, 1);
     },
     oneBlock, {{zq::param::volume, kVolumeBefore}}, true},
    {"SwitchedOffAfterPlayingFree",
     [](Instance& in) {
         in.host->setParameter(zq::param::volume, kVolumeBefore);
         in.runFree();
         in.blocks(4);
         in.host->suspend();
         in.stop();
         recall(in, 1);
     },
     switchOn, {{zq::param::volume, kVolumeBefore}}, true},
    // Before any block nothing is put back, not even the settings a later
    // recall keeps.
    {"BeforeAnyBlock",
     [](Instance& in) {
         in.host->setParameter(zq::param::volume, kVolumeBefore);
         in.host->setParameter(kTrigger, kTriggerEdit);
         in.host->setParameter(zq::param::scene_start, 0.0f);
         recall(in, 0);
     },
     switchOnAndTwoBlocks,
     {{zq::param::volume, kProgramVolume}, {kTrigger, kProgramTrigger}, {zq::param::scene_start, kProgramLaunch}},
     false, true},
    // Picked while a loaded block waits: no global setting comes back, so
    // Latch and Focus Locked take the program's values.
    {"AfterALoadWhileStoppedLatchAndFocusLockedFollow",
     [](Instance& in) {
         in.host->setParameter(zq::param::latch, 1.0f);
         in.host->setParameter(zq::param::focus_lock, 1.0f);
         in.blocks(1);
         reloadOwn(in);
         recall(in, 1);
     },
     oneBlock, {{zq::param::latch, 0.0f}, {zq::param::focus_lock, 0.0f}}, true},
    {"AfterALoadWhilePlayingLatchAndFocusLockedFollow",
     [](Instance& in) {
         in.host->setParameter(zq::param::latch, 1.0f);
         in.host->setParameter(zq::param::focus_lock, 1.0f);
         playWithVolumeSet(in);
         reloadOwn(in);
         recall(in, 1);
     },
     oneBlock, {{zq::param::latch, 0.0f}, {zq::param::focus_lock, 0.0f}, {zq::param::volume, kVolumeBefore}}, false},
    // The program already applied, picked again after a load: its command
    // comes with the waiting block and is dropped, so nothing comes back.
    // (A switch-off and on after the block has both take the focus page
    // over anew from the program's controls; before it, the block leaves
    // the knobs where the recall wrote them.)
    {"TheAppliedProgramAgainAfterALoadWhilePlaying",
     [](Instance& in) {
         recall(in, 1);
         in.blocks(1);
         playWithVolumeSet(in);
         reloadOwn(in);
         recall(in, 1);
     },
     [](Instance& in) {
         in.blocks(1);
         in.host->suspend();
         in.host->resume();
         in.blocks(1);
     },
     {{zq::param::volume, kProgramVolume}}, false},
    // A load after the recall replaced what the recall wrote, also when it
    // brings no effect block: its cells stand (the programs' own values).
    {"ThenALoadWithItsBlockMissing",
     [](Instance& in) {
         playWithVolumeSet(in);
         recall(in, 1);
         ASSERT_EQ(in.host->setChunk(programCellsChunk(NoBlock::Missing)), 1);
     },
     oneBlock, {{zq::param::volume, kProgramVolume}, {zq::param::mix, kProgramMix}}, true},
    {"ThenALoadWithAnEmptyBlock",
     [](Instance& in) {
         playWithVolumeSet(in);
         recall(in, 1);
         ASSERT_EQ(in.host->setChunk(programCellsChunk(NoBlock::Empty)), 1);
     },
     oneBlock, {{zq::param::volume, kProgramVolume}, {zq::param::mix, kProgramMix}}, true},
    {"ThenALoadWithAForeignBlock",
     [](Instance& in) {
         playWithVolumeSet(in);
         recall(in, 1);
         ASSERT_EQ(in.host->setChunk(programCellsChunk(NoBlock::Foreign)), 1);
     },
     oneBlock, {{zq::param::volume, kProgramVolume}, {zq::param::mix, kProgramMix}}, true},
    // A synced edit, then the project's own chunk loaded back on a
    // switched-off insert and a program picked: the put-back leaves the
    // edit as it was, out of the opening values, so the start from the top
    // returns what Volume was before playing.
    {"ASyncedEditReloadedAndRecalledWhileSwitchedOff",
     [](Instance& in) {
         playWithVolumeSet(in);
         in.host->setParameter(zq::param::volume, kVolumeEdit);
         in.blocks(2);
         in.host->suspend();
         in.stop();
         reloadOwn(in);
         recall(in, 1);
     },
     switchOn, {{zq::param::volume, kVolumeEdit}}, false, false, false, {{zq::param::volume, kVolumeBefore}}},
    // A recall applied blocks ago leaves nothing behind: a Scene Set sent on
    // its own later puts back nothing, even where a cell holds what that
    // recall wrote.
    {"AnAppliedRecallThenASceneSetOnItsOwn",
     [](Instance& in) {
         playWithVolumeSet(in);
         recall(in, 1);
         in.blocks(2);
         in.host->suspend();
         in.stop();
         in.host->setParameter(zq::param::volume, kProgramVolume);
         in.host->setParameter(zq::param::sceneset, 0.5f);  // Factory
     },
     switchOn, {{zq::param::volume, kProgramVolume}}, true},
};

class ProgramRecall : public ::testing::TestWithParam<RecallCase> {};

TEST_P(ProgramRecall, PutsBackWhatItOverwroteAndKeepsLaterEdits) {
    const RecallCase& c = GetParam();
    Instance live;
    if (!c.fromCreation) {
        live.host->resume();
        live.blocks(1);
    }
    c.toTheGap(live);
    const std::vector<uint8_t> chunk = live.host->getChunk();
    c.apply(live);
    for (const auto& [p, v] : c.values) EXPECT_EQ(live.host->getParameter(p), v) << p;
    if (c.openingInTheSave) {
        for (const auto& [p, v] : c.values) EXPECT_EQ((*openValuesOf(chunk))[static_cast<size_t>(p)], v) << p;
    }

    Instance reopened;
    ASSERT_EQ(reopened.host->setChunk(chunk), 1);
    reopened.host->resume();
    c.apply(reopened);
    for (const auto& [p, v] : c.values) EXPECT_EQ(reopened.host->getParameter(p), v) << p;
    if (c.playOn) {
        // Faster, so that a bar start comes soon: from beat 31, bar 9
        // begins a beat later.
        for (Instance* in : {&live, &reopened}) {
            in->host->transport().tempo = 300.0;
            in->play(31.0);
            in->blocks(40);
        }
        EXPECT_EQ(live.fx().loadedSlot.load(), -1);
        EXPECT_EQ(reopened.fx().loadedSlot.load(), -1);
        for (int32_t s = 0; s < zq::kSceneValues; ++s) {
            const int32_t p = zq::sceneSlotParam[s];
            EXPECT_EQ(live.host->getParameter(p), reopened.host->getParameter(p)) << p;
        }
        for (Instance* in : {&live, &reopened}) in->host->transport().tempo = 120.0;
    }
    const Render a = renderFromTheTop(live);
    const Render b = renderFromTheTop(reopened);
    if (c.openingInTheSave) {
        for (const auto& [p, v] : c.values) EXPECT_EQ(a.parameters[static_cast<size_t>(p)], v) << p;
    }
    for (const auto& [p, v] : c.fromTheTop) EXPECT_EQ(a.parameters[static_cast<size_t>(p)], v) << p;
    for (size_t p = 0; p < a.parameters.size(); ++p)
        EXPECT_EQ(a.parameters[p], b.parameters[p]) << "parameter " << p;
    EXPECT_TRUE(sameBits(a.parameters, b.parameters));
    EXPECT_TRUE(sameBits(a.audio, b.audio));
}

INSTANTIATE_TEST_SUITE_P(Recalls, ProgramRecall, ::testing::ValuesIn(kRecallCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no save at all: edits made while stopped (or switched off), then
// play from the top, at once or after playing a while in the middle of the
// song.
struct StartCase {
    const char* name;
    std::function<void(Instance&)> editAndPlayOn;
};

class EditWhileStopped : public ::testing::TestWithParam<StartCase> {};

TEST_P(EditWhileStopped, IsKeptAtTheNextStartFromTheTop) {
    Instance in;
    in.host->resume();
    in.blocks(4);
    GetParam().editAndPlayOn(in);
    in.host->clearAutomations();
    in.play(0.0);
    in.blocks(4);
    EXPECT_EQ(in.host->getParameter(zq::param::volume), kVolumeEdit);
    EXPECT_EQ(in.host->getParameter(zq::param::mix), kMixEdit);
    EXPECT_TRUE(in.host->automationsOf({zq::param::volume, zq::param::mix}).empty());
}

// Switched on again as the transport starts mid-song, played a moment,
// stopped.
void switchOnIntoPlaybackThenStop(Instance& in) {
    in.host->resume();
    in.play(16.0);
    in.blocks(4);
    in.stop();
    in.blocks(2);
}

const StartCase kStartCases[] = {
    {"AtOnce", [](Instance& in) { in.edit(); }},
    {"AfterPlayingMidSong",
     [](Instance& in) {
         in.edit();
         in.play(32.0);
         in.blocks(20);
         in.stop();
         in.blocks(2);
     }},
    // A host that switches its plug-ins off at a stop and on at the next
    // start: the first block after the switch-on already plays in sync.
    {"SwitchedOffAtAStopThenOnIntoPlayback",
     [](Instance& in) {
         playThenSwitchOff(in);
         in.stop();
         in.edit();
         switchOnIntoPlaybackThenStop(in);
     }},
    // The same with a loaded state whose block applies at the switch-on.
    {"LoadedAndEditedWhileSwitchedOffThenOnIntoPlayback",
     [](Instance& in) {
         const std::vector<uint8_t> own = in.host->getChunk();
         playThenSwitchOff(in);
         in.stop();
         ASSERT_EQ(in.host->setChunk(own), 1);
         in.edit();
         switchOnIntoPlaybackThenStop(in);
     }},
};

INSTANTIATE_TEST_SUITE_P(Starts, EditWhileStopped, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// How the instance comes to the synced playback: straight from stopped
// blocks, or switched off and on first (with stopped blocks after the
// switch-on, or straight into playback).
struct LeadIn {
    const char* name;
    std::function<void(Instance&)> toPlayback;
};

const LeadIn kLeadIns[] = {
    {"FromStoppedBlocks", nothing},
    {"SwitchedOffAndOnThenStoppedBlocks",
     [](Instance& in) {
         in.host->suspend();
         in.host->resume();
         in.blocks(2);
     }},
    {"SwitchedOffAndOnIntoPlayback",
     [](Instance& in) {
         in.host->suspend();
         in.host->resume();
     }},
};

class SyncedEdit : public ::testing::TestWithParam<LeadIn> {};

TEST_P(SyncedEdit, IsReturnedAtTheNextStartFromTheTop) {
    Instance in;
    in.host->resume();
    in.blocks(4);
    const float before = in.host->getParameter(zq::param::volume);
    ASSERT_NE(before, kVolumeEdit);
    GetParam().toPlayback(in);
    in.play(0.0);
    in.blocks(10);
    in.host->setParameter(zq::param::volume, kVolumeEdit);
    // Saved while playing, and again stopped before a block ran: the last
    // block was synced, so the edit is no opening value.
    EXPECT_EQ((*openValuesOf(in.host->getChunk()))[zq::param::volume], before);
    in.blocks(10);
    in.stop();
    EXPECT_EQ((*openValuesOf(in.host->getChunk()))[zq::param::volume], before);
    in.blocks(2);
    EXPECT_EQ(in.host->getParameter(zq::param::volume), kVolumeEdit);
    in.host->clearAutomations();
    in.play(0.0);
    in.blocks(1);
    EXPECT_EQ(in.host->getParameter(zq::param::volume), before);
    const std::vector<AutomateCall> told = in.host->automationsOf({zq::param::volume});
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front().value, before);
}

INSTANTIATE_TEST_SUITE_P(LeadIns, SyncedEdit, ::testing::ValuesIn(kLeadIns),
                         [](const auto& info) { return std::string(info.param.name); });

// A host that saves inside a block, from the automation call the block
// makes. The first block of a start from the top plays in sync: an edit the
// host makes at that moment stays out of the opening values of that save.
TEST(OpeningSave, ASaveInsideTheFirstBlockFromTheTopKeepsASyncedEditOut) {
    Instance in;
    in.host->resume();
    in.blocks(4);
    const float volume = in.host->getParameter(zq::param::volume);
    const float mix = in.host->getParameter(zq::param::mix);
    ASSERT_NE(volume, kVolumeEdit);
    // Mix moved during synced playback: the start from the top puts it back
    // and tells the host, which then edits Volume and saves.
    in.play(8.0);
    in.blocks(2);
    in.host->setParameter(zq::param::mix, kMixEdit);
    in.blocks(2);
    in.stop();
    in.blocks(1);
    std::vector<uint8_t> saved;
    in.host->onAutomate([&](const AutomateCall&) {
        if (!saved.empty()) return;
        in.host->setParameter(zq::param::volume, kVolumeEdit);
        saved = in.host->getChunk();
    });
    in.play(0.0);
    in.blocks(1);
    in.host->onAutomate(nullptr);
    ASSERT_FALSE(saved.empty());
    const std::optional<std::vector<float>> open = openValuesOf(saved);
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ((*open)[zq::param::volume], volume);
    EXPECT_EQ((*open)[zq::param::mix], mix);
}

// A save at each moment a host may take one while the transport does not
// run in sync holds the opening values one more stopped block would leave.
struct Moment {
    const char* name;
    // Brings the instance (which ran blocks stopped) to the moment; the
    // values of Volume and Mix a save must then hold as opening values.
    std::function<void(Instance&)> reach;
    float volume;
    float mix;
};

// How a loaded chunk's effect block fails to be usable.
enum class Unusable { Missing, ForeignMagic, VersionZero };

// A chunk with other cells (Volume and Mix) and an unusable effect block.
std::vector<uint8_t> chunkWithCells(Unusable how) {
    Instance other;
    other.host->setParameter(zq::param::volume, 0.375f);
    other.host->setParameter(zq::param::mix, 0.625f);
    std::vector<uint8_t> chunk = other.host->getChunk();
    if (how == Unusable::Missing) return withEffectBlock(chunk, {});
    std::vector<uint8_t> bad = effectBlockOf(other.fx(), chunk);
    if (how == Unusable::ForeignMagic) {
        bad[0] = 'X';  // no state block of ours
    } else {
        std::fill(bad.begin() + 4, bad.begin() + 8, uint8_t{0});
    }
    return withEffectBlock(chunk, bad);
}

// A save of a project whose opening values differ from its cells: Volume
// and Mix 0.125 and 0.875 set while stopped, then 0.375 and 0.625 while
// playing in sync.
std::vector<uint8_t> chunkWithOwnOpeningValues() {
    Instance other;
    other.host->resume();
    other.host->setParameter(zq::param::volume, 0.125f);
    other.host->setParameter(zq::param::mix, 0.875f);
    other.blocks(2);
    other.play(4.0);
    other.blocks(2);
    other.host->setParameter(zq::param::volume, 0.375f);
    other.host->setParameter(zq::param::mix, 0.625f);
    other.blocks(2);
    return other.host->getChunk();
}

const Moment kMoments[] = {
    {"BetweenStoppedBlocks", [](Instance& in) { in.edit(); }, kVolumeEdit, kMixEdit},
    {"BetweenFreeRunningBlocks",
     [](Instance& in) {
         in.runFree();
         in.blocks(2);
         in.edit();
     },
     kVolumeEdit, kMixEdit},
    {"WhileSwitchedOff",
     [](Instance& in) {
         in.host->suspend();
         in.edit();
     },
     kVolumeEdit, kMixEdit},
    {"RightAfterSwitchingOn",
     [](Instance& in) {
         in.host->suspend();
         in.edit();
         in.host->resume();
     },
     kVolumeEdit, kMixEdit},
    {"WhileSwitchedOffAfterPlaying",
     [](Instance& in) {
         playThenSwitchOff(in);
         in.stop();
         in.edit();
     },
     kVolumeEdit, kMixEdit},
    {"SwitchedOffAfterAnEditThatFollowedTheLastPlayingBlock",
     [](Instance& in) {
         in.play(8.0);
         in.blocks(8);
         in.edit();
         in.host->suspend();
     },
     kVolumeEdit, kMixEdit},
    {"EditedAfterALoadThatWaits",
     [](Instance& in) {
         reloadOwn(in);
         in.edit();
     },
     kVolumeEdit, kMixEdit},
    {"EditedAfterALoadWhileSwitchedOff",
     [](Instance& in) {
         in.host->suspend();
         reloadOwn(in);
         in.edit();
     },
     kVolumeEdit, kMixEdit},
    {"EditedAfterALoadOnceItIsApplied",
     [](Instance& in) {
         reloadOwn(in);
         in.edit();
         in.blocks(1);
     },
     kVolumeEdit, kMixEdit},
    // A project whose opening values differ from its cells keeps them over
    // stopped blocks with no edits.
    {"AfterALoadWithItsOwnOpeningValues",
     [](Instance& in) {
         ASSERT_EQ(in.host->setChunk(chunkWithOwnOpeningValues()), 1);
         in.blocks(2);
     },
     0.125f, 0.875f},
    {"AfterALoadWithItsOwnOpeningValuesThatWaits",
     [](Instance& in) { ASSERT_EQ(in.host->setChunk(chunkWithOwnOpeningValues()), 1); }, 0.125f, 0.875f},
    {"AfterALoadWhoseBlockIsRefused",
     [](Instance& in) { ASSERT_EQ(in.host->setChunk(chunkWithCells(Unusable::ForeignMagic)), 1); }, 0.375f, 0.625f},
    {"AfterALoadWithoutABlock",
     [](Instance& in) { ASSERT_EQ(in.host->setChunk(chunkWithCells(Unusable::Missing)), 1); }, 0.375f, 0.625f},
    {"AfterALoadWithoutABlockThenAnEdit",
     [](Instance& in) {
         ASSERT_EQ(in.host->setChunk(chunkWithCells(Unusable::Missing)), 1);
         in.blocks(1);
         in.host->setParameter(zq::param::volume, kVolumeEdit);
     },
     kVolumeEdit, 0.625f},
};

class SaveMoment : public ::testing::TestWithParam<Moment> {};

TEST_P(SaveMoment, HoldsWhatOneMoreStoppedBlockWouldLeave) {
    const Moment& m = GetParam();
    Instance in;
    in.host->resume();
    in.blocks(4);
    m.reach(in);
    const std::optional<std::vector<float>> now = openValuesOf(in.host->getChunk());
    in.host->resume();
    in.stop();
    in.blocks(1);
    const std::optional<std::vector<float>> after = openValuesOf(in.host->getChunk());
    ASSERT_TRUE(now.has_value());
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(sameBits(flagged(*now), flagged(*after)));
    EXPECT_EQ((*now)[zq::param::volume], m.volume);
    EXPECT_EQ((*now)[zq::param::mix], m.mix);
}

INSTANTIATE_TEST_SUITE_P(Moments, SaveMoment, ::testing::ValuesIn(kMoments),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpeningSave, BeforeTheFirstBlockASaveHasNoOpeningSection) {
    Instance in;
    in.host->resume();
    in.edit();
    EXPECT_FALSE(openValuesOf(in.host->getChunk()).has_value());
    ASSERT_EQ(in.host->setChunk(chunkWithCells(Unusable::Missing)), 1);
    EXPECT_FALSE(openValuesOf(in.host->getChunk()).has_value());
}

// A load during synced playback whose chunk carries no usable block is a
// state without opening values: its cells are the opening state, in a
// save before the next block and after it, and at the next start from the
// top; an edit while playing on stays out of them.
class LoadWithoutABlockWhilePlaying : public ::testing::TestWithParam<Unusable> {};

TEST_P(LoadWithoutABlockWhilePlaying, MakesItsCellsTheOpeningState) {
    Instance in;
    in.host->resume();
    in.blocks(2);
    in.play(4.0);
    in.blocks(4);
    ASSERT_EQ(in.host->setChunk(chunkWithCells(GetParam())), 1);
    std::optional<std::vector<float>> open = openValuesOf(in.host->getChunk());
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ((*open)[zq::param::volume], 0.375f);
    EXPECT_EQ((*open)[zq::param::mix], 0.625f);
    in.blocks(4);
    open = openValuesOf(in.host->getChunk());
    EXPECT_EQ((*open)[zq::param::volume], 0.375f);
    in.host->setParameter(zq::param::volume, kVolumeEdit);  // while synced: not an opening value
    open = openValuesOf(in.host->getChunk());
    EXPECT_EQ((*open)[zq::param::volume], 0.375f);
    in.blocks(2);
    open = openValuesOf(in.host->getChunk());
    EXPECT_EQ((*open)[zq::param::volume], 0.375f);
    in.stop();
    in.blocks(1);
    in.clock = 0;
    in.play(0.0);
    in.blocks(1);
    EXPECT_EQ(in.host->getParameter(zq::param::volume), 0.375f);
    EXPECT_EQ(in.host->getParameter(zq::param::mix), 0.625f);
}

INSTANTIATE_TEST_SUITE_P(Blocks, LoadWithoutABlockWhilePlaying,
                         ::testing::Values(Unusable::Missing, Unusable::ForeignMagic, Unusable::VersionZero),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Unusable::Missing: return std::string("Missing");
                                 case Unusable::ForeignMagic: return std::string("ForeignMagic");
                                 default: return std::string("VersionZero");
                             }
                         });

// An edit made while switched off to a parameter that a scene recall
// writes, then the switch-on and a recall in the first block, stopped: the
// recall came after the edit, so what it wrote is the opening value, in a
// save right after the block and after one more.
TEST(OpeningSave, ARecallInTheFirstBlockAfterASwitchOnIsTheOpeningValue) {
    constexpr int32_t kSpaceVerb = 81;
    constexpr float kEdit = 0.123f;
    for (const bool played : {false, true}) {
        SCOPED_TRACE(played ? "switched off after playing" : "switched off while stopped");
        Instance in;
        in.host->resume();
        in.blocks(4);
        if (played) {
            playThenSwitchOff(in);
            in.stop();
        } else {
            in.host->suspend();
        }
        in.host->setParameter(kSpaceVerb, kEdit);
        in.host->resume();
        in.host->setParameter(zq::param::scene1, 1.0f);  // the first scene of the bank shown
        in.blocks(1);
        in.host->setParameter(zq::param::scene1, 0.0f);
        ASSERT_EQ(in.fx().loadedSlot.load(), 0);
        const float recalled = in.host->getParameter(kSpaceVerb);
        ASSERT_NE(recalled, kEdit);
        std::optional<std::vector<float>> open = openValuesOf(in.host->getChunk());
        ASSERT_TRUE(open.has_value());
        EXPECT_EQ((*open)[kSpaceVerb], recalled);
        in.blocks(1);
        open = openValuesOf(in.host->getChunk());
        ASSERT_TRUE(open.has_value());
        EXPECT_EQ((*open)[kSpaceVerb], recalled);
    }
}

// A load during synced playback, then an edit before the block that
// applies it: the edit is made while synced, so it stays out of the
// loaded opening values, in a save while the block waits and once it is
// applied, and the start from the top returns the loaded opening value.
TEST(OpeningSave, AnEditAfterALoadWhilePlayingIsNoOpeningValue) {
    Instance in;
    in.host->resume();
    in.blocks(2);
    in.play(4.0);
    in.blocks(4);
    ASSERT_EQ(in.host->setChunk(chunkWithOwnOpeningValues()), 1);
    in.host->setParameter(zq::param::volume, kVolumeEdit);
    std::optional<std::vector<float>> open = openValuesOf(in.host->getChunk());
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ((*open)[zq::param::volume], 0.125f);
    EXPECT_EQ((*open)[zq::param::mix], 0.875f);
    in.blocks(1);
    open = openValuesOf(in.host->getChunk());
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ((*open)[zq::param::volume], 0.125f);
    EXPECT_EQ((*open)[zq::param::mix], 0.875f);
    EXPECT_EQ(in.host->getParameter(zq::param::volume), kVolumeEdit);
    in.stop();
    in.blocks(1);
    in.play(0.0);
    in.blocks(1);
    EXPECT_EQ(in.host->getParameter(zq::param::volume), 0.125f);
    EXPECT_EQ(in.host->getParameter(zq::param::mix), 0.875f);
}

// The random scene an instance rolls with Rand Scene, two stopped blocks
// after it is switched on: the values of every parameter.
std::vector<float> randomSceneRolledBy(Instance& in) {
    in.host->resume();
    in.blocks(2);
    in.host->setParameter(zq::param::randscene, 1.0f);
    in.blocks(1);
    in.host->setParameter(zq::param::randscene, 0.0f);
    in.blocks(1);
    return in.parameters();
}

// The same for a copy that opened the chunk.
std::vector<float> randomSceneRolledBy(const std::vector<uint8_t>& chunk) {
    Instance copy;
    EXPECT_EQ(copy.host->setChunk(chunk), 1);
    return randomSceneRolledBy(copy);
}

// A block without a seed that waits for the audio thread is saved with the
// instance's seed in its place; the rest of its bytes stay as they came,
// and a copy opened from the save rolls the random scene the instance
// itself rolls.
TEST(OpeningSave, AKeptBlockWithoutASeedIsSavedWithTheInstancesSeed) {
    for (const bool withOpen : {false, true}) {
        SCOPED_TRACE(withOpen ? "with an opening section" : "without one");
        Instance in;
        in.host->resume();
        in.blocks(2);
        BlockSpec spec = defaultSpec(in.fx(), 16, 25);
        spec.rows[3].name = "KEPT";
        spec.used[3] = 1;
        spec.seedSection = false;
        spec.openSection = withOpen;
        spec.open.assign(272, 0.5f);
        const std::vector<uint8_t> block = buildBlock(spec);
        const std::vector<uint8_t> loaded = withEffectBlock(in.host->getChunk(), block);
        ASSERT_EQ(in.host->setChunk(loaded), 1);

        const std::vector<uint8_t> saved = in.host->getChunk();
        const std::vector<uint8_t> b = effectBlockOf(in.fx(), saved);
        ASSERT_EQ(b.size(), block.size() + 8);
        EXPECT_EQ(0, std::memcmp(b.data(), block.data(), kSeedAt));
        EXPECT_TRUE(tagAt(b, kSeedAt, "SEED"));
        EXPECT_EQ(0, std::memcmp(b.data() + kSeedAt + 8, block.data() + kSeedAt, block.size() - kSeedAt));

        const std::vector<float> a = randomSceneRolledBy(saved);
        const std::vector<float> c = randomSceneRolledBy(in);
        EXPECT_TRUE(sameBits(a, c));
        // The roll drew something: the copies moved away from the loaded cells.
        Instance plain;
        ASSERT_EQ(plain.host->setChunk(saved), 1);
        EXPECT_FALSE(sameBits(a, plain.parameters()));
    }
}

// A loaded block with opening values but no seed, then Volume and Mix
// edited while stopped, saved before any block: the save gains a seed
// section in front of the opening values, and the edits still land at
// their own entries among the block's values, which a fresh instance
// reads back whole.
TEST(OpeningSave, EditsOfAWaitingBlockWithoutASeedLandAtTheirOwnEntries) {
    Instance in;
    in.host->resume();
    in.blocks(2);
    BlockSpec spec = defaultSpec(in.fx(), 16, 25);
    spec.seedSection = false;
    spec.openSection = true;
    // A different value per entry, so that an entry read from its
    // neighbour's place shows.
    for (int32_t p = 0; p < 272; ++p) spec.open.push_back(static_cast<float>(p % 9 + 1) / 16.0f);
    ASSERT_EQ(in.host->setChunk(withEffectBlock(in.host->getChunk(), buildBlock(spec))), 1);
    in.host->setParameter(zq::param::volume, kVolumeEdit);
    in.host->setParameter(zq::param::mix, kMixEdit);

    const std::vector<uint8_t> saved = in.host->getChunk();
    const std::optional<std::vector<float>> open = openValuesOf(saved);
    ASSERT_TRUE(open.has_value());
    std::vector<float> expected = spec.open;
    expected[zq::param::volume] = kVolumeEdit;
    expected[zq::param::mix] = kMixEdit;
    EXPECT_TRUE(sameBits(flagged(*open), flagged(expected)));

    Instance fresh;
    ASSERT_EQ(fresh.host->setChunk(saved), 1);
    fresh.host->resume();
    fresh.blocks(1);
    const std::optional<std::vector<float>> reread = openValuesOf(fresh.host->getChunk());
    ASSERT_TRUE(reread.has_value());
    EXPECT_TRUE(sameBits(flagged(*reread), flagged(expected)));
}

}  // namespace opening_save_test
}  // namespace zqtest
