#pragma once
// The counting sort by 16 x 16 world cell that both the light grid and the collision grid use.
// A cell word is count << 20 | start (12 and 20 bits); while counting, the low eight bits of a
// count wait in a byte of their own and carry into the word every 256.
#include <cstdint>
#include <cstring>
#include <span>

#include "game/state.h"

inline constexpr uint32_t cellCount(uint32_t word) { return word >> 20; }
inline constexpr uint32_t cellStart(uint32_t word) { return word & 0xFFFFF; }

inline void countInCell(uint32_t& word, uint8_t& counter) {
    if (counter == 255) {
        counter = 0;
        word += 256u << 20;
    } else {
        ++counter;
    }
}

// Folds the counters into the words and gives every cell its start, the running total of the
// counts before it (from `start` on, for a part of the grid); a count past 4,095 wraps. Each
// cursor starts at its cell's start. Most cells count nothing, so runs of eight empty cells are
// passed over at once.
inline void assignCellStarts(std::span<uint32_t> cells, std::span<const uint8_t> counters,
                             std::span<uint32_t> cursors, uint32_t start = 0) {
    const auto assign = [&](size_t cell) {
        const uint32_t count = (cellCount(cells[cell]) + counters[cell]) & 0xFFF;
        cells[cell] = count << 20 | start;
        cursors[cell] = start;
        start = (start + count) & 0xFFFFF;
    };
    const size_t whole = cells.size() & ~size_t{7};
    for (size_t cell = 0; cell < whole; cell += 8) {
        uint64_t counted;
        std::memcpy(&counted, &counters[cell], sizeof counted);
        uint32_t words = 0;
        for (size_t k = 0; k < 8; ++k) words |= cells[cell + k];
        if (counted == 0 && cellCount(words) == 0) {
            for (size_t k = 0; k < 8; ++k) cells[cell + k] = start;
            for (size_t k = 0; k < 8; ++k) cursors[cell + k] = start;
        } else {
            for (size_t k = 0; k < 8; ++k) assign(cell + k);
        }
    }
    for (size_t cell = whole; cell < cells.size(); ++cell) assign(cell);
}

// Calls visit(slot) for every in-use slot of `meta`, in ascending order, until visit returns
// false; runs of free slots are passed over four at a time.
template <class Visit>
inline void forEachInUse(const game::Meta* meta, uint64_t count, Visit&& visit) {
    constexpr uint64_t kInUse4 = 0x0001000100010001ull * game::Meta::kInUse;
    const uint64_t whole = count & ~uint64_t{3};
    for (uint64_t slot = 0; slot < whole; slot += 4) {
        uint64_t four;
        std::memcpy(&four, meta + slot, sizeof four);
        if ((four & kInUse4) == 0) continue;
        for (uint64_t k = 0; k < 4; ++k)
            if (meta[slot + k].inUse() && !visit(slot + k)) return;
    }
    for (uint64_t slot = whole; slot < count; ++slot)
        if (meta[slot].inUse() && !visit(slot)) return;
}
