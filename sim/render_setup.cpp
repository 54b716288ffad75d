#include "sim/render_setup.h"

#include <cmath>
#include <cstring>

#include "game/worker_pool.h"
#include "sim/cell_sort.h"

namespace {

constexpr uint32_t kCellCountMax = 4095;

float clamp11(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

uint32_t lightCell(Vec3 p) {
    const uint32_t cx = static_cast<uint32_t>(static_cast<int64_t>(p.x)) >> 4;
    const uint32_t cz = static_cast<uint32_t>(static_cast<int64_t>(p.z)) >> 4;
    return cz * kLightGridSide + cx;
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

float dayFactor(float sim_time) { return 0.5f + 0.5f * clamp11(2.0f * std::sin(sim_time * 0.012566372f)); }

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

namespace {

// A light source that the cell's count still takes: counted, and true.
bool countLight(LightGrid& grid, uint32_t cell) {
    if (cellCount(grid.cells[cell]) + grid.counters[cell] >= kCellCountMax) return false;
    countInCell(grid.cells[cell], grid.counters[cell]);
    return true;
}

}  // namespace

void fillLightGrid(const State& s, LightGrid& grid) {
    for (uint32_t& cell : grid.cells) cell = 0;
    for (uint8_t& counter : grid.counters) counter = 0;
    // The sources the count takes, in slot order: in each cell they are the first ones up to its
    // count, so placing exactly these fills every cell.
    uint32_t listed_slots[kLightListCapacity];
    uint32_t listed = 0;
    forEachInUse(s.meta, kActorCapacity, [&](uint64_t slot) {
        if (!isLightSource(s, slot) || !onGrid(s.pos[slot])) return true;
        if (!countLight(grid, lightCell(s.pos[slot]))) return true;
        listed_slots[listed++] = static_cast<uint32_t>(slot);
        return listed < kLightListCapacity;
    });
    assignCellStarts(grid.cells, grid.counters, grid.cursors);
    for (uint32_t k = 0; k < listed; ++k) {
        const uint32_t slot = listed_slots[k];
        grid.lights[grid.cursors[lightCell(s.pos[slot])]++] = slot;
    }
}

namespace {

// Part k of the split grid: the light sources among slots [slot_from, slot_to), and the cells
// [cell_from, cell_to), those whose cell x parts / cell count is k.
struct LightPart {
    uint64_t slot_from, slot_to;
    uint32_t cell_from, cell_to;
    uint32_t* sources;  // the part's sources on the grid, in slot order
    uint32_t found;
    uint32_t listed;  // the listed sources in the part's cells
    uint32_t start;   // the start of its first cell, and of its sources in the placing order
};

struct LightSplit {
    const State* s;
    LightGrid* grid;
    LightPart* parts;
    uint32_t part_count;
    const uint32_t* placing_slots;  // the listed sources by part, in slot order within each
    const uint32_t* placing_cells;
};

uint32_t partOfCell(uint32_t cell, uint32_t parts) {
    return static_cast<uint32_t>(uint64_t{cell} * parts / kLightGridCells);
}

void clearAndFindLights(void* arg, uint64_t k) {
    const LightSplit& split = *static_cast<const LightSplit*>(arg);
    LightPart& part = split.parts[k];
    LightGrid& grid = *split.grid;
    std::memset(grid.cells + part.cell_from, 0, (part.cell_to - part.cell_from) * sizeof(uint32_t));
    std::memset(grid.counters + part.cell_from, 0, part.cell_to - part.cell_from);
    const State& s = *split.s;
    forEachInUse(s.meta + part.slot_from, part.slot_to - part.slot_from, [&](uint64_t i) {
        const uint64_t slot = part.slot_from + i;
        if (isLightSource(s, slot) && onGrid(s.pos[slot]))
            part.sources[part.found++] = static_cast<uint32_t>(slot);
        return true;
    });
}

// The part's cells get their starts, then the listed sources in them their places.
void placeLights(void* arg, uint64_t k) {
    const LightSplit& split = *static_cast<const LightSplit*>(arg);
    const LightPart& part = split.parts[k];
    LightGrid& grid = *split.grid;
    const uint32_t n = part.cell_to - part.cell_from;
    assignCellStarts({grid.cells + part.cell_from, n}, {grid.counters + part.cell_from, n},
                     {grid.cursors + part.cell_from, n}, part.start);
    for (uint32_t j = part.start; j < part.start + part.listed; ++j)
        grid.lights[grid.cursors[split.placing_cells[j]]++] = split.placing_slots[j];
}

}  // namespace

Status fillLightGridSplit(const State& s, LightGrid& grid, Allocator arena, WorkerPool* pool, uint32_t parts) {
    parts = parts < 1 ? 1 : (parts > kLightPartsMax ? kLightPartsMax : parts);
    LightPart* part = arena.allocArray<LightPart>(parts);
    uint32_t* sources = arena.allocArray<uint32_t>(kActorCapacity);
    uint32_t* listed_slots = arena.allocArray<uint32_t>(kLightListCapacity);
    uint32_t* listed_cells = arena.allocArray<uint32_t>(kLightListCapacity);
    uint32_t* placing_slots = arena.allocArray<uint32_t>(kLightListCapacity);
    uint32_t* placing_cells = arena.allocArray<uint32_t>(kLightListCapacity);
    if (part == nullptr || sources == nullptr || listed_slots == nullptr || listed_cells == nullptr ||
        placing_slots == nullptr || placing_cells == nullptr)
        return std::unexpected(Error::OutOfMemory);
    for (uint32_t k = 0; k < parts; ++k) {
        const uint64_t slot_from = kActorCapacity * k / parts;
        part[k] = {slot_from,
                   kActorCapacity * (k + 1) / parts,
                   static_cast<uint32_t>((uint64_t{kLightGridCells} * k + parts - 1) / parts),
                   static_cast<uint32_t>((uint64_t{kLightGridCells} * (k + 1) + parts - 1) / parts),
                   sources + slot_from,
                   0,
                   0,
                   0};
    }
    LightSplit split{&s, &grid, part, parts, placing_slots, placing_cells};
    runPoolTask(pool, PoolTask{clearAndFindLights, &split}, parts);
    // The count in slot order, as the single pass takes it.
    uint32_t listed = 0;
    for (uint32_t k = 0; k < parts && listed < kLightListCapacity; ++k) {
        for (uint32_t j = 0; j < part[k].found && listed < kLightListCapacity; ++j) {
            const uint32_t slot = part[k].sources[j];
            const uint32_t cell = lightCell(s.pos[slot]);
            if (!countLight(grid, cell)) continue;
            listed_slots[listed] = slot;
            listed_cells[listed++] = cell;
            part[partOfCell(cell, parts)].listed += 1;
        }
    }
    // Each part's cells start where the listed sources of the parts before end; its sources wait
    // there for their places, in slot order.
    uint32_t* fill = arena.allocArray<uint32_t>(parts);
    if (fill == nullptr) return std::unexpected(Error::OutOfMemory);
    for (uint32_t k = 0, start = 0; k < parts; ++k) {
        part[k].start = fill[k] = start;
        start += part[k].listed;
    }
    for (uint32_t j = 0; j < listed; ++j) {
        const uint32_t at = fill[partOfCell(listed_cells[j], parts)]++;
        placing_slots[at] = listed_slots[j];
        placing_cells[at] = listed_cells[j];
    }
    runPoolTask(pool, PoolTask{placeLights, &split}, parts);
    return {};
}
