#include "sim/tick_kept.h"

#include <emmintrin.h>
#include <sched.h>

#include <atomic>
#include <cstring>
#include <type_traits>

#include "game/alloc.h"
#include "game/kinds.h"
#include "sim/tick_timing.h"

namespace {

constexpr uint64_t kWords = kActorCapacity / 64;
constexpr uint64_t kChunks = 64;  // parts of the check, each a whole number of bit words
constexpr uint64_t kChunkSlots = kActorCapacity / kChunks;
static_assert(kChunkSlots % 64 == 0);
constexpr uint32_t kMaxCellCount = 0xFFF;
// The moving slots are merged into the grid on the workers in bands of cell columns, each band
// writing its cells' lists into a room of its own after the static part.
constexpr uint32_t kBandColumns = 8;
constexpr uint32_t kBands = kGridSide / kBandColumns;
constexpr uint32_t kBandCells = kBandColumns * kGridSide;
static_assert(kBands <= 0xFFFF && kChunkSlots <= 0xFFFF);

// Never freed: the kept part lives as long as the process, like the State.
struct Kept {
    const State* owner;  // the State the static part was sorted from
    State* checking;     // the State of this tick's check
    bool sorted;
    std::atomic<uint32_t> chunks_checked;  // this tick's chunks of the check done
    std::atomic<uint8_t> check_state;      // kCheckPending, kCheckSorted or kCheckUnsorted this tick
    bool changed[kChunks];                 // this tick's check found a static slot come, gone or moved
    uint32_t moving[kChunks];
    uint16_t band_first[kChunks][kBands + 1];  // where each band's moving slots start in a chunk's
    std::atomic<uint8_t> band_state[kBands];   // kBandPending, kBandMerged or kBandFull this tick
    uint32_t band_touched_count[kBands];
    uint32_t band_room;
    uint64_t static_count;
    uint64_t touched_count;
    uint64_t fixed[kWords];  // the slots of the static part when it was last sorted
    uint64_t skip[kWords];
    uint32_t static_cell[kActorCapacity];       // cell of each slot of the static part
    uint32_t moving_slot[kActorCapacity];       // per chunk from its first slot on: moving slots...
    uint32_t moving_cell[kActorCapacity];       // ...and their cells, band by band in slot order
    uint32_t band_touched[kBands][kBandCells];  // a band's cells holding moving slots this tick
    uint32_t touched[kActorCapacity];           // cells holding moving slots this tick
    uint32_t by_cell[kActorCapacity];           // this tick's moving slots grouped by cell
    uint32_t static_words[kGridCells];          // count << 20 | start of the static part alone
    uint32_t moving_count[kGridCells];          // this tick's moving slots per cell, 0 elsewhere
    uint32_t moving_start[kGridCells];          // where a cell's moving slots start in by_cell
    CollisionGrid grid;                         // the static part, then the cells merged this tick
};
static_assert(std::is_trivially_destructible_v<Kept>);

// Mapped by mapKeptMemory before the first kept tick (zero-filled pages); the kept path runs
// only once it is.
Kept* keptBlock = nullptr;

Kept* kept() { return keptBlock; }

// Trees and the chest: in use, static and not an explosion (explosions come and go).
bool inStaticPart(const KindInfo& row) { return row.category == Category::Static && row.id != Explosion; }

void setBit(uint64_t* words, uint64_t slot) { words[slot / 64] |= uint64_t{1} << (slot % 64); }
bool hasBit(const uint64_t* words, uint64_t slot) { return (words[slot / 64] >> (slot % 64) & 1) != 0; }

uint32_t bandOf(uint32_t cell) { return cell % kGridSide / kBandColumns; }
static_assert(kBandCells <= 0x10000);
constexpr uint8_t kBandPending = 0, kBandMerged = 1, kBandFull = 2;
constexpr uint8_t kCheckPending = 0, kCheckSorted = 1, kCheckUnsorted = 2;

// A chunk's moving slots grouped by band, each band's in slot order.
void sortMoversByBand(Kept& k, uint64_t chunk, const uint32_t* slot, const uint32_t* cell, uint32_t n) {
    uint16_t* first = k.band_first[chunk];
    std::memset(first, 0, sizeof k.band_first[chunk]);
    for (uint32_t m = 0; m < n; ++m) ++first[bandOf(cell[m]) + 1];
    for (uint32_t b = 0; b < kBands; ++b) first[b + 1] = static_cast<uint16_t>(first[b + 1] + first[b]);
    uint16_t at[kBands];
    std::memcpy(at, first, sizeof at);
    const uint64_t base = chunk * kChunkSlots;
    for (uint32_t m = 0; m < n; ++m) {
        const uint16_t to = at[bandOf(cell[m])]++;
        k.moving_slot[base + to] = slot[m];
        k.moving_cell[base + to] = cell[m];
    }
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

// After the last chunk of the check: the static part re-sorted when it changed, and the bands
// told whether they may merge.
void finishCheck(Kept& k) {
    bool same = k.sorted && k.owner == k.checking;
    for (bool c : k.changed) same = same && !c;
    if (!same) {
        k.owner = k.checking;
        k.sorted = sortStaticPart(k);
    }
    k.band_room = static_cast<uint32_t>((kActorCapacity - k.static_count) / kBands);
    k.check_state.store(k.sorted ? kCheckSorted : kCheckUnsorted, std::memory_order_release);
}

// One chunk of the check: the hurt bytes, the pass-over bits, the moving slots with their cells,
// and whether the static part still holds. The chunk that finishes last finishes the check.
void checkChunk(void* arg, uint64_t chunk) {
    Kept& k = *static_cast<Kept*>(arg);
    State& s = *k.checking;
    const uint64_t first = chunk * kChunkSlots;
    uint64_t fixed[kChunkSlots / 64] = {};
    uint64_t skip[kChunkSlots / 64] = {};
    uint32_t mover_slot[kChunkSlots], mover_cell[kChunkSlots];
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
            mover_slot[moving] = static_cast<uint32_t>(slot);
            mover_cell[moving] = cell;
            ++moving;
        }
        return true;
    });
    sortMoversByBand(k, chunk, mover_slot, mover_cell, moving);
    for (uint64_t w = 0; w < kChunkSlots / 64; ++w) {
        changed = changed || k.fixed[first / 64 + w] != fixed[w];
        k.fixed[first / 64 + w] = fixed[w];
        k.skip[first / 64 + w] = skip[w];
    }
    k.moving[chunk] = moving;
    k.changed[chunk] = changed;
    if (k.chunks_checked.fetch_add(1, std::memory_order_acq_rel) == kChunks - 1) finishCheck(k);
}

