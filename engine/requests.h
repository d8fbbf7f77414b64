// Taking a request another thread left in an atomic flag.
#pragma once

#include <atomic>

namespace zq {

// Audio thread: the request in flag, which is left holding none. A flag
// that already holds none is only read (a plain load, where the exchange
// would be a locked instruction every block); a request that arrives just
// after the read is taken by the next block, as if it had come then.
template <typename T>
inline T takeRequest(std::atomic<T>& flag, T none, std::memory_order order) noexcept {
    if (flag.load(std::memory_order_relaxed) == none) return none;
    return flag.exchange(none, order);
}

}  // namespace zq
