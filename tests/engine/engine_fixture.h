// A prepared effect driven directly through process with a transport the
// test controls: position, tempo, time signature and playing state per
// block, the position of each block computed from the samples run so far
// (never summed), as a host does.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "effect/zqskarven.h"
#include "framework/process_context.h"

namespace zqtest {

struct TestTransport {
    bool hasTimeInfo = true;
    bool playing = true;
    bool ppqValid = true;
    bool tempoValid = true;
    double tempo = 120.0;
    double startPpq = 0.5;  // position of the first sample run (past the restart zone)
    int32_t numerator = 4;
    int32_t denominator = 4;
};

class EngineTest : public ::testing::Test {
protected:
    // A low rate keeps sample-by-sample runs short; the clock has no other
    // dependence on it.
    static constexpr double kRate = 8000.0;

    void SetUp() override { make(kRate); }

    void make(double rate) {
        fx = std::make_unique<ZQSKARVEN>();
        fx->prepare(rate, 512);
        ASSERT_EQ(fx->enginePrepared.load(), 1);
        rate_ = rate;
        ran = 0;
    }

    void setPlain(int32_t index, float plain) { fx->setParameterPlain(index, plain); }

    double ppqAt(int64_t sample) const {
        return transport.startPpq + static_cast<double>(sample) * transport.tempo / 60.0 / rate_;
    }

    // One block of silence (or of in) through process with the transport.
    void block(int32_t frames, const float* inLeft = nullptr, const float* inRight = nullptr) {
        left.assign(static_cast<size_t>(frames), 0.0f);
        right.assign(static_cast<size_t>(frames), 0.0f);
        if (inLeft) std::memcpy(left.data(), inLeft, sizeof(float) * static_cast<size_t>(frames));
        if (inRight) std::memcpy(right.data(), inRight, sizeof(float) * static_cast<size_t>(frames));
        float* channels[2] = {left.data(), right.data()};
        zol::ProcessContext c;
        c.inputs = channels;
        c.outputs = channels;
        c.numInputs = 2;
        c.numOutputs = 2;
        c.numFrames = frames;
        c.sampleRate = rate_;
        c.hasTimeInfo = transport.hasTimeInfo;
        c.playing = transport.playing;
        c.ppqValid = transport.ppqValid;
        c.tempoValid = transport.tempoValid;
        c.tempo = transport.tempo;
        c.ppqPos = ppqAt(ran);
        c.timeSigNumerator = transport.numerator;
        c.timeSigDenominator = transport.denominator;
        fx->process(c);
        ran += frames;
    }

    // One block whose first sample is at position ppq (the host jumped).
    void blockAt(double ppq, int32_t frames) {
        transport.startPpq = ppq - static_cast<double>(ran) * transport.tempo / 60.0 / rate_;
        block(frames);
    }

    // Runs total samples in blocks of blockFrames (the last may be short).
    void run(int64_t total, int32_t blockFrames) {
        while (total > 0) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(total, blockFrames));
            block(n);
            total -= n;
        }
    }

    std::unique_ptr<ZQSKARVEN> fx;
    TestTransport transport;
    int64_t ran = 0;  // samples run since the transport's startPpq
    std::vector<float> left, right;

private:
    double rate_ = kRate;
};

inline uint32_t floatBits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace zqtest
