// Processor and OS services: the floating-point mode for audio blocks, the
// calling thread's identity and a monotonic clock. This is the one place with
// per-processor code; everything else calls these.
#pragma once

#include <cstdint>

namespace zol::platform {

// Opaque saved floating-point control state.
struct FpState {
    uint64_t bits = 0;
};

// Saves the control state and switches on flush-to-zero (and, where the
// processor has it separately, denormals-are-zero).
FpState enableFlushToZero() noexcept;
void restoreFpState(FpState saved) noexcept;

// True when flush-to-zero is on for the calling thread.
bool flushToZeroEnabled() noexcept;

// A value unique to the calling thread while it lives; never 0.
uint64_t currentThreadId() noexcept;

// Monotonic clock reading in nanoseconds.
int64_t monotonicNanos() noexcept;

// RAII form used by the block adapter: restores on every way out.
class ScopedFlushToZero {
public:
    ScopedFlushToZero() noexcept : saved_(enableFlushToZero()) {}
    ~ScopedFlushToZero() { restoreFpState(saved_); }
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
    FpState saved_;
};

}  // namespace zol::platform
