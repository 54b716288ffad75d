#pragma once
// The visible terrain chunks and actors of a frame, sorted into eight distance bands, and the
// bands handed to the workers as render jobs.
#include "game/alloc.h"
#include "game/error.h"
#include "game/state.h"
#include "game/worker_pool.h"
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

// The split pass in its steps, so that a frame can run its parts along with other work: the
// parts find their visible items (bandsFindWork), this thread works out where each part's items
// go and takes the lists (joinBandParts), the parts put them there (bandsPlaceWork).
struct BandPart;
struct BandsSplit {
    const State* s;
    const RenderContext* ctx;
    BandPart* parts;
    uint32_t part_count;
    Bands* bands;
};
Status startBandsSplit(const State& s, const RenderContext& ctx, Allocator arena, uint32_t parts, Bands& bands,
                       BandsSplit& split);
PoolWork bandsFindWork(BandsSplit& split);
Status joinBandParts(BandsSplit& split, Allocator arena);
PoolWork bandsPlaceWork(BandsSplit& split);

// The light grid, the bands with their targets and the depth clear of a frame in two runs of
// the pool: the parts that find the light sources and the visible items, with the clear in
// bands of rows; then, after this thread has counted and joined them, the parts that place
// them. The same grid, bands and depth as fillLightGrid, sortIntoBands and the clear of
// buildRenderContext. Reads neither the depth buffer nor ctx.lights.
inline constexpr uint32_t kFrameSortParts = 16;
Status sortFrameWork(const State& s, const RenderContext& ctx, Allocator arena, LightGrid& grid,
                     LightSummary* summary, Bands& bands, WorkerPool* pool, uint32_t parts);

// Pushes one job per band, band 0 first, wakes the workers and waits until they are idle.
// When a push fails the jobs already pushed still run to their end before the error returns.
Status submitAndWait(State& s, RenderContext& ctx, const Bands& bands);
