// The Cut-Up engine: rhythm analysis of a held two-bar window and the slices
// it plays during fills.
//
// Everything here runs on the audio thread inside process. cutUpTick runs
// every sample but only works at 8th and 16th boundaries, bar changes and
// slice decisions; the analysis runs at a two-bar change or a Pick change.
// The number and order of the generator draws is part of the result (a
// given seed, Pick, audio and position always give the same slices), so the
// decisions stay exactly where they are made below.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "effect/zqskarven.h"
#include "engine/cut_up_rules.h"
#include "engine/random.h"
#include "framework/numeric.h"

namespace {

using zq::EffectUnit;
using zq::VoiceKind;
using zq::cutup::hashFraction;
using zq::cutup::kC3;
using zq::cutup::kG;

// Fade step handed to handOverVoice and releaseVoice whenever the Cut-Up row's slice voice is
// replaced or let go.
constexpr float kVoiceFadeStep = 1.0f / 64.0f;

// floor(a / b) for b > 0, also for negative a.
constexpr int64_t floorDiv(int64_t a, int64_t b) noexcept {
    // Division truncates toward zero, so a negative a with a remainder comes out one too high.
    // With a = -5 and b = 4, q = -1 and the remainder is -1, so the result is -2, the floor of
    // -1.25. With a = -4 there is no remainder and the result stays -1.
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// A signed value as it enters the hashes (two's complement, wraps).
constexpr uint64_t word(int64_t v) noexcept { return static_cast<uint64_t>(v); }

}  // namespace

// Audio thread.
int64_t ZQSKARVEN::fillAnchorBar() const noexcept {
    // Without engagement or a loaded slot, the fill cycles count from bar 0; otherwise they count
    // from patternAnchorBar.
    return (engaged != 0 && loadedSlot.load(std::memory_order_acquire) >= 0) ? patternAnchorBar : 0;
}

// Audio thread. Odd meters count their own number of 16ths per bar here,
// while the analysis grid always has 16 per bar.
int32_t ZQSKARVEN::fillStepsPerBar() const noexcept {
    // beatsPerBar 3.5 gives 14 steps and 4 gives 16. Anything that rounds below 4 is held at 4.
    return std::max(zol::roundToInt<int32_t>(4.0 * beatsPerBar), 4);
}

// Audio thread.
bool ZQSKARVEN::captureCutUpWindow() noexcept {
    const zq::EffectRow& row = effectRows[EffectUnit::CutUp];
    // A mask of zero or less means there is no recording to cut from.
    if (row.mask <= 0) return false;
    const double barLen = std::max(static_cast<double>(samplesPerBar), 256.0);
    const bool oddBar = (barIndex & 1) != 0;
    // The window begins two bars back on an even bar index and three bars back on an odd one, so
    // it always starts on an even bar and covers the pair before the current one. With a bar of
    // 88200 samples, an even bar reaches back 176400 samples.
    const int64_t k = zol::roundToInt<int64_t>(barLen * (oddBar ? 3.0 : 2.0));
    const int64_t ws = barStartSample - k;
    // There is no window when recording is paused, or the window would begin before the recording
    // did. Nor is there one when the current bar starts after sampleClock, or the window start
    // lies more than mask minus (kRecordGuard - 1) samples behind sampleClock.
    if (cutUp.recordStart == zq::CutUpState::kRecordingPaused || ws < cutUp.recordStart || barStartSample > sampleClock ||
        ws < sampleClock - row.mask + (zq::kRecordGuard - 1))
        return false;

    cutUp.barLength = barLen;
    cutUp.windowStart = ws;
    // The recording start is kept with the window; startSliceVoice hands it to a new voice as
    // validFrom.
    cutUp.windowRecordStart = cutUp.recordStart;
    // Bars back from the current one: even bar index 2 and 1, odd 3 and 2.
    const int firstBack = oddBar ? 3 : 2;
    const int secondBack = firstBack - 1;
    // Each bar's copy holds the low band in elements 0 to kBins-1 and the mid band from element 32
    // on, the layout analyzeCutUpGrid reads back.
    for (int band = 0; band < 2; ++band) {
        for (int i = 0; i < zq::EnergyHistory::kBins; ++i) {
            cutUp.firstBarEnergy[32 * band + i] = analysis.energyHistory.bins[firstBack][band][i];
            cutUp.secondBarEnergy[32 * band + i] = analysis.energyHistory.bins[secondBack][band][i];
        }
    }
    return true;
}

// Audio thread.
void ZQSKARVEN::analyzeCutUpGrid() noexcept {
    zq::CutUpState& c = cutUp;
    c.analysisPick = c.pick;
    // The two-bar block the analysis belongs to; floorDiv keeps bars -1 and -2 in block -1.
    c.analysisBlock = floorDiv(barIndex, 2);

    // Magnitudes per 16th of the window (16 per bar, two bins each).
    float lo[32], mi[32], pre[32];
    // The bins hold energies, so square roots give magnitudes. Each 16th reads the first of its
    // two bins. pre is the mid bin just before it: at the second bar's first 16th that is the
    // first bar's last mid bin, and at the window's start it is taken as silence.
    float maxLo = 0.0f, maxMi = 0.0f;
    for (int k = 0; k < 32; ++k) {
        const float* bar = k < 16 ? c.firstBarEnergy : c.secondBarEnergy;
        const int j = k & 15;
        lo[k] = std::sqrt(bar[2 * j]);
        mi[k] = std::sqrt(bar[32 + 2 * j]);
        if (j > 0) {
            pre[k] = std::sqrt(bar[32 + 2 * j - 1]);
        } else {
            pre[k] = k == 16 ? std::sqrt(c.firstBarEnergy[63]) : 0.0f;
        }
        maxLo = std::max(maxLo, lo[k]);
        maxMi = std::max(maxMi, mi[k]);
    }

    // Classes: kicks (low hits), strong and weak mid onsets.
    float kick[32], strong[32], weak[32];
    for (int k = 0; k < 32; ++k) {
        // Levels are relative to the window's loudest 16th in each band. A band whose maximum is
        // at most 0.000001 counts as silent throughout.
        const float l = maxLo > 0.000001f ? lo[k] / maxLo : 0.0f;
        const float m = maxMi > 0.000001f ? mi[k] / maxMi : 0.0f;
        // An onset needs the mid level to be at least 1.3 times the bin before it. For example, mi
        // 0.6 after pre 0.4 rises (0.6 ≥ 0.52), and with m = 0.5 that 16th counts as both strong
        // and weak.
        const bool rising = mi[k] >= 1.3f * pre[k];
        kick[k] = l >= 0.5f ? l : 0.0f;
        strong[k] = (rising && m >= 0.45f) ? m : 0.0f;
        weak[k] = (rising && m >= 0.15f) ? m : 0.0f;
    }

    const uint64_t seed = static_cast<uint64_t>(rngSeed.load(std::memory_order_relaxed));
    // h0 depends only on the seed and the analysed Pick, so the picks follow from seed, Pick,
    // block and audio alone.
    const uint64_t h0 = zq::mix64(seed ^ (word(c.analysisPick) * kG) ^ 0xC07Bull);
    bool usedStep[32] = {};
    bool usedBeat[8] = {};
    int32_t pickBar[4] = {-1, -1, -1, -1};

    for (int32_t i = 0; i < 4; ++i) {
        // The picks of a category change every 8 bars, each category at its own bar.
        const int64_t jBlock = floorDiv(c.analysisBlock - i, 4);
        const uint64_t m = zq::mix64(zq::mix64(h0 ^ (word(i) * kC3)) + (word(jBlock) + 1u) * kG);
        // Setting the low bit keeps the category's generator state nonzero.
        uint32_t local = static_cast<uint32_t>(m ^ (m >> 32)) | 1u;

        int32_t preferredBar = 0;
        // Category 2 prefers the bar that fewer of the first two picks landed in, or the second
        // bar on a tie. Both earlier picks in bar 0 make it bar 1; both in bar 1 make it bar 0.
        if (i == 2) {
            int ones = 0, zeros = 0;
            for (int q = 0; q < 2; ++q) {
                if (pickBar[q] == 1) ++ones;
                if (pickBar[q] == 0) ++zeros;
            }
            preferredBar = ones <= zeros ? 1 : 0;
        }

        int32_t pick = -1;
        // Each attempt loosens the weights: first the category's own classes, then any kick or
        // strong onset, then every allowed step alike. Used steps, steps in a beat that already
        // has a pick, and (for categories 1 and 2) the two downbeats always weigh 0.
        for (int attempt = 0; attempt < 3 && pick < 0; ++attempt) {
            float w[32];
            float sum = 0.0f;
            for (int k = 0; k < 32; ++k) {
                float v = 0.0f;
                const bool downbeat = k == 0 || k == 16;
                const bool inPreferred = (k / 16) == preferredBar;
                if (usedStep[k] || usedBeat[k / 4] || ((i == 1 || i == 2) && downbeat)) {
                    v = 0.0f;
                } else if (attempt == 0) {
                    switch (i) {
                        case 0: v = strong[k]; break;
                        case 1: v = kick[k]; break;
                        case 2: v = inPreferred ? std::max(kick[k], strong[k]) : 0.0f; break;
                        default: v = std::max(strong[k], 0.5f * weak[k]); break;
                    }
                } else if (attempt == 1) {
                    v = std::max(kick[k], strong[k]);
                } else {
                    v = (i != 2 || inPreferred) ? 1.0f : 0.0f;
                }
                w[k] = v;
                sum += v;
            }
            const float r = zq::nextRandom(local);  // drawn even when nothing weighs
            // The negated test also skips a NaN sum.
            if (!(sum > 0.0f)) continue;
            // Roulette selection. With weights 0.5 at step 3 and 0.3 at step 9, r = 0.7 gives t =
            // 0.56. Step 3 does not exceed it, leaving t = 0.06, so step 9 is picked. If rounding
            // leaves t at or past the last weight, the last positive step is taken.
            float t = sum * r;
            int32_t lastPositive = -1;
            for (int k = 0; k < 32; ++k) {
                if (!(w[k] > 0.0f)) continue;
                lastPositive = k;
                if (w[k] > t) {
                    pick = k;
                    break;
                }
                t -= w[k];
            }
            if (pick < 0) pick = lastPositive;
        }
        if (pick < 0) {
            // Nothing weighed: the first free step that is not a downbeat.
            pick = 1;
            for (int k = 1; k < 32; ++k) {
                if (k != 16 && !usedStep[k]) {
                    pick = k;
                    break;
                }
            }
        }

        // The alternative lies one or two 16ths before the pick, wrapping within the window: pick
        // 0 with d = -2 gives 30. For categories 1 and 2, an alternative on a downbeat falls back
        // to the pick.
        const float r2 = zq::nextRandom(local);
        const int32_t d = r2 < 0.5f ? -1 : -2;
        int32_t alt = (pick + d + 32) & 31;
        if ((i == 1 || i == 2) && (alt == 0 || alt == 16)) alt = pick;

        // The analysis leaves the shared generator where its own ended.
        rngState = local;
        // Three draws per category, in this order: startSliceVoice's alternative choice, then
        // sliceLength's length and odd-length draws. They continue from the category's own stream,
        // since rngState was just set to local.
        c.altDraw[i] = nextRandom();
        c.lengthDraw[i] = nextRandom();
        c.oddDraw[i] = nextRandom();

        c.pickStep[i] = pick;
        c.altStep[i] = alt;
        // Marking both the step and its beat keeps later categories off this 16th and off the
        // other 16ths of its beat.
        usedStep[pick] = true;
        pickBar[i] = pick / 16;
        usedBeat[pick / 4] = true;
    }
}

// Audio thread.
double ZQSKARVEN::randomSliceBeats() noexcept {
    // One draw from the shared generator, turned into a limit in beats according to the Move
    // setting.
    return zq::cutup::sliceBeatsForDraw(cutUp.move, nextRandom());
}

// Audio thread.
double ZQSKARVEN::sliceLength(int32_t category) const noexcept {
    const int32_t cat = std::clamp(category, 0, 3);
    // Size 0.4 gives a factor of 1, size 0.8 gives 2 and size 0 gives 0.5.
    const double base = std::pow(2.0, (static_cast<double>(cutUp.size) - 0.4) * 2.5);
    const float draw = cutUp.lengthDraw[cat];
    double len16;
    if (cat <= 1) {
        // lengthDraw picks one of three table lengths by thirds; a draw of 0.5 gives index 1.
        const int32_t index = std::clamp(zol::truncToInt<int32_t>(3.0 * static_cast<double>(draw)), 0, 2);
        len16 = zq::cutup::kCategoryLengths[cat][index];
    } else if (cat == 2) {
        len16 = 16.0;
    } else {
        // Category 3 is one 16th, or two when lengthDraw is at least 0.5.
        len16 = zol::truncToInt<int32_t>(2.0 * static_cast<double>(draw)) > 0 ? 2.0 : 1.0;
    }
    // The length in 16ths is held between 1 and 32, or between 1 and 4 for category 3. An oddDraw
    // below wild lets nearestLength choose an odd length, and dividing by 4 turns 16ths into
    // beats.
    const double a = std::min(std::max(base * len16, 1.0), cat == 3 ? 4.0 : 32.0);
    return zq::cutup::nearestLength(cutUp.oddDraw[cat] < cutUp.wild, a) / 4.0;
}

// Audio thread.
void ZQSKARVEN::startSliceVoice(zq::EffectRow& row) noexcept {
    const int32_t cat = cutUp.category;
    if (cat < 0 || cat > 3) return;
    const int32_t step = std::clamp(
        cutUp.altDraw[cat] < zq::cutup::kAltShare * cutUp.wild ? cutUp.altStep[cat] : cutUp.pickStep[cat], 0, 31);
    // Offset in samples of the chosen 16th within the window: step 5 of an 88200-sample bar gives
    // 27562.5, rounded to 27563.
    const double offset = std::round(static_cast<double>(step) * cutUp.barLength / 16.0);
    const double len = std::max(sliceLength(cat) * static_cast<double>(samplesPerBeat), 16.0);
    // A length of 22050 samples at 44100 Hz gives min(2756.25, 1764) = 1764, so the fade is 48 +
    // 441 = 489 samples.
    const double fade = 48.0 + 0.25 * std::min(len / 8.0, 0.04 * static_cast<double>(engineSampleRate));

    zq::Voice& v = row.voice;
    // On the same window, only offset, span and fade change in place, so no handover fade occurs.
    if (v.kind == VoiceKind::Slice && v.sliceSource == cutUp.windowStart) {
        // The loop keeps running; only where and how long it loops changes.
        v.sliceOffset = offset;
        v.span = len;
        v.fadeLength = fade;
        return;
    }
    zq::Voice next;
    next.kind = VoiceKind::Slice;
    next.sliceSource = cutUp.windowStart;
    // The voice loops over the whole two-bar window, anchored to the block's first beat.
    next.sliceLength = 2.0 * cutUp.barLength;
    next.sliceStartBeat = cutUp.blockStartBeat;
    next.sliceOffset = offset;
    next.slicePosition = -1.0;
    next.fadeLength = fade;
    next.secondPosition = -1.0;
    next.validFrom = static_cast<double>(cutUp.windowRecordStart);
    next.startSample = sampleClock;
    next.span = len;
    next.sliceReversed = cutUpReversed;
    handOverVoice(row, next, kVoiceFadeStep);
}

// Audio thread: one slice decision at 16th s.
void ZQSKARVEN::decideCutUpSlice(int64_t s) noexcept {
    // After this there are exactly two draws: one for the limit and one for the category.
    // sliceLength and startSliceVoice draw nothing.
    reseedRng(zq::RandomEventKind::CutUpPick, 5);
    const double limit = randomSliceBeats();

    int32_t w[4];
    int32_t sum = 0;
    for (int i = 0; i < 4; ++i) {
        // The playing category weighs 0, so a decision never repeats it; with category -1, all
        // four compete.
        w[i] = (i == cutUp.category) ? 0 : zq::cutup::kCategoryWeights[i];
        sum += w[i];
    }
    double t = static_cast<double>(nextRandom()) * static_cast<double>(sum);
    int32_t category = -1;
    int32_t lastPositive = 0;
    for (int i = 0; i < 4; ++i) {
        if (w[i] <= 0) continue;
        lastPositive = i;
        if (static_cast<double>(w[i]) > t) {
            category = i;
            break;
        }
        t -= static_cast<double>(w[i]);
    }
    if (category < 0) category = lastPositive;

    // 1.5 times the slice length to the nearest half beat, at most the limit.
    double beats = std::max(std::round(3.0 * sliceLength(category)) / 2.0, 0.5);
    beats = std::min(beats, limit);
    const int64_t n = std::max<int64_t>(zol::roundToInt<int64_t>(4.0 * beats), 1);

    cutUp.category = category;
    // Decision time in samples, on the same scale as pos in cutUpTick.
    cutUp.nextDecision = 0.25 * static_cast<double>(samplesPerBeat) * static_cast<double>(s + n);
    startSliceVoice(effectRows[EffectUnit::CutUp]);
}

// Audio thread.
int32_t ZQSKARVEN::fillVariation(int32_t length, int64_t n, int32_t salt) const noexcept {
    const uint64_t seed = static_cast<uint64_t>(rngSeed.load(std::memory_order_relaxed));
    const uint64_t k = (word(salt) * kG) ^ (word(n) * kC3);
    const float wild = cutUp.wild;
    // A length varies only with chance kVariationShare times wild. The outcome is decided by seed,
    // salt and bar, so the same bar always varies alike.
    if (hashFraction(seed ^ k ^ 0xDF600CF02E2A32ABull) >= static_cast<double>(zq::cutup::kVariationShare * wild))
        return length;
    const double u2 = hashFraction(seed ^ k ^ 0x0C0CDC536A9946BDull);
    const double u3 = hashFraction(seed ^ k ^ 0xF5B674A1CC62CCA2ull);
    static constexpr int32_t kSteps[4] = {-1, 1, -3, 3};
    int32_t change;
    // With chance 1 - wild the change is ±2; otherwise the quarter u2 falls in picks -1, +1, -3 or
    // +3. The result never drops below 1.
    if (u3 >= static_cast<double>(wild)) {
        change = u2 < 0.5 ? -2 : 2;
    } else {
        change = kSteps[std::clamp(zol::truncToInt<int32_t>(4.0 * u2), 0, 3)];
    }
    return std::max(length + change, 1);
}

// Audio thread.
int32_t ZQSKARVEN::fillPatternLength(int64_t n, int32_t fill, int32_t b) const noexcept {
    // Bars since the anchor, with wrapping, so every4 and every2 follow the anchor's 4- and 2-bar
    // cycle even before the anchor.
    const uint64_t q = word(n) - word(fillAnchorBar());
    const bool every4 = (q & 3u) == 0;
    const bool every2 = (q & 1u) == 0;
    const uint64_t seed = static_cast<uint64_t>(rngSeed.load(std::memory_order_relaxed));
    const uint64_t base = seed ^ (word(n) * kC3);
    switch (fill) {
        case 0:
        case 1: {
            if (!(fill == 0 ? every4 : every2)) return 0;
            // The result is how many 16ths before bar n's start line the fill begins. For fills 0
            // and 1, x below 3 gives a whole bar, below 6 eight 16ths, below 8 four, and otherwise
            // two, capped at b + 3.
            const double x = 9.0 * hashFraction(base ^ (fill == 0 ? 0x9E3779B97F4A8D04ull : 0x3C6EF372FE94093Bull));
            const int32_t len = x < 3.0 ? b : x < 6.0 ? 8 : x < 8.0 ? 4 : 2;
            return std::min(fillVariation(len, n, fill + 1), b + 3);
        }
        case 2: {
            if (!every2) return 0;
            const double x = 9.0 * hashFraction(base ^ 0xDAA66D2C7DDF852Eull);
            const int32_t len = x < 4.0 ? b : x < 6.0 ? b + 4 : x < 7.0 ? b + 8 : b - 4;
            return std::min(fillVariation(len, n, 3), 2 * b - 2);
        }
        case 3: {
            if (!every4) return 0;
            const double x = 9.0 * hashFraction(base ^ 0x78DDE6E5FD290145ull);
            const int32_t gap = x < 4.0 ? b : x < 6.0 ? 12 : x < 8.0 ? 8 : 4;
            // Fill 3 covers four bars minus a gap: b = 16 with a gap of 12 gives 52 16ths.
            return std::max(4 * b - std::min(b + 3, fillVariation(gap, n, 4)), 1);
        }
        case 4: {
            if (!every4) return 0;
            const double x = 6.0 * hashFraction(base ^ 0x1715609F7C749D78ull);
            int32_t trim = x < 2.0 ? 0 : x < 3.0 ? 1 : x < 5.0 ? 2 : 4;
            // A trim of 1 is kept only with chance wild; otherwise it becomes 2.
            if (trim == 1 && !(hashFraction(base ^ 0x0143072EE243E481ull) < static_cast<double>(cutUp.wild))) trim = 2;
            return 4 * b - trim;
        }
        default: return 0;
    }
}

// Audio thread.
bool ZQSKARVEN::fillBurstHit(int64_t e, int32_t fill, int32_t b, int32_t j) const noexcept {
    if (fill < 3 || fill > 4) return false;
    float threshold = zq::cutup::kGapChance;
    if (fill == 3) {
        const uint64_t cycleBar = (word(e) - word(fillAnchorBar())) & 3u;
        // Fill 3 has gaps only in the second and third bars of its 4-bar cycle.
        if (cycleBar != 1 && cycleBar != 2) return false;
        threshold = zq::cutup::kGapChanceMost;
    }
    const uint64_t seed = static_cast<uint64_t>(rngSeed.load(std::memory_order_relaxed));
    const uint64_t k = (word(fill + 6) * kG) ^ (word(e) * kC3);
    if (hashFraction(seed ^ k ^ 0xF111ull) >= static_cast<double>(threshold)) return false;
    const double wild = static_cast<double>(cutUp.wild);
    const double u2 = hashFraction(seed ^ k ^ 0x2CACCF633C6E02E3ull);
    int32_t g;
    if (u2 >= wild) {
        g = 2;
    } else {
        // The gap is 2 steps long with chance 1 - wild. Otherwise its length comes from x: 1 or 2
        // for fill 3, up to 3 for fill 4.
        const double x = hashFraction(seed ^ k ^ 0x165667B19E3788E8ull) * (fill == 3 ? 4.0 : 5.0);
        g = x < 2.0 ? 1 : x < 4.0 ? 2 : 3;
    }
    const int32_t room = b - g - 4;
    if (room < 1) return false;
    const int32_t p = zol::truncToInt<int32_t>(hashFraction(seed ^ k ^ 0x43033714DAA69CFAull) * static_cast<double>(room));
    // In the plain case p is rounded up to an even step of at least 2, so p = 4 and p = 5 give 4
    // and 6.
    const int32_t start = u2 >= wild ? std::max((p + 1) & ~1, 2) : p + 1;
    // j is the 16th within the current bar; a hit means that step is a gap in the fill.
    return j >= start && j < start + g;
}

// Audio thread. Pure: it reads the settings and the seed, draws nothing.
bool ZQSKARVEN::cutUpFillStep(int64_t s) const noexcept {
    // Right after a start, the fill is held until holdUntilStep.
    if (s < cutUp.holdUntilStep) return true;
    const int32_t b = fillStepsPerBar();
    const int32_t fill = std::clamp(cutUp.fill, 0, 4);
    const int64_t e = floorDiv(s, b);
    // Fills end on bar lines and can last up to four bars, so bar lines e+1 to e+5 are tried. With
    // b = 16 and s = 60 (bar 3), a fill of 8 ending at 64 starts at 56 and covers s.
    for (int64_t i = e; i <= e + 4; ++i) {
        const int32_t len = fillPatternLength(i + 1, fill, b);
        const int64_t barLine = static_cast<int64_t>(b) * (i + 1);
        if (len >= 1 && s >= barLine - len)
            return !fillBurstHit(e, fill, b, static_cast<int32_t>(s - e * static_cast<int64_t>(b)));
    }
    return false;
}

// Audio thread, per sample before the chain.
void ZQSKARVEN::cutUpTick() {
    // With the trigger off nothing here changes, so a pending restart request waits.
    if (unitTriggers[EffectUnit::CutUp].on == 0) return;
    zq::CutUpState& c = cutUp;
    zq::EffectRow& row = effectRows[EffectUnit::CutUp];

    // 1. A window, or a restart of the running one.
    bool fresh;
    if (c.windowStart < 0) {
        if (!captureCutUpWindow()) return;  // a pending restart stays pending
        fresh = true;
    } else {
        fresh = c.restartRequest != 0;
    }
    c.restartRequest = 0;

    const double spb = static_cast<double>(samplesPerBeat);
    const double pos = currentBeat * spb;
    // The 0.01-sample slack counts a position a hair before a boundary as on it.
    const int64_t e8 = zol::floorToInt<int64_t>((pos + 0.01) / (0.5 * spb));
    const int64_t prev8 = c.eighth;
    c.eighth = e8;

    // 2. Analysis: at a start, a window renewal, a new two-bar block or a
    // Pick change.
    if (fresh) {
        c.category = -1;
        c.windowBar = barIndex;
        c.checkedBar = barIndex;
        // Start beat of the current two-bar block: beatsPerBar 4 at beat 13.5 gives 8. The 1e-9
        // guards against a floor landing just under a whole number.
        c.blockStartBeat = beatsPerBar * 2.0 * std::floor(currentBeat / (2.0 * beatsPerBar) + 1e-9);
        c.nextDecision = pos;
        analyzeCutUpGrid();
    } else {
        bool renewed = false;
        if (barIndex != c.checkedBar) {
            c.checkedBar = barIndex;
            const double room = static_cast<double>(row.mask + 1 - zq::kRecordGuard);
            // The window renews every 8 bars when nine bars fit in the recording, every 4 when
            // five fit, and otherwise every 2, counted from the bar the cut-up started. A failed
            // capture keeps the old window.
            const uint64_t m = 9.0 * c.barLength < room ? 7u : 5.0 * c.barLength < room ? 3u : 1u;
            if (((word(barIndex) - word(c.windowBar)) & m) == 0 && captureCutUpWindow()) {
                analyzeCutUpGrid();
                // A playing slice moves to the new window: startSliceVoice sees a new window start
                // and hands over a fresh voice.
                if (c.category >= 0 && row.voice.kind == VoiceKind::Slice) startSliceVoice(row);
                renewed = true;
            }
        }
        // This is skipped after a renewal, which has already analysed.
        if (!renewed && (c.pick != c.analysisPick || floorDiv(barIndex, 2) != c.analysisBlock)) analyzeCutUpGrid();
    }

    // 3. The 16th grid.
    const int64_t s = zol::floorToInt<int64_t>((pos + 0.01) / (0.25 * spb));
    const int64_t prev16 = c.sixteenth;
    c.sixteenth = s;

    bool eighthCheck = false;
    if (fresh) {
        const int64_t b = fillStepsPerBar();
        c.fillActive = 0;
        // A start fills up to the next bar line, or the one after when fewer than 4 16ths remain.
        // With b = 16, s = 45 holds until step 64.
        int64_t nb = b * (floorDiv(s, b) + 1);
        if (nb - s < 4) nb += b;
        c.holdUntilStep = nb;
        if (cutUpFillStep(s)) {
            c.fillActive = 1;
            decideCutUpSlice(s);
        }
    } else if (s == prev16) {
        // On the same 16th, only an 8th update can happen, and only during a fill.
        eighthCheck = c.fillActive != 0;
    } else if (cutUpFillStep(s)) {
        if (c.fillActive == 0) {
            c.fillActive = 1;
            decideCutUpSlice(s);
        } else if (pos + 0.01 >= c.nextDecision - 0.5) {
            decideCutUpSlice(s);
        } else {
            eighthCheck = true;
        }
    } else if (c.fillActive != 0) {
        // The fill ends: dry until the next one.
        c.fillActive = 0;
        c.category = -1;
        // Releasing the voice drops the row back to dry.
        if (row.voice.kind != VoiceKind::Off) releaseVoice(row, kVoiceFadeStep);
    }

    // 4. Live changes of Size and Wild reach the playing slice every 8th.
    if (eighthCheck && e8 != prev8 && c.category >= 0 && row.voice.kind == VoiceKind::Slice) startSliceVoice(row);

    // 5. Reverse toggles the playing slice at once.
    if (row.voice.kind == VoiceKind::Slice) row.voice.sliceReversed = cutUpReversed;
}
