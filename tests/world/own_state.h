#pragma once
// A State of a test's own, mapped and zero-filled, never unmapped: worker threads started on it
// sleep on its pool until the process ends, so it must outlive the shared test State's resets.
#include <sys/mman.h>

#include <cstdlib>

#include "game/state.h"

inline State& ownState() {
    void* mem = mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
    if (mem == MAP_FAILED) std::abort();
    return *static_cast<State*>(mem);
}
