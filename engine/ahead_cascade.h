// Two channels through two cascaded sections each, run ahead over a stretch
// of predicted input and then taken sample by sample while the real input
// matches the prediction.
//
// Where a filter's input is known for a while in advance (the dry input, as
// long as the units before it are at rest), running each section over the
// whole stretch keeps its coefficients and states in registers and both
// channels in one vector. The results are used only while every real input
// so far equals the predicted one bit for bit; at the first that does not,
// the sections go back to the states of the stretch's start, run the
// matched inputs again one by one, and the caller carries on sample by
// sample. Either way each section sees the same inputs in the same order
// and performs the same operations per sample, so its outputs and states
// are the ones sample-by-sample processing gives.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/biquad.h"

namespace zq {

// Both channels through sections 0 then 1 (left) and 2 then 3 (right), each
// handed on in single precision; with zeroOutOfRange a value beyond the
// float range (or not a number) is handed on as 0 instead.
template <bool zeroOutOfRange>
inline FloatPair narrowForCascade(DoublePair v) noexcept {
    if constexpr (!zeroOutOfRange) {
        return toFloats(v);
    } else {
        // The element is replaced by 0.0 before the conversion rather than
        // by 0.0f after it: the same float (+0), and both elements stay in
        // one vector (no scalar test per element). An element within the
        // float range converts the same either way: it cannot round past
        // the largest float.
        using Bits = int64_t __attribute__((vector_size(16)));
        const DoublePair m = reinterpret_cast<DoublePair>(reinterpret_cast<Bits>(v) & Bits{INT64_MAX, INT64_MAX});
        const double limit = static_cast<double>(std::numeric_limits<float>::max());
        return toFloats(m <= DoublePair{limit, limit} ? v : DoublePair{0.0, 0.0});
    }
}

template <bool zeroOutOfRange>
inline FloatPair cascadeStep(Biquad (&sections)[4], FloatPair x) noexcept {
    const DoublePair first = processPair(sections[0], sections[2], toDoubles(x));
    const DoublePair second = processPair(sections[1], sections[3], toDoubles(narrowForCascade<zeroOutOfRange>(first)));
    return narrowForCascade<zeroOutOfRange>(second);
}

template <bool zeroOutOfRange>
struct AheadCascade {
    static constexpr int32_t kSamples = 64;

    float in[2][kSamples] = {};   // the predicted inputs (filled by the caller before run)
    float out[2][kSamples] = {};  // their outputs
    Biquad start[4];              // the sections as the stretch began
    int32_t length = 0;           // samples in the stretch
    int32_t next = 0;             // the next sample to take
    uint8_t valid = 0;            // out holds the outputs of the samples from `next` on
    uint8_t missed = 0;           // an input differed from its prediction since the last look
    uint8_t plainPasses = 0;      // passes to run without trying the unflushed pass first

    // A pass is first tried without the flush of the states (and, for
    // zeroOutOfRange, without the range test of the hand-overs). Where
    // every state it computed had a magnitude of at least kTinyState, and
    // every state it ends with and every output is finite, the flush and
    // the range test would have changed nothing anywhere in it (see
    // Cascade::checked), so its results are the flushed pass's bit for bit; only
    // otherwise is the pass run again with them. After such a miss (a
    // silent input, whose states sink to 0) this many passes are run with
    // them straight away.
    static constexpr uint8_t kPlainAfterMiss = 16;

    // Audio thread: runs the sections over in[.][0 .. n) (n at most
    // kSamples), leaving them as they stand after the last sample.
    void run(Biquad (&sections)[4], int32_t n) noexcept {
        begin(sections, n);
        if (tryUnflushed(*this, [&]<bool f>() { return this->template passRun<f>(sections, n); })) return;
        passRun<true>(sections, n);
    }

    // The same for two stretches at once: `second` takes what the first
    // leaves above it (its input minus its output), as a bass-keep lane's
    // high-pass takes what a unit at rest gives back; its inputs are
    // written as they are computed. One pass keeps both chains of sections
    // busy together.
    static void runChained(AheadCascade& first, Biquad (&a)[4], AheadCascade& second, Biquad (&b)[4],
                           int32_t n) noexcept {
        first.begin(a, n);
        second.begin(b, n);
        if (tryUnflushed(first, [&]<bool f>() { return passChained<f>(first, a, second, b, n); })) return;
        passChained<true>(first, a, second, b, n);
    }

