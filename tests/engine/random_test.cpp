// The random generator is pure integer arithmetic, so its values must be
// identical on every target. The expected constants below were computed
// independently of this code, with a short Python program written straight
// from the generator's formulas using Python's unbounded integers reduced
// modulo 2^64 / 2^32 (mix, xorshift, the reseed chain and the chance roll),
// except where a comment names another source.
//
// Inputs go through opaque() so the compiler cannot fold the constexpr
// functions on the build machine: the arithmetic must run on the target.

#include "engine/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace random_test {

using zq::RandomEventKind;
using zq::ReseedSlot;

template <class T>
T opaque(T v) {
    volatile T hidden = v;
    return hidden;
}

constexpr int64_t kNoPosition = std::numeric_limits<int64_t>::min();

TEST(RandomMix, SplitMixFinaliser) {
    struct Case {
        uint64_t in;
        uint64_t out;
    };
    const Case cases[] = {
        {0x0ull, 0x0ull},
        {0x1ull, 0x5692161d100b05e5ull},
        {0x5EEDull, 0xa18f67d4db95243full},
        {0xFFFFFFFFFFFFFFFFull, 0xb4d055fcf2cbbd7bull},
        // mix(G) is the published first output of SplitMix64 seeded with 0.
        {0x9E3779B97F4A7C15ull, 0xE220A8397B1DCDAFull},
    };
    for (const Case& c : cases) EXPECT_EQ(zq::mix64(opaque(c.in)), c.out) << std::hex << c.in;
}

TEST(RandomDraw, XorshiftSequenceAndFraction) {
    // Marsaglia's own example for the 13, 17, 5 generator.
    EXPECT_EQ(zq::xorshift32(opaque(2463534242u)), 723471715u);

    // The first draws after construction.
    struct Draw {
        uint32_t state;
        float value;
    };
    const Draw draws[] = {
        {0x510c4619u, 5311558.0f / 16777216.0f},
        {0xe02e553eu, 14691925.0f / 16777216.0f},
        {0x7bb98f3au, 8108431.0f / 16777216.0f},
        {0x0183a8b5u, 99240.0f / 16777216.0f},
    };
    uint32_t state = opaque(zq::kInitialRngState);
    for (const Draw& d : draws) {
        EXPECT_EQ(zq::nextRandom(state), d.value);
        EXPECT_EQ(state, d.state);
    }
}

// States chosen (by inverting the xorshift) so that the next draw lands on
// the ends of the range: the top 24 bits all set must still be below 1.
TEST(RandomDraw, FractionCoversZeroToJustBelowOne) {
    uint32_t top = opaque(0x5e6cfce7u);
    const float high = zq::nextRandom(top);
    EXPECT_EQ(top, 0xFFFFFFFFu);
    EXPECT_EQ(high, 16777215.0f / 16777216.0f);
    EXPECT_LT(high, 1.0f);

    uint32_t low = opaque(0xdaf75bd9u);
    EXPECT_EQ(zq::nextRandom(low), 0.0f);
    EXPECT_EQ(low, 0xFFu);

    uint32_t first = opaque(0x9dac6942u);
    EXPECT_EQ(zq::nextRandom(first), 1.0f / 16777216.0f);
}

TEST(RandomReseed, StateFollowsTheMixingChain) {
    struct Case {
        uint32_t seed;
        RandomEventKind kind;
        int32_t index;
        int64_t position;
        int32_t stepsPerBeat;
        int32_t n;
        uint32_t state;
    };
    const Case cases[] = {
        {0x12345679u, RandomEventKind::Retrigger, 0, 0, 4, 0, 0x1b69f8ebu},
        {0x12345679u, RandomEventKind::Chance, 3, 17, 4, 0, 0xdbf08c35u},
        {0x12345679u, RandomEventKind::Chance, 3, 17, 4, 1, 0x8e05944bu},
        // Negative and extreme positions wrap as two's-complement words.
        {0x12345679u, RandomEventKind::RandomScene, 0, -1, 8, 0, 0xbd5cc51bu},
        {0xFFFFFFFFu, RandomEventKind::CutUpPick, 5, kNoPosition, 8, 2, 0xce903437u},
        {0x00000001u, RandomEventKind::Retrigger, 7, std::numeric_limits<int64_t>::max(), 4, 0,
         0xb58fcf95u},
        // A negative step rate enters sign-extended.
        {0xDEADBEEFu, RandomEventKind::Chance, 4, -123456789, -4, 5, 0xb7f9bf85u},
        {0x9E3779B9u, RandomEventKind::RandomScene, 0, 1000, 4, 2147483646, 0x4109411du},
    };
    for (const Case& c : cases) {
        const uint32_t got = zq::reseedState(opaque(c.seed), opaque(c.kind), opaque(c.index),
                                             opaque(c.position), opaque(c.stepsPerBeat),
                                             opaque(c.n));
        EXPECT_EQ(got, c.state) << "seed " << std::hex << c.seed << std::dec << " kind "
                                << static_cast<int>(c.kind) << " index " << c.index << " position "
                                << c.position << " n " << c.n;
        EXPECT_EQ(got & 1u, 1u);
    }
}

