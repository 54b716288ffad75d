#pragma once
// What the frame builds for its render jobs before it sorts them: the RenderContext with the
// camera basis and the day light, the pose map, and the light grid.
#include "game/alloc.h"
#include "game/error.h"
#include "game/state.h"
#include "render/context.h"

// Day factor 0 at full day, 1 at full night, over a 500-second day.
float dayFactor(float sim_time);
DayLight dayLight(float sim_time);

// Fills the context with the frame's values, builds the pose map from the skeletons and
// clears the depth buffer to the far distance.
Status buildRenderContext(State& s, RenderContext& ctx, Allocator arena);

// Counting sort of the light sources into their 16 x 16 cells. Sources beyond the list's
// capacity, or beyond the 12-bit count of one cell, are left out.
void fillLightGrid(const State& s, LightGrid& grid);
// The same grid, the slots and the cells cut into `parts` ranges that the pool's workers take at
// once (without a pool, this thread one after the other); only the count of the sources, in slot
// order, stays on this thread. Its scratch memory comes from `arena`.
inline constexpr uint32_t kLightParts = 16;
inline constexpr uint32_t kLightPartsMax = 256;
Status fillLightGridSplit(const State& s, LightGrid& grid, Allocator arena, WorkerPool* pool, uint32_t parts);
bool isLightSource(const State& s, uint64_t slot);
