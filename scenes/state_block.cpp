// Saving and loading the effect state block: getState writes the user
// scenes, the random scene, the selection, the seed and the opening values;
// setState parses a block into a free loader slot for the audio thread.
#include "scenes/state_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "effect/zqskarven.h"
#include "framework/le_bytes.h"
#include "framework/numeric.h"
#include "scenes/scene_name.h"
#include "scenes/scene_sequence.h"

namespace zq {

bool StateReader::at(const char* tag, size_t count) const noexcept {
    return std::memcmp(data + position, tag, count) == 0;
}

bool readU32(StateReader& reader, uint32_t& out) noexcept {
    if (reader.position > reader.length || reader.remaining() < 4) return false;
    const uint8_t* p = reader.data + reader.position;
    out = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
          (static_cast<uint32_t>(p[3]) << 24);
    reader.position += 4;
    return true;
}

}  // namespace zq

namespace {

constexpr char kMagic[4] = {'Z', 'Q', 'S', 'C'};
constexpr char kSeedTag[4] = {'S', 'E', 'E', 'D'};
constexpr char kOpenTag[4] = {'O', 'P', 'E', 'N'};
constexpr int32_t kFocusKnobs = 4;
constexpr int32_t kFocusHoldOffAtLoad = 96000;
constexpr int32_t kOpenCountOf14 = 258;
constexpr int32_t kOpenCountOf15 = 262;
constexpr size_t kSeedBytes = 8;  // "SEED" and the seed

}  // namespace