TEST(RandomReseed, SlotCountsEventsPerPositionAndRate) {
    ReseedSlot slot;
    EXPECT_EQ(slot.position, kNoPosition);

    struct Step {
        int64_t position;
        int32_t stepsPerBeat;
        int32_t n;
    };
    const Step steps[] = {
        {5, 4, 0}, {5, 4, 1}, {5, 4, 2},  // repeated events at one step count up
        {5, 8, 0},                        // the same number at another grid is a new position
        {5, 8, 1}, {6, 8, 0},             // the next step starts again
        {5, 8, 0},                        // only the last position is remembered
        {-3, 8, 0}, {-3, 8, 1},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(slot.take(opaque(s.position), opaque(s.stepsPerBeat)), s.n)
            << "position " << s.position << " at " << s.stepsPerBeat;
        EXPECT_EQ(slot.position, s.position);
        EXPECT_EQ(slot.stepsPerBeat, s.stepsPerBeat);
        EXPECT_EQ(slot.count, s.n + 1);
    }
}

// Two events of one slot at one position draw differently, and replaying
// the position from a fresh slot repeats them.
TEST(RandomReseed, RepeatedEventsAtOnePositionReplay) {
    const uint32_t seed = opaque(0x12345679u);
    for (int pass = 0; pass < 2; ++pass) {
        ReseedSlot slot;
        EXPECT_EQ(zq::reseed(slot, seed, RandomEventKind::Chance, 3, 17, 4), 0xdbf08c35u);
        EXPECT_EQ(zq::reseed(slot, seed, RandomEventKind::Chance, 3, 17, 4), 0x8e05944bu);
    }
}

TEST(RandomReseed, RandomScenesFollowTheBarOthersTheStep) {
    EXPECT_EQ(zq::reseedPosition(RandomEventKind::RandomScene, opaque<int64_t>(96), 6), 6);
    for (RandomEventKind k :
         {RandomEventKind::Retrigger, RandomEventKind::Chance, RandomEventKind::CutUpPick})
        EXPECT_EQ(zq::reseedPosition(k, opaque<int64_t>(96), 6), 96);
}

// Rolls for unit 3 with seed 0x12345679 at 4 steps per beat over steps 0 to
// 31, rolling twice at every fourth step (so the per-position counter takes
// part): one character per roll, 1 for a pass.
struct RollRun {
    std::string passes;
    uint32_t finalState;
    ReseedSlot slot;
};

RollRun rollSequence(float p) {
    RollRun run;
    uint32_t state = opaque(zq::kInitialRngState);
    for (int64_t step = 0; step < 32; ++step) {
        for (int r = 0; r < (step % 4 == 0 ? 2 : 1); ++r)
            run.passes += zq::chanceRoll(opaque(p), state, run.slot, opaque(0x12345679u), 3,
                                         step, 4)
                              ? '1'
                              : '0';
    }
    run.finalState = state;
    return run;
}

TEST(RandomChance, RollsReproduceTheSameSequence) {
    struct Case {
        float p;
        const char* passes;
        uint32_t finalState;
    };
    const Case cases[] = {
        {0.0f, "0000000000000000000000000000000000000000", 0xc26f30d5u},
        {0.5f, "0100110100111111100100001111101110110010", 0xc26f30d5u},
        // A certain roll never touches the generator.
        {1.0f, "1111111111111111111111111111111111111111", zq::kInitialRngState},
    };
    for (const Case& c : cases) {
        const RollRun run = rollSequence(c.p);
        EXPECT_EQ(run.passes, c.passes) << "p " << c.p;
        EXPECT_EQ(run.finalState, c.finalState) << "p " << c.p;
    }
    // A certain roll leaves the slot as constructed, a drawn one counts.
    EXPECT_EQ(rollSequence(1.0f).slot.position, kNoPosition);
    EXPECT_EQ(rollSequence(0.0f).slot.position, 31);
    EXPECT_EQ(rollSequence(0.0f).slot.count, 1);
}

TEST(RandomChance, DrawingStartsJustBelowPointNineNineNine) {
    ReseedSlot slot;
    uint32_t state = zq::kInitialRngState;
    EXPECT_TRUE(zq::chanceRoll(opaque(0.999f), state, slot, 0x12345679u, 4, 10, 4));
    EXPECT_EQ(state, zq::kInitialRngState);
    EXPECT_EQ(slot.position, kNoPosition);

    const float below = std::nextafter(0.999f, 0.0f);
    zq::chanceRoll(opaque(below), state, slot, 0x12345679u, 4, 10, 4);
    EXPECT_EQ(state, 0x36a27e63u);  // one draw after the (Chance, 4, step 10) reseed
    EXPECT_EQ(slot.position, 10);
    EXPECT_EQ(slot.count, 1);
}

// A draw equal to p fails: the roll passes only strictly below. The two
// steps were found by searching for draws of exactly 0 and 0.5 (seed
// 0x12345679, unit 2, 4 steps per beat) and the states checked in Python.
TEST(RandomChance, DrawEqualToTheChanceFails) {
    struct Case {
        int64_t step;
        float p;
        uint32_t stateAfter;
    };
    for (const Case c : {Case{2113197, 0.0f, 0x00000053u}, Case{13990582, 0.5f, 0x800000b5u}}) {
        ReseedSlot slot;
        uint32_t state = zq::kInitialRngState;
        EXPECT_FALSE(zq::chanceRoll(opaque(c.p), state, slot, 0x12345679u, 2, c.step, 4))
            << "step " << c.step;
        EXPECT_EQ(state, c.stateAfter);
    }
}

}  // namespace random_test
