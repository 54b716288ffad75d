#include "sim/tick_kept.h"

#include <emmintrin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "game/alloc.h"
#include "game/kinds.h"

namespace {

constexpr uint64_t kWords = kActorCapacity / 64;
constexpr uint64_t kChunks = 64;  // parts of the check, each a whole number of bit words
constexpr uint64_t kChunkSlots = kActorCapacity / kChunks;
static_assert(kChunkSlots % 64 == 0);
constexpr uint32_t kMaxCellCount = 0xFFF;

// Never freed: the kept part lives as long as the process, like the State.
struct Kept {
    const State* owner;  // the State the static part was sorted from
    bool sorted;
    bool changed[kChunks];  // this tick's check found a static slot come, gone or moved
    uint32_t moving[kChunks];
    uint64_t static_count;
    uint64_t touched_count;
    uint64_t fixed[kWords];  // the slots of the static part when it was last sorted
    uint64_t skip[kWords];
    uint32_t static_cell[kActorCapacity];  // cell of each slot of the static part
    uint32_t moving_slot[kActorCapacity];  // per chunk from its first slot on: moving slots...
    uint32_t moving_cell[kActorCapacity];  // ...and their cells, in slot order
    uint32_t touched[kActorCapacity];      // cells holding moving slots this tick
    uint32_t by_cell[kActorCapacity];      // this tick's moving slots grouped by cell
    uint32_t static_words[kGridCells];     // count << 20 | start of the static part alone
    uint32_t moving_count[kGridCells];     // this tick's moving slots per cell, 0 elsewhere
    uint32_t moving_start[kGridCells];     // where a cell's moving slots start in by_cell
    CollisionGrid grid;                    // the static part, then the cells merged this tick
};
static_assert(std::is_trivially_destructible_v<Kept>);

Kept* kept() {
    static Kept* k = [] {
        void* mem = hugePageAllocator().alloc(sizeof(Kept), alignof(Kept));
        if (mem == nullptr) std::abort();
        return static_cast<Kept*>(mem);  // zero-filled pages
    }();
    return k;
}

// Trees and the chest: in use, static and not an explosion (explosions come and go).
bool inStaticPart(const KindInfo& row) { return row.category == Category::Static && row.id != Explosion; }

void setBit(uint64_t* words, uint64_t slot) { words[slot / 64] |= uint64_t{1} << (slot % 64); }
bool hasBit(const uint64_t* words, uint64_t slot) { return (words[slot / 64] >> (slot % 64) & 1) != 0; }

// One chunk of the check: the hurt bytes, the pass-over bits, the moving slots with their cells,
// and whether the static part still holds.
struct ChunkCheck {
    State* s;
    Kept* k;
};

void checkChunk(void* arg, uint64_t chunk) {
    State& s = *static_cast<ChunkCheck*>(arg)->s;
    Kept& k = *static_cast<ChunkCheck*>(arg)->k;
    const uint64_t first = chunk * kChunkSlots;
    uint64_t fixed[kChunkSlots / 64] = {};
    uint64_t skip[kChunkSlots / 64] = {};
    uint32_t moving = 0;
    bool changed = false;
    forEachInUse(s.meta + first, kChunkSlots, [&](uint64_t local) {
        const uint64_t slot = first + local;
        game::Res& res = s.res[slot];
        if (res.hurt != 0) res.hurt = 0;
        const KindInfo& row = kindInfo(s.meta[slot].kind());
        const uint32_t cell = gridCell(s.pos[slot]);
        if (inStaticPart(row)) {
            setBit(fixed, local);
            if (visitDoesNothing(row, res.health != 0)) setBit(skip, local);
            if (k.static_cell[slot] != cell) {
                k.static_cell[slot] = cell;
                changed = true;
            }
        } else {
            k.moving_slot[first + moving] = static_cast<uint32_t>(slot);
            k.moving_cell[first + moving] = cell;
            ++moving;
        }
        return true;
    });
    for (uint64_t w = 0; w < kChunkSlots / 64; ++w) {
        changed = changed || k.fixed[first / 64 + w] != fixed[w];
        k.fixed[first / 64 + w] = fixed[w];
        k.skip[first / 64 + w] = skip[w];
    }
    k.moving[chunk] = moving;
    k.changed[chunk] = changed;
}

// Counting sort of the static part by cell. False when a cell holds more than a count field says.
bool sortStaticPart(Kept& k) {
    std::memset(k.moving_count, 0, sizeof k.moving_count);  // as the counts per cell here
    uint64_t n = 0;
    for (uint64_t w = 0; w < kWords; ++w)
        for (uint64_t bits = k.fixed[w]; bits != 0; bits &= bits - 1) {
            ++k.moving_count[k.static_cell[w * 64 + __builtin_ctzll(bits)]];
            ++n;
        }
    bool fits = true;
    uint32_t start = 0;
    for (uint64_t c = 0; c < kGridCells; ++c) {
        const uint32_t count = k.moving_count[c];
        fits = fits && count <= kMaxCellCount;
        k.static_words[c] = (count & kMaxCellCount) << 20 | start;
        k.moving_start[c] = start;
        start += count;
        k.moving_count[c] = 0;
    }
    for (uint64_t w = 0; w < kWords; ++w)
        for (uint64_t bits = k.fixed[w]; bits != 0; bits &= bits - 1) {
            const uint64_t slot = w * 64 + __builtin_ctzll(bits);
            k.grid.slots[k.moving_start[k.static_cell[slot]]++] = static_cast<uint32_t>(slot);
        }
    std::memcpy(k.grid.cells, k.static_words, sizeof k.static_words);
    k.static_count = n;
    k.touched_count = 0;
    return fits;
}

// Each cell with moving slots gets a list of its own after the static part: its static slots
// and its moving slots merged in slot order. False when a cell or the list would overflow.
bool mergeMoving(Kept& k) {
    for (uint64_t c = 0; c < k.touched_count; ++c) k.grid.cells[k.touched[c]] = k.static_words[k.touched[c]];
    k.touched_count = 0;
    for (uint64_t chunk = 0; chunk < kChunks; ++chunk)
        for (uint64_t m = chunk * kChunkSlots; m < chunk * kChunkSlots + k.moving[chunk]; ++m)
            if (k.moving_count[k.moving_cell[m]]++ == 0) k.touched[k.touched_count++] = k.moving_cell[m];
    uint32_t start = 0;
    for (uint64_t c = 0; c < k.touched_count; ++c) {
        k.moving_start[k.touched[c]] = start;
        start += k.moving_count[k.touched[c]];
    }
    for (uint64_t chunk = 0; chunk < kChunks; ++chunk)
        for (uint64_t m = chunk * kChunkSlots; m < chunk * kChunkSlots + k.moving[chunk]; ++m)
            k.by_cell[k.moving_start[k.moving_cell[m]]++] = k.moving_slot[m];
    bool fits = true;
    uint64_t out = k.static_count;
    for (uint64_t c = 0; c < k.touched_count; ++c) {
        const uint32_t cell = k.touched[c];
        const uint32_t moving = k.moving_count[cell];
        k.moving_count[cell] = 0;
        const uint32_t* fixed = k.grid.slots + cellStart(k.static_words[cell]);
        const uint32_t* fixed_end = fixed + cellCount(k.static_words[cell]);
        const uint32_t* mover = k.by_cell + k.moving_start[cell] - moving;
        const uint32_t* mover_end = mover + moving;
        const uint64_t total = (fixed_end - fixed) + moving;
        if (total > kMaxCellCount || out + total > kActorCapacity) {
            fits = false;
            continue;
        }
        k.grid.cells[cell] = static_cast<uint32_t>(total << 20 | out);
        while (fixed < fixed_end || mover < mover_end)
            k.grid.slots[out++] =
                (mover == mover_end || (fixed < fixed_end && *fixed < *mover)) ? *fixed++ : *mover++;
    }
    return fits;
}

}  // namespace

