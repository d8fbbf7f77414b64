// Applying a loaded state and catching up after a program recall: the
// audio thread (or a mains-on) takes the block setState parsed, writes the
// scene memory and the selection, migrates older blocks, and re-arms every
// cache of what the host was told.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "effect/zqskarven.h"
#include "framework/numeric.h"
#include "scenes/scene_sequence.h"
#include "scenes/state_block.h"

namespace zq {

std::atomic<StateStepHook> openValuesHook{nullptr};

}  // namespace zq

namespace {

constexpr int32_t kReadLimit = 17;  // reads of loaderPublished in one hand-off
constexpr int32_t kTapFirst = zq::param::tap1;
constexpr int32_t kFocusFilter = 3;
constexpr int32_t kBankE = 4;
constexpr int32_t kBankB = 1;

// Every setting the application may put back has a record.
constexpr bool allLive(const int32_t* first, const int32_t* last) {
    for (; first != last; ++first)
        if (ZQSKARVEN::liveSettingOf(*first) < 0) return false;
    return true;
}
static_assert(allLive(std::begin(zq::performanceRestoreList), std::end(zq::performanceRestoreList)) &&
                  allLive(std::begin(zq::settingsRestoreList), std::end(zq::settingsRestoreList)),
              "each restored setting is a live setting");

}  // namespace

// Where applyPendingState runs: parameter index takes plain as the
// plug-in's own write; the host hears of it through the re-send flags.
void ZQSKARVEN::setPlainInternally(int32_t index, float plain) {
    if (!validParameter(index)) return;
    changeParameterInternally(index, params[static_cast<size_t>(index)].toNormalized(plain), HostReport::None);
}

// Where applyPendingState runs: the loaded state's opening values (open:
// the block's, else the cells), and the cells as seen. A cell edited since
// the load is an opening value when edits count, as a stopped block would
// have taken it; migrated with the other cells, it is taken as it stands
// now. The snapshot a save writes follows at once: an epilogue that ran
// since setState copied the block's values put the old ones there. The
// request for the cells is cleared inside the window and before they are
// read: a save sees the request or its result, and a load that raises it
// again meanwhile is taken by the next call.
void ZQSKARVEN::takeOpenValues(const float* open, const uint8_t* edited) {
    const zq::SceneWriteScope window(openSequence, openWriteDepth);
    openFromCells.exchange(0, std::memory_order_acq_rel);
    const bool editsCount = edited != nullptr && editsAreOpening();
    for (int32_t i = 0; i < zq::kNumParams; ++i) {
        if (openStateParam[i] == 0) continue;
        const bool fromCell = open == nullptr || (editsCount && edited[i] != 0);
        openValues[i] = fromCell ? value(i) : open[i];
        lastSeenValues[i] = value(i);
    }
    publishOpenState(openFollows.load(std::memory_order_relaxed) != 0);
}

// Control thread (setProgram).
void ZQSKARVEN::programOverwrote(int32_t index, float before, float written) {
    const int32_t k = liveSettingOf(index);
    if (k >= 0) recallRecords[k].note(before, written);
}

// Any thread: the application's view of a recall of program with command,
// a block waiting or not. hostPlaying is the last block's: the application
// runs before the next one.
zq::RecallView ZQSKARVEN::recallViewOf(int32_t program, int32_t command, bool pending) const noexcept {
    return zq::recallView(program, appliedProgram.load(std::memory_order_relaxed), command, pending,
                          engineRan.load(std::memory_order_acquire) != 0,
                          hostPlaying.load(std::memory_order_relaxed) != 0);
}

// Any thread: what the next application will take, as things stand.
zq::RecallView ZQSKARVEN::nextRecallView() const noexcept {
    return recallViewOf(currentProgram.load(std::memory_order_relaxed),
                        sceneSetCommand.load(std::memory_order_relaxed),
                        loaderPending.load(std::memory_order_acquire) != 0);
}

// Control thread (getChunk, and the opening values a save folds in): a
// recall that waits for its application is saved as the application will
// leave it. The application takes the records inside its window, which a
// save waits out, so a save sees a recall either waiting or applied.
float ZQSKARVEN::savedValue(int32_t index) const noexcept {
    const float cell = value(index);
    const int32_t k = liveSettingOf(index);
    if (k < 0) return cell;
    return zq::putBackValue(index, cell, recallRecords[k].peek(), nextRecallView()).value_or(cell);
}

// Control thread (a chunk load, after its parameters).
void ZQSKARVEN::forgetRecall() {
    for (zq::RecallRecordWord& r : recallRecords) r.forget();
}

