#pragma once
// The render jobs of a frame over a context just built, each pass on its own: the picture that
// the particles, the stars and the sky then paint over.
#include "game/state.h"
#include "sim/render_setup.h"
#include "sim/visibility.h"

// The grid must outlive every use of ctx.
inline bool drawBandJobs(State& s, RenderContext& ctx, Allocator arena, LightGrid& grid) {
    fillLightGrid(s, grid);
    ctx.lights = &grid;
    Bands bands{};
    return sortIntoBands(s, ctx, arena, bands) && submitAndWait(s, ctx, bands);
}
