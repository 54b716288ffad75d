#pragma once
// What the frame builds for its render jobs before it sorts them: the RenderContext with the
// camera basis and the day light, the pose map, and the light grid.
#include "game/alloc.h"
#include "game/error.h"
#include "game/state.h"
#include "game/worker_pool.h"
#include "render/context.h"

// Day factor 0 at full day, 1 at full night, over a 500-second day.
float dayFactor(float sim_time);
DayLight dayLight(float sim_time);

// Fills the context with the frame's values, builds the pose map from the skeletons and
// clears the depth buffer to the far distance.
Status buildRenderContext(State& s, RenderContext& ctx, Allocator arena);
// The same without the depth clear, which clearDepth does, or depthClearWork in bands of rows.
Status fillRenderContext(State& s, RenderContext& ctx, Allocator arena);
void clearDepth(const RenderContext& ctx);
PoolWork depthClearWork(const RenderContext& ctx);

// Counting sort of the light sources into their 16 x 16 cells. Sources beyond the list's
// capacity, or beyond the 12-bit count of one cell, are left out. With a summary, it is filled
// for the grid too.
void fillLightGrid(const State& s, LightGrid& grid, LightSummary* summary = nullptr);
// The same grid, the slots and the cells cut into `parts` ranges that the pool's workers take at
// once (without a pool, this thread one after the other); only the count of the sources, in slot
// order, stays on this thread. Its scratch memory comes from `arena`.
inline constexpr uint32_t kLightParts = 16;
inline constexpr uint32_t kLightPartsMax = 256;
Status fillLightGridSplit(const State& s, LightGrid& grid, LightSummary* summary, Allocator arena,
                          WorkerPool* pool, uint32_t parts);

// The split grid in its steps, so that a frame can run its parts along with other work: the
// parts clear their cells and find their sources (lightFindWork); this thread sees whether any
// source can be left out and if so counts them all in slot order (countSplitLights); the parts
// count (unless done) and place the sources of their own cells (lightPlaceWork).
struct LightPart;
struct LightGridSplit {
    const State* s;
    LightGrid* grid;
    LightSummary* summary;  // or null
    LightPart* parts;
    uint32_t part_count;
    bool parts_count_cells;
    uint32_t* listed_slots;  // the sources the count takes, in slot order, and their cells
    uint32_t* listed_cells;
    uint32_t* placing_slots;  // the same by the part that owns their cell
    uint32_t* placing_cells;
    uint32_t* fill;
};
Status startLightGridSplit(const State& s, LightGrid& grid, LightSummary* summary, Allocator arena, uint32_t parts,
                           LightGridSplit& split);
PoolWork lightFindWork(LightGridSplit& split);
void countSplitLights(LightGridSplit& split);
PoolWork lightPlaceWork(LightGridSplit& split);
bool isLightSource(const State& s, uint64_t slot);
