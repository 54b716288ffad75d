#pragma once
// Allocators are passed as a context pointer with a table of operations. The page allocator
// hands out whole pages of fresh anonymous mappings (zero-filled); an arena bumps through
// buffers taken from its parent and gives them back only on a reset or release.
#include <cstddef>
#include <cstdint>

inline constexpr size_t kPageSize = 4096;

struct AllocatorVTable {
    void* (*alloc)(void* ctx, size_t len, size_t align);                   // null when out of memory
    bool (*resize)(void* ctx, void* ptr, size_t old_len, size_t new_len);  // in place only
    void (*free)(void* ctx, void* ptr, size_t len);
};

struct Allocator {
    void* ctx;
    const AllocatorVTable* vtable;

    void* alloc(size_t len, size_t align) { return vtable->alloc(ctx, len, align); }
    void free(void* ptr, size_t len) {
        if (ptr) vtable->free(ctx, ptr, len);
    }
    bool resize(void* ptr, size_t old_len, size_t new_len) { return vtable->resize(ctx, ptr, old_len, new_len); }

    template <class T>
    T* allocArray(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) return nullptr;
        return static_cast<T*>(alloc(count * sizeof(T), alignof(T)));
    }
    template <class T>
    void freeArray(T* ptr, size_t count) {
        free(ptr, count * sizeof(T));
    }
};
static_assert(sizeof(Allocator) == 16);

Allocator pageAllocator();

// Asks for huge pages over the whole pages inside [p, p + len): memory written once, whole, for
// the first time then takes one fault per 2 MiB instead of one per 4 KiB. Only advice.
void adviseHugePages(void* p, size_t len);
// Makes the whole pages inside [p, p + len) present and writable now, keeping their contents, so
// that their first writes later take no page fault. Only advice.
void prefaultPages(void* p, size_t len);
// The page allocator, asking for huge pages over every block of 2 MiB or more.
Allocator hugePageAllocator();

// One buffer of an arena: this header, then the usable bytes up to `len` (header included).
struct ArenaBuffer {
    ArenaBuffer* next;
    size_t len;
};

struct Arena {
    Allocator parent;
    ArenaBuffer* buffers;  // the newest buffer first; allocation bumps through it
    size_t end_index;      // bytes used of the newest buffer's usable part

    static Arena over(Allocator parent) { return Arena{parent, nullptr, 0}; }

    Allocator allocator();
    // Every block becomes free; the memory of all buffers is kept as one buffer.
    void reset();
    // As reset, but keeps at most `max_bytes` of usable memory.
    void resetRetain(size_t max_bytes);
    // Gives every buffer back to the parent.
    void release();
    // Usable bytes of all buffers together.
    size_t capacity() const;
};
static_assert(sizeof(Arena) == 32 && alignof(Arena) == 8);

// Allocation hooks of the image decoder and the window library: page-allocator blocks with
// the block's total length in an 8-byte header in front of the returned pointer.
extern "C" {
void* cAlloc(size_t size);
void cFree(void* ptr);
void* cRealloc(void* ptr, size_t size);
}
