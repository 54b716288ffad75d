/*
 * Holds the shared tile lock table and the slow path for taking a tile lock that is already held.
 */
#include "render/pixels.h"

#include <sched.h>

#include <type_traits>

TileLock tile_locks[kTileLockCount];
static_assert(std::is_trivially_destructible_v<TileLock>);

void waitForTileLock(uint32_t* word) {
    constexpr uint32_t kSpins = 64;
    std::atomic_ref<uint32_t> lock(*word);
    for (uint32_t k = 0;; ++k) {
        // Plain reads until the word looks free; only then the exchange that claims it.
        if (lock.load(std::memory_order_relaxed) == 0 && lock.exchange(1, std::memory_order_acquire) == 0) return;
        if (k < kSpins)
            __builtin_ia32_pause();
        else
            sched_yield();
    }
}
