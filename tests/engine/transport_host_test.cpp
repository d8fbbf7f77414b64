// A host's odd transports, through the host interface: a tempo of 0 (or
// none that is a number) keeps the last usable tempo, a position that is not
// a number runs the free clock on from the last one without a restart, and a
// 1/32 meter makes every step a bar. Nothing else changes, and the audio
// stays finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "framework/vst2.h"
#include "tests/engine/linked_effect.h"

namespace zqtest {
namespace transport_host_test {

constexpr int32_t kFrames = 256;
constexpr double kRate = 44100.0;
constexpr int32_t kPlayingFlags =
    vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstTimeSigValid;

class OddTransportTest : public LinkedEffectTest {
protected:
    void SetUp() override {
        LinkedEffectTest::SetUp();
        host->setSampleRate(static_cast<float>(kRate));
        host->setBlockSize(kFrames);
        host->resume();
        Transport& t = host->transport();
        t.flags = kPlayingFlags;
        t.sampleRate = kRate;
        t.ppqPos = 1.0;  // past the restart zone
        t.tempo = 97.0;
        t.advance = true;
        host->setParameter(zq::param::engage, 1.0f);
        host->setParameter(zq::param::stut_on, 1.0f);  // a unit at work on its pattern
    }

    // One block of a tone; every output sample must be a finite number.
    void block() {
        std::vector<float> l(kFrames), r(kFrames);
        for (int32_t i = 0; i < kFrames; ++i) {
            l[static_cast<size_t>(i)] = 0.5f * std::sin(0.05f * static_cast<float>(done_ + i));
            r[static_cast<size_t>(i)] = -l[static_cast<size_t>(i)];
        }
        host->processInPlace(l, r);
        done_ += kFrames;
        for (int32_t i = 0; i < kFrames; ++i) {
            ASSERT_TRUE(std::isfinite(l[static_cast<size_t>(i)]) && std::isfinite(r[static_cast<size_t>(i)])) << i;
        }
    }

    int64_t done_ = 0;
};

TEST_F(OddTransportTest, ATempoThatIsNoUsableNumberKeepsTheLastOne) {
    block();
    ASSERT_EQ(fx().tempo, 97.0f);
    const float samplesPerBeat = fx().samplesPerBeat;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The test host would move its position on at the bad tempo; a host
    // keeps it a number, so it is moved here by hand.
    host->transport().advance = false;
    for (double bad : {0.0, -120.0, nan, 1.0}) {
        host->transport().tempo = bad;
        host->transport().ppqPos += 0.5;
        block();
        EXPECT_EQ(fx().tempo, 97.0f) << bad;
        EXPECT_EQ(fx().samplesPerBeat, samplesPerBeat) << bad;
        EXPECT_EQ(fx().synced, 1) << bad;  // the position is still the host's
    }
    // Beyond the range the tempo is limited, not kept, also where the host's
    // number is too large for a float.
    for (double huge : {std::numeric_limits<double>::infinity(), 1e300, 301.0}) {
        host->transport().tempo = huge;
        block();
        EXPECT_EQ(fx().tempo, 300.0f) << huge;
    }
    host->transport().tempo = 150.0;
    block();
    EXPECT_EQ(fx().tempo, 150.0f);
}

TEST_F(OddTransportTest, APositionThatIsNoNumberRunsTheFreeClockOnWithoutARestart) {
    block();
    block();
    ASSERT_EQ(fx().synced, 1);
    const int64_t clock = fx().sampleClock;
    const double increment = 97.0 / 60.0 / kRate;
    const double nextBeat = host->transport().ppqPos;  // where the host would be now
    host->clearAutomations();

    host->transport().advance = false;
    host->transport().ppqPos = std::numeric_limits<double>::quiet_NaN();
    block();
    EXPECT_EQ(fx().synced, 0);
    EXPECT_EQ(fx().transportSynced.load(), 0);
    EXPECT_EQ(fx().hostPlaying, 1);
    EXPECT_EQ(fx().sampleClock, clock + kFrames) << "no engine reset";
    EXPECT_NEAR(fx().freeBeatPosition, nextBeat + kFrames * increment, 1e-9);
    EXPECT_EQ(fx().stepPosition, zol::floorToInt<int64_t>((nextBeat + (kFrames - 1) * increment) * 4.0 + 1e-7));
    block();
    EXPECT_NEAR(fx().freeBeatPosition, nextBeat + 2 * kFrames * increment, 1e-9);
    EXPECT_TRUE(host->automationsOf({19, 23, 27, 31, 35, 39, 43, 75}).empty()) << "no unit was switched off";
    EXPECT_EQ(host->getParameter(zq::param::stut_on), 1.0f);

    // A usable position again: in sync from there.
    host->transport().ppqPos = 5.0;
    host->transport().advance = true;
    block();
    EXPECT_EQ(fx().synced, 1);
    EXPECT_EQ(fx().stepPosition, zol::floorToInt<int64_t>((5.0 + (kFrames - 1) * increment) * 4.0 + 1e-7));
    EXPECT_EQ(fx().sampleClock, clock + 3 * kFrames);
}

TEST_F(OddTransportTest, AThirtySecondMeterMakesEveryStepABar) {
    host->transport().timeSigNumerator = 1;
    host->transport().timeSigDenominator = 32;
    for (int32_t speed : {0, 1}) {  // 1/16 and 1/32 steps
        host->setParameter(zq::param::speed, static_cast<float>(speed));
        for (int k = 0; k < 40; ++k) block();
        EXPECT_EQ(fx().beatsPerBar, 0.125);
        EXPECT_EQ(fx().samplesPerBar, static_cast<float>(0.125 / (97.0 / 60.0 / kRate)));
        // A bar of one step (0.125 x steps per beat, rounded half away from
        // zero, at least 1), so the bar index is the step index.
        EXPECT_EQ(fx().barIndex, fx().stepPosition) << speed;
        EXPECT_EQ(fx().patternCycleSteps, 4) << speed;
        EXPECT_EQ(fx().patternStep, static_cast<int32_t>(fx().stepPosition & 3)) << speed;
        EXPECT_EQ(fx().tempo, 97.0f);
    }
}

}  // namespace transport_host_test
}  // namespace zqtest