    // Two chained pairs of stretches (as runChained) over the same inputs
    // (first.in, copied to otherFirst.in), in one pass: the four chains of
    // sections are independent, so their recursions overlap, and the input
    // is read once.
    static void runChainedTwice(AheadCascade& first, Biquad (&a)[4], AheadCascade& second, Biquad (&b)[4],
                                AheadCascade& otherFirst, Biquad (&c)[4], AheadCascade& otherSecond,
                                Biquad (&d)[4], int32_t n) noexcept {
        first.begin(a, n);
        second.begin(b, n);
        otherFirst.begin(c, n);
        otherSecond.begin(d, n);
        if (tryUnflushed(first, [&]<bool f>() {
                return passChainedTwice<f>(first, a, second, b, otherFirst, c, otherSecond, d, n);
            }))
            return;
        passChainedTwice<true>(first, a, second, b, otherFirst, c, otherSecond, d, n);
    }

    // Two stretches over the same inputs (first.in, copied to second.in).
    static void runSideBySide(AheadCascade& first, Biquad (&a)[4], AheadCascade& second, Biquad (&b)[4],
                              int32_t n) noexcept {
        first.begin(a, n);
        second.begin(b, n);
        if (tryUnflushed(first, [&]<bool f>() { return passSideBySide<f>(first, a, second, b, n); })) return;
        passSideBySide<true>(first, a, second, b, n);
    }

    // Audio thread, where a new stretch may begin: whether the last one was
    // mispredicted (and forgets that it was).
    bool takeMissed() noexcept {
        const bool was = missed != 0;
        missed = 0;
        return was;
    }

    // Audio thread, once per sample while the stretch lasts: true, with the
    // outputs set, when this sample's input is the predicted one. False
    // otherwise, with the sections put back to where sample-by-sample
    // processing stands (the caller then runs this sample itself).
    bool take(Biquad (&sections)[4], float left, float right, float& outLeft, float& outRight) noexcept {
        if (valid == 0) return false;  // no stretch: the sections already stand as sample by sample leaves them
        if (next < length && std::bit_cast<uint32_t>(left) == std::bit_cast<uint32_t>(in[0][next]) &&
            std::bit_cast<uint32_t>(right) == std::bit_cast<uint32_t>(in[1][next])) {
            outLeft = out[0][next];
            outRight = out[1][next];
            ++next;
            return true;
        }
        if (next < length) missed = 1;
        settle(sections);
        return false;
    }

    // Audio thread: ends the stretch with the sections where sample-by-sample
    // processing of the samples taken so far leaves them.
    void settle(Biquad (&sections)[4]) noexcept {
        if (valid != 0 && next < length) {
            for (int32_t k = 0; k < 4; ++k) sections[k] = start[k];
            for (int32_t i = 0; i < next; ++i) cascadeStep<zeroOutOfRange>(sections, FloatPair{in[0][i], in[1][i]});
        }
        valid = 0;
    }

