// Effect rows and voices: the repeat-length schedule of every Stut Feel
// shape, repeat positions and edges, levels, pan and chance, the tape stop,
// reverse segments, slices, the hand-over crossfades of at most three
// voices and the recording guard behind a long repeat. The voices' sound
// is tested on a row record of its own; the recording rules and the
// hand-over crossfades, which are the engine's, through the effect. The
// rows are fed a ramp (sample n carries n / 65536, exact in single
// precision), so every output names the position it was read from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "tests/engine/engine_fixture.h"

namespace zqtest {
namespace effect_rows_test {

using zq::EffectUnit;
using zq::RepeatSchedule;
using zq::Voice;
using zq::VoiceKind;

enum Feel : int32_t {
    kStraight = 0,
    kSwing = 1,
    kDrop2nd = 2,
    kFadeOut = 3,
    kSlower = 4,
    kFaster = 5,
    kStepUp = 6,
    kFadeTail = 7,
    kStepDown = 8,
    kBounce = 9,
    kScatter = 10,
    kZip = 11,
    kWindDown = 12,
    kDive = 13,
    kClimb = 14,
    kPing = 15,
    kRandom = 16,
};

float ramp(int64_t n) { return static_cast<float>(n) / 65536.0f; }

// ---- the repeat-length schedule ----

RepeatSchedule schedule(int32_t feel, double base, double cycle, double beat = 4000.0) {
    RepeatSchedule s;
    s.feel = feel;
    s.baseLength = base;
    s.cycleLength = cycle;
    s.beatLength = beat;
    s.wrapCycle = 0;
    return s;
}

TEST(RepeatSchedule, LengthsFollowTheFeelShapes) {
    struct Case {
        const char* what;
        RepeatSchedule s;
        double offset;
        double length;
    };
    RepeatSchedule swingOdd = schedule(kSwing, 1200.0, 16000.0);
    swingOdd.count = 1;
    RepeatSchedule capped = schedule(kStraight, 1000.0, 16000.0);
    capped.maxLength = 500.0;
    RepeatSchedule anchored = schedule(kSlower, 1000.0, 16000.0);
    anchored.repeatStart = 9000;
    anchored.cycleAnchor = 1000;  // the shape is 8000 samples in already
    RepeatSchedule wrapped = schedule(kStepUp, 1000.0, 16000.0);
    wrapped.wrapCycle = 1;
    RepeatSchedule target = schedule(kFaster, 1000.0, 16000.0);
    target.targetLength = 3000.0;
    const Case cases[] = {
        {"straight", schedule(kStraight, 1000.0, 16000.0), 5000.0, 1000.0},
        {"swing, first repeat 4/3", schedule(kSwing, 1200.0, 16000.0), 0.0, 1600.0},
        {"swing, second repeat 2/3", swingOdd, 1600.0, 800.0},
        {"never below 64", schedule(kStraight, 10.0, 16000.0), 0.0, 64.0},
        {"the maximum holds", capped, 0.0, 500.0},
        // Slower: f = 1000 up to a = max(f, min(c / 4, 4 f)) = 4000 over the cycle.
        {"slower, start", schedule(kSlower, 1000.0, 16000.0), 0.0, 1000.0},
        {"slower, half way", schedule(kSlower, 1000.0, 16000.0), 8000.0, 2000.0},
        {"slower, fitted to the cycle end", schedule(kSlower, 1000.0, 16000.0), 15000.0, 1000.0},
        {"slower, after the cycle", schedule(kSlower, 1000.0, 16000.0), 16000.0, 4000.0},
        {"slower, shape measured from the anchor", anchored, 0.0, 2000.0},
        {"faster, start", schedule(kFaster, 1000.0, 16000.0), 0.0, 4000.0},
        {"faster, after the cycle", schedule(kFaster, 1000.0, 16000.0), 17000.0, 1000.0},
        {"faster to a given target", target, 0.0, 3000.0},
        // Step Up: 4 f, then 2 f, then f over the halves and quarter of the cycle.
        {"step up, first half", schedule(kStepUp, 1000.0, 16000.0), 0.0, 4000.0},
        {"step up, third quarter", schedule(kStepUp, 1000.0, 16000.0), 8000.0, 2000.0},
        {"step up, last quarter", schedule(kStepUp, 1000.0, 16000.0), 12000.0, 1000.0},
        {"step up, restarting each cycle", wrapped, 16000.0, 4000.0},
        {"step up, too long to step", schedule(kStepUp, 5000.0, 16000.0), 0.0, 5000.0},
        {"step down, first half", schedule(kStepDown, 1000.0, 16000.0), 0.0, 1000.0},
        {"step down, third quarter", schedule(kStepDown, 1000.0, 16000.0), 8000.0, 2000.0},
        {"step down, last quarter", schedule(kStepDown, 1000.0, 16000.0), 12000.0, 4000.0},
        // Bounce: 0.3 b x 0.7^k within each beat, split evenly to the beat's end.
        {"bounce, beat start", schedule(kBounce, 1000.0, 16000.0, 8000.0), 0.0, 2400.0},
        {"bounce, half a beat", schedule(kBounce, 1000.0, 16000.0, 8000.0), 4000.0, 1333.0},
        // Zip: down to max(b / 32, 64) over the cycle.
        {"zip, start", schedule(kZip, 1000.0, 16000.0, 8000.0), 0.0, 1000.0},
        {"zip, after the cycle", schedule(kZip, 1000.0, 16000.0, 8000.0), 16000.0, 250.0},
        {"other feels repeat the rate", schedule(kPing, 1000.0, 16000.0), 3000.0, 1000.0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.s.repeatLengthAt(c.offset), c.length) << c.what;
}

// Scatter and Random pick one, two or half the rate from the trigger's
// draw: always one of those, the same for the same draw, and more than
// one of them over a run.
TEST(RepeatSchedule, ScatterAndRandomPickFromTheirChoicesByTheDraw) {
    for (int32_t feel : {kScatter, kRandom}) {
        std::set<double> seen;
        for (int32_t k = 0; k < 64; ++k) {
            RepeatSchedule s = schedule(feel, 1000.0, 16000.0, 4000.0);
            s.randomDraw = 0.37f;
            const double offset = 1000.0 * k;
            const double a = s.repeatLengthAt(offset);
            EXPECT_EQ(a, s.repeatLengthAt(offset));
            // Random's repeats fit to the beat, so their sizes may be split.
            if (feel == kScatter) {
                EXPECT_TRUE(a == 1000.0 || a == 2000.0 || a == 500.0) << a;
            }
            EXPECT_GE(a, 64.0);
            seen.insert(a);
        }
        EXPECT_GT(seen.size(), 1u) << feel;
    }
}

// ---- a row record fed sample by sample ----

// The row of one unit on its own: its ring sized through the record's own
// visitor for the 8 kHz rate, its mask set, as prepare does both. Each
// sample is written into the ring first, as the engine records the row's
// input, then replaced by the current voice's output at that clock
// position; beat 0 of the musical clock lies at beatZero, at 120 BPM. No
// voice fades behind the current one here: the hand-over crossfades are
// the engine's (tested below, through the effect).
struct RowRig {
    static constexpr double kRate = 8000.0;

    zq::EffectRow row;
    zq::VoiceClock clock;
    int64_t beatZero = 0;
    std::vector<float> outLeft, outRight;

    explicit RowRig(int32_t unit) {
        const zq::EngineSizes sizes = zq::engineSizes(kRate);
        row.forEachLine(&sizes, zq::recordingRing(unit), [](const zq::LineGroup& g) {
            for (std::vector<float>* line : g) line->assign(g.length, 0.0f);
            g.horizon->size(g.length);
        });
        row.mask = static_cast<int64_t>(row.bufferLeft.size()) - 1;
        clock.samplesPerBeat = 4000.0f;  // 120 BPM at 8 kHz
    }
    // Runs clock positions from..to-1 through the row with the ramp on the
    // left and its negative on the right (or silence); keeps the outputs.
    void feed(int64_t from, int64_t to, bool silent = false) {
        EXPECT_EQ(row.previousFade, 0.0f) << "the rig plays the current voice alone";
        outLeft.clear();
        outRight.clear();
        for (int64_t n = from; n < to; ++n) {
            clock.sample = n;
            clock.beat = static_cast<double>(n - beatZero) / static_cast<double>(clock.samplesPerBeat);
            const float l = silent ? 0.0f : ramp(n);
            const float r = -l;
            row.horizon.write(zq::ringIndex(n, row.mask), row.bufferLeft, l, row.bufferRight, r);
            float ol, orr;
            row.readVoice(row.voice, l, r, ol, orr, clock);
            outLeft.push_back(ol);
            outRight.push_back(orr);
        }
    }
};

// The Stutter row repeats from p at base samples per repeat.
Voice repeat(int64_t p, double base, int32_t feel, double cycle = 1e6) {
    Voice v;
    v.kind = VoiceKind::Repeat;
    v.startSample = p;
    v.schedule = schedule(feel, base, cycle);
    v.schedule.repeatStart = p;
    v.schedule.cycleAnchor = p;
    v.schedule.repeatLength = v.schedule.repeatLengthAt(0.0);
    return v;
}
// Position the ramp value v came from.
int64_t at(float v) { return std::llround(static_cast<double>(v) * 65536.0); }

// A straight repeat plays the same stretch again and again, closing each
// repeat over its last 64 samples and opening every one but the first.
TEST(RowRecord, AStraightRepeatReplaysItsStretchWithEdges) {
    RowRig rig(EffectUnit::Stutter);
    rig.feed(0, 1000);
    for (int64_t n = 0; n < 1000; ++n) ASSERT_EQ(rig.outLeft[n], ramp(n));  // dry until armed
    rig.row.voice = repeat(1000, 500.0, kStraight);
    rig.feed(1000, 3000);
    for (int64_t t = 0; t < 2000; ++t) {
        const int64_t j = t % 500;
        const float edgeOut = std::min((500.0f - static_cast<float>(j)) / 64.0f, 1.0f);
        const float e = t < 500 ? edgeOut : std::min(edgeOut, static_cast<float>(j) / 64.0f);
        ASSERT_NEAR(rig.outLeft[t], e * ramp(1000 + j), 1e-7) << t;
        ASSERT_NEAR(rig.outRight[t], -e * ramp(1000 + j), 1e-7) << t;
        if (e == 1.0f) {
            ASSERT_EQ(rig.outLeft[t], ramp(1000 + j)) << t;
        }
    }
    EXPECT_EQ(rig.outLeft[0], ramp(1000));  // no fade-in on the first pass
    EXPECT_EQ(rig.row.voice.schedule.count, 3);
}

// No repeat after the first is longer than the time its voice has run:
// a Slower shape that jumps to 5000 samples after a 200-sample cycle
// grows only as fast as the voice ages.
TEST(RowRecord, NoLaterRepeatOutgrowsTheVoicesAge) {
    RowRig rig(EffectUnit::Stutter);
    rig.feed(0, 1000);
    Voice v = repeat(1000, 100.0, kSlower, 200.0);
    v.schedule.targetLength = 5000.0;
    v.schedule.repeatLength = v.schedule.repeatLengthAt(0.0);
    ASSERT_EQ(v.schedule.repeatLength, 100.0);
    rig.row.voice = v;
    const zq::RepeatSchedule& s = rig.row.voice.schedule;
    rig.feed(1000, 1201);
    EXPECT_EQ(s.repeatOffset, 200.0);
    EXPECT_EQ(s.repeatLength, 200.0);
    rig.feed(1201, 1401);
    EXPECT_EQ(s.repeatOffset, 400.0);
    EXPECT_EQ(s.repeatLength, 400.0);
    EXPECT_EQ(s.repeatLengthAt(400.0), 5000.0);
}

// Drop 2nd silences every second repeat, Ping pans the repeats after the
// first from side to side.
TEST(RowRecord, DropSecondAndPingShapeRepeatsByTheirCount) {
    RowRig drop(EffectUnit::Stutter);
    drop.feed(0, 1000);
    drop.row.voice = repeat(1000, 400.0, kDrop2nd);
    drop.feed(1000, 3000);
    for (int32_t k = 0; k < 5; ++k) {
        const size_t mid = static_cast<size_t>(400 * k + 200);
        if (k % 2 == 1) {
            EXPECT_EQ(drop.outLeft[mid], 0.0f) << k;
        } else {
            EXPECT_EQ(at(drop.outLeft[mid]), 1200) << k;
        }
    }

    RowRig ping(EffectUnit::Stutter);
    ping.feed(0, 1000);
    ping.row.voice = repeat(1000, 400.0, kPing);
    ping.feed(1000, 3000);
    const float full = ramp(1200);
    EXPECT_EQ(ping.outLeft[200], full);  // the first pass as armed
    EXPECT_EQ(ping.outRight[200], -full);
    for (int32_t k = 1; k < 5; ++k) {
        const size_t mid = static_cast<size_t>(400 * k + 200);
        const float l = k % 2 == 1 ? 0.3f : 1.0f;
        const float r = k % 2 == 1 ? 1.0f : 0.3f;
        EXPECT_EQ(ping.outLeft[mid], full * l) << k;
        EXPECT_EQ(ping.outRight[mid], -full * r) << k;
    }
}

// Fade Out lowers each repeat along the cycle, Dive slows the read and
// Climb speeds it up over the same stretch.
TEST(RowRecord, FadeOutDiveAndClimbFollowTheCycle) {
    RowRig fade(EffectUnit::Stutter);
    fade.feed(0, 1000);
    fade.row.voice = repeat(1000, 500.0, kFadeOut, 4000.0);
    fade.feed(1000, 4500);
    // The repeat at offset 2000 starts at level (1 - 0.9 x 0.5)^1.5 and
    // glides to the level of offset 2500.
    const double start = std::pow(1.0 - 0.9 * 0.5, 1.5);
    const double end = std::pow(1.0 - 0.9 * 0.625, 1.5);
    const double mid = start + (end - start) * 250.0 / 500.0;
    EXPECT_NEAR(fade.outLeft[2250], mid * ramp(1250), 1e-5);

    // Fade+Tail goes all the way down: (1 - x)^1.5 over the cycle.
    RowRig tail(EffectUnit::Stutter);
    tail.feed(0, 1000);
    tail.row.voice = repeat(1000, 500.0, kFadeTail, 4000.0);
    tail.feed(1000, 5000);
    const double tailStart = std::pow(0.5, 1.5);
    const double tailEnd = std::pow(0.375, 1.5);
    EXPECT_NEAR(tail.outLeft[2250], (tailStart + (tailEnd - tailStart) * 0.5) * ramp(1250), 1e-5);
    EXPECT_NEAR(tail.outLeft[3750], 0.5 * std::pow(0.125, 1.5) * ramp(1250), 1e-5);  // gliding to 0 at the cycle end

    for (int32_t feel : {kDive, kClimb}) {
        RowRig rig(EffectUnit::Stutter);
        rig.feed(0, 1000);
        rig.row.voice = repeat(1000, 500.0, feel, 4000.0);
        rig.feed(1000, 3400);
        const zq::Voice& v = rig.row.voice;
        // The latest repeat began at offset o, a fraction o / cycle into the cycle.
        const double o = v.schedule.repeatOffset;
        ASSERT_GT(o, 1500.0);
        ASSERT_LE(o + 100.0, 2399.0);
        const double speed = std::pow(2.0, (feel == kDive ? -1.0 : 1.0) * o / 4000.0);
        EXPECT_DOUBLE_EQ(v.speed, speed) << feel;
        EXPECT_EQ(v.schedule.repeatLength, feel == kDive ? 500.0 : std::round(500.0 / speed)) << feel;
        // 100 samples into that repeat the read has moved 100 x speed.
        EXPECT_NEAR(rig.outLeft[static_cast<size_t>(o) + 100] * 65536.0f, 1000.0 + 100.0 * speed, 1e-2) << feel;
    }
}

// A repeat's edges (the fade-out at its end and, after the first, the
// fade-in) last a quarter of the repeat when that is shorter than 64
// samples times the read speed (times 1 when the read is slowed): short
// repeats at the rate's length, and Climb's repeats, shortened as their
// read speeds up, under 512 samples. Each row lists its repeats as worked
// out from the shape: where each begins, its length, its read speed and
// its edge. From 1000 on the ramp is repeated, so the output names the
// read position and the edge's gain.
TEST(RowRecord, AShortRepeatsEdgesAreAQuarterOfIt) {
    struct Repeat {
        double offset, length, speed, edge;
    };
    struct Case {
        const char* what;
        int32_t feel;
        double base, cycle;
        std::vector<Repeat> repeats;  // the last one ends where the row stops
    };
    const double rootTwo = std::sqrt(2.0);
    const Case cases[] = {
        {"straight, 200 samples", kStraight, 200.0, 1e6,
         {{0, 200, 1, 50}, {200, 200, 1, 50}, {400, 200, 1, 50}, {600, 200, 1, 50}}},
        {"straight, the shortest repeat", kStraight, 64.0, 1e6,
         {{0, 64, 1, 16}, {64, 64, 1, 16}, {128, 64, 1, 16}, {192, 64, 1, 16}}},
        // Climb over an 800-sample cycle: at offset o the speed is
        // 2^min(o / 800, 1) and the repeat 400 / speed, rounded. The first
        // repeat still reads at speed 1 and is long enough for 64 samples.
        {"climb, 400 samples", kClimb, 400.0, 800.0,
         {{0, 400, 1, 64},
          {400, 283, rootTwo, 70.75},                       // 400 / 1.4142 = 282.84
          {683, 221, std::pow(2.0, 683.0 / 800.0), 55.25},  // 400 / 1.8072 = 221.34
          {904, 200, 2, 50},
          {1104, 200, 2, 50}}},
        // Dive over a 960-sample cycle: the read slows to 2^(-o / 960),
        // the repeats keep their 240 samples, and a slowed read's edge is
        // still a quarter of them, not 64 times the speed.
        {"dive, 240 samples", kDive, 240.0, 960.0,
         {{0, 240, 1, 60},
          {240, 240, std::pow(2.0, -0.25), 60},
          {480, 240, std::pow(2.0, -0.5), 60},
          {720, 240, std::pow(2.0, -0.75), 60}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RowRig rig(EffectUnit::Stutter);
        rig.feed(0, 1000);
        rig.row.voice = repeat(1000, c.base, c.feel, c.cycle);
        const Repeat& last = c.repeats.back();
        const int64_t end = static_cast<int64_t>(last.offset + last.length);
        rig.feed(1000, 1000 + end);
        size_t k = 0;
        for (int64_t t = 0; t < end; ++t) {
            while (k + 1 < c.repeats.size() && static_cast<double>(t) >= c.repeats[k + 1].offset) ++k;
            const Repeat& r = c.repeats[k];
            const double j = static_cast<double>(t) - r.offset;
            double e = std::min((r.length - j) / r.edge, 1.0);
            if (k > 0) e = std::min(e, j / r.edge);
            const double value = e * (1000.0 + j * r.speed) / 65536.0;
            const float l = rig.outLeft[static_cast<size_t>(t)], rr = rig.outRight[static_cast<size_t>(t)];
            if (std::fabs(l - value) > 1e-7 || std::fabs(rr + value) > 1e-7) {
                ADD_FAILURE() << "t " << t << ", repeat " << k << ": " << l << ", " << rr << " for +-" << value;
                break;  // the first sample off is enough; the other rows still run
            }
        }
        EXPECT_EQ(rig.row.voice.schedule.repeatOffset, last.offset);
        EXPECT_EQ(rig.row.voice.schedule.repeatLength, last.length);
    }
}

// Stut Chance: at 100 % nothing is ever blocked; at 0 every repeat after
// the first passes the live input shaped by the repeat's edges.
TEST(RowRecord, ALostChanceLetsTheLiveSignalThroughItsEdges) {
    RowRig sure(EffectUnit::Stutter);
    sure.feed(0, 1000);
    Voice v = repeat(1000, 400.0, kStraight);
    v.schedule.chance = 1.0f;
    sure.row.voice = v;
    sure.feed(1000, 5000);
    for (int32_t k = 0; k < 10; ++k) EXPECT_EQ(at(sure.outLeft[static_cast<size_t>(400 * k + 200)]), 1200) << k;

    RowRig never(EffectUnit::Stutter);
    never.feed(0, 1000);
    v.schedule.chance = 0.0f;
    never.row.voice = v;
    never.feed(1000, 3000);
    EXPECT_EQ(at(never.outLeft[200]), 1200);  // the first pass always plays
    for (int32_t k = 1; k < 5; ++k) {
        const int64_t t = 400 * k + 200;
        EXPECT_EQ(never.outLeft[static_cast<size_t>(t)], ramp(1000 + t)) << k;  // live
        const int64_t t0 = 400 * k + 16;                                        // inside the fade-in
        EXPECT_EQ(never.outLeft[static_cast<size_t>(t0)], ramp(1000 + t0) * (16.0f / 64.0f)) << k;
    }
}

// Stut Trim keeps only the first part of each repeat.
TEST(RowRecord, TrimClosesEachRepeatEarly) {
    RowRig rig(EffectUnit::Stutter);
    rig.feed(0, 1000);
    Voice v = repeat(1000, 400.0, kStraight);
    v.schedule.trimFraction = 0.5f;  // sounds for 200 samples, closing over 32
    rig.row.voice = v;
    rig.feed(1000, 2000);
    EXPECT_EQ(at(rig.outLeft[100]), 1100);
    EXPECT_NEAR(rig.outLeft[184], ramp(1184) * 0.5f, 1e-7);
    EXPECT_EQ(rig.outLeft[250], 0.0f);
    EXPECT_EQ(rig.outLeft[399], 0.0f);
}

// Wind Down reads one cycle of material at a speed falling from 1 to 0,
// fades over the last 15 % and is silent afterwards.
TEST(RowRecord, WindDownIsATapeStopOverOneCycle) {
    RowRig rig(EffectUnit::Stutter);
    rig.feed(0, 1000);
    rig.row.voice = repeat(1000, 500.0, kWindDown, 4000.0);
    rig.feed(1000, 6000);
    EXPECT_EQ(at(rig.outLeft[0]), 1000);
    EXPECT_EQ(at(rig.outLeft[2000]), 1000 + 1500);  // u = 0.5: 4000 (u - u^2 / 2)
    const double u = 3700.0 / 4000.0;  // g = 0.5 at u = 0.925
    EXPECT_NEAR(rig.outLeft[3700], 0.5 * (1000.0 + 4000.0 * (u - u * u / 2)) / 65536.0, 2e-6);
    for (size_t t = 4000; t < 5000; ++t) ASSERT_EQ(rig.outLeft[t], 0.0f) << t;
}

// A reverse segment reads backwards from reverseFrom - 1 and blends back
// into the dry input over its last 64 samples, then is dry.
TEST(RowRecord, AReverseSegmentReadsBackwardsAndBlendsOut) {
    RowRig rig(EffectUnit::Reverse);
    rig.feed(0, 3000);
    Voice v;
    v.kind = VoiceKind::Reverse;
    v.startSample = 3000;
    v.reverseFrom = 2000;
    v.span = 1000.0;
    rig.row.voice = v;
    rig.feed(3000, 4200);
    const std::vector<float>& out = rig.outLeft;
    for (int64_t t = 0; t < 937; ++t) ASSERT_EQ(out[static_cast<size_t>(t)], ramp(1999 - t)) << t;
    for (int64_t t = 937; t < 1000; ++t) {
        const float w = static_cast<float>((1000.0 - static_cast<double>(t)) / 64.0);
        const float dry = ramp(3000 + t);
        ASSERT_EQ(out[static_cast<size_t>(t)], dry + (ramp(1999 - t) - dry) * w) << t;
    }
    for (int64_t t = 1000; t < 1200; ++t) ASSERT_EQ(out[static_cast<size_t>(t)], ramp(3000 + t)) << t;
}

// A slice loops over min(length, span) samples (at least 16) by the
// musical clock; a jump of the read position crossfades over 64 samples
// with a smoothstep, the old head moving on where it was going.
TEST(RowRecord, ASliceLoopsByTheBeatAndCrossfadesItsJumps) {
    Voice v;
    v.kind = VoiceKind::Slice;
    v.sliceSource = 1000;
    v.sliceLength = 500.0;
    v.span = 200.0;
    v.sliceStartBeat = 0.0;
    {
        RowRig rig(EffectUnit::CutUp);
        rig.feed(0, 2000);
        rig.row.voice = v;
        rig.beatZero = 2000;
        rig.feed(2000, 2600, true);
        const std::vector<float>& out = rig.outLeft;
        // Loop time k + 0.01 within a 200-sample loop, read from the source.
        EXPECT_NEAR(out[50] * 65536.0f, 1050.01f, 2e-2f);
        EXPECT_NEAR(out[199] * 65536.0f, 1199.01f, 2e-2f);
        // At the wrap the old head goes on from 200 and fades out.
        EXPECT_NEAR(out[200] * 65536.0f, 1200.01f, 2e-2f);
        for (int64_t k = 201; k < 264; ++k) {
            const double w = static_cast<double>(k - 200) / 64.0;
            const double s = w * w * (3.0 - 2.0 * w);
            const double oldPos = 1000.0 + 200.0 + static_cast<double>(k - 200) + 0.01;
            const double newPos = 1000.0 + static_cast<double>(k - 200) + 0.01;
            EXPECT_NEAR(out[static_cast<size_t>(k)] * 65536.0, oldPos + (newPos - oldPos) * s, 5e-2) << k;
        }
        EXPECT_NEAR(out[300] * 65536.0f, 1100.01f, 2e-2f);
    }

    // Loops never shorter than 16 samples.
    RowRig rig(EffectUnit::CutUp);
    rig.feed(0, 2000);
    v.span = 4.0;
    rig.row.voice = v;
    rig.beatZero = 2000;
    rig.feed(2000, 2040, true);
    const std::vector<float>& out = rig.outLeft;
    EXPECT_NEAR(out[15] * 65536.0f, 1015.01f, 2e-2f);
    EXPECT_NEAR(out[16] * 65536.0f, 1016.01f, 2e-2f);  // the loop jumped back; the old head goes on
    // The next jump, 16 samples later, comes while that crossfade runs:
    // the head it leaves becomes a second fading head.
    const Voice& w = rig.row.voice;
    EXPECT_EQ(w.fadeCountdown, 56.0);
    EXPECT_NEAR(w.secondPosition, 24.01, 1e-6);
    EXPECT_DOUBLE_EQ(w.secondWeight, 0.15625);
}

// A hand-over fades the replaced voice out over 64 samples; a voice still
// fading moves one place back, and a fourth voice drops the oldest. Four
// reverse voices over four constant stretches make each voice's share
// visible.
TEST(RowRecord, HandOversCrossfadeAndKeepAtMostThreeVoices) {
    RowRig rig(EffectUnit::Reverse);
    zq::EffectRow& r = rig.row;
    ASSERT_GE(r.mask + 1, 16384) << "the four stretches and the played samples fit apart";
    // One sample of the row: recorded, then played unless the row is at rest.
    auto sample = [&](int64_t n, float in) {
        rig.clock.sample = n;
        float l = in, rr = in;
        r.horizon.write(zq::ringIndex(n, r.mask), r.bufferLeft, l, r.bufferRight, rr);
        if (r.voice.kind != VoiceKind::Off || r.previousFade > 0.0f) r.playVoices(l, rr, rig.clock);
        return l;
    };
    std::vector<float> level(8000);
    for (int64_t n = 0; n < 8000; ++n) level[static_cast<size_t>(n)] = static_cast<float>(1 << (n / 2000));  // 1 2 4 8
    for (int64_t n = 0; n < 8000; ++n) sample(n, level[static_cast<size_t>(n)]);
    auto segment = [&](int64_t from) {
        Voice v;
        v.kind = VoiceKind::Reverse;
        v.startSample = 8000;
        v.reverseFrom = from + 2000;  // reads the constant stretch below
        v.span = 1e6;
        return v;
    };
    r.voice = segment(0);  // 1
    int64_t n = 8000;
    auto next = [&] { return sample(n++, 0.0f); };
    EXPECT_EQ(next(), 1.0f);
    ZQSKARVEN::handOverVoice(r, segment(2000), 1.0f / 64.0f);  // 2 over 1
    EXPECT_EQ(next(), 1.0f);
    for (int k = 1; k < 16; ++k) next();
    ZQSKARVEN::handOverVoice(r, segment(4000), 1.0f / 64.0f);  // 4 over (2 over 1 at 0.75)
    EXPECT_EQ(r.olderFade, 0.75f);
    EXPECT_FLOAT_EQ(next(), 1.25f);
    for (int k = 1; k < 4; ++k) next();
    // Both fades step on: 1 under 2 at 0.6875, that under 4 at 0.9375.
    EXPECT_FLOAT_EQ(next(), 4.0f + ((2.0f - 0.6875f) - 4.0f) * 0.9375f);
    for (int k = 5; k < 8; ++k) next();
    ZQSKARVEN::handOverVoice(r, segment(6000), 1.0f / 64.0f);  // 8 over (4 over 2 at 0.875): 1 is gone
    EXPECT_EQ(r.olderVoice.reverseFrom, 4000);
    EXPECT_FLOAT_EQ(next(), 2.25f);
    for (int k = 1; k < 63; ++k) next();
    EXPECT_GT(next(), 7.9f);
    EXPECT_EQ(r.previousFade, 0.0f);
    EXPECT_EQ(next(), 8.0f);
    EXPECT_EQ(r.olderFade, 0.0f);
}

// ---- the row through the effect: its recording ----

class RowTest : public EngineTest {
protected:
    zq::EffectRow& row(int32_t unit) { return fx->effectRows[unit]; }

    // Runs clock positions from..to-1 through the row with the ramp on the
    // left and its negative on the right (or silence); keeps the outputs.
    void feed(int32_t unit, int64_t from, int64_t to, bool silent = false) {
        outLeft.clear();
        outRight.clear();
        for (int64_t n = from; n < to; ++n) {
            fx->sampleClock = n;
            float l = silent ? 0.0f : ramp(n);
            float r = -l;
            fx->processEffectRow(unit, l, r);
            outLeft.push_back(l);
            outRight.push_back(r);
        }
        fx->sampleClock = to;
    }

    std::vector<float> outLeft, outRight;
};


// Behind a repeat that has run for the ring length less 8192 samples the
// row stops recording (253952 samples at 44.1 kHz), so the repeated
// material stays intact however long the repeat is held.
TEST_F(RowTest, ALongRepeatStopsTheRecordingAndKeepsItsMaterial) {
    make(44100.0);
    zq::EffectRow& r = row(EffectUnit::Stutter);
    ASSERT_EQ(r.mask + 1, 262144);
    feed(EffectUnit::Stutter, 0, 1000);
    r.voice = repeat(1000, 500.0, kStraight);
    const int64_t guardEnd = 1000 + 253952;
    feed(EffectUnit::Stutter, 1000, guardEnd);
    EXPECT_EQ(r.horizon.read(r.bufferLeft, zq::ringIndex(guardEnd - 1, r.mask)), ramp(guardEnd - 1));
    feed(EffectUnit::Stutter, guardEnd, 1000 + 400000);
    EXPECT_NE(r.horizon.read(r.bufferLeft, zq::ringIndex(guardEnd, r.mask)), ramp(guardEnd));
    // Well past a ring length: the repeats still read what was recorded.
    const size_t last = outLeft.size() - 1;
    ASSERT_EQ((400000 - 1) % 500, 499);
    EXPECT_EQ(at(outLeft[last - 250]), 1000 + 249);
}

// The Cut-Up row holds a window while its trigger runs: it stops recording
// (and marks the recording paused) once the window is about to be
// overwritten, and starts again, noting where, when the window goes.
TEST_F(RowTest, TheCutUpRowKeepsAHeldWindowAndNotesWhereRecordingResumes) {
    zq::EffectRow& r = row(EffectUnit::CutUp);
    const int64_t length = r.mask + 1;
    fx->unitTriggers[EffectUnit::CutUp].on = 1;
    fx->cutUp.windowStart = 100;
    const int64_t last = 100 + length - 8192;  // first position not recorded
    feed(EffectUnit::CutUp, last - 10, last + 10);
    EXPECT_EQ(r.horizon.read(r.bufferLeft, zq::ringIndex(last - 1, r.mask)), ramp(last - 1));
    EXPECT_NE(r.horizon.read(r.bufferLeft, zq::ringIndex(last, r.mask)), ramp(last));
    EXPECT_EQ(fx->cutUp.recordStart, std::numeric_limits<int64_t>::max());
    fx->cutUp.windowStart = -1;
    feed(EffectUnit::CutUp, last + 10, last + 20);
    EXPECT_EQ(fx->cutUp.recordStart, last + 10);
    EXPECT_EQ(r.horizon.read(r.bufferLeft, zq::ringIndex(last + 15, r.mask)), ramp(last + 15));
}

}  // namespace effect_rows_test
}  // namespace zqtest