// Control thread (the framework's getChunk). Takes stateMutex, so no
// setState runs meanwhile and a waiting slot's bytes stay as they are.
void ZQSKARVEN::getState(std::vector<uint8_t>& out) {
    const std::lock_guard<std::mutex> lock(stateMutex);
    // Every allocation comes before the copy, so a failed one changes nothing.
    auto rows = std::make_unique<zq::Scene[]>(zq::kStateRows);
    out.reserve(out.size() + std::max(zq::kStateBlockBytes + zq::kStateOpenBytes,
                                      loaderBytes[loaderPublished.load(std::memory_order_relaxed)].size() + kSeedBytes));

    // One attempt copies the scene memory, or notes that a loaded block
    // still waits; it counts only when the counter was even and unchanged
    // around it. applyPendingState keeps the counter odd from before it
    // takes the waiting block, so the two never mix. Retried until one
    // attempt holds: every writer's odd window is short and bounded.
    bool waiting = false;
    int32_t selection = zq::kNoSelection;
    bool open = false;
    float openOut[zq::kNumParams];
    const auto attempt = [&] {
        waiting = loaderPending.load(std::memory_order_relaxed) != 0;
        if (waiting) return;
        // The opening values, whole from one pass of their writer.
        while (!zq::readSceneMemory(openSequence, [&] {
            open = openSnapshotValid.load(std::memory_order_relaxed) != 0;
            if (open) foldOpenValues(openOut);
        }))
            zol::waitForStateWriter();
        for (int32_t b = 1; b <= 3; ++b)
            for (int32_t s = 0; s < zq::kSlotsPerBank; ++s)
                zq::copySceneWords(sceneBanks[b][s], rows[(b - 1) * zq::kSlotsPerBank + s]);
        zq::copySceneWords(randomScene, rows[zq::kStateRows - 1]);
        // A recall's Scene Set command that waits for its application is
        // saved as carried out, as the cells are.
        const zq::SceneSelection now{loadedBank.load(std::memory_order_acquire), loadedSlot.load(std::memory_order_acquire)};
        const zq::SceneSelection after = zq::selectionAfterRecall(now, nextRecallView());
        selection = after.slot < 0 ? zq::kNoSelection : after.slot + 16 * after.bank;
    };
    while (!zq::readSceneMemory(sceneSequence, attempt)) zol::waitForStateWriter();

    if (waiting) {
        // A load that no block has applied yet: saving it as it came keeps
        // its scenes (the scene memory still holds the old ones).
        const int32_t published = loaderPublished.load(std::memory_order_relaxed);
        const std::vector<uint8_t>& kept = loaderBytes[published];
        const size_t start = out.size();
        const size_t gap = loaderSeedGap[published];
        size_t openAt = loaderOpenAt[published];
        if (gap > kept.size()) {
            out.insert(out.end(), kept.begin(), kept.end());
        } else {
            const auto at = kept.begin() + static_cast<std::ptrdiff_t>(gap);
            out.insert(out.end(), kept.begin(), at);
            for (char c : kSeedTag) out.push_back(static_cast<uint8_t>(c));
            zol::putU32(out, rngSeed.load(std::memory_order_relaxed));
            out.insert(out.end(), at, kept.end());
            if (openAt >= gap) openAt += kSeedBytes;
        }
        // Cells edited since the load are opening values when edits count,
        // as the block's application will take them: its opening section
        // carries them (an older block's converts them as it converts its
        // cells). A block without one makes the cells the opening state.
        const uint32_t count = loaderOpenCount[published];
        if (count != 0 && editsAreOpening()) {
            const zq::LoaderSlot& slot = loaderSlots[published];
            for (uint32_t p = 0; p < count && p < static_cast<uint32_t>(zq::kNumParams); ++p) {
                // Edited: the cell, as the application will leave it (a
                // recall's put-back included), moved since the load.
                const float saved = savedValue(static_cast<int32_t>(p));
                if (openStateParam[p] == 0 || saved == slot.cells[p]) continue;
                const uint32_t bits = zol::floatBits(saved);
                for (size_t b = 0; b < 4; ++b) out[start + openAt + 4 * p + b] = static_cast<uint8_t>(bits >> (8 * b));
            }
        }
        return;
    }

    for (char c : kMagic) out.push_back(static_cast<uint8_t>(c));
    zol::putU32(out, zq::kStateVersion);
    zol::putU32(out, static_cast<uint32_t>(selection));
    zol::putU32(out, zq::kStateRows);
    zol::putU32(out, zq::kSceneValues);
    for (int32_t k = 0; k < zq::kStateRows; ++k) {
        for (int32_t i = 0; i < zq::kSceneNameBytes - 1; ++i) out.push_back(static_cast<uint8_t>(rows[k].name[i]));
        out.push_back(0);
        for (float v : rows[k].values) zol::putF32(out, v);
    }
    for (int32_t k = 0; k < zq::kStateRows; ++k) out.push_back(rows[k].used);
    for (char c : kSeedTag) out.push_back(static_cast<uint8_t>(c));
    zol::putU32(out, rngSeed.load(std::memory_order_relaxed));
    if (open) {
        for (char c : kOpenTag) out.push_back(static_cast<uint8_t>(c));
        zol::putU32(out, zq::kNumParams);
        for (float v : openOut) zol::putF32(out, v);
    }
}

