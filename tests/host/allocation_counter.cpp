// Counting allocator hooks. The test programs are linked with -rdynamic, so
// these definitions of malloc, calloc and realloc (and the aligned forms)
// take the place of glibc's for the whole process, the dlopened plug-ins
// included: their statically linked operator new ends up here too. Each
// forwards to glibc's own allocator, whose free releases the memory.
#include "tests/host/test_host.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace zqtest::allocations {

#ifndef ZQ_SANITIZER_BUILD

namespace {
std::atomic<bool> counting{false};
std::atomic<long> counted{0};
// Plain thread-local int: reading it allocates nothing.
thread_local int pausedDepth = 0;
}  // namespace

void noteAllocation() noexcept {
    if (counting.load(std::memory_order_relaxed) && pausedDepth == 0) counted.fetch_add(1, std::memory_order_relaxed);
}

bool available() { return true; }

void start() {
    counted.store(0);
    counting.store(true);
}

long stop() {
    counting.store(false);
    return counted.load();
}

ScopedPause::ScopedPause() noexcept { ++pausedDepth; }
ScopedPause::~ScopedPause() { --pausedDepth; }

#else

// The sanitizers bring their own allocator; nothing is counted.
bool available() { return false; }
void start() {}
long stop() { return 0; }
ScopedPause::ScopedPause() noexcept {}
ScopedPause::~ScopedPause() {}

#endif

}  // namespace zqtest::allocations

#ifndef ZQ_SANITIZER_BUILD

// The programs are built with -fvisibility=hidden. g++ leaves these names
// visible because the C library's headers declared them first; clang gives
// the definitions the command line's hidden visibility, so -rdynamic would
// not export them, the plug-ins would bind to glibc's malloc, and every
// zero-allocation test would pass without counting anything.
#define ZQ_INTERPOSE __attribute__((visibility("default")))

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

ZQ_INTERPOSE void* malloc(size_t size) noexcept {
    zqtest::allocations::noteAllocation();
    return __libc_malloc(size);
}

ZQ_INTERPOSE void* calloc(size_t count, size_t size) noexcept {
    zqtest::allocations::noteAllocation();
    return __libc_calloc(count, size);
}

ZQ_INTERPOSE void* realloc(void* pointer, size_t size) noexcept {
    zqtest::allocations::noteAllocation();
    return __libc_realloc(pointer, size);
}

ZQ_INTERPOSE void* memalign(size_t alignment, size_t size) noexcept {
    zqtest::allocations::noteAllocation();
    return __libc_memalign(alignment, size);
}

ZQ_INTERPOSE void* aligned_alloc(size_t alignment, size_t size) noexcept {
    zqtest::allocations::noteAllocation();
    return __libc_memalign(alignment, size);
}

ZQ_INTERPOSE int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
    zqtest::allocations::noteAllocation();
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void*) != 0) return EINVAL;
    void* block = __libc_memalign(alignment, size);
    if (!block) return ENOMEM;
    *result = block;
    return 0;
}
}  // extern "C"

#undef ZQ_INTERPOSE

#endif
