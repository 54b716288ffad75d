#pragma once
// Futex words: a 4-byte mutex and the wait/wake calls the worker pool's events use.
#include <atomic>
#include <cstdint>

void futexWait(std::atomic<uint32_t>* word, uint32_t expected);
void futexWake(std::atomic<uint32_t>* word, int count);

// 0 unlocked, 1 locked, 3 locked with waiters. Zero-filled memory is an unlocked mutex.
struct FutexMutex {
    std::atomic<uint32_t> word{0};

    void lock();
    void unlock();
};
static_assert(sizeof(FutexMutex) == 4 && alignof(FutexMutex) == 4);
