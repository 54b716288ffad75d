#pragma once
// Hints that start loading what a body's step will read at random places in memory, so that
// the loads of the next few bodies overlap the step being run. Only hints: nothing is read.
#include "game/state.h"
#include "sim/tick.h"
#include "sim/tick_kept.h"
#include "world/terrain.h"

// The height texels under `p` and the grid cells around it.
inline void prefetchAround(const State& s, const CollisionGrid& grid, Vec3 p) {
    const float* h = s.map.height.data;
    const uint64_t x = terrain::texelIndex(p.x * 0.5f), z = terrain::texelIndex(p.z * 0.5f);
    __builtin_prefetch(h + z * terrain::kSide + x);
    __builtin_prefetch(h + (z < terrain::kSide - 1 ? z + 1 : z) * terrain::kSide + x);
    const uint64_t cx = gridAxis(p.x), cz = gridAxis(p.z);
    for (uint64_t row = cz > 0 ? cz - 1 : 0; row <= cz + 1 && row < kGridSide; ++row)
        __builtin_prefetch(grid.cells + row * kGridSide + cx);
}

// The lists of the cells around `p` (their cell words hinted before).
inline void prefetchCellLists(const CollisionGrid& grid, Vec3 p) {
    const int64_t cx = gridAxis(p.x), cz = gridAxis(p.z);
    for (int64_t z = cz - 1; z <= cz + 1; ++z) {
        if (z < 0 || z >= kGridSide) continue;
        for (int64_t x = cx - 1; x <= cx + 1; ++x) {
            if (x < 0 || x >= kGridSide) continue;
            const uint32_t word = grid.cells[z * kGridSide + x];
            if (cellCount(word) != 0) __builtin_prefetch(grid.slots + cellStart(word) % kActorCapacity);
        }
    }
}

// The records contact detection reads of every body listed in the cells around `p` to pass it
// over (most are out of reach; the few in reach are read further).
inline void prefetchBodiesAround(const State& s, const CollisionGrid& grid, Vec3 p) {
    forEachListedAround(grid, p, [&](uint32_t j) {
        __builtin_prefetch(&s.meta[j]);
        __builtin_prefetch(&s.pos[j]);
    });
}