    // The four sections held in locals across the samples of a stretch: the
    // same operations as processPair and cascadeStep. Unflushed (flushed
    // false), the states are kept as computed, the smallest magnitude among
    // them is gathered in `least`, and the hand-overs are plain conversions.
    struct Cascade {
        DoublePair b0a, b1a, b2a, a1a, a2a, z1a, z2a;
        DoublePair b0b, b1b, b2b, a1b, a2b, z1b, z2b;
        DoublePair least = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
        explicit Cascade(const Biquad (&s)[4]) noexcept
            : b0a{s[0].b0, s[2].b0}, b1a{s[0].b1, s[2].b1}, b2a{s[0].b2, s[2].b2}, a1a{s[0].a1, s[2].a1},
              a2a{s[0].a2, s[2].a2}, z1a{s[0].z1, s[2].z1}, z2a{s[0].z2, s[2].z2}, b0b{s[1].b0, s[3].b0},
              b1b{s[1].b1, s[3].b1}, b2b{s[1].b2, s[3].b2}, a1b{s[1].a1, s[3].a1}, a2b{s[1].a2, s[3].a2},
              z1b{s[1].z1, s[3].z1}, z2b{s[1].z2, s[3].z2} {}
        template <bool flushed>
        FloatPair step(FloatPair input) noexcept {
            const DoublePair x = toDoubles(input);
            const DoublePair ya = b0a * x + z1a;
            const DoublePair n1a = b1a * x - a1a * ya + z2a;
            const DoublePair n2a = b2a * x - a2a * ya;
            z1a = state<flushed>(n1a);
            z2a = state<flushed>(n2a);
            const DoublePair m = toDoubles(handOver<flushed>(ya));
            const DoublePair yb = b0b * m + z1b;
            const DoublePair n1b = b1b * m - a1b * yb + z2b;
            const DoublePair n2b = b2b * m - a2b * yb;
            z1b = state<flushed>(n1b);
            z2b = state<flushed>(n2b);
            return handOver<flushed>(yb);
        }
        template <bool flushed>
        DoublePair state(DoublePair v) noexcept {
            if constexpr (flushed) {
                return flushedPair(v);
            } else {
                using Bits = int64_t __attribute__((vector_size(16)));
                const DoublePair m =
                    reinterpret_cast<DoublePair>(reinterpret_cast<Bits>(v) & Bits{INT64_MAX, INT64_MAX});
                // A NaN may be passed over here; it is caught by `checked`.
                least = least < m ? least : m;
                return v;
            }
        }
        template <bool flushed>
        static FloatPair handOver(DoublePair v) noexcept {
            if constexpr (flushed) {
                return narrowForCascade<zeroOutOfRange>(v);
            } else {
                return toFloats(v);
            }
        }
        // After an unflushed pass: whether the flush changed nothing in it.
        // Every state it computed had a magnitude of at least kTinyState,
        // unless it was NaN or infinite; and a state that is not finite
        // leaves one that is not finite in every later step (z1 enters the
        // next output, which enters both new states through a1 and a2, a
        // multiplication that keeps it non-finite even by 0; z2 enters the
        // next z1), so the final states tell whether any was. A hand-over
        // beyond the float range (zeroed by the flushed pass) gives the next
        // section an infinite input, and so states that are not finite.
        bool checked() const noexcept {
            const double tiny = Biquad::kTinyState;
            const DoublePair finals[4] = {z1a, z2a, z1b, z2b};
            bool finite = true;
            for (const DoublePair& z : finals) finite = finite && std::isfinite(z[0]) && std::isfinite(z[1]);
            return finite && least[0] >= tiny && least[1] >= tiny;
        }
        void store(Biquad (&s)[4]) const noexcept {
            s[0].z1 = z1a[0];
            s[2].z1 = z1a[1];
            s[0].z2 = z2a[0];
            s[2].z2 = z2a[1];
            s[1].z1 = z1b[0];
            s[3].z1 = z1b[1];
            s[1].z2 = z2b[0];
            s[3].z2 = z2b[1];
        }
    };

    // The passes, flushed or not; an unflushed one stores nothing and
    // returns false where the check fails.
    template <bool flushed>
    bool passRun(Biquad (&sections)[4], int32_t n) noexcept {
        Cascade c(sections);
        for (int32_t i = 0; i < n; ++i) {
            const FloatPair y = c.template step<flushed>(FloatPair{in[0][i], in[1][i]});
            out[0][i] = y[0];
            out[1][i] = y[1];
        }
        if constexpr (!flushed) {
            if (!c.checked() || !outputsFinite(n)) return false;
        }
        c.store(sections);
        return true;
    }

    template <bool flushed>
    static bool passChained(AheadCascade& first, Biquad (&a)[4], AheadCascade& second, Biquad (&b)[4],
                            int32_t n) noexcept {
        Cascade ca(a);
        Cascade cb(b);
        for (int32_t i = 0; i < n; ++i) {
            const FloatPair x = {first.in[0][i], first.in[1][i]};
            const FloatPair y = ca.template step<flushed>(x);
            first.out[0][i] = y[0];
            first.out[1][i] = y[1];
            // Single precision per element, as split does.
            const FloatPair h = x - y;
            second.in[0][i] = h[0];
            second.in[1][i] = h[1];
            const FloatPair z = cb.template step<flushed>(h);
            second.out[0][i] = z[0];
            second.out[1][i] = z[1];
        }
        if constexpr (!flushed) {
            if (!ca.checked() || !cb.checked() || !first.outputsFinite(n) || !second.outputsFinite(n)) return false;
        }
        ca.store(a);
        cb.store(b);
        return true;
    }

