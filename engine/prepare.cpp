// Sizing the engine for a sample rate. Everything the per-sample code
// touches gets its final size here; the audio path never allocates.
//
// prepare is all-or-nothing. Every new buffer is built aside first (a buffer
// whose length does not change is kept as it is), and only when all of them
// exist are they swapped in, the masks set and the coefficients computed. A
// failed allocation therefore leaves the previous engine whole (buffers,
// masks, rate and coefficients agree with each other), enginePrepared stays
// 0 so the process passes the dry signal, and std::bad_alloc goes on to the
// framework, which clears its prepared flag and tries again later.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "effect/zqskarven.h"
#include "engine/ring.h"
#include "engine/sizes.h"
#include "framework/numeric.h"

namespace {

constexpr double kButterworthTwoQ = 1.41421356;

// Builds the buffers of one prepare aside and counts them, so that a test
// can make the n-th one fail.
class Staging {
public:
    explicit Staging(int32_t failAfter) : failAfter_(failAfter) {}

    // A line of n zeros, unless current already has n samples (then it is
    // kept and nothing is built).
    struct Line {
        std::vector<float> data;
        bool built = false;
    };
    Line line(const std::vector<float>& current, size_t n) {
        Line out;
        if (current.size() == n) return out;
        count();
        out.data.assign(n, 0.0f);
        out.built = true;
        return out;
    }

    struct Horizon {
        zq::RingHorizon data;
        bool built = false;
    };
    Horizon horizon(const zq::RingHorizon& current, size_t n) {
        Horizon out;
        if (current.length == n && current.stamps.size() == ((n + zq::RingHorizon::kChunkSize - 1) >> zq::RingHorizon::kChunkShift))
            return out;
        count();
        out.data.size(n);
        out.built = true;
        return out;
    }

private:
    void count() {
        if (failAfter_ >= 0 && built_ >= failAfter_) throw std::bad_alloc();
        ++built_;
    }
    int32_t failAfter_;
    int32_t built_ = 0;
};

void commit(std::vector<float>& target, Staging::Line& staged) noexcept {
    if (staged.built) target.swap(staged.data);
}

void commit(zq::RingHorizon& target, Staging::Horizon& staged) noexcept {
    if (staged.built) std::swap(target, staged.data);
}

// A stereo recording ring with its horizon.
struct StagedRing {
    Staging::Line left, right;
    Staging::Horizon horizon;
};

StagedRing stageRing(Staging& s, const std::vector<float>& left, const std::vector<float>& right,
                     const zq::RingHorizon& horizon, size_t n) {
    StagedRing r;
    r.left = s.line(left, n);
    r.right = s.line(right, n);
    r.horizon = s.horizon(horizon, n);
    return r;
}

// The lines of one reverb (either kind), with their horizons.
template <int Combs, int Allpasses>
struct StagedReverb {
    Staging::Line comb[2][Combs];
    Staging::Horizon combHorizon[2][Combs];
    Staging::Line allpass[2][Allpasses];
    Staging::Horizon allpassHorizon[2][Allpasses];
};

template <class Reverb, int Combs, int Allpasses>
void stageReverb(Staging& s, const Reverb& reverb, const zq::ReverbLengths<Combs, Allpasses>& lengths,
                 StagedReverb<Combs, Allpasses>& out) {
    for (int ch = 0; ch < 2; ++ch) {
        for (int k = 0; k < Combs; ++k) {
            const size_t n = static_cast<size_t>(lengths.comb[ch][k]);
            out.comb[ch][k] = s.line(reverb.combLines[ch][k], n);
            out.combHorizon[ch][k] = s.horizon(reverb.combHorizons[ch][k], n);
        }
        for (int k = 0; k < Allpasses; ++k) {
            const size_t n = static_cast<size_t>(lengths.allpass[ch][k]);
            out.allpass[ch][k] = s.line(reverb.allpassLines[ch][k], n);
            out.allpassHorizon[ch][k] = s.horizon(reverb.allpassHorizons[ch][k], n);
        }
    }
}

template <class Reverb, int Combs, int Allpasses>
void commitReverb(Reverb& reverb, StagedReverb<Combs, Allpasses>& staged) noexcept {
    for (int ch = 0; ch < 2; ++ch) {
        for (int k = 0; k < Combs; ++k) {
            commit(reverb.combLines[ch][k], staged.comb[ch][k]);
            commit(reverb.combHorizons[ch][k], staged.combHorizon[ch][k]);
        }
        for (int k = 0; k < Allpasses; ++k) {
            commit(reverb.allpassLines[ch][k], staged.allpass[ch][k]);
            commit(reverb.allpassHorizons[ch][k], staged.allpassHorizon[ch][k]);
        }
    }
}

size_t lineBytes(const std::vector<float>& v) noexcept { return v.capacity() * sizeof(float); }

template <class Reverb>
size_t reverbBytes(const Reverb& r) noexcept {
    size_t bytes = 0;
    for (const auto& channel : r.combLines)
        for (const auto& line : channel) bytes += lineBytes(line);
    for (const auto& channel : r.allpassLines)
        for (const auto& line : channel) bytes += lineBytes(line);
    for (const auto& channel : r.combHorizons)
        for (const auto& h : channel) bytes += h.bytes();
    for (const auto& channel : r.allpassHorizons)
        for (const auto& h : channel) bytes += h.bytes();
    return bytes;
}

}  // namespace

