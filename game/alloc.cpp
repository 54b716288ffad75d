/*
 * Provides page allocation by anonymous mappings, a huge-page variant, a growing bump arena and
 * C-style hooks, all behind Allocator tables of alloc, resize and free. Page lengths are rounded
 * to whole pages, so free and resize redo the same rounding from the caller's length. The arena
 * bumps inside its newest buffer only and can give back just the last block; reset and resetRetain
 * fold its buffers into one for reuse.
 */
#include "game/alloc.h"

#include <sys/mman.h>
#include <cstring>

namespace {

// Fails before the add could overflow; with 4096-byte pages, 5000 gives 8192 and 0 gives one page,
// since mmap can't map zero bytes.
bool roundToPages(size_t len, size_t* out) {
    if (len > SIZE_MAX - (kPageSize - 1)) return false;
    size_t rounded = (len + kPageSize - 1) & ~(kPageSize - 1);
    *out = rounded == 0 ? kPageSize : rounded;
    return true;
}

void* pageAlloc(void*, size_t len, size_t align) {
    size_t bytes;
    if (align > kPageSize || !roundToPages(len, &bytes)) return nullptr;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void pageFree(void*, void* ptr, size_t len) {
    size_t bytes;
    if (!roundToPages(len, &bytes)) return;
    munmap(ptr, bytes);
}

bool pageResize(void*, void* ptr, size_t old_len, size_t new_len) {
    size_t old_bytes, new_bytes;
    if (!roundToPages(old_len, &old_bytes) || !roundToPages(new_len, &new_bytes)) return false;
    if (new_bytes == old_bytes) return true;
    // Shrinking unmaps the tail; growing passes no flags to mremap, so it extends in place or
    // fails, never moving the block.
    if (new_bytes < old_bytes) {
        munmap(static_cast<char*>(ptr) + new_bytes, old_bytes - new_bytes);
        return true;
    }
    return mremap(ptr, old_bytes, new_bytes, 0) != MAP_FAILED;
}

constexpr AllocatorVTable kPageVTable{pageAlloc, pageResize, pageFree};

// ---- arena ----

constexpr size_t kHeader = sizeof(ArenaBuffer);

char* usable(ArenaBuffer* b) { return reinterpret_cast<char*>(b) + kHeader; }
size_t usableLen(const ArenaBuffer* b) { return b->len - kHeader; }

ArenaBuffer* newBuffer(Allocator parent, size_t len) {
    auto* b = static_cast<ArenaBuffer*>(parent.alloc(len, alignof(ArenaBuffer)));
    if (!b) return nullptr;
    b->next = nullptr;
    b->len = len;
    return b;
}

void* arenaAlloc(void* ctx, size_t len, size_t align) {
    auto* a = static_cast<Arena*>(ctx);
    if (align == 0 || (align & (align - 1)) != 0) return nullptr;
    if (ArenaBuffer* cur = a->buffers) {
        uintptr_t base = reinterpret_cast<uintptr_t>(usable(cur));
        // Aligns the bump point up: with usable base 4112, end_index 3 and align 16, start is 4128
        // and offset 16.
        uintptr_t start = (base + a->end_index + (align - 1)) & ~(uintptr_t(align) - 1);
        size_t offset = start - base;
        // The subtraction keeps offset + len from overflowing; a miss takes a new buffer even if
        // older ones still have room.
        if (offset <= usableLen(cur) && len <= usableLen(cur) - offset) {
            a->end_index = offset + len;
            return reinterpret_cast<void*>(start);
        }
    }
    size_t prev = a->buffers ? a->buffers->len : 0;
    if (len > SIZE_MAX / 4 || prev > SIZE_MAX / 4 || align > SIZE_MAX / 4) return nullptr;
    // The new buffer is 1.5 times the old head plus this request with full padding, in whole
    // pages, so sizes grow geometrically; a just-big-enough buffer is the fallback.
    size_t need = prev + len + align + kHeader;
    size_t want = (need + need / 2 + (kPageSize - 1)) & ~(kPageSize - 1);  // whole pages
    ArenaBuffer* b = newBuffer(a->parent, want);
    if (!b) b = newBuffer(a->parent, len + align + kHeader);
    if (!b) return nullptr;
    b->next = a->buffers;
    a->buffers = b;
    a->end_index = 0;
    // Even the fallback holds len plus align bytes, so the retry fits in the new head.
    return arenaAlloc(ctx, len, align);
}

// Only the block ending at the head's bump point can be shrunk, grown or taken back.
bool isLastBlock(const Arena* a, void* ptr, size_t len) {
    if (!a->buffers) return false;
    char* base = usable(a->buffers);
    char* p = static_cast<char*>(ptr);
    return p >= base && p + len == base + a->end_index;
}

bool arenaResize(void* ctx, void* ptr, size_t old_len, size_t new_len) {
    auto* a = static_cast<Arena*>(ctx);
    // Other blocks can't move: a shrink reports success and keeps its bytes, a grow fails.
    if (!isLastBlock(a, ptr, old_len)) return new_len <= old_len;
    size_t offset = static_cast<size_t>(static_cast<char*>(ptr) - usable(a->buffers));
    if (new_len > usableLen(a->buffers) - offset) return false;
    a->end_index = offset + new_len;
    return true;
}

void arenaFree(void* ctx, void* ptr, size_t len) {
    auto* a = static_cast<Arena*>(ctx);
    // Frees of earlier blocks are ignored; their space returns only on reset or release.
    if (isLastBlock(a, ptr, len)) a->end_index -= len;
}

constexpr AllocatorVTable kArenaVTable{arenaAlloc, arenaResize, arenaFree};

}  // namespace

Allocator pageAllocator() { return Allocator{nullptr, &kPageVTable}; }

namespace {

// Gives the kernel advice over the whole pages inside [p, p + len).
void adviseWholePages(void* p, size_t len, int advice) {
    // Rounds inward to whole pages: with 4096-byte pages, p 4100 and len 10000 advise only 8192 to
    // 12288.
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t from = (at + kPageSize - 1) & ~uintptr_t{kPageSize - 1};
    const uintptr_t to = (at + len) & ~uintptr_t{kPageSize - 1};
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, advice);
}

}  // namespace

