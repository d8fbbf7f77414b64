// The plug-in's own parameter writes: the per-thread own-write marks and the
// one routine through which the engine and the scene code change a
// parameter themselves.
//
// Why per-thread marks: more than one thread can make internal changes at
// once (a program recall's put-back on a control thread while the resume
// call applies a loaded state on another, or the audio thread). A single
// shared "who is writing" identity would be overwritten by the second
// thread, and the first thread's remaining writes would then be taken for
// host writes (raising requests, updating what the host is believed to
// have). Each writing thread therefore holds a slot of its own in the
// effect. The slots live in the effect rather than in thread-local storage:
// a library loaded at run time gets its thread-local block allocated on a
// thread's first access, and the audio thread must not allocate.
#include <cmath>

#include "effect/zqskarven.h"
#include "framework/numeric.h"
#include "framework/platform.h"
#include "framework/vst2.h"

// Any thread. internalUpdate counts the threads holding a slot (it is 0
// exactly when no thread is inside an internal change), so parameterChanged
// skips the slot scan for ordinary host writes; internalUpdateThread names
// the thread that began the latest one. The identity is stored before the
// release increment, so a thread that sees the count sees it too.
ZQSKARVEN::OwnWriteScope::OwnWriteScope(ZQSKARVEN& effect) noexcept : effect_(effect), slot_(-1) {
    const uint64_t me = zol::platform::currentThreadId();
    // Nested: only this thread ever stores its own identity in a slot.
    for (int32_t s = 0; s < kOwnWriteSlots; ++s) {
        if (effect.ownWriteSlots[s].thread.load(std::memory_order_relaxed) == me) {
            ++effect.ownWriteSlots[s].depth;
            slot_ = s;
            return;
        }
    }
    for (int32_t s = 0; s < kOwnWriteSlots; ++s) {
        uint64_t expected = 0;
        if (effect.ownWriteSlots[s].thread.compare_exchange_strong(expected, me, std::memory_order_acq_rel,
                                                                   std::memory_order_relaxed)) {
            effect.ownWriteSlots[s].depth = 1;
            slot_ = s;
            effect.internalUpdateThread.store(me, std::memory_order_relaxed);
            effect.internalUpdate.fetch_add(1, std::memory_order_release);
            return;
        }
    }
}

// Any thread (the one that opened the scope; scopes close in reverse order).
ZQSKARVEN::OwnWriteScope::~OwnWriteScope() {
    if (slot_ < 0) return;
    OwnWriteSlot& slot = effect_.ownWriteSlots[slot_];
    if (--slot.depth > 0) return;
    effect_.internalUpdate.fetch_sub(1, std::memory_order_release);
    slot.thread.store(0, std::memory_order_release);  // hands depth on to the next holder
}

// Any thread.
bool ZQSKARVEN::marksCallingThread() const noexcept {
    const uint64_t me = zol::platform::currentThreadId();
    for (const OwnWriteSlot& slot : ownWriteSlots)
        if (slot.thread.load(std::memory_order_relaxed) == me) return true;
    return false;
}

// Any thread.
bool ZQSKARVEN::isOwnWrite() const noexcept {
    if (internalUpdate.load(std::memory_order_acquire) != 0 && marksCallingThread()) return true;
    // The audio thread inside process: the frame raises audioThreadBusy
    // (release) after storing its identity in audioThread.
    return audioThreadBusy.load(std::memory_order_acquire) != 0 &&
           audioThread.load(std::memory_order_relaxed) == zol::platform::currentThreadId();
}

// Any thread. On the audio thread it allocates nothing and takes no lock;
// the host call of HostReport::Now is the host's automation callback, which
// hosts accept from their audio thread.
bool ZQSKARVEN::changeParameterInternally(int32_t index, float normalized, HostReport report) {
    // The framework refuses NaN at every entry point; so does this one, so
    // no NaN reaches a cell or the engine's derived settings.
    if (!validParameter(index) || std::isnan(normalized)) return false;
    const int32_t i = index;
    const float cell = zol::unitClamp(normalized);
    {
        OwnWriteScope own(*this);
        storeValue(i, cell);
        parameterChanged(i, params[static_cast<size_t>(i)].toPlain(cell));
    }

    switch (report) {
        case HostReport::Now:
        case HostReport::Always: {
            std::atomic<float>& known = reportedValues[i];
            // Exact comparison: NaN (unknown) never equals, so a value the
            // host has never seen is always sent. Read-outs that the host
            // cannot automate are sent on every change.
            if (report == HostReport::Now && params[static_cast<size_t>(i)].automatable &&
                known.load(std::memory_order_relaxed) == cell)
                break;
            known.store(cell, std::memory_order_relaxed);
            callHost(vst::audioMasterAutomate, i, 0, nullptr, cell);
            break;
        }
        case HostReport::SceneParams:
            refreshSceneParamsRequest.store(1, std::memory_order_release);
            break;
        case HostReport::Buttons:
            refreshButtonsRequest.store(1, std::memory_order_release);
            break;
        case HostReport::All:
            refreshAllRequest.store(1, std::memory_order_release);
            break;
        case HostReport::None:
            break;
    }
    return true;
}