// A cell's list whose `moving` slots (in slot order) already lie at its front, before room for
// its static slots, up to `end`: the two merged from the back, so no moving slot is written over
// before it is read.
void mergeCellFromBack(Kept& k, uint32_t cell, uint32_t moving, uint32_t end) {
    const uint32_t fixed_count = cellCount(k.static_words[cell]);
    const uint32_t start = end - moving;
    const uint32_t* fixed = k.grid.slots + cellStart(k.static_words[cell]);
    uint32_t* list = k.grid.slots + start;
    int64_t f = int64_t{fixed_count} - 1, m = int64_t{moving} - 1;
    for (int64_t w = int64_t{fixed_count} + moving - 1; f >= 0; --w)
        list[w] = (m < 0 || fixed[f] > list[m]) ? fixed[f--] : list[m--];
    k.grid.cells[cell] = (fixed_count + moving) << 20 | start;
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

// Calls visit(slot, cell) for each moving slot of the band, in slot order.
template <class Visit>
void forEachMoverOfBand(const Kept& k, uint32_t band, Visit&& visit) {
    for (uint64_t chunk = 0; chunk < kChunks; ++chunk)
        for (uint32_t m = k.band_first[chunk][band]; m < k.band_first[chunk][band + 1]; ++m)
            visit(k.moving_slot[chunk * kChunkSlots + m], k.moving_cell[chunk * kChunkSlots + m]);
}

// A cell of a band numbered within the band, so that what the merge notes per cell stays close.
uint32_t inBand(uint32_t cell) { return cell / kGridSide * kBandColumns + cell % kBandColumns; }

// One band of the merge: the cells it gave lists last tick back to the static part, then each
// cell holding moving slots a list of its own in the band's room, static and moving slots merged
// in slot order.
void mergeBand(void* arg, uint64_t item) {
    Kept& k = *static_cast<Kept*>(arg);
    const auto band = static_cast<uint32_t>(item);
    if (awaitFlag(k.check_state) != kCheckSorted) {
        k.band_state[band].store(kBandFull, std::memory_order_release);
        return;
    }
    uint32_t* touched = k.band_touched[band];
    for (uint32_t n = 0; n < k.band_touched_count[band]; ++n)
        k.grid.cells[touched[n]] = k.static_words[touched[n]];
    uint32_t count[kBandCells] = {};
    uint32_t at[kBandCells];
    uint32_t touched_count = 0;
    forEachMoverOfBand(k, band, [&](uint32_t, uint32_t cell) {
        if (count[inBand(cell)]++ == 0) touched[touched_count++] = cell;
    });
    k.band_touched_count[band] = touched_count;
    uint64_t out = k.static_count + uint64_t{band} * k.band_room;
    const uint64_t end = out + k.band_room;
    bool fits = true;
    for (uint32_t n = 0; n < touched_count; ++n) {
        const uint64_t total = cellCount(k.static_words[touched[n]]) + count[inBand(touched[n])];
        fits = fits && total <= kMaxCellCount && out + total <= end;
        at[inBand(touched[n])] = static_cast<uint32_t>(out);  // its moving slots go first
        out += total;
    }
    if (fits) {
        forEachMoverOfBand(k, band,
                           [&](uint32_t slot, uint32_t cell) { k.grid.slots[at[inBand(cell)]++] = slot; });
        for (uint32_t n = 0; n < touched_count; ++n)
            mergeCellFromBack(k, touched[n], count[inBand(touched[n])], at[inBand(touched[n])]);
    }
    k.band_state[band].store(fits ? kBandMerged : kBandFull, std::memory_order_release);
}

}  // namespace