// Audio thread before a block, or the thread of a mains-on.
void ZQSKARVEN::applyPendingState() {
    // Without a recall to take, the program stays the applied one.
    const RecallTaking recall(*this);
    int32_t program = appliedProgram.load(std::memory_order_relaxed);
    bool pending = false;
    int32_t cmd = 0;
    // The opening values' window spans the whole call: the scenes and the
    // cells change in the scene window below, the opening values after it,
    // and a save must never pair the one with the other's old state.
    const zq::SceneWriteScope openWindow(openSequence, openWriteDepth);
    // Per opening parameter, the cell was changed after the load (compared
    // after the put-back of a recall, which undoes what the recall changed,
    // and before this call's other writes: migrations, released buttons,
    // fixes).
    uint8_t edited[zq::kNumParams] = {};
    {
        // Odd from before the waiting block is taken until every scene has
        // its final value: a save meanwhile retries, so it never writes the
        // old scenes with new cells or a half-migrated set. Nothing inside
        // allocates, locks or calls the host.
        zq::SceneWriteScope window(sceneSequence, sceneWriteDepth);

        pending = loaderPending.exchange(0, std::memory_order_acq_rel) != 0;
        // Mark the slot being read, then check that no setState chose it
        // meanwhile (seq_cst with setState's publish and its read of the mark).
        int32_t x = loaderPublished.load(std::memory_order_seq_cst);
        for (int32_t reads = 1;;) {
            x = std::clamp(x, 0, zq::kLoaderSlots - 1);
            loaderInUse.store(x, std::memory_order_seq_cst);
            if (reads >= kReadLimit) break;
            const int32_t y = loaderPublished.load(std::memory_order_seq_cst);
            ++reads;
            if (y == x) break;
            x = y;
        }
        loaderTaken = x;
        const zq::LoaderSlot& taken = loaderSlots[x];
        const int32_t version = taken.version;

        // The recall and the command, taken whole: none while a recall
        // still writes its parameters (its own stateDirty brings it to the
        // next call), and no recall starts writing until this call is done.
        // What the recalls overwrote is taken on every call that takes them,
        // so that no later command finds it.
        zq::RecallRecord recalled[zq::kLiveSettings];
        if (recall.taken()) {
            program = currentProgram.load(std::memory_order_relaxed);
            cmd = sceneSetCommand.exchange(0, std::memory_order_acq_rel);
            for (int32_t k = 0; k < zq::kLiveSettings; ++k) recalled[k] = recallRecords[k].take();
        }
        const zq::RecallView view = recallViewOf(program, cmd, pending);
        cmd = view.command;  // a command that comes with a block is dropped
        const auto restore = [this, &recalled, &view](int32_t p) {
            const std::optional<float> back = zq::putBackValue(p, value(p), recalled[liveSettingOf(p)], view);
            if (back) changeParameterInternally(p, *back, HostReport::None);
        };
        {
            OwnWriteScope own(*this);
            for (int32_t p : zq::performanceRestoreList) restore(p);
        }
        {
            OwnWriteScope own(*this);
            for (int32_t p : zq::settingsRestoreList) restore(p);
        }
        if (pending)
            for (int32_t i = 0; i < zq::kNumParams; ++i)
                edited[i] = openStateParam[i] != 0 && value(i) != taken.cells[i] ? 1 : 0;

        if (pending) {
            // Trigger state starts afresh.
            for (int32_t u = 0; u < zq::kNumUnits; ++u) {
                unitLatched[u] = 0;
                latchToggleRequests[u].store(-1, std::memory_order_release);
                latchedShown[u].store(-1, std::memory_order_release);
                tapOneShot[u].store(0, std::memory_order_release);
                punchRequests[u].store(0, std::memory_order_release);
                tapFocusRequests[u].store(0, std::memory_order_release);
                tapToggled[u].store(plainValue(kTapFirst + u) >= 0.5f ? 1 : 0, std::memory_order_relaxed);
            }
            prepResetRequest.store(1, std::memory_order_release);

            // The focus page starts from the loaded parameters.
            const int32_t focus = std::clamp(paramInt(zq::param::focus_fx), 0, zq::kNumUnits - 1);
            focusUnit = focus;
            focusVariant = focus == kFocusFilter ? (paramInt(zq::param::flt_type) == zq::option::filterFlange ? 7 : 6) : 2 * focus;
            for (int32_t k = 0; k < 4; ++k) {
                focusControlValues[k] = focusControlGet(focusUnit, k);
                focusKnobMoved[k].store(0, std::memory_order_relaxed);
                focusKnobValues[k].store(value(zq::param::focus1 + k), std::memory_order_release);
            }
            focusRuleChanged[0].store(0, std::memory_order_relaxed);
            focusRuleChanged[1].store(0, std::memory_order_relaxed);
            focusRuleValues[0].store(paramInt(zq::param::focus_every), std::memory_order_relaxed);
            focusRuleValues[1].store(paramInt(zq::param::focus_place), std::memory_order_relaxed);
            appliedProgram.store(program, std::memory_order_relaxed);

            if (version >= 3) {
                for (int32_t k = 0; k < 3 * zq::kSlotsPerBank; ++k)
                    zq::publishScene(sceneBanks[1 + k / zq::kSlotsPerBank][k % zq::kSlotsPerBank], taken.scenes[k]);
                zq::publishScene(randomScene, taken.scenes[zq::kStateRows - 1]);
                loadedBank.store(taken.bank, std::memory_order_release);
                loadedSlot.store(taken.slot, std::memory_order_release);
            } else {
                // Six scenes of bank B and the random scene, in their old meaning.
                zq::Scene rows[zq::LoaderSlot::kLegacyRows];
                const int32_t rampSlot = sceneSlotOf[zq::param::ramp_len];
                for (int32_t k = 0; k < zq::LoaderSlot::kLegacyRows; ++k) {
                    rows[k] = taken.scenes[k];
                    if (version == 2) {
                        rows[k].values[rampSlot] = 1.0f - rows[k].values[rampSlot];
                    } else {
                        convertLegacyScene(rows[k], taken.legacyValues[k]);
                    }
                    rows[k].used = 1;
                }
                zq::Scene empty[zq::kSlotsPerBank];
                initSceneBank(empty);
                for (int32_t b = 1; b <= 3; ++b)
                    for (int32_t s = 0; s < zq::kSlotsPerBank; ++s)
                        zq::publishScene(sceneBanks[b][s], b == 1 && s < 6 ? rows[s] : empty[s]);
                zq::publishScene(randomScene, rows[6]);
                loadedBank.store(kBankB, std::memory_order_release);
                loadedSlot.store(taken.slot > 5 ? zq::kRandomSceneSlot : taken.slot, std::memory_order_release);
                if (version == 2) {
                    migrateRampLen();
                } else {
                    convertLegacyLiveParams();
                }
                OwnWriteScope own(*this);
                setPlainInternally(zq::param::bank, static_cast<float>(kBankB));
                setPlainInternally(zq::param::bassbypass, static_cast<float>(zq::option::bassBypass120));
            }
            runStateMigrations(version);
        } else {
            appliedProgram.store(program, std::memory_order_relaxed);
            focusUnit = -1;
            focusVariant = -1;
            std::fill(std::begin(focusControlValues), std::end(focusControlValues), -1.0f);
            const zq::SceneSelection now{loadedBank.load(std::memory_order_relaxed),
                                         loadedSlot.load(std::memory_order_relaxed)};
            const zq::SceneSelection after = zq::selectionAfterRecall(now, view);
            if (after.bank != now.bank) loadedBank.store(after.bank, std::memory_order_release);
            if (after.slot != now.slot) loadedSlot.store(after.slot, std::memory_order_release);
            if (cmd == 1 || cmd == 2) {
                for (int32_t u = 0; u < zq::kNumUnits; ++u) {
                    latchToggleRequests[u].store(-1, std::memory_order_release);
                    latchedShown[u].store(-1, std::memory_order_release);
                    unitLatched[u] = 0;
                }
                latchMode = plainValue(zq::param::latch) >= 0.5f ? 1 : 0;
            }
        }

        // Common tail, steps 1 and 2 (still inside the window).
        gate.gateShapeHold = -1;
        {
            const int32_t bank = loadedBank.load(std::memory_order_acquire);
            const int32_t slot = loadedSlot.load(std::memory_order_acquire);
            movesSceneActive = bank == kBankE && slot >= 0 && slot != zq::kRandomSceneSlot ? 1 : 0;
        }
        // A stored Silence shape would mute a recalled scene for good; it
        // becomes a sounding one.
        const int32_t shapeSlot = sceneSlotOf[zq::param::gate_shape];
        for (int32_t k = 0; k < zq::kStateRows; ++k) {
            zq::Scene& scene = k < 3 * zq::kSlotsPerBank ? sceneBanks[1 + k / zq::kSlotsPerBank][k % zq::kSlotsPerBank]
                                                          : randomScene;
            float& v = scene.values[shapeSlot];
            const float c = std::clamp(v, 0.0f, 1.0f);
            if (zol::roundToInt<int32_t>(static_cast<float>(zq::option::gateShapeLast) * c) != zq::option::gateShapeSilence) continue;
            const float fixed = static_cast<float>(zq::option::gateShapeLast) * v > 12.0001f ? 1.0f : 11.0f / 13.0f;
            std::atomic_ref<float>(v).store(fixed, std::memory_order_relaxed);
        }
    }

    // Common tail, from step 3.
    const int32_t loaded = loadedSlot.load(std::memory_order_acquire);
    if (movesSceneActive != 0 && loaded <= 7) {
        const float v = sceneBanks[kBankE][loaded].values[sceneSlotOf[zq::param::gate_shape]];
        if (zol::roundToInt<int32_t>(13.0f * v) == zq::option::gateShapeSilence && paramInt(zq::param::gate_shape) == zq::option::gateShapeSilence)
            gate.gateShapeHold = zq::option::gateShapeChop;
    }
    {
        OwnWriteScope own(*this);
        fixGateShape();
    }
    pendingSlot.store(-1, std::memory_order_release);

    const zq::LoaderSlot& taken = loaderSlots[loaderTaken];
    if (pending) {
        {
            OwnWriteScope own(*this);
            if (plainValue(zq::param::store) >= 0.5f) setPlainInternally(zq::param::store, 0.0f);
        }
        if (const zq::StateStepHook hook = zq::openValuesHook.load(std::memory_order_relaxed)) hook();
        takeOpenValues(taken.hasOpen ? taken.openValues : nullptr, edited);
        storeButton = plainValue(zq::param::store) >= 0.5f ? 1 : 0;
        storeArmed.store(storeButton, std::memory_order_release);
        replaceTarget.store(-1, std::memory_order_release);
        OwnWriteScope own(*this);
        for (int32_t k = 0; k < zq::kSlotsPerBank; ++k) {
            slotRequests[k].store(0, std::memory_order_release);
            if (plainValue(zq::param::scene1 + k) >= 0.5f) setPlainInternally(zq::param::scene1 + k, 0.0f);
        }
        // Rand Scene is a button like the slots: a chunk saved while it was
        // down must not roll a new scene over the selection it loaded.
        randomSceneRequest.store(0, std::memory_order_release);
        if (plainValue(zq::param::randscene) >= 0.5f) setPlainInternally(zq::param::randscene, 0.0f);
    } else {
        // A load that came without a usable block: its cells are the opening
        // state.
        if (openFromCells.load(std::memory_order_acquire) != 0) takeOpenValues(nullptr, nullptr);
        storeButton = plainValue(zq::param::store) >= 0.5f ? 1 : 0;
        storeArmed.store(storeButton, std::memory_order_release);
        replaceTarget.store(-1, std::memory_order_release);
    }

    refreshButtonsRequest.store(1, std::memory_order_release);
    refreshSceneParamsRequest.store(1, std::memory_order_release);
    currentBank = -1;
    undoCountdown = 0;
    patternAnchorBar = 0;
    refreshNamesRequest.store(1, std::memory_order_release);
    forceNamesRefresh.store(1, std::memory_order_release);
    std::fill(std::begin(slotStatesShown), std::end(slotStatesShown), -1);
    std::fill(std::begin(viewsShown), std::end(viewsShown), -1);
    if (hostPlaying.load(std::memory_order_relaxed) == 0) resetEngine();

    refreshAllRequest.store(1, std::memory_order_release);
    std::fill(std::begin(readoutsShown), std::end(readoutsShown), -1);
    std::fill(std::begin(slotNameHashes), std::end(slotNameHashes), -1);
    outputHoldOff = zol::truncToInt<int32_t>(0.3 * static_cast<double>(engineSampleRate));
    for (std::atomic<float>& r : reportedValues) r.store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);

    if (pending) {
        for (int32_t u = 0; u < zq::kNumUnits; ++u) {
            punchHeld[u].store(0, std::memory_order_release);
            tapHeld[u].store(0, std::memory_order_release);
        }
        for (std::atomic<uint8_t>& lamp : slotLamps) lamp.store(0, std::memory_order_release);
        randomLamp.store(0, std::memory_order_release);
        focusHoldOff.store(zol::truncToInt<int32_t>(0.5 * static_cast<double>(engineSampleRate)), std::memory_order_relaxed);
    }
    // A block published while this call ran waits for the next one.
    if (loaderPublished.load(std::memory_order_acquire) != loaderTaken) loaderPending.store(1, std::memory_order_release);
    loaderInUse.store(-1, std::memory_order_release);
}
