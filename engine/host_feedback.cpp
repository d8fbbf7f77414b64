// Host feedback: the read-out parameters (lamps, views, names, meter) and
// the re-sends that keep a host's view of the parameters whole, computed at
// the end of each block.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "effect/scene.h"
#include "effect/tables.h"
#include "effect/zqskarven.h"
#include "engine/requests.h"
#include "framework/numeric.h"

namespace {

struct IndexRange {
    int32_t first, last;
};

// Parameters the bulk re-send leaves out besides the buttons, lamps and
// displays: the ones a host must not be told to automate back (edit-page
// state, retired and Loop parameters, the step views).
constexpr IndexRange kNotResent[] = {
    {29, 29},    // Stretch Type
    {45, 45},    // Cut-Up Order
    {51, 51},    // Edit Beat
    {74, 74},    // Punch Loop
    {75, 78},    // Loop On, Loop Length, Loop Feel, Loop Pattern
    {79, 79},    // Loop Lamp
    {83, 83},    // Random Mode
    {87, 87},    // Cut-Up Feel
    {88, 88},    // Loop Style
    {89, 89},    // Flange Feedback
    {90, 90},    // Flange Blend
    {94, 94},    // Edit Bar
    {96, 96},    // Edit Every
    {97, 97},    // Edit Place
    {98, 98},    // Edit Fits
    {99, 99},    // View 6
    {100, 100},  // View 7
    {101, 101},  // Focus Rate
    {102, 102},  // Edit Effect
    {118, 118},  // Bass Loop
    {144, 144},  // Scene Phrase
    {153, 153},  // Loop Chance
    {154, 154},  // Stretch Chance
    {158, 158},  // Loop Edge
    {165, 165},  // Screen Press (retired)
    {174, 174},  // Q3 Active
    {183, 183},  // Button 7 View
    {192, 192},  // Loop Every
    {200, 200},  // Loop Place
    {204, 204},  // Focus Phase
    {205, 211},  // Every View
    {212, 243},  // Beat View
    {244, 244},  // Meters
    {256, 256},  // Latched Loop
};

// Left out of the bulk re-send whatever the table says: the buttons (a
// re-sent press would press them), the lamps and Next Bar (cell only),
// Theme, Focus Pattern and VU In.
constexpr IndexRange kNeverBulk[] = {
    {8, 8},      // Rand Scene
    {12, 18},    // Punch
    {74, 74},    // Punch Loop
    {103, 110},  // Scene 1..8
    {159, 166},  // Screen Press
    {52, 59},    // lamps, Next Bar
    {73, 73},
    {79, 79},
    {146, 146},  // Theme
    {167, 167},  // Focus Pattern
    {175, 175},  // VU In
};

constexpr bool inRanges(const IndexRange* ranges, size_t count, int32_t index) {
    for (size_t k = 0; k < count; ++k)
        if (index >= ranges[k].first && index <= ranges[k].last) return true;
    return false;
}

constexpr bool leftOutOfBulk(int32_t index);

constexpr int32_t countWhere(bool (*pred)(int32_t)) {
    int32_t n = 0;
    for (int32_t i = 0; i < zq::kNumParams; ++i) n += pred(i) ? 1 : 0;
    return n;
}

// The texts a surface can show as a tile of its own.
constexpr const char* kTileNames[] = {
    "",          // 0
    "ROLL END",  // 1
    "THROW",     // 2
    "SWELL",     // 3
    "SHUFFLE",   // 4
    "REPEAT",    // 5
    "JUGGLE",    // 6
    "SLOW END",  // 7
    "REWIND",    // 8
    "VERB TAIL", // 9
    "DUB ECHO",  // 10
    "DRY HIT",   // 11
    "DROP OUT",  // 12
    "ROLL IN",   // 13
    "BURST",     // 14
    "BRAKE",     // 15
    "SWELL IN",  // 16
    "THE ONE",   // 17
    "ANCHOR",    // 18
    "HALFWAY",   // 19
    "SNIPS",     // 20
    "INHALE",    // 21
    "STALL",     // 22
    "CONFETTI",  // 23
    "MAYHEM",    // 24
    "RANDOM",    // 25
    "SCENE",     // 26
    "REPLACE?",  // 27
    "LIFT",      // 28
    "REC STOP",  // 29
    "RISER",     // 30
    "TUMBLE",    // 31
    "MICRO",     // 32
    "HALF TIME", // 33
};
constexpr int32_t kTileNameCount = static_cast<int32_t>(sizeof kTileNames / sizeof kTileNames[0]);
static_assert(kTileNameCount == 34);

// The meter scale: level in dB at each point and the meter position there.
constexpr float kMeterDbPoints[] = {-20.0f, -10.0f, -7.0f, -5.0f, -3.0f, -1.0f, 0.0f, 1.0f, 3.0f};
constexpr float kMeterPositions[] = {0.0f, 0.22f, 0.33f, 0.43f, 0.555f, 0.69f, 0.765f, 0.84f, 1.0f};
constexpr int32_t kMeterPoints = static_cast<int32_t>(sizeof kMeterDbPoints / sizeof kMeterDbPoints[0]);
static_assert(kMeterPoints == static_cast<int32_t>(sizeof kMeterPositions / sizeof kMeterPositions[0]));

constexpr int32_t kNextBar = 59;
constexpr int32_t kTile1 = 122;
constexpr int32_t kBankView = 130;
constexpr int32_t kStoreView = 131;
constexpr int32_t kRandomView = 95;
constexpr int32_t kQ1View = 168;
constexpr int32_t kFocusView = 172;
constexpr int32_t kLabelView = 173;
constexpr int32_t kVuOut = 176;
constexpr int32_t kButton1View = 177;
constexpr int32_t kPlaceView = 185;
constexpr int32_t kFocusEffect = 142;
constexpr int32_t kFirstLatched = 250;
constexpr int32_t kPrep = 263;
constexpr int32_t kFirstTileName = 264;
constexpr int32_t kRandomSlot = 8;  // pendingSlot of the random scene
// Positions in readoutsShown.
constexpr int32_t kShownQ = 0;
constexpr int32_t kShownFocus = 4;
constexpr int32_t kShownLabel = 5;
constexpr int32_t kShownVu = 6;
constexpr int32_t kShownButtons = 7;
constexpr int32_t kShownPlace = 15;

}  // namespace

