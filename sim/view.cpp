/*
 * Builds what one frame's render jobs read. buildRenderContext fills the context, whose camera
 * basis the sphere test then uses; fillLightGrid counting-sorts light sources into cells in two
 * walks over the slots; sortIntoBands appends each visible map chunk and actor as a job item to
 * one of eight arena lists by distance; submitAndWait hands each list to the pool as one job.
 */
#include "sim/view.h"

#include <cmath>
#include <limits>

#include "sim/cell_sort.h"

namespace {

constexpr Vec3 kWorldUp{0.0f, 1.0f, 0.0f};
constexpr uint32_t kCellCountMax = 4095;

float clamp11(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

// Cells are 16 units square: each coordinate is truncated to an integer and shifted right by 4, so
// x = 35.7, z = 300 gives column 2, row 18. Callers pass only positions onGrid accepts.
uint32_t lightCell(Vec3 p) {
    const uint32_t cx = static_cast<uint32_t>(static_cast<int64_t>(p.x)) >> 4;
    const uint32_t cz = static_cast<uint32_t>(static_cast<int64_t>(p.z)) >> 4;
    return cz * light_grid_side + cx;
}

// Light sources must lie on the grid; the simulation keeps positions there, other code might not.
bool onGrid(Vec3 p) { return p.x >= 0.0f && p.x < 8192.0f && p.z >= 0.0f && p.z < 8192.0f; }

// Right is forward crossed with world up, and up is then recomputed from right and forward, so the
// three axes stay at right angles when the look direction tilts.
void fillCameraBasis(RenderContext& ctx, Vec3 look_dir) {
    const Vec3 f = normalize(look_dir);
    const Vec3 r = normalize(cross(f, kWorldUp));
    ctx.forward = f;
    ctx.right = r;
    ctx.up = normalize(cross(r, f));
}

// The map is reset before reserving, so a failed reserve leaves it empty; at most
// kSkeletonCapacity skeletons are entered, each under its actor.
Status buildPoseMap(State& s, RenderContext& ctx, Allocator arena) {
    ctx.poses = PoseMap{};
    const uint64_t n = s.skeleton_count < kSkeletonCapacity ? s.skeleton_count : kSkeletonCapacity;
    if (Status st = ctx.poses.reserve(arena, n); !st) return st;
    for (uint64_t i = 0; i < n; ++i) ctx.poses.put(s.skeletons[i].actor, &s.skeletons[i]);
    return {};
}

void clearDepth(const RenderContext& ctx) {
    for (uint64_t y = 0; y < ctx.height; ++y) {
        float* row = ctx.depth.data() + y * ctx.stride;
        for (uint64_t x = 0; x < ctx.width; ++x) row[x] = ctx.far;
    }
}

// Grows by half the capacity plus 32 until it exceeds len, saturating at the largest value: 0
// becomes 32, and 12500 becomes 18782.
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
    // With the radius doubled, the object is outside only when it lies wholly past far, wholly
    // before near, or beyond a side bound that widens by tan_half times the depth plus 2r.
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

float dayFactor(float sim_time) {
    // 0.012566372 is 2π/500, one period per 500 seconds; doubling the sine before clamping holds
    // the factor at 1 while the sine exceeds 0.5 and at 0 while it is below -0.5. At t = 0 it is
    // 0.5, at t = 125 it is 1.
    return 0.5f + 0.5f * clamp11(2.0f * std::sin(sim_time * 0.012566372f));
}

DayLight dayLight(float sim_time) {
    const float c = dayFactor(sim_time);
    // Each colour moves linearly with the factor: the sun goes from (1.275, 0.75, 0.525) at 0 to
    // (0.85, 0.5, 0.35) at 1, and the sky goes to zero.
    return {
        {1.275f - 0.425f * c, 0.75f - 0.25f * c, 0.525f - 0.175f * c},
        {0.6f * (1.0f - c), 0.85f * (1.0f - c), 0.9f * (1.0f - c)},
        {0.25f + 0.05f * c, 0.35f - 0.3f * c, 0.4f - 0.35f * c},
    };
}

Status buildRenderContext(State& s, RenderContext& ctx, Allocator arena) {
    ctx.state = &s;
    ctx.color = std::span<uint16_t>(s.framebuffer, kFramePixels);
    ctx.depth = std::span<float>(s.depth_buffer, kFramePixels);
    ctx.width = frame_width;
    ctx.height = frame_height;
    ctx.stride = frame_width;
    ctx.gbuffer = nullptr;
    ctx.lights = nullptr;
    ctx.tag = 0;
    ctx.time = s.sim_time;
    ctx.camera = s.camera_pos;
    ctx.look = s.look_dir;
    const DayLight day = dayLight(s.sim_time);
    ctx.sun = day.sun;
    ctx.sky = day.sky;
    ctx.ground = day.ground;
    ctx.near = frame_near;
    ctx.far = frame_far;
    ctx.lod_scale = frame_lod_scale;
    ctx.width_f = 640.0f;
    ctx.height_f = 360.0f;
    ctx.center_x = 320.0f;
    ctx.center_y = 180.0f;
    fillCameraBasis(ctx, s.look_dir);
    ctx.ndc_scale_x = frame_ndc_scale_x;
    ctx.ndc_scale_y = frame_ndc_scale_y;
    ctx.tan_half_x = frame_tan_half_x;
    ctx.tan_half_y = frame_tan_half_y;
    ctx.focal_x = frame_focal;
    ctx.focal_y = frame_focal;
    ctx.mode = 0;
    if (Status st = buildPoseMap(s, ctx, arena); !st) return st;
    clearDepth(ctx);
    return {};
}

bool isLightSource(const State& s, uint64_t slot) {
    const game::Meta meta = s.meta[slot];
    if (!meta.inUse()) return false;
    const KindInfo& row = kindInfo(meta.kind());
    if (row.emits_light) return true;
    if (!row.humanoid) return false;
    const Inventory& inv = s.inv[slot];
    const uint8_t light = inv.light();
    // A light index at or past kSlotCount means no slot is chosen, so the humanoid gives no light.
    if (light >= Inventory::kSlotCount) return false;
    const uint8_t held = inv.slots[light].kind;
    return held != Inventory::kEmpty && kindInfo(held).emits_light;
}

void fillLightGrid(const State& s, LightGrid& grid) {
    for (uint32_t& cell : grid.cells) cell = 0;
    for (uint8_t& counter : grid.counters) counter = 0;
    // The sources the count takes, in slot order: in each cell they are the first ones up to its
    // count, so placing exactly these fills every cell.
    uint32_t listed_slots[light_list_capacity];
    uint32_t listed = 0;
    forEachInUse(s.meta, kActorCapacity, [&](uint64_t slot) {
        if (!isLightSource(s, slot) || !onGrid(s.pos[slot])) return true;
        const uint32_t cell = lightCell(s.pos[slot]);
        // A cell already holding 4095 sources, the most its count field takes, skips the rest, so
        // its count never wraps.
        if (cellCount(grid.cells[cell]) + grid.counters[cell] >= kCellCountMax) return true;
        countInCell(grid.cells[cell], grid.counters[cell]);
        listed_slots[listed++] = static_cast<uint32_t>(slot);
        return listed < light_list_capacity;
    });
    // Counts become start offsets here, with a cursor per cell, so the second walk over the listed
    // slots places each cell's sources in slot order.
    assignCellStarts(grid.cells, grid.counters, grid.cursors);
    for (uint32_t k = 0; k < listed; ++k) {
        const uint32_t slot = listed_slots[k];
        grid.lights[grid.cursors[lightCell(s.pos[slot])]++] = slot;
    }
}

Status ItemList::push(Allocator a, JobItem item) {
    if (len == capacity) {
        const uint64_t grown = grownCapacity(capacity, len);
        // Fails, leaving the list unchanged, when the new size in bytes would overflow size_t or
        // saturation gave no growth. The block is first grown in place; only when that fails are
        // the items copied to a fresh array and the old one freed.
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
    // kBandScale is 7 over the square root of far, so an object at far gives 7.0 and at far/4
    // gives 3.5, band 3; the square root gives near bands shorter ranges. A NaN fails the
    // comparison and gives -1.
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
    // Model radii are gathered once; an actor whose model index is out of range is tested as a
    // point.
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
        // The first failed push stops the walk, and its error is returned.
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