void adviseHugePages(void* p, size_t len) { adviseWholePages(p, len, MADV_HUGEPAGE); }

void prefaultPages(void* p, size_t len) { adviseWholePages(p, len, MADV_POPULATE_WRITE); }

namespace {

constexpr size_t kHugePageBytes = size_t{2} << 20;

void* hugePageAlloc(void* ctx, size_t len, size_t align) {
    void* p = pageAlloc(ctx, len, align);
    // Only blocks of at least one 2 MiB huge page are advised.
    if (p != nullptr && len >= kHugePageBytes) adviseHugePages(p, len);
    return p;
}

constexpr AllocatorVTable kHugePageVTable{hugePageAlloc, pageResize, pageFree};

}  // namespace

Allocator hugePageAllocator() { return Allocator{nullptr, &kHugePageVTable}; }

Allocator Arena::allocator() { return Allocator{this, &kArenaVTable}; }

size_t Arena::capacity() const {
    size_t total = 0;
    for (ArenaBuffer* b = buffers; b; b = b->next) total += usableLen(b);
    return total;
}

void Arena::reset() { resetRetain(SIZE_MAX); }

// Keeps the newest buffer, frees the rest and resizes it to the smaller of total capacity and
// max_bytes, so what several buffers held fits in one; if resizing fails a fresh buffer replaces
// it, leaving buffers null if that fails too.
void Arena::resetRetain(size_t max_bytes) {
    end_index = 0;
    if (!buffers) return;
    size_t keep = capacity();
    if (keep > max_bytes) keep = max_bytes;
    ArenaBuffer* first = buffers;
    for (ArenaBuffer* b = first->next; b;) {
        ArenaBuffer* next = b->next;
        parent.free(b, b->len);
        b = next;
    }
    first->next = nullptr;
    if (keep == 0) {
        parent.free(first, first->len);
        buffers = nullptr;
        return;
    }
    size_t new_len = keep + kHeader;
    if (new_len == first->len) return;
    if (parent.resize(first, first->len, new_len)) {
        first->len = new_len;
        return;
    }
    parent.free(first, first->len);
    buffers = newBuffer(parent, new_len);
}

void Arena::release() {
    for (ArenaBuffer* b = buffers; b;) {
        ArenaBuffer* next = b->next;
        parent.free(b, b->len);
        b = next;
    }
    buffers = nullptr;
    end_index = 0;
}

// ---- allocation hooks ----

extern "C" void* cAlloc(size_t size) {
    // The 8-byte header holds the mapped total that cFree and cRealloc read back.
    if (size > SIZE_MAX - 8) return nullptr;
    size_t total = size + 8;
    auto* block = static_cast<uint64_t*>(pageAllocator().alloc(total, 8));
    if (!block) return nullptr;
    block[0] = total;
    return block + 1;
}

extern "C" void cFree(void* ptr) {
    if (!ptr) return;
    uint64_t* block = static_cast<uint64_t*>(ptr) - 1;
    uint64_t total = block[0];
    if (total == 0) return;
    pageAllocator().free(block, total);
}

extern "C" void* cRealloc(void* ptr, size_t size) {
    if (!ptr) return cAlloc(size);
    if (size == 0) {
        cFree(ptr);
        return nullptr;
    }
    // Always moves to a fresh block, copying the smaller of old payload and new size.
    void* fresh = cAlloc(size);
    if (!fresh) return nullptr;
    uint64_t old_total = (static_cast<uint64_t*>(ptr) - 1)[0];
    uint64_t old_payload = old_total >= 8 ? old_total - 8 : 0;
    std::memcpy(fresh, ptr, old_payload < size ? old_payload : size);
    cFree(ptr);
    return fresh;
}
