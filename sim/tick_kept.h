#pragma once
// What the tick keeps from one tick to the next, outside the State (whose layout is fixed), so
// that the collision grid and the actor pass cost little where nothing moves.
//
// Trees and the chest never move: their part of the collision grid is sorted by cell once, and
// again only when one of them comes, goes or is found in another cell. Every other in-use slot
// is merged into it each tick, so each cell lists its slots in increasing order, exactly as
// the plain rebuild of all slots does. The actor pass passes over alive trees and chests, whose
// visit does nothing.
//
// Every tick starts with a check of all in-use slots against the kept part (meta, cell of the
// position, health), split over the workers. So a write from outside the tick (a restored
// image, the use action, the mode switch, a test) is followed without being announced, and no
// writer has to remember to say so.
#include <atomic>
#include <cstdint>

#include "game/state.h"
#include "game/worker_pool.h"
#include "sim/cell_sort.h"
#include "sim/tick.h"

// Maps the kept part (about 9 MiB) on the first call; false when it cannot be had. Every other
// function here but visitDoesNothing and inUseBits needs it mapped.
bool mapKeptMemory();

// Whether the visit of an in-use slot of this row and health would do nothing: an alive static
// actor that is not an explosion and gets no skeleton.
bool visitDoesNothing(const KindInfo& row, bool alive);

// The kept grid of a tick is made in three steps, the first two in one run of the workers:
// 1. checkWork, as the tick starts: clears the hurt byte of every in-use slot, marks the slots
//    the actor pass passes over, finds the moving slots, and re-sorts the static part when it
//    changed (the chunk of the check that finishes last does).
// 2. mergeWork, claimed after the check's chunks: each band of cell columns waits for the check,
//    then merges its moving slots into the grid. Work that reads the grid around a column waits
//    for bandsMerged first (in the same run, the items claimed after the bands').
// 3. finishTickGrid, after the run: the grid for this tick, merged on this thread after all when
//    a band's lists did not fit its room; null when the plain grid is needed (a cell holding
//    more than a 12-bit count, which the plain grid wraps). The hurt bytes are cleared either way.
PoolWork checkWork(State& s);
// Waits until another item of the same run sets the flag (it was claimed before the waiting one,
// so it is running), and returns what it set.
uint8_t awaitFlag(const std::atomic<uint8_t>& flag);
PoolWork mergeWork();
// Waits until the bands holding cell columns first..last are merged; false when one of them
// did not fit (its lists are made in step 3).
bool bandsMerged(int64_t first_column, int64_t last_column);
CollisionGrid* finishTickGrid();
// The kept grid, complete once step 3 returns it.
CollisionGrid* keptGrid();

// Passed-over slots, one bit per slot, valid from the check's run to the end of the tick.
const uint64_t* keptSkipWords();

// After an explosion's visit at `at`: what stands in the nine cells around it may have been
// killed, so the pass visits those slots after all. True when a slot was taken off the list.
bool keptUnskipAround(const CollisionGrid& grid, Vec3 at);

// The in-use bits of the 64 slots from 64 * word on.
uint64_t inUseBits(const game::Meta* meta, uint64_t word);
