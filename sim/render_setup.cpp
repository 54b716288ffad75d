#include "sim/render_setup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <atomic>

#include "game/worker_pool.h"
#include "render/render.h"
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

void clearDepthRows(const RenderContext& ctx, uint64_t y0, uint64_t y1) {
    for (uint64_t y = y0; y < y1; ++y) {
        float* row = ctx.depth.data() + y * ctx.stride;
        for (uint64_t x = 0; x < ctx.width; ++x) row[x] = ctx.far;
    }
}

constexpr uint64_t kDepthClearRows = 24;

void clearDepthItem(void* arg, uint64_t item) {
    const RenderContext& ctx = *static_cast<const RenderContext*>(arg);
    const uint64_t y0 = item * kDepthClearRows;
    clearDepthRows(ctx, y0, std::min(y0 + kDepthClearRows, ctx.height));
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

Status fillRenderContext(State& s, RenderContext& ctx, Allocator arena) {
    const PictureTarget frame{std::span<uint16_t>(s.framebuffer, kFramePixels),
                              std::span<float>(s.depth_buffer, kFramePixels), kFrameWidth, kFrameHeight,
                              kFrameWidth};
    ctx = renderContext(s, frame, cameraLookingAlong(s.camera_pos, s.look_dir), kFrameLens, dayLight(s.sim_time),
                        s.sim_time, 0);
    return buildPoseMap(s, ctx, arena);
}

PoolWork depthClearWork(const RenderContext& ctx) {
    return {PoolTask{clearDepthItem, const_cast<RenderContext*>(&ctx)},
            (ctx.height + kDepthClearRows - 1) / kDepthClearRows};
}

void clearDepth(const RenderContext& ctx) { clearDepthRows(ctx, 0, ctx.height); }

Status buildRenderContext(State& s, RenderContext& ctx, Allocator arena) {
    if (Status st = fillRenderContext(s, ctx, arena); !st) return st;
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

namespace {

// The summary's records of list entries [from, to) and the bits of their cells. Parts of a split
// grid set bits of words that other parts may share, so every bit is set atomically.
void summarizeEntries(const State& s, const LightGrid& grid, uint32_t from, uint32_t to, LightSummary& summary) {
    for (uint32_t e = from; e < to; ++e) {
        const uint32_t slot = grid.lights[e];
        summary.records[e] = lightRecord(s, slot);
        const uint32_t cell = lightCell(s.pos[slot]);
        std::atomic_ref<uint64_t>(summary.occupied[cell >> 6])
            .fetch_or(uint64_t{1} << (cell & 63), std::memory_order_relaxed);
    }
}

}  // namespace

void fillLightGrid(const State& s, LightGrid& grid, LightSummary* summary) {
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
    if (summary == nullptr) return;
    for (uint64_t& word : summary->occupied) word = 0;
    summarizeEntries(s, grid, 0, listed, *summary);
}

// Part k of the split grid: the light sources among slots [slot_from, slot_to), and the cells
// [cell_from, cell_to), those whose cell x parts / cell count is k.
struct LightPart {
    uint64_t slot_from, slot_to;
    uint32_t cell_from, cell_to;
    uint32_t* found_slots;  // the part's sources on the grid, in slot order, and their cells
    uint32_t* found_cells;
    uint32_t* slots;  // the same grouped by the part that owns their cell, and their cells
    uint32_t* cells;
    uint32_t* group_ends;  // per owning part, where its group in `slots` ends
    uint32_t found;
    uint32_t listed;  // the listed sources in the part's cells
    uint32_t start;   // the start of its first cell, and of its sources in the placing order
};

namespace {

uint32_t partOfCell(uint32_t cell, uint32_t parts) {
    return static_cast<uint32_t>(uint64_t{cell} * parts / kLightGridCells);
}

// Part k clears its cells, finds its sources and groups them by the part that owns their cell.
void clearAndFindLights(void* arg, uint64_t k) {
    const LightGridSplit& split = *static_cast<const LightGridSplit*>(arg);
    LightPart& part = split.parts[k];
    LightGrid& grid = *split.grid;
    std::memset(grid.cells + part.cell_from, 0, (part.cell_to - part.cell_from) * sizeof(uint32_t));
    std::memset(grid.counters + part.cell_from, 0, part.cell_to - part.cell_from);
    if (split.summary != nullptr) {
        // The words whose first cell is the part's: each word is cleared by one part.
        for (uint32_t w = (part.cell_from + 63) / 64; w < (part.cell_to + 63) / 64; ++w)
            split.summary->occupied[w] = 0;
    }
    const State& s = *split.s;
    forEachInUse(s.meta + part.slot_from, part.slot_to - part.slot_from, [&](uint64_t i) {
        const uint64_t slot = part.slot_from + i;
        if (isLightSource(s, slot) && onGrid(s.pos[slot])) {
            part.found_slots[part.found] = static_cast<uint32_t>(slot);
            part.found_cells[part.found++] = lightCell(s.pos[slot]);
        }
        return true;
    });
    uint32_t* ends = part.group_ends;
    std::memset(ends, 0, split.part_count * sizeof(uint32_t));
    for (uint32_t j = 0; j < part.found; ++j) ends[partOfCell(part.found_cells[j], split.part_count)] += 1;
    for (uint32_t owner = 0, at = 0; owner < split.part_count; ++owner) {
        at += ends[owner];
        ends[owner] = at - ends[owner];  // the group's start until it is filled
    }
    for (uint32_t j = 0; j < part.found; ++j) {
        const uint32_t at = ends[partOfCell(part.found_cells[j], split.part_count)]++;
        part.slots[at] = part.found_slots[j];
        part.cells[at] = part.found_cells[j];
    }
}

// Calls visit(slot, cell) for the sources in part k's cells, in slot order.
template <class Visit>
void forEachOwnSource(const LightGridSplit& split, uint64_t k, Visit&& visit) {
    for (uint32_t p = 0; p < split.part_count; ++p) {
        const LightPart& from = split.parts[p];
        for (uint32_t j = k == 0 ? 0 : from.group_ends[k - 1]; j < from.group_ends[k]; ++j)
            visit(from.slots[j], from.cells[j]);
    }
}

// The part's cells get their starts, then the listed sources in them their places. Without a
// count on one thread before, the part counts its own cells first.
void placeLights(void* arg, uint64_t k) {
    const LightGridSplit& split = *static_cast<const LightGridSplit*>(arg);
    const LightPart& part = split.parts[k];
    LightGrid& grid = *split.grid;
    if (split.parts_count_cells)
        forEachOwnSource(split, k, [&](uint32_t, uint32_t cell) { countLight(grid, cell); });
    const uint32_t n = part.cell_to - part.cell_from;
    assignCellStarts({grid.cells + part.cell_from, n}, {grid.counters + part.cell_from, n},
                     {grid.cursors + part.cell_from, n}, part.start);
    if (split.parts_count_cells) {
        forEachOwnSource(split, k,
                         [&](uint32_t slot, uint32_t cell) { grid.lights[grid.cursors[cell]++] = slot; });
    } else {
        for (uint32_t j = part.start; j < part.start + part.listed; ++j)
            grid.lights[grid.cursors[split.placing_cells[j]]++] = split.placing_slots[j];
    }
    if (split.summary != nullptr)
        summarizeEntries(*split.s, grid, part.start, part.start + part.listed, *split.summary);
}

}  // namespace

Status startLightGridSplit(const State& s, LightGrid& grid, LightSummary* summary, Allocator arena, uint32_t parts,
                           LightGridSplit& split) {
    parts = parts < 1 ? 1 : (parts > kLightPartsMax ? kLightPartsMax : parts);
    split = LightGridSplit{&s,
                           &grid,
                           summary,
                           arena.allocArray<LightPart>(parts),
                           parts,
                           false,
                           arena.allocArray<uint32_t>(kLightListCapacity),
                           arena.allocArray<uint32_t>(kLightListCapacity),
                           arena.allocArray<uint32_t>(kLightListCapacity),
                           arena.allocArray<uint32_t>(kLightListCapacity),
                           arena.allocArray<uint32_t>(parts)};
    uint32_t* found = arena.allocArray<uint32_t>(4 * uint64_t{kActorCapacity});
    uint32_t* group_ends = arena.allocArray<uint32_t>(uint64_t{parts} * parts);
    if (split.parts == nullptr || found == nullptr || group_ends == nullptr || split.listed_slots == nullptr ||
        split.listed_cells == nullptr || split.placing_slots == nullptr || split.placing_cells == nullptr ||
        split.fill == nullptr)
        return std::unexpected(Error::OutOfMemory);
    for (uint32_t k = 0; k < parts; ++k) {
        const uint64_t slot_from = kActorCapacity * k / parts;
        LightPart& part = split.parts[k];
        part = LightPart{};
        part.slot_from = slot_from;
        part.slot_to = kActorCapacity * (k + 1) / parts;
        part.cell_from = static_cast<uint32_t>((uint64_t{kLightGridCells} * k + parts - 1) / parts);
        part.cell_to = static_cast<uint32_t>((uint64_t{kLightGridCells} * (k + 1) + parts - 1) / parts);
        part.found_slots = found + slot_from;
        part.found_cells = found + kActorCapacity + slot_from;
        part.slots = found + 2 * kActorCapacity + slot_from;
        part.cells = found + 3 * kActorCapacity + slot_from;
        part.group_ends = group_ends + uint64_t{k} * parts;
    }
    return {};
}

PoolWork lightFindWork(LightGridSplit& split) { return {PoolTask{clearAndFindLights, &split}, split.part_count}; }

namespace {

// The count in slot order, as the single pass takes it, here on one thread; each part then
// finds its listed sources in the placing order.
void countOnThisThread(LightGridSplit& split) {
    const uint32_t parts = split.part_count;
    LightPart* part = split.parts;
    uint32_t listed = 0;
    for (uint32_t k = 0; k < parts && listed < kLightListCapacity; ++k) {
        for (uint32_t j = 0; j < part[k].found && listed < kLightListCapacity; ++j) {
            const uint32_t cell = part[k].found_cells[j];
            if (!countLight(*split.grid, cell)) continue;
            split.listed_slots[listed] = part[k].found_slots[j];
            split.listed_cells[listed++] = cell;
            part[partOfCell(cell, parts)].listed += 1;
        }
    }
    for (uint32_t k = 0, start = 0; k < parts; ++k) {
        part[k].start = split.fill[k] = start;
        start += part[k].listed;
    }
    for (uint32_t j = 0; j < listed; ++j) {
        const uint32_t at = split.fill[partOfCell(split.listed_cells[j], parts)]++;
        split.placing_slots[at] = split.listed_slots[j];
        split.placing_cells[at] = split.listed_cells[j];
    }
}

}  // namespace

void countSplitLights(LightGridSplit& split) {
    const uint32_t parts = split.part_count;
    LightPart* part = split.parts;
    // When neither the list's room nor a cell's count can run out, every source is listed, and
    // each part may count its own cells.
    uint64_t total = 0;
    bool fits = true;
    for (uint32_t k = 0; k < parts; ++k) {
        uint32_t owned = 0;
        for (uint32_t p = 0; p < parts; ++p)
            owned += part[p].group_ends[k] - (k == 0 ? 0 : part[p].group_ends[k - 1]);
        part[k].listed = owned;
        total += owned;
        fits = fits && owned <= kCellCountMax;
    }
    split.parts_count_cells = fits && total <= kLightListCapacity;
    if (!split.parts_count_cells) {
        for (uint32_t k = 0; k < parts; ++k) part[k].listed = 0;
        countOnThisThread(split);
        return;
    }
    for (uint32_t k = 0, start = 0; k < parts; ++k) {
        part[k].start = start;
        start += part[k].listed;
    }
}

PoolWork lightPlaceWork(LightGridSplit& split) { return {PoolTask{placeLights, &split}, split.part_count}; }

Status fillLightGridSplit(const State& s, LightGrid& grid, LightSummary* summary, Allocator arena,
                          WorkerPool* pool, uint32_t parts) {
    LightGridSplit split{};
    if (Status st = startLightGridSplit(s, grid, summary, arena, parts, split); !st) return st;
    const PoolWork find = lightFindWork(split);
    runPoolTask(pool, find.task, find.count);
    countSplitLights(split);
    const PoolWork place = lightPlaceWork(split);
    runPoolTask(pool, place.task, place.count);
    return {};
}
