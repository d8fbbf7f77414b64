#include "engine/biquad.h"

#include <algorithm>
#include <cmath>

namespace zq {

namespace {

// Shared part of the two cookbook designs; fills the coefficients only.
struct Corner {
    double cosW;
    double alpha;
    double a0;
};

Corner corner(double f, double twoQ, double sampleRate) noexcept {
    // Above 0.45 of the rate the bilinear warp gets extreme; the corner is
    // held there instead.
    const double limited = std::min(f, 0.45 * sampleRate);
    const double w = 6.283185307 * limited / sampleRate;
    const double alpha = std::sin(w) / twoQ;
    return {std::cos(w), alpha, 1.0 + alpha};
}

}  // namespace

void Biquad::designLowPass(double f, double twoQ, double sampleRate) noexcept {
    const Corner c = corner(f, twoQ, sampleRate);
    b0 = (1.0 - c.cosW) / 2.0 / c.a0;
    b1 = (1.0 - c.cosW) / c.a0;
    b2 = b0;
    a1 = -2.0 * c.cosW / c.a0;
    a2 = (1.0 - c.alpha) / c.a0;
}

void Biquad::designHighPass(double f, double twoQ, double sampleRate) noexcept {
    const Corner c = corner(f, twoQ, sampleRate);
    b0 = (1.0 + c.cosW) / 2.0 / c.a0;
    b1 = -(1.0 + c.cosW) / c.a0;
    b2 = b0;
    a1 = -2.0 * c.cosW / c.a0;
    a2 = (1.0 - c.alpha) / c.a0;
}

}  // namespace zq
