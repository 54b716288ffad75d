#pragma once
// What the frame builds for its render jobs: the RenderContext with the camera basis and the
// day light, the pose map, the light grid, and the visible chunks and actors in eight
// distance bands.
#include "game/alloc.h"
#include "game/error.h"
#include "game/state.h"
#include "render/context.h"
#include "sim/aim.h"

inline constexpr uint32_t kBandCount = 8;
inline constexpr uint64_t kBandInitialCapacity = 12500;
inline constexpr float kBandScale = 0.11067972f;  // 7 / sqrt(far)

struct DayLight {
    Vec3 sun;
    Vec3 sky;
    Vec3 ground;
};
// Day factor 0 at full day, 1 at full night, over a 500-second day.
float dayFactor(float sim_time);
DayLight dayLight(float sim_time);

// Fills the context with the frame's values, builds the pose map from the skeletons and
// clears the depth buffer to the far distance.
Status buildRenderContext(State& s, RenderContext& ctx, Allocator arena);

// Counting sort of the light sources into their 16 x 16 cells. Sources beyond the list's
// capacity, or beyond the 12-bit count of one cell, are left out.
void fillLightGrid(const State& s, LightGrid& grid);
bool isLightSource(const State& s, uint64_t slot);

// A growable list of job items in the frame arena.
struct ItemList {
    JobItem* items;
    uint64_t len;
    uint64_t capacity;

    Status push(Allocator a, JobItem item);
};

struct Bands {
    ItemList lists[kBandCount];
    FrameTargets targets;  // chosen among the visible actors, beyond the last band too
};

// The sphere test of visibility (with twice the radius).
bool sphereVisible(const RenderContext& ctx, Vec3 centre, float radius);
// Band of an object `dist` units away, or -1 when it lies beyond the last band.
int bandOf(float dist);

Status sortIntoBands(const State& s, const RenderContext& ctx, Allocator arena, Bands& bands);

// Pushes one job per band, band 0 first, wakes the workers and waits until they are idle.
// When a push fails the jobs already pushed still run to their end before the error returns.
Status submitAndWait(State& s, RenderContext& ctx, const Bands& bands);
