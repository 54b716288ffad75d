#include "sim/visibility.h"

#include <cmath>
#include <limits>

#include "sim/cell_sort.h"

namespace {

uint64_t grownCapacity(uint64_t capacity, uint64_t len) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    while (capacity <= len) {
        const uint64_t step = capacity / 2 + 32;
        capacity = capacity > kMax - step ? kMax : capacity + step;
        if (capacity == kMax) break;
    }
    return capacity;
}

// The sphere test on the offset d of the centre from the camera. Every comparison is made, so
// that objects behind and beside the camera cost no mispredicted branches.
inline bool visibleOffset(const RenderContext& ctx, Vec3 d, float radius) {
    const float r2 = 2.0f * radius;
    const float z = dot(ctx.forward, d);
    const float rd = dot(ctx.right, d);
    const float wx = ctx.tan_half_x * (z + r2);
    const float ud = dot(ctx.up, d);
    const float wy = ctx.tan_half_y * (z + r2);
    const bool outside = (z - r2 > ctx.far) | (ctx.near > z + r2) | (-wx > rd) | (rd > wx) | (-wy > ud) | (ud > wy);
    return !outside;
}

inline Status pushItem(ItemList& list, Allocator arena, JobItem item) {
    if (list.len < list.capacity) {
        list.items[list.len++] = item;
        return {};
    }
    return list.push(arena, item);
}

}  // namespace

Status ItemList::push(Allocator a, JobItem item) {
    if (len == capacity) {
        const uint64_t grown = grownCapacity(capacity, len);
        if (grown > std::numeric_limits<size_t>::max() / sizeof(JobItem) || grown == len)
            return std::unexpected(Error::OutOfMemory);
        if (!a.resize(items, capacity * sizeof(JobItem), grown * sizeof(JobItem))) {
            JobItem* fresh = a.allocArray<JobItem>(grown);
            if (fresh == nullptr) return std::unexpected(Error::OutOfMemory);
            for (uint64_t i = 0; i < len; ++i) fresh[i] = items[i];
            a.freeArray(items, capacity);
            items = fresh;
        }
        capacity = grown;
    }
    items[len++] = item;
    return {};
}

bool sphereVisible(const RenderContext& ctx, Vec3 centre, float radius) {
    return visibleOffset(ctx, centre - ctx.camera, radius);
}

int bandOf(float dist) {
    const float b = std::sqrt(dist) * kBandScale;
    if (!(b < static_cast<float>(kBandCount))) return -1;
    return static_cast<int>(b);
}

Status sortIntoBands(const State& s, const RenderContext& ctx, Allocator arena, Bands& bands) {
    for (ItemList& list : bands.lists) {
        list = {arena.allocArray<JobItem>(kBandInitialCapacity), 0, kBandInitialCapacity};
        if (list.items == nullptr) return std::unexpected(Error::OutOfMemory);
    }
    bands.targets = FrameTargets::none();
    const auto& chunks = s.map.chunks.data;
    for (uint32_t g = 0; g < 128 * 128; ++g) {
        const map::ChunkMeta& c = chunks[g];
        const Vec3 d = Vec3{c.center_x, c.center_y, c.center_z} - ctx.camera;
        if (!visibleOffset(ctx, d, c.radius)) continue;
        const int band = bandOf(length(d));
        if (band < 0) continue;
        if (Status st = pushItem(bands.lists[band], arena, makeJobItem(g, 1)); !st) return st;
    }
    float radii[kModelCapacity];
    for (uint64_t m = 0; m < kModelCapacity; ++m) radii[m] = s.models[m].radius;
    Status result{};
    forEachInUse(s.meta, kActorCapacity, [&](uint64_t i) {
        const uint64_t model = s.actor_model[i];
        const float radius = model < kModelCapacity ? radii[model] : 0.0f;
        const Vec3 d = s.pos[i] - ctx.camera;
        if (!visibleOffset(ctx, d, radius)) return true;
        const float dist = length(d);
        considerCandidate(bands.targets, s, ctx, i, d, dist);
        const int band = bandOf(dist);
        if (band < 0) return true;
        result = pushItem(bands.lists[band], arena, makeJobItem(i, 0));
        return result.has_value();
    });
    return result;
}

Status submitAndWait(State& s, RenderContext& ctx, const Bands& bands) {
    Status result{};
    for (const ItemList& list : bands.lists) {
        result = s.pool.push(Job{&ctx, list.items, list.len, Job::kRun});
        if (!result) break;
    }
    s.pool.wakeAll();
    s.pool.waitIdle();
    return result;
}
