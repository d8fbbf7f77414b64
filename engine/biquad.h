// One second-order recursive section (transposed direct form II), the
// building block of every filter in the engine: crossover lanes, band split,
// lo-fi low-pass and the Space filters all cascade these.
//
// A plain value: owners embed it, nothing allocates it, and a fresh section
// passes its input through unchanged.
#pragma once

#include <cmath>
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

}  // namespace zq
