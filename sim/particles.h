#pragma once
// The simulation's particles, drawn on the main thread after the render jobs as small dots lit
// like the surfaces around them.
#include <cstdint>

#include "game/state.h"
#include "render/context.h"
#include "render/render.h"
#include "world/random.h"

// A random vector shorter than 1 from three draws (direction from the first two, length the
// third itself, so short vectors are the more frequent).
Vec3 randomInBall(rng::Xoshiro256& g);

// Appends the particle that `make` builds, only while the store has room. `make` draws the
// particle's random numbers, so a full store draws none.
template <class Make>
void appendParticle(State& s, Make&& make) {
    if (s.particle_count >= kParticleCapacity) return;
    s.particles[s.particle_count] = make();
    s.particle_count += 1;
}

// One tick of life, gravity and motion for every particle; the spent ones are dropped and
// the others keep their order.
void ageParticles(State& s);

// 2 x 2 dots while more than a second of life is left, single pixels after that.
void drawParticles(State& s, const RenderContext& ctx);

// Colour of a particle at p facing the camera along n, z deep in the view, before clamping.
Rgb shadeParticle(const RenderContext& ctx, Vec3 p, Vec3 n, float z, Rgb albedo);

// Share of sunlight at p from the shadow heights: 1 up to 1.2 units below them, 0 beyond 3.5.
float particleSunVisibility(const map::Map& m, Vec3 p);

// Nearest integer, halves to even; -1 for what cannot be a pixel (not a number, or huge).
int64_t particlePixelCoord(float v);
