// The scene memory's sequence lock. One thread at a time writes banks B to D,
// the random scene and the loaded pair (the audio thread, or the resume
// thread while no block runs); host threads copy them without waiting on it.
//
// The counter is odd while a writer works. Every word of a scene is reached
// through std::atomic_ref, so a copy that overlaps a write is no data race;
// the counter tells the reader whether the copy mixed two versions.
//
// Fences: the writer puts a release fence after the increment that makes
// the counter odd, so a reader whose copy saw any of the new words also sees
// the odd (or a later) counter when it reads it again; the closing increment
// is a release store, pairing with the reader's first (acquire) load. The
// reader puts an acquire fence after its copy and before it re-reads the
// counter.
#pragma once

#include <atomic>
#include <cstdint>

#include "effect/scene.h"

namespace zq {

static_assert(std::atomic_ref<float>::is_always_lock_free, "scene values are read without a lock");
static_assert(std::atomic_ref<char>::is_always_lock_free, "scene names are read without a lock");
static_assert(std::atomic_ref<uint8_t>::is_always_lock_free, "scene flags are read without a lock");

// Writer side: while one lives on the writing thread, the counter is odd.
// Scopes nest; only the outermost changes the counter, so no path inside a
// larger change (a state application, say) lets the counter turn even early.
class SceneWriteScope {
public:
    SceneWriteScope(std::atomic<uint32_t>& sequence, int32_t& depth) noexcept : sequence_(sequence), depth_(depth) {
        if (depth_++ == 0) {
            sequence_.fetch_add(1, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_release);
        }
    }
    ~SceneWriteScope() {
        if (--depth_ == 0) sequence_.fetch_add(1, std::memory_order_release);
    }
    SceneWriteScope(const SceneWriteScope&) = delete;
    SceneWriteScope& operator=(const SceneWriteScope&) = delete;

private:
    std::atomic<uint32_t>& sequence_;
    int32_t& depth_;
};

// Writer: every word of source into target (inside a SceneWriteScope).
inline void publishScene(Scene& target, const Scene& source) noexcept {
    for (int32_t i = 0; i < kSceneValues; ++i)
        std::atomic_ref<float>(target.values[i]).store(source.values[i], std::memory_order_relaxed);
    for (int32_t i = 0; i < kSceneNameBytes; ++i)
        std::atomic_ref<char>(target.name[i]).store(source.name[i], std::memory_order_relaxed);
    std::atomic_ref<uint8_t>(target.used).store(source.used, std::memory_order_relaxed);
}

// Reader: every word of source into target. Only meaningful inside
// readSceneMemory, which checks the counter around it.
inline void copySceneWords(const Scene& source, Scene& target) noexcept {
    Scene& s = const_cast<Scene&>(source);  // atomic_ref needs a non-const referent; nothing is written
    for (int32_t i = 0; i < kSceneValues; ++i)
        target.values[i] = std::atomic_ref<float>(s.values[i]).load(std::memory_order_relaxed);
    for (int32_t i = 0; i < kSceneNameBytes; ++i)
        target.name[i] = std::atomic_ref<char>(s.name[i]).load(std::memory_order_relaxed);
    target.used = std::atomic_ref<uint8_t>(s.used).load(std::memory_order_relaxed);
}

// Reader: one attempt. Runs copy (which reads through copySceneWords and
// relaxed atomics only) and answers whether the counter was even and
// unchanged around it, i.e. whether the copy is one version.
template <class Copy>
bool readSceneMemory(const std::atomic<uint32_t>& sequence, Copy&& copy) {
    const uint32_t before = sequence.load(std::memory_order_acquire);
    copy();
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((before & 1u) != 0) return false;
    return sequence.load(std::memory_order_relaxed) == before;
}

}  // namespace zq