void ZQSKARVEN::prepare(double sampleRate, int32_t /*maxBlockSize: the engine works per sample*/) {
    enginePrepared.store(0, std::memory_order_release);

    const zq::EngineSizes sizes = zq::engineSizes(sampleRate);
    const size_t capture = static_cast<size_t>(sizes.capture);

    // 1. Everything that allocates, built aside. Any of these may throw;
    //    nothing of the object has changed yet.
    Staging staging(prepareFailAfter);
    zq::EffectRow& cutUpRow = effectRows[zq::CutUp];
    zq::EffectRow& reverseRow = effectRows[zq::Reverse];
    zq::EffectRow& stutterRow = effectRows[zq::Stutter];
    StagedRing cutUpRing = stageRing(staging, cutUpRow.bufferLeft, cutUpRow.bufferRight, cutUpRow.horizon,
                                     static_cast<size_t>(sizes.cutUpRow));
    StagedRing reverseRing = stageRing(staging, reverseRow.bufferLeft, reverseRow.bufferRight, reverseRow.horizon,
                                       static_cast<size_t>(sizes.reverseRow));
    StagedRing stutterRing = stageRing(staging, stutterRow.bufferLeft, stutterRow.bufferRight, stutterRow.horizon,
                                       static_cast<size_t>(sizes.stutterRow));

    zq::StretchCapture& sc = stretchCapture;
    Staging::Line lowLeft = staging.line(sc.lowLeft, capture);
    Staging::Line lowRight = staging.line(sc.lowRight, capture);
    Staging::Line highLeft = staging.line(sc.highLeft, capture);
    Staging::Line highRight = staging.line(sc.highRight, capture);
    Staging::Horizon bandHorizon = staging.horizon(sc.bandHorizon, capture);
    Staging::Line smearLeft = staging.line(sc.smearLeft, static_cast<size_t>(sizes.smearLine));
    Staging::Line smearRight = staging.line(sc.smearRight, static_cast<size_t>(sizes.smearLine));

    StagedRing echo = stageRing(staging, echoLines[0], echoLines[1], echoHorizon, static_cast<size_t>(sizes.echoLine));

    StagedReverb<4, 2> small;
    stageReverb(staging, smallReverb, sizes.small, small);
    StagedReverb<8, 4> large;
    stageReverb(staging, largeReverb, sizes.large, large);

    Staging::Line flangerLeft = staging.line(flangerLines[0], static_cast<size_t>(sizes.flangerLine));
    Staging::Line flangerRight = staging.line(flangerLines[1], static_cast<size_t>(sizes.flangerLine));

    // 2. Swap the new buffers in and set the masks; nothing below throws.
    //    The replaced buffers are released when the staging goes.
    auto commitRing = [](zq::EffectRow& row, StagedRing& staged, int64_t length) noexcept {
        commit(row.bufferLeft, staged.left);
        commit(row.bufferRight, staged.right);
        commit(row.horizon, staged.horizon);
        row.mask = length - 1;
    };
    commitRing(cutUpRow, cutUpRing, sizes.cutUpRow);
    commitRing(reverseRow, reverseRing, sizes.reverseRow);
    commitRing(stutterRow, stutterRing, sizes.stutterRow);
    commit(sc.lowLeft, lowLeft);
    commit(sc.lowRight, lowRight);
    commit(sc.highLeft, highLeft);
    commit(sc.highRight, highRight);
    commit(sc.bandHorizon, bandHorizon);
    sc.lowMask = sizes.capture - 1;
    sc.highMask = sizes.capture - 1;
    commit(sc.smearLeft, smearLeft);
    commit(sc.smearRight, smearRight);
    commit(echoLines[0], echo.left);
    commit(echoLines[1], echo.right);
    commit(echoHorizon, echo.horizon);
    commitReverb(smallReverb, small);
    commitReverb(largeReverb, large);
    commit(flangerLines[0], flangerLeft);
    commit(flangerLines[1], flangerRight);
    flangerMask = static_cast<int32_t>(sizes.flangerLine - 1);

    // 3. Rate-dependent coefficients.
    const float sr = static_cast<float>(sampleRate);
    const double srd = static_cast<double>(sr);  // the engine's rate as the designs read it
    engineSampleRate = sr;

    // Stretch capture.
    sc.sampleRate = sr;
    sc.envelopeDecay = std::exp(-1.0f / (3.0f * sr));
    sc.gainSmoothing = 1.0f - std::exp(-1.0f / (0.05f * sr));
    for (int k = 0; k < 4; ++k) {
        // Two Butterworth sections per channel: a fourth-order Linkwitz-Riley split.
        sc.splitLowPass[k].designLowPass(std::min(0.45 * srd, 150.0), kButterworthTwoQ, srd);
        sc.splitHighPass[k].designHighPass(std::min(0.45 * srd, 150.0), kButterworthTwoQ, srd);
        // Fourth-order Butterworth: first and second section of each channel.
        sc.lofiLowPass[k].designLowPass(std::min(0.45 * srd, 19000.0), (k % 2 == 0) ? 1.0824 : 2.6132, srd);
    }
    // The onset analysis: its mid band limit and window lengths.
    sc.midDesign = zq::Biquad{};
    sc.midDesign.designLowPass(std::min(0.45 * srd, 1500.0), kButterworthTwoQ, srd);
    sc.shortWindow = zol::truncToInt<int64_t>(0.02 * srd);
    sc.longWindow = zol::truncToInt<int64_t>(0.06 * srd);
    sc.factorSmoothing = 1.0 - std::exp(-1.0 / (0.02 * srd));
    sc.rateSmoothing = sc.factorSmoothing;
    sc.phaseSmoothing = 1.0 - std::exp(-1.0 / (0.08 * srd));
    stretchSettings.captureLength = sizes.capture;

    // Space.
    duckAttack = 1.0f - std::exp(-1.0f / (0.0001f * sr));
    duckRelease = std::exp(-1.0f / (0.06f * sr));
    inputPeakDecay = std::exp(-1.0f / (2.0f * sr));
    for (int ch = 0; ch < 2; ++ch) {
        // The first high-cut section of each channel (left 1, right 1)
        // sits in the echo feedback path.
        spaceHighCut[ch].designLowPass(std::min(0.45 * srd, 2400.0), kButterworthTwoQ, srd);
        echoHighPass[ch].designHighPass(std::min(0.45 * srd, 250.0), kButterworthTwoQ, srd);
    }

    // Filter and flanger.
    flangerEnvelopeDecay = std::exp(-1.0f / (0.15f * sr));
    for (zq::FilterChannel& fc : filterChannels) {
        fc.sampleRate = sr;
        fc.maxCutoff = 0.49f * sr;
    }

    // Designs remembered by updateDspFromParams are forgotten, so the next
    // block designs the Space filters and the bass-keep lanes for this rate.
    spaceHighCutHz = -1.0f;
    spaceLowCutHz = -1.0f;
    bassKeepCrossover = -1.0f;
    bassKeepFadeStep = 1.0f / (0.004f * sr);  // 4 ms

    // Input analysis: one-poles at 100, 1500 and 5000 Hz, states at rest.
    for (int k = 0; k < 6; ++k) inputAnalysis[k] = 0.0f;
    inputAnalysis[6] = 1.0f - std::exp(-628.31854f / sr);
    inputAnalysis[7] = 1.0f - std::exp(-9424.778f / sr);
    inputAnalysis[8] = 1.0f - std::exp(-31415.928f / sr);
    energyHistory.clear();
    // The output meter's second-order follower, per sample: natural angular
    // frequency squared (2.5 pi)^2 and damping term 4 pi.
    meterCoefficients[0] = 61.685032f / sr;
    meterCoefficients[1] = 12.566371f / sr;
    meterCoefficients[2] = 1.0f / sr;

    // 4. The silent starting state.
    resetEngine();
    enginePrepared.store(1, std::memory_order_release);
}

size_t ZQSKARVEN::engineMemoryBytes() const noexcept {
    size_t bytes = sizeof(ZQSKARVEN);
    for (const zq::EffectRow& row : effectRows) bytes += lineBytes(row.bufferLeft) + lineBytes(row.bufferRight) + row.horizon.bytes();
    const zq::StretchCapture& sc = stretchCapture;
    bytes += lineBytes(sc.lowLeft) + lineBytes(sc.lowRight) + lineBytes(sc.highLeft) + lineBytes(sc.highRight);
    bytes += sc.bandHorizon.bytes() + lineBytes(sc.smearLeft) + lineBytes(sc.smearRight);
    bytes += lineBytes(echoLines[0]) + lineBytes(echoLines[1]) + echoHorizon.bytes();
    bytes += reverbBytes(smallReverb) + reverbBytes(largeReverb);
    bytes += lineBytes(flangerLines[0]) + lineBytes(flangerLines[1]);
    return bytes;
}
