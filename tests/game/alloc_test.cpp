/*
 * Tests for the allocation layer. The C-style hooks (cAlloc, cRealloc, cFree) map whole pages and
 * put an 8-byte header holding the size plus 8 at the page start, so user pointers sit 8 bytes
 * into a page. The page allocator hands out zeroed page-rounded blocks. Arena carves aligned
 * blocks from a chain of buffers taken from a parent allocator. prefaultPages makes pages present.
 * mincore tells whether pages are still mapped after a free.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "game/alloc.h"

namespace {

// Reads the 8-byte header just before a hook pointer, which holds the requested size plus 8.
uint64_t header(void* p) { return (static_cast<uint64_t*>(p) - 1)[0]; }

// mincore succeeds only if every page in the range is mapped. vec holds at most four page entries,
// enough for the 4096- and 8192-byte checks here.
bool mapped(void* page_start, size_t len) {
    unsigned char vec[4];
    return mincore(page_start, len, vec) == 0;
}

// The page start of a hook block, which mincore needs as an aligned address.
char* blockStart(void* p) { return static_cast<char*>(p) - 8; }

TEST(AllocationHooks, ZeroSizeGivesAUsableBlock) {
    void* p = cAlloc(0);
    ASSERT_NE(p, nullptr);
    // Zero bytes still gives a block whose header counts only itself: 0 + 8.
    EXPECT_EQ(header(p), 8u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 8u);
    cFree(p);
}

TEST(AllocationHooks, NullAndZeroEdges) {
    cFree(nullptr);
    // A null pointer makes cRealloc allocate: 40 + 8 = 48.
    void* p = cRealloc(nullptr, 40);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(header(p), 48u);
    char* block = blockStart(p);
    // Resizing to 0 frees the block, unmaps its page and returns null.
    EXPECT_EQ(cRealloc(p, 0), nullptr);
    EXPECT_FALSE(mapped(block, 4096));
}

TEST(AllocationHooks, GrowKeepsBytesAndZeroFillsTheRest) {
    auto* p = static_cast<unsigned char*>(cAlloc(10));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 10; ++i) p[i] = static_cast<unsigned char>(i + 1);
    auto* q = static_cast<unsigned char*>(cRealloc(p, 100));
    ASSERT_NE(q, nullptr);
    // 100 + 8 = 108. The old bytes are copied, and the rest reads zero from the fresh pages.
    EXPECT_EQ(header(q), 108u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(q[i], i + 1);
    for (int i = 10; i < 100; ++i) EXPECT_EQ(q[i], 0);
    cFree(q);
}

TEST(AllocationHooks, ShrinkMovesToANewBlock) {
    auto* p = static_cast<unsigned char*>(cAlloc(100));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 100);
    char* old_block = blockStart(p);
    // Even a shrink maps a new block, copies the first 10 bytes and unmaps the old one.
    auto* q = static_cast<unsigned char*>(cRealloc(p, 10));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(static_cast<void*>(q), static_cast<void*>(p));
    EXPECT_EQ(header(q), 18u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(q[i], 0xAB);
    EXPECT_FALSE(mapped(old_block, 4096));
    cFree(q);
}

TEST(AllocationHooks, FailedReallocKeepsTheOldBlock) {
    auto* p = static_cast<unsigned char*>(cAlloc(16));
    ASSERT_NE(p, nullptr);
    std::memset(p, 7, 16);
    // Each request fails differently. SIZE_MAX + 8 wraps. SIZE_MAX - 8 + 8 = SIZE_MAX cannot round
    // up to a page. 2^62 bytes cannot be mapped. Each failure leaves the block and its header of
    // 16 + 8 intact.
    EXPECT_EQ(cRealloc(p, SIZE_MAX), nullptr);         // the header would overflow
    EXPECT_EQ(cRealloc(p, SIZE_MAX - 8), nullptr);     // cannot round up to pages
    EXPECT_EQ(cRealloc(p, size_t(1) << 62), nullptr);  // no such mapping
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 7);
    EXPECT_EQ(header(p), 24u);
    cFree(p);
    EXPECT_EQ(cAlloc(SIZE_MAX), nullptr);
    // SIZE_MAX - 7 + 8 wraps to 0, so it is refused rather than mapped as an empty block.
    EXPECT_EQ(cAlloc(SIZE_MAX - 7), nullptr);
}

TEST(AllocationHooks, PageBoundaries) {
    // 4088 + 8 = 4096 fits one page; 4089 + 8 = 4097 needs a second.
    void* one = cAlloc(4088);
    void* two = cAlloc(4089);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    char* b1 = blockStart(one);
    char* b2 = blockStart(two);
    static_cast<char*>(one)[4087] = 1;  // the last byte of the single page
    static_cast<char*>(two)[4088] = 1;  // the first byte of the second page
    EXPECT_TRUE(mapped(b2, 8192));
    cFree(one);
    cFree(two);
    EXPECT_FALSE(mapped(b1, 4096));
    EXPECT_FALSE(mapped(b2, 4096));
    EXPECT_FALSE(mapped(b2 + 4096, 4096));
}

TEST(PageAllocator, BlocksAreZeroFilledAndResizeInPlace) {
    Allocator page = pageAllocator();
    auto* p = static_cast<unsigned char*>(page.alloc(5000, 16));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(p[i], 0);
    // 5000 and 8000 both round to two 4096-byte pages, so the block stays in place.
    EXPECT_TRUE(page.resize(p, 5000, 8000));  // same two pages
    // Shrinking to 100 bytes keeps one page and unmaps the second.
    EXPECT_TRUE(page.resize(p, 8000, 100));   // shrink frees the tail page
    EXPECT_FALSE(mapped(p + 4096, 4096));
    page.free(p, 100);
    EXPECT_FALSE(mapped(p, 4096));
}

TEST(Arena, AllocatesAlignedAndFreesOnlyTheLastBlock) {
    Arena arena = Arena::over(pageAllocator());
    Allocator a = arena.allocator();
    void* x = a.alloc(3, 1);
    void* y = a.alloc(8, 64);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(y) % 64, 0u);
    // end_index is the arena's bump position after y.
    size_t mark = arena.end_index;
    // Only the most recent block can be given back; freeing an earlier one changes nothing.
    a.free(x, 3);  // not the last block: kept
    EXPECT_EQ(arena.end_index, mark);
    a.free(y, 8);
    EXPECT_LT(arena.end_index, mark);
    void* z = a.alloc(8, 64);
    // Freeing the last block moved the bump position back, so the same request gets the same
    // address.
    EXPECT_EQ(z, y);
    arena.release();
    EXPECT_EQ(arena.buffers, nullptr);
}

TEST(Arena, ResetKeepsTheCapacityAsOneBuffer) {
    Arena arena = Arena::over(pageAllocator());
    Allocator a = arena.allocator();
    // 50 blocks of 100000 bytes need more than one buffer, which the next check asserts.
    for (int i = 0; i < 50; ++i) ASSERT_NE(a.alloc(100000, 8), nullptr);
    size_t capacity = arena.capacity();
    ASSERT_NE(arena.buffers->next, nullptr);
    // Reset merges the chain into one buffer of the same total capacity and rewinds to 0.
    arena.reset();
    EXPECT_EQ(arena.capacity(), capacity);
    EXPECT_EQ(arena.buffers->next, nullptr);
    EXPECT_EQ(arena.end_index, 0u);
    char* first = static_cast<char*>(a.alloc(100, 8));
    // The first block after a reset starts right after the ArenaBuffer header.
    EXPECT_EQ(first, reinterpret_cast<char*>(arena.buffers) + sizeof(ArenaBuffer));
    for (int i = 0; i < 49; ++i) ASSERT_NE(a.alloc(100000, 8), nullptr);
    // One 100-byte block and 49 blocks of 100000 fit in the merged buffer without growing it.
    EXPECT_EQ(arena.capacity(), capacity) << "the retained memory serves the same work";
    arena.release();
}

TEST(Arena, ResetRetainTrimsToTheLimit) {
    Arena arena = Arena::over(pageAllocator());
    Allocator a = arena.allocator();
    ASSERT_NE(a.alloc(3 << 20, 8), nullptr);
    ASSERT_NE(a.alloc(5 << 20, 8), nullptr);
    // After 3 MB and 5 MB blocks, a 1 MB limit leaves exactly 1 MB of capacity.
    arena.resetRetain(1 << 20);
    EXPECT_EQ(arena.capacity(), size_t(1) << 20);
    // A limit of 0 gives every buffer back; the next allocation starts a new chain.
    arena.resetRetain(0);
    EXPECT_EQ(arena.buffers, nullptr);
    ASSERT_NE(a.alloc(10, 8), nullptr);  // usable again after giving everything back
    arena.release();
}

TEST(Arena, ResizeGrowsTheLastBlockInPlace) {
    Arena arena = Arena::over(pageAllocator());
    Allocator a = arena.allocator();
    void* p = a.alloc(16, 8);
    EXPECT_TRUE(a.resize(p, 16, 64));
    void* q = a.alloc(16, 8);
    // Growing p from 16 to 64 in place moves the bump position, so q starts 64 bytes after p.
    EXPECT_EQ(static_cast<char*>(q), static_cast<char*>(p) + 64);
    EXPECT_FALSE(a.resize(p, 64, 128));  // no longer the last block
    // A shrink succeeds even though p is no longer the last block.
    EXPECT_TRUE(a.resize(p, 64, 32));    // shrinking is always allowed
    arena.release();
}

}  // namespace

namespace {

// Prefaulting makes the pages inside the range present and changes no byte, inside or around it.
TEST(PageAdvice, PrefaultKeepsEveryByteAndMakesPagesPresent) {
    constexpr size_t kPages = 16;
    auto* block = static_cast<unsigned char*>(pageAllocator().alloc(kPages * kPageSize, kPageSize));
    ASSERT_NE(block, nullptr);
    // Only the first three pages get a pattern; the other 13 keep the page allocator's zero fill.
    for (size_t i = 0; i < 3 * kPageSize; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
    // The range starts 100 bytes in and ends 100 bytes early, so pages 1 to 14 lie fully inside
    // and only those are checked.
    prefaultPages(block + 100, kPages * kPageSize - 200);
    unsigned char present[kPages];
    ASSERT_EQ(mincore(block, kPages * kPageSize, present), 0);
    // Bit 0 of each mincore entry marks the page as present.
    for (size_t page = 1; page + 1 < kPages; ++page) EXPECT_TRUE(present[page] & 1) << page;
    for (size_t i = 0; i < 3 * kPageSize; ++i) ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7 + 1)) << i;
    for (size_t i = 3 * kPageSize; i < kPages * kPageSize; ++i) ASSERT_EQ(block[i], 0) << i;
    pageAllocator().free(block, kPages * kPageSize);
}

}  // namespace
