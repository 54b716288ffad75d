#pragma once
// What the frame paints after the render jobs and the particles: the star field and the sky.
#include <cstdint>

#include "game/state.h"
#include "render/context.h"

// The star field's generator (small fast counting generator, 64-bit words).
struct Sfc64 {
    uint64_t a, b, c, counter;

    uint64_t next() {
        const uint64_t r = a + b + counter;
        ++counter;
        a = b ^ (b >> 11);
        b = c + (c << 3);
        c = ((c << 24) | (c >> 40)) + r;
        return r;
    }
};
// The same state every frame, so the star field never changes.
inline constexpr Sfc64 kStarSeed{0x25FD2595E35A6071ull, 0x5F26C275AFBAC491ull, 0x73871D4BF4F7A915ull, 13};
inline constexpr uint32_t kStarCount = 5000;

// Daylight amount of the stars and the sky: near 1 by day, near 0 by night.
float daylightAmount(float time);

void drawStars(const RenderContext& ctx);
// The same stars: the generator's draws on this thread, where each star lands in `parts` ranges
// on the pool's workers (without a pool, on this thread), then the stars marked in order.
inline constexpr uint32_t kStarParts = 16;
void drawStarsSplit(const RenderContext& ctx, WorkerPool* pool, uint32_t parts);
// With a pool, bands of rows are drawn by its workers; the picture is the same either way.
void drawSky(const RenderContext& ctx, WorkerPool* pool = nullptr);
