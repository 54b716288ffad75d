#pragma once
// The simulation's particles, drawn on the main thread after the render jobs as small dots lit
// like the surfaces around them.
#include <cstdint>

#include "game/state.h"
#include "render/context.h"
#include "render/render.h"

// 2 x 2 dots while more than a second of life is left, single pixels after that.
void drawParticles(State& s, const RenderContext& ctx);

// Colour of a particle at p facing the camera along n, z deep in the view, before clamping.
Rgb shadeParticle(const RenderContext& ctx, Vec3 p, Vec3 n, float z, Rgb albedo);

// Share of sunlight at p from the shadow heights: 1 up to 1.2 units below them, 0 beyond 3.5.
float particleSunVisibility(const map::Map& m, Vec3 p);

// Nearest integer, halves to even; -1 for what cannot be a pixel (not a number, or huge).
int64_t particlePixelCoord(float v);