// Any thread.
bool ZQSKARVEN::isExcludedFromResend(int32_t index) noexcept {
    return inRanges(kNotResent, std::size(kNotResent), index);
}

namespace {
constexpr bool excludedByTable(int32_t index) { return inRanges(kNotResent, std::size(kNotResent), index); }
constexpr bool leftOutOfBulk(int32_t index) {
    return inRanges(kNeverBulk, std::size(kNeverBulk), index) || excludedByTable(index);
}
static_assert(countWhere(excludedByTable) == 74, "the table leaves out 74 parameters");
static_assert(countWhere(leftOutOfBulk) == 109, "the bulk re-send leaves out 109 parameters");
}  // namespace

// Any thread: pure.
int32_t ZQSKARVEN::vuMeterStep(float level) noexcept {
    const float linear = level > 0.0f ? level : 0.0f;  // NaN too
    const float d = 20.0f * std::log10(linear * 1.11f + 0.000000001f) + 10.0f;
    if (!(d < 3.0f)) return std::isnan(d) ? 0 : 31;
    if (d <= -20.0f) return 0;
    int32_t b = 1;
    while (b < kMeterPoints - 1 && d > kMeterDbPoints[b]) ++b;
    const float a = kMeterDbPoints[b - 1];
    const float pa = kMeterPositions[b - 1];
    const float pb = kMeterPositions[b];
    const float position = pa + (pb - pa) * (d - a) / (kMeterDbPoints[b] - a);
    return std::clamp(zol::roundToInt<int32_t>(31.0f * position), 0, 31);
}

// Any thread: pure. FNV-1a over the bytes as unsigned, so a name with a
// byte above 127 hashes the same where char is signed and where it is not.
int32_t ZQSKARVEN::slotNameHash(const char* text) noexcept {
    if (text == nullptr || text[0] == '\0') return 289;
    uint32_t h = 0x811C9DC5u;
    for (const char* p = text; *p != '\0'; ++p) {
        h ^= static_cast<uint8_t>(*p);
        h = static_cast<uint32_t>(static_cast<uint64_t>(h) * 16777619u);
    }
    return static_cast<int32_t>(h % 1001u);
}

// Any thread: pure.
int32_t ZQSKARVEN::tileNameIndex(const char* text) noexcept {
    for (int32_t t = 0; t < kTileNameCount; ++t)
        if (std::strcmp(kTileNames[t], text == nullptr ? "" : text) == 0) return t;
    return kTileNameCount;
}

// Audio thread: tells the host the present value of a cell without writing
// it. The cell is read once, so a host write landing meanwhile is neither
// overwritten nor misreported.
void ZQSKARVEN::reportCell(int32_t index, bool always) {
    if (!validParameter(index)) return;
    const float cell = value(index);
    std::atomic<float>& known = reportedValues[index];
    if (!always && params[static_cast<size_t>(index)].automatable && known.load(std::memory_order_relaxed) == cell)
        return;
    known.store(cell, std::memory_order_relaxed);
    callHost(vst::audioMasterAutomate, index, 0, nullptr, cell);
}

