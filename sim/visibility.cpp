/*
 * Culls terrain chunks and actors against the camera with a sphere test that uses twice each
 * radius, and sorts the ones that pass into distance bands: one growable ItemList of job items per
 * band, allocated from the frame arena. sortIntoBands does this on one thread, visiting every
 * chunk and then every actor slot and pushing into the lists as it goes. The split path cuts both
 * ranges into parts, and the calls must run in order: startBandsSplit, then bandsFindWork (each
 * part records its items and per-band counts in a private region), then joinBandParts on this
 * thread (counts become write offsets and lists are allocated at their final length), then
 * bandsPlaceWork (each part copies its items into place). submitAndWait hands one job per band to
 * the State's pool.
 */
#include "sim/visibility.h"

#include <cmath>
#include <limits>

#include "game/worker_pool.h"
#include "sim/cell_sort.h"
#include "sim/render_setup.h"

namespace {

// Grows by half plus 32 until the capacity exceeds len, saturating at the uint64_t maximum. For
// example, capacity 12500 and len 12500 give step 6282 and capacity 18782. Starting from 0 the
// first step is 32.
uint64_t grownCapacity(uint64_t capacity, uint64_t len) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    while (capacity <= len) {
        // The +32 keeps small or zero capacities growing. Without it, capacity 0 would never leave
        // the loop.
        const uint64_t step = capacity / 2 + 32;
        // The comparison against kMax - step catches overflow before the add. The break then stops
        // the loop when len is already the maximum.
        capacity = capacity > kMax - step ? kMax : capacity + step;
        if (capacity == kMax) break;
    }
    return capacity;
}

// The sphere test on the offset d of the centre from the camera. Every comparison is made, so
// that objects behind and beside the camera cost no mispredicted branches.
inline bool visibleOffset(const RenderContext& ctx, Vec3 d, float radius) {
    // The doubled radius widens every plane of the test. Spheres that are partly inside therefore
    // always pass.
    const float r2 = 2.0f * radius;
    const float z = dot(ctx.forward, d);
    const float rd = dot(ctx.right, d);
    // wx and wy are the half-width and half-height of the view volume at depth z + r2. The side
    // tests compare the sideways offsets rd and ud against them.
    const float wx = ctx.tan_half_x * (z + r2);
    const float ud = dot(ctx.up, d);
    const float wy = ctx.tan_half_y * (z + r2);
    const bool outside =
        (z - r2 > ctx.far) | (ctx.near > z + r2) | (-wx > rd) | (rd > wx) | (-wy > ud) | (ud > wy);
    return !outside;
}

// Fast path that writes in place when there is room. ItemList::push is called only when the list
// is full.
inline Status pushItem(ItemList& list, Allocator arena, JobItem item) {
    if (list.len < list.capacity) {
        list.items[list.len++] = item;
        return {};
    }
    return list.push(arena, item);
}

}  // namespace

Status ItemList::push(Allocator a, JobItem item) {
    // Grows only when full. Otherwise the item goes into the next free slot.
    if (len == capacity) {
        const uint64_t grown = grownCapacity(capacity, len);
        // The first check fails when the byte size of the grown array would overflow size_t. The
        // second fails when grownCapacity saturated at len, leaving no room for the item.
        if (grown > std::numeric_limits<size_t>::max() / sizeof(JobItem) || grown == len)
            return std::unexpected(Error::OutOfMemory);
        // Tries to grow the block in place first. Only if that fails is a new array taken, the len
        // items copied, and the old one freed with its old capacity.
        if (!a.resize(items, capacity * sizeof(JobItem), grown * sizeof(JobItem))) {
            JobItem* fresh = a.allocArray<JobItem>(grown);
            if (fresh == nullptr) return std::unexpected(Error::OutOfMemory);
            for (uint64_t i = 0; i < len; ++i) fresh[i] = items[i];
            a.freeArray(items, capacity);
            items = fresh;
        }
        // The capacity is updated only after the new storage exists. On failure the list keeps its
        // old items, len and capacity.
        capacity = grown;
    }
    items[len++] = item;
    return {};
}

bool sphereVisible(const RenderContext& ctx, Vec3 centre, float radius) {
    return visibleOffset(ctx, centre - ctx.camera, radius);
}

