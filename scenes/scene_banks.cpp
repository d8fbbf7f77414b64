// The scene bank controller that runs once per block (bank changes, store
// mode, undo, Rand Scene, the slot buttons and an immediate launch) and the
// writers of the scene memory it calls.
//
// Everything here runs on the audio thread inside process. The one writing
// thread may read the scene memory plainly; every write goes word by word
// through a SceneWriteScope, because host threads copy banks B to D, the
// random scene and the loaded pair at any moment (the state save) and must
// be able to tell a torn copy from a whole one.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "effect/zqskarven.h"
#include "engine/requests.h"
#include "framework/numeric.h"
#include "scenes/scene_name.h"
#include "scenes/scene_sequence.h"

namespace {

using zq::SceneWriteScope;

constexpr int32_t kFirstUserBank = 1;  // B
constexpr int32_t kLastUserBank = 3;   // D

constexpr bool isUserBank(int32_t bank) noexcept { return bank >= kFirstUserBank && bank <= kLastUserBank; }

// A timer that counts down by a block, never below 0.
inline void countDown(int32_t& timer, int32_t frames) noexcept {
    if (timer >= 1) timer = std::max(timer - frames, 0);
}

// The flash of the Store and Random View read-outs, 0.15 s.
inline int32_t viewFlashSamples(float rate) noexcept {
    return zol::truncToInt<int32_t>(0.15 * static_cast<double>(rate));
}

}  // namespace

// Audio thread, block prologue (after the transport update, before the
// focus page and the coefficient update).
void ZQSKARVEN::sceneBankTick(bool transportSynced, int32_t frames) {
    // 1. Bank.
    const int32_t b = zq::clampIndex(paramInt(zq::param::bank), zq::kSceneBanks);
    if (b != currentBank) {
        currentBank = b;
        replaceTarget.store(-1, std::memory_order_release);
        refreshNamesRequest.store(1, std::memory_order_release);
    }

    // 2. Timers.
    countDown(undoCountdown, frames);
    countDown(storeViewTimer, frames);
    // A Random View flash interrupted by a newer random scene waits out
    // its gap before it runs on.
    if (randomViewGap >= 1) {
        countDown(randomViewGap, frames);
    } else {
        countDown(randomViewTimer, frames);
    }

    // 3. Store, read as a level: an edge undoes, arms or ends store mode.
    const uint8_t storeOn = plainValue(zq::param::store) >= 0.5f ? 1 : 0;
    if (storeOn != storeButton) {
        storeButton = storeOn;
        if (storeOn != 0 && undoCountdown >= 1) {
            undoStore();
        } else if (storeOn != 0) {
            storeArmed.store(1, std::memory_order_release);
            replaceTarget.store(-1, std::memory_order_release);
            // Only user banks take a store: arming elsewhere shows bank B.
            // The host hears of Bank with the names.
            if (!isUserBank(b)) {
                currentBank = kFirstUserBank;
                changeParameterInternally(zq::param::bank,
                                          params[zq::param::bank].toNormalized(static_cast<float>(kFirstUserBank)),
                                          HostReport::None);
            }
            undoCountdown = 0;
        } else {
            storeArmed.store(0, std::memory_order_release);
            replaceTarget.store(-1, std::memory_order_release);
        }
        refreshNamesRequest.store(1, std::memory_order_release);
    }

    // 4. Rand Scene: a new random scene waits like a pressed slot of the
    // loaded bank.
    if (zq::takeRequest(randomSceneRequest, uint8_t{0}, std::memory_order_acq_rel) != 0) {
        startRandomView();
        if (storeArmed.load(std::memory_order_relaxed) != 0) exitStoreMode();
        renewRandomScene();
        pendingBank.store(loadedBank.load(std::memory_order_relaxed), std::memory_order_release);
        pendingSlot.store(zq::kRandomSceneSlot, std::memory_order_release);
        changeParameterInternally(zq::param::randscene, 0.0f, HostReport::Buttons);
    } else if (plainValue(zq::param::randscene) >= 0.5f) {
        changeParameterInternally(zq::param::randscene, 0.0f, HostReport::Buttons);
    }

    // 5. Slot buttons: store into a user bank in store mode, else choose the
    // scene that waits.
    for (int32_t k = 0; k < zq::kSlotsPerBank; ++k) {
        const int32_t button = zq::param::scene1 + k;
        if (plainValue(button) >= 0.5f) changeParameterInternally(button, 0.0f, HostReport::None);
        if (zq::takeRequest(slotRequests[k], uint8_t{0}, std::memory_order_acq_rel) == 0) continue;

        const bool used = (sceneBanks[b][k].used & 1) != 0;
        if (storeArmed.load(std::memory_order_relaxed) != 0) {
            if (!isUserBank(b)) continue;
            if (!used || k == replaceTarget.load(std::memory_order_relaxed)) {
                storeScene(b, k);
            } else {
                // The first press on a used slot only asks; the second replaces.
                replaceTarget.store(k, std::memory_order_release);
                refreshNamesRequest.store(1, std::memory_order_release);
            }
        } else if (used) {
            pendingBank.store(b, std::memory_order_release);
            pendingSlot.store(k, std::memory_order_release);
        }
    }

    // 6. Launch: at once without sync or with Launch "Now"; "Next Bar"
    // leaves it to the step clock.
    const int32_t pending = pendingSlot.load(std::memory_order_relaxed);
    if (pending >= 0) {
        const int32_t bank = pendingBank.load(std::memory_order_relaxed);
        if (!transportSynced) {
            loadScene(bank, pending);
        } else if (paramInt(zq::param::scene_start) == 0) {
            loadScene(bank, pending);
            // The four-bar pattern cycle and the re-roll count start again here.
            patternAnchorBar = barIndex;
            randomBarCounter = 0;
        }
    }
}

