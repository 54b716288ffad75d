#include "sim/render_setup.h"

#include <cmath>

#include "sim/cell_sort.h"

namespace {

constexpr uint32_t kCellCountMax = 4095;

float clamp11(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

uint32_t lightCell(Vec3 p) {
    const uint32_t cx = static_cast<uint32_t>(static_cast<int64_t>(p.x)) >> 4;
    const uint32_t cz = static_cast<uint32_t>(static_cast<int64_t>(p.z)) >> 4;
    return cz * light_grid_side + cx;
}

// Light sources must lie on the grid; the simulation keeps positions there, other code might not.
bool onGrid(Vec3 p) { return p.x >= 0.0f && p.x < map::kWorldSize && p.z >= 0.0f && p.z < map::kWorldSize; }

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

}  // namespace

float dayFactor(float sim_time) {
    return 0.5f + 0.5f * clamp11(2.0f * std::sin(sim_time * 0.012566372f));
}

DayLight dayLight(float sim_time) {
    const float c = dayFactor(sim_time);
    return {
        {1.275f - 0.425f * c, 0.75f - 0.25f * c, 0.525f - 0.175f * c},
        {0.6f * (1.0f - c), 0.85f * (1.0f - c), 0.9f * (1.0f - c)},
        {0.25f + 0.05f * c, 0.35f - 0.3f * c, 0.4f - 0.35f * c},
    };
}

Status buildRenderContext(State& s, RenderContext& ctx, Allocator arena) {
    const PictureTarget frame{std::span<uint16_t>(s.framebuffer, kFramePixels),
                              std::span<float>(s.depth_buffer, kFramePixels), kFrameWidth, kFrameHeight,
                              kFrameWidth};
    ctx = renderContext(s, frame, cameraLookingAlong(s.camera_pos, s.look_dir), kFrameLens, dayLight(s.sim_time),
                        s.sim_time, 0);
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
        if (cellCount(grid.cells[cell]) + grid.counters[cell] >= kCellCountMax) return true;
        countInCell(grid.cells[cell], grid.counters[cell]);
        listed_slots[listed++] = static_cast<uint32_t>(slot);
        return listed < light_list_capacity;
    });
    assignCellStarts(grid.cells, grid.counters, grid.cursors);
    for (uint32_t k = 0; k < listed; ++k) {
        const uint32_t slot = listed_slots[k];
        grid.lights[grid.cursors[lightCell(s.pos[slot])]++] = slot;
    }
}
