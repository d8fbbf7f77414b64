/*
 * Switches the calling thread's floating-point unit into flush-to-zero mode and back, and reads
 * the thread's identity and a monotonic clock. Each supported processor gets a
 * readControl/writeControl pair and a bit mask, so the three public FP functions share one body
 * across all of them. enableFlushToZero hands back the state it found, and restoreFpState writes
 * that exact state back.
 */
#include "framework/platform.h"

#include <pthread.h>
#include <time.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace zol::platform {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// MXCSR: FTZ (bit 15) and DAZ (bit 6).
constexpr uint32_t kFtzBits = 0x8040u;
uint64_t readControl() noexcept { return _mm_getcsr(); }
// MXCSR is a 32-bit register, so only the low half of the saved value is written.
void writeControl(uint64_t v) noexcept { _mm_setcsr(static_cast<unsigned>(v)); }
#elif defined(__aarch64__)
// FPCR.FZ is bit 24.
constexpr uint64_t kFtzBits = uint64_t{1} << 24;
uint64_t readControl() noexcept {
    uint64_t v;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(v));
    return v;
}
void writeControl(uint64_t v) noexcept { __asm__ __volatile__("msr fpcr, %0" : : "r"(v)); }
#elif defined(__arm__)
// FPSCR.FZ is bit 24.
constexpr uint32_t kFtzBits = uint32_t{1} << 24;
uint64_t readControl() noexcept {
    uint32_t v;
    __asm__ __volatile__("vmrs %0, fpscr" : "=r"(v));
    return v;
}
void writeControl(uint64_t v) noexcept {
    uint32_t w = static_cast<uint32_t>(v);
    __asm__ __volatile__("vmsr fpscr, %0" : : "r"(w));
}
#else
#error "no flush-to-zero control for this processor"
#endif

}  // namespace

FpState enableFlushToZero() noexcept {
    // The state is read before any bit is set, so restoring it also clears any bit this call
    // switched on.
    FpState saved{readControl()};
    writeControl(saved.bits | kFtzBits);
    return saved;
}

void restoreFpState(FpState saved) noexcept { writeControl(saved.bits); }

// Every bit of the mask must be set; on x86 that means FTZ and DAZ together.
bool flushToZeroEnabled() noexcept { return (readControl() & kFtzBits) == kFtzBits; }

uint64_t currentThreadId() noexcept {
    // glibc's pthread_t is the address of the thread's descriptor: never 0.
    return static_cast<uint64_t>(pthread_self());
}

int64_t monotonicNanos() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Example: 2 s and 500 ns give 2000000500; int64 holds about 292 years of nanoseconds.
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + static_cast<int64_t>(ts.tv_nsec);
}

}  // namespace zol::platform