// Control thread (the framework's setChunk), all of it under stateMutex:
// two loading threads never fill one slot, and getState never sees a
// half-kept block.
void ZQSKARVEN::setState(const uint8_t* data, size_t length) {
    forgetRecall();
    // A block that cannot be used leaves the chunk's parameters on their
    // own: they become the opening state, as for a block without one.
    if (data == nullptr || length < zq::kStateHeaderBytes || std::memcmp(data, kMagic, 4) != 0) {
        stateBlockAbsent();
        return;
    }
    const std::lock_guard<std::mutex> lock(stateMutex);

    // A slot that is neither published nor being read. seq_cst pairs with
    // applyPendingState's store of loaderInUse and re-read of loaderPublished:
    // either this load sees its mark, or its re-read sees our last publish.
    const int32_t published = loaderPublished.load(std::memory_order_seq_cst);
    const int32_t inUse = loaderInUse.load(std::memory_order_seq_cst);
    int32_t j = 0;
    while (j == published || j == inUse) ++j;

    zq::StateReader reader{4, length, data};
    uint32_t rawVersion = 0, selection = 0, rowCount = 0, valuesPerRow = 0;
    zq::readU32(reader, rawVersion);
    zq::readU32(reader, selection);
    zq::readU32(reader, rowCount);
    zq::readU32(reader, valuesPerRow);
    if (rawVersion == 0) {
        stateBlockAbsent();
        return;
    }
    // Read unsigned: anything newer reads like the current version.
    const uint32_t version = std::min(rawVersion, zq::kStateVersion);

    // The block is kept as it came for a save made before it is applied;
    // allocated before any member is written.
    std::vector<uint8_t> kept(data, data + length);

    zq::LoaderSlot& slot = loaderSlots[j];
    for (int32_t i = 0; i < zq::kNumParams; ++i) slot.cells[i] = value(i);
    size_t openAt = 0;
    uint32_t openCount = 0;
    const int32_t keep = version <= 2 ? zq::LoaderSlot::kLegacyRows : zq::LoaderSlot::kRows;
    zq::Scene blank = makeScene("");
    blank.used = 0;
    for (int32_t k = 0; k < keep; ++k) slot.scenes[k] = blank;
    if (version < 3) {
        slot.scenes[6] = makeScene("RANDOM");
        // Rows a short old block lacks read as the defaults, never as what
        // an earlier load left in this slot.
        for (float(&row)[zq::kSceneValues] : slot.legacyValues) std::copy(blank.values, blank.values + zq::kSceneValues, row);
    }

    const int32_t stutFeelSlot = sceneSlotOf[zq::param::stut_motion];
    for (uint32_t k = 0; k < rowCount; ++k) {
        // 12 + 4 x valuesPerRow without forming the product (it overflows a
        // 32-bit size_t for large counts).
        if (reader.remaining() < zq::kSceneNameBytes ||
            (reader.remaining() - zq::kSceneNameBytes) / 4 < static_cast<size_t>(valuesPerRow)) {
            stateBlockAbsent();
            return;
        }
        zq::Scene row = makeScene("");
        char name[zq::kSceneNameBytes];
        std::memcpy(name, data + reader.position, sizeof name);
        name[zq::kSceneNameBytes - 1] = '\0';
        reader.position += zq::kSceneNameBytes;
        std::fill(std::begin(row.name), std::end(row.name), '\0');
        if (name[0] != '\0') zq::shortenSceneName(name, row.name);
        const uint32_t taken = std::min<uint32_t>(valuesPerRow, zq::kSceneValues);
        for (uint32_t i = 0; i < taken; ++i) {
            uint32_t word = 0;
            zq::readU32(reader, word);
            const float v = zol::floatFromBits(word);
            if (std::isfinite(v)) row.values[i] = std::clamp(v, 0.0f, 1.0f);
        }
        reader.position += 4 * static_cast<size_t>(valuesPerRow - taken);  // values past 96 are dropped
        if (version >= 2 && version <= 6 && stutFeelSlot >= 0) {
            // The eight old Stut Feel options keep their numbers in the
            // seventeen-option list.
            const int32_t n = std::clamp(zol::roundToInt<int32_t>(7.0f * row.values[stutFeelSlot]), 0, 7);
            row.values[stutFeelSlot] = static_cast<float>(n) / 16.0f;
        }
        if (k < static_cast<uint32_t>(keep)) {
            row.used = (row.name[0] != '\0' || version < 3) ? 1 : 0;
            slot.scenes[k] = row;
            if (k < static_cast<uint32_t>(zq::LoaderSlot::kLegacyRows))
                std::copy(row.values, row.values + zq::kSceneValues, slot.legacyValues[k]);
        }
    }

    if (version >= 3 && rowCount != 0) {
        for (uint32_t k = 0; k < rowCount && reader.remaining() > 0; ++k) {
            const uint8_t flag = data[reader.position++];
            if (k < static_cast<uint32_t>(keep)) slot.scenes[k].used = flag != 0 ? 1 : 0;
        }
    }

    slot.hasOpen = false;
    // A block without a seed is saved again with the instance's (kept
    // bytes), so a copy opened from that save draws what this one draws.
    size_t seedGap = reader.position;
    if (reader.remaining() >= 8 && reader.at(kSeedTag, 4)) {
        seedGap = kNoSeedGap;
        reader.position += 4;
        uint32_t seed = 0;
        if (zq::readU32(reader, seed) && seed != 0) rngSeed.store(seed, std::memory_order_relaxed);
    }
    size_t stop = reader.position;  // a rejected open section is not kept
    if (reader.remaining() >= 8 && reader.at(kOpenTag, 4)) {
        reader.position += 4;
        uint32_t n = 0;
        const bool counted = zq::readU32(reader, n);
        const bool countOk = n == static_cast<uint32_t>(zq::kNumParams) ||
                             (n == static_cast<uint32_t>(kOpenCountOf14) && version == 14) ||
                             (n == static_cast<uint32_t>(kOpenCountOf15) && version == 15);
        if (counted && countOk && reader.remaining() / 4 >= n) {
            openAt = reader.position;
            openCount = n;
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t word = 0;
                zq::readU32(reader, word);
                const float v = zol::floatFromBits(word);
                slot.openValues[i] = !std::isfinite(v) || v < 0.0f ? 0.0f : std::min(v, 1.0f);
            }
            for (int32_t i = static_cast<int32_t>(n); i < zq::kNumParams; ++i) slot.openValues[i] = value(i);
            if (version < 15) {
                float& size = slot.openValues[zq::param::phs_amt];
                size = zq::legacyCutUpSize[std::clamp(zol::roundToInt<int32_t>(3.0f * size), 0, 3)];
                float& focus = slot.openValues[zq::param::focus_fx];
                if (zol::roundToInt<int32_t>(7.0f * focus) == 6) focus = 5.0f / 7.0f;  // Loop is now Cut-Up
            }
            slot.hasOpen = true;
            for (int32_t i = 0; i < zq::kNumParams; ++i) openSnapshot[i].store(slot.openValues[i], std::memory_order_relaxed);
            openSnapshotValid.store(1, std::memory_order_release);
            stateLoads.fetch_add(1, std::memory_order_release);
            stop = reader.position;
        }
    }

    if (version < 3) {
        slot.slot = selection < 6 ? static_cast<int32_t>(selection) : 6;
        slot.bank = 1;
    } else {
        slot.slot = selection <= 95 && selection % 16 <= 8 ? static_cast<int32_t>(selection % 16) : -1;
        slot.bank = selection < 80 ? static_cast<int32_t>(selection / 16) : 5;
    }
    slot.version = static_cast<int32_t>(version);

    for (int32_t k = 0; k < kFocusKnobs; ++k)
        focusKnobsAtLoad[k].store(value(zq::param::focus1 + k), std::memory_order_relaxed);
    focusHoldOff.store(kFocusHoldOffAtLoad, std::memory_order_relaxed);

    kept.resize(stop);
    loaderBytes[j].swap(kept);
    loaderSeedGap[j] = seedGap;
    loaderOpenAt[j] = openAt;
    loaderOpenCount[j] = openCount;
    loaderPublished.store(j, std::memory_order_seq_cst);
    loaderPending.store(1, std::memory_order_release);
}

// Control thread (getChunk).
// Both counters: getChunk reads the cells again when the opening values
// moved meanwhile too. A state application holds both windows at once (the
// scene window inside the opening values'), so the answer is odd while
// either counter is, and equal to an earlier answer only when neither moved.
uint32_t ZQSKARVEN::stateSequence() const noexcept {
    const uint32_t scenes = sceneSequence.load(std::memory_order_acquire);
    const uint32_t open = openSequence.load(std::memory_order_acquire);
    return ((scenes + open) << 1) | ((scenes | open) & 1u);
}
