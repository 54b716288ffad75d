/*
 * Wraps the Linux futex syscall, with process-private wait and wake, and builds on it a mutex
 * whose word also records whether anyone sleeps on it.
 */
#include "game/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

void futexWait(std::atomic<uint32_t>* word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(std::atomic<uint32_t>* word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// The fast path takes an unlocked word from 0 to 1. On contention, the caller swaps in 3 to mark
// waiters and sleeps while the word stays 3. When exchange returns 0 the lock is owned, but the
// word is left at 3.
void FutexMutex::lock() {
    uint32_t expected = 0;
    if (word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
    }
    while (word.exchange(3, std::memory_order_acquire) != 0) futexWait(&word, 3);
}

void FutexMutex::unlock() {
    // Only a word that was 3 may have sleepers, so only that state costs a wake syscall.
    if (word.exchange(0, std::memory_order_release) == 3) futexWake(&word, 1);
}