int bandOf(float dist) {
    // The band grows with the square root of the distance, so near bands cover shorter spans. With
    // the scale shown, dist 4 gives b ≈ 0.22 (band 0), dist 100 gives b ≈ 1.11 (band 1), and from
    // about 5224 b reaches 8.
    const float b = std::sqrt(dist) * kBandScale;
    // This is written as a negated less-than so that a NaN distance also returns -1, as does any b
    // of kBandCount or more.
    if (!(b < static_cast<float>(kBandCount))) return -1;
    return static_cast<int>(b);
}

namespace {

// The visible chunks g in [from, to), in index order: emit(item, band) for each one that falls
// within a band; emit returns false to stop the pass (out of memory).
template <class Emit>
bool visitChunks(const State& s, const RenderContext& ctx, uint32_t from, uint32_t to, Emit&& emit) {
    // Reads the chunk table straight from the map.
    const auto& chunks = s.map.chunks.data;
    for (uint32_t g = from; g < to; ++g) {
        const map::ChunkMeta& c = chunks[g];
        const Vec3 d = Vec3{c.center_x, c.center_y, c.center_z} - ctx.camera;
        // A chunk that is visible but beyond the last band is dropped without calling emit.
        if (!visibleOffset(ctx, d, c.radius)) continue;
        const int band = bandOf(length(d));
        // Chunks are made with 1 as makeJobItem's second argument, while actors use 0.
        if (band >= 0 && !emit(makeJobItem(g, 1), band)) return false;
    }
    return true;
}

// The visible actors in use among slots [from, to), in slot order: each is offered to the
// aimed and inspected candidates of `targets`, then emitted as the chunks are.
template <class Emit>
bool visitActors(const State& s, const RenderContext& ctx, uint64_t from, uint64_t to, FrameTargets& targets,
                 Emit&& emit) {
    // Copies every model's radius into a local array once, so each actor looks up its radius there
    // instead of in s.models.
    float radii[kModelCapacity];
    for (uint64_t m = 0; m < kModelCapacity; ++m) radii[m] = s.models[m].radius;
    bool going = true;
    // forEachInUse hands over offsets k relative to from. Returning false from the lambda stops
    // the walk.
    forEachInUse(s.meta + from, to - from, [&](uint64_t k) {
        const uint64_t i = from + k;
        const uint64_t model = s.actor_model[i];
        // An actor whose model index is out of range is tested as a point, with radius 0.
        const float radius = model < kModelCapacity ? radii[model] : 0.0f;
        const Vec3 d = s.pos[i] - ctx.camera;
        if (!visibleOffset(ctx, d, radius)) return true;
        const float dist = length(d);
        // Each visible actor is offered as a candidate before the band check. This is how targets
        // can include actors beyond the last band.
        considerCandidate(targets, s, ctx, i, d, dist);
        const int band = bandOf(dist);
        if (band < 0) return true;
        // Records emit's result so the caller can tell a stopped walk from a finished one.
        going = emit(makeJobItem(i, 0), band);
        return going;
    });
    return going;
}

}  // namespace

Status sortIntoBands(const State& s, const RenderContext& ctx, Allocator arena, Bands& bands) {
    // Each band list starts with its own array of kBandInitialCapacity items. The first list whose
    // allocation fails ends the call with OutOfMemory.
    for (ItemList& list : bands.lists) {
        list = {arena.allocArray<JobItem>(kBandInitialCapacity), 0, kBandInitialCapacity};
        if (list.items == nullptr) return std::unexpected(Error::OutOfMemory);
    }
    bands.targets = FrameTargets::none();
    Status result{};
    // The push lambda keeps the last Status. When a push fails, both visitors stop and that error
    // is what the function returns.
    const auto push = [&](JobItem item, int band) {
        result = pushItem(bands.lists[band], arena, item);
        return result.has_value();
    };
    // All chunks come before all actors, so each band list holds chunks in index order followed by
    // actors in slot order. The actor pass is skipped when the chunk pass ran out of memory.
    if (visitChunks(s, ctx, 0, map::kChunkCount, push))
        visitActors(s, ctx, 0, kActorCapacity, bands.targets, push);
    return result;
}