    template <bool flushed>
    static bool passChainedTwice(AheadCascade& first, Biquad (&a)[4], AheadCascade& second, Biquad (&b)[4],
                                 AheadCascade& otherFirst, Biquad (&c)[4], AheadCascade& otherSecond,
                                 Biquad (&d)[4], int32_t n) noexcept {
        Cascade ca(a);
        Cascade cb(b);
        Cascade cc(c);
        Cascade cd(d);
        for (int32_t i = 0; i < n; ++i) {
            const FloatPair x = {first.in[0][i], first.in[1][i]};
            otherFirst.in[0][i] = x[0];
            otherFirst.in[1][i] = x[1];
            const FloatPair y = ca.template step<flushed>(x);
            const FloatPair u = cc.template step<flushed>(x);
            first.out[0][i] = y[0];
            first.out[1][i] = y[1];
            otherFirst.out[0][i] = u[0];
            otherFirst.out[1][i] = u[1];
            const FloatPair h = x - y;
            const FloatPair g = x - u;
            second.in[0][i] = h[0];
            second.in[1][i] = h[1];
            otherSecond.in[0][i] = g[0];
            otherSecond.in[1][i] = g[1];
            const FloatPair z = cb.template step<flushed>(h);
            const FloatPair w = cd.template step<flushed>(g);
            second.out[0][i] = z[0];
            second.out[1][i] = z[1];
            otherSecond.out[0][i] = w[0];
            otherSecond.out[1][i] = w[1];
        }
        if constexpr (!flushed) {
            if (!ca.checked() || !cb.checked() || !cc.checked() || !cd.checked() || !first.outputsFinite(n) ||
                !second.outputsFinite(n) || !otherFirst.outputsFinite(n) || !otherSecond.outputsFinite(n))
                return false;
        }
        ca.store(a);
        cb.store(b);
        cc.store(c);
        cd.store(d);
        return true;
    }

    template <bool flushed>
    static bool passSideBySide(AheadCascade& first, Biquad (&a)[4], AheadCascade& second, Biquad (&b)[4],
                               int32_t n) noexcept {
        Cascade ca(a);
        Cascade cb(b);
        for (int32_t i = 0; i < n; ++i) {
            const FloatPair x = {first.in[0][i], first.in[1][i]};
            second.in[0][i] = x[0];
            second.in[1][i] = x[1];
            const FloatPair y = ca.template step<flushed>(x);
            first.out[0][i] = y[0];
            first.out[1][i] = y[1];
            const FloatPair z = cb.template step<flushed>(x);
            second.out[0][i] = z[0];
            second.out[1][i] = z[1];
        }
        if constexpr (!flushed) {
            if (!ca.checked() || !cb.checked() || !first.outputsFinite(n) || !second.outputsFinite(n)) return false;
        }
        ca.store(a);
        cb.store(b);
        return true;
    }

    // With zeroOutOfRange, an output beyond the float range, which the
    // flushed pass hands on as 0, came out of the unflushed one infinite.
    // Without it both convert alike.
    bool outputsFinite(int32_t n) const noexcept {
        if constexpr (!zeroOutOfRange) {
            return true;
        } else {
            uint32_t all = 0;
            for (int32_t c = 0; c < 2; ++c)
                for (int32_t i = 0; i < n; ++i) {
                    // The exponent of an infinity or NaN is all ones.
                    const uint32_t e = std::bit_cast<uint32_t>(out[c][i]) & 0x7f800000u;
                    all |= e == 0x7f800000u ? 1u : 0u;
                }
            return all == 0;
        }
    }

    template <class Pass>
    static bool tryUnflushed(AheadCascade& owner, Pass&& pass) noexcept {
        if (owner.plainPasses > 0) {
            --owner.plainPasses;
            return false;
        }
        if (pass.template operator()<false>()) return true;
        owner.plainPasses = kPlainAfterMiss;
        return false;
    }

    void begin(const Biquad (&sections)[4], int32_t n) noexcept {
        for (int32_t k = 0; k < 4; ++k) start[k] = sections[k];
        length = n;
        next = 0;
        valid = 1;
    }

    // Any thread that resets the sections: the stretch is forgotten.
    void drop() noexcept {
        valid = 0;
        missed = 0;
        length = 0;
        next = 0;
        plainPasses = 0;
    }
};

}  // namespace zq
