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

bool lineChanges(const std::vector<float>& current, size_t n) noexcept { return current.size() != n; }

bool horizonChanges(const zq::RingHorizon& current, size_t n) noexcept {
    return current.length != n ||
           current.stamps.size() != ((n + zq::RingHorizon::kChunkSize - 1) >> zq::RingHorizon::kChunkShift);
}

// The buffers of one prepare, built aside in the order the engine lists its
// lines (each group's lines, then its horizon), each with the buffer it
// replaces. Counted as they are built, so that a test can make the n-th
// one fail. Lines and horizons whose length does not change are kept as
// they are and not built.
class Staging {
public:
    Staging(ZQSKARVEN& fx, const zq::EngineSizes& sizes, int32_t failAfter) : failAfter_(failAfter) {
        size_t lineCount = 0;
        size_t horizonCount = 0;
        fx.forEachEngineLine(sizes, [&](const zq::LineGroup& group) {
            for (const std::vector<float>* line : group) lineCount += lineChanges(*line, group.length) ? 1 : 0;
            if (group.horizon && horizonChanges(*group.horizon, group.length)) ++horizonCount;
        });
        // Nothing is reserved (nor allocated) when nothing changes.
        lines_.reserve(lineCount);
        horizons_.reserve(horizonCount);
        fx.forEachEngineLine(sizes, [&](const zq::LineGroup& group) {
            for (std::vector<float>* line : group) {
                if (!lineChanges(*line, group.length)) continue;
                count();
                lines_.push_back({line, std::vector<float>(group.length, 0.0f)});
            }
            if (group.horizon && horizonChanges(*group.horizon, group.length)) {
                count();
                horizons_.push_back({group.horizon, {}});
                horizons_.back().data.size(group.length);
            }
        });
    }

    // Swaps every new buffer in; the replaced ones stay here and are
    // released when the staging goes.
    void commit() noexcept {
        for (StagedLine& l : lines_) l.target->swap(l.data);
        for (StagedHorizon& h : horizons_) std::swap(*h.target, h.data);
    }

private:
    struct StagedLine {
        std::vector<float>* target;
        std::vector<float> data;
    };
    struct StagedHorizon {
        zq::RingHorizon* target;
        zq::RingHorizon data;
    };
    void count() {
        if (failAfter_ >= 0 && built_ >= failAfter_) throw std::bad_alloc();
        ++built_;
    }
    int32_t failAfter_;
    int32_t built_ = 0;
    std::vector<StagedLine> lines_;
    std::vector<StagedHorizon> horizons_;
};

}  // namespace

// Where prepare runs.
void zq::SpaceUnit::prepare(float sampleRate) noexcept {
    const float sr = sampleRate;
    const double srd = static_cast<double>(sr);  // the engine's rate as the designs read it
    duckAttack = 1.0f - std::exp(-1.0f / (0.0001f * sr));
    duckRelease = std::exp(-1.0f / (0.06f * sr));
    inputPeakDecay = std::exp(-1.0f / (2.0f * sr));
    largeIdleLimit = zol::truncToInt<int32_t>(kLargeIdleSeconds * sr);
    for (int ch = 0; ch < 2; ++ch) {
        // The first high-cut section of each channel (left 1, right 1)
        // sits in the echo feedback path.
        spaceHighCut[ch].designLowPass(std::min(0.45 * srd, 2400.0), kButterworthTwoQ, srd);
        echoHighPass[ch].designHighPass(std::min(0.45 * srd, 250.0), kButterworthTwoQ, srd);
    }
    // The send designs remembered by updateDspFromParams are forgotten, so
    // the next block designs the Space filters for this rate.
    spaceHighCutHz = -1.0f;
    spaceLowCutHz = -1.0f;
}

// Where prepare runs, once the capture's lines have their new length.
void zq::StretchUnit::prepare(const EngineSizes& sizes, float sampleRate) noexcept {
    StretchCapture& sc = stretchCapture;
    sc.lowMask = sizes.capture - 1;
    sc.highMask = sizes.capture - 1;
    const float sr = sampleRate;
    const double srd = static_cast<double>(sr);  // the engine's rate as the designs read it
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
    sc.midDesign = Biquad{};
    sc.midDesign.designLowPass(std::min(0.45 * srd, 1500.0), kButterworthTwoQ, srd);
    sc.shortWindow = zol::truncToInt<int64_t>(0.02 * srd);
    sc.longWindow = zol::truncToInt<int64_t>(0.06 * srd);
    sc.factorSmoothing = 1.0 - std::exp(-1.0 / (0.02 * srd));
    sc.rateSmoothing = sc.factorSmoothing;
    sc.phaseSmoothing = 1.0 - std::exp(-1.0 / (0.08 * srd));
    stretchSettings.captureLength = sizes.capture;
}

// Where prepare runs, once the flanger lines have their new length.
void zq::FilterUnit::prepare(const EngineSizes& sizes, float sampleRate) noexcept {
    flangerMask = static_cast<int32_t>(sizes.flangerLine - 1);
    flangerEnvelopeDecay = std::exp(-1.0f / (0.15f * sampleRate));
    for (FilterChannel& fc : filterChannels) {
        fc.sampleRate = sampleRate;
        fc.maxCutoff = 0.49f * sampleRate;
    }
}

void ZQSKARVEN::prepare(double sampleRate, int32_t /*maxBlockSize: the engine works per sample*/) {
    enginePrepared.store(0, std::memory_order_release);

    const zq::EngineSizes sizes = zq::engineSizes(sampleRate);

    // 1. Everything that allocates, built aside. Any of this may throw;
    //    nothing of the object has changed yet.
    Staging staging(*this, sizes, prepareFailAfter);

    // 2. Swap the new buffers in and set the masks; nothing below throws.
    staging.commit();
    for (int32_t unit = 0; unit < zq::kNumUnits; ++unit) {
        if (const auto ring = zq::recordingRing(unit)) effectRows[unit].mask = sizes.*ring - 1;
    }
    // 3. Rate-dependent coefficients.
    const float sr = static_cast<float>(sampleRate);
    engineSampleRate = sr;

    // Stretch.
    stretch.prepare(sizes, sr);

    // Space.
    space.prepare(sr);

    // Filter and flanger.
    filter.prepare(sizes, sr);

    // The bass-keep design remembered by updateDspFromParams is forgotten,
    // so the next block designs the lanes for this rate.
    bassKeepCrossover = -1.0f;
    bassKeepFadeStep = 1.0f / (0.004f * sr);  // 4 ms

    // Input analysis and the output stage's meter.
    analysis.prepare(sr);
    output.prepare(sr);

    // 4. The silent starting state.
    resetEngine();
    enginePrepared.store(1, std::memory_order_release);
}

size_t ZQSKARVEN::engineMemoryBytes() const noexcept {
    size_t bytes = sizeof(ZQSKARVEN);
    forEachEngineLine([&bytes](const zq::ConstLineGroup& group) noexcept { bytes += zq::lineBytes(group); });
    return bytes;
}