bool mapKeptMemory() {
    if (keptBlock == nullptr)
        keptBlock = static_cast<Kept*>(hugePageAllocator().alloc(sizeof(Kept), alignof(Kept)));
    return keptBlock != nullptr;
}

bool visitDoesNothing(const KindInfo& row, bool alive) {
    return alive && row.category == Category::Static && row.id != Explosion && row.gets_skeleton == 0;
}

PoolWork checkWork(State& s) {
    Kept& k = *kept();
    k.checking = &s;
    k.chunks_checked.store(0, std::memory_order_relaxed);
    k.check_state.store(kCheckPending, std::memory_order_relaxed);
    for (auto& state : k.band_state) state.store(kBandPending, std::memory_order_relaxed);
    return {PoolTask{checkChunk, &k}, kChunks};
}

uint8_t awaitFlag(const std::atomic<uint8_t>& flag) {
    uint8_t value;
    for (uint32_t spins = 0; (value = flag.load(std::memory_order_acquire)) == 0; ++spins) {
        if (spins < 4096)
            _mm_pause();
        else
            sched_yield();
    }
    return value;
}

PoolWork mergeWork() { return {PoolTask{mergeBand, kept()}, kBands}; }

bool bandsMerged(int64_t first_column, int64_t last_column) {
    Kept& k = *kept();
    const int64_t last = last_column < kGridSide ? last_column : kGridSide - 1;
    bool merged = true;
    for (int64_t band = (first_column > 0 ? first_column : 0) / kBandColumns; band <= last / kBandColumns;
         ++band) {
        merged = awaitFlag(k.band_state[band]) == kBandMerged && merged;
    }
    return merged;
}

CollisionGrid* finishTickGrid() {
    Kept& k = *kept();
    if (!k.sorted) return nullptr;
    bool full = false;
    for (auto& state : k.band_state) full = full || state.load(std::memory_order_relaxed) != kBandMerged;
    if (!full) return &k.grid;
    return timedStep(TickPart::Merge, [&] { return mergeMoving(k); }) ? &k.grid : nullptr;
}

CollisionGrid* keptGrid() { return &kept()->grid; }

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