// One part of the split pass: chunks [chunk_from, chunk_to) and actor slots [slot_from,
// slot_to). Its visible items wait in `items` (the chunks first) with their bands, until the
// offsets say where each segment goes in each band list.
struct BandPart {
    uint32_t chunk_from, chunk_to;
    uint64_t slot_from, slot_to;
    // points into the shared items array at chunk_from + slot_from, which leaves room for every
    // chunk and slot of this part; each part's region therefore ends where the next part's begins
    JobItem* items;
    uint8_t* bands;
    uint64_t counts[2][kBandCount];   // per segment (chunks, actors) and band
    uint64_t offsets[2][kBandCount];  // where the segment's first item of each band goes
    FrameTargets targets;
};

namespace {

// Runs as the pool task for part k. It fills part.items and part.bands from index 0 and counts
// each item under its segment and band. The counts must be zero on entry, as startBandsSplit
// leaves them, so a second run for the same start would double them.
void findPartItems(void* arg, uint64_t k) {
    const BandsSplit& split = *static_cast<const BandsSplit*>(arg);
    BandPart& part = split.parts[k];
    uint64_t len = 0;
    uint32_t segment = 0;
    const auto keep = [&](JobItem item, int band) {
        part.items[len] = item;
        part.bands[len++] = static_cast<uint8_t>(band);
        part.counts[segment][band] += 1;
        // Never reports failure. The region was sized for every chunk and slot of the part, so it
        // cannot run out.
        return true;
    };
    visitChunks(*split.s, *split.ctx, part.chunk_from, part.chunk_to, keep);
    // The keep lambda reads segment by reference, so actor items are counted under segment 1 from
    // here on.
    segment = 1;
    visitActors(*split.s, *split.ctx, part.slot_from, part.slot_to, part.targets, keep);
}

// Runs as the pool task for part k after joinBandParts. It walks the part's items in the order
// found and writes each to the next offset of its band. Parts write disjoint index ranges of each
// list, so they run without locks.
void placePartItems(void* arg, uint64_t k) {
    const BandsSplit& split = *static_cast<const BandsSplit*>(arg);
    BandPart& part = split.parts[k];
    uint64_t at = 0;
    for (uint32_t segment = 0; segment < 2; ++segment) {
        uint64_t n = 0;
        // n is the segment's item count. The chunk items are followed directly by the actor items
        // in part.items.
        for (uint64_t c : part.counts[segment]) n += c;
        uint64_t* next = part.offsets[segment];
        for (const uint64_t end = at + n; at < end; ++at) {
            const uint8_t band = part.bands[at];
            split.bands->lists[band].items[next[band]++] = part.items[at];
        }
    }
}

// The capacity a band list of `len` items ends with when it is filled one push at a time.
uint64_t filledCapacity(uint64_t len) {
    // This matches the one-push-at-a-time growth: a list reaches len items by a push made when len
    // - 1 items filled it. For example, len 12501 gives grownCapacity(12500, 12500) = 18782, the
    // capacity sortIntoBands would leave.
    return len <= kBandInitialCapacity ? kBandInitialCapacity : grownCapacity(kBandInitialCapacity, len - 1);
}

}  // namespace

Status startBandsSplit(const State& s, const RenderContext& ctx, Allocator arena, uint32_t parts, Bands& bands,
                       BandsSplit& split) {
    // Clamps parts to the range 1 to kBandPartsMax.
    parts = parts < 1 ? 1 : (parts > kBandPartsMax ? kBandPartsMax : parts);
    BandPart* part = arena.allocArray<BandPart>(parts);
    // One items array and one band array are shared by all parts, each holding one entry per chunk
    // and per actor slot.
    JobItem* items = arena.allocArray<JobItem>(map::kChunkCount + kActorCapacity);
    uint8_t* item_bands = arena.allocArray<uint8_t>(map::kChunkCount + kActorCapacity);
    if (part == nullptr || items == nullptr || item_bands == nullptr) return std::unexpected(Error::OutOfMemory);
    for (uint32_t k = 0; k < parts; ++k) {
        BandPart& p = part[k];
        p = BandPart{};
        // The part ranges are cut at floor(N * k / parts), so they tile [0, N) with no gaps. For
        // example, 10 chunks in 4 parts give 0, 2, 5, 7, 10. The uint64_t product keeps N * k from
        // overflowing 32 bits.
        p.chunk_from = static_cast<uint32_t>(uint64_t{map::kChunkCount} * k / parts);
        p.chunk_to = static_cast<uint32_t>(uint64_t{map::kChunkCount} * (k + 1) / parts);
        p.slot_from = kActorCapacity * k / parts;
        p.slot_to = kActorCapacity * (k + 1) / parts;
        p.items = items + p.chunk_from + p.slot_from;
        p.bands = item_bands + p.chunk_from + p.slot_from;
        p.targets = FrameTargets::none();
    }
    // The split keeps pointers to s, ctx and bands. These must outlive the find, join and place
    // steps.
    split = BandsSplit{&s, &ctx, part, parts, &bands};
    return {};
}

