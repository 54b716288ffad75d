#pragma once
// One work item of a frame's render jobs, as a worker runs it.
#include <cstdint>

struct RenderContext;

// The item's low byte picks the renderer: 0 draws the actor in the upper bits, any other kind
// the terrain chunk.
void runRenderItem(RenderContext* ctx, uint32_t item);

// Starts loading the records the item's renderer reads first.
void prefetchRenderItem(RenderContext* ctx, uint32_t item);