bool visitDoesNothing(const KindInfo& row, bool alive) {
    return alive && row.category == Category::Static && row.id != Explosion && row.gets_skeleton == 0;
}

CollisionGrid* keepTickGrid(State& s, WorkerPool* pool, PoolWork also) {
    Kept& k = *kept();
    ChunkCheck check{&s, &k};
    const PoolWork work[] = {{PoolTask{checkChunk, &check}, kChunks}, also};
    runPoolWork(pool, work);
    bool same = k.sorted && k.owner == &s;
    for (bool c : k.changed) same = same && !c;
    if (!same) {
        k.owner = &s;
        k.sorted = sortStaticPart(k);
    }
    if (!k.sorted) return nullptr;
    return mergeMoving(k) ? &k.grid : nullptr;
}

const uint64_t* keptSkipWords() { return kept()->skip; }

bool keptUnskipAround(const CollisionGrid& grid, Vec3 at) {
    Kept& k = *kept();
    bool any = false;
    forEachListedAround(grid, at, [&](uint32_t j) {
        if (!hasBit(k.skip, j)) return;
        k.skip[j / 64] &= ~(uint64_t{1} << (j % 64));
        any = true;
    });
    return any;
}

uint64_t inUseBits(const game::Meta* meta, uint64_t word) {
    const __m128i one = _mm_set1_epi16(1);
    const auto* p = reinterpret_cast<const __m128i*>(meta + word * 64);
    uint64_t bits = 0;
    for (uint64_t k = 0; k < 4; ++k) {
        const __m128i a = _mm_cmpeq_epi16(_mm_and_si128(_mm_loadu_si128(p + 2 * k), one), one);
        const __m128i b = _mm_cmpeq_epi16(_mm_and_si128(_mm_loadu_si128(p + 2 * k + 1), one), one);
        bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << (16 * k);
    }
    return bits;
}
