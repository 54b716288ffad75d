#pragma once
// An allocator that never has memory, for the out-of-memory paths.
#include "game/alloc.h"

inline Allocator noMemoryAllocator() {
    static constexpr AllocatorVTable kNoMemory{
        [](void*, size_t, size_t) -> void* { return nullptr; },
        [](void*, void*, size_t, size_t) { return false; },
        [](void*, void*, size_t) {},
    };
    return Allocator{nullptr, &kNoMemory};
}