// One task per part, each given &split. The split must therefore stay at the same address until
// the pool has run the tasks.
PoolWork bandsFindWork(BandsSplit& split) { return {PoolTask{findPartItems, &split}, split.part_count}; }

Status joinBandParts(BandsSplit& split, Allocator arena) {
    BandPart* part = split.parts;
    Bands& bands = *split.bands;
    uint64_t len[kBandCount] = {};
    bands.targets = FrameTargets::none();
    // Segment is the outer loop, so each band receives every part's chunks before any part's
    // actors. For example, band 0 with chunk counts 3 and 2 and actor counts 4 and 1 gets offsets
    // 0, 3, 5 and 9, and len 10.
    for (uint32_t segment = 0; segment < 2; ++segment) {
        for (uint32_t k = 0; k < split.part_count; ++k) {
            for (uint32_t b = 0; b < kBandCount; ++b) {
                part[k].offsets[segment][b] = len[b];
                len[b] += part[k].counts[segment][b];
            }
        }
    }
    // Merges the targets in part order, starting from none.
    for (uint32_t k = 0; k < split.part_count; ++k) bands.targets = mergeTargets(bands.targets, part[k].targets);
    for (uint32_t b = 0; b < kBandCount; ++b) {
        const uint64_t capacity = filledCapacity(len[b]);
        // Each list already has its final len. Its items are written later by bandsPlaceWork, so
        // the lists must not be read between the join and the place step.
        bands.lists[b] = {arena.allocArray<JobItem>(capacity), len[b], capacity};
        if (bands.lists[b].items == nullptr) return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

PoolWork bandsPlaceWork(BandsSplit& split) { return {PoolTask{placePartItems, &split}, split.part_count}; }

Status sortIntoBandsSplit(const State& s, const RenderContext& ctx, Allocator arena, Bands& bands,
                          WorkerPool* pool, uint32_t parts) {
    BandsSplit split{};
    if (Status st = startBandsSplit(s, ctx, arena, parts, bands, split); !st) return st;
    const PoolWork find = bandsFindWork(split);
    // Find has to finish before the join, because joinBandParts reads the counts the parts wrote.
    runPoolTask(pool, find.task, find.count);
    if (Status st = joinBandParts(split, arena); !st) return st;
    const PoolWork place = bandsPlaceWork(split);
    // Returns success without checking anything after the place run, since placing cannot fail.
    runPoolTask(pool, place.task, place.count);
    return {};
}

Status sortFrameWork(const State& s, const RenderContext& ctx, Allocator arena, LightGrid& grid,
                     LightSummary* summary, Bands& bands, WorkerPool* pool, uint32_t parts) {
    LightGridSplit lights{};
    BandsSplit visible{};
    // The light grid split is started first. If the bands split then fails, the call returns
    // before either split runs.
    if (Status st = startLightGridSplit(s, grid, summary, arena, parts, lights); !st) return st;
    if (Status st = startBandsSplit(s, ctx, arena, parts, bands, visible); !st) return st;
    // The longest parts first, so that none starts last.
    const PoolWork find[] = {bandsFindWork(visible), lightFindWork(lights), depthClearWork(ctx)};
    runPoolWork(pool, find);
    // Lights are counted and the bands joined on this thread, between the two pool runs.
    countSplitLights(lights);
    if (Status st = joinBandParts(visible, arena); !st) return st;
    const PoolWork place[] = {lightPlaceWork(lights), bandsPlaceWork(visible)};
    runPoolWork(pool, place);
    return {};
}

Status submitAndWait(State& s, RenderContext& ctx, const Bands& bands) {
    Status result{};
    // Pushes in band order and stops at the first failed push, leaving later bands unsubmitted.
    // The wake and wait below still run.
    for (const ItemList& list : bands.lists) {
        result = s.pool.push(Job{&ctx, list.items, list.len, Job::kRun});
        if (!result) break;
    }
    s.pool.wakeAll();
    s.pool.waitIdle();
    return result;
}
