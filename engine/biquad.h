// One second-order recursive section (transposed direct form II), the
// building block of every filter in the engine: crossover lanes, band split,
// lo-fi low-pass and the Space filters all cascade these.
//
// A plain value: owners embed it, nothing allocates it, and a fresh section
// passes its input through unchanged.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace zq {

struct Biquad {
    double b0 = 1.0;  // feed-forward
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;  // feedback, a0 normalised to 1
    double a2 = 0.0;
    double z1 = 0.0;  // the two states
    double z2 = 0.0;

    // Below this a state is cleared, so a decaying filter never sinks into
    // denormal arithmetic.
    static constexpr double kTinyState = 1e-20;

    // Runs one sample through the section and updates the states. A
    // non-finite input comes out non-finite for that sample only: the states
    // it would have poisoned restart from rest.
    double process(double x) noexcept {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        z1 = flushed(z1);
        z2 = flushed(z2);
        return y;
    }

    // Cookbook low-pass / high-pass for corner f (Hz) and twice the quality
    // factor (1.41421356 is a Butterworth section). A corner above 0.45 of
    // the sample rate is moved down to it. The states are left alone so a
    // running section can be retuned without a click. sampleRate is the
    // engine's rate in Hz.
    void designLowPass(double f, double twoQ, double sampleRate) noexcept;
    void designHighPass(double f, double twoQ, double sampleRate) noexcept;

    // A tiny state becomes 0; so does a non-finite one, because the tiny
    // test alone would keep a NaN forever and one bad sample would silence
    // every later one.
    static double flushed(double z) noexcept {
        const double m = std::fabs(z);
        return (m >= kTinyState && m <= std::numeric_limits<double>::max()) ? z : 0.0;
    }
};

// Two values computed side by side: each element goes through the same
// operations in the same order as one scalar would, so the results are the
// scalar ones bit for bit (a processor without double vectors runs the
// elements one after the other). Lets a left and a right section run in one
// pass.
using DoublePair = double __attribute__((vector_size(16)));
using FloatPair = float __attribute__((vector_size(8)));

// Precision changes of a pair. They go through whole-vector conversions:
// g++ 12 folds a double element cast to float and back to double into the
// element itself (dropping the rounding), so elements are never narrowed
// one by one.
inline FloatPair toFloats(DoublePair v) noexcept { return __builtin_convertvector(v, FloatPair); }
inline DoublePair toDoubles(FloatPair v) noexcept { return __builtin_convertvector(v, DoublePair); }

// Biquad::flushed on both elements: the magnitude by clearing the sign
// bit, and an element outside [kTinyState, max] (NaN included) becomes +0.
inline DoublePair flushedPair(DoublePair z) noexcept {
    using Bits = int64_t __attribute__((vector_size(16)));
    const DoublePair m = reinterpret_cast<DoublePair>(reinterpret_cast<Bits>(z) & Bits{INT64_MAX, INT64_MAX});
    const DoublePair tiny = {Biquad::kTinyState, Biquad::kTinyState};
    const DoublePair huge = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    // Written as a selection: g++ 12 turns an and with the comparison mask
    // into one scalar select per element.
    return (m >= tiny) & (m <= huge) ? z : DoublePair{0.0, 0.0};
}

// Runs x.first through l and x.second through r (each exactly as
// Biquad::process would) and returns the two outputs.
inline DoublePair processPair(Biquad& l, Biquad& r, DoublePair x) noexcept {
    const DoublePair b0 = {l.b0, r.b0};
    const DoublePair b1 = {l.b1, r.b1};
    const DoublePair b2 = {l.b2, r.b2};
    const DoublePair a1 = {l.a1, r.a1};
    const DoublePair a2 = {l.a2, r.a2};
    const DoublePair z1 = {l.z1, r.z1};
    const DoublePair z2 = {l.z2, r.z2};
    const DoublePair y = b0 * x + z1;
    const DoublePair n1 = b1 * x - a1 * y + z2;
    const DoublePair n2 = b2 * x - a2 * y;
    const DoublePair s1 = flushedPair(n1);
    const DoublePair s2 = flushedPair(n2);
    l.z1 = s1[0];
    r.z1 = s1[1];
    l.z2 = s2[0];
    r.z2 = s2[1];
    return y;
}

}  // namespace zq