// Audio thread (a store, a Rand Scene press, a state application).
void ZQSKARVEN::exitStoreMode() {
    storeArmed.store(0, std::memory_order_release);
    replaceTarget.store(-1, std::memory_order_release);
    if (plainValue(zq::param::store) >= 0.5f) changeParameterInternally(zq::param::store, 0.0f, HostReport::None);
    storeButton = 0;
    refreshNamesRequest.store(1, std::memory_order_release);
}

// Audio thread (the slot buttons in store mode).
void ZQSKARVEN::storeScene(int32_t bank, int32_t slot) {
    const int32_t b = zq::clampIndex(bank, zq::kSceneBanks);
    const int32_t k = zq::clampIndex(slot, zq::kSlotsPerBank);
    zq::Scene& target = sceneBanks[b][k];

    // 1. What an undo puts back.
    const int32_t wasBank = loadedBank.load(std::memory_order_relaxed);
    const int32_t wasSlot = loadedSlot.load(std::memory_order_relaxed);
    undoScene = target;
    undoPlace[0] = b;
    undoPlace[1] = k;
    undoPlace[2] = wasBank;
    undoPlace[3] = wasSlot;

    // 2. The name of the scene that sounds, in its label form.
    const char* source = "SCENE";
    if (wasSlot == zq::kRandomSceneSlot) {
        source = "RANDOM";
    } else if (wasSlot >= 0) {
        source = sceneBanks[zq::clampIndex(wasBank, zq::kSceneBanks)][zq::clampIndex(wasSlot, zq::kSlotsPerBank)].name;
    }
    char label[zq::kSceneNameBytes];
    zq::shortenSceneName(source, label);

    // 3-7. The new content, built aside and published word by word.
    zq::Scene fresh;
    for (int32_t s = 0; s < zq::kSceneValues; ++s) fresh.values[s] = value(zq::sceneSlotParam[s]);

    // A stored scene never holds "Silence": only a moves scene may, and
    // only while it is loaded.
    float& shape = fresh.values[sceneSlotOf[zq::param::gate_shape]];
    const float scaled = zol::unitClamp(shape) * static_cast<float>(zq::option::gateShapeLast);
    if (zol::roundToInt<int32_t>(scaled) == zq::option::gateShapeSilence)
        shape = scaled > 12.0001f ? 1.0f : 11.0f / 13.0f;

    // Units held by hand sound on, so the scene stores them on and marks
    // them in Scene Held.
    const bool latchOn = plainValue(zq::param::latch) >= 0.5f;
    uint32_t held = 0;
    for (int32_t e = 0; e < zq::kNumUnits; ++e) {
        if (e == zq::Loop) continue;
        if (!isEffectEngaged(e) && !(latchOn && unitLatched[e] != 0)) continue;
        fresh.values[sceneSlotOf[zq::effectFirstParam[e]]] = 1.0f;
        held |= 1u << static_cast<uint32_t>(e);
    }
    fresh.values[sceneSlotOf[zq::param::scene_held]] =
        params[zq::param::scene_held].toNormalized(static_cast<float>(held));
    std::snprintf(fresh.name, sizeof fresh.name, "%s", label);
    fresh.used = 1;

    {
        SceneWriteScope scope(sceneSequence, sceneWriteDepth);
        zq::publishScene(target, fresh);
        publishLoadedScene(b, k);
    }
    pendingSlot.store(-1, std::memory_order_release);
    exitStoreMode();

    // 10. Four seconds in which Store undoes instead of arming.
    undoCountdown = zol::truncToInt<int32_t>(engineSampleRate * 4.0f);
    storeViewTimer = viewFlashSamples(engineSampleRate);
    refreshNamesRequest.store(1, std::memory_order_release);
}

