#pragma once
// One zero-filled State per test binary, mapped once and lazily committed.
#include <sys/mman.h>

#include <cstdlib>

#include "game/state.h"

inline State& testState() {
    static State* state = [] {
        void* p = mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
        if (p == MAP_FAILED) std::abort();
        return static_cast<State*>(p);
    }();
    return *state;
}

// Zero-fills the test State again (the pages are dropped, not written).
inline State& resetTestState() {
    State& s = testState();
    madvise(&s, sizeof(State), MADV_DONTNEED);
    return s;
}

// A State of a test's own, mapped and zero-filled, never unmapped: worker threads started on it
// sleep on its pool until the process ends, so it must outlive the shared test State's resets.
inline State& ownState() {
    void* mem =
        mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mem == MAP_FAILED) std::abort();
    return *static_cast<State*>(mem);
}