// Audio thread: a read-out to a plain value, set and reported.
void ZQSKARVEN::setReadout(int32_t index, int32_t plain) {
    changeParameterInternally(index, params[static_cast<size_t>(index)].toNormalized(static_cast<float>(plain)),
                              HostReport::Always);
}

// Audio thread, epilogue.
void ZQSKARVEN::syncLatchedParams() {
    for (int32_t k = 0; k < zq::kNumUnits; ++k) {
        if (k == zq::Loop) continue;
        const int32_t p = kFirstLatched + k;
        const int32_t latched = unitLatched[k] != 0 ? 1 : 0;
        if (zol::roundToInt<int32_t>(plainValue(p)) == latched &&
            latchedShown[k].load(std::memory_order_relaxed) == latched)
            continue;
        // latchedShown first: parameterChanged raises no toggle for this
        // write or for the host echoing it.
        latchedShown[k].store(latched, std::memory_order_release);
        changeParameterInternally(p, params[static_cast<size_t>(p)].toNormalized(static_cast<float>(latched)),
                                  HostReport::Now);
    }
    if (zq::takeRequest(prepResetRequest, uint8_t{0}, std::memory_order_acq_rel) != 0)
        changeParameterInternally(kPrep, params[kPrep].toNormalized(0.0f), HostReport::Now);
}