// Audio thread (a Store press inside the undo window). The slot always gets
// its earlier content back; the selection only while it still names that
// slot, so a scene recalled since the store stays the loaded one.
void ZQSKARVEN::undoStore() {
    const int32_t b = zq::clampIndex(undoPlace[0], zq::kSceneBanks);
    const int32_t k = zq::clampIndex(undoPlace[1], zq::kSlotsPerBank);
    {
        SceneWriteScope scope(sceneSequence, sceneWriteDepth);
        zq::publishScene(sceneBanks[b][k], undoScene);
        if (loadedBank.load(std::memory_order_relaxed) == b && loadedSlot.load(std::memory_order_relaxed) == k)
            publishLoadedScene(undoPlace[2], undoPlace[3]);
    }
    undoCountdown = 0;
    exitStoreMode();
}

// Audio thread (a Rand Scene press, New Roll at a bar start). Generated
// aside, so readers never see a half-made scene, then published.
void ZQSKARVEN::renewRandomScene() {
    zq::Scene fresh = randomScene;
    generateRandomScene(fresh);
    SceneWriteScope scope(sceneSequence, sceneWriteDepth);
    zq::publishScene(randomScene, fresh);
}

// Audio thread.
void ZQSKARVEN::startRandomView() {
    if (randomViewTimer >= 1)
        randomViewGap = zol::truncToInt<int32_t>(0.04 * static_cast<double>(engineSampleRate));
    randomViewTimer = viewFlashSamples(engineSampleRate);
}

// Audio thread (or the resume thread while no block runs). An unchanged
// pair is not written, so a recall of the scene already loaded (New Roll)
// leaves readers undisturbed.
void ZQSKARVEN::publishLoadedScene(int32_t bank, int32_t slot) {
    if (loadedBank.load(std::memory_order_relaxed) == bank && loadedSlot.load(std::memory_order_relaxed) == slot)
        return;
    SceneWriteScope scope(sceneSequence, sceneWriteDepth);
    loadedBank.store(bank, std::memory_order_release);
    loadedSlot.store(slot, std::memory_order_release);
}
