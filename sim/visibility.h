#pragma once
// The visible terrain chunks and actors of a frame, sorted into eight distance bands, and the
// bands handed to the workers as render jobs.
#include "game/alloc.h"
#include "game/error.h"
#include "game/state.h"
#include "render/context.h"
#include "sim/aim.h"

inline constexpr uint32_t kBandCount = 8;
inline constexpr uint64_t kBandInitialCapacity = 12500;
inline constexpr float kBandScale = 0.11067972f;  // 7 / sqrt(far)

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

// The same bands and targets, the chunks and the actor slots cut into `parts` ranges that the
// pool's workers sort at once (without a pool, this thread one after the other); the lists are
// then joined in range order.
inline constexpr uint32_t kBandParts = 16;
inline constexpr uint32_t kBandPartsMax = 256;
Status sortIntoBandsSplit(const State& s, const RenderContext& ctx, Allocator arena, Bands& bands,
                          WorkerPool* pool, uint32_t parts);

// Pushes one job per band, band 0 first, wakes the workers and waits until they are idle.
// When a push fails the jobs already pushed still run to their end before the error returns.
Status submitAndWait(State& s, RenderContext& ctx, const Bands& bands);