// Audio thread, epilogue, after the opening-state snapshot.
void ZQSKARVEN::updateOutputParams(int32_t frames) {
    publishSlotNames();

    // Bulk re-send after a state application.
    if (zq::takeRequest(refreshAllRequest, uint8_t{0}, std::memory_order_acq_rel) != 0) {
        for (int32_t i = 0; i < zq::kNumParams; ++i)
            if (!leftOutOfBulk(i)) reportCell(i, true);
    }

    // During the hold-off the host digests the bulk; nothing else is sent,
    // and the meter's timer waits too.
    if (outputHoldOff >= 1) {
        outputHoldOff = std::max(outputHoldOff - std::max(frames, 0), 0);
        return;
    }

    if (zq::takeRequest(refreshSceneParamsRequest, uint8_t{0}, std::memory_order_acq_rel) != 0) {
        for (int32_t p : zq::sceneSlotParam)
            if (!isExcludedFromResend(p)) reportCell(p, false);
    }

    if (zq::takeRequest(refreshNamesRequest, uint8_t{0}, std::memory_order_acq_rel) != 0) {
        const bool force = forceNamesRefresh.load(std::memory_order_relaxed) != 0;
        for (int32_t i = 0; i < zq::kSlotsPerBank; ++i) {
            char text[24] = {};
            formatSlotName(i, text, sizeof text);
            const int32_t hash = slotNameHash(text);
            if (hash != slotNameHashes[i] || force) {
                slotNameHashes[i] = hash;
                setReadout(i < 6 ? 61 + i : 114 + i, hash);
            }
            const int32_t tile = tileNameIndex(text);
            if (tile != tileIndexes[i] || force) {
                tileIndexes[i] = tile;
                setReadout(kFirstTileName + i, tile);
            }
        }
        forceNamesRefresh.store(0, std::memory_order_relaxed);
        reportCell(zq::param::bank, true);
    }

    if (zq::takeRequest(refreshButtonsRequest, uint8_t{0}, std::memory_order_acq_rel) != 0) {
        reportCell(zq::param::store, true);
        reportCell(zq::param::randscene, true);
    }

    // Lamps: cell only. Written when the state differs from what was last
    // written or from the cell itself (a restart, a recall or a chunk can
    // leave a cell lit or dark against its unit).
    const int32_t pending = pendingSlot.load(std::memory_order_acquire);
    const uint8_t waiting = pending >= 0 ? 1 : 0;
    if (waiting != nextBarShown || waiting != (value(kNextBar) >= 0.5f ? 1 : 0)) {
        nextBarShown = waiting;
        changeParameterInternally(kNextBar, waiting, HostReport::None);
    }
    for (int32_t k = 0; k < zq::kNumUnits; ++k) {
        const uint8_t lit = unitLamps[k] != 0 ? 1 : 0;
        const int32_t p = zq::lampParams[k];
        if (lit != unitLampsShown[k] || lit != (value(p) >= 0.5f ? 1 : 0)) {
            unitLampsShown[k] = lit;
            changeParameterInternally(p, lit, HostReport::None);
        }
    }

    // Slot states of the bank shown.
    const int32_t c = std::clamp(zol::roundToInt<int32_t>(plainValue(zq::param::bank)), 0, zq::kSceneBanks - 1);
    const int32_t bankLoaded = loadedBank.load(std::memory_order_acquire);
    const int32_t slotLoaded = loadedSlot.load(std::memory_order_acquire);
    const int32_t bankPending = pendingBank.load(std::memory_order_acquire);
    const bool armed = storeArmed.load(std::memory_order_acquire) != 0;
    const int32_t target = replaceTarget.load(std::memory_order_acquire);
    for (int32_t i = 0; i < zq::kSlotsPerBank; ++i) {
        int32_t state = bankLoaded == c && slotLoaded == i ? 1 : 0;
        if (pending == i && bankPending == c) state = 2;
        if ((sceneBanks[c][i].used & 1) == 0) state += 3;
        if (armed) {
            if (c >= 1 && c <= 3)
                state += i == target ? 18 : 6;
            else
                state += 12;
        }
        if (state != slotStatesShown[i]) {
            slotStatesShown[i] = state;
            setReadout(kTile1 + i, state);
        }
    }

    const int32_t bankView = c + (armed ? 6 : 0);
    if (bankView != viewsShown[0]) {
        viewsShown[0] = bankView;
        setReadout(kBankView, bankView);
        reportCell(zq::param::bank, true);
    }

    int32_t storeView = armed ? 1 : 0;
    if (undoCountdown >= 1) storeView = storeViewTimer >= 1 ? 1 : 2;

    const int32_t randomView = randomViewTimer >= 1 && randomViewGap < 1 ? 2 : (pending == kRandomSlot ? 1 : 0);
    if (randomView != viewsShown[2]) {
        viewsShown[2] = randomView;
        setReadout(kRandomView, randomView);
    }
    if (storeView != viewsShown[1]) {
        viewsShown[1] = storeView;
        setReadout(kStoreView, storeView);
    }

    // The focus page read-outs: each control over 0..24.
    const int32_t focusRounded = zol::roundToInt<int32_t>(plainValue(kFocusEffect));
    const int32_t f = std::clamp(focusRounded, 0, zq::kNumUnits - 1);
    for (int32_t k = 0; k < 4; ++k) {
        const zq::FocusControl& e = zq::focusControls[f][k];
        const int32_t i = focusControlIndex(f, k);
        const int32_t v = e.kind == zq::FocusControlKind::Free
                              ? i
                              : zol::roundToInt<int32_t>(static_cast<double>(i) * 24.0 /
                                                         static_cast<double>(std::max(e.count, 2) - 1));
        if (v != readoutsShown[kShownQ + k]) {
            readoutsShown[kShownQ + k] = v;
            setReadout(kQ1View + k, v);
        }
    }
    const bool flange = filter.filterType == zq::option::filterFlange;
    const int32_t page = focusRounded == zq::Filter && flange ? 7 : std::clamp(focusRounded, 0, 6);
    if (page != readoutsShown[kShownFocus]) {
        readoutsShown[kShownFocus] = page;
        setReadout(kFocusView, page);
    }
    if (page != readoutsShown[kShownLabel]) {
        readoutsShown[kShownLabel] = page;
        setReadout(kLabelView, page);
    }

    for (int32_t k = 0; k < zq::kNumUnits; ++k) {
        if (k == zq::Loop) continue;
        int32_t v = 0;
        if (unitLampsShown[k] != 0)
            v = 4;
        else if (slotLoaded >= 0 && plainValue(zq::effectFirstParam[k]) >= 0.5f)
            v = 2;
        if (k == f) v += 1;
        if (k == zq::Filter && flange) v += 6;
        if (v != readoutsShown[kShownButtons + k]) {
            readoutsShown[kShownButtons + k] = v;
            setReadout(kButton1View + k, v);
        }
    }

    const int32_t place =
        std::clamp(zol::roundToInt<int32_t>(plainValue(zq::kFirstPlaceParam + f)), 0, 27);
    if (place != readoutsShown[kShownPlace]) {
        readoutsShown[kShownPlace] = place;
        setReadout(kPlaceView, place);
    }

    meterTimer += std::max(frames, 0);
    if (meterTimer >= zol::truncToInt<int32_t>(0.1 * static_cast<double>(engineSampleRate))) {
        meterTimer = 0;
        const int32_t v = vuMeterStep(output.meterLevel);
        if (v != readoutsShown[kShownVu]) {
            readoutsShown[kShownVu] = v;
            setReadout(kVuOut, v);
        }
    }
}
