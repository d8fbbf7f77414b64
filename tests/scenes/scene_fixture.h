// A host on the effect linked into the test program, with the scene buttons
// pressed as a host presses them (1 then 0; Store is a level, held across
// blocks), blocks run with the transport stopped unless a test says
// otherwise, and the members a host cannot see at hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "effect/catalogue.h"
#include "effect/scene.h"
#include "scenes/scene_sequence.h"
#include "tests/engine/linked_effect.h"

namespace zqtest {

inline const std::vector<std::string> kFactoryBankA = {"LIFT",   "DUB ECHO", "SWELL",    "SHUFFLE",
                                                       "REPEAT", "JUGGLE",   "REC STOP", "REWIND"};

class SceneHostTest : public LinkedEffectTest {
protected:
    static constexpr int32_t kFrames = 64;

    void SetUp() override {
        LinkedEffectTest::SetUp();
        prepare(44100.0f, kFrames);
        block();
    }

    // After the opening state the host is sent every parameter, then
    // nothing else for 0.3 s while it takes them in: runs blocks until that
    // hold-off has passed, so that read-outs and re-sends reach the host.
    void passOutputHoldOff() {
        while (fx().outputHoldOff >= 1) block();
    }

    // The host's transport playing on from ppq at 120 BPM, at the
    // fixture's rate.
    void playAt(double ppq) {
        Transport& t = host->transport();
        t.flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid;
        t.sampleRate = 44100.0;
        t.tempo = 120.0;
        t.ppqPos = ppq;
        t.advance = true;
    }

    void press(int32_t index) {
        host->setParameter(index, 1.0f);
        host->setParameter(index, 0.0f);
    }
    void pressSlot(int32_t k) { press(zq::param::scene1 + k); }
    void setStore(bool on) { host->setParameter(zq::param::store, on ? 1.0f : 0.0f); }
    float normalizedOf(int32_t index, float plain) { return fx().params[static_cast<size_t>(index)].toNormalized(plain); }
    void selectBank(int32_t bank) { setPlain(zq::param::bank, static_cast<float>(bank)); }

    // The published label of slot k, as the display texts read it.
    std::string label(int32_t k) {
        char text[32];
        fx().readSlotName(k, text, sizeof text);
        return text;
    }
    std::vector<std::string> labels() {
        std::vector<std::string> all;
        for (int32_t k = 0; k < zq::kSlotsPerBank; ++k) all.push_back(label(k));
        return all;
    }

    // Puts a named scene into a slot, as a loaded state would.
    void putScene(int32_t bank, int32_t slot, const char* name) {
        ZQSKARVEN& e = fx();
        zq::SceneWriteScope scope(e.sceneSequence, e.sceneWriteDepth);
        zq::publishScene(e.sceneBanks[bank][slot], e.makeScene(name));
    }

    std::vector<float> sceneCells() {
        std::vector<float> cells;
        for (int32_t s = 0; s < zq::kSceneValues; ++s) cells.push_back(fx().value(zq::sceneSlotParam[s]));
        return cells;
    }
};

}  // namespace zqtest
